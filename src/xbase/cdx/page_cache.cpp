#include "xbase/cdx/page_cache.h"

namespace xbase {

CdxPageCache::NodePtr CdxPageCache::find(uint32_t offset) {
  auto it = map_.find(offset);
  if (it == map_.end()) return nullptr;
  if (it->second != lru_.begin()) lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->node;
}

void CdxPageCache::insert(NodePtr node) {
  erase(node->offset);
  const size_t cost = costOf(*node);
  lru_.push_front(Slot{node, cost});
  map_[node->offset] = lru_.begin();
  bytes_ += cost;
}

void CdxPageCache::erase(uint32_t offset) {
  auto it = map_.find(offset);
  if (it == map_.end()) return;
  bytes_ -= it->second->cost;
  lru_.erase(it->second);
  map_.erase(it);
}

void CdxPageCache::clear() {
  lru_.clear();
  map_.clear();
  bytes_ = 0;
}

void CdxPageCache::trim(const std::function<void(CdxNode&)>& writeBack) {
  if (bytes_ <= budget_) return;
  // Node sizes change after they are cached; refresh the figures before
  // evicting anything.
  bytes_ = 0;
  for (auto& s : lru_) {
    s.cost = costOf(*s.node);
    bytes_ += s.cost;
  }
  while (bytes_ > budget_ && !lru_.empty()) {
    Slot& s = lru_.back();
    if (s.node->dirty) writeBack(*s.node);
    bytes_ -= s.cost;
    map_.erase(s.node->offset);
    lru_.pop_back();
  }
}

}  // namespace xbase
