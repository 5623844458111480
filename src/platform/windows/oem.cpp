#include "platform/oem.h"

#include <array>

#include "win_error.h"

namespace platform {
namespace {

using Table = std::array<unsigned char, 256>;

// Each byte through Unicode with the explicit code pages, never the
// process's own; the target's best fit or its default character stands in
// for what it lacks.
Table convertAll(UINT from, UINT to) {
  Table t{};
  for (unsigned i = 0; i < 256; ++i) {
    const char in = static_cast<char>(i);
    wchar_t w = 0;
    char out = '?';
    if (MultiByteToWideChar(from, 0, &in, 1, &w, 1) == 1) WideCharToMultiByte(to, 0, &w, 1, &out, 1, nullptr, nullptr);
    t[i] = static_cast<unsigned char>(out);
  }
  return t;
}

const Table& oemToAnsiTable() {
  static const Table t = convertAll(866, 1251);
  return t;
}
const Table& ansiToOemTable() {
  static const Table t = convertAll(1251, 866);
  return t;
}

}  // namespace

unsigned char oemToAnsi(unsigned char c) noexcept { return oemToAnsiTable()[c]; }
unsigned char ansiToOem(unsigned char c) noexcept { return ansiToOemTable()[c]; }

std::string oemToAnsi(std::string_view s) {
  const Table& t = oemToAnsiTable();
  std::string r(s);
  for (char& c : r) c = static_cast<char>(t[static_cast<unsigned char>(c)]);
  return r;
}

std::string ansiToOem(std::string_view s) {
  const Table& t = ansiToOemTable();
  std::string r(s);
  for (char& c : r) c = static_cast<char>(t[static_cast<unsigned char>(c)]);
  return r;
}

}  // namespace platform
