// Many small databanks whose charts put seldom-moving accounts at both ends
// of the monthly ledger's account order (off-balance and letter-coded
// accounts first and last, first movements months after the period start,
// single movements, groups that close at zero; see gen/edge_accounts.h):
// a full rebuild, then an incremental one after changes that reach the
// accounts at both ends, each against the model. A third of the banks keep
// budget accounting.
#include <string>

#include "gen/change_set.h"
#include "gen/random.h"
#include "common/wine.h"
#include "rebuild_test.h"

namespace e2e {
namespace {

constexpr uint64_t kBanks = 24;

// A small bank of its own shape for each seed.
gen::BankOptions edgeBank(uint64_t seed) {
  gen::Random shape(seed);
  gen::BankOptions o;
  o.seed = seed;
  o.operations = 30 + shape.below(300);
  o.accounts = shape.between(10, 40);
  o.months = shape.between(2, 9);
  o.analyticShare = 0.4 * static_cast<double>(shape.below(3));
  o.budget = seed % 3 == 0;
  o.edgeAccounts = true;
  return o;
}

std::string describe(const gen::BankOptions& o) {
  return "seed " + std::to_string(o.seed) + ": " + std::to_string(o.operations) + " operations, " +
         std::to_string(o.accounts) + " accounts, " + std::to_string(o.months) + " months" +
         (o.budget ? ", budget" : "");
}

TEST(EdgeAccounts, FullAndIncrementalRebuildsOfManySmallBanksMatchTheModel) {
  if (!programBuilt()) return;
  // Under Wine, where every run is several times slower, a quarter of them.
  const uint64_t banks = testing_support::runningUnderWine() ? kBanks / 4 : kBanks;
  for (uint64_t seed = 1; seed <= banks && !HasFailure(); ++seed) {
    const gen::BankOptions o = edgeBank(seed);
    SCOPED_TRACE(describe(o));
    TempDir tmp;
    const std::string dir = tmp.sub("bank");
    gen::generateBank(dir, o);
    // An empty ledger is rebuilt in full with or without the request.
    std::vector<std::string> args{bankArg(dir)};
    if (seed % 2 == 1) args.push_back("1");
    const RunResult full = runRebuild(args);
    ASSERT_EQ(full.exitCode, 1) << full.err;
    {
      SCOPED_TRACE("full rebuild");
      expectLedgerAsModelled(dir);
    }

    gen::ChangeOptions change;
    change.touchOrderEnds = true;
    gen::applyChangeSet(dir, seed, change);
    const RunResult incremental = runRebuild({bankArg(dir)});
    ASSERT_EQ(incremental.exitCode, 1) << incremental.err;
    SCOPED_TRACE("incremental rebuild");
    expectLedgerAsModelled(dir);
  }
}

}  // namespace
}  // namespace e2e
