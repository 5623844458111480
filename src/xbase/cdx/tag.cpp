/*
 * Searches and edits the page tree of one tag. A lookup descends from the root to a leaf and then
 * moves along the sibling links; an edit descends the same way, changes the leaf, and lets
 * rebalance carry splits, merges and new last keys back up the recorded path. Each interior entry
 * repeats the last key and record number of its child, and the descent depends on that. Changes
 * may also wait in a queue, which firstPos, lastPos, keyCount and contains settle before reading
 * the tree. A seek memo and a key filter stand in front of the pages, and insert and remove inform
 * them before the tree is changed.
 */
#include "xbase/cdx/tag.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "xbase/cdx/index_file.h"
#include "xbase/core/byte_compare.h"
#include "xbase/core/codepage.h"

namespace xbase {

namespace {
// With two children to a page, 64 levels would lead to more leaves than a 32-bit page offset can
// name, so a longer path means the pages loop.
constexpr size_t kMaxDepth = 64;
}

CdxTag::CdxTag(CdxIndex& file, uint32_t headerOffset, std::string name, CdxKeyType type)
    : file_(file), headerOffset_(headerOffset), name_(std::move(name)), type_(type) {
  const Collation* c = file.collation();
  // Only character keys under a collation that reorders bytes need weights; other keys keep the
  // plain byte comparison.
  if (type == CdxKeyType::Character && c && !c->identity()) {
    for (int i = 0; i < 256; ++i) weightTable_[i] = c->weight(static_cast<uint8_t>(i));
    weights_ = weightTable_;
    plainBytes_ = false;
  }
  // byOrder lists the byte values in sorting order and rank_ is its inverse: the byte that sorts
  // third gets rank 2. Equal weights are ordered by byte value, as in compareKeys, so no two bytes
  // share a rank and comparing ranks gives the same order.
  uint8_t byOrder[256];
  for (int i = 0; i < 256; ++i) byOrder[i] = static_cast<uint8_t>(i);
  if (!plainBytes_)
    std::sort(byOrder, byOrder + 256, [&](uint8_t a, uint8_t b) {
      return weights_[a] != weights_[b] ? weights_[a] < weights_[b] : a < b;
    });
  for (int i = 0; i < 256; ++i) rank_[byOrder[i]] = static_cast<uint8_t>(i);
}

const CdxTagHeader& CdxTag::header() {
  if (!headerLoaded_) file_.loadHeader(*this);
  return header_;
}

void CdxTag::setRoot(uint32_t root) {
  // Loaded first, because header_ does not hold the file's values until then and would be written
  // with just the root filled in.
  header();
  header_.root = root;
  headerDirty_ = true;
  file_.writeHeader(*this);
}

// `len` may be less than the key length, which compares prefixes. Zero comes back only when the
// bytes are identical, as bytes of equal weight are ordered by value.
int CdxTag::compareKeys(const uint8_t* a, const uint8_t* b, size_t len) const {
  if (plainBytes_) return compareBytes(a, b, len);
  // Keys in one page share long prefixes: skip the equal part eight bytes
  // at a time, then order by the first differing byte's weight.
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    // The byte loop takes over at the start of this block: for keys that first differ at byte 10,
    // i stays at 8, bytes 8 and 9 pass as equal and byte 10 decides.
    if (x != y) break;
  }
  for (; i < len; ++i) {
    if (a[i] == b[i]) continue;
    const uint8_t wa = weights_[a[i]], wb = weights_[b[i]];
    if (wa != wb) return wa < wb ? -1 : 1;
    return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

void CdxTag::sortItems(std::span<CdxSortItem> items, const uint8_t* keys) const {
  // Read straight from header_, so the header must be loaded before sorting. Each item's prefix
  // must already order the first 8 key bytes as compareKeys would; a 12-byte key then has 4 bytes
  // left to compare. The index as last resort makes the order total.
  const size_t K = header_.keyLen;
  std::sort(items.begin(), items.end(), [&](const CdxSortItem& a, const CdxSortItem& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (K > 8) {
      if (int c = compareKeys(keys + a.index * K + 8, keys + b.index * K + 8, K - 8); c != 0) return c < 0;
    }
    if (a.recno != b.recno) return a.recno < b.recno;
    return a.index < b.index;
  });
}

// Strict order by key and then record number: two equal entries are not before one another, so a
// repeated entry also counts as out of order.
bool CdxTag::entryBefore(const CdxNode& a, size_t i, const CdxNode& b, size_t j) const {
  const int c = compareKeys(a.key(i), b.key(j), a.keyLen);
  return c < 0 || (c == 0 && a.recnos[i] < b.recnos[j]);
}

void CdxTag::prefetchFor(const uint8_t* key) const {
  if (file_.shared()) return;
  const uint64_t h = CdxKeyFilter::hashOf(key, header_.keyLen);
  memo_.prefetch(h);
  filter_.prefetch(h);
  // The upper half of the hash picks the place in the queue index, whose size must be a power of
  // two for the mask to work.
  if (!queueIndex_.empty()) __builtin_prefetch(&queueIndex_[static_cast<uint32_t>(h >> 32) & (queueIndex_.size() - 1)]);
}

// Null for a shared file: remembered results hold good only while nobody else can change the
// index.
CdxSeekMemo* CdxTag::seekMemo() { return file_.shared() ? nullptr : &memo_; }

bool CdxTag::mayHold(const uint8_t* key) {
  if (!filter_.ready()) {
    // Building the filter reads every leaf of the tag in large runs: worth
    // it once enough seeks have asked, counted against the size of the file.
    // Until then each seek that may hit applies the queue, and a change
    // applied alone costs a page read and write of its own.
    if (++filterAsks_ * 64 < file_.pageLimit()) return true;
    // With a page limit of 6400, the first 99 asks are answered with "may hold"; at the hundredth,
    // 100 * 64 is no longer below the limit and the filter is built.
    buildFilter();
  } else if (filter_.crowded()) {
    buildFilter();
  }
  return filter_.mayHold(key, keyLen());
}

void CdxTag::forEachLeaf(const std::function<void(const CdxNode& leaf)>& fn) {
  // Settled first so that `fn` sees the queued changes in the leaves; walkLeaves by itself leaves
  // the queue alone.
  settle();
  walkLeaves(fn, false);
}

void CdxTag::walkLeaves(const std::function<void(const CdxNode& leaf)>& fn, bool fillFilter) {
  // Compared again after the pass, to tell whether the tree changed while it was being read.
  const uint64_t generation = file_.generation();
  // In blocks, so that millions of hashes are never copied to grow.
  constexpr size_t kHashBlock = size_t{1} << 16;
  std::vector<std::vector<uint64_t>> hashes;
  size_t hashCount = 0;
  const uint16_t K = keyLen();
  {
    CdxIndex::ReadScope scope(file_);
    file_.forEachLeaf(*this, [&](const CdxNode& n) {
      if (fillFilter) {
        for (size_t i = 0; i < n.count(); ++i) {
          // A new block is begun when the last is full, and its reserve keeps push_back from
          // reallocating: 150,000 keys take three blocks. The hashes are held back because the
          // filter is sized by their number, known only at the end.
          if (hashes.empty() || hashes.back().size() == kHashBlock) hashes.emplace_back().reserve(kHashBlock);
          hashes.back().push_back(CdxKeyFilter::hashOf(n.key(i), K));
          ++hashCount;
        }
      }
      fn(n);
    });
  }
  // A key changed by `fn` during the pass may be missing from the hashes.
  if (!fillFilter || file_.generation() != generation) return;
  // Queued keys count as present, a queued removal too: the filter may only
  // err towards "may be present".
  filter_.reset(hashCount + queued_.size());
  for (const auto& block : hashes)
    for (uint64_t h : block) filter_.addHash(h);
  for (size_t i = 0; i < queued_.size(); ++i) filter_.add(queuedKeys_.data() + i * K, K);
}

void CdxTag::buildFilter() {
  // From the tree's keys and the queued ones, in one pass over the leaves.
  // The queue stays queued: applying it here would cost a sweep of the
  // tag's pages of its own, each time the filter fills up.
  filter_.clear();
  // The callback does nothing, as the pass is made for the hashes. For a shared file no filter is
  // filled.
  walkLeaves([](const CdxNode&) {}, !file_.shared());
}

std::shared_ptr<CdxNode> CdxTag::nodeAt(uint32_t offset) { return file_.node(offset, *this); }

// Binary search for the first entry not below (key, recno), comparing `len` bytes of the key;
// count() when there is none. Among (A,3), (A,7), (B,1), a search for (A,5) gives 1 and for (A,0)
// gives 0, so record number 0 finds the first entry of a key.
size_t CdxTag::searchNode(const CdxNode& n, const uint8_t* key, size_t len, uint32_t recno) const {
  size_t lo = 0, hi = n.count();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    int c = compareKeys(n.key(mid), key, len);
    if (c == 0) c = n.recnos[mid] < recno ? -1 : (n.recnos[mid] > recno ? 1 : 0);
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Records the way from root to leaf in `path`. An interior step's index is the child taken; the
// leaf's index is where the entry is or would go, and may equal count().
void CdxTag::descend(const uint8_t* key, size_t len, uint32_t recno, std::vector<Step>& path) {
  path.clear();
  auto n = nodeAt(header().root);
  while (true) {
    if (path.size() >= kMaxDepth) file_.damaged("tag " + name_ + ": tree deeper than " + std::to_string(kMaxDepth) + " levels (page loop)");
    size_t i = searchNode(*n, key, len, recno);
    if (n->leaf()) {
      path.push_back({std::move(n), i});
      return;
    }
    if (n->count() == 0) file_.damaged("tag " + name_ + ": empty interior page at " + std::to_string(n->offset));
    // A key beyond everything in the tree goes to the last child, where an insert extends the
    // right edge.
    if (i == n->count()) i = n->count() - 1;
    // Read before n is moved into the path, which leaves n null.
    const uint32_t child = n->children[i];
    path.push_back({std::move(n), i});
    n = nodeAt(child);
  }
}

namespace {
// Empties the tag's reused descent path when an operation ends, so no page
// stays pinned between operations.
template <class Path>
struct PathRelease {
  Path& path;
  ~PathRelease() { path.clear(); }
};
template <class Path>
PathRelease(Path&) -> PathRelease<Path>;
}  // namespace

uint32_t CdxTag::leftmostLeaf() {
  auto n = nodeAt(header().root);
  for (size_t depth = 0; !n->leaf(); ++depth) {
    // Checked before the step, since front() needs at least one child.
    if (depth >= kMaxDepth || n->count() == 0) file_.damaged("tag " + name_ + ": broken tree under the root");
    n = nodeAt(n->children.front());
  }
  return n->offset;
}

uint32_t CdxTag::rightmostLeaf() {
  auto n = nodeAt(header().root);
  for (size_t depth = 0; !n->leaf(); ++depth) {
    if (depth >= kMaxDepth || n->count() == 0) file_.damaged("tag " + name_ + ": broken tree under the root");
    n = nodeAt(n->children.back());
  }
  return n->offset;
}

CdxPos CdxTag::firstPos() {
  settle();
  CdxPos p{leftmostLeaf(), 0};
  auto n = nodeAt(p.leaf);
  if (n->count() > 0) return p;
  // An empty leaf (only the root may be one): look further right.
  p.index = 0;
  // On an empty leaf nextPos finds no entry after index 0 and goes straight on to the right
  // siblings.
  return nextPos(p) ? p : CdxPos{};
}

CdxPos CdxTag::lastPos() {
  settle();
  CdxPos p{rightmostLeaf(), 0};
  auto n = nodeAt(p.leaf);
  if (n->count() > 0) {
    p.index = static_cast<uint32_t>(n->count() - 1);
    return p;
  }
  return prevPos(p) ? p : CdxPos{};
}

// Steps over empty leaves to the next entry. When there is none, the result is false and p stays
// as it was.
bool CdxTag::nextPos(CdxPos& p) {
  auto n = nodeAt(p.leaf);
  if (p.index + 1u < n->count()) {
    ++p.index;
    return true;
  }
  // Holds on to the starting leaf, whose last key is compared with the first key of the leaf
  // reached.
  const auto from = n;
  const uint32_t limit = file_.pageLimit();
  for (uint32_t steps = 0; n->right != kCdxNoPage; ++steps) {
    // The step count also stops a loop made of empty pages, which the order check below does not
    // see.
    if (steps > limit) file_.damaged("tag " + name_ + ": sibling chain loops");
    n = nodeAt(n->right);
    if (!n->leaf()) file_.damaged("tag " + name_ + ": leaf sibling is not a leaf");
    if (n->count() > 0) {
      // Keys rise along the chain; a link back to an earlier page breaks that.
      if (from->count() > 0 && !entryBefore(*from, from->count() - 1, *n, 0))
        file_.damaged("tag " + name_ + ": sibling chain out of order at page " + std::to_string(n->offset));
      p = {n->offset, 0};
      return true;
    }
  }
  return false;
}

bool CdxTag::prevPos(CdxPos& p) {
  auto n = nodeAt(p.leaf);
  // An index equal to count(), one past the end, still steps back to the leaf's last entry.
  if (p.index > 0 && p.index <= n->count()) {
    --p.index;
    return true;
  }
  const auto from = n;
  const uint32_t limit = file_.pageLimit();
  for (uint32_t steps = 0; n->left != kCdxNoPage; ++steps) {
    if (steps > limit) file_.damaged("tag " + name_ + ": sibling chain loops");
    n = nodeAt(n->left);
    if (!n->leaf()) file_.damaged("tag " + name_ + ": leaf sibling is not a leaf");
    if (n->count() > 0) {
      if (from->count() > 0 && !entryBefore(*n, n->count() - 1, *from, 0))
        file_.damaged("tag " + name_ + ": sibling chain out of order at page " + std::to_string(n->offset));
      p = {n->offset, static_cast<uint32_t>(n->count() - 1)};
      return true;
    }
  }
  return false;
}

// Finds the first entry at or after (key, recno), or an invalid position. A `len` shorter than the
// key searches by prefix.
CdxPos CdxTag::lowerBound(const uint8_t* key, size_t len, uint32_t recno, bool settleFirst) {
  if (settleFirst) settle();
  PathRelease release{path_};
  descend(key, len, recno, path_);
  const Step& leaf = path_.back();
  CdxPos p{leaf.node->offset, static_cast<uint32_t>(leaf.index)};
  if (leaf.index < leaf.node->count()) return p;
  if (leaf.node->count() == 0) {
    p.index = 0;
    return nextPos(p) ? p : CdxPos{};
  }
  // The place lies past this leaf's entries, so p is put on the last one and nextPos crosses to
  // the following leaf or reports the end.
  p.index = static_cast<uint32_t>(leaf.node->count() - 1);
  return nextPos(p) ? p : CdxPos{};
}

void CdxTag::entryAt(const CdxPos& p, std::string& key, uint32_t& recno) {
  auto n = nodeAt(p.leaf);
  if (p.index >= n->count()) file_.damaged("tag " + name_ + ": position outside its page");
  key.assign(reinterpret_cast<const char*>(n->key(p.index)), n->keyLen);
  recno = n->recnos[p.index];
}

uint64_t CdxTag::countBefore(const CdxPos& p) {
  auto n = nodeAt(p.leaf);
  // The position's index plus the sizes of the leaves to its left: index 4 in a third leaf, after
  // leaves of 30 and 25 entries, gives 59. The cost grows with the number of leaves passed.
  uint64_t total = p.index;
  const uint32_t limit = file_.pageLimit();
  for (uint32_t steps = 0; n->left != kCdxNoPage; ++steps) {
    if (steps > limit) file_.damaged("tag " + name_ + ": sibling chain loops");
    n = nodeAt(n->left);
    total += n->count();
  }
  return total;
}

uint64_t CdxTag::keyCount() {
  settle();
  CdxIndex::ReadScope scope(file_);
  auto n = nodeAt(leftmostLeaf());
  uint64_t total = n->count();
  const uint32_t limit = file_.pageLimit();
  for (uint32_t steps = 0; n->right != kCdxNoPage; ++steps) {
    if (steps > limit) file_.damaged("tag " + name_ + ": sibling chain loops");
    n = nodeAt(n->right);
    total += n->count();
  }
  return total;
}

bool CdxTag::contains(const uint8_t* key, uint32_t recno) {
  settle();
  CdxIndex::ReadScope scope(file_);
  PathRelease release{path_};
  const uint16_t K = keyLen();
  descend(key, K, recno, path_);
  const Step& s = path_.back();
  // The descent stops at the first entry not below the wanted one, which may be a larger one, so
  // both record number and key bytes are checked.
  return s.index < s.node->count() && s.node->recnos[s.index] == recno &&
         std::memcmp(s.node->key(s.index), key, K) == 0;
}

void CdxTag::noteAdded(const uint8_t* key, uint32_t recno) {
  const uint16_t K = keyLen();
  if (unique()) memo_.forget(key, K);  // the insert may be refused
  else memo_.noteInsert(key, K, recno);
  // Added even if the insert is then refused: the filter may say "present" too often but must not
  // miss a key. For the same reason noteRemoved does not touch it.
  filter_.add(key, K);
}

void CdxTag::noteRemoved(const uint8_t* key, uint32_t recno) { memo_.noteRemove(key, keyLen(), recno); }

bool CdxTag::insert(const uint8_t* key, uint32_t recno) {
  noteAdded(key, recno);
  return insertEntry(key, recno);
}

bool CdxTag::remove(const uint8_t* key, uint32_t recno) {
  noteRemoved(key, recno);
  return removeEntry(key, recno);
}

// False when the tag already has this entry or, in a unique tag, the key under any record.
// `landed` receives the leaf as chosen before rebalancing, and a split may still move the entry on
// to its new sibling.
bool CdxTag::insertEntry(const uint8_t* key, uint32_t recno, std::shared_ptr<CdxNode>* landed) {
  CdxIndex::WriteScope scope(file_);
  PathRelease release{path_};
  std::vector<Step>& path = path_;
  const uint16_t K = keyLen();
  if (unique()) {
    // Record number 0 leads to the first entry of the key, whichever record holds it.
    descend(key, K, 0, path);
    const Step& s = path.back();
    CdxPos p{s.node->offset, static_cast<uint32_t>(s.index)};
    bool at = s.index < s.node->count();
    // The search ended past this leaf's entries, so an equal key could still be the first one of
    // the next leaf.
    if (!at && s.node->count() > 0) {
      p.index = static_cast<uint32_t>(s.node->count() - 1);
      at = nextPos(p);
    }
    if (at) {
      auto n = nodeAt(p.leaf);
      if (compareKeys(n->key(p.index), key, K) == 0) return false;
    }
  }
  // Descends with the real record number this time, since that fixes the place among equal keys
  // and the path rebalance works on.
  descend(key, K, recno, path);
  Step& s = path.back();
  CdxNode& leaf = *s.node;
  if (s.index < leaf.count() && leaf.recnos[s.index] == recno && std::memcmp(leaf.key(s.index), key, K) == 0)
    return false;
  leaf.insertAt(s.index, key, recno);
  file_.markDirty(leaf);
  if (landed) *landed = s.node;
  // rebalance may put a new root at the front of `path`, which invalidates `s`; it must not be
  // used from here on.
  rebalance(path, true);
  file_.touch();
  return true;
}

// Puts an entry into a known leaf without a descent. True when the entry is in the leaf
// afterwards, even if it was there before; false leaves it still to be inserted the usual way.
bool CdxTag::insertNear(CdxNode& leaf, const uint8_t* key, uint32_t recno) {
  // Only before the leaf's last entry: the parents' keys stay as they are.
  const uint16_t K = keyLen();
  const size_t i = searchNode(leaf, key, K, recno);
  if (i >= leaf.count()) return false;
  if (leaf.recnos[i] == recno && std::memcmp(leaf.key(i), key, K) == 0) return true;
  leaf.insertAt(i, key, recno);
  // Tried after the insert, because the packed size depends on what the new key shares with its
  // neighbours; if the page overflows, the entry is taken out again.
  if (!cdxLeafFits(leaf)) {
    leaf.removeAt(i);
    return false;
  }
  file_.markDirty(leaf);
  file_.touch();
  return true;
}

bool CdxTag::removeEntry(const uint8_t* key, uint32_t recno) {
  CdxIndex::WriteScope scope(file_);
  PathRelease release{path_};
  std::vector<Step>& path = path_;
  const uint16_t K = keyLen();
  descend(key, K, recno, path);
  Step& s = path.back();
  CdxNode& leaf = *s.node;
  if (s.index >= leaf.count() || leaf.recnos[s.index] != recno || std::memcmp(leaf.key(s.index), key, K) != 0)
    return false;
  leaf.removeAt(s.index);
  file_.markDirty(leaf);
  rebalance(path, false);
  file_.touch();
  return true;
}

// Keeps the parent's entry equal to the child's last key and record number. If it already matches,
// the parent is not marked dirty. An empty child has no last key and is left to the caller.
void CdxTag::updateParentKey(CdxNode& parent, size_t idx, const CdxNode& child) {
  if (child.count() == 0) return;
  const uint32_t rec = child.recnos.back();
  if (parent.recnos[idx] == rec && std::memcmp(parent.key(idx), child.lastKey(), child.keyLen) == 0) return;
  parent.setKeyAt(idx, child.lastKey(), rec);
  file_.markDirty(parent);
}

// Joins the neighbours of n to each other. The links of n itself stay, as the caller frees the
// page.
void CdxTag::unlinkNode(CdxNode& n) {
  if (n.left != kCdxNoPage) {
    auto l = nodeAt(n.left);
    l->right = n.right;
    file_.markDirty(*l);
  }
  if (n.right != kCdxNoPage) {
    auto r = nodeAt(n.right);
    r->left = n.left;
    file_.markDirty(*r);
  }
}

// Nodes are vectors in memory and can hold more than a page for a moment; rebalance uses this test
// to split them before they are left that way.
static bool overflows(const CdxNode& n) {
  return n.leaf() ? !cdxLeafFits(n) : n.count() > cdxInteriorCapacity(n.keyLen);
}

// Needs a parent in the path, so a root gets one first. The new page goes to the right of n, which
// keeps n's offset valid in the parent and in the left sibling. The parent gains an entry and may
// overflow in turn, which rebalance meets one level up.
void CdxTag::splitNode(std::vector<Step>& path, size_t level) {
  CdxNode& n = *path[level].node;
  CdxNode& parent = *path[level - 1].node;
  const size_t idx = path[level - 1].index;
  // Tells whether the change was at the node's end. In a leaf the index is the new entry itself;
  // in an interior node it is the child that was split, with its new sibling one further on: 23 +
  // 2 reaches a count of 25.
  const bool atEnd = path[level].index + (n.leaf() ? 1 : 2) >= n.count();
  auto right = file_.newNode(*this, static_cast<uint16_t>(n.type & kCdxNodeLeaf));
  right->recBytes = n.recBytes;
  // Keys arriving in ascending order at the right edge leave full pages
  // behind; everywhere else the page is halved.
  const size_t m = (atEnd && n.right == kCdxNoPage) ? n.count() - 1 : n.count() / 2;
  // Of 40 entries, a split at the right edge moves just the last one, any other split moves 20.
  n.moveTailTo(m, *right);
  if (n.leaf()) {
    // Equal counts need not mean equal bytes, since keys compress differently. Entries move across
    // one at a time until the left page fits, then the right one gives back what it cannot hold;
    // neither loop empties a page.
    while (!cdxLeafFits(n) && n.count() > 1) {
      right->insertAt(0, n.lastKey(), n.recnos.back());
      n.removeAt(n.count() - 1);
    }
    while (!cdxLeafFits(*right) && right->count() > 1) {
      n.insertAt(n.count(), right->key(0), right->recnos.front());
      right->removeAt(0);
    }
  }
  // The new page takes over n's old right link before that link is overwritten below.
  right->left = n.offset;
  right->right = n.right;
  if (n.right != kCdxNoPage) {
    auto r2 = nodeAt(n.right);
    r2->left = right->offset;
    file_.markDirty(*r2);
  }
  n.right = right->offset;
  file_.markDirty(n);
  file_.markDirty(*right);  // filled since it was made: its size changed
  // n now ends at a smaller key, so its own entry is lowered, and the one inserted after it
  // carries the former end of the range.
  parent.setKeyAt(idx, n.lastKey(), n.recnos.back());
  parent.insertAt(idx + 1, right->lastKey(), right->recnos.back(), right->offset);
  file_.markDirty(parent);
}

// Joins an underfull node with a neighbour under the same parent, the right one first, and updates
// the parent itself. False when the node is at least half full or neither neighbour has room.
bool CdxTag::tryMerge(std::vector<Step>& path, size_t level) {
  CdxNode& n = *path[level].node;
  CdxNode& parent = *path[level - 1].node;
  const size_t idx = path[level - 1].index;
  const bool underfull = n.leaf() ? n.count() * cdxLeafRecBytes(n) + n.fragBytes < kCdxLeafPool / 2
                                  : n.count() < cdxInteriorCapacity(n.keyLen) / 2;
  if (!underfull) return false;
  auto fits = [&](const CdxNode& a, const CdxNode& b) {
    if (!a.leaf()) return a.count() + b.count() <= cdxInteriorCapacity(a.keyLen);
    uint32_t maxRec = 0;
    for (uint32_t r : a.recnos) maxRec = std::max(maxRec, r);
    for (uint32_t r : b.recnos) maxRec = std::max(maxRec, r);
    // The joined leaf packs its entries at one width, which must hold the largest record number of
    // both.
    const uint8_t bytes = std::max({a.recBytes, b.recBytes, cdxRecBytesFor(a.keyLen, maxRec)});
    uint32_t frag = a.fragBytes + b.fragBytes;
    if (a.count() && b.count()) {
      // The first key of b had no predecessor and now follows a's last key, so its stored length
      // is worked out again: ABCXY after ABCDE stores 2 bytes instead of 5.
      frag -= cdxFragmentLen(nullptr, b.key(0), b.keyLen, b.trailChar);
      frag += cdxFragmentLen(a.lastKey(), b.key(0), b.keyLen, b.trailChar);
    }
    return (a.count() + b.count()) * bytes + frag <= kCdxLeafPool;
  };
  // `into` must be the left node of the pair, so that the appended keys stay in order.
  auto absorb = [&](CdxNode& into, CdxNode& from) {
    into.recBytes = std::max(into.recBytes, from.recBytes);
    into.appendAll(from);
    into.right = from.right;
    if (from.right != kCdxNoPage) {
      auto r = nodeAt(from.right);
      r->left = into.offset;
      file_.markDirty(*r);
    }
    file_.markDirty(into);
    file_.freePage(from.offset);
  };
  if (idx + 1 < parent.count()) {
    auto r = nodeAt(parent.children[idx + 1]);
    if (r->leaf() == n.leaf() && fits(n, *r)) {
      absorb(n, *r);
      parent.removeAt(idx + 1);
      updateParentKey(parent, idx, n);
      file_.markDirty(parent);
      return true;
    }
  }
  if (idx > 0) {
    auto l = nodeAt(parent.children[idx - 1]);
    if (l->leaf() == n.leaf() && fits(*l, n)) {
      absorb(*l, n);
      parent.removeAt(idx);
      updateParentKey(parent, idx - 1, *l);
      file_.markDirty(parent);
      return true;
    }
  }
  return false;
}

// Works from the leaf up. Each round repairs one node and changes its parent, which the next round
// then examines, until the root is handled and the method returns.
void CdxTag::rebalance(std::vector<Step>& path, bool afterInsert) {
  for (size_t level = path.size(); level-- > 0;) {
    CdxNode& n = *path[level].node;
    if (level == 0) {
      if (overflows(n)) {
        // The root splits: a new root above it takes both halves.
        auto top = file_.newNode(*this, kCdxNodeRoot);
        n.type = static_cast<uint16_t>(n.type & ~kCdxNodeRoot);
        file_.markDirty(n);
        top->insertAt(0, n.lastKey(), n.recnos.back(), n.offset);
        // Every step moves down one level, so the old root is now level 1 with the new root as its
        // parent.
        path.insert(path.begin(), Step{top, 0});
        splitNode(path, 1);
        // The header is pointed at the new root once both halves are linked under it.
        setRoot(top->offset);
        return;
      }
      std::shared_ptr<CdxNode> root = path[0].node;
      // An interior root with a single child is a needless level. The child becomes the root, and
      // the loop goes on in case it has a single child too.
      while (!root->leaf() && root->count() == 1) {
        auto child = nodeAt(root->children[0]);
        child->type = static_cast<uint16_t>(child->type | kCdxNodeRoot);
        child->left = child->right = kCdxNoPage;
        file_.markDirty(*child);
        file_.freePage(root->offset);
        setRoot(child->offset);
        root = child;
      }
      if (!root->leaf() && root->count() == 0) {
        // Every key is gone: the root becomes an empty root leaf.
        root->type = kCdxNodeRoot | kCdxNodeLeaf;
        root->clearEntries();
        root->recBytes = 3;
        file_.markDirty(*root);
      }
      return;
    }
    CdxNode& parent = *path[level - 1].node;
    const size_t idx = path[level - 1].index;
    if (overflows(n)) {
      splitNode(path, level);
    } else if (n.count() == 0) {
      // An emptied page leaves the sibling chain before it is freed. The parent loses its entry
      // and, if that was its last, is itself removed in the next round.
      unlinkNode(n);
      file_.freePage(n.offset);
      parent.removeAt(idx);
      file_.markDirty(parent);
    } else if (afterInsert || !tryMerge(path, level)) {
      // Reached when nothing was merged, as tryMerge sets the parent's key on its own. After an
      // insert no merge is attempted.
      updateParentKey(parent, idx, n);
    }
  }
}

}  // namespace xbase
