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

void CdxKeyBuffer::add(std::string_view key, uint32_t recno, char pad) {
  const size_t n = std::min<size_t>(key.size(), keyLen_);
  keys_.insert(keys_.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(n));
  keys_.insert(keys_.end(), keyLen_ - n, static_cast<uint8_t>(pad));
  recnos_.push_back(recno);
  order_.push_back(static_cast<uint32_t>(order_.size()));
}

void CdxKeyBuffer::add(const uint8_t* key, uint32_t recno) {
  keys_.insert(keys_.end(), key, key + keyLen_);
  recnos_.push_back(recno);
  order_.push_back(static_cast<uint32_t>(order_.size()));
}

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
    if (unique && !order_.empty() &&
        tag.compareKeys(base + static_cast<size_t>(order_.back()) * K, base + static_cast<size_t>(items[i].index) * K, K) == 0)
      continue;
    order_.push_back(items[i].index);
  }
}

CdxTreeWriter::CdxTreeWriter(CdxIndex& file, CdxTag& tag, uint32_t maxRecno, Pages pages)
    : file_(file), pages_(std::move(pages)), K_(tag.keyLen()), trail_(tag.trailChar()),
      recBytes_(cdxRecBytesFor(K_, maxRecno)), capacity_(cdxInteriorCapacity(K_)) {
  page_.resize(kCdxPageSize);
}

CdxTreeWriter::~CdxTreeWriter() = default;

void CdxTreeWriter::add(const uint8_t* key, uint32_t recno) {
  if (levels_.empty()) startLevel();
  if (recno > maxRec_) {
    maxRec_ = recno;
    recBytes_ = std::max(recBytes_, cdxRecBytesFor(K_, recno));
  }
  CdxNode& n = levels_[0];
  n.insertAt(n.count(), key, recno);
  if (n.count() * recBytes_ + n.fragBytes > kCdxLeafPool) {
    n.removeAt(n.count() - 1);
    finishPage(0, true);
    levels_[0].insertAt(0, key, recno);
  }
}

uint32_t CdxTreeWriter::finish() {
  if (levels_.empty()) startLevel();
  for (size_t l = 0;; ++l) {
    if (l + 1 == levels_.size()) {
      CdxNode& n = levels_[l];
      n.type = static_cast<uint16_t>(n.type | kCdxNodeRoot);
      write(n);
      return n.offset;
    }
    finishPage(l, false);
  }
}

uint32_t CdxTreeWriter::takePage() { return pages_.take ? pages_.take() : file_.allocatePage(); }

void CdxTreeWriter::startLevel() {
  CdxNode n;
  n.type = levels_.empty() ? kCdxNodeLeaf : 0;
  n.keyLen = K_;
  n.trailChar = trail_;
  n.offset = takePage();
  levels_.push_back(std::move(n));
}

void CdxTreeWriter::write(CdxNode& n) {
  n.recBytes = recBytes_;
  cdxEncodeNode(n, page_.data());
  if (pages_.write) pages_.write(n.offset, page_.data());
  else file_.writeRawPage(n.offset, page_.data());
}

void CdxTreeWriter::pushInterior(size_t l, const uint8_t* key, uint32_t recno, uint32_t child) {
  if (levels_.size() <= l) startLevel();
  if (levels_[l].count() >= capacity_) finishPage(l, true);
  levels_[l].insertAt(levels_[l].count(), key, recno, child);
}

// Closes the current page of level l and hands its last entry up; with
// `more`, the level continues on a fresh page taken first.
void CdxTreeWriter::finishPage(size_t l, bool more) {
  uint32_t next = kCdxNoPage;
  if (more) next = takePage();
  CdxNode& n = levels_[l];
  n.right = next;
  write(n);
  std::vector<uint8_t> lastKey(n.lastKey(), n.lastKey() + K_);
  const uint32_t lastRec = n.recnos.back();
  const uint32_t off = n.offset;
  pushInterior(l + 1, lastKey.data(), lastRec, off);
  if (more) {
    CdxNode& m = levels_[l];
    m.clearEntries();
    m.left = off;
    m.right = kCdxNoPage;
    m.offset = next;
  }
}

uint32_t cdxBulkBuild(CdxIndex& file, CdxTag& tag, const CdxKeyBuffer& keys, uint32_t maxRecno) {
  CdxTreeWriter w(file, tag, maxRecno);
  for (size_t i = 0; i < keys.size(); ++i) w.add(keys.key(i), keys.recno(i));
  return w.finish();
}

}  // namespace xbase
