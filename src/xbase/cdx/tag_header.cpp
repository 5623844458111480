/*
 * Translates between the stored bytes of a tag header and CdxTagHeader. Decoding reads the fixed
 * fields, rejects an unusable key length or root page, and only then takes the two expressions
 * from the 512-byte pool in the second half. Encoding lays the pool out afresh, key text first,
 * whatever positions were read.
 */
#include "xbase/cdx/tag_header.h"

#include <algorithm>
#include <cstring>

#include "xbase/cdx/cdx_format.h"
#include "xbase/core/error.h"

namespace xbase {

namespace {

// Stays inside the pool: at position 500 a stored length of 40 is cut to 12 bytes. A zero byte
// ends the text earlier, which drops the terminator counted in the stored length.
std::string poolText(const uint8_t* pool, uint16_t pos, uint16_t len) {
  if (pos >= 512 || len == 0) return {};
  const size_t avail = std::min<size_t>(len, 512u - pos);
  const char* s = reinterpret_cast<const char*>(pool + pos);
  return std::string(s, strnlen(s, avail));
}

}  // namespace

CdxTagHeader CdxTagHeader::decode(const uint8_t* b, std::string_view file, uint32_t offset) {
  CdxTagHeader h;
  h.root = getLe32(b);
  h.freeHead = getLe32(b + 4);
  h.version = getBe32(b + 8);
  h.keyLen = getLe16(b + 12);
  h.options = b[14];
  h.signature = b[15];
  h.descending = getLe16(b + 502) != 0;
  const uint16_t forPos = getLe16(b + 504), forLen = getLe16(b + 506);
  const uint16_t keyPos = getLe16(b + 508), keyLen = getLe16(b + 510);
  const std::string where = "tag header at " + std::to_string(offset) + ": ";
  if (h.keyLen == 0 || h.keyLen > kCdxMaxKeyLen)
    throw Error("read index", std::string(file), where + "bad key length " + std::to_string(h.keyLen));
  if (h.root == 0 || h.root % kCdxPageSize != 0)
    throw Error("read index", std::string(file), where + "bad root page " + std::to_string(h.root));
  h.keyExpr = poolText(b + 512, keyPos, keyLen);
  // A FOR clause exists when its first pool byte is non-zero; the option bit
  // is not consulted.
  h.forExpr = poolText(b + 512, forPos, forLen);
  return h;
}

void CdxTagHeader::encode(uint8_t* b) const {
  std::memset(b, 0, kCdxHeaderSize);
  putLe32(b, root);
  putLe32(b + 4, freeHead);
  putBe32(b + 8, version);
  putLe16(b + 12, keyLen);
  b[14] = options;
  b[15] = signature;
  putLe16(b + 502, descending ? 1 : 0);
  // 510 leaves room for two zero terminators, already there from the memset. A 4-byte key puts the
  // FOR text at 5; an empty FOR gets length 1 and decodes as empty.
  const size_t keyText = std::min<size_t>(keyExpr.size(), 510);
  const size_t forText = std::min<size_t>(forExpr.size(), 510 - keyText);
  putLe16(b + 504, static_cast<uint16_t>(keyText + 1));
  putLe16(b + 506, static_cast<uint16_t>(forText + 1));
  putLe16(b + 508, 0);
  putLe16(b + 510, static_cast<uint16_t>(keyText + 1));
  std::memcpy(b + 512, keyExpr.data(), keyText);
  std::memcpy(b + 512 + keyText + 1, forExpr.data(), forText);
}

}  // namespace xbase
