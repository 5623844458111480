// The scope registry: clearing, setting, saving and restoring, stacking, the
// filter text, counting, closing and key expressions.
#include <gtest/gtest.h>

#include "settings/temp_bank.h"
#include "scope/s_scope_.h"
#include "tables/util.h"
#include "xbase/core/date.h"
#include "xbase/dbf/table.h"
#include "xbase/work_area.h"

namespace {

using settings_test::list;
using settings_test::TempBank;
using xbase::Value;

// A table with text-, date- and number-keyed orders.
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt = bank.context();
    const std::string dbf = bank.dir() + "acc.dbf", cdx = bank.dir() + "acc.cdx";
    rt->engine.createTable(dbf, {{"SCHET", 'C', 16, 0}, {"DATE", 'D', 8, 0}, {"SUMMA", 'N', 10, 2}});
    // The table is filled and indexed under the alias MAKE, then closed and opened again as ACC
    // through NETUSE, so the tests run on an area that picked up its index from the file.
    ASSERT_EQ(rt->engine.use(dbf, "MAKE", xbase::Mode::Exclusive), xbase::OpenStatus::Ok);
    xbase::WorkArea& a = rt->engine.current();
    // day feeds both the date and the amount: the records carry 1 to 5 January 2024 and 2.5, 5,
    // 7.5, 10 and 12.5, so record 3 is code 201 with 7.5.
    int day = 1;
    for (const char* code : {"10", "20", "201", "21", "30"}) {
      ASSERT_TRUE(a.append());
      a.fieldPut("SCHET", Value(code));
      a.fieldPut("DATE", Value(xbase::makeDate(2024, 1, day)));
      a.fieldPut("SUMMA", Value(day * 2.5));
      ++day;
    }
    // CODE and PAD both key on SCHET, PAD with two blanks appended, so a scope on SCHET has to
    // find both. DAY and SUM key on a date and a number and must stay out of it. The order of
    // creation gives the positions 1 to 4 that later tests use.
    a.orderCreate(cdx, "CODE", "UPPER(SCHET)", "", false, false);
    a.orderCreate(cdx, "PAD", "SCHET+\"  \"", "", false, false);
    a.orderCreate(cdx, "DAY", "DATE", "", false, false);
    a.orderCreate(cdx, "SUM", "SUMMA", "", false, false);
    rt->engine.close("MAKE");
    ASSERT_TRUE(tables::NETUSE(*rt, "ACC", bank.dir() + "acc"));
    area = &rt->engine.current();
    area->setOrder(std::string_view("CODE"));
    area->goTo(3);
  }

  // {top, bottom} of every order, by name.
  std::map<std::string, std::pair<Value, Value>> scopes() {
    std::map<std::string, std::pair<Value, Value>> out;
    // Bounds are read from the order in focus, so each order is selected in turn. The focus is
    // remembered by name and put back, which lets a test call this between its checks.
    const std::string focus = area->orderName(0);
    for (int pos = 1; pos <= area->orderCount(); ++pos) {
      area->setOrder(pos);
      out[area->orderName(0)] = {area->scopeTop(), area->scopeBottom()};
    }
    area->setOrder(std::string_view(focus));
    return out;
  }

  TempBank bank;
  std::unique_ptr<tables::Rt> rt;
  xbase::WorkArea* area = nullptr;
};

TEST_F(ScopeTest, ClearingWithoutARecordClearsEveryOrderAndKeepsPosition) {
  for (int pos = 1; pos <= area->orderCount(); ++pos) {
    area->setOrder(pos);
    const std::string name = area->orderName(0);
    area->setScopeTop(name == "SUM" ? Value(1) : name == "DAY" ? Value(xbase::makeDate(2024, 1, 2)) : Value("2"));
  }
  area->setOrder(std::string_view("CODE"));
  area->goTo(3);

  // The bounds were set on the work area directly, so the registry holds no record and the
  // clearing call has none to hand back.
  EXPECT_TRUE(scope::SETSCOPE(*rt).isNil());
  for (const auto& [name, bounds] : scopes()) {
    EXPECT_TRUE(bounds.first.isNil()) << name;
    EXPECT_TRUE(bounds.second.isNil()) << name;
  }
  EXPECT_EQ(area->orderName(0), "CODE");
  EXPECT_EQ(area->recno(), 3u);
  EXPECT_TRUE(scope::GETSCOPE(*rt).isNil());
}

