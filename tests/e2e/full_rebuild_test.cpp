// Full rebuilds of generated databanks against the ledger the model computes.
#include <filesystem>
#include <ostream>

#include "bank_tables.h"
#include "rebuild_test.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"

namespace e2e {

// The model reads its inputs from the same directory the program has just rebuilt, so call this
// after the run: journal identifiers assigned by the run then appear on both sides of the
// comparison.
void expectLedgerAsModelled(const std::string& dir) {
  std::vector<std::string> problems;
  const LedgerImage actual = readLedgerImage(dir, problems);
  EXPECT_TRUE(problems.empty()) << joinLines(problems);
  const LedgerImage expected = expectedLedger(dir);
  const auto diff = compareImages(expected, actual);
  EXPECT_TRUE(diff.empty()) << joinLines(diff);
  const auto indexProblems = checkIndexes(dir);
  EXPECT_TRUE(indexProblems.empty()) << joinLines(indexProblems);
  // The marker must be back to eight blanks after a rebuild; a missing file reads as "" and fails
  // here too.
  EXPECT_EQ(readFile(dir + "/ini/mindataoper.inc").substr(0, 8), std::string(8, ' '));
  for (const Row& r : readTable(dir, "plan_sch").rows)
    EXPECT_TRUE(r.date("LAST_UPD").empty()) << "account " << r.text("SCHET") << " keeps its change date";
}

// The directory passed first supplies the "-" lines of a failure and the second the "+" lines.
// Problems of both readings land in one list.
void expectSameLedger(const std::string& expectedDir, const std::string& actualDir) {
  std::vector<std::string> problems;
  const LedgerImage expected = readLedgerImage(expectedDir, problems);
  const LedgerImage actual = readLedgerImage(actualDir, problems);
  EXPECT_TRUE(problems.empty()) << joinLines(problems);
  const auto diff = compareImages(expected, actual);
  EXPECT_TRUE(diff.empty()) << joinLines(diff);
}

namespace {

struct BankCase {
  const char* name;
  gen::BankOptions options;
  bool fullArgument;  // pass the full-rebuild request (an empty ledger rebuilds in full anyway)
};
// Test listings name the case instead of dumping its bytes.
void PrintTo(const BankCase& c, std::ostream* os) { *os << c.name; }

gen::BankOptions bank(uint64_t ops, int accounts, int months, double analytic, uint64_t seed) {
  gen::BankOptions o;
  o.operations = ops;
  o.accounts = accounts;
  o.months = months;
  o.analyticShare = analytic;
  o.seed = seed;
  return o;
}

// The one case here with budget mode on, which changes how the model presents active and passive
// accounts.
BankCase budgetCase() {
  BankCase c{"Budget", bank(1500, 70, 5, 0.5, 21), true};
  c.options.budget = true;
  return c;
}

BankCase dollarCase() {
  BankCase c{"OpeningBalancesInAnotherCurrency", bank(600, 50, 3, 0.4, 22), false};
  c.options.currency = "USD";
  return c;
}

class FullRebuild : public ::testing::TestWithParam<BankCase> {};

TEST_P(FullRebuild, WritesTheModelledLedger) {
  if (!programBuilt()) return;
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  gen::generateBank(dir, GetParam().options);
  // Read before the run, because the run fills in identifiers in this very table.
  const TableRows before = readTable(dir, "main");

  std::vector<std::string> args{bankArg(dir)};
  if (GetParam().fullArgument) args.push_back("1");
  const RunResult r = runRebuild(args);
  // Exit code 1 is what a successful run returns here. The assertion stops the test, since a
  // ledger left by a failed run would only add noise.
  ASSERT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  expectLedgerAsModelled(dir);

  // Operations without an identifier got one; the others kept theirs.
  const TableRows after = readTable(dir, "main");
  // The loop below pairs rows by position, so differing counts must end the test before
  // before.rows[i] can run past its end.
  ASSERT_EQ(after.rows.size(), before.rows.size());
  for (size_t i = 0; i < after.rows.size(); ++i) {
    const std::string was = before.rows[i].text("IDMAIN"), now = after.rows[i].text("IDMAIN");
    // An operation with an account on at least one side must get an identifier. With both accounts
    // blank nothing is demanded, so such a row may stay without one.
    const bool posted = !blank(after.rows[i].text("DT_SCHET")) || !blank(after.rows[i].text("KT_SCHET"));
    if (!blank(was)) {
      EXPECT_EQ(now, was);
    } else if (posted) {
      EXPECT_FALSE(blank(now)) << "operation " << after.rows[i].recno;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Banks, FullRebuild,
                         ::testing::Values(BankCase{"Plain", bank(1200, 60, 4, 0.3, 20), false},
                                           BankCase{"PlainFullRequest", bank(800, 40, 2, 0.3, 23), true},
                                           BankCase{"MostlyAnalytic", bank(1500, 80, 6, 0.9, 24), true},
                                           BankCase{"NoAnalytics", bank(500, 30, 3, 0.0, 25), true},
                                           BankCase{"OneMonth", bank(300, 25, 1, 0.3, 26), false}, budgetCase(),
                                           dollarCase()),
                         [](const ::testing::TestParamInfo<BankCase>& c) { return std::string(c.param.name); });

TEST(PeerBank, RebuildMatchesTheModel) {
  if (!programBuilt()) return;
  TempDir tmp;
  const std::string dir = tmp.sub("bank");
  // The run writes into the databank, so it works on a copy and the fixture stays as it was for
  // the next run.
  copyTree(std::string(FIXTURES_DIR) + "/peer-bank-small", dir);
  // "FULL" asks for the full rebuild in words, where the parameterised cases pass "1".
  const RunResult r = runRebuild({bankArg(dir), "FULL"});
  ASSERT_EQ(r.exitCode, 1) << r.err;
  expectLedgerAsModelled(dir);
}

}  // namespace
}  // namespace e2e
