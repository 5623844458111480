// Moving through a table in record order: the ends, hidden deleted rows and
// filters.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "xbase/core/error.h"

namespace engine_test {
namespace {

using xbase::Value;

using NavigationTest = EngineTest;

TEST_F(NavigationTest, EmptyTableIsAtBothEnds) {
  xbase::WorkArea& wa = makePeople({});
  wa.goTop();
  EXPECT_TRUE(wa.eof());
  EXPECT_TRUE(wa.bof());
  EXPECT_EQ(wa.recno(), 1u);
  wa.goBottom();
  EXPECT_TRUE(wa.eof());
  EXPECT_TRUE(wa.bof());
  wa.skip(-1);
  EXPECT_TRUE(wa.bof());
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "");
}

TEST_F(NavigationTest, SkipStopsAtBothEnds) {
  xbase::WorkArea& wa = makePeople({"A", "B", "C"});
  wa.goTop();
  EXPECT_EQ(wa.recno(), 1u);
  EXPECT_FALSE(wa.bof());
  wa.skip(-1);  // off the top: flagged, still on the first row
  EXPECT_TRUE(wa.bof());
  EXPECT_EQ(wa.recno(), 1u);
  wa.skip(2);
  EXPECT_EQ(wa.recno(), 3u);
  wa.skip();
  EXPECT_TRUE(wa.eof());
  EXPECT_EQ(wa.recno(), 4u);  // the phantom record past the end
  EXPECT_EQ(trimmed(wa.fieldGet(1)), "");
  wa.skip();  // stays at the end
  EXPECT_TRUE(wa.eof());
  wa.skip(-1);  // from the end back onto the last row
  EXPECT_FALSE(wa.eof());
  EXPECT_EQ(wa.recno(), 3u);
  wa.goBottom();
  wa.skip(-5);
  EXPECT_TRUE(wa.bof());
  EXPECT_EQ(wa.recno(), 1u);
  wa.goTo(99);
  EXPECT_TRUE(wa.eof());
  EXPECT_EQ(wa.recno(), 4u);
  wa.goTo(2);
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "B");
}

TEST_F(NavigationTest, DeletedRowsAreHiddenOnlyWhenTheSettingIsOn) {
  xbase::WorkArea& wa = makePeople({"A", "B", "C", "D"});
  for (uint32_t r : {1u, 3u, 4u}) {
    wa.goTo(r);
    wa.deleteRecord();
  }
  EXPECT_EQ(walk(wa), std::vector<std::string>{"B"});
  wa.goBottom();
  EXPECT_EQ(wa.recno(), 2u);
  wa.goTo(3);  // a goto reaches a hidden row
  EXPECT_TRUE(wa.deleted());
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "C");

  engine.settings().deletedHidden = false;
  EXPECT_EQ(walk(wa), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(wa.recordCount(), 4u);

  engine.settings().deletedHidden = true;
  wa.goTo(2);
  wa.deleteRecord();  // every row hidden now
  wa.goTop();
  EXPECT_TRUE(wa.eof());
  EXPECT_TRUE(wa.bof());
  wa.goTo(1);
  wa.recall();
  EXPECT_EQ(walk(wa), std::vector<std::string>{"A"});
}

TEST_F(NavigationTest, FilterHidesRowsAndCombinesWithDeleted) {
  xbase::WorkArea& wa = makePeople({"Ann", "Bob", "Al", "Abe", "Cy"});
  wa.setFilter("NAME = \"A\"");
  EXPECT_EQ(wa.filterText(), "NAME = \"A\"");
  EXPECT_EQ(walk(wa), (std::vector<std::string>{"Ann", "Al", "Abe"}));
  wa.goTo(3);
  wa.deleteRecord();
  EXPECT_EQ(walk(wa), (std::vector<std::string>{"Ann", "Abe"}));
  wa.goBottom();
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "Abe");
  wa.skip(-1);
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "Ann");
  wa.goTo(2);  // goto ignores the filter
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "Bob");
  wa.skip();  // the filter applies again from there
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "Abe");

  wa.setFilter("AMOUNT > 4");
  EXPECT_EQ(walk(wa), std::vector<std::string>{"Cy"});
  wa.clearFilter();
  EXPECT_EQ(walk(wa).size(), 4u);
}

TEST_F(NavigationTest, BadFiltersAreRefused) {
  xbase::WorkArea& wa = makePeople({"A"});
  EXPECT_THROW(wa.setFilter("NOSUCHFIELD > 1"), xbase::Error);
  EXPECT_THROW(wa.setFilter("AMOUNT + 1"), xbase::Error);  // not logical
  EXPECT_EQ(wa.filterText(), "");
  EXPECT_EQ(walk(wa).size(), 1u);
}

}  // namespace
}  // namespace engine_test
