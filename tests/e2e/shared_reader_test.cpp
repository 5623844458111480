// Readers see whole books while a rebuild runs on a shared ledger: a reader
// process holding the ten ledger tables open shared reads them in passes,
// as the application's reports do, all through a full and an incremental
// rebuild. It meets no error and no key out of order, never an empty
// ledger, and only the trial balances of the books before and after the
// run (at most one other, from a pass that met the monthly ledger's step).
#include <array>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "common/child_process.h"
#include "common/trial_balance.h"
#include "common/wine.h"
#include "gen/change_set.h"
#include "bank_tables.h"
#include "rebuild_test.h"
#include "xbase/core/date.h"

namespace e2e {
namespace {

std::string trialBalanceOf(const std::string& dir) {
  testing_support::TrialBalance sums;
  for (const Row& row : readTable(dir, "mledger").rows) {
    if (!testing_support::TrialBalance::countsRow(row.text("LEVEL"))) continue;
    std::array<double, 6> amounts{};
    for (size_t i = 0; i < amounts.size(); ++i) amounts[i] = row.number(testing_support::TrialBalance::kAmountFields[i]);
    sums.add(xbase::dtos(row.date("DATE")).substr(0, 6), amounts);
  }
  return sums.text();
}

struct ReaderReport {
  long passes = 0, errors = -1, disorders = -1, seeks = 0;
  std::vector<std::pair<std::string, long>> balances;  // text, times summed
  std::string lines;                                   // all of it, for messages
};

// Tells the reader to stop and reads what it saw.
ReaderReport stopReader(testing_support::ChildProcess& reader) {
  reader.send("stop");
  ReaderReport report;
  for (std::string line = reader.readLine(); line != "end" && line != "<eof>"; line = reader.readLine()) {
    report.lines += line + "\n";
    const auto space = line.find(' ');
    const std::string word = line.substr(0, space), rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "passes") report.passes = std::stol(rest);
    if (word == "errors") report.errors = std::stol(rest);
    if (word == "disorders") report.disorders = std::stol(rest);
    if (word == "seeks") report.seeks = std::stol(rest);
    if (word == "balance") {
      const auto cut = rest.find(' ');
      report.balances.emplace_back(rest.substr(cut + 1), std::stol(rest.substr(0, cut)));
    }
  }
  return report;
}

struct SharedRun {
  const char* name;
  bool full;
};

class SharedReader : public ::testing::TestWithParam<SharedRun> {};

TEST_P(SharedReader, SeesTheBooksBeforeOrAfterTheRebuildOnly) {
  if (!programBuilt()) return;
  const bool wine = testing_support::runningUnderWine();
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::BankOptions options;
  options.operations = wine ? 500 : 3000;
  options.accounts = wine ? 40 : 80;
  options.months = wine ? 3 : 6;
  options.analyticShare = 0.4;
  options.seed = GetParam().full ? 341 : 342;
  gen::generateBank(dir, options);
  ASSERT_EQ(runRebuild({bankArg(dir), "1"}).exitCode, 1);
  gen::applyChangeSet(dir, options.seed * 10, false);
  const std::string before = trialBalanceOf(dir);

  testing_support::ChildProcess reader(ledgerReaderProgram(), {dir});
  // The run starts once the reader has read the whole ledger once, so that
  // its passes overlap the run.
  ASSERT_EQ(reader.readLine(), "ready");
  const RunResult r = GetParam().full ? runRebuild({bankArg(dir), "1"}, std::chrono::seconds(600))
                                      : runRebuild({bankArg(dir)}, std::chrono::seconds(600));
  // The reader ends after a pass begun now, after the run's end.
  const ReaderReport seen = stopReader(reader);
  EXPECT_EQ(reader.finish(), 0);
  ASSERT_EQ(r.exitCode, 1) << r.err;
  const std::string after = trialBalanceOf(dir);
  ASSERT_NE(before, after) << "the change set left the trial balance as it was: the test shows nothing";

  EXPECT_EQ(seen.errors, 0) << seen.lines;
  EXPECT_EQ(seen.disorders, 0) << seen.lines;
  EXPECT_GE(seen.passes, 2) << seen.lines;
  EXPECT_GT(seen.seeks, 0) << seen.lines;
  long timesBefore = 0, timesAfter = 0;
  int others = 0;
  for (const auto& [text, times] : seen.balances) {
    EXPECT_NE(text, "empty") << "the reader saw an empty ledger";
    if (text == before) timesBefore = times;
    else if (text == after) timesAfter = times;
    else ++others;
  }
  EXPECT_GT(timesBefore, 0) << seen.lines;
  EXPECT_GT(timesAfter, 0) << seen.lines;
  EXPECT_LE(others, 1) << "trial balances of half-built books:\n" << seen.lines << "before: " << before
                       << "\nafter: " << after;
  RecordProperty("passes", static_cast<int>(seen.passes));
  RecordProperty("other_balances", others);
  std::cout << "reader: " << seen.passes << " passes; trial balances: " << timesBefore << " before, " << timesAfter
            << " after, " << others << " other\n";

  expectLedgerAsModelled(dir);
  EXPECT_EQ(joinLines(checkIndexes(dir)), "");
}

INSTANTIATE_TEST_SUITE_P(Runs, SharedReader,
                         ::testing::Values(SharedRun{"Full", true}, SharedRun{"Incremental", false}),
                         [](const ::testing::TestParamInfo<SharedRun>& run) { return std::string(run.param.name); });

}  // namespace
}  // namespace e2e
