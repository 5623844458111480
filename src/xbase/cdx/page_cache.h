#pragma once
// Decoded nodes of one index file, kept by page offset under a byte budget
// and evicted by the clock (second chance) rule. A small direct-mapped
// table in front answers the hot pages (roots, interior pages, the current
// leaf) without hashing. Eviction happens only in trim(), which the index
// file calls between operations, so nodes held by an operation stay valid.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "xbase/cdx/page_codec.h"

namespace xbase {

class CdxPageCache {
 public:
  using NodePtr = std::shared_ptr<CdxNode>;

  explicit CdxPageCache(size_t budgetBytes) : budget_(budgetBytes), front_(kFront) { clearFront(); }

  const NodePtr* find(uint32_t offset) {
    Front& f = front_[frontIndex(offset)];
    if (f.offset == offset) {
      Slot& s = slots_[f.slot];
      s.referenced = true;
      return &s.node;
    }
    auto it = index_.find(offset);
    if (it == index_.end()) return nullptr;
    Slot& s = slots_[it->second];
    s.referenced = true;
    f = Front{offset, static_cast<uint32_t>(it->second)};
    return &s.node;
  }
  void insert(NodePtr node);
  void erase(uint32_t offset);
  void clear();
  // Evicts nodes until the budget holds; a dirty node is handed to
  // `writeBack` before it goes.
  void trim(const std::function<void(CdxNode&)>& writeBack);

  size_t size() const { return index_.size(); }
  size_t bytes() const { return bytes_; }
  size_t budget() const { return budget_; }

 private:
  struct Slot {
    NodePtr node;
    size_t cost = 0;
    bool referenced = false;
  };
  static size_t costOf(const CdxNode& n) {
    return sizeof(CdxNode) + 64 + n.keys.capacity() + 4 * (n.recnos.capacity() + n.children.capacity());
  }
  // The front table holds the page offset next to its slot number, so a hit
  // touches no node memory.
  struct Front {
    uint32_t offset;
    uint32_t slot;
  };
  static constexpr uint32_t kNoOffset = 0xFFFFFFFFu;  // never a page offset
  static size_t frontIndex(uint32_t offset) { return (offset / kCdxPageSize) & (kFront - 1); }
  void removeSlot(size_t i);
  void clearFront() { std::fill(front_.begin(), front_.end(), Front{kNoOffset, 0}); }

  static constexpr size_t kFront = 16384;
  size_t budget_;
  size_t bytes_ = 0;
  size_t hand_ = 0;
  std::vector<Slot> slots_;
  std::unordered_map<uint32_t, size_t> index_;
  std::vector<Front> front_;
};

}  // namespace xbase
