// Balance presentation by balance type, account type, budget mode and
// analytics acting as sub-accounts, over the peer databank's chart.
#include <gtest/gtest.h>

#include <string>

#include "ledger/FMain.h"
#include "ledger_bank.h"
#include "tables/util.h"
#include "xbase/dbf/table.h"

namespace ledger_test {
namespace {

using ledger::Presentation;
using xbase::Value;

TEST(Presentation, PairRules) {
  struct Case {
    Presentation p;
    double d, k, wantD, wantK;
  };
  for (const Case& c : {Case{Presentation::Netted, 500, 500, 0, 0}, Case{Presentation::Netted, 100, 300, 0, 200},
                        Case{Presentation::Netted, -50, 0, 0, 50}, Case{Presentation::Netted, 300, 100, 200, 0},
                        Case{Presentation::ForcedDebit, 100, 300, -200, 0},
                        Case{Presentation::ForcedCredit, 300, 100, 0, -200},
                        Case{Presentation::TwoSided, 100, 300, 100, 300}}) {
    double d = c.d, k = c.k;
    ledger::present(c.p, d, k);
    EXPECT_EQ(d, c.wantD) << static_cast<int>(c.p) << " " << c.d << "/" << c.k;
    EXPECT_EQ(k, c.wantK) << static_cast<int>(c.p) << " " << c.d << "/" << c.k;
    ledger::present(c.p, d, k);  // a second time changes nothing
    EXPECT_EQ(d, c.wantD);
    EXPECT_EQ(k, c.wantK);
  }
}

TEST(Presentation, ClosingAndOpeningPairsByTheChartRow) {
  LedgerBank bank;
  auto rt = bank.context();
  rt->engine.createTable(bank.dir() + "pairs.dbf", {{"DT0", 'N', 19, 2}, {"KT0", 'N', 19, 2},
                                                    {"DT1", 'N', 19, 2}, {"KT1", 'N', 19, 2}});
  ASSERT_TRUE(tables::NETUSEEXC(*rt, "Pairs", "pairs.dbf"));
  xbase::WorkArea& row = rt->engine.current();
  row.append();
  xbase::WorkArea& plan = rt->engine.select("Plan");
  plan.setOrder(std::string_view("CODE"));

  struct Case {
    bool budget;
    const char* account;
    bool analytic;
    double wantD, wantK;  // the closing pair 100/300 presented
  };
  // 011: " А ", type 0. 02.02: " П ", type 0. 60.01.2: "А/П", type 1, with a
  // segment of a dimension without prefix. 90.03: "А/П" in the Windows page,
  // type 0. 26: " А ", type 0, every dimension with a prefix or suffix.
  // 02.01: " П ", one dimension without prefix.
  for (const Case& c : {Case{false, "011", false, 0, 200}, Case{false, "60.01.2", false, 100, 300},
                        Case{false, "60.01.2", true, 0, 200}, Case{true, "011", false, -200, 0},
                        Case{true, "02.02", false, 0, 200}, Case{true, "90.03", false, 100, 300},
                        Case{true, "60.01.2", false, 100, 300}, Case{true, "26", true, -200, 0},
                        Case{true, "02.01", true, 0, 200}}) {
    rt->setVar("_IS_BUDGET1", c.budget);
    rt->engine.select("Plan");
    ASSERT_TRUE(plan.seek(Value(std::string(c.account)))) << c.account;
    rt->engine.select("Pairs");
    for (const char* f : {"DT0", "DT1"}) row.fieldPut(f, Value(100));
    for (const char* f : {"KT0", "KT1"}) row.fieldPut(f, Value(300));
    ledger::REPLACEOST(*rt, c.analytic);
    EXPECT_EQ(row.fieldGet("DT1").number(), c.wantD) << c.account << " budget " << c.budget << " analytic " << c.analytic;
    EXPECT_EQ(row.fieldGet("KT1").number(), c.wantK) << c.account << " budget " << c.budget << " analytic " << c.analytic;
    // The opening pair follows the account rules, never the analytic one.
    ledger::REPLACEOST0(*rt);
    rt->engine.select("Plan");
    const Presentation accountRule = ledger::accountPresentation(*rt);
    double d = 100, k = 300;
    ledger::present(accountRule, d, k);
    EXPECT_EQ(row.fieldGet("DT0").number(), d) << c.account;
    EXPECT_EQ(row.fieldGet("KT0").number(), k) << c.account;
  }
}

}  // namespace
}  // namespace ledger_test
