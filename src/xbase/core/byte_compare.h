#pragma once
// Byte-order comparison of short byte strings (index keys, row identifiers)
// inlined, eight bytes at a time: where millions of keys are compared in a
// pass, a call to memcmp for each costs more than the comparison itself.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xbase {

// <0, 0 or >0 as memcmp.
inline int compareBytes(const void* left, const void* right, size_t len) {
  const auto* a = static_cast<const unsigned char*>(left);
  const auto* b = static_cast<const unsigned char*>(right);
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x == y) continue;
    // The first differing byte decides, which is how the two words compare
    // once read big-endian.
    if constexpr (std::endian::native == std::endian::little) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
    }
    return x < y ? -1 : 1;
  }
  for (; i < len; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

}  // namespace xbase
