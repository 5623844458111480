// A fresh engine opens index files on its own, and attaching the production
// index (the table's own base name, .cdx, in any case) switches the table to
// the indexed lock layout and marks its header; any other index file does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "cdx_test_support.h"
#include "xbase/dbf/table.h"
#include "xbase/engine.h"
#include "xbase/work_area.h"

using namespace xbase;
using namespace cdxtest;

namespace {

uint8_t headerFlags(const std::string& path) { return static_cast<uint8_t>(readFile(path).at(28)); }

// A table with one tag in a second index file, so its header flag is clear.
void makeTableWithSideIndex(const ScratchDir& tmp) {
  EngineSettings settings;
  settings.defaultDirectory = tmp.path().string() + "/";
  settings.lowerCaseFileNames = false;
  Engine engine(settings);
  engine.createTable("Bank.dbf", std::vector<FieldSpec>{{"CODE", 'C', 4, 0}});
  ASSERT_EQ(engine.use("Bank.dbf", "B", Mode::Exclusive), OpenStatus::Ok);
  WorkArea& a = engine.current();
  for (const char* code : {"c", "a", "b"}) {
    ASSERT_TRUE(a.append());
    a.fieldPut("CODE", Value(std::string(code)));
  }
  a.orderCreate("side.cdx", "CODE", "CODE", "", false, false);
  EXPECT_EQ(a.table().lockLayout(), LockLayout::Plain);
  engine.closeAll();
  ASSERT_EQ(headerFlags(tmp.file("Bank.dbf")) & 1, 0);
}

struct AttachCase {
  const char* indexName;  // as the file is named on disk
  Mode mode;
  bool production;
};
// Test listings name the case instead of dumping its bytes.
void PrintTo(const AttachCase& c, std::ostream* os) { *os << c.indexName; }

class AttachIndex : public ::testing::TestWithParam<AttachCase> {};

TEST_P(AttachIndex, LockLayoutAndHeaderFlagFollowTheProductionIndex) {
  const AttachCase& c = GetParam();
  ScratchDir tmp;
  ASSERT_NO_FATAL_FAILURE(makeTableWithSideIndex(tmp));
  if (std::string(c.indexName) != "side.cdx")
    std::filesystem::rename(tmp.path() / "side.cdx", tmp.path() / c.indexName);

  EngineSettings settings;
  settings.defaultDirectory = tmp.path().string() + "/";
  settings.lowerCaseFileNames = false;
  Engine engine(settings);  // no driver installed by hand
  ASSERT_EQ(engine.use("Bank.dbf", "B", c.mode), OpenStatus::Ok);
  WorkArea& a = engine.current();
  EXPECT_EQ(a.table().lockLayout(), LockLayout::Plain);
  a.orderListAdd(c.indexName);
  EXPECT_EQ(a.table().lockLayout(), c.production ? LockLayout::Indexed : LockLayout::Plain);

  // The order works: the tag walks the codes in key order.
  ASSERT_EQ(a.orderName(0), "CODE");
  std::string walk;
  for (a.goTop(); !a.eof(); a.skip()) walk += a.fieldGet("CODE").text().substr(0, 1);
  EXPECT_EQ(walk, "abc");

  // A header write (here an append) carries the flag in shared mode too.
  if (c.mode != Mode::ReadOnly) {
    ASSERT_TRUE(a.append());
    a.fieldPut("CODE", Value(std::string("d")));
  }
  a.orderListClear();
  EXPECT_EQ(a.table().lockLayout(), LockLayout::Plain);
  engine.closeAll();
  EXPECT_EQ(headerFlags(tmp.file("Bank.dbf")) & 1, c.production && c.mode != Mode::ReadOnly ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AttachIndex,
                         ::testing::Values(AttachCase{"Bank.cdx", Mode::Exclusive, true},
                                           AttachCase{"BANK.CDX", Mode::Shared, true},
                                           AttachCase{"bank.Cdx", Mode::ReadOnly, true},
                                           AttachCase{"side.cdx", Mode::Exclusive, false},
                                           AttachCase{"Bank2.cdx", Mode::Shared, false}));

}  // namespace
