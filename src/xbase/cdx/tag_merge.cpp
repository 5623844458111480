// A batch of queued key changes that is large next to its tag: merged with
// the tag's entries into a new tree written over the tag's own pages. The
// leaves are read in large runs and the new pages written in runs, instead
// of a descent, a page read and a page write for each leaf the batch
// touches. A leaf the batch leaves alone goes into the new tree as it is,
// not taken apart and packed again.
#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

#include "platform/large_memory.h"
#include "xbase/cdx/bulk_builder.h"
#include "xbase/cdx/index_file.h"
#include "xbase/cdx/page_codec.h"
#include "xbase/cdx/tag.h"

namespace xbase {

namespace {
// Smaller batches always go entry by entry: counting the leaves costs a
// pass over the interior pages.
constexpr size_t kMinMergeBatch = 4096;
// A batch with at least one change for every this many leaves is merged:
// spread over the keys, it touches a good share of the leaves, and writing
// every leaf in runs then costs less than those leaves written one by one.
constexpr size_t kLeavesPerChange = 3;

// The leaves of the tag being merged, as page bytes. Kept from one merge
// to the next, since a fresh buffer faults in each of its memory pages
// again; a large block, whose huge pages fault in far faster after it is
// dropped at a file's close. Never cleared or copied: every byte used is
// written first.
struct MergeBuffer {
  uint8_t* pages = nullptr;
  size_t size = 0;
  void reset(size_t bytes) {
    platform::releaseLarge(pages, size);
    pages = nullptr;
    size = 0;
    if (bytes == 0) return;
    pages = static_cast<uint8_t*>(platform::allocateLarge(bytes));
    size = bytes;
  }
  ~MergeBuffer() { platform::releaseLarge(pages, size); }
};
thread_local MergeBuffer mergeBuffer;

// Collects written pages and writes each run of neighbouring ones at once.
class PageRunWriter {
 public:
  explicit PageRunWriter(CdxIndex& file) : file_(file) {}

  void put(uint32_t offset, const uint8_t* page) {
    offsets_.push_back(offset);
    bytes_.insert(bytes_.end(), page, page + kCdxPageSize);
    if (offsets_.size() >= kWindowPages) flush();
  }

  void flush() {
    std::vector<uint32_t> order(offsets_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return offsets_[a] < offsets_[b]; });
    std::vector<uint8_t> run;
    for (size_t i = 0; i < order.size();) {
      const uint32_t from = offsets_[order[i]];
      size_t n = 0;
      run.clear();
      for (; i < order.size() && offsets_[order[i]] == from + n * kCdxPageSize; ++i, ++n) {
        const uint8_t* page = bytes_.data() + size_t{order[i]} * kCdxPageSize;
        run.insert(run.end(), page, page + kCdxPageSize);
      }
      file_.writeRawPages(from, run.data(), n);
    }
    offsets_.clear();
    bytes_.clear();
  }

 private:
  // Pages of a level above the leaves are written after the leaves under
  // them: a window of 1 MiB puts most of them back in their run.
  static constexpr size_t kWindowPages = 2048;
  CdxIndex& file_;
  std::vector<uint32_t> offsets_;
  std::vector<uint8_t> bytes_;
};
}  // namespace

void CdxTag::releaseMergeScratch() { mergeBuffer.reset(0); }

