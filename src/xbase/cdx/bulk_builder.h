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

// Packs entries given in ascending order into one leaf page at a time, each
// filled as far as it goes: each key's shared head and trailing pad are
// worked out once, as it comes, and its fragment put in place at the end of
// the page. The entries are kept apart until the page is laid out, since
// their width is only settled then.
class CdxLeafPacker {
 public:
  // `maxRecno` sizes the entries; a larger record number widens them from
  // then on.
  CdxLeafPacker(uint16_t keyLen, uint8_t trailChar, uint32_t maxRecno);
  // False, with nothing added, when the entry does not fit the leaf being
  // filled: the leaf must be laid out and cleared first. An empty leaf
  // takes any entry.
  bool add(const uint8_t* key, uint32_t recno);
  size_t count() const { return count_; }
  const uint8_t* lastKey() const { return last_.data(); }
  uint32_t lastRecno() const { return recnos_[count_ - 1]; }
  // The leaf's page with these links, as the node codec lays it out; valid
  // until the next add or clear.
  const uint8_t* layOut(uint32_t left, uint32_t right, bool root);
  // Starts an empty leaf.
  void clear();

 private:
  static constexpr size_t kMaxEntries = kCdxLeafPool / 3;
  uint16_t K_;
  uint8_t trail_;
  uint8_t recBytes_;
  uint32_t maxRec_ = 0;
  size_t count_ = 0;
  uint32_t pos_ = kCdxPageSize;  // where the key fragments start
  uint8_t width_ = 0;            // the entry width its entries were fitted to
  uint8_t page_[kCdxPageSize];
  uint32_t recnos_[kMaxEntries];
  uint8_t dups_[kMaxEntries];
  uint8_t trails_[kMaxEntries];
  std::vector<uint8_t> last_;  // its last key, full length
};

// Writes a tree left to right from entries given in ascending order: each
// leaf is filled as far as it goes, and each interior level is written as
// its pages fill. A whole leaf page may come between the entries, taken as
// it is but for its links.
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

  // A leaf page of entries above those added so far, with its last entry:
  // the leaf being filled ends before it, and it goes out unchanged but for
  // its links and root bit.
  void addLeafPage(const uint8_t* page, const uint8_t* lastKey, uint32_t lastRecno);

 private:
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
  uint32_t maxRecno_;
  size_t capacity_;
  // The leaf being filled, or the leaf page taken as it is, and where it goes.
  std::unique_ptr<CdxLeafPacker> leaf_;
  uint32_t leafOffset_ = kCdxNoPage;
  uint32_t leafLeft_ = kCdxNoPage;
  bool pageHeld_ = false;
  std::vector<uint8_t> heldPage_, heldLast_;
  uint32_t heldRecno_ = 0;
  std::vector<CdxNode> interior_;  // the page being filled on each level above the leaves
  std::vector<uint8_t> page_;
};

// Writes the tree of `tag` from sorted keys; returns the root page offset.
uint32_t cdxBulkBuild(CdxIndex& file, CdxTag& tag, const CdxKeyBuffer& keys, uint32_t maxRecno);

}  // namespace xbase
