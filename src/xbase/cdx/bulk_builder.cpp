/*
 * Builds an index tree in one pass from keys in ascending order. The key buffer sorts slot numbers
 * rather than key bytes, the packer compresses entries into one leaf at a time, and the tree
 * writer links the finished leaves and passes the last entry of each up to the interior levels.
 * All adds must come before the sort, and the tree is complete only after finish, which closes the
 * open pages from the leaves upwards and returns the root.
 */
#include "xbase/cdx/bulk_builder.h"

#include <algorithm>
#include <cstring>

#include "xbase/cdx/index_file.h"
#include "xbase/cdx/page_codec.h"
#include "xbase/cdx/tag.h"

namespace xbase {

void CdxKeyBuffer::reserve(size_t n) {
  keys_.reserve(n * keyLen_);
  recnos_.reserve(n);
}

// With a key length of 10, "ABC" is stored with seven pad characters. The new slot number comes
// from the size of order_, which matches the slot in keys_ only until a unique sort drops entries,
// so add everything first.
void CdxKeyBuffer::add(std::string_view key, uint32_t recno, char pad) {
  const size_t n = std::min<size_t>(key.size(), keyLen_);
  keys_.insert(keys_.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(n));
  keys_.insert(keys_.end(), keyLen_ - n, static_cast<uint8_t>(pad));
  recnos_.push_back(recno);
  order_.push_back(static_cast<uint32_t>(order_.size()));
}

// `key` must point to at least keyLen_ bytes; nothing is padded here.
void CdxKeyBuffer::add(const uint8_t* key, uint32_t recno) {
  keys_.insert(keys_.end(), key, key + keyLen_);
  recnos_.push_back(recno);
  order_.push_back(static_cast<uint32_t>(order_.size()));
}

// Only order_ is rearranged; keys and record numbers stay in their slots, and size() follows
// order_.
void CdxKeyBuffer::sort(const CdxTag& tag, bool unique) {
  std::vector<CdxSortItem> items(recnos_.size());
  for (size_t i = 0; i < items.size(); ++i)
    items[i] = {tag.orderPrefix(keys_.data() + i * keyLen_, keyLen_), recnos_[i], static_cast<uint32_t>(i)};
  tag.sortItems(items, keys_.data());
  const uint8_t* base = keys_.data();
  const uint16_t K = keyLen_;
  order_.clear();
  order_.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // Equal keys are adjacent and in record order by now, so comparing with the last kept entry is
    // enough. For A/5, A/2, B/3 in slots 0 to 2 the sorted order is 1, 0, 2 and unique keeps 1, 2.
    if (unique && !order_.empty() &&
        tag.compareKeys(base + static_cast<size_t>(order_.back()) * K, base + static_cast<size_t>(items[i].index) * K, K) == 0)
      continue;
    order_.push_back(items[i].index);
  }
}

CdxLeafPacker::CdxLeafPacker(uint16_t keyLen, uint8_t trailChar, uint32_t maxRecno)
    : K_(keyLen), trail_(trailChar), recBytes_(cdxRecBytesFor(keyLen, maxRecno)), last_(keyLen) {}

bool CdxLeafPacker::add(const uint8_t* key, uint32_t recno) {
  if (recno > maxRec_) {
    maxRec_ = recno;
    recBytes_ = std::max(recBytes_, cdxRecBytesFor(K_, recno));
  }
  const uint32_t trail = cdxTrailCount(key, K_, trail_);
  // The shared head stops where the trailing pad begins, so no byte is counted twice. With length
  // 10 and a blank pad, "ABEF" after "ABCD" has trail 6, dup 2 and stores only "EF".
  const uint32_t dup = count_ > 0 ? cdxSharedHead(last_.data(), key, K_ - trail) : 0;
  const uint32_t fresh = K_ - dup - trail;
  // One leaf has one entry width, so a wider record number is charged to the entries already in it
  // too.
  if (count_ > 0 && (count_ + 1) * recBytes_ + (kCdxPageSize - pos_) + fresh > kCdxLeafPool) return false;
  pos_ -= fresh;
  std::memcpy(page_ + pos_, key + dup, fresh);
  recnos_[count_] = recno;
  dups_[count_] = static_cast<uint8_t>(dup);
  trails_[count_] = static_cast<uint8_t>(trail);
  ++count_;
  // Set only once an entry is accepted: a refused one may have widened recBytes_, but the leaf
  // must be laid out with the width its own entries were fitted to.
  width_ = recBytes_;
  std::memcpy(last_.data(), key, K_);
  return true;
}

