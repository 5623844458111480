// Ledger row captions and group markers.
#include <gtest/gtest.h>

#include "ledger/captions.h"
#include "settings/temp_bank.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"
#include "xbase/dbf/table.h"
#include "xbase/work_area.h"

namespace {

using settings_test::TempBank;
using xbase::Value;

struct Row {
  std::string schet;
  xbase::Date date;
  std::string status;
  std::string level;
};

// Each test writes one ledger row at a time and asks for the caption or marker of the current
// record. The context is declared after the bank, so it is destroyed first, while the bank still
// exists.
class CaptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { rt = bank.context(); }

  // Makes a one-row ledger table and leaves it current.
  void current(const Row& row) {
    // The counter gives each row a new file, so a second call in one test does not have to
    // recreate a table opened exclusively by the first.
    const std::string dbf = bank.dir() + "mledger" + std::to_string(++tables_) + ".dbf";
    rt->engine.createTable(dbf, {{"SCHET", 'C', 16, 0}, {"DATE", 'D', 8, 0}, {"STATUS", 'C', 1, 0},
                                 {"LEVEL", 'C', 1, 0}});
    ASSERT_EQ(rt->engine.use(dbf, "", xbase::Mode::Exclusive), xbase::OpenStatus::Ok);
    xbase::WorkArea& a = rt->engine.current();
    ASSERT_TRUE(a.append());
    a.fieldPut("SCHET", Value(row.schet));
    a.fieldPut("DATE", Value(row.date));
    a.fieldPut("STATUS", Value(row.status));
    a.fieldPut("LEVEL", Value(row.level));
  }

  TempBank bank;
  std::unique_ptr<tables::Rt> rt;
  int tables_ = 0;
};

TEST_F(CaptionsTest, CaptionOfTotalAndAccountRows) {
  // A total row is captioned with the year and the short month name in the OEM code page, or with
  // nothing when its date is empty. An account row shows its field at full width: 4 characters and
  // 12 blanks make 16.
  current({ANSI(" ИТОГ_01").str(), xbase::makeDate(2024, 3, 31), "0", "0"});
  EXPECT_EQ(ledger::GETNAME(*rt), "2024/" + OEM("МАР").str());
  current({ANSI(" ИТОГ_01").str(), xbase::makeDate(2025, 1, 31), "0", "0"});
  EXPECT_EQ(ledger::GETNAME(*rt), "2025/" + OEM("ЯНВ").str());
  current({ANSI(" ИТОГ_01").str(), xbase::Date{}, "0", "0"});
  EXPECT_EQ(ledger::GETNAME(*rt), "");
  current({"60.1", xbase::makeDate(2024, 3, 31), "1", "2"});
  EXPECT_EQ(ledger::GETNAME(*rt), "60.1" + std::string(12, ' '));
}

TEST_F(CaptionsTest, MarkersOfGroupAndPostingRows) {
  // In a group row the marker is a plus while the number asked for does not exceed the row's
  // level: at level 2, 1 and 2 give a plus and 3 a minus.
  current({"60", xbase::makeDate(2024, 3, 31), "0", "2"});
  EXPECT_EQ(ledger::GETNAME0(*rt, 1), "+");
  EXPECT_EQ(ledger::GETNAME0(*rt, 2), "+");
  EXPECT_EQ(ledger::GETNAME0(*rt, 3), "-");

  current({ANSI(" ИТОГ_01").str(), xbase::makeDate(2024, 3, 31), "0", "0"});
  EXPECT_EQ(ledger::GETNAME0(*rt, 0), "+");
  EXPECT_EQ(ledger::GETNAME0(*rt, 1), "-");

  current({"60", xbase::makeDate(2024, 3, 31), "0", " "});
  EXPECT_EQ(ledger::GETNAME0(*rt, 0), "+") << "a blank level counts as 0";

  // With status 1 the third argument decides, not the level: 9 is above level 2, yet the marker is
  // A. Zero, false, blanks and an empty date count as empty and give a blank.
  current({"60.1", xbase::makeDate(2024, 3, 31), "1", "2"});
  EXPECT_EQ(ledger::GETNAME0(*rt, 9, Value("X")), "A");
  EXPECT_EQ(ledger::GETNAME0(*rt, 9, Value(true)), "A");
  for (const Value& empty : {Value(), Value("   "), Value(0), Value(false), Value(xbase::Date{})})
    EXPECT_EQ(ledger::GETNAME0(*rt, 1, empty), " ");
}

}  // namespace
