/*
 * Fans each batch of sides out to two helper lanes, each with its own thread, queue and run
 * context. The calling thread fills a batch through nextSide() and commitSide(); handOver() queues
 * that one batch on both lanes, and run() takes it off for postBatch() to write the lane's share.
 * One mutex guards the queues, the spare list and the count of lanes still to post a batch, while
 * the batch being filled belongs to the calling thread alone. A normal run ends with finish(),
 * which drains the queues; destruction without it drops them.
 */
#include "ledger/posting_thread.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "ledger/ledger_support.h"
#include "xbase/core/codepage.h"

namespace ledger::detail {

namespace {

// 600 sides make two full batches, and finish() hands over the remaining 88.
constexpr std::size_t kSidesPerBatch = 256;
// How far the journal walk may run ahead of the slower helper.
constexpr std::size_t kBatchesAhead = 64;

bool ofFamily(std::string_view table, std::string_view family) {
  return table.size() >= family.size() && xbase::equalsNoCase(table.substr(0, family.size()), family);
}

// The daily family's correspondence rows and links, or the whole monthly
// family.
std::vector<std::string> tablesOf(const LedgerState& st, bool monthly) {
  std::vector<std::string> out;
  for (const std::string& table : st.ledgerTables) {
    if (monthly ? ofFamily(table, "MLedger")
                : ofFamily(table, "SLedger") && !xbase::equalsNoCase(table, "SLedger") &&
                      !xbase::equalsNoCase(table, "SLedgerA"))
      out.push_back(table);
  }
  return out;
}

}  // namespace

PostingThread::Lane::Lane(Rt& rt, Work w)
    : work(w), helper(rt, tablesOf(state(rt), w == Work::MonthlyFamily)) {}

PostingThread::PostingThread(Rt& rt) : rt_(rt) {
  batches_.push_back(std::make_unique<Batch>());
  filling_ = batches_.back().get();
  state(rt).postingThread = this;
}

std::unique_ptr<PostingThread> PostingThread::start(Rt& rt) {
  if (!HelperContext::wanted(rt)) return nullptr;
  std::unique_ptr<PostingThread> posting(new PostingThread(rt));
  // The destructor puts back whatever moved before a failure.
  for (Work work : {Work::DailyCorrespondence, Work::MonthlyFamily})
    posting->lanes_.push_back(std::make_unique<Lane>(rt, work));
  // If the second thread cannot be had, the first is already running; leaving here destroys the
  // object, which joins it and hands the tables back.
  try {
    for (auto& lane : posting->lanes_) lane->thread = std::thread([p = posting.get(), l = lane.get()] { p->run(*l); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return posting;
}

PostingThread::~PostingThread() {
  try {
    stop(true);
    windUp();
  } catch (...) {
    // The run is already stopping with its own error.
  }
}

// The slot may still hold an earlier side, so the caller must set every field. failure_ is read
// without the mutex, which works because run() stores it before raising failed_.
SidePosting& PostingThread::nextSide() {
  if (failed_.load(std::memory_order_acquire)) std::rethrow_exception(failure_);
  Batch& b = *filling_;
  if (b.count == b.sides.size()) b.sides.emplace_back();
  return b.sides[b.count];
}

void PostingThread::commitSide() {
  if (++filling_->count == kSidesPerBatch) handOver();
}

void PostingThread::handOver() {
  std::unique_lock lock(mutex_);
  // A failed helper no longer empties its queue, so the wait must also end on failure.
  changed_.wait(lock, [&] {
    return failed_ || std::all_of(lanes_.begin(), lanes_.end(),
                                  [](const auto& lane) { return lane->ready.size() < kBatchesAhead; });
  });
  if (failed_) std::rethrow_exception(failure_);
  filling_->lanesLeft = lanes_.size();
  for (auto& lane : lanes_) lane->ready.push_back(filling_);
  if (spare_.empty()) {
    batches_.push_back(std::make_unique<Batch>());
    filling_ = batches_.back().get();
  } else {
    filling_ = spare_.back();
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
}

void PostingThread::run(Lane& lane) {
  for (;;) {
    Batch* batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !lane.ready.empty() || closing_; });
      // After a plain close the lane leaves only once its queue is empty; when dropping, it leaves
      // at once.
      if (lane.ready.empty() || dropping_) return;
      batch = lane.ready.front();
      lane.ready.pop_front();
    }
    changed_.notify_all();
    try {
      postBatch(lane, *batch);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      failed_ = true;
      changed_.notify_all();
      return;
    }
    // The last lane done recycles the batch; until then neither lane may change it, as the other
    // may still be reading.
    std::lock_guard lock(mutex_);
    if (--batch->lanesLeft == 0) {
      batch->count = 0;
      spare_.push_back(batch);
    }
  }
}

void PostingThread::postBatch(Lane& lane, Batch& batch) {
  Rt& rt = lane.helper.rt();
  LedgerState& st = state(rt);
  // operationId points into the batch, which is reused later, so it is cleared on every way out,
  // exceptions included.
  struct Forget {
    LedgerState& st;
    ~Forget() { st.operationId = nullptr; }
  } forget{st};
  for (std::size_t i = 0; i < batch.count && !dropping_.load(std::memory_order_relaxed); ++i) {
    const SidePosting& side = batch.sides[i];
    st.operationId = &side.operationId;
    if (lane.work == Work::DailyCorrespondence) postCorrespondence(rt, side, false);
    else postSide(rt, side, true);
  }
}

// The flags are set under the mutex so that a helper about to wait cannot miss the wake-up.
void PostingThread::stop(bool dropPending) {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    if (dropPending) dropping_ = true;
  }
  changed_.notify_all();
  for (auto& lane : lanes_)
    if (lane->thread.joinable()) lane->thread.join();
}

// Each helper wrapped the services the one before it left in the caller's
// context, so they go back last first.
void PostingThread::windUp() {
  state(rt_).postingThread = nullptr;
  std::exception_ptr failure;
  for (auto lane = lanes_.rbegin(); lane != lanes_.rend(); ++lane) {
    try {
      (*lane)->helper.handBack();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// The tables come back before a helper's failure is thrown, and widths are merged only when
// nothing failed.
void PostingThread::finish() {
  if (filling_->count > 0 && !failed_) handOver();
  stop(false);
  windUp();
  if (failed_) std::rethrow_exception(failure_);
  for (auto& lane : lanes_) lane->helper.mergeAmountWidths();
}

}  // namespace ledger::detail
