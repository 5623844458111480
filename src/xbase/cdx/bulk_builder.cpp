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
  struct Item {
    uint64_t prefix;
    uint32_t index;
    uint32_t recno;
  };
  const size_t head = std::min<size_t>(8, keyLen_);
  std::vector<Item> items(recnos_.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const uint8_t* k = keys_.data() + i * keyLen_;
    // Under plain byte order the first bytes as one integer decide most
    // comparisons.
    uint64_t p = 0;
    for (size_t b = 0; b < 8; ++b) p = p << 8 | (b < head ? k[b] : 0);
    items[i] = {p, static_cast<uint32_t>(i), recnos_[i]};
  }
  const bool plain = tag.plainOrder();
  const uint8_t* base = keys_.data();
  const uint16_t K = keyLen_;
  if (plain) {
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      if (K > 8) {
        const int c = std::memcmp(base + static_cast<size_t>(a.index) * K + 8, base + static_cast<size_t>(b.index) * K + 8, K - 8u);
        if (c != 0) return c < 0;
      }
      return a.recno < b.recno;
    });
  } else {
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
      const int c = tag.compareKeys(base + static_cast<size_t>(a.index) * K, base + static_cast<size_t>(b.index) * K, K);
      if (c != 0) return c < 0;
      return a.recno < b.recno;
    });
  }
  order_.clear();
  order_.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (unique && !order_.empty() &&
        tag.compareKeys(base + static_cast<size_t>(order_.back()) * K, base + static_cast<size_t>(items[i].index) * K, K) == 0)
      continue;
    order_.push_back(items[i].index);
  }
}

namespace {

class BulkWriter {
 public:
  BulkWriter(CdxIndex& file, CdxTag& tag, uint32_t maxRecno)
      : file_(file), K_(tag.keyLen()), trail_(tag.trailChar()),
        recBytes_(cdxRecBytesFor(K_, maxRecno)), capacity_(cdxInteriorCapacity(K_)) {
    page_.resize(kCdxPageSize);
  }

  void addLeafKey(const uint8_t* key, uint32_t recno) {
    if (levels_.empty()) startLevel();
    if (recno > maxRec_) {
      maxRec_ = recno;
      recBytes_ = std::max(recBytes_, cdxRecBytesFor(K_, recno));
    }
    CdxNode& n = levels_[0].node;
    n.insertAt(n.count(), key, recno);
    if (n.count() * recBytes_ + n.fragBytes > kCdxLeafPool) {
      n.removeAt(n.count() - 1);
      finishPage(0, true);
      levels_[0].node.insertAt(0, key, recno);
    }
  }

  uint32_t finish() {
    if (levels_.empty()) startLevel();
    for (size_t l = 0;; ++l) {
      if (l + 1 == levels_.size()) {
        CdxNode& n = levels_[l].node;
        n.type = static_cast<uint16_t>(n.type | kCdxNodeRoot);
        write(n);
        return n.offset;
      }
      finishPage(l, false);
    }
  }

 private:
  struct Level {
    CdxNode node;
  };

  void startLevel() {
    Level lv;
    lv.node.type = levels_.empty() ? kCdxNodeLeaf : 0;
    lv.node.keyLen = K_;
    lv.node.trailChar = trail_;
    lv.node.offset = file_.allocatePage();
    levels_.push_back(std::move(lv));
  }

  void write(CdxNode& n) {
    n.recBytes = recBytes_;
    cdxEncodeNode(n, page_.data());
    file_.writeRawPage(n.offset, page_.data());
  }

  void pushInterior(size_t l, const uint8_t* key, uint32_t recno, uint32_t child) {
    if (levels_.size() <= l) startLevel();
    if (levels_[l].node.count() >= capacity_) finishPage(l, true);
    CdxNode& n = levels_[l].node;
    n.insertAt(n.count(), key, recno, child);
  }

  // Closes the current page of level l and hands its last entry up; with
  // `more`, the level continues on a fresh page allocated first.
  void finishPage(size_t l, bool more) {
    uint32_t next = kCdxNoPage;
    if (more) next = file_.allocatePage();
    CdxNode& n = levels_[l].node;
    n.right = next;
    write(n);
    std::vector<uint8_t> lastKey(n.lastKey(), n.lastKey() + K_);
    const uint32_t lastRec = n.recnos.back();
    const uint32_t off = n.offset;
    pushInterior(l + 1, lastKey.data(), lastRec, off);
    if (more) {
      CdxNode& m = levels_[l].node;
      m.clearEntries();
      m.left = off;
      m.right = kCdxNoPage;
      m.offset = next;
    }
  }

  CdxIndex& file_;
  uint16_t K_;
  uint8_t trail_;
  uint8_t recBytes_;
  size_t capacity_;
  uint32_t maxRec_ = 0;
  std::vector<Level> levels_;
  std::vector<uint8_t> page_;
};

}  // namespace

uint32_t cdxBulkBuild(CdxIndex& file, CdxTag& tag, const CdxKeyBuffer& keys, uint32_t maxRecno) {
  BulkWriter w(file, tag, maxRecno);
  for (size_t i = 0; i < keys.size(); ++i) w.addLeafKey(keys.key(i), keys.recno(i));
  return w.finish();
}

}  // namespace xbase
