#pragma once
// A quick 64-bit hash of short byte strings (index keys, row identifiers),
// eight bytes at a time with a final mix, so that every bit of the result
// depends on every input byte. Used where millions of keys are hashed in a
// pass and the general-purpose string hash costs more than the work around it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace xbase {

inline uint64_t fastHash(const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (len * 0xC2B2AE3D27D4EB4Full);
  auto mixIn = [&h](uint64_t w) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  };
  for (; len >= 8; p += 8, len -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    mixIn(w);
  }
  if (len > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, len);
    mixIn(w);
  }
  // The finishing steps of splitmix64.
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return h;
}

inline uint64_t fastHash(std::string_view s) { return fastHash(s.data(), s.size()); }

}  // namespace xbase
