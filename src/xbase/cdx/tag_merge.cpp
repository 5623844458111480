// A batch of queued key changes that is large next to its tag: merged with
// the tag's entries into a new tree written over the tag's own pages. The
// leaves are read in large runs and the new pages written in runs, instead
// of a descent, a page read and a page write for each leaf the batch
// touches. Where the batch falls on a part of the leaves, a leaf it leaves
// alone goes into the new tree as it is, not taken apart and packed again.
#include <algorithm>
#include <cstring>
#include <vector>

#include "xbase/cdx/bulk_builder.h"
#include "xbase/cdx/index_file.h"
#include "xbase/cdx/merge_pages.h"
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
// Up to this share of the leaves touched by the batch, the others go into
// the new tree as they are.
constexpr size_t kKeepNumerator = 2, kKeepDenominator = 3;
}  // namespace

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

  // The old leaves are read as the merge comes to them; the new tree takes
  // the same pages, and one it takes before its leaf is read is kept aside.
  const uint16_t K = keyLen();
  std::vector<uint32_t> order;
  const std::vector<uint32_t> sorted = file_.sortedLeaves(*this, leaves, &order);
  OldLeaves old(file_, *this, leaves, sorted, order);

  std::vector<uint32_t> pool(interior);
  pool.insert(pool.end(), sorted.begin(), sorted.end());
  for (uint32_t off : pool) file_.forgetPage(off);
  std::sort(pool.begin(), pool.end());
  size_t taken = 0;
  PageRunWriter out(file_, [&](uint32_t from, size_t count) { old.beforeWrite(from, count); });
  uint32_t maxRecno = 0;
  for (const QueuedChange& c : changes) maxRecno = std::max(maxRecno, c.recno);
  CdxTreeWriter tree(file_, *this, maxRecno,
                     {[&] { return taken < pool.size() ? pool[taken++] : file_.allocatePage(); },
                      [&](uint32_t offset, const uint8_t* page) { out.put(offset, page); }});

  // Entries in tree order: by key, then record number.
  auto compareEntries = [&](const uint8_t* a, uint32_t aRecno, const uint8_t* b, uint32_t bRecno) {
    const int d = compareKeys(a, b, K);
    return d != 0 ? d : (aRecno < bRecno ? -1 : (aRecno > bRecno ? 1 : 0));
  };
  // Each entry goes out checked against the one before: a tag whose
  // entries were out of order must not be written over as if it were sound.
  std::vector<uint8_t> last(K);
  uint32_t lastRecno = 0;
  bool any = false;
  auto checkOrder = [&](const uint8_t* key, uint32_t recno) {
    if (any && compareEntries(last.data(), lastRecno, key, recno) >= 0)
      file_.damaged("tag " + name_ + ": entries out of order");
    std::memcpy(last.data(), key, K);
    lastRecno = recno;
    any = true;
  };
  auto emit = [&](const uint8_t* key, uint32_t recno) {
    checkOrder(key, recno);
    tree.add(key, recno);
  };

  // Each change goes to the first leaf whose bound is not below it, the
  // last leaf taking what lies past every bound: where a descent puts it.
  // firsts[i] is the first change of leaf i (key order).
  std::vector<size_t> firsts(leaves.size() + 1, 0);
  auto boundBelow = [&](size_t i, size_t c) {
    return compareEntries(bounds.keys.data() + i * K, bounds.recnos[i], keys.data() + c * K, changes[c].recno) < 0;
  };
  size_t routed = 0;
  for (size_t c = 0; c < changes.size(); ++c)
    while (routed + 1 < leaves.size() && boundBelow(routed, c)) firsts[++routed] = c;
  while (routed < leaves.size()) firsts[++routed] = changes.size();
  // A run of leaves the batch touches ends in a leaf part full, so that the
  // leaf after it keeps its entries as they are. Where the batch touches
  // most leaves, as changes spread over row identifiers do, few leaves are
  // left alone, and packing every leaf keeps the tree dense instead.
  size_t touched = 0;
  for (size_t j = 0; j < leaves.size(); ++j) touched += firsts[j + 1] > firsts[j];
  const bool keepUntouched = leaves.size() > 1 && touched * kKeepDenominator <= leaves.size() * kKeepNumerator;

  CdxLeafReader leaf(K, trailChar());
  for (size_t j = 0; j < leaves.size(); ++j) {
    const uint8_t* page = old.page(j);
    // A leaf left alone: its bound stands for its entries in the order check.
    if (keepUntouched && firsts[j + 1] == firsts[j]) {
      if ((getLe16(page) & kCdxNodeLeaf) == 0) file_.damaged("tag " + name_ + ": leaves at two depths");
      const uint8_t* bound = bounds.keys.data() + j * K;
      checkOrder(bound, bounds.recnos[j]);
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
        const int d = compareEntries(leaf.key(), leaf.recno(), key, c.recno);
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
