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

// The run settings the posting reads: the amounts' decimals and width.
constexpr const char* kPostingVars[] = {"CURR_MAIN", "LG_LENDTKT"};

}  // namespace

// The caller's clock and GUID source, used by both threads in turn: a test's
// replacement need not be safe to call from two threads at once.
struct PostingThread::SharedServices {
  std::mutex clockMutex, guidMutex;
  std::unique_ptr<tables::Clock> clock;
  std::unique_ptr<tables::GuidSource> guids;

  class Clock final : public tables::Clock {
   public:
    explicit Clock(SharedServices& s) : s_(s) {}
    platform::LocalDateTime now() override {
      std::lock_guard lock(s_.clockMutex);
      return s_.clock->now();
    }
    void sleepMilliseconds(uint32_t ms) override {
      std::lock_guard lock(s_.clockMutex);
      s_.clock->sleepMilliseconds(ms);
    }

   private:
    SharedServices& s_;
  };

  class Guids final : public tables::GuidSource {
   public:
    explicit Guids(SharedServices& s) : s_(s) {}
    platform::Guid next() override {
      std::lock_guard lock(s_.guidMutex);
      return s_.guids->next();
    }

   private:
    SharedServices& s_;
  };
};

PostingThread::PostingThread(Rt& rt)
    : rt_(rt), shared_(std::make_unique<SharedServices>()), filling_(std::make_unique<Batch>()) {
  helper_ = std::make_unique<Rt>(rt.engine.settings());
  shared_->clock = std::move(rt.clock);
  shared_->guids = std::move(rt.guids);
  rt.clock = std::make_unique<SharedServices::Clock>(*shared_);
  rt.guids = std::make_unique<SharedServices::Guids>(*shared_);
  helper_->clock = std::make_unique<SharedServices::Clock>(*shared_);
  helper_->guids = std::make_unique<SharedServices::Guids>(*shared_);
  for (const char* name : kPostingVars)
    if (const Value* v = rt.var(name)) helper_->setVar(name, *v);

  const LedgerState& st = state(rt);
  LedgerState& own = state(*helper_);
  own.ledgerExclusive = st.ledgerExclusive;
  own.widestPositive = st.widestPositive;
  own.widestNegative = st.widestNegative;
  for (const std::string& table : st.ledgerTables)
    if (!xbase::equalsNoCase(table, "SLedger") && !xbase::equalsNoCase(table, "SLedgerA")) tables_.push_back(table);
  state(rt).postingThread = this;
}

std::unique_ptr<PostingThread> PostingThread::start(Rt& rt) {
  if (!state(rt).secondPostingThread || std::thread::hardware_concurrency() < 2) return nullptr;
  std::unique_ptr<PostingThread> helper(new PostingThread(rt));
  helper->moveTablesOver();
  try {
    helper->thread_ = std::thread([p = helper.get()] { p->run(); });
  } catch (const std::system_error&) {
    return nullptr;  // the destructor puts everything back
  }
  return helper;
}

PostingThread::~PostingThread() {
  try {
    stop(true);
    windUp();
  } catch (...) {
    // The run is already stopping with its own error.
  }
}

void PostingThread::moveTablesOver() {
  for (const std::string& table : tables_) helper_->engine.adopt(rt_.engine.release(table));
}

void PostingThread::moveTablesBack() {
  std::exception_ptr failure;
  for (const std::string& table : tables_) {
    try {
      if (helper_->engine.find(table)) rt_.engine.adopt(helper_->engine.release(table));
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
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
  LedgerState& st = state(*helper_);
  struct Forget {
    LedgerState& st;
    ~Forget() { st.operationId = nullptr; }
  } forget{st};
  for (std::size_t i = 0; i < batch.count && !dropping_.load(std::memory_order_relaxed); ++i) {
    SidePosting& side = batch.sides[i];
    st.operationId = &side.operationId;
    postCorrespondence(*helper_, side, false);
    postSide(*helper_, side, true);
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
  if (wound_up_) return;
  wound_up_ = true;
  state(rt_).postingThread = nullptr;
  std::exception_ptr failure;
  try {
    moveTablesBack();
  } catch (...) {
    failure = std::current_exception();
  }
  // A table left behind is closed with the helper's context, which then
  // needs services of its own.
  helper_->clock = std::make_unique<tables::SystemClock>();
  helper_->guids = std::make_unique<tables::SystemGuidSource>();
  rt_.clock = std::move(shared_->clock);
  rt_.guids = std::move(shared_->guids);
  if (failure) std::rethrow_exception(failure);
}

void PostingThread::finish() {
  if (filling_->count > 0 && !failed_) handOver();
  stop(false);
  windUp();
  if (failed_) std::rethrow_exception(failure_);
  // The widest amount either thread measured decides LG_LENDTKT.
  const Value* mine = rt_.var("LG_LENDTKT");
  const Value* theirs = helper_->var("LG_LENDTKT");
  if (theirs && theirs->isNumber() && (!mine || !mine->isNumber() || mine->number() < theirs->number()))
    rt_.setVar("LG_LENDTKT", *theirs);
  LedgerState& st = state(rt_);
  const LedgerState& own = state(*helper_);
  st.widestPositive = std::max(st.widestPositive, own.widestPositive);
  st.widestNegative = std::max(st.widestNegative, own.widestNegative);
}

}  // namespace ledger::detail
