// The portable half of the file-system layer: byte-based case handling and
// mask matching, the same on every system.
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace platform::fs {
namespace {

// Folding for comparisons without case. Unlike lowerChar it also pairs Ё
// with ё, as a case-insensitive file system does.
unsigned char foldChar(char c) noexcept {
  auto u = static_cast<unsigned char>(c);
  if (u == 0xA8) return 0xB8;
  return static_cast<unsigned char>(lowerChar(c));
}

}  // namespace

char lowerChar(char c) noexcept {
  auto u = static_cast<unsigned char>(c);
  if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDF)) return static_cast<char>(u + 0x20);
  return c;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = lowerChar(c);
  return r;
}

bool matchesMask(std::string_view name, std::string_view mask) {
  if (mask == "*.*") return true;
  // Greedy match with one back-track point: the most recent "*".
  size_t n = 0, m = 0;
  size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || foldChar(mask[m]) == foldChar(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

// Steps 1 and 2 of resolvePath, shared by both systems.
std::string nativeName(std::string_view name, bool lowerCaseNames) {
  std::string p(name);
  size_t lastSep = std::string::npos;
  for (size_t i = 0; i < p.size(); ++i) {
    if (isSeparator(p[i])) {
      p[i] = kSeparator;
      lastSep = i;
    }
  }
  if (lowerCaseNames)
    for (size_t i = lastSep == std::string::npos ? 0 : lastSep + 1; i < p.size(); ++i) p[i] = lowerChar(p[i]);
  return p;
}

}  // namespace platform::fs