TEST_F(ScopeTest, ATextScopeCoversTheTextOrdersOnly) {
  EXPECT_TRUE(scope::SETSCOPE(*rt, Value("SCHET"), Value("20")).isNil());
  auto s = scopes();
  // Without a third value the bottom bound repeats the top one.
  EXPECT_EQ(s["CODE"], std::make_pair(Value("20"), Value("20")));
  EXPECT_EQ(s["PAD"], std::make_pair(Value("20"), Value("20")));
  EXPECT_TRUE(s["DAY"].first.isNil());
  EXPECT_TRUE(s["SUM"].first.isNil());
  EXPECT_EQ(area->recno(), 3u);
  EXPECT_EQ(scope::SCOPEMACRO(*rt, Value("CODE")), "SCHET=\"20\"");
  // Text keys match a bound by prefix: 201 begins with 20 and stays inside the range, while 21
  // lies above it.
  EXPECT_EQ(scope::SCOPECOUNT(*rt), 2) << "20 and 201";
  EXPECT_EQ(scope::SCOPECOUNT(*rt, Value("SUM")), 5);
  EXPECT_EQ(area->orderName(0), "CODE");
  EXPECT_EQ(area->recno(), 3u);

  area->setOrder(0);
  EXPECT_EQ(scope::SCOPECOUNT(*rt), 5) << "no order: the record count";
  area->setOrder(std::string_view("CODE"));
  scope::SETSCOPE(*rt, Value("SCHET"), Value("99"));
  EXPECT_EQ(scope::SCOPECOUNT(*rt), 0) << "an empty range counts nothing";
}

TEST_F(ScopeTest, ASavedRecordPutsBackTheSameScopes) {
  scope::SETSCOPE(*rt, Value("SCHET"), Value("20"), Value("21"));
  const auto before = scopes();
  // Called without values, SETSCOPE returns the record it clears. That record, passed back as the
  // only value, sets the same bounds again.
  const Value saved = scope::SETSCOPE(*rt);
  ASSERT_TRUE(saved.isList());
  EXPECT_TRUE(scopes()["CODE"].first.isNil());
  EXPECT_TRUE(scope::SETSCOPE(*rt, saved).isNil());
  EXPECT_EQ(scopes(), before);
  EXPECT_EQ(scope::GETSCOPE(*rt), saved);
  EXPECT_EQ(scope::SCOPEMACRO(*rt), "SCHET>=\"20\".AND.SCHET<=\"21\"");
}

TEST_F(ScopeTest, StackedRecordsReapplyTheEarlierOneFirst) {
  // A record is a list of key field, top, bottom, a flag and the order names. The call appends a
  // sixth item to this same list: the earlier record it is stacked on, or 0 when there is none.
  const Value first = list({"SCHET", "1", "3", false, list({"CODE"})});
  scope::SETSCOPE(*rt, first);
  EXPECT_EQ(first.items().size(), 6u) << "the caller's record is completed";
  EXPECT_EQ(first.items()[5], Value(0));

  // The fifth value asks for stacking: the SUM record keeps the CODE record as its sixth item, and
  // the call returns that earlier record.
  EXPECT_EQ(scope::SETSCOPE(*rt, Value("SUMMA"), Value(5), Value(10), list({"SUM"}), Value(true)), first);
  const Value second = scope::GETSCOPE(*rt);
  ASSERT_TRUE(second.isList());
  EXPECT_EQ(second.items()[5], first);

  // The bounds are wiped without telling the registry, so those found after the next call must
  // come from second and the record nested in it.
  for (int pos = 1; pos <= area->orderCount(); ++pos) {
    area->setOrder(pos);
    area->clearScope();
  }
  area->setOrder(std::string_view("CODE"));
  scope::SETSCOPE(*rt, second);
  auto s = scopes();
  EXPECT_EQ(s["CODE"], std::make_pair(Value("1"), Value("3")));
  EXPECT_EQ(s["SUM"], std::make_pair(Value(5), Value(10)));
  EXPECT_TRUE(s["PAD"].first.isNil());
  EXPECT_EQ(scope::GETSCOPE(*rt), second);

  EXPECT_EQ(scope::SCOPEMACRO(*rt, Value("code")), "SCHET>=\"1\".AND.SCHET<=\"3\"");
  EXPECT_EQ(scope::SCOPEMACRO(*rt, Value("SUM")), "SUMMA>=5.AND.SUMMA<=10");
  EXPECT_EQ(scope::SCOPEMACRO(*rt, Value("DAY")), ".T.");
}

