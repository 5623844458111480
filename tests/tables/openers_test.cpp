// The openers over a copy of the peer-made databank.
#include <gtest/gtest.h>

#include "support.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"

using namespace tables;

namespace {

// Each test works on its own copy of the bank, so it may delete index files or hold tables
// exclusively without disturbing the others. `bank` must be declared before `t`, which is built
// from its path. The files arrive only in the constructor body, after both members exist.
class OpenersTest : public ::testing::Test {
 protected:
  OpenersTest() { bank.copyFrom(tables_test::fixture("peer-bank-small")); }
  tables_test::TempDir bank;
  tables_test::TestRt t{bank.path()};
  xbase::Engine& engine() { return t.rt.engine; }
};

// The table name is trimmed and gets its extension when it has none, while the alias stays as
// given. orderName(0) names the order in focus.
TEST_F(OpenersTest, NetuseCompletesTheNameAttachesTheIndexAndFocusesItsFirstOrder) {
  ASSERT_TRUE(NETUSE(t.rt, "Dim_anl", "  Dim_anl "));
  xbase::WorkArea& dim = engine().current();
  EXPECT_EQ(dim.alias(), "Dim_anl");
  EXPECT_EQ(dim.orderName(0), "DIM_ID");
  EXPECT_FALSE(dim.eof());

  ASSERT_TRUE(NETUSE(t.rt, "Main00", "Main.dbf"));
  EXPECT_EQ(engine().current().orderName(0), "DATA_NDOC");
  EXPECT_TRUE(engine().used("Dim_anl"));
}

TEST_F(OpenersTest, NetuseFallsBackToTheDatabankDirectory) {
  tables_test::TempDir elsewhere;
  // An empty default directory forces the lookup on to the databank, including for a name with a
  // subfolder.
  engine().settings().defaultDirectory = elsewhere.path();
  ASSERT_TRUE(NETUSE(t.rt, "Plan", "Plan_Sch"));
  EXPECT_EQ(engine().current().orderName(0), "CODE");
  ASSERT_TRUE(NETUSE(t.rt, "iniGLOBAL_V", "ini\\global_v.dbf"));
  EXPECT_EQ(engine().current().orderName(0), "NAME");
}

TEST_F(OpenersTest, NetuseOfAMissingFileLeavesTheAliasOpen) {
  ASSERT_TRUE(NETUSE(t.rt, "X", "valuta"));
  const int area = engine().currentNumber();
  // A missing file is noticed before the alias is given up, so the old table stays open in the
  // same area. Compare the refused exclusive open below, where the file exists and the alias is
  // already closed when the open fails.
  EXPECT_FALSE(NETUSE(t.rt, "X", "nosuch"));
  ASSERT_TRUE(engine().used("X"));
  EXPECT_EQ(engine().find("X")->number(), area);
}

TEST_F(OpenersTest, NetuseOfATableWithoutIndexHasNoOrder) {
  std::filesystem::remove(bank.file("valuta.cdx"));
  ASSERT_TRUE(NETUSE(t.rt, "_VALUTA", "VALUTA"));
  EXPECT_EQ(engine().current().orderCount(), 0);
  EXPECT_EQ(engine().current().recno(), 1u);
}

TEST_F(OpenersTest, ExclusiveOpenIsRefusedBesideAnotherUserAndTheOldAliasIsGone) {
  tables_test::TestRt other(bank.path());
  ASSERT_TRUE(NETUSE(other.rt, "Partner", "partner"));
  ASSERT_TRUE(NETUSE(t.rt, "P", "valuta"));
  EXPECT_FALSE(NETUSEEXC(t.rt, "P", "partner"));
  EXPECT_FALSE(engine().used("P"));
  EXPECT_FALSE(engine().current().used());
  // The reverse case: an exclusive holder keeps out even a shared open.
  ASSERT_TRUE(NETUSEEXC(other.rt, "Dim", "dim_anl"));
  EXPECT_FALSE(NETUSE(t.rt, "Dim", "dim_anl"));
}

TEST_F(OpenersTest, NetuseordPutsTheGivenOrderInFocus) {
  ASSERT_TRUE(NETUSEORD(t.rt, "MLedger", "mledger", "DATE1"));
  EXPECT_EQ(engine().current().orderName(0), "DATE1");
  // Reopens an alias already in use, this time choosing the order by its number.
  ASSERT_TRUE(NETUSEORD(t.rt, "MLedger", "mledger", 2));
  EXPECT_EQ(engine().current().orderName(0), "DATE");
  EXPECT_FALSE(NETUSEORD(t.rt, "None", "nosuch", "DATE"));
}

TEST_F(OpenersTest, OrderAndFieldWrappersActOnTheCurrentArea) {
  ASSERT_TRUE(NETUSE(t.rt, "Plan", "plan_sch"));
  EXPECT_EQ(_ORDNUMBER(t.rt, "code_upd"), 2);
  EXPECT_EQ(_ORDNUMBER(t.rt, "nosuch"), 0);
  // The answer is the order in focus before the call. NETUSE left CODE, so setting CODE_UPD
  // returns "CODE", and setting 0 returns "CODE_UPD" and leaves none in focus. The NIL call
  // therefore returns an empty text and, as the last call shows, brings no order back.
  EXPECT_EQ(_ORDSETFOCUS(t.rt, "CODE_UPD"), "CODE");
  EXPECT_EQ(_ORDSETFOCUS(t.rt, 0), "CODE_UPD");
  EXPECT_EQ(_ORDSETFOCUS(t.rt, Value()), "");
  EXPECT_EQ(_ORDSETFOCUS(t.rt, 1), "");
  engine().current().goTo(1);
  EXPECT_EQ(_FIELDGET(t.rt, 1), engine().current().fieldGet("SCHET"));
  EXPECT_TRUE(_FIELDGET(t.rt, 99).isNil());
}

TEST_F(OpenersTest, ReadOnlyOpenerBuildsUpperCaseNamesAndAttachesTheIndex) {
  ASSERT_TRUE(NETUSERO(t.rt, "MLedger", "MLedger.dbf"));
  xbase::WorkArea& area = engine().current();
  EXPECT_EQ(area.orderName(0), "SCHET");
  // The area was opened for reading, so adding a record throws.
  EXPECT_THROW(area.append(), xbase::Error);
  EXPECT_EQ(t.rt.console.captured(), "");
}

TEST_F(OpenersTest, ReadOnlyOpenerNameRules) {
  // A last dot followed by four or more characters belongs to the name.
  std::filesystem::copy_file(bank.file("valuta.dbf"), bank.file("a.long.dbf"));
  // "long" has four characters and is not taken as an extension, so the file opened is a.long.dbf.
  // No index was copied under that name, hence no orders.
  ASSERT_TRUE(NETUSERO(t.rt, "A", "a.long"));
  EXPECT_EQ(engine().current().orderCount(), 0);
  // A name ending in PRO is the table file itself, its extension kept.
  std::filesystem::copy_file(bank.file("valuta.dbf"), bank.file("val.pro"));
  // The index is looked up under the base name, so val.cdx belongs to val.pro.
  std::filesystem::copy_file(bank.file("valuta.cdx"), bank.file("val.cdx"));
  ASSERT_TRUE(NETUSERO(t.rt, "B", "val.PRO"));
  EXPECT_EQ(engine().current().fieldCount(), 1);
  EXPECT_EQ(engine().current().orderName(0), "CODE");
}

// The name "work" exists only in the directory named by V9_TMP_PATH, and the index lying beside
// the table there is attached as well.
TEST_F(OpenersTest, ReadOnlyOpenerFindsATableInTheTemporaryDirectory) {
  tables_test::TempDir tmp;
  std::filesystem::copy_file(bank.file("partner.dbf"), tmp.file("work.dbf"));
  std::filesystem::copy_file(bank.file("partner.cdx"), tmp.file("work.cdx"));
  t.rt.setVar("V9_TMP_PATH", tmp.path());
  ASSERT_TRUE(NETUSERO(t.rt, "Work", "work"));
  EXPECT_EQ(engine().current().orderName(0), "FULLCODE");
  EXPECT_EQ(engine().current().recordCount(), 3u);
}

// The message is printed before the error is thrown, and shows the name as rebuilt, with the
// extension in upper case.
TEST_F(OpenersTest, ReadOnlyOpenerReportsAMissingTableAndThenFails) {
  EXPECT_THROW(NETUSERO(t.rt, "Gone", "gone.dbf"), xbase::Error);
  EXPECT_EQ(t.rt.console.captured(), "\r\n" + OEM("Нет файла: ").str() + "gone.DBF");
}

// A table that exists but is held exclusively gives a plain false, with neither the message nor
// the error of a missing one.
TEST_F(OpenersTest, ReadOnlyOpenerIsRefusedBesideAnExclusiveUser) {
  tables_test::TestRt other(bank.path());
  ASSERT_TRUE(NETUSEEXC(other.rt, "MLedger", "mledger"));
  EXPECT_FALSE(NETUSERO(t.rt, "MLedger", "mledger.dbf"));
  EXPECT_EQ(t.rt.console.captured(), "");
}

TEST_F(OpenersTest, ReadOnlyOpenerFurtherIndexFiles) {
  // The copy holds the same two orders as the table's own index, so the order count tells which
  // files are attached: 4 for both, 2 for one.
  std::filesystem::copy_file(bank.file("plan_sch.cdx"), bank.file("extra.cdx"));
  // A list: the table's own index file and blanks are not attached again.
  ASSERT_TRUE(NETUSERO(t.rt, "Plan", "plan_sch", Value::list({"PLAN_SCH.CDX", "  ", "extra.cdx"})));
  EXPECT_EQ(engine().current().orderCount(), 4);
  EXPECT_EQ(engine().current().orderName(0), "CODE");
  // A text replaces the attached index files.
  ASSERT_TRUE(NETUSERO(t.rt, "Plan2", "plan_sch", "extra.cdx"));
  EXPECT_EQ(engine().current().orderCount(), 2);
  EXPECT_EQ(engine().current().orderName(0), "CODE");
}

}  // namespace
