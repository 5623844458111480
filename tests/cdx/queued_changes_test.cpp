// A table held exclusively lets its tags queue key changes and apply them
// later in key order, and remembers the results of exact seeks. Readers in
// the same work area must still see every change at once, several changes to
// one row before a read must leave exactly the last state, and a remembered
// seek must answer as a fresh one would, also for the moves after it and
// where deleted rows come first under a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "scratch_table.h"
#include "xbase/cdx/index_check.h"

using namespace xbase;
using namespace cdxtest;

namespace {

// (code, recno) in the order's walk order, read through the work area.
std::vector<std::pair<std::string, uint32_t>> walk(WorkArea& a) {
  std::vector<std::pair<std::string, uint32_t>> got;
  for (a.goTop(); !a.eof(); a.skip(1)) got.emplace_back(a.fieldGet("CODE").text(), a.recno());
  return got;
}

// (code, recno) of every row in the order's walk order, from the model:
// `codes` holds each row's code by recno - 1.
std::vector<std::pair<std::string, uint32_t>> sortedEntries(const std::vector<std::string>& codes) {
  std::vector<std::pair<std::string, uint32_t>> e;
  for (uint32_t r = 1; r <= codes.size(); ++r) e.emplace_back(codes[r - 1], r);
  std::sort(e.begin(), e.end());
  return e;
}

// A table of 8-character codes held exclusively, with its order CODE in focus.
struct QueuedChanges : ::testing::Test {
  ScratchTable table{std::vector<FieldSpec>(1, FieldSpec{"CODE", 'C', 8, 0})};
  void SetUp() override {
    ASSERT_TRUE(table.area().used());
    table.area().orderCreate("t.cdx", "CODE", "CODE", "", false, false);
    table.area().setOrder(std::string_view("CODE"));
  }
};

TEST_F(QueuedChanges, ReadersInTheSameAreaSeeEveryChange) {
  Engine& engine = table.engine;
  WorkArea& a = table.area();

  std::mt19937 rng(5);
  std::vector<std::string> codes;  // by recno - 1
  auto randomCode = [&] {
    std::string c;
    for (int i = 0; i < 8; ++i) c += static_cast<char>('A' + rng() % 6);
    return c;
  };
  auto expected = [&] { return sortedEntries(codes); };

  for (int step = 0; step < 3000; ++step) {
    const auto op = codes.empty() ? 0 : rng() % 8;
    if (op < 4) {
      ASSERT_TRUE(a.append());
      codes.push_back(randomCode());
      a.fieldPut("CODE", Value(codes.back()));
    } else if (op < 7) {
      // Change a row's key, sometimes several times and back again before
      // anything reads the order.
      const auto r = static_cast<uint32_t>(1 + rng() % codes.size());
      a.goTo(r);
      const std::string before = codes[r - 1];
      for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i) {
        codes[r - 1] = randomCode();
        a.fieldPut("CODE", Value(codes[r - 1]));
        a.commit();
      }
      if (rng() % 3 == 0) {
        codes[r - 1] = before;
        a.fieldPut("CODE", Value(before));
      }
    } else {
      // A seek for a key written a moment ago finds it.
      const auto r = static_cast<uint32_t>(1 + rng() % codes.size());
      ASSERT_TRUE(a.seek(Value(codes[r - 1]))) << "step " << step;
      EXPECT_EQ(a.fieldGet("CODE").text(), codes[r - 1]);
    }
    if (step % 97 == 0) {
      ASSERT_EQ(walk(a), expected()) << "step " << step;
    }
  }
  ASSERT_EQ(walk(a), expected());
  EXPECT_EQ(a.keyCount(), codes.size());

  // Changes still queued when the table closes reach the file.
  a.goTo(1);
  codes[0] = "ZZZZZZZZ";
  a.fieldPut("CODE", Value(codes[0]));
  engine.closeAll();
  CdxIndex::Options o;
  auto idx = CdxIndex::open(table.dir.file("t.cdx"), o);
  const auto problems = cdxCheckIndex(*idx);
  ASSERT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(idx->findTag("CODE")->keyCount(), codes.size());
  idx.reset();
  ASSERT_TRUE(table.reopen());
  engine.current().orderListAdd("t.cdx");
  engine.current().setOrder(std::string_view("CODE"));
  EXPECT_EQ(walk(engine.current()), expected());
}

