#pragma once
// Decoded nodes of one index file, kept by page offset under a byte budget
// and evicted by the clock (second chance) rule. Each node's size is taken
// again whenever it changes (the index file reports every change), so the
// total is known without walking the cache. A flat table indexed by
// page number finds a page's slot with one array read, which matters
// because every tree descent asks for a page per level. Eviction happens
// only in trim(), which the index file calls between operations, so nodes
// held by an operation stay valid.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "xbase/cdx/page_codec.h"

namespace xbase {

class CdxPageCache {
 public:
  using NodePtr = std::shared_ptr<CdxNode>;

  explicit CdxPageCache(size_t budgetBytes) : budget_(budgetBytes) {}

  const NodePtr* find(uint32_t offset) {
    const size_t page = offset / kCdxPageSize;
    if (page >= slotOf_.size() || slotOf_[page] == 0) return nullptr;
    Slot& s = slots_[slotOf_[page] - 1];
    s.referenced = true;
    return &s.node;
  }
  void insert(NodePtr node);
  // Takes the node's present size into the total; called after each change.
  void recost(const CdxNode& n) {
    const size_t page = n.offset / kCdxPageSize;
    if (page >= slotOf_.size() || slotOf_[page] == 0) return;
    Slot& s = slots_[slotOf_[page] - 1];
    if (s.node.get() != &n) return;
    const size_t cost = costOf(n);
    bytes_ = bytes_ - s.cost + cost;
    s.cost = cost;
  }
  void erase(uint32_t offset);
  void clear();
  // Evicts nodes until the budget holds; a dirty node is handed to
  // `writeBack` before it goes. Returns whether anything was evicted.
  // Evicted nodes nobody else holds are kept, up to an eighth of the
  // budget, for takeSpare: reading a page into one reuses its memory.
  bool trim(const std::function<void(CdxNode&)>& writeBack);
  // A node to read the next page into (nullptr when none is spare).
  NodePtr takeSpare();

  size_t size() const { return slots_.size(); }
  size_t bytes() const { return bytes_; }
  size_t budget() const { return budget_; }

 private:
  struct Slot {
    NodePtr node;
    size_t cost = 0;
    bool referenced = false;
  };
  // What a node costs in memory: the node with its shared-pointer control
  // block, its arrays and the allocator's bookkeeping for each of them.
  static size_t costOf(const CdxNode& n) {
    return sizeof(CdxNode) + 96 + n.keys.capacity() + 4 * (n.recnos.capacity() + n.children.capacity());
  }
  void removeSlot(size_t i);

  size_t budget_;
  size_t bytes_ = 0;
  std::vector<NodePtr> spare_;
  size_t spareBytes_ = 0;
  size_t hand_ = 0;
  std::vector<Slot> slots_;
  std::vector<uint32_t> slotOf_;  // page number -> slot + 1; 0: not cached
};

}  // namespace xbase
