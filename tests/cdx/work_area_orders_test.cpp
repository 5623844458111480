// Orders kept by the index driver through a work area's appends, key
// changes, delete marks, FOR flips, pack and zap, checked after every step
// against keys computed here from a plain model of the rows, both through
// the pass over every key and in the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "scratch_table.h"
#include "xbase/cdx/cdx_driver.h"
#include "xbase/cdx/index_check.h"
#include "xbase/cdx/tag_cursor.h"
#include "xbase/core/codepage.h"

using namespace xbase;
using namespace cdxtest;

namespace {

// Model of one record. The row at index i stands for record i + 1, and a row marked deleted keeps
// its place until a pack, just as the record does.
struct Row {
  std::string code;
  double amt;
  bool deleted;
};

using Entries = std::vector<std::pair<std::string, uint32_t>>;

// Computes the keys an order must hold from the model alone. Deleted rows are included, because a
// delete mark does not take a key out of an order. AMT gets only the rows its FOR accepts: with
// amounts -2.5 and 3, just record 2 has an entry.
Entries expectedFor(const std::vector<Row>& rows, const std::string& tag) {
  Entries e;
  for (uint32_t r = 1; r <= rows.size(); ++r) {
    const Row& row = rows[r - 1];
    if (tag == "CODE") e.emplace_back(cdxCharacterKey(upper(row.code), 6), r);
    if (tag == "AMT" && row.amt > 0) {
      std::string k(8, '\0');
      cdxEncodeNumber(row.amt, reinterpret_cast<uint8_t*>(k.data()));
      e.emplace_back(k, r);
    }
  }
  // Sorts by key and then by record number. std::string compares its bytes as unsigned, so encoded
  // numbers with bytes above 0x7F still sort in index order.
  std::sort(e.begin(), e.end());
  return e;
}

TEST(WorkAreaOrders, RandomChangesKeepEveryOrderRight) {
  ScratchTable table(std::vector<FieldSpec>{{"CODE", 'C', 6, 0}, {"AMT", 'N', 8, 2}});
  ASSERT_TRUE(table.area().used());
  Engine& engine = table.engine;
  WorkArea& area = table.area();
  area.orderCreate("t.cdx", "CODE", "UPPER(CODE)", "", false, false);
  area.orderCreate("t.cdx", "AMT", "AMT", "AMT > 0", false, true);

  // The seed is fixed and the standard defines the output of mt19937, so a failing step comes back
  // on every run.
  std::mt19937 rng(11);
  std::vector<Row> rows;
  // One to six letters out of four, in mixed case: short codes repeat often, which gives duplicate
  // keys, and UPPER has something to change.
  auto randomCode = [&] {
    std::string c;
    for (size_t i = 0, n = 1 + rng() % 6; i < n; ++i) c += "aBcD"[rng() % 4];
    return c;
  };
  // Checks the open order first, with changes possibly unwritten, then commits, closes everything,
  // checks the index file by itself and opens the table again for the next step.
  auto verify = [&](int step) {
    // The pass over every key sees what the tree will hold, the changes
    // not yet written included, and no scope narrows it.
    WorkArea& open = engine.current();
    // The result is passed back to setOrder after the pass, so that verifying leaves the order in
    // use as it was.
    const std::string focus = open.setOrder(std::string_view("CODE"));
    // The keys hold only upper-case letters, 0x41 to 0x44, and "b" is 0x62. If the scope were
    // applied, the pass over CODE would give no keys at all.
    open.setScopeTop(Value(std::string("b")));
    for (const char* name : {"CODE", "AMT"}) {
      open.setOrder(std::string_view(name));
      Entries got;
      open.forEachKeyRun(
          [&](const KeyRun& run) {
            for (size_t i = 0; i < run.count; ++i) got.emplace_back(std::string(run.key(i)), run.recnos[i]);
          });
      // The pass is compared as a set of entries, whatever order they come in; the walk through
      // the file below checks the order too.
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, expectedFor(rows, name)) << "step " << step << " pass over " << name;
    }
    // The scope was set while CODE was in use and the loop ends on AMT, so CODE has to be selected
    // again before clearing.
    open.setOrder(std::string_view("CODE"));
    open.clearScope();
    open.setOrder(std::string_view(focus));
    area.commit();
    engine.closeAll();
    {
      CdxIndex::Options o;
      // The index is opened here without its table, so the key type is supplied by expression.
      o.keyType = [](const std::string& e, uint16_t) { return e == "AMT" ? CdxKeyType::Numeric : CdxKeyType::Character; };
      auto idx = CdxIndex::open(table.dir.file("t.cdx"), o);
      const auto problems = cdxCheckIndex(*idx);
      ASSERT_TRUE(problems.empty()) << "step " << step << ": " << problems.front();
      for (const char* name : {"CODE", "AMT"}) {
        CdxTagCursor c(*idx->findTag(name));
        Entries got;
        for (bool ok = c.first(); ok; ok = c.next()) got.emplace_back(c.key(), c.recno());
        // A descending walk also gives the record numbers of equal keys from high to low, so
        // reversing the whole list matches the expected ascending pairs.
        if (idx->findTag(name)->descending()) std::reverse(got.begin(), got.end());
        ASSERT_EQ(got, expectedFor(rows, name)) << "step " << step << " tag " << name;
      }
    }
    ASSERT_TRUE(table.reopen());
    engine.current().orderListAdd("t.cdx");
  };

