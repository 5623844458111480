/*
 * Drains a list of order bags from up to two threads: each asks take() for the next bag under the
 * mutex and writes it with the lock released. The list, its position and the first failure are
 * shared, so once a helper may run they are touched only under that mutex. A helper that finds the
 * list empty ends and is not started again, so bags added later fall to the thread calling
 * finish().
 */
#include "xbase/write_back.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace xbase {

namespace {
// Heaviest first; files of equal weight keep their order.
void sortByWeight(std::vector<OrderBag*>::iterator from, std::vector<OrderBag*>::iterator to) {
  std::vector<std::pair<uint64_t, OrderBag*>> weighed;
  for (auto it = from; it != to; ++it) weighed.emplace_back((*it)->writeBackWeight(), *it);
  std::stable_sort(weighed.begin(), weighed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& w : weighed) *from++ = w.second;
}
}  // namespace

IndexWriteBack::IndexWriteBack(std::vector<OrderBag*> bags) : bags_(std::move(bags)) {
  sortByWeight(bags_.begin(), bags_.end());
}

IndexWriteBack::~IndexWriteBack() {
  {
    std::lock_guard lock(mutex_);
    // Makes take() return null, so the helper ends after the bag in hand. The lock must go before
    // join(), or a helper waiting in take() would never end.
    next_ = bags_.size();
  }
  if (helper_.joinable()) helper_.join();
}

bool IndexWriteBack::startHelper() {
  if (helper_.joinable() || std::thread::hardware_concurrency() < 2) return false;
  try {
    helper_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void IndexWriteBack::add(const std::vector<OrderBag*>& bags) {
  std::lock_guard lock(mutex_);
  // Only the appended tail is sorted; moving earlier bags could make next_ skip one or hand it out
  // twice.
  const auto waiting = static_cast<std::ptrdiff_t>(bags_.size());
  bags_.insert(bags_.end(), bags.begin(), bags.end());
  sortByWeight(bags_.begin() + waiting, bags_.end());
}

OrderBag* IndexWriteBack::take() {
  std::lock_guard lock(mutex_);
  return next_ < bags_.size() ? bags_[next_++] : nullptr;
}

void IndexWriteBack::work() {
  // The buffers a file's merges fault in serve this thread's next file too.
  OrderBag* last = nullptr;
  while (OrderBag* bag = take()) {
    last = bag;
    try {
      bag->flushAndTrim(true);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }
  if (last) last->releaseScratch();
}

std::exception_ptr IndexWriteBack::finish() {
  work();
  if (helper_.joinable()) helper_.join();
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace xbase
