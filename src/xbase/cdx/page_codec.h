#pragma once
// One 512-byte index node decoded into plain arrays, and back. Interior
// nodes hold full keys with a big-endian record number and child offset;
// leaf nodes use the compact format: packed (recno, dup, trail) entries
// growing forward and key fragments growing backward, with an exact
// free-bytes count.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "xbase/cdx/cdx_format.h"

namespace xbase {

struct CdxNode {
  uint32_t offset = 0;
  uint16_t type = kCdxNodeLeaf | kCdxNodeRoot;
  uint32_t left = kCdxNoPage;
  uint32_t right = kCdxNoPage;
  uint16_t keyLen = 0;
  uint8_t trailChar = ' ';
  uint8_t recBytes = 3;  // leaf: smallest entry width this page may use
  std::vector<uint8_t> keys;       // count() keys of keyLen bytes, full length
  std::vector<uint32_t> recnos;
  std::vector<uint32_t> children;  // interior only
  uint32_t fragBytes = 0;          // leaf: key bytes stored in the page pool
  uint32_t maxRecno = 0;           // leaf: largest record number held
  bool dirty = false;
  bool badFreeCount = false;       // leaf as read: stored free bytes were wrong

  bool leaf() const { return (type & kCdxNodeLeaf) != 0; }
  bool root() const { return (type & kCdxNodeRoot) != 0; }
  size_t count() const { return recnos.size(); }
  const uint8_t* key(size_t i) const { return keys.data() + i * keyLen; }
  const uint8_t* lastKey() const { return key(count() - 1); }

  // Entry edits keep fragBytes in step for leaves.
  void insertAt(size_t i, const uint8_t* key, uint32_t recno, uint32_t child = 0);
  void removeAt(size_t i);
  void setKeyAt(size_t i, const uint8_t* key, uint32_t recno);
  // Moves entries [from, count) to the front of `dst` (which must be empty).
  void moveTailTo(size_t from, CdxNode& dst);
  // Appends every entry of `src` (src is left empty).
  void appendAll(CdxNode& src);
  void recomputeFragBytes();
  void recomputeMaxRecno();
  // Drops every entry, keeping the page's identity.
  void clearEntries();
  // Back to a blank node, keeping the arrays' memory for the next page.
  void reset();
};

// Bit length of the key length: the dup and trail widths the writer uses.
uint8_t cdxCountBits(uint16_t keyLen);
// Entry width (from 3 bytes up) able to hold `maxRecno` for this key length.
uint8_t cdxRecBytesFor(uint16_t keyLen, uint32_t maxRecno);
// Writes a leaf's entry layout for entries `bytes` wide (bytes 14-23 of
// the page: record-number mask, dup and trail masks, bit widths); returns
// the record-number bits.
uint8_t cdxPutLeafLayout(uint8_t* page, uint16_t keyLen, uint8_t bytes);
// Trailing copies of `trailChar` at the end of a full-length key.
uint32_t cdxTrailCount(const uint8_t* key, uint16_t keyLen, uint8_t trailChar);
// The bytes `key` shares with the start of `prev`, at most `cap`.
uint32_t cdxSharedHead(const uint8_t* prev, const uint8_t* key, uint32_t cap);
// Key bytes stored in the pool for `key` following `prev` (nullptr: first key).
uint32_t cdxFragmentLen(const uint8_t* prev, const uint8_t* key, uint16_t keyLen, uint8_t trailChar);

// Largest number of entries of an interior node.
inline size_t cdxInteriorCapacity(uint16_t keyLen) { return kCdxInteriorPool / (keyLen + 8u); }
// Width a leaf will be written with, and whether its entries fit a page.
uint8_t cdxLeafRecBytes(const CdxNode& n);
bool cdxLeafFits(const CdxNode& n);

// Throws xbase::Error naming `file` and the page when the bytes are malformed.
void cdxDecodeNode(const uint8_t* page, uint32_t offset, uint16_t keyLen, uint8_t trailChar,
                   std::string_view file, CdxNode& out);
// The node must fit (cdxLeafFits / cdxInteriorCapacity).
void cdxEncodeNode(const CdxNode& n, uint8_t* page);

// How a leaf packs its entries, as its header gives it.
struct CdxLeafLayout {
  uint32_t recMask = 0;
  uint8_t dupMask = 0, trailMask = 0, recBits = 0, dupBits = 0, bytes = 0;
  uint64_t entryMask = 0;

  // Entry i's packed (recno, dup, trail) bits.
  uint64_t entry(const uint8_t* page, size_t i) const {
    const uint8_t* e = page + 24 + i * bytes;
    uint64_t v = 0;
    if (std::endian::native == std::endian::little && e + 8 <= page + kCdxPageSize) {
      std::memcpy(&v, e, 8);
      return v & entryMask;
    }
    for (int b = bytes - 1; b >= 0; --b) v = v << 8 | e[b];
    return v;
  }
};

// The entries of one leaf page, read in order without building a node:
// each key is put together over the one before it, whose shared head is
// already in place. For passes over many leaves, where a decoded node's
// arrays would cost more than the keys themselves.
class CdxLeafReader {
 public:
  CdxLeafReader(uint16_t keyLen, uint8_t trailChar);
  // False when the page is an interior node. Throws xbase::Error naming
  // `file` and the page when it is malformed; `page` and `file` must
  // outlive the reading.
  bool start(const uint8_t* page, uint32_t offset, std::string_view file);
  // Moves to the next entry; false after the last.
  bool next();
  const uint8_t* key() const { return key_.data(); }
  uint32_t recno() const { return recno_; }

 private:
  uint16_t keyLen_;
  uint8_t trailChar_;
  std::vector<uint8_t> key_;
  const uint8_t* page_ = nullptr;
  uint32_t offset_ = 0;
  std::string_view file_;
  CdxLeafLayout layout_;
  uint16_t count_ = 0, next_ = 0;
  uint32_t pos_ = 0, poolStart_ = 0;
  uint32_t recno_ = 0;
};

}  // namespace xbase
