// The account hierarchy work table and the spreading of change dates.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ledger/FMain.h"
#include "ledger_bank.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"

namespace ledger_test {
namespace {

using xbase::Date;
using xbase::Value;

// On an all-blank field the search gives npos, and npos + 1 wraps to 0, so the result is an empty
// string.
std::string trimmed(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// A failed ASSERT returns from this helper only, so the calling test would go on. Plan stays
// selected with the CODE order set.
void setChangeDate(tables::Rt& rt, const std::string& account, Date d) {
  xbase::WorkArea& plan = rt.engine.select("Plan");
  plan.setOrder(std::string_view("CODE"));
  ASSERT_TRUE(plan.seek(Value(account))) << account;
  ASSERT_TRUE(plan.rlock());
  plan.fieldPut("LAST_UPD", Value(d));
  plan.unlock();
}

// Undated rows are left out, so a missing key means the account has no change date. Keys are
// trimmed, which lets tests look up "90" without padding. Plan is left as the current area.
std::map<std::string, Date> changeDates(tables::Rt& rt) {
  std::map<std::string, Date> out;
  xbase::WorkArea& plan = rt.engine.select("Plan");
  for (plan.goTop(); !plan.eof(); plan.skip(1)) {
    const Value d = plan.fieldGet("LAST_UPD");
    if (d.isDate() && !d.date().empty()) out[trimmed(plan.fieldGet("SCHET").text())] = d.date();
  }
  return out;
}

TEST(Hierarchy, GroupsOutermostFirstWithTheDepth) {
  LedgerBank bank;
  auto rt = bank.context();
  const int before = rt->engine.currentNumber();
  ledger::CREATESCHETTEMPBASE(*rt, true);
  const std::string alias = ledger::state(*rt).hierarchyAlias;
  ASSERT_FALSE(alias.empty());
  // The build must give back the caller's work area, keep no Plan1 open and leave no filter on
  // Plan.
  EXPECT_EQ(rt->engine.currentNumber(), before);
  EXPECT_FALSE(rt->engine.used("Plan1"));
  EXPECT_EQ(rt->engine.select("Plan").filterText(), "");

  xbase::WorkArea& work = rt->engine.select(alias);
  struct Expected {
    const char* account;
    std::vector<std::string> groups;
  };
  for (const Expected& e : {Expected{"90.02.1.1", {"90", "90.02", "90.02.1"}}, Expected{"60.01.2", {"60", "60.01"}},
                            Expected{"4411", {"44", "441"}}, Expected{"25", {}}}) {
    ASSERT_TRUE(work.seek(Value(xbase::upper(e.account)))) << e.account;
    EXPECT_EQ(work.fieldGet("MaxLevel").number(), static_cast<double>(e.groups.size() + 1)) << e.account;
    // Group columns run from Schet2 to Schet9, and those past the last group must be blank. For
    // "4411", Schet2 is "44", Schet3 is "441" and the rest are empty.
    for (std::size_t i = 0; i < 8; ++i) {
      const std::string expected = i < e.groups.size() ? e.groups[i] : "";
      EXPECT_EQ(trimmed(work.fieldGet("Schet" + std::to_string(i + 2)).text()), expected) << e.account << " " << i;
    }
  }
  // Group accounts have no row of their own.
  EXPECT_FALSE(work.seek(Value(std::string("90.02          "))));

  // The closing call is given no alias, so the work table is made current first.
  rt->engine.select(alias);
  ledger::DBCLOSEAREAWITHERASE(*rt);
}

TEST(Hierarchy, AnAccountUnderSeveralChangedGroupsTakesTheEarliestDate) {
  LedgerBank bank;
  auto rt = bank.context();
  const Date march = xbase::makeDate(2024, 3, 10), january = xbase::makeDate(2024, 1, 20);
  // The two dated accounts share only the outer group 90, so January has to climb to 90 and come
  // down again to replace the March date of 90.02.1.1.
  setChangeDate(*rt, "90.02.1.1       ", march);
  setChangeDate(*rt, "90.01.1         ", january);
  ledger::CREATESCHETTEMPBASE(*rt, false);
  const std::map<std::string, Date> dates = changeDates(*rt);
  // Every account under 90, groups included, is posted again from January:
  // 90's rows are erased from January on.
  for (const char* account : {"90", "90.01", "90.01.1", "90.02", "90.02.1", "90.02.1.1", "90.02.2", "90.03"}) {
    ASSERT_TRUE(dates.count(account)) << account;
    EXPECT_EQ(dates.at(account), january) << account;
  }
  // An account outside group 90 must stay without a date.
  EXPECT_EQ(dates.count("60.01.2"), 0u);
  // Reading the dates left Plan selected, so the work table has to be selected again before it is
  // erased.
  rt->engine.select(ledger::state(*rt).hierarchyAlias);
  ledger::DBCLOSEAREAWITHERASE(*rt);
}

}  // namespace
}  // namespace ledger_test