TEST_F(ScopeTest, FocusOnlyTouchesTheOrderInFocus) {
  // The sixth value limits the scope to the order in focus. No order list is passed, and the
  // registered record then names CODE alone.
  scope::SETSCOPE(*rt, Value("SCHET"), Value("2"), {}, {}, {}, Value(true));
  auto s = scopes();
  EXPECT_EQ(s["CODE"].first, Value("2"));
  EXPECT_TRUE(s["PAD"].first.isNil());
  EXPECT_TRUE(settings_test::sameValue(scope::GETSCOPE(*rt).items()[4], list({"CODE"})));
  EXPECT_EQ(scope::SCOPEMACRO(*rt, Value("PAD")), ".T.");
}

TEST_F(ScopeTest, FilterTextAndItsCallback) {
  scope::SETSCOPE(*rt, Value("SCHET"), Value("a\"b"));
  // A text that contains a double quote is written in square brackets, since quotes around it
  // would end the literal early.
  EXPECT_EQ(scope::SCOPEMACRO(*rt), "SCHET=[a\"b]");

  scope::SETSCOPE(*rt, Value("SCHET"), Value("20"), Value("201"), list({"S~1", "CODE"}));
  // No order is called ST1; the list entry S~1 answers for it, with ~ matching the T and letter
  // case ignored.
  EXPECT_EQ(scope::SCOPEMACRO(*rt, Value("st1")), "SCHET>=\"20\".AND.SCHET<=\"201\"");
  Value block = scope::SCOPEBLOCK(*rt, Value("CODE"));
  ASSERT_TRUE(block.isCallback());
  // The callback tests whichever record is current when it runs: record 2 has code 20 and passes,
  // record 1 has code 10 and fails.
  area->goTo(2);
  EXPECT_EQ(block.callback()({}), Value(true));
  area->goTo(1);
  EXPECT_EQ(block.callback()({}), Value(false));

  struct Case {
    Value bound;
    std::string literal;
  };
  const Case cases[] = {
      {"x", "\"x\""},
      {2.5, "2.5"},
      {-3, "-3"},
      {xbase::makeDate(2024, 3, 31), "Ctod(\"31/03/24\")"},
      {true, ".T."},
      {false, ".F."},
  };
  for (const Case& c : cases) EXPECT_EQ(scope::scopeLiteral(*rt, c.bound), c.literal);
}

TEST_F(ScopeTest, KeyExpressionsLoseTheirBlankSuffix) {
  // Position 2 is PAD, whose appended literal of two blanks is dropped from the answer.
  EXPECT_EQ(scope::DINDEXKEY(*rt, 2), "SCHET");
  EXPECT_EQ(scope::DINDEXKEY(*rt, 1), "UPPER(SCHET)");
  EXPECT_EQ(scope::DORDKEY(*rt, Value("pad"), bank.dir() + "acc.cdx"), "SCHET");
  EXPECT_EQ(scope::DORDKEY(*rt, Value(4), "acc"), "SUMMA");
  // PAD exists, but not in an index file of this name, so the answer is empty text.
  EXPECT_EQ(scope::DORDKEY(*rt, Value("PAD"), "other.cdx"), "");
}

TEST_F(ScopeTest, ClosingForgetsRecords) {
  scope::SETSCOPE(*rt, Value("SCHET"), Value("20"));
  const int acc = rt->engine.currentNumber();
  const std::size_t size = rt->module<scope::Registry>().entries.size();

  // A work area beyond the registry's length: closed, registry unchanged.
  ASSERT_TRUE(tables::NETUSE(*rt, "MORE", bank.dir() + "acc"));
  // This has to hold first, otherwise the close below would not exercise an area number without a
  // registry entry.
  ASSERT_GT(rt->engine.currentNumber(), static_cast<int>(size));
  scope::DCLOSEAREA(*rt);
  EXPECT_FALSE(rt->engine.used("MORE"));
  EXPECT_EQ(rt->module<scope::Registry>().entries.size(), size);

  // DCLOSEAREA works on the current area, so ACC must be selected before its record can be
  // dropped.
  rt->engine.select(acc);
  scope::DCLOSEAREA(*rt);
  EXPECT_FALSE(rt->engine.used("ACC"));
  EXPECT_TRUE(scope::GETSCOPE(*rt).isNil());
  EXPECT_TRUE(scope::SETSCOPE(*rt, Value("SCHET"), Value("1")).isNil()) << "no table: nothing done";

  // A fresh table and record give DCLOSEALL something to remove; the registry entry of the first
  // one is already cleared.
  ASSERT_TRUE(tables::NETUSE(*rt, "ACC", bank.dir() + "acc"));
  scope::SETSCOPE(*rt, Value("SCHET"), Value("20"));
  scope::DCLOSEALL(*rt);
  EXPECT_TRUE(rt->module<scope::Registry>().entries.empty());
  EXPECT_TRUE(rt->engine.usedAreas().empty());
}

}  // namespace
