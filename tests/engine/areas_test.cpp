// Work areas, aliases, selection, opening and closing, file resolution and
// the public run settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine_fixture.h"
#include "xbase/core/error.h"

namespace engine_test {
namespace {

using xbase::Mode;
using xbase::OpenStatus;
using xbase::Value;

using AreasTest = EngineTest;

TEST_F(AreasTest, EachOpenTakesTheLowestFreeAreaAndAliasesIgnoreCase) {
  engine.createTable("people", peopleFields());
  // An alias need not look like an identifier: braces, digits and dashes are accepted, and the
  // letters still match in either case.
  const std::string guid = "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}";
  ASSERT_EQ(engine.use("people", "Plan", Mode::Shared), OpenStatus::Ok);
  ASSERT_EQ(engine.use("people.dbf", guid, Mode::Shared), OpenStatus::Ok);
  ASSERT_EQ(engine.use("PEOPLE.DBF", "", Mode::Shared), OpenStatus::Ok);
  // Every successful open also selects its area, so the third open leaves area 3 current.
  EXPECT_EQ(engine.currentNumber(), 3);
  EXPECT_EQ(engine.current().alias(), "PEOPLE");  // default alias: the base name

  // Selecting returns the area and makes it current, which the next line confirms.
  EXPECT_EQ(engine.select("PLAN").number(), 1);
  EXPECT_EQ(engine.currentNumber(), 1);
  EXPECT_EQ(engine.select("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}").number(), 2);
  EXPECT_EQ(engine.current().alias(), guid);
  EXPECT_EQ(engine.select(1).alias(), "Plan");
  EXPECT_TRUE(engine.used("plan"));
  // An unknown alias gives null from find but an exception from select.
  EXPECT_EQ(engine.find("nope"), nullptr);
  EXPECT_THROW(engine.select("nope"), xbase::Error);
  EXPECT_THROW(engine.use("people", "PLAN", Mode::Shared), xbase::Error);  // alias taken

  engine.close("plan");
  EXPECT_FALSE(engine.used("Plan"));
  EXPECT_FALSE(engine.area(1).used());
  ASSERT_EQ(engine.use("people", "again", Mode::Shared), OpenStatus::Ok);
  EXPECT_EQ(engine.currentNumber(), 1);  // the freed area is reused
  // Zero stands for the lowest free area. Areas 1 to 3 are taken again by now, so it is 4.
  EXPECT_EQ(engine.select(0).number(), 4);
  EXPECT_FALSE(engine.current().used());

  engine.closeAll();
  EXPECT_TRUE(engine.usedAreas().empty());
  // Closing everything also moves the selection back to area 1.
  EXPECT_EQ(engine.currentNumber(), 1);
}

TEST_F(AreasTest, AnAliasFoundOnceIsFoundWhereverItMovesLater) {
  engine.createTable("people", peopleFields());
  ASSERT_EQ(engine.use("people", "Rows", Mode::Shared), OpenStatus::Ok);     // area 1
  ASSERT_EQ(engine.use("people", "Other", Mode::Shared), OpenStatus::Ok);    // area 2
  // Looking the alias up in both spellings before it moves matters: a remembered position that was
  // not refreshed would show up in the later lookups as area 1.
  EXPECT_EQ(engine.select("Rows").number(), 1);
  EXPECT_EQ(engine.select("ROWS").number(), 1);

  // The alias leaves area 1 and comes back in area 3, area 1 takes another.
  engine.close("rows");
  EXPECT_EQ(engine.find("Rows"), nullptr);
  ASSERT_EQ(engine.use("people", "Spare", Mode::Shared), OpenStatus::Ok);  // area 1 again
  // Areas 1 and 2 are occupied, so this selects area 3 and the alias returns under a new number.
  engine.select(0);
  ASSERT_EQ(engine.use("people", "rows", Mode::Shared), OpenStatus::Ok);
  EXPECT_EQ(engine.select("Rows").number(), 3);
  EXPECT_EQ(engine.select("ROWS").number(), 3);
  EXPECT_EQ(engine.select("Spare").number(), 1);

  // Closed and opened again in the same area under the same alias.
  engine.close("Rows");
  // The number and alias are the same as before, but the area was closed in between, so the lookup
  // must lead to the newly opened table.
  engine.select(3);
  ASSERT_EQ(engine.use("people", "Rows", Mode::Shared), OpenStatus::Ok);
  EXPECT_EQ(engine.select("rows").number(), 3);
}

TEST_F(AreasTest, AReleasedAreaWorksInAnotherEngineAndComesBackWhereItWas) {
  // Stops on Bob, so that the move can be shown to keep the record position.
  makePeople({"Ann", "Bob", "Cy"}).goTo(2);  // area 1
  xbase::Engine other;
  // Release hands over ownership of the open area and adopt takes it in. The table is not
  // reopened, and the area keeps its number, 1.
  xbase::WorkArea& there = other.adopt(engine.release("people"));
  EXPECT_EQ(engine.find("People"), nullptr);
  EXPECT_FALSE(engine.area(1).used());
  EXPECT_EQ(there.number(), 1);
  EXPECT_EQ(&there.engine(), &other);
  EXPECT_EQ(trimmed(there.fieldGet("NAME")), "Bob");  // the position moved with it
  // No lock is taken first, because makePeople opened the table exclusively and that mode travels
  // with the area.
  ASSERT_TRUE(there.append());
  there.fieldPut("NAME", Value("Dee"));
  EXPECT_EQ(other.select("PEOPLE").number(), 1);

  // This works because number 1 has stayed free in the first engine since the release.
  engine.adopt(other.release("People"));
  EXPECT_EQ(other.find("People"), nullptr);
  xbase::WorkArea& home = engine.select("People");
  EXPECT_EQ(&home.engine(), &engine);
  home.goBottom();
  EXPECT_EQ(trimmed(home.fieldGet("NAME")), "Dee");
  EXPECT_THROW(engine.release("nope"), xbase::Error);

  // A number taken meanwhile refuses the area coming back.
  std::unique_ptr<xbase::WorkArea> away = engine.release("People");
  engine.createTable("second", peopleFields());
  ASSERT_EQ(engine.use("second", "", Mode::Shared), OpenStatus::Ok);
  EXPECT_EQ(engine.currentNumber(), 1);
  // The area still carries number 1, which "second" now occupies. It is refused rather than given
  // another number.
  EXPECT_THROW(engine.adopt(std::move(away)), xbase::Error);
}

TEST_F(AreasTest, RefusedOpensLeaveAnEmptyCurrentArea) {
  engine.createTable("people", peopleFields());
  ASSERT_EQ(engine.use("people", "Mine", Mode::Exclusive), OpenStatus::Ok);
  // A sharing conflict is reported as a status, not thrown, even when both opens come from the
  // same engine. The area chosen for the failed open stays selected and empty.
  EXPECT_EQ(engine.use("people", "Theirs", Mode::Shared), OpenStatus::SharingViolation);
  EXPECT_EQ(engine.currentNumber(), 2);
  EXPECT_FALSE(engine.current().used());
  EXPECT_FALSE(engine.used("Theirs"));
  // An unused area can be current, but moving in it throws.
  EXPECT_THROW(engine.current().goTop(), xbase::Error);

  EXPECT_EQ(engine.use("missing", "M", Mode::Shared), OpenStatus::NotFound);
  EXPECT_EQ(engine.currentNumber(), 2);  // the empty area is taken again

  engine.close("mine");
  ASSERT_EQ(engine.use("people", "Reader", Mode::Shared), OpenStatus::Ok);
  // The conflict works the other way round too: one shared reader is enough to refuse an exclusive
  // open.
  EXPECT_EQ(engine.use("people", "Excl", Mode::Exclusive), OpenStatus::SharingViolation);
}

TEST_F(AreasTest, DamagedTablesThrowNamingTheFile) {
  {
    // The block closes the stream, so the text is on disk before the open. Its 18 bytes are fewer
    // than the 32 a DBF header starts with.
    std::ofstream out(dir.file("broken.dbf"), std::ios::binary);
    out << "not a table at all";
  }
  // Unlike a missing or locked file, a damaged one is thrown as an error, and the test needs the
  // exception object to look at the file name in it.
  try {
    engine.use("broken", "B", Mode::Shared);
    FAIL() << "a damaged table opened";
  } catch (const xbase::Error& e) {
    EXPECT_NE(e.file().find("broken.dbf"), std::string::npos);
  }
  EXPECT_FALSE(engine.current().used());
}

TEST_F(AreasTest, NamesResolveThroughDefaultDirectoryAndSearchPath) {
  TempDir other;
  std::filesystem::create_directories(other.file("ini"));
  // Directories are separated by semicolons. The blank first entry shows that an empty element
  // does not stop the search from reaching the next one.
  engine.settings().searchPath = " ;" + other.path();
  engine.createTable(other.path() + "ini\\Global_V.DBF", peopleFields());  // stored lower case
  EXPECT_TRUE(std::filesystem::exists(other.file("ini/global_v.dbf")));
  engine.createTable(other.path() + "Plan.dbf", peopleFields());
  engine.createTable("plan.dbf", peopleFields());

  // Found in the default directory first, then along the search path.
  EXPECT_EQ(engine.resolve("PLAN.DBF"), dir.file("plan.dbf"));
  // With the copy in the default directory gone, the same name resolves to the one on the search
  // path.
  std::filesystem::remove(dir.file("plan.dbf"));
  EXPECT_EQ(engine.resolve("Plan.dbf"), other.file("plan.dbf"));
  // Not found anywhere: the default-directory name.
  EXPECT_EQ(engine.resolve("none.dbf"), dir.file("none.dbf"));
  // A name with a directory part is not looked up along the search path.
  EXPECT_FALSE(engine.fileExists("ini\\global_v.dbf"));
  engine.settings().defaultDirectory = other.path();
  ASSERT_EQ(engine.use("ini\\global_v", "G", Mode::Shared), OpenStatus::NotFound);  // relative to the cwd
  // A full path opens despite the capitals, the backslash and the absent extension: the name is
  // lower-cased and .dbf is added.
  ASSERT_EQ(engine.use(other.path() + "INI\\GLOBAL_V", "G", Mode::Shared), OpenStatus::Ok);
}

TEST(EngineSettings, DefaultsAreTheSharedConventions) {
  xbase::Engine engine;
  // A reference to the live settings, not a copy, so the change of century further down is seen
  // through it.
  const xbase::EngineSettings& s = engine.settings();
  EXPECT_EQ(s.codePage, "RU1251");
  EXPECT_EQ(s.newTableVersion, 0x30);
  EXPECT_EQ(s.defaultDriver, "DBFCDX");
  EXPECT_FALSE(s.autoOpenIndexes);
  EXPECT_TRUE(s.lowerCaseFileNames);
  EXPECT_EQ(s.lockScheme, 3);
  EXPECT_TRUE(s.deletedHidden);
  EXPECT_EQ(s.dateFormat(), "dd/mm/yy");
  engine.settings().century = true;
  EXPECT_EQ(s.dateFormat(), "dd/mm/yyyy");
}

TEST_F(AreasTest, MemvarsIgnoreCaseAndExpressionsReadThem) {
  engine.setMemvar("Curr_Main", Value(2));
  ASSERT_NE(engine.memvar("CURR_MAIN"), nullptr);
  EXPECT_EQ(engine.memvar("curr_main")->number(), 2.0);
  // Another spelling replaces the existing variable instead of adding a second one.
  engine.setMemvar("CURR_MAIN", Value(3));
  EXPECT_EQ(engine.memvar("Curr_Main")->number(), 3.0);
  engine.releaseMemvar("curr_main");
  EXPECT_FALSE(engine.hasMemvar("CURR_MAIN"));

  engine.setMemvar("LIMIT", Value(2));
  xbase::WorkArea& wa = makePeople({"A", "B", "C"});
  // Amounts are 1, 2 and 3, so a limit of 2 leaves only C. Lowering it to 0 below brings back all
  // three without setting the filter again.
  wa.setFilter("AMOUNT > M->LIMIT");
  EXPECT_EQ(walk(wa), std::vector<std::string>{"C"});
  engine.setMemvar("limit", Value(0));  // read at every evaluation
  EXPECT_EQ(walk(wa).size(), 3u);
}

}  // namespace
}  // namespace engine_test
