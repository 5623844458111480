#include "xbase/cdx/page_cache.h"

namespace xbase {

void CdxPageCache::insert(NodePtr node) {
  erase(node->offset);
  const uint32_t offset = node->offset;
  const size_t cost = costOf(*node);
  slots_.push_back(Slot{std::move(node), cost, true});
  index_[offset] = slots_.size() - 1;
  bytes_ += cost;
}

void CdxPageCache::removeSlot(size_t i) {
  Slot& s = slots_[i];
  bytes_ -= s.cost;
  index_.erase(s.node->offset);
  Front& f = front_[frontIndex(s.node->offset)];
  if (f.offset == s.node->offset) f.offset = kNoOffset;
  if (i + 1 != slots_.size()) {
    Slot& last = slots_.back();
    Front& lf = front_[frontIndex(last.node->offset)];
    if (lf.offset == last.node->offset) lf.slot = static_cast<uint32_t>(i);
    index_[last.node->offset] = i;
    s = std::move(last);
  }
  slots_.pop_back();
}

void CdxPageCache::erase(uint32_t offset) {
  auto it = index_.find(offset);
  if (it != index_.end()) removeSlot(it->second);
}

void CdxPageCache::clear() {
  slots_.clear();
  index_.clear();
  clearFront();
  bytes_ = 0;
  hand_ = 0;
}

void CdxPageCache::trim(const std::function<void(CdxNode&)>& writeBack) {
  if (bytes_ <= budget_) return;
  // Node sizes change after they are cached; refresh the figures before
  // evicting anything.
  bytes_ = 0;
  for (auto& s : slots_) {
    s.cost = costOf(*s.node);
    bytes_ += s.cost;
  }
  // Evict down to 7/8 of the budget, so the sizes are refreshed once per
  // batch of newly read pages rather than after every page.
  const size_t target = budget_ - budget_ / 8;
  while (bytes_ > target && !slots_.empty()) {
    if (hand_ >= slots_.size()) hand_ = 0;
    Slot& s = slots_[hand_];
    if (s.referenced) {
      s.referenced = false;
      ++hand_;
      continue;
    }
    if (s.node->dirty) writeBack(*s.node);
    removeSlot(hand_);
  }
}

}  // namespace xbase
