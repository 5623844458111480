/*
 * Holds decoded nodes in a dense slot array, with a page table beside it that stores slot number
 * plus one. Inserting and removing keep the table, the slots and the byte total in step. trim()
 * walks a clock hand over the slots, and nodes it evicts may come back through takeSpare() as
 * memory for the next read.
 */
#include "xbase/cdx/page_cache.h"

#include <algorithm>

namespace xbase {

void CdxPageCache::insert(NodePtr node) {
  erase(node->offset);
  const size_t page = node->offset / kCdxPageSize;
  const size_t cost = costOf(*node);
  slots_.push_back(Slot{std::move(node), cost, true});
  if (page >= slotOf_.size()) slotOf_.resize(page + page / 4 + 64, 0);
  slotOf_[page] = static_cast<uint32_t>(slots_.size());
  bytes_ += cost;
}

void CdxPageCache::removeSlot(size_t i) {
  Slot& s = slots_[i];
  bytes_ -= s.cost;
  slotOf_[s.node->offset / kCdxPageSize] = 0;
  // The last slot fills the gap, so its page must be pointed at its new place: removing slot 2 of
  // 5 stores 3 for it.
  if (i + 1 != slots_.size()) {
    Slot& last = slots_.back();
    slotOf_[last.node->offset / kCdxPageSize] = static_cast<uint32_t>(i + 1);
    s = std::move(last);
  }
  slots_.pop_back();
}

void CdxPageCache::erase(uint32_t offset) {
  const size_t page = offset / kCdxPageSize;
  if (page < slotOf_.size() && slotOf_[page] != 0) removeSlot(slotOf_[page] - 1);
}

void CdxPageCache::clear() {
  slots_.clear();
  spare_.clear();
  spareBytes_ = 0;
  slotOf_.clear();
  bytes_ = 0;
  hand_ = 0;
}

CdxPageCache::NodePtr CdxPageCache::takeSpare() {
  if (spare_.empty()) return nullptr;
  NodePtr n = std::move(spare_.back());
  spare_.pop_back();
  spareBytes_ -= std::min(spareBytes_, costOf(*n));
  return n;
}

bool CdxPageCache::trim(const std::function<void(CdxNode&)>& writeBack) {
  if (bytes_ <= budget_) return false;
  // Evict down to 7/8 of the budget: one sweep of the clock hand per batch
  // of newly read pages rather than per page.
  const size_t target = budget_ - budget_ / 8;
  bool evicted = false;
  while (bytes_ > target && !slots_.empty()) {
    if (hand_ >= slots_.size()) hand_ = 0;
    Slot& s = slots_[hand_];
    if (s.referenced) {
      s.referenced = false;
      ++hand_;
      continue;
    }
    if (s.node->dirty) writeBack(*s.node);
    if (s.node.use_count() == 1 && spareBytes_ < budget_ / 8) {
      spareBytes_ += s.cost;
      spare_.push_back(s.node);
    }
    // The hand stays put: a slot moved in here from the end is looked at next.
    removeSlot(hand_);
    evicted = true;
  }
  return evicted;
}

}  // namespace xbase