const uint8_t* CdxLeafPacker::layOut(uint32_t left, uint32_t right, bool root) {
  // An empty leaf (the root of an empty tag) takes the widest width so far.
  const uint8_t bytes = count_ > 0 ? width_ : recBytes_;
  uint8_t* page = page_;
  putLe16(page, static_cast<uint16_t>(kCdxNodeLeaf | (root ? kCdxNodeRoot : 0)));
  putLe16(page + 2, static_cast<uint16_t>(count_));
  putLe32(page + 4, left);
  putLe32(page + 8, right);
  const uint8_t bits = cdxCountBits(K_);
  const uint8_t recBits = cdxPutLeafLayout(page, K_, bytes);
  for (size_t i = 0; i < count_; ++i) {
    // The record number takes the low bits, then dup, then trail, written low byte first. With
    // recBits 16 and bits 4, record 5, dup 2, trail 6 gives 0x620005, stored as 05 00 62.
    const uint64_t e = static_cast<uint64_t>(recnos_[i]) | static_cast<uint64_t>(dups_[i]) << recBits |
                       static_cast<uint64_t>(trails_[i]) << (recBits + bits);
    uint8_t* ep = page + 24 + i * bytes;
    for (uint8_t b = 0; b < bytes; ++b) ep[b] = static_cast<uint8_t>(e >> (8 * b));
  }
  const uint32_t entriesEnd = 24 + static_cast<uint32_t>(count_) * bytes;
  // The page buffer is reused, so the gap between entries and key fragments would otherwise carry
  // bytes of an earlier leaf.
  std::memset(page + entriesEnd, 0, pos_ - entriesEnd);
  putLe16(page + 12, static_cast<uint16_t>(kCdxLeafPool - (entriesEnd - 24) - (kCdxPageSize - pos_)));
  return page;
}

void CdxLeafPacker::clear() {
  count_ = 0;
  pos_ = kCdxPageSize;
}

CdxTreeWriter::CdxTreeWriter(CdxIndex& file, CdxTag& tag, uint32_t maxRecno, Pages pages)
    : file_(file), pages_(std::move(pages)), K_(tag.keyLen()), trail_(tag.trailChar()), maxRecno_(maxRecno),
      capacity_(cdxInteriorCapacity(K_)) {
  page_.resize(kCdxPageSize);
}

CdxTreeWriter::~CdxTreeWriter() = default;

void CdxTreeWriter::add(const uint8_t* key, uint32_t recno) {
  if (!leaf_) startLeaves();
  // A held page cannot take entries, so it is closed first. The second add cannot be refused,
  // because the leaf is empty by then.
  if (pageHeld_ || !leaf_->add(key, recno)) {
    finishLeaf(true);
    leaf_->add(key, recno);
  }
}

// The page and its last key are copied, so the caller may reuse its buffers. If nothing is open,
// the page goes to the offset already taken for the current leaf.
void CdxTreeWriter::addLeafPage(const uint8_t* page, const uint8_t* lastKey, uint32_t lastRecno) {
  if (!leaf_) startLeaves();
  else if (pageHeld_ || leaf_->count() > 0) finishLeaf(true);
  heldPage_.assign(page, page + kCdxPageSize);
  heldLast_.assign(lastKey, lastKey + K_);
  heldRecno_ = lastRecno;
  pageHeld_ = true;
}

uint32_t CdxTreeWriter::finish() {
  if (!leaf_) startLeaves();
  // No interior level means no leaf was ever closed, so the only leaf is the root; with no entries
  // at all it is an empty one.
  if (interior_.empty()) {
    writeLeaf(true, kCdxNoPage);
    return leafOffset_;
  }
  finishLeaf(false);
  // Closing a level can fill its parent and add a level on top, so the size is checked again on
  // each round; the topmost page becomes the root.
  for (size_t l = 0;; ++l) {
    if (l + 1 == interior_.size()) {
      CdxNode& n = interior_[l];
      n.type = static_cast<uint16_t>(n.type | kCdxNodeRoot);
      writeInterior(n);
      return n.offset;
    }
    finishInterior(l, false);
  }
}