bool CdxTag::mergeQueued(const platform::LargeVector<QueuedChange>& changes, const platform::LargeVector<uint8_t>& keys) {
  if (unique() || changes.size() < kMinMergeBatch) return false;
  CdxIndex::WriteScope scope(file_);
  std::vector<uint32_t> interior, leaves;
  CdxLeafBounds bounds;
  file_.tagPages(*this, interior, leaves, &bounds);
  if (changes.size() * kLeavesPerChange < leaves.size()) return false;
  // The batch has left the queue: should the merge fail from here on, the
  // tag has lost changes (and, once its pages are dropped from the cache,
  // maybe its tree), so the index must count as changed and not be trusted.
  file_.changed_ = true;

  // Every leaf as page bytes, in key order; they are read before any page
  // is written, since the new tree reuses the same pages.
  const uint16_t K = keyLen();
  std::vector<uint32_t> order;
  const std::vector<uint32_t> sorted = file_.sortedLeaves(*this, leaves, &order);
  const size_t need = leaves.size() * kCdxPageSize;
  // With room for a tag a little larger than this one.
  if (need > mergeBuffer.size) mergeBuffer.reset(need + need / 4);
  uint8_t* const pages = mergeBuffer.pages;
  size_t visited = 0;
  file_.visitLeaves(*this, sorted, [&](uint32_t, const CdxNode* cached, const uint8_t* page) {
    uint8_t* to = pages + size_t{order[visited++]} * kCdxPageSize;
    if (cached) cdxEncodeNode(*cached, to);
    else std::memcpy(to, page, kCdxPageSize);
  });

  std::vector<uint32_t> pool(interior);
  pool.insert(pool.end(), sorted.begin(), sorted.end());
  for (uint32_t off : pool) file_.forgetPage(off);
  std::sort(pool.begin(), pool.end());
  size_t taken = 0;
  PageRunWriter out(file_);
  uint32_t maxRecno = 0;
  for (const QueuedChange& c : changes) maxRecno = std::max(maxRecno, c.recno);
  CdxTreeWriter tree(file_, *this, maxRecno,
                     {[&] { return taken < pool.size() ? pool[taken++] : file_.allocatePage(); },
                      [&](uint32_t offset, const uint8_t* page) { out.put(offset, page); }});

  // Each entry goes out checked against the one before: a tag whose
  // entries were out of order must not be written over as if it were sound.
  std::vector<uint8_t> last(K);
  uint32_t lastRecno = 0;
  bool any = false;
  auto emit = [&](const uint8_t* key, uint32_t recno) {
    if (any) {
      const int c = compareKeys(last.data(), key, K);
      if (c > 0 || (c == 0 && lastRecno >= recno)) file_.damaged("tag " + name_ + ": entries out of order");
    }
    std::memcpy(last.data(), key, K);
    lastRecno = recno;
    any = true;
    tree.add(key, recno);
  };

  // Each change goes to the first leaf whose bound is not below it, the
  // last leaf taking what lies past every bound: where a descent puts it.
  // firsts[i] is the first change of leaf i (key order).
  std::vector<size_t> firsts(leaves.size() + 1, 0);
  auto boundBelow = [&](size_t i, size_t c) {
    int d = compareKeys(bounds.keys.data() + i * K, keys.data() + c * K, K);
    if (d == 0) d = bounds.recnos[i] < changes[c].recno ? -1 : (bounds.recnos[i] > changes[c].recno ? 1 : 0);
    return d < 0;
  };
  size_t routed = 0;
  for (size_t c = 0; c < changes.size(); ++c)
    while (routed + 1 < leaves.size() && boundBelow(routed, c)) firsts[++routed] = c;
  while (routed < leaves.size()) firsts[++routed] = changes.size();

  CdxLeafReader leaf(K, trailChar());
  for (size_t j = 0; j < leaves.size(); ++j) {
    const uint8_t* page = pages + j * kCdxPageSize;
    // A leaf of a tree with several, left alone: its bound stands for its
    // entries in the order check.
    if (firsts[j + 1] == firsts[j] && leaves.size() > 1) {
      if ((getLe16(page) & kCdxNodeLeaf) == 0) file_.damaged("tag " + name_ + ": leaves at two depths");
      const uint8_t* bound = bounds.keys.data() + j * K;
      if (any) {
        const int c = compareKeys(last.data(), bound, K);
        if (c > 0 || (c == 0 && lastRecno >= bounds.recnos[j])) file_.damaged("tag " + name_ + ": entries out of order");
      }
      std::memcpy(last.data(), bound, K);
      lastRecno = bounds.recnos[j];
      any = true;
      tree.addLeafPage(page, bound, bounds.recnos[j]);
      continue;
    }
    if (!leaf.start(page, leaves[j], file_.path())) file_.damaged("tag " + name_ + ": leaves at two depths");
    // The changes come in tree order; of several to one entry the last
    // counts. `held` while the reader stands on an entry not yet merged.
    bool held = leaf.next();
    for (size_t i = firsts[j]; i < firsts[j + 1]; ++i) {
      const QueuedChange& c = changes[i];
      if (supersededByNext(changes, i, keys.data())) continue;
      const uint8_t* key = keys.data() + i * K;
      while (held) {
        int d = compareKeys(leaf.key(), key, K);
        if (d == 0) d = leaf.recno() < c.recno ? -1 : (leaf.recno() > c.recno ? 1 : 0);
        if (d > 0) break;
        // The entry the change is for: a removal drops it, an insert keeps it once.
        if (d < 0) emit(leaf.key(), leaf.recno());
        held = leaf.next();
        if (d == 0) break;
      }
      if (c.insert) emit(key, c.recno);
    }
    for (; held; held = leaf.next()) emit(leaf.key(), leaf.recno());
  }

  const uint32_t root = tree.finish();
  out.flush();
  // Pages left over go to the free list, freed from the highest down so
  // that it hands them out in ascending order.
  for (size_t k = pool.size(); k-- > taken;) file_.freePage(pool[k]);
  setRoot(root);
  file_.touch();
  return true;
}

}  // namespace xbase
