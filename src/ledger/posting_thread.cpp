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

// A family's ledger and analytic rows (`rows`), or its correspondence rows
// and links: the tables of one helper.
std::vector<std::string> tablesOf(const LedgerState& st, std::string_view family, bool rows) {
  std::vector<std::string> out;
  for (const std::string& table : st.ledgerTables) {
    if (!ofFamily(table, family)) continue;
    const std::string_view rest = std::string_view(table).substr(family.size());
    const bool rowTable = rest.empty() || xbase::equalsNoCase(rest, "A");
    if (rowTable == rows) out.push_back(table);
  }
  return out;
}

}  // namespace

PostingThread::Lane::Lane(Rt& rt, Work w)
    : work(w),
      helper(rt, tablesOf(state(rt), w == Work::DailyRows || w == Work::DailyCorrespondence ? "SLedger" : "MLedger",
                          w == Work::DailyRows || w == Work::MonthlyRows)) {}

PostingThread::PostingThread(Rt& rt) : rt_(rt) {
  batches_.push_back(std::make_unique<Batch>());
  filling_ = batches_.back().get();
  state(rt).postingThread = this;
}

std::unique_ptr<PostingThread> PostingThread::start(Rt& rt) {
  if (!HelperContext::wanted(rt)) return nullptr;
  std::unique_ptr<PostingThread> posting(new PostingThread(rt));
  // The destructor puts back whatever moved before a failure.
  for (Work work : {Work::DailyRows, Work::DailyCorrespondence, Work::MonthlyRows, Work::MonthlyCorrespondence})
    posting->lanes_.push_back(std::make_unique<Lane>(rt, work));
  // Each family's correspondence goes under the rows its rows' helper wrote.
  for (std::size_t rows : {0u, 2u}) {
    posting->lanes_[rows]->next = posting->lanes_[rows + 1].get();
    posting->lanes_[rows + 1]->follows = true;
  }
  try {
    for (auto& lane : posting->lanes_) lane->thread = std::thread([p = posting.get(), l = lane.get()] { p->run(*l); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  // The daily rows' latest rows, taken before the posting, go with them. No
  // helper reads them before its first batch, handed over under the lock.
  LedgerState &own = state(rt), &daily = state(posting->lanes_[0]->helper.rt());
  daily.latestRows[0] = std::move(own.latestRows[0]);
  daily.latestAnalyticRows[0] = std::move(own.latestAnalyticRows[0]);
  own.latestRows[0].clear();
  own.latestAnalyticRows[0].clear();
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
  changed_.wait(lock, [&] {
    return failed_ || std::all_of(lanes_.begin(), lanes_.end(),
                                  [](const auto& lane) { return lane->ready.size() < kBatchesAhead; });
  });
  if (failed_) std::rethrow_exception(failure_);
  filling_->lanesLeft = lanes_.size();
  for (auto& lane : lanes_)
    if (!lane->follows) lane->ready.push_back(filling_);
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
  // However the lane stops, the one after it stops waiting for it.
  struct Done {
    PostingThread& p;
    Lane& lane;
    ~Done() {
      xbase::Engine::releaseThreadBuffers();
      {
        std::lock_guard lock(p.mutex_);
        lane.done = true;
      }
      p.changed_.notify_all();
    }
  } done{*this, lane};
  // A lane that follows another ends after it: until then more batches may come.
  const Lane* before = nullptr;
  for (const auto& other : lanes_)
    if (other->next == &lane) before = other.get();
  for (;;) {
    Batch* batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock,
                    [&] { return !lane.ready.empty() || dropping_ || (closing_ && (!before || before->done)); });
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
    {
      std::lock_guard lock(mutex_);
      if (lane.next) lane.next->ready.push_back(batch);
      if (--batch->lanesLeft == 0) {
        batch->count = 0;
        spare_.push_back(batch);
      }
    }
    if (lane.next) changed_.notify_all();
  }
}

void PostingThread::postBatch(Lane& lane, Batch& batch) {
  Rt& rt = lane.helper.rt();
  LedgerState& st = state(rt);
  struct Forget {
    LedgerState& st;
    ~Forget() { st.operationId = nullptr; }
  } forget{st};
  for (std::size_t i = 0; i < batch.count && !dropping_.load(std::memory_order_relaxed); ++i) {
    SidePosting& side = batch.sides[i];
    st.operationId = &side.operationId;
    switch (lane.work) {
      case Work::DailyRows: postSide(rt, side, false, &side.row); break;
      case Work::DailyCorrespondence: postCorrespondence(rt, side, false); break;
      case Work::MonthlyRows: postSide(rt, side, true, &side.monthlyRow); break;
      case Work::MonthlyCorrespondence: postCorrespondence(rt, side, true); break;
    }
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