TEST_F(QueuedChanges, RepeatedSeeksAnswerAsAFreshSeekWould) {
  WorkArea& a = table.area();

  // Few distinct codes, so most seeks repeat and most codes have several
  // rows; the last two are sought long before any row has them.
  const std::vector<std::string> pool = {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD",
                                         "EEEEEEEE", "FFFFFFFF", "GGGGGGGG"};
  std::mt19937 rng(11);
  auto codeFor = [&](int step) { return pool[rng() % (step < 2000 ? pool.size() - 2 : pool.size())]; };
  std::vector<std::string> codes;  // by recno - 1

  for (int step = 0; step < 4000; ++step) {
    const auto op = codes.empty() ? 0 : rng() % 6;
    if (op < 2) {
      ASSERT_TRUE(a.append());
      codes.push_back(codeFor(step));
      a.fieldPut("CODE", Value(codes.back()));
    } else if (op < 3) {
      const auto r = static_cast<uint32_t>(1 + rng() % codes.size());
      a.goTo(r);
      codes[r - 1] = codeFor(step);
      a.fieldPut("CODE", Value(codes[r - 1]));
    } else {
      // The same few keys sought again and again, first or last match, then
      // a step to a neighbour in the order.
      const std::string& code = pool[rng() % pool.size()];
      const bool last = rng() % 2 == 0;
      const auto e = sortedEntries(codes);
      const auto lo = std::lower_bound(e.begin(), e.end(), std::make_pair(code, uint32_t{0}));
      const auto hi = std::upper_bound(e.begin(), e.end(), std::make_pair(code, UINT32_MAX));
      const bool present = lo != hi;
      ASSERT_EQ(a.seek(Value(code), false, last), present) << "step " << step;
      if (!present) {
        EXPECT_TRUE(a.eof()) << "step " << step;
        continue;
      }
      const auto at = last ? hi - 1 : lo;
      ASSERT_EQ(a.recno(), at->second) << "step " << step;
      const bool forward = rng() % 2 == 0;
      a.skip(forward ? 1 : -1);
      if (forward) {
        if (at + 1 == e.end()) EXPECT_TRUE(a.eof()) << "step " << step;
        else EXPECT_EQ(a.recno(), (at + 1)->second) << "step " << step;
      } else {
        if (at == e.begin()) EXPECT_TRUE(a.bof()) << "step " << step;
        else EXPECT_EQ(a.recno(), (at - 1)->second) << "step " << step;
      }
    }
  }
}

TEST_F(QueuedChanges, SeeksPastDeletedRowsFollowDeletionsAndRecalls) {
  WorkArea& a = table.area();
  ASSERT_TRUE(table.engine.settings().deletedHidden);

  // Few codes with many rows each; rows are deleted and recalled at random,
  // so the first visible row of a code keeps moving.
  const std::vector<std::string> pool = {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD"};
  std::mt19937 rng(23);
  std::vector<std::string> codes;  // by recno - 1
  std::vector<bool> deleted;       // by recno - 1

  for (int step = 0; step < 4000; ++step) {
    const auto op = codes.empty() ? 0 : rng() % 8;
    if (op < 2) {
      ASSERT_TRUE(a.append());
      codes.push_back(pool[rng() % pool.size()]);
      deleted.push_back(false);
      a.fieldPut("CODE", Value(codes.back()));
    } else if (op < 4) {
      const auto r = static_cast<uint32_t>(1 + rng() % codes.size());
      a.setOrder(0);
      a.goTo(r);
      if (op == 2) {
        codes[r - 1] = pool[rng() % pool.size()];
        a.fieldPut("CODE", Value(codes[r - 1]));
      } else {
        deleted[r - 1] = !deleted[r - 1];
        if (deleted[r - 1]) a.deleteRecord();
        else a.recall();
      }
      a.commit();
      a.setOrder(std::string_view("CODE"));
    } else {
      // The first row of the code that is not deleted, then the next one.
      const std::string& code = pool[rng() % pool.size()];
      std::vector<uint32_t> visible;
      for (uint32_t r = 1; r <= codes.size(); ++r)
        if (codes[r - 1] == code && !deleted[r - 1]) visible.push_back(r);
      ASSERT_EQ(a.seek(Value(code)), !visible.empty()) << "step " << step;
      if (visible.empty()) continue;
      ASSERT_EQ(a.recno(), visible[0]) << "step " << step;
      a.skip(1);
      if (visible.size() > 1) {
        EXPECT_EQ(a.recno(), visible[1]) << "step " << step;
      }
    }
  }
}

}  // namespace