void CdxTreeWriter::startLeaves() {
  leaf_ = std::make_unique<CdxLeafPacker>(K_, trail_, maxRecno_);
  leafOffset_ = takePage();
}

uint32_t CdxTreeWriter::takePage() { return pages_.take ? pages_.take() : file_.allocatePage(); }

void CdxTreeWriter::output(uint32_t offset, const uint8_t* page) {
  if (pages_.write) pages_.write(offset, page);
  else file_.writeRawPage(offset, page);
}

void CdxTreeWriter::writeLeaf(bool root, uint32_t right) {
  if (!pageHeld_) return output(leafOffset_, leaf_->layOut(leafLeft_, right, root));
  uint8_t* page = heldPage_.data();
  putLe16(page, static_cast<uint16_t>(kCdxNodeLeaf | (root ? kCdxNodeRoot : 0)));
  putLe32(page + 4, leafLeft_);
  putLe32(page + 8, right);
  output(leafOffset_, page);
}

// Closes the leaf and hands its last entry up; with `more`, the leaves
// continue on a fresh page, taken before this one is written since it links
// to it.
void CdxTreeWriter::finishLeaf(bool more) {
  const uint32_t next = more ? takePage() : kCdxNoPage;
  writeLeaf(false, next);
  if (pageHeld_) pushInterior(1, heldLast_.data(), heldRecno_, leafOffset_);
  else pushInterior(1, leaf_->lastKey(), leaf_->lastRecno(), leafOffset_);
  if (more) {
    leafLeft_ = leafOffset_;
    leafOffset_ = next;
    leaf_->clear();
    pageHeld_ = false;
  }
}

void CdxTreeWriter::writeInterior(CdxNode& n) {
  cdxEncodeNode(n, page_.data());
  output(n.offset, page_.data());
}

// Level 1 is the one just above the leaves.
void CdxTreeWriter::pushInterior(size_t level, const uint8_t* key, uint32_t recno, uint32_t child) {
  const size_t i = level - 1;
  // A level starts when the first page below it closes. The page for the next leaf is already
  // taken by then: the leaves get the first two pages and level 1 the third.
  if (interior_.size() <= i) {
    CdxNode n;
    n.type = 0;
    n.keyLen = K_;
    n.trailChar = trail_;
    n.offset = takePage();
    interior_.push_back(std::move(n));
  }
  // A full page is closed only when another entry arrives, so no level ends with an empty page.
  if (interior_[i].count() >= capacity_) finishInterior(i, true);
  interior_[i].insertAt(interior_[i].count(), key, recno, child);
}

// Closes the current page of interior_[i] and hands its last entry up; with
// `more`, the level continues on a fresh page taken first.
void CdxTreeWriter::finishInterior(size_t i, bool more) {
  uint32_t next = kCdxNoPage;
  if (more) next = takePage();
  CdxNode& n = interior_[i];
  n.right = next;
  writeInterior(n);
  // Copied because pushInterior may add a level and move the nodes of interior_, which leaves `n`
  // dangling; for the same reason the node is looked up again afterwards.
  const std::vector<uint8_t> lastKey(n.lastKey(), n.lastKey() + K_);
  const uint32_t lastRec = n.recnos.back();
  const uint32_t off = n.offset;
  pushInterior(i + 2, lastKey.data(), lastRec, off);
  if (more) {
    CdxNode& m = interior_[i];
    m.clearEntries();
    m.left = off;
    m.right = kCdxNoPage;
    m.offset = next;
  }
}

// `keys` must already be sorted, since the entries are written in the order they are read.
uint32_t cdxBulkBuild(CdxIndex& file, CdxTag& tag, const CdxKeyBuffer& keys, uint32_t maxRecno) {
  CdxTreeWriter w(file, tag, maxRecno);
  for (size_t i = 0; i < keys.size(); ++i) w.add(keys.key(i), keys.recno(i));
  return w.finish();
}

}  // namespace xbase
