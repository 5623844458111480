#include "ledger/posting_thread.h"

#include <algorithm>
#include <system_error>

#include "ledger/ledger_support.h"
#include "xbase/core/codepage.h"

namespace ledger::detail {

namespace {

constexpr std::size_t kSidesPerBatch = 256;
// How far the journal walk may run ahead of the second thread.
constexpr std::size_t kBatchesAhead = 64;

// The tables the second thread writes: all but the daily ledger and
// analytic rows.
std::vector<std::string> secondThreadTables(const LedgerState& st) {
  std::vector<std::string> out;
  for (const std::string& table : st.ledgerTables)
    if (!xbase::equalsNoCase(table, "SLedger") && !xbase::equalsNoCase(table, "SLedgerA")) out.push_back(table);
  return out;
}

}  // namespace

PostingThread::PostingThread(Rt& rt)
    : rt_(rt), helper_(rt, secondThreadTables(state(rt))), filling_(std::make_unique<Batch>()) {
  state(rt).postingThread = this;
}

std::unique_ptr<PostingThread> PostingThread::start(Rt& rt) {
  if (!HelperContext::wanted(rt)) return nullptr;
  std::unique_ptr<PostingThread> posting(new PostingThread(rt));
  try {
    posting->thread_ = std::thread([p = posting.get()] { p->run(); });
  } catch (const std::system_error&) {
    return nullptr;  // the destructor puts everything back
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
  changed_.wait(lock, [&] { return ready_.size() < kBatchesAhead || failed_; });
  if (failed_) std::rethrow_exception(failure_);
  ready_.push_back(std::move(filling_));
  if (spare_.empty()) {
    filling_ = std::make_unique<Batch>();
  } else {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
}

void PostingThread::run() {
  for (;;) {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !ready_.empty() || closing_; });
      if (ready_.empty() || dropping_) return;
      batch = std::move(ready_.front());
      ready_.pop_front();
    }
    changed_.notify_all();
    try {
      postBatch(*batch);
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      failed_ = true;
      changed_.notify_all();
      return;
    }
    batch->count = 0;
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(batch));
  }
}

void PostingThread::postBatch(Batch& batch) {
  LedgerState& st = state(helper_.rt());
  struct Forget {
    LedgerState& st;
    ~Forget() { st.operationId = nullptr; }
  } forget{st};
  for (std::size_t i = 0; i < batch.count && !dropping_.load(std::memory_order_relaxed); ++i) {
    SidePosting& side = batch.sides[i];
    st.operationId = &side.operationId;
    postCorrespondence(helper_.rt(), side, false);
    postSide(helper_.rt(), side, true);
  }
}

void PostingThread::stop(bool dropPending) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    if (dropPending) dropping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PostingThread::windUp() {
  state(rt_).postingThread = nullptr;
  helper_.handBack();
}

void PostingThread::finish() {
  if (filling_->count > 0 && !failed_) handOver();
  stop(false);
  windUp();
  if (failed_) std::rethrow_exception(failure_);
  helper_.mergeAmountWidths();
}

}  // namespace ledger::detail
