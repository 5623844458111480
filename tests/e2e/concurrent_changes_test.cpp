// Changes the accounting application makes while a rebuild runs are never
// lost: a second process changes operations at chosen moments of a real
// rebuild (synchronised through the rebuild's progress output), and one more
// plain run afterwards leaves the books of a full rebuild of the final
// journal, with the marker reset and no change dates.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "gen/change_set.h"
#include "common/wine.h"
#include "rebuild_test.h"
#include "xbase/core/codepage.h"

namespace e2e {
namespace {

using testing_support::ChildProcess;

enum class Moment {
  BeforeWalk,       // at the run's first line, before the journal walk
  DuringWalk,       // at the walk's first progress dot
  CarryForward,     // as the balances are carried forward
  Totals,           // as the totals are written
  ClearingToReset,  // while the change dates are cleared, before the reset
};

struct Round {
  Moment moment;
  bool full;
  bool ledgerShared;  // another process holds a ledger table open shared
};

void PrintTo(const Round& r, std::ostream* os) {
  static const char* names[] = {"BeforeWalk", "DuringWalk", "CarryForward", "Totals", "ClearingToReset"};
  *os << names[static_cast<int>(r.moment)] << (r.full ? "_full" : "_incremental")
      << (r.ledgerShared ? "_shared" : "_exclusive");
}

std::string appProgram() { return std::string(TEST_HELPERS_DIR) + "/" + E2E_APP_NAME; }

class ConcurrentChanges : public ::testing::TestWithParam<Round> {};

TEST_P(ConcurrentChanges, AreInTheBooksAfterTheNextPlainRun) {
  if (!programBuilt()) return;
  const Round r = GetParam();
  if (testing_support::runningUnderWine() && (r.full || r.ledgerShared))
    GTEST_SKIP() << "under Wine, where every run is several times slower, each moment is met by one incremental "
                    "run on an exclusive ledger";
  const uint64_t seed = 500 + static_cast<uint64_t>(r.moment) * 4 + (r.full ? 2 : 0) + (r.ledgerShared ? 1 : 0);
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::BankOptions o;
  o.operations = 1500;  // three dots in the walk
  o.accounts = 60;
  o.months = 4;
  o.analyticShare = 0.4;
  o.seed = seed;
  gen::generateBank(dir, o);
  ASSERT_EQ(runRebuild({bankArg(dir)}).exitCode, 1);
  gen::applyChangeSet(dir, seed * 10);  // something for an incremental run to do

  ChildProcess app(appProgram(), {dir});
  std::unique_ptr<ChildProcess> holder;
  if (r.ledgerShared) {
    holder = std::make_unique<ChildProcess>(tableHolderProgram());
    ASSERT_EQ(holder->ask("shared " + dir + "/sledgerk.dbf"), "1");
  }
  std::vector<std::string> args{bankArg(dir)};
  if (r.full) args.push_back("1");
  ChildProcess rebuild(rebuildProgram(), args);
  auto changeWhenSeen = [&](std::string_view text) {
    ASSERT_TRUE(rebuild.readUntil(std::string(text))) << "the rebuild never printed the text";
    EXPECT_EQ(app.ask("change " + std::to_string(seed * 10 + 1)).substr(0, 1), "1");
  };
  switch (r.moment) {
    case Moment::BeforeWalk: changeWhenSeen(OEM("Начало расчета")); break;
    case Moment::DuringWalk: changeWhenSeen(OEM("Расчет оборотов .")); break;
    case Moment::CarryForward: changeWhenSeen(OEM("Расчет остатков")); break;
    case Moment::Totals: changeWhenSeen(OEM("Расчет итого")); break;
    case Moment::ClearingToReset: {
      // The application holds the lock of the last changed chart row, so
      // the rebuild's clearing stops there until the changes are made.
      ASSERT_TRUE(rebuild.readUntil(OEM("Расчет оборотов ").str()));
      ASSERT_EQ(app.ask("hold-last").substr(0, 1), "1");
      EXPECT_EQ(app.ask("await-clearing"), "1");
      EXPECT_EQ(app.ask("change " + std::to_string(seed * 10 + 1)).substr(0, 1), "1");
      EXPECT_EQ(app.ask("release"), "1");
      break;
    }
  }
  const std::string out = rebuild.readAll();
  EXPECT_EQ(rebuild.finish(), 1) << out;
  // The holder first: started after the application, it holds a copy of
  // the pipe to the application's input.
  if (holder) {
    EXPECT_EQ(holder->ask("close"), "1");
    EXPECT_EQ(holder->finish(), 0);
  }
  EXPECT_EQ(app.finish(), 0);

  const RunResult plain = runRebuild({bankArg(dir)});
  ASSERT_EQ(plain.exitCode, 1) << plain.err;
  expectLedgerAsModelled(dir);
}

std::vector<Round> rounds() {
  std::vector<Round> all;
  for (Moment m : {Moment::BeforeWalk, Moment::DuringWalk, Moment::CarryForward, Moment::Totals, Moment::ClearingToReset})
    for (bool full : {false, true})
      for (bool shared : {false, true}) all.push_back({m, full, shared});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Moments, ConcurrentChanges, ::testing::ValuesIn(rounds()));

}  // namespace
}  // namespace e2e
