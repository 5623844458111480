#pragma once
// The 1024-byte header of one tag (and of the tag directory at offset 0):
// root, key length, options, descending flag and the expression pool.
#include <cstdint>
#include <string>
#include <string_view>

namespace xbase {

struct CdxTagHeader {
  uint32_t root = 0;
  uint32_t freeHead = 0;  // meaningful in the directory header only
  uint32_t version = 0;   // meaningful in the directory header only
  uint16_t keyLen = 0;
  uint8_t options = 0x60;
  uint8_t signature = 1;
  bool descending = false;
  std::string keyExpr;
  std::string forExpr;

  bool unique() const { return (options & 0x01) != 0; }

  // Throws xbase::Error naming `file` when the header is malformed.
  static CdxTagHeader decode(const uint8_t* bytes, std::string_view file, uint32_t offset);
  // The form the peer writes (reserved areas zero).
  void encode(uint8_t* bytes) const;
};

}  // namespace xbase
