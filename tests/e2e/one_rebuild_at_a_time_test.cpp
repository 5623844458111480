// One rebuild at a time, whether the ledger is held exclusively or shared:
// a second one started while the first works ends at once with 300 and
// prints nothing; once the first is gone, even killed, the next one runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/child_process.h"
#include "common/wine.h"
#include "rebuild_test.h"
#include "xbase/core/codepage.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class OneRebuildAtATime : public ::testing::TestWithParam<bool> {};

TEST_P(OneRebuildAtATime, ASecondRunEndsWith300SilentlyAndAfterAKillTheNextRepairs) {
  if (!programBuilt()) return;
  const bool shared = GetParam();
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  // Large enough that the first run is still posting when the second
  // starts; under Wine, where every run is several times slower, smaller.
  gen::generateBank(dir, smallBank(shared ? 91 : 92, testing_support::runningUnderWine() ? 5000 : 20000));
  std::unique_ptr<testing_support::ChildProcess> holder;
  if (shared) {
    holder = std::make_unique<testing_support::ChildProcess>(tableHolderProgram());
    ASSERT_EQ(holder->ask("shared " + dir + "/sledgerm.dbf"), "1");
  }
  const std::string posting(OEM("Расчет оборотов "));
  {
    testing_support::ChildProcess first(rebuildProgram(), {bankArg(dir), "1"});
    ASSERT_TRUE(first.readUntil(posting));
    const RunResult second = runRebuild({bankArg(dir), "1"}, 60s);
    EXPECT_EQ(second.exitCode, seenExitCode(300));
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    first.readAll();
    EXPECT_EQ(first.finish(), 1);
  }
  expectLedgerAsModelled(dir);

  // Killed halfway: the system lets go of its lock, and the next run repairs.
  {
    testing_support::ChildProcess killed(rebuildProgram(), {bankArg(dir), "1"});
    ASSERT_TRUE(killed.readUntil(posting + ".."));
    killed.signal(9);
    killed.readAll();
    killed.finish();
  }
  const RunResult next = runRebuild({bankArg(dir)}, 120s);
  EXPECT_EQ(next.exitCode, 1) << next.err;
  expectLedgerAsModelled(dir);
  if (holder) {
    EXPECT_EQ(holder->ask("close"), "1");
    holder->finish();
  }
}

INSTANTIATE_TEST_SUITE_P(Ledger, OneRebuildAtATime, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Shared" : "Exclusive"; });

}  // namespace
}  // namespace e2e
