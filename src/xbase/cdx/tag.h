#pragma once
// One tag of a compound index: its header and its b-tree of (key, recno)
// entries in ascending order. Interior entries repeat their child's last
// entry; every level is linked through sibling pointers.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/large_memory.h"
#include "xbase/cdx/key_codec.h"
#include "xbase/cdx/key_filter.h"
#include "xbase/cdx/page_codec.h"
#include "xbase/cdx/seek_memo.h"
#include "xbase/cdx/tag_header.h"

namespace xbase {

class CdxIndex;
class Collation;

// An entry to be sorted into tree order: its key is entry `index` of a key
// array, `prefix` its orderPrefix.
struct CdxSortItem {
  uint64_t prefix;
  uint32_t recno;
  uint32_t index;
};

// A place in the tree: a leaf page and an entry index in it.
struct CdxPos {
  uint32_t leaf = 0;
  uint32_t index = 0;
  bool valid() const { return leaf != 0; }
};

class CdxTag {
 public:
  CdxTag(CdxIndex& file, uint32_t headerOffset, std::string name, CdxKeyType type);

  const std::string& name() const { return name_; }
  uint32_t headerOffset() const { return headerOffset_; }
  CdxKeyType type() const { return type_; }
  uint8_t trailChar() const { return cdxTrailChar(type_); }
  uint16_t keyLen() { return header().keyLen; }
  const std::string& keyExpr() { return header().keyExpr; }
  const std::string& forExpr() { return header().forExpr; }
  bool unique() { return header().unique(); }
  bool descending() { return header().descending; }
  const CdxTagHeader& header();
  CdxIndex& file() { return file_; }

  // Key maintenance (the key must be keyLen bytes). insert is false when the
  // entry exists already, or a unique tag holds the key value already;
  // remove is false when the entry is absent.
  bool insert(const uint8_t* key, uint32_t recno);
  bool remove(const uint8_t* key, uint32_t recno);
  bool insert(const std::string& key, uint32_t recno) { return insert(bytes(key), recno); }
  bool remove(const std::string& key, uint32_t recno) { return remove(bytes(key), recno); }
  bool contains(const uint8_t* key, uint32_t recno);
  uint64_t keyCount();

  // For an index used exclusively: key changes queued and applied later in
  // key order, so that keys arriving in random order (row identifiers) reach
  // the tree as one sweep over its pages instead of a page miss each. Every
  // reader of the tag, and every flush of its file, settles the queue first;
  // it is also settled whenever it grows past a bound.
  void queueInsert(const uint8_t* key, uint32_t recno) { queueChange(key, recno, true); }
  void queueRemove(const uint8_t* key, uint32_t recno) { queueChange(key, recno, false); }
  void settle() {
    if (!queued_.empty()) applyQueued();
  }
  // Whether a queued change is for exactly `key` (keyLen bytes). When none
  // is, the tree already gives the final answer for that key, so an exact
  // seek of it need not settle the queue.
  bool queueHolds(const uint8_t* key);
  // For a key the queue holds, on a tag that is not unique: the lowest (or
  // highest) record number of the key as if the queue were applied, from the
  // tree's entries of the key and the queued changes to them. False when
  // the key would have no entry.
  bool findThroughQueue(const uint8_t* key, bool highest, uint32_t& recno);

  // Key order: the first `len` bytes, then the record number.
  int compareKeys(const uint8_t* a, const uint8_t* b, size_t len) const;
  bool plainOrder() const { return plainBytes_; }
  // The first eight bytes of a key (zero-padded) as a number that orders
  // like the key: a smaller prefix means a smaller key, an equal one leaves
  // the rest of the key to decide.
  uint64_t orderPrefix(const uint8_t* key, size_t len) const {
    uint64_t p = 0;
    for (size_t b = 0; b < 8; ++b) p = p << 8 | (b < len ? rank_[key[b]] : 0u);
    return p;
  }
  // Sorts into tree order: by key, then record number, then index.
  void sortItems(std::span<CdxSortItem> items, const uint8_t* keys) const;

  // --- positions in ascending (physical) order; callers hold a lock scope ---
  CdxPos firstPos();
  CdxPos lastPos();
  // First entry >= (key[0..len), recno); invalid when none. Without
  // `settleFirst` the queue is left alone: only for a key it does not hold.
  CdxPos lowerBound(const uint8_t* key, size_t len, uint32_t recno, bool settleFirst = true);
  bool nextPos(CdxPos& p);
  bool prevPos(CdxPos& p);
  // Reads the entry at p into key/recno.
  void entryAt(const CdxPos& p, std::string& key, uint32_t& recno);
  // Entries before p in ascending order.
  uint64_t countBefore(const CdxPos& p);

  // Every leaf of the tag, queued changes applied first, in file order
  // rather than key order.
  void forEachLeaf(const std::function<void(const CdxNode& leaf)>& fn);

  // Remembered exact seeks; only while no other process can change the file.
  CdxSeekMemo* seekMemo();
  void forgetVisible(const uint8_t* key) { memo_.forgetVisible(key, keyLen()); }
  bool remembersVisible() const { return !memo_.empty(); }
  // False when no entry has exactly `key` (keyLen bytes); true when one may.
  // For exclusive use only, like the memo.
  bool mayHold(const uint8_t* key);
  // Starts loading what an exact seek of `key` (keyLen bytes) looks at
  // first: its memo slot, its key filter block and its queue index cell.
  // They lie at random in tables of megabytes, and asked one after another
  // each would wait for memory on its own.
  void prefetchFor(const uint8_t* key) const;

