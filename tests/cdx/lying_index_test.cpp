// Indexes that lie about their table: a walk over keys out of order stops
// instead of going round, and with key checks on, no row is handed out
// under a key it does not have.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/cdx_damage.h"
#include "scratch_table.h"
#include "xbase/cdx/cdx_driver.h"
#include "xbase/core/error.h"

using namespace xbase;
using namespace cdxtest;

namespace {

constexpr uint32_t kRows = 60;

std::string code(uint32_t i) { return "A" + std::to_string(100 + i); }

// t.dbf with CODE = A101..A160 in record order, indexed in t.cdx by CODE
// and, as LOW, by CODE for the codes below A131; closed again.
struct IndexedTable {
  ScratchTable table{std::vector<FieldSpec>{{"CODE", 'C', 6, 0}}};
  std::string indexPath = table.dir.file("t.cdx");

  IndexedTable() {
    table.engine.setIndexDriver(std::make_unique<CdxIndexDriver>());
    WorkArea& a = table.area();
    for (uint32_t i = 1; i <= kRows; ++i) {
      EXPECT_TRUE(a.append());
      a.fieldPut("CODE", Value(code(i)));
    }
    a.orderCreate("t.cdx", "CODE", "CODE", "", false, false);
    a.orderCreate("t.cdx", "LOW", "CODE", "CODE < \"A131\"", false, false);
    table.engine.closeAll();
  }

  // Reopens the table with its index and `order` in focus.
  WorkArea& open(const std::string& order = "CODE") {
    EXPECT_TRUE(table.reopen());
    WorkArea& a = table.area();
    if (a.orderCount() == 0) a.orderListAdd("t.cdx");
    a.setOrder(std::string_view(order));
    return a;
  }

  // Writes record `recno` with another CODE, past the index.
  void rewriteBehindIndex(uint32_t recno, const std::string& value) {
    WorkArea& a = open();
    Table& t = a.table();
    std::vector<uint8_t> rec(t.recordLength());
    t.read(recno, rec.data());
    t.putField(rec.data(), t.fieldIndex("CODE"), Value(value));
    t.write(recno, rec.data());
    table.engine.closeAll();
  }
};

// Runs `fn`, which must throw xbase::Error; returns its message.
std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return {};
}

TEST(LyingIndex, WalksOverKeysOutOfOrderStopNamingTheIndexTheOrderAndTheRecords) {
  IndexedTable t;
  std::string bytes = readFile(t.indexPath);
  const auto leaves = testing_support::cdxLeaves(t.indexPath);
  ASSERT_FALSE(leaves.empty());
  ASSERT_EQ(leaves.front().tag, "CODE");
  ASSERT_TRUE(testing_support::swapLeafEntries(bytes, leaves.front(), 20));
  writeFile(t.indexPath, bytes);

  WorkArea& a = t.open();
  const std::string forward = errorOf([&] {
    for (a.goTop(); !a.eof(); a.skip()) {
    }
  });
  EXPECT_NE(forward.find("t.cdx"), std::string::npos) << forward;
  EXPECT_NE(forward.find("order CODE"), std::string::npos) << forward;
  EXPECT_NE(forward.find("from record 22 (key \"A122\") to record 21 (key \"A121\")"), std::string::npos)
      << forward;
  const std::string backward = errorOf([&] {
    for (a.goBottom(); !a.bof(); a.skip(-1)) {
    }
  });
  EXPECT_NE(backward.find("does not lie before it"), std::string::npos) << backward;
}

TEST(LyingIndex, RowsFoundUnderKeysTheyDoNotHaveAreRefusedWhenChecked) {
  IndexedTable t;
  t.rewriteBehindIndex(5, "B999");
  t.rewriteBehindIndex(7, "A108");
  {
    // Unchecked, the seek lands on the row of another code without a word.
    WorkArea& a = t.open();
    EXPECT_TRUE(a.seek(Value(code(5))));
    EXPECT_EQ(a.recno(), 5u);
    t.table.engine.closeAll();
  }
  struct Move {
    const char* name;
    std::string order;
    std::function<void(WorkArea&)> go;
    uint32_t record;
    const char* fault;
  };
  const Move moves[] = {
      {"seek", "CODE", [](WorkArea& a) { a.seek(Value(code(5))); }, 5, "its key is \"B999\""},
      {"walk", "CODE", [](WorkArea& a) { for (a.goTop(); !a.eof(); a.skip()) {} }, 5, "its key is \"B999\""},
      {"walk back", "CODE", [](WorkArea& a) { for (a.goBottom(); !a.bof(); a.skip(-1)) {} }, 7,
       "its key is \"A108\""},
      {"FOR condition", "LOW", [](WorkArea& a) { a.seek(Value(code(7))); }, 7, "its key is \"A108\""},
      {"FOR condition leaves it out", "LOW", [](WorkArea& a) { a.seek(Value(code(5))); }, 5,
       "FOR condition leaves it out"},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    WorkArea& a = t.open(m.order);
    a.setVerifyKeys(true);
    const std::string e = errorOf([&] { m.go(a); });
    EXPECT_NE(e.find("t.cdx"), std::string::npos) << e;
    EXPECT_NE(e.find("order " + m.order), std::string::npos) << e;
    EXPECT_NE(e.find("record " + std::to_string(m.record) + " of"), std::string::npos) << e;
    EXPECT_NE(e.find("t.dbf"), std::string::npos) << e;
    EXPECT_NE(e.find(m.fault), std::string::npos) << e;
    t.table.engine.closeAll();
  }
}

TEST(LyingIndex, CheckedRowsChangedInTheWalkStillPass) {
  IndexedTable t;
  WorkArea& a = t.open("LOW");
  a.setVerifyKeys(true);
  // Each row leaves the order as the walk passes it: the next step starts
  // from where its key was, and the rows it lands on are checked as they
  // are now.
  uint32_t seen = 0;
  for (a.goTop(); !a.eof(); a.skip()) {
    ++seen;
    a.fieldPut("CODE", Value("B" + a.fieldGet("CODE").text().substr(1)));
  }
  EXPECT_EQ(seen, kRows / 2);
  a.goTop();
  EXPECT_TRUE(a.eof());
  a.setOrder(std::string_view("CODE"));
  uint32_t rows = 0;
  for (a.goTop(); !a.eof(); a.skip()) ++rows;
  EXPECT_EQ(rows, kRows);
}

}  // namespace
