#pragma once
// Decoded nodes of one index file, kept by page offset with least-recently-
// used eviction under a byte budget. Eviction happens only in trim(), which
// the index file calls between operations, so nodes held by an operation
// stay valid while it runs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

#include "xbase/cdx/page_codec.h"

namespace xbase {

class CdxPageCache {
 public:
  using NodePtr = std::shared_ptr<CdxNode>;

  explicit CdxPageCache(size_t budgetBytes) : budget_(budgetBytes) {}

  NodePtr find(uint32_t offset);
  void insert(NodePtr node);
  void erase(uint32_t offset);
  void clear();
  // Evicts the least recently used nodes until the budget holds; a dirty
  // node is handed to `writeBack` before it goes.
  void trim(const std::function<void(CdxNode&)>& writeBack);

  size_t size() const { return map_.size(); }
  size_t bytes() const { return bytes_; }
  size_t budget() const { return budget_; }

 private:
  static size_t costOf(const CdxNode& n) {
    return sizeof(CdxNode) + 64 + n.keys.capacity() + 4 * (n.recnos.capacity() + n.children.capacity());
  }
  struct Slot {
    NodePtr node;
    size_t cost;
  };
  size_t budget_;
  size_t bytes_ = 0;
  std::list<Slot> lru_;  // front = most recent
  std::unordered_map<uint32_t, std::list<Slot>::iterator> map_;
};

}  // namespace xbase