  // Called by the index file when pages may have changed under us.
  void invalidate() {
    headerLoaded_ = false;
    memo_.clear();
    filter_.clear();
  }
  void setHeader(const CdxTagHeader& h) {
    header_ = h;
    headerLoaded_ = true;
    memo_.clear();
    filter_.clear();
  }
  void setRoot(uint32_t root);
  // Frees the settled queue's buffers, the remembered seeks and the key
  // filter; each is made again when next needed.
  void releaseMemory();
  // Frees the calling thread's buffers for applying queues,
  // which are otherwise kept for the next batch of any tag.
  static void releaseScratch();

 private:
  struct Step {
    std::shared_ptr<CdxNode> node;
    size_t index;
  };
  static const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
  std::shared_ptr<CdxNode> nodeAt(uint32_t offset);
  bool entryBefore(const CdxNode& a, size_t i, const CdxNode& b, size_t j) const;
  // Descends to the leaf where (key, recno) belongs; path[0] is the root.
  void descend(const uint8_t* key, size_t len, uint32_t recno, std::vector<Step>& path);
  size_t searchNode(const CdxNode& n, const uint8_t* key, size_t len, uint32_t recno) const;
  // After an insert nothing can have become underfull: merging is skipped.
  void rebalance(std::vector<Step>& path, bool afterInsert);
  void splitNode(std::vector<Step>& path, size_t level);
  bool tryMerge(std::vector<Step>& path, size_t level);
  void unlinkNode(CdxNode& n);
  void updateParentKey(CdxNode& parent, size_t idx, const CdxNode& child);
  uint32_t leftmostLeaf();
  uint32_t rightmostLeaf();
  // A change to the entry of `recno`; its key is the one at the same place
  // in the key array beside it (keyLen bytes each).
  struct QueuedChange {
    uint32_t recno;
    bool insert;
  };
  // A batch taken from the queue and sorted for applying: changes[j] has
  // its key at keys[j * keyLen]; items is the sort's scratch.
  struct SortedBatch {
    platform::LargeVector<CdxSortItem> items;
    platform::LargeVector<QueuedChange> changes;
    platform::LargeVector<uint8_t> keys;
  };
  // The remembered seeks and the key filter follow every key change here.
  void noteAdded(const uint8_t* key, uint32_t recno);
  void noteRemoved(const uint8_t* key, uint32_t recno);
  // The tree alone; insert and remove note the change first. `landed`,
  // when given, receives the leaf the entry went into.
  bool insertEntry(const uint8_t* key, uint32_t recno, std::shared_ptr<CdxNode>* landed = nullptr);
  // Puts (key, recno) into `leaf` without a descent when it certainly
  // belongs there and fits; false when the caller must descend.
  bool insertNear(CdxNode& leaf, const uint8_t* key, uint32_t recno);
  bool removeEntry(const uint8_t* key, uint32_t recno);
  void queueChange(const uint8_t* key, uint32_t recno, bool insert);
  // The queue's keys by hash, for seeks: open addressing with linear
  // probing. Built only when a seek asks, so tags nobody seeks never pay
  // for it, and brought up to date with the changes queued since.
  struct QueueCell {
    uint32_t slot = 0;  // slot + 1 of a change; 0: an empty cell
    uint32_t hash = 0;
  };
  uint32_t queueHash(const uint8_t* key) const;
  void catchUpQueueIndex();
  // Calls fn(slot) for each queued change to exactly `key` until it returns false.
  template <typename Fn>
  void forQueuedSlotsOf(const uint8_t* key, Fn&& fn);
  void clearQueueIndex();
  void applyQueued();
  // Whether a later change of the sorted batch is for the same entry as
  // change i: of several changes to one entry only the last one counts.
  bool supersededByNext(const platform::LargeVector<QueuedChange>& changes, size_t i, const uint8_t* keys) const {
    if (i + 1 >= changes.size() || changes[i + 1].recno != changes[i].recno) return false;
    const size_t K = header_.keyLen;
    return std::memcmp(keys + (i + 1) * K, keys + i * K, K) == 0;
  }
  // Applies a sorted batch by writing the tag's tree anew from the merge of
  // its entries and the batch; false, with nothing done, when the batch is
  // too small next to the tag for that to pay.
  bool mergeQueued(const platform::LargeVector<QueuedChange>& changes, const platform::LargeVector<uint8_t>& keys);
  static SortedBatch& spareBatch();
  static SortedBatch*& spareSlot();
  void buildFilter();
  // forEachLeaf without settling the queue first: `fn` sees the tree's
  // entries only, while a filter filled on the way takes the queued keys too.
  void walkLeaves(const std::function<void(const CdxNode& leaf)>& fn, bool fillFilter);

  CdxIndex& file_;
  uint32_t headerOffset_;
  std::string name_;
  CdxKeyType type_;
  CdxTagHeader header_;
  bool headerLoaded_ = false;
  bool headerDirty_ = false;
  bool plainBytes_ = true;
  const uint8_t* weights_ = nullptr;
  uint8_t weightTable_[256];
  // Each byte's place in key order: the byte itself, or under a collation
  // its place by (weight, byte), which is how compareKeys orders it.
  uint8_t rank_[256];
  std::vector<Step> path_;  // reused by every descent; emptied when an operation ends
  platform::LargeVector<QueuedChange> queued_;
  platform::LargeVector<uint8_t> queuedKeys_;
  platform::LargeVector<QueueCell> queueIndex_;
  size_t queueIndexed_ = 0;  // queued changes already in the index
  CdxSeekMemo memo_;
  CdxKeyFilter filter_;
  uint64_t filterAsks_ = 0;
  friend class CdxIndex;
};

}  // namespace xbase
