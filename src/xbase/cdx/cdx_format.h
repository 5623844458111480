#pragma once
// Fixed facts of the compound index file layout and the byte-order helpers
// its structures need (little-endian node fields, big-endian interior record
// numbers, child offsets and the change counter).
#include <cstdint>

namespace xbase {

inline constexpr uint32_t kCdxPageSize = 512;
inline constexpr uint32_t kCdxHeaderSize = 1024;   // a tag header spans two pages
inline constexpr uint32_t kCdxNoPage = 0xFFFFFFFFu;  // sibling link "none"
inline constexpr uint16_t kCdxMaxKeyLen = 240;
inline constexpr uint32_t kCdxLeafPool = 488;       // bytes after the 24-byte leaf header
inline constexpr uint32_t kCdxInteriorPool = 500;   // bytes after the 12-byte node header
inline constexpr uint16_t kCdxNameLen = 10;         // directory key length (tag names)

// Node type bits (offset 0 of every node).
inline constexpr uint16_t kCdxNodeRoot = 1;
inline constexpr uint16_t kCdxNodeLeaf = 2;

// Tag header option bits (offset 14).
inline constexpr uint8_t kCdxOptUnique = 0x01;
inline constexpr uint8_t kCdxOptFor = 0x08;
inline constexpr uint8_t kCdxOptCompact = 0x20;
inline constexpr uint8_t kCdxOptCompound = 0x40;
inline constexpr uint8_t kCdxOptStructure = 0x80;

// The CDX lock byte (scheme 3): shared for reading, exclusive for writing.
inline constexpr uint64_t kCdxLockOffset = 0x7FFFFFFEu;

inline uint16_t getLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t getLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint32_t getBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[0]) << 24;
}
inline void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

}  // namespace xbase
