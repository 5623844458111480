/*
 * Drives the progress, busy-panel and message routines against a captured console and compares the
 * exact characters they print. The fixture gives each test a fresh directory and run context; a
 * test calls the routines in order and takes the captured text once, as its last step.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"

using namespace tables;

namespace {

struct ConsoleTest : ::testing::Test {
  tables_test::TempDir dir;
  tables_test::TestRt t{dir.path()};
  std::string out() { return t.rt.console.takeCaptured(); }
};

TEST_F(ConsoleTest, ProgressIsACaptionLineWithOneDotPerUpdateAndNoClosingBreak) {
  PROGRESSINIT(t.rt, 100, OEM("Расчет итого "));
  for (int i = 0; i < 3; ++i) PROGRESSUPDATE(t.rt);
  PROGRESSHIDE(t.rt);
  EXPECT_EQ(out(), "\r\n" + OEM("Расчет итого ").str() + "...");
}

// Two breaks meet here: hiding the panel ends "start." with one, and the message opens with its
// own, so "next" comes after an empty line.
TEST_F(ConsoleTest, HidingTheBusyPanelEndsTheLineSoTheNextMessageLeavesAnEmptyLine) {
  SHOWBUSYPANEL(t.rt, "start");
  PROGRESSUPDATE(t.rt);
  HIDEBUSYPANEL(t.rt);
  ERRORMSG(t.rt, "next");
  EXPECT_EQ(out(), "\r\nstart.\r\n\r\nnext");
}

TEST_F(ConsoleTest, ErrorMessageWithItsOwnLineBreakTakesTwoLines) {
  ERRORMSG(t.rt, "one\r\ntwo");
  EXPECT_EQ(out(), "\r\none\r\ntwo");
}

TEST_F(ConsoleTest, WindowAndPanelRoutinesShowNothingAndAnswerFixedValues) {
  EXPECT_FALSE(ISCOMMANDCALL(t.rt));
  EXPECT_FALSE(SAYERROR(t.rt, Value::list({"a", "b"})));
  EXPECT_TRUE(ACCESSIBLESUBSYSTEM(t.rt));
  EXPECT_EQ(CUSTOMMSG(t.rt, "x"), 1);
  MAIN_UPDATE_DATE(t.rt, true);
  PROCES_INI(t.rt, 10);
  PROCES_UPDATE(t.rt, 1);
  ERROR_USE(t.rt, "x");
  PROCES_END(t.rt);
  SHOWPARENT(t.rt);
  PROGRESSHIDE(t.rt);
  EXPECT_FALSE(ISCOMMANDCALL(t.rt));
  EXPECT_EQ(out(), "");
}

}  // namespace
