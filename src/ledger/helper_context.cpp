#include "ledger/helper_context.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "ledger/ledger_support.h"

namespace ledger::detail {

namespace {

// The run settings the ledger writes read: the amounts' decimals and width.
constexpr const char* kCopiedVars[] = {"CURR_MAIN", "LG_LENDTKT"};

}  // namespace

// The caller's clock and GUID source, shared by the caller's thread and the
// helper's: a test's replacement need not be safe to call from two threads
// at once, so it is called under a lock.
struct HelperContext::SharedServices {
  std::mutex clockMutex, guidMutex;
  std::unique_ptr<tables::Clock> clock;
  std::unique_ptr<tables::GuidSource> guids;
  bool guidsThreadSafe = false;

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

  // GUIDs are taken for every row written: a source that several threads
  // may call at once is called without the lock.
  class Guids final : public tables::GuidSource {
   public:
    explicit Guids(SharedServices& s) : s_(s) {}
    platform::Guid next() override {
      if (s_.guidsThreadSafe) return s_.guids->next();
      std::lock_guard lock(s_.guidMutex);
      return s_.guids->next();
    }
    bool threadSafe() const override { return true; }

   private:
    SharedServices& s_;
  };
};

bool HelperContext::wanted(Rt& rt) {
  return state(rt).useHelperThreads && std::thread::hardware_concurrency() >= 2;
}

HelperContext::HelperContext(Rt& rt, std::vector<std::string> tables)
    : rt_(rt),
      shared_(std::make_unique<SharedServices>()),
      helper_(std::make_unique<Rt>(rt.engine.settings())),
      tables_(std::move(tables)) {
  auto mainClock = std::make_unique<SharedServices::Clock>(*shared_);
  auto mainGuids = std::make_unique<SharedServices::Guids>(*shared_);
  helper_->clock = std::make_unique<SharedServices::Clock>(*shared_);
  helper_->guids = std::make_unique<SharedServices::Guids>(*shared_);
  for (const char* name : kCopiedVars)
    if (const Value* v = rt.var(name)) helper_->setVar(name, *v);
  const LedgerState& st = state(rt);
  LedgerState& own = state(*helper_);
  own.ledgerExclusive = st.ledgerExclusive;
  own.overlay = st.overlay;
  own.heldExclusively = st.heldExclusively;
  own.widestPositive = st.widestPositive;
  own.widestNegative = st.widestNegative;
  own.postingFrom = st.postingFrom;

  shared_->clock = std::exchange(rt.clock, std::move(mainClock));
  shared_->guids = std::exchange(rt.guids, std::move(mainGuids));
  shared_->guidsThreadSafe = shared_->guids->threadSafe();
  try {
    for (const std::string& table : tables_) helper_->engine.adopt(rt.engine.release(table));
  } catch (...) {
    handBack();
    throw;
  }
}

HelperContext::~HelperContext() {
  try {
    handBack();
  } catch (...) {
    // The run is already stopping with its own error.
  }
}

void HelperContext::moveTablesBack() {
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

void HelperContext::handBack() {
  if (handedBack_) return;
  handedBack_ = true;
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

void HelperContext::mergeAmountWidths() {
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