  for (int step = 0; step < 120; ++step) {
    WorkArea& a = engine.current();
    // An empty table can only be appended to. Otherwise 4 draws in 10 append, one changes the
    // code, one the amount, two toggle the delete mark, one packs, and the last zaps one time in
    // four or changes nothing.
    const auto op = rows.empty() ? 0 : rng() % 10;
    if (op < 4) {
      ASSERT_TRUE(a.append());
      // Amounts run from -25 to 24.75 in quarters: a draw of 130 gives 30 / 4 = 7.5. Quarters are
      // exact in binary and fit two decimals, so the field returns the model's value unchanged.
      rows.push_back({randomCode(), static_cast<double>(static_cast<int>(rng() % 200) - 100) / 4, false});
      a.fieldPut("CODE", Value(rows.back().code));
      a.fieldPut("AMT", Value(rows.back().amt));
    } else if (op < 8) {
      const auto r = static_cast<uint32_t>(1 + rng() % rows.size());
      a.goTo(r);
      if (op == 4) {
        rows[r - 1].code = randomCode();
        a.fieldPut("CODE", Value(rows[r - 1].code));
      } else if (op == 5) {
        rows[r - 1].amt = -rows[r - 1].amt;  // flips the FOR result
        a.fieldPut("AMT", Value(rows[r - 1].amt));
      } else {
        rows[r - 1].deleted = !rows[r - 1].deleted;
        if (rows[r - 1].deleted) a.deleteRecord();
        else a.recall();
      }
    } else if (op == 8) {
      a.pack();
      // Erasing closes the gaps as the pack does: with record 2 of 3 deleted, record 3 becomes
      // record 2 in both.
      std::erase_if(rows, [](const Row& row) { return row.deleted; });
    } else if (rng() % 4 == 0) {
      a.zap();
      rows.clear();
    }
    // A failed ASSERT inside the lambda returns from the lambda only; this wrapper ends the test
    // at the first bad step.
    ASSERT_NO_FATAL_FAILURE(verify(step));
  }
}

// A pass over every key of a tag several levels deep, whose interior pages
// are read in runs that span leaves and pages of the levels around them:
// every key must come out once, as the tree holds it, leaves changed in
// memory and not yet written included.
TEST(WorkAreaOrders, APassOverADeepTagSeesEveryKeyOnceAsTheTreeHoldsIt) {
  ScratchTable table(std::vector<FieldSpec>{{"CODE", 'C', 120, 0}});
  WorkArea& area = table.area();
  area.orderCreate("t.cdx", "CODE", "UPPER(CODE)", "", false, false);
  std::mt19937 rng(5);
  std::vector<std::string> codes;
  auto randomCode = [&] {
    std::string c(120, ' ');
    for (size_t i = 0; i < 12; ++i) c[i] = "abcdefgh"[rng() % 8];
    return c;
  };
  auto pass = [&] {
    Entries got;
    table.area().forEachKeyRun([&](const KeyRun& run) {
      for (size_t i = 0; i < run.count; ++i) got.emplace_back(std::string(run.key(i)), run.recnos[i]);
    });
    std::sort(got.begin(), got.end());
    Entries want;
    for (uint32_t r = 1; r <= codes.size(); ++r) want.emplace_back(cdxCharacterKey(upper(codes[r - 1]), 120), r);
    std::sort(want.begin(), want.end());
    return got == want;
  };
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(area.append());
    codes.push_back(randomCode());
    area.fieldPut("CODE", Value(codes.back()));
  }
  area.commit();
  table.engine.closeAll();
  ASSERT_TRUE(table.reopen());
  table.area().orderListAdd("t.cdx");
  ASSERT_TRUE(pass());
  for (int i = 0; i < 200; ++i) {
    const auto r = static_cast<uint32_t>(1 + rng() % codes.size());
    table.area().goTo(r);
    codes[r - 1] = randomCode();
    table.area().fieldPut("CODE", Value(codes[r - 1]));
  }
  table.area().commit();
  EXPECT_TRUE(pass());
}

}  // namespace
