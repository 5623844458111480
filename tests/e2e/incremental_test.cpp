// Incremental rebuilds after change sets leave the same ledger as a full
// rebuild of the same data.
#include "bank_tables.h"
#include "gen/change_set.h"
#include "rebuild_test.h"

namespace e2e {
namespace {

class IncrementalRebuild : public ::testing::TestWithParam<uint64_t> {};

TEST_P(IncrementalRebuild, EqualsAFullRebuildAfterChangeSets) {
  if (!programBuilt()) return;
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::BankOptions o;
  o.operations = 1500;
  o.accounts = 70;
  o.months = 4;
  o.analyticShare = 0.4;
  o.seed = GetParam();
  // Of the seeds below only 42 is even, so one run uses budget mode and two do not.
  o.budget = GetParam() % 2 == 0;
  gen::generateBank(dir, o);
  ASSERT_EQ(runRebuild({bankArg(dir)}).exitCode, 1);

  for (uint64_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE("change set " + std::to_string(round));
    // Each round gets a seed of its own: 4101, 4102 and 4103 for seed 41. The changes pile up in
    // dir from round to round.
    const gen::ChangeSummary c = gen::applyChangeSet(dir, GetParam() * 100 + round);
    ASSERT_NE(c.marker, std::string(8, ' ')) << "the change set did not set the marker";
    const RunResult incremental = runRebuild({bankArg(dir)});
    ASSERT_EQ(incremental.exitCode, 1) << incremental.err;
    const auto problems = checkIndexes(dir);
    EXPECT_TRUE(problems.empty()) << joinLines(problems);

    const std::string full = tmp.sub("full" + std::to_string(round));
    // Copied after the incremental run, so both ledgers rest on the same journal with its
    // identifiers already assigned, and the full rebuild leaves dir untouched for the next round.
    copyTree(dir, full);
    ASSERT_EQ(runRebuild({bankArg(full), "1"}).exitCode, 1);
    expectSameLedger(full, dir);
    expectLedgerAsModelled(full);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, IncrementalRebuild, ::testing::Values(41u, 42u, 43u));

}  // namespace
}  // namespace e2e
