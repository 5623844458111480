/*
 * Checks how whole records move between a table row and value lists, and how new rows get their
 * identifier, user stamp and lock. The fixture creates one table of character, numeric, date,
 * logical and memo fields in a temporary directory. Tests open it through NETUSE, add rows with
 * ADDREC, then scatter, gather or put fields and inspect the row, the lock list and the captured
 * console. Waits are recorded by the test clock, so lock retries can be counted.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "tables/util.h"
#include "xbase/core/codepage.h"
#include "xbase/core/date.h"

using namespace tables;
using xbase::Value;

namespace {

class FieldTransferTest : public ::testing::Test {
 protected:
  FieldTransferTest() {
    // The field order is part of the tests: items are addressed by position, so ROWID is item 0,
    // NAME 1, AMOUNT 2 and NOTE 5, and the field count of 8 appears in many expected results.
    // Adding or moving a field means changing those.
    t.rt.engine.createTable("docs", {{"ROWID", 'C', 22, 0},
                                     {"NAME", 'C', 10, 0},
                                     {"AMOUNT", 'N', 10, 2},
                                     {"DAY", 'D', 8, 0},
                                     {"OK", 'L', 1, 0},
                                     {"NOTE", 'M', 10, 0},
                                     {"USER_CODE", 'C', 6, 0},
                                     {"USER_DATE", 'D', 8, 0}});
  }
  // Opens docs under `alias` and appends a first record through ADDREC.
  xbase::WorkArea& open(std::string_view alias, bool exclusive = false) {
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed open is recorded
    // and the test runs on. NETUSE makes the opened area current, which is why current() is the
    // one to return.
    EXPECT_TRUE(NETUSE(t.rt, alias, "docs", exclusive));
    return t.rt.engine.current();
  }
  // Fills the record while ADDREC's lock is still held, then unlocks, so a test starts with no
  // locks of its own. ROWID stays as ADDREC made it.
  xbase::WorkArea& openWithRecord(std::string_view alias = "Docs") {
    xbase::WorkArea& area = open(alias);
    EXPECT_TRUE(ADDREC(t.rt));
    area.fieldPut("NAME", Value("first"));
    area.fieldPut("AMOUNT", Value(12.5));
    area.fieldPut("DAY", Value(xbase::makeDate(2024, 2, 29)));
    area.fieldPut("OK", Value(true));
    area.fieldPut("NOTE", Value("a memo"));
    area.unlock();
    return area;
  }
  // Builds the whole expected text, breaks included. `type` is the field's type and `kind` the
  // value's, so a date put into NAME gives 'C' and then 'D'.
  std::string typeMessage(const std::string& alias, const std::string& field, char type, char kind) {
    return "\r\n" + OEM("FIELDPUT_X - несоответствие типа переменной типу поля в базе!").str() + "\r\n" +
           OEM(" Алиас - ").str() + alias + OEM("; Поле = ").str() + field + "\r\n" + OEM(" Тип поля - ").str() +
           type + OEM("; Тип переменной - ").str() + kind + "\r\n" + OEM(" Таблица - ").str() + dir.file("docs.dbf");
  }

  tables_test::TempDir dir;
  tables_test::TestRt t{dir.path()};
};

TEST_F(FieldTransferTest, AddrecGivesANewRowidAndKeepsTheRecordLocked) {
  xbase::WorkArea& area = openWithRecord();
  // Record 1 was added and unlocked by openWithRecord, so this makes record 2 and its lock is the
  // only one listed.
  ASSERT_TRUE(ADDREC(t.rt));
  EXPECT_EQ(area.recno(), 2u);
  EXPECT_EQ(area.lockedRecords(), std::vector<uint32_t>{2});
  const std::string id = area.fieldGet("ROWID").text();
  EXPECT_EQ(id.size(), 22u);
  EXPECT_NE(id, std::string(22, ' '));
  area.goTo(1);
  EXPECT_NE(area.fieldGet("ROWID").text(), id);
  EXPECT_TRUE(t.clock->sleeps.empty());
}

// Both aliases open the same table, so the alias alone decides the stamp. "IVAN" comes back with
// two blanks because USER_CODE is six wide.
TEST_F(FieldTransferTest, AddrecStampsTheUserOnlyUnderAnOperationsJournalAlias) {
  t.rt.setVar("V9_USER_IDENT", "IVAN");
  xbase::WorkArea& main = open("Main00");
  ASSERT_TRUE(ADDREC(t.rt));
  EXPECT_EQ(main.fieldGet("USER_CODE").text(), "IVAN  ");
  EXPECT_EQ(main.fieldGet("USER_DATE").date(), xbase::makeDate(2024, 3, 15));
  main.close();

  xbase::WorkArea& ledger = open("MLedger");
  ASSERT_TRUE(ADDREC(t.rt));
  EXPECT_EQ(ledger.fieldGet("USER_CODE").text(), "      ");
  EXPECT_TRUE(ledger.fieldGet("USER_DATE").date().empty());
}

TEST_F(FieldTransferTest, ScatterFillsOnePlacePerFieldAndNothingBeyond) {
  openWithRecord();
  const Value all = SCATTER(t.rt);
  ASSERT_EQ(all.items().size(), 8u);
  EXPECT_EQ(tables_test::trimmed(all.items()[1]), "first");
  EXPECT_EQ(all.items()[2], Value(12.5));
  EXPECT_EQ(all.items()[5], Value("a memo"));

  // A list passed in is filled in place and handed back. With 11 items for 8 fields, indexes 8 to
  // 10 lose their "x" and become NIL.
  const Value longer = Value::list(xbase::List(11, Value("x")));
  const Value same = SCATTER(t.rt, longer);
  EXPECT_EQ(same.listPtr(), longer.listPtr());
  for (size_t i = 8; i < 11; ++i) EXPECT_TRUE(longer.items()[i].isNil());

  const Value pairs = SCATTERS(t.rt);
  ASSERT_EQ(pairs.items().size(), 8u);
  EXPECT_EQ(pairs.items()[2].items()[0], Value("AMOUNT"));
  EXPECT_EQ(pairs.items()[2].items()[1], Value(12.5));
}

TEST_F(FieldTransferTest, GatherCopiesEverythingButTheRowidUnlessForced) {
  xbase::WorkArea& area = openWithRecord();
  const Value copy = SCATTER(t.rt);
  ASSERT_TRUE(ADDREC(t.rt));
  const Value fresh = area.fieldGet("ROWID");
  area.unlock();

  // The result is the field count, not the number of fields written: it is 8 although ROWID was
  // skipped. The record was unlocked just before, so the empty lock list below shows that GATHER
  // let go of the lock it took.
  EXPECT_EQ(GATHER(t.rt, copy), 8);
  EXPECT_EQ(area.fieldGet("ROWID"), fresh);
  EXPECT_EQ(tables_test::trimmed(area.fieldGet("NAME")), "first");
  EXPECT_EQ(area.fieldGet("DAY").date(), xbase::makeDate(2024, 2, 29));
  EXPECT_EQ(area.fieldGet("NOTE"), Value("a memo"));
  EXPECT_TRUE(area.lockedRecords().empty());

  EXPECT_EQ(GATHER(t.rt, copy, true), 8);
  EXPECT_EQ(area.fieldGet("ROWID"), copy.items()[0]);
  EXPECT_EQ(t.rt.console.captured(), "");
}

TEST_F(FieldTransferTest, GatherLeavesTheCallersLocksAndReleasesItsOwn) {
  xbase::WorkArea& area = openWithRecord();
  ASSERT_TRUE(ADDREC(t.rt));
  area.unlock();
  area.goTo(1);
  ASSERT_TRUE(area.rlock());
  // A second lock beside the current record's: GATHER on record 1 must neither drop it nor release
  // the lock the caller already had on 1.
  ASSERT_TRUE(area.rlock(2));
  GATHER(t.rt, Value::list({Value(), Value("kept")}));
  EXPECT_EQ(area.lockedRecords(), (std::vector<uint32_t>{1, 2}));
  area.unlock();

  // Now nothing is locked, so GATHER has to lock record 2 itself and release it afterwards.
  area.goTo(2);
  GATHER(t.rt, Value::list({Value(), Value("second")}));
  EXPECT_TRUE(area.lockedRecords().empty());
  EXPECT_EQ(tables_test::trimmed(area.fieldGet("NAME")), "second");
}

TEST_F(FieldTransferTest, GatherReportsAKindMismatchAndWritesTheOtherFields) {
  xbase::WorkArea& area = openWithRecord();
  // Item 1 is a date meant for the character field NAME and is the only one reported. The NIL
  // items and the two surplus ones at the end pass without a message.
  const Value list = Value::list({Value(), Value(xbase::makeDate(2024, 1, 1)), Value(7), Value(), Value(),
                                  Value("memo text"), Value("U1"), Value(), Value("surplus"), Value(1)});
  EXPECT_EQ(GATHER(t.rt, list), 8);
  EXPECT_EQ(tables_test::trimmed(area.fieldGet("NAME")), "first");
  EXPECT_EQ(area.fieldGet("AMOUNT"), Value(7));
  EXPECT_EQ(area.fieldGet("NOTE"), Value("memo text"));
  EXPECT_EQ(tables_test::trimmed(area.fieldGet("USER_CODE")), "U1");
  EXPECT_EQ(t.rt.console.captured(), typeMessage("Docs", "NAME", 'C', 'D'));
}

TEST_F(FieldTransferTest, FieldputXRejectsAPositionOutsideTheRecord) {
  xbase::WorkArea& area = openWithRecord();
  ASSERT_TRUE(area.rlock());
  FIELDPUT_X(t.rt, 9, Value("x"));
  FIELDPUT_X(t.rt, 0, Value("x"));
  // Valid positions run from 1 to 8. The two calls above each print the message, while a NIL value
  // returns before the position is reported, hence exactly two copies.
  FIELDPUT_X(t.rt, 9, Value());  // NIL: nothing at all
  const std::string one = "\r\n" + OEM("FIELDPUT_X - размер массива превышает к-во полей!").str() + "\r\n" +
                          OEM(" Алиас - ").str() + "Docs\r\n" + OEM(" Таблица - ").str() + dir.file("docs.dbf");
  EXPECT_EQ(t.rt.console.captured(), one + one);
  FIELDPUT_X(t.rt, 1, Value("forced"), Value("Y"));
  EXPECT_EQ(tables_test::trimmed(area.fieldGet("ROWID")), "forced");
}

TEST_F(FieldTransferTest, GathersWritesByNameWithoutChecks) {
  xbase::WorkArea& area = openWithRecord();
  // Names match in any letter case, and ROWID is written without a force flag. The unknown name
  // and the item that is not a pair are passed over, and the pair after them is still written.
  const Value pairs = Value::list({Value::list({"rowid", "by name"}), Value::list({"NOSUCH", 1}), Value("junk"),
                                   Value::list({"AMOUNT", 3.25})});
  EXPECT_EQ(GATHERS(t.rt, pairs), 8);
  EXPECT_EQ(tables_test::trimmed(area.fieldGet("ROWID")), "by name");
  EXPECT_EQ(area.fieldGet("AMOUNT"), Value(3.25));
  EXPECT_TRUE(area.lockedRecords().empty());
}

TEST_F(FieldTransferTest, GatherWritesNothingWhenTheRecordStaysLockedByAnotherUser) {
  xbase::WorkArea& area = openWithRecord();
  tables_test::TestRt other(dir.path());
  ASSERT_TRUE(NETUSE(other.rt, "Docs", "docs"));
  other.rt.engine.current().goTo(1);
  ASSERT_TRUE(RECLOCK(other.rt));

  area.goTo(1);
  EXPECT_EQ(GATHER(t.rt, Value::list({Value(), Value("lost")})), 8);
  // GATHER waits 30 times, 100 each, before giving up on the lock held by the other context. It
  // still answers 8, so the result does not tell whether anything was written.
  EXPECT_EQ(t.clock->sleeps, std::vector<uint32_t>(30, 100));
  other.rt.engine.current().unlock();
  area.goTo(1);
  EXPECT_EQ(tables_test::trimmed(area.fieldGet("NAME")), "first");
  EXPECT_TRUE(RECLOCK(t.rt));
  // With the other lock gone, RECLOCK succeeds at once and adds no wait to the 30.
  EXPECT_EQ(t.clock->sleeps.size(), 30u);
}

}  // namespace
