/*
 * Folds case and compares strings byte by byte through the 1251 helpers, and hands the 866
 * conversion to the platform layer. A Collation settles at construction whether its weights equal
 * the byte values, and compare uses that to choose between memcmp and a walk through the table.
 */
#include "xbase/core/codepage.h"

#include <algorithm>
#include <cstring>

#include "platform/oem.h"

namespace xbase {

std::string upper(std::string_view s) {
  std::string r(s);
  upperInPlace(r);
  return r;
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(lower1251(static_cast<uint8_t>(c)));
  return r;
}

void upperInPlace(std::string& s) {
  for (char& c : s) c = static_cast<char>(upper1251(static_cast<uint8_t>(c)));
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper1251(static_cast<uint8_t>(a[i])) != upper1251(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

Collation::Collation(const std::array<uint8_t, 256>& weights) : weights_(weights) {
  identity_ = true;
  for (int i = 0; i < 256; ++i) {
    if (weights_[static_cast<std::size_t>(i)] != i) identity_ = false;
  }
}

const Collation& Collation::ru1251() {
  static const Collation instance = [] {
    std::array<uint8_t, 256> w{};
    for (int i = 0; i < 256; ++i) w[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
    return Collation(w);
  }();
  return instance;
}

int Collation::compare(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  if (identity_) {
    // An empty view may hold a null pointer, which memcmp must not be given even for length 0.
    if (n != 0) {
      int r = std::memcmp(a.data(), b.data(), n);
      if (r != 0) return r < 0 ? -1 : 1;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      // Where char is signed, byte 0xC0 would be a negative index without the cast.
      uint8_t wa = weights_[static_cast<uint8_t>(a[i])];
      uint8_t wb = weights_[static_cast<uint8_t>(b[i])];
      if (wa != wb) return wa < wb ? -1 : 1;
    }
  }
  // The shared length weighs the same, so "AB" sorts before "ABC"; no blank padding is assumed.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string oemToAnsi(std::string_view s) { return platform::oemToAnsi(s); }

}  // namespace xbase
