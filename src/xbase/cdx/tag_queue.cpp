// Queued key changes of a tag (exclusive use): applied in key order.
#include <algorithm>
#include <bit>
#include <cstring>

#include "xbase/cdx/index_file.h"
#include "xbase/cdx/key_filter.h"
#include "xbase/cdx/tag.h"

namespace xbase {

namespace {
// Bounds the queue's memory (32 MiB per tag) while keeping batches large
// enough that most pages of a big tag see several changes per sweep: a tag
// larger than the page cache is read and written whole once per batch, so
// a tag filled from empty is rewritten about size / batch times.
constexpr size_t kMaxQueuedBytes = size_t{32} << 20;
// Changes applied under one write scope: the page cache is trimmed between
// scopes, so a long sweep must not run in a single one.
constexpr size_t kChangesPerScope = 256;
// The queue's key index starts this small and doubles before it is half full.
constexpr size_t kMinIndexCells = 64;
}  // namespace

uint32_t CdxTag::queueHash(const uint8_t* key) const {
  return static_cast<uint32_t>(CdxKeyFilter::hashOf(key, header_.keyLen) >> 32);
}

void CdxTag::catchUpQueueIndex() {
  auto place = [this](const QueueCell& c) {
    const size_t mask = queueIndex_.size() - 1;
    size_t at = c.hash & mask;
    while (queueIndex_[at].slot != 0) at = (at + 1) & mask;
    queueIndex_[at] = c;
  };
  if (queued_.size() * 2 > queueIndex_.size()) {
    // Doubled and refilled from the hashes it holds, without the keys.
    platform::LargeVector<QueueCell> old;
    old.swap(queueIndex_);
    queueIndex_.assign(std::max(kMinIndexCells, std::bit_ceil(queued_.size() * 2)), QueueCell{});
    for (const QueueCell& c : old)
      if (c.slot != 0) place(c);
  }
  const uint16_t K = header_.keyLen;
  for (; queueIndexed_ < queued_.size(); ++queueIndexed_)
    place(QueueCell{static_cast<uint32_t>(queueIndexed_ + 1), queueHash(queuedKeys_.data() + queueIndexed_ * K)});
}

void CdxTag::clearQueueIndex() {
  if (queueIndexed_ == 0) return;
  queueIndexed_ = 0;
  // Kept for the next batch unless far larger than this one needed.
  if (queueIndex_.size() > std::max(kMinIndexCells, queued_.size() * 8)) queueIndex_.clear();
  else std::fill(queueIndex_.begin(), queueIndex_.end(), QueueCell{});
}

template <typename Fn>
void CdxTag::forQueuedSlotsOf(const uint8_t* key, Fn&& fn) {
  catchUpQueueIndex();
  const uint16_t K = header_.keyLen;
  const uint32_t h = queueHash(key);
  const size_t mask = queueIndex_.size() - 1;
  for (size_t at = h & mask; queueIndex_[at].slot != 0; at = (at + 1) & mask) {
    const QueueCell& c = queueIndex_[at];
    if (c.hash == h && std::memcmp(queuedKeys_.data() + size_t{c.slot - 1} * K, key, K) == 0)
      if (!fn(c.slot - 1)) return;
  }
}

bool CdxTag::queueHolds(const uint8_t* key) {
  if (queued_.empty()) return false;
  bool held = false;
  forQueuedSlotsOf(key, [&](uint32_t) { return !(held = true); });
  return held;
}

void CdxTag::releaseMemory() {
  settle();
  queued_ = {};
  queuedKeys_ = {};
  queueIndex_ = {};
  queueIndexed_ = 0;
  memo_.release();
  filter_.clear();
  filterAsks_ = 0;
}

void CdxTag::queueChange(const uint8_t* key, uint32_t recno, bool insert) {
  // The memo and the filter follow the change now; applying it later only
  // touches the tree.
  if (insert) noteAdded(key, recno);
  else noteRemoved(key, recno);
  const uint16_t K = keyLen();
  const size_t limit = kMaxQueuedBytes / (sizeof(QueuedChange) + K);
  // The buffers grow by doubling and keep their room from batch to batch,
  // so a large tag moves its queue a few times per run, while a small
  // tag's queue stays small.
  queuedKeys_.insert(queuedKeys_.end(), key, key + K);
  queued_.push_back({recno, insert});
  if (queued_.size() >= limit) applyQueued();
}

bool CdxTag::findThroughQueue(const uint8_t* key, bool highest, uint32_t& recno) {
  const uint16_t K = keyLen();
  std::vector<uint32_t> slots;
  forQueuedSlotsOf(key, [&](uint32_t slot) { return slots.push_back(slot), true; });
  std::vector<uint32_t> present;
  {
    CdxIndex::ReadScope scope(file_);
    std::string k;
    uint32_t r = 0;
    for (CdxPos p = lowerBound(key, K, 0, false); p.valid(); ) {
      entryAt(p, k, r);
      if (std::memcmp(k.data(), key, K) != 0) break;
      present.push_back(r);
      if (!nextPos(p)) break;
    }
  }
  // In order of arrival, so the last change to an entry decides.
  std::sort(slots.begin(), slots.end());
  for (uint32_t slot : slots) {
    const QueuedChange& c = queued_[slot];
    const auto at = std::find(present.begin(), present.end(), c.recno);
    if (c.insert && at == present.end()) present.push_back(c.recno);
    else if (!c.insert && at != present.end()) present.erase(at);
  }
  if (present.empty()) return false;
  const auto [lowest, highestAt] = std::minmax_element(present.begin(), present.end());
  recno = highest ? *highestAt : *lowest;
  return true;
}

void CdxTag::applyQueued() {
  clearQueueIndex();
  const uint16_t K = keyLen();
  const size_t n = queued_.size();
  // The batch in tree order, then arrival, each key copied next to its
  // neighbours: the merge and the inserts read them in that order, and at
  // their slots of arrival every key would be a cache miss of its own. The
  // buffers are kept from one batch to the next, shared by every tag, since
  // fresh ones this size fault in each of their memory pages again. A
  // nested batch (not expected) finds them taken and uses its own.
  SortedBatch batch;
  std::swap(batch, spareBatch());
  auto& changes = batch.changes;
  auto& keys = batch.keys;
  {
    auto& items = batch.items;
    items.resize(n);
    const uint8_t* arrived = queuedKeys_.data();
    for (size_t j = 0; j < n; ++j)
      items[j] = {orderPrefix(arrived + j * K, K), queued_[j].recno, static_cast<uint32_t>(j)};
    sortItems(items, arrived);
    changes.resize(n);
    keys.resize(n * K);
    constexpr size_t kAhead = 8;
    for (size_t j = 0; j < n; ++j) {
      if (j + kAhead < n) __builtin_prefetch(arrived + size_t{items[j + kAhead].index} * K);
      changes[j] = {items[j].recno, queued_[items[j].index].insert};
      std::memcpy(keys.data() + j * K, arrived + size_t{items[j].index} * K, K);
    }
  }
  // The queue keeps its buffers for the next batch.
  queued_.clear();
  queuedKeys_.clear();
  // Of several changes to one entry only the last one counts: an insert
  // leaves the entry present, a remove leaves it absent, whatever came before.
  size_t i = mergeQueued(changes, keys) ? changes.size() : 0;
  while (i < changes.size()) {
    CdxIndex::WriteScope scope(file_);
    // The leaf the last insert went into. Every leaf before it ends before
    // that entry, so a later entry of this sorted batch that comes before
    // the leaf's last one belongs there too: no descent is needed. Held
    // within one scope only, where no page leaves the cache; a removal may
    // free pages, so it lets go.
    std::shared_ptr<CdxNode> near;
    for (size_t done = 0; done < kChangesPerScope && i < changes.size(); ++done, ++i) {
      const QueuedChange& c = changes[i];
      if (supersededByNext(changes, i, keys.data())) continue;
      if (!c.insert) {
        near.reset();
        removeEntry(keys.data() + i * K, c.recno);
      } else if (!near || unique() || !insertNear(*near, keys.data() + i * K, c.recno)) {
        near.reset();
        insertEntry(keys.data() + i * K, c.recno, unique() ? nullptr : &near);
      }
    }
  }
  std::swap(batch, spareBatch());
}

// Each thread's spare batch is held through a plain pointer: a thread-local
// object with a destructor is destroyed as its thread ends, which the
// emulated thread storage of the Windows build may do after the storage
// itself is gone. Threads that applied queues free it with
// releaseScratch() before they end; one that does not leaves it to the
// process's end.
CdxTag::SortedBatch*& CdxTag::spareSlot() {
  thread_local SortedBatch* spare = nullptr;
  return spare;
}

CdxTag::SortedBatch& CdxTag::spareBatch() {
  SortedBatch*& spare = spareSlot();
  if (!spare) spare = new SortedBatch;
  return *spare;
}

void CdxTag::releaseScratch() {
  SortedBatch*& spare = spareSlot();
  delete spare;
  spare = nullptr;
}

}  // namespace xbase
