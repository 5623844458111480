/*
 * Cuts and completes file names purely as text, without looking at the disk.
 */
#include "tables/table_names.h"

#include "platform/fs.h"

namespace tables {

std::string trimBlanks(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(' ');
  return std::string(s.substr(first, last - first + 1));
}

std::string withExtension(std::string_view name, std::string_view ext) {
  size_t dot = name.rfind('.');
  // A separator after the last dot means the dot belongs to a directory: "data.v2/plan" with
  // ".cdx" gives "data.v2/plan.cdx", not "data.cdx".
  for (size_t i = (dot == std::string_view::npos ? 0 : dot); dot != std::string_view::npos && i < name.size(); ++i) {
    if (platform::fs::isSeparator(name[i])) dot = std::string_view::npos;
  }
  std::string out(name.substr(0, dot));
  out += ext;
  return out;
}

std::string readOnlyBaseName(std::string_view name) {
  const size_t dot = name.rfind('.');
  // "PLAN.DBF" gives "PLAN", but "PLAN.2024" stays whole because four characters do not count as
  // an extension.
  if (dot == std::string_view::npos || name.size() - dot - 1 > 3) return std::string(name);
  return std::string(name.substr(0, dot));
}

bool isAbsoluteName(std::string_view name) {
  if (name.find("\\\\") != std::string_view::npos || name.find(':') != std::string_view::npos) return true;
#ifndef _WIN32
  if (!name.empty() && name.front() == '/') return true;
#endif
  return false;
}

}  // namespace tables
