/*
 * Exercises opening a table under a generated alias with _DBAREAOPEN and closing it with
 * _DBAREACLOSE, on a private copy of a small databank. The fixture copies the tables before each
 * test and uses a run context that collects messages. A failed open can therefore be checked by
 * its false result, the emptied alias, the message and the area left selected.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"

using namespace tables;

namespace {

class TempAliasTest : public ::testing::Test {
 protected:
  TempAliasTest() { bank.copyFrom(tables_test::fixture("peer-bank-small")); }
  std::string failureText(const std::string& upperPathWithoutDbf) {
    return ANSI("Не удалось открыть файл ").str() + upperPathWithoutDbf + ".DBF.\r\n" +
           ANSI("Возможно он открыт эксклюзивно или не существует.").str();
  }
  tables_test::TempDir bank;
  // Must stay declared after bank: members are built in declaration order and this initializer
  // takes bank's path.
  tables_test::TestRt t{bank.path()};
};

TEST_F(TempAliasTest, OpensUnderAFreshGuidAliasBesideTheUsualOne) {
  ASSERT_TRUE(NETUSE(t.rt, "Plan", "plan_sch"));
  std::string alias;
  ASSERT_TRUE(_DBAREAOPEN(t.rt, bank.path() + "PLAN_SCH.DBF", alias, "CODE"));
  // GUID text in braces: 32 hex digits + 4 hyphens + 2 braces = 38.
  ASSERT_EQ(alias.size(), 38u);
  xbase::WorkArea& area = t.rt.engine.current();
  EXPECT_EQ(area.alias(), alias);
  EXPECT_EQ(area.orderName(0), "CODE");
  EXPECT_TRUE(t.rt.engine.used("Plan"));
  EXPECT_TRUE(_DBAREACLOSE(t.rt, alias));
  EXPECT_FALSE(t.rt.engine.used(alias));
  EXPECT_TRUE(t.messages.empty());
}

TEST_F(TempAliasTest, FailureShowsAMessageAndSelectsThePreviousArea) {
  ASSERT_TRUE(NETUSE(t.rt, "Dim", "dim_anl"));
  const int previous = t.rt.engine.currentNumber();
  std::string alias = "old";
  EXPECT_FALSE(_DBAREAOPEN(t.rt, "c:\\base\\plan_sch.dbf", alias));
  EXPECT_EQ(alias, "");
  EXPECT_EQ(t.rt.engine.currentNumber(), previous);
  EXPECT_EQ(t.messages, std::vector<std::string>{failureText("C:\\BASE\\PLAN_SCH")});
}

TEST_F(TempAliasTest, TableHeldExclusivelyByAnotherUserIsReportedNotThrown) {
  // A second context in the same process plays the other user; its exclusive open makes the open
  // below fail.
  tables_test::TestRt other(bank.path());
  ASSERT_TRUE(NETUSEEXC(other.rt, "Plan", "plan_sch"));
  std::string alias;
  EXPECT_FALSE(_DBAREAOPEN(t.rt, bank.path() + "plan_sch.dbf", alias, "CODE", true));
  EXPECT_EQ(alias, "");
  ASSERT_EQ(t.messages.size(), 1u);
  EXPECT_EQ(t.rt.engine.usedAreas().size(), 0u);
}

TEST_F(TempAliasTest, ClosingWithoutAnOpenAliasClosesNothing) {
  ASSERT_TRUE(NETUSE(t.rt, "Dim", "dim_anl"));
  EXPECT_TRUE(_DBAREACLOSE(t.rt));
  EXPECT_TRUE(_DBAREACLOSE(t.rt, "{00000000-0000-0000-0000-000000000000}"));
  EXPECT_EQ(t.rt.engine.usedAreas().size(), 1u);
}

}  // namespace
