/*
 * Checks small text, number, date and path helpers, mostly by feeding them edge inputs and
 * comparing exact results. Apart from the fixture's run context, made anew for each test, the
 * checks share nothing.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"

using namespace tables;

namespace {

struct HelpersTest : ::testing::Test {
  tables_test::TempDir dir;
  tables_test::TestRt t{dir.path()};
};

// Hyphens and blanks are stripped together from the end, then blanks restore the width: "12 - -"
// shrinks to "12" and is padded back to six. Leading and inner hyphens stay.
TEST_F(HelpersTest, TrancodeDropsTrailingHyphensAndKeepsTheWidth) {
  const std::pair<std::string, std::string> cases[] = {
      {"12-3--  ", "12-3    "}, {"---", "   "}, {"12 - -", "12    "}, {"AB", "AB"}, {"", ""}, {"-1-", "-1 "},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(TRANCODE(t.rt, in), expected) << '"' << in << '"';
}

// N separators give N + 1 parts, so ";a;" yields three. An empty separator never splits, and an
// empty text still gives one empty part.
TEST_F(HelpersTest, LineToArraySplitsAtEveryWholeSeparator) {
  using V = std::vector<std::string>;
  EXPECT_EQ(LINETOARRAY(t.rt, "a;b;;c"), (V{"a", "b", "", "c"}));
  EXPECT_EQ(LINETOARRAY(t.rt, ";a;"), (V{"", "a", ""}));
  EXPECT_EQ(LINETOARRAY(t.rt, "abc"), (V{"abc"}));
  EXPECT_EQ(LINETOARRAY(t.rt, "a, b", ", "), (V{"a", "b"}));
  EXPECT_EQ(LINETOARRAY(t.rt, "a;b", ""), (V{"a;b"}));
  EXPECT_EQ(LINETOARRAY(t.rt, ""), (V{""}));
}

TEST_F(HelpersTest, DivGuardsAZeroDivisorAndPassesNothingThrough) {
  EXPECT_EQ(DIV(t.rt, 10.0, 4.0), 2.5);
  // The guard catches near-zero divisors too: 1e-9 gives 0, while 1e-8 below is still divided by.
  EXPECT_EQ(DIV(t.rt, 10.0, 0.000000001), 0.0);
  EXPECT_EQ(DIV(t.rt, 10.0, 0.0), 0.0);
  EXPECT_EQ(DIV(t.rt, -3.0, 0.00000001), -3.0 / 0.00000001);
  EXPECT_FALSE(DIV(t.rt, 10.0, std::nullopt).has_value());
  EXPECT_FALSE(DIV(t.rt, std::nullopt, 2.0).has_value());
}

// Seconds are rounded after the minutes are split off, so 59.6 shows 60 with no carry. 36000000
// seconds are 10000 hours, shown as four asterisks. Negative input splits toward zero: -65 is
// minute -1, second -5.
TEST_F(HelpersTest, SecToTimeWritesHoursMinutesAndRoundedSeconds) {
  const std::pair<double, std::string> cases[] = {
      {3725.47, "1:02:05"}, {59, "0:00:59"}, {86399, "23:59:59"}, {59.6, "0:00:60"},
      {0, "0:00:00"},       {36000000, "****:00:00"}, {-5, "0:00:-5"}, {-65, "0:-1:-5"},
  };
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(SECTOTIME(t.rt, seconds), expected) << seconds;
}

TEST_F(HelpersTest, MonthNamesAreConsoleText) {
  EXPECT_EQ(NTOCMONTH_(t.rt, 3), OEM("Март").str());
  EXPECT_EQ(NTOCMONTH_(t.rt, 1), OEM("Январь").str());
  EXPECT_EQ(NTOCMONTH_(t.rt, 12), OEM("Декабрь").str());
  EXPECT_EQ(NTOCMONTH_(t.rt, 13), "");
}

TEST_F(HelpersTest, ExePathIsTheProgramDirectoryWithItsSeparator) {
  const std::string path = EXEPATH(t.rt);
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(path.back() == '/' || path.back() == '\\');
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

}  // namespace
