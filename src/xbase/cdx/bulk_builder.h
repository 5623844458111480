#pragma once
// Building a whole tag at once: the (key, recno) pairs are sorted, then the
// leaves are filled as full as they go, left to right, and every interior
// level is written bottom-up as its pages fill, each page linked to its
// neighbours. Pages are taken from the allocator in the order they are
// started, which gives the same layout as the peer's own bulk build.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/page_codec.h"

namespace xbase {

class CdxIndex;
class CdxTag;

// The keys of a tag to be built: fixed-length keys with their record numbers.
class CdxKeyBuffer {
 public:
  explicit CdxKeyBuffer(uint16_t keyLen) : keyLen_(keyLen) {}
  uint16_t keyLen() const { return keyLen_; }
  void reserve(size_t n);
  // `key` is cut or padded with `pad` to the key length.
  void add(std::string_view key, uint32_t recno, char pad = ' ');
  void add(const uint8_t* key, uint32_t recno);
  size_t size() const { return order_.size(); }
  const uint8_t* key(size_t i) const { return keys_.data() + static_cast<size_t>(order_[i]) * keyLen_; }
  uint32_t recno(size_t i) const { return recnos_[order_[i]]; }
  // Sorts by (key under the tag's collation, recno); `unique` then keeps the
  // first entry of each key value.
  void sort(const CdxTag& tag, bool unique);

 private:
  uint16_t keyLen_;
  std::vector<uint8_t> keys_;
  std::vector<uint32_t> recnos_;
  std::vector<uint32_t> order_;
};

// Writes a tree left to right from entries given in ascending order: each
// leaf is filled as far as it goes, and each interior level is written as
// its pages fill. A leaf is packed into its page bytes as the entries come,
// each key's shared head and trailing pad worked out once.
class CdxTreeWriter {
 public:
  // Where pages come from and go to. Left empty: pages from the file's
  // allocator, written straight to the file.
  struct Pages {
    std::function<uint32_t()> take;
    std::function<void(uint32_t offset, const uint8_t* page)> write;
  };
  // `maxRecno` sizes the leaf entries; a larger record number widens them
  // from then on.
  CdxTreeWriter(CdxIndex& file, CdxTag& tag, uint32_t maxRecno, Pages pages = {});
  ~CdxTreeWriter();
  CdxTreeWriter(const CdxTreeWriter&) = delete;
  CdxTreeWriter& operator=(const CdxTreeWriter&) = delete;

  void add(const uint8_t* key, uint32_t recno);
  // Writes the pages still open; returns the root page offset.
  uint32_t finish();

 private:
  // The leaf being filled: key fragments already in place at the end of its
  // page, the entries kept apart until it is written, since their width is
  // only settled then.
  struct Leaf {
    static constexpr size_t kMaxEntries = kCdxLeafPool / 3;
    uint32_t offset = kCdxNoPage;
    uint32_t left = kCdxNoPage;
    size_t count = 0;
    uint32_t pos = kCdxPageSize;  // where the key fragments start
    uint8_t width = 0;            // the entry width its entries were fitted to
    uint8_t page[kCdxPageSize];
    uint32_t recnos[kMaxEntries];
    uint8_t dups[kMaxEntries];
    uint8_t trails[kMaxEntries];
    std::vector<uint8_t> last;  // its last key, full length
  };

  // The first leaf, on the first page taken.
  void startLeaves();
  void writeLeaf(bool root, uint32_t right);
  void finishLeaf(bool more);
  void writeInterior(CdxNode& n);
  void pushInterior(size_t level, const uint8_t* key, uint32_t recno, uint32_t child);
  void finishInterior(size_t level, bool more);
  void output(uint32_t offset, const uint8_t* page);
  uint32_t takePage();

  CdxIndex& file_;
  Pages pages_;
  uint16_t K_;
  uint8_t trail_;
  uint8_t recBytes_;
  size_t capacity_;
  uint32_t maxRec_ = 0;
  std::unique_ptr<Leaf> leaf_;
  std::vector<CdxNode> interior_;  // the page being filled on each level above the leaves
  std::vector<uint8_t> page_;
};

// Writes the tree of `tag` from sorted keys; returns the root page offset.
uint32_t cdxBulkBuild(CdxIndex& file, CdxTag& tag, const CdxKeyBuffer& keys, uint32_t maxRecno);

}  // namespace xbase
