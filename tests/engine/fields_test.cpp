// Field reads and writes through a work area, and when buffered writes reach
// the file.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "xbase/core/date.h"
#include "xbase/core/error.h"
#include "xbase/expr/expression.h"

namespace engine_test {
namespace {

using xbase::Mode;
using xbase::Value;

using FieldsTest = EngineTest;

TEST_F(FieldsTest, ReadAndWriteByNameAndPosition) {
  xbase::WorkArea& wa = makePeople({"Ann"});
  // makePeople leaves the last appended row current, so a test moves to its row first.
  wa.goTop();
  EXPECT_EQ(wa.fieldCount(), 4);
  // Names are found in any case and positions count from 1, which leaves 0 free to mean an unknown
  // name.
  EXPECT_EQ(wa.fieldPos("amount"), 2);
  EXPECT_EQ(wa.fieldPos("nope"), 0);
  wa.fieldPut(3, Value(xbase::makeDate(2024, 2, 29)));
  wa.fieldPut("ok", Value(true));
  // AMOUNT has two decimals, so 12.345 is stored, and read back, as 12.35.
  wa.fieldPut("Amount", Value(12.345));
  EXPECT_EQ(trimmed(wa.fieldGet(1)), "Ann");
  EXPECT_DOUBLE_EQ(wa.fieldGet("AMOUNT").number(), 12.35);
  EXPECT_EQ(wa.fieldGet("born").date(), xbase::makeDate(2024, 2, 29));
  EXPECT_TRUE(wa.fieldGet(4).logical());
}

// A number read is remembered with its field's text: every way the text
// changes (a write, another record, a record image, a reopened table) must
// be seen, and a field of another kind reads as 0.
TEST_F(FieldsTest, NumbersReadFollowEveryChangeOfTheField) {
  xbase::WorkArea& wa = makePeople({"Ann", "Bob"});
  wa.goTo(1);
  EXPECT_EQ(wa.fieldNumber("AMOUNT"), 1);
  // The 1 read just above is remembered by now; this write has to displace it.
  wa.fieldPut("AMOUNT", Value(7.5));
  EXPECT_EQ(wa.fieldNumber("amount"), 7.5);
  wa.goTo(2);
  EXPECT_EQ(wa.fieldNumber("AMOUNT"), 2);
  std::vector<uint8_t> image(wa.table().recordLength());
  wa.goTo(1);
  // The image is copied out because the record buffer belongs to the current record, and the next
  // step moves to record 2.
  std::copy_n(wa.recordBuffer(), image.size(), image.begin());
  wa.goTo(2);
  // Record 2 last read as 2. Laying record 1's image over it must make the next read give 7.5,
  // without a move in between.
  wa.putRecordImage(image.data());
  EXPECT_EQ(wa.fieldNumber("AMOUNT"), 7.5);
  EXPECT_EQ(wa.fieldNumber("NAME"), 0);
  wa.close();
  ASSERT_EQ(engine.use("people", "People", Mode::Exclusive), xbase::OpenStatus::Ok);
  engine.current().goTo(1);
  EXPECT_EQ(engine.current().fieldNumber("AMOUNT"), 7.5);
  // An unknown name throws, whereas a known field that is not numeric, like NAME above, gives 0.
  EXPECT_THROW(engine.current().fieldNumber("NOPE"), xbase::Error);
}

TEST_F(FieldsTest, BadPositionsNamesAndKindsThrow) {
  xbase::WorkArea& wa = makePeople({"Ann"});
  wa.goTop();
  // With four fields the valid positions are 1 to 4: these are the values just outside both ends
  // and a negative one.
  for (int pos : {0, 5, -1}) {
    EXPECT_THROW(wa.fieldGet(pos), xbase::Error) << pos;
    EXPECT_THROW(wa.fieldPut(pos, Value(1)), xbase::Error) << pos;
  }
  EXPECT_THROW(wa.fieldGet("NOPE"), xbase::Error);
  EXPECT_THROW(wa.fieldPut("NAME", Value(1)), xbase::Error);
  // Caught by hand, since EXPECT_THROW would not let the test look at the file and the description
  // the error carries.
  try {
    wa.fieldPut("NOPE", Value(1));
    FAIL();
  } catch (const xbase::Error& e) {
    EXPECT_NE(e.file().find("people.dbf"), std::string::npos);
    EXPECT_NE(e.description().find("NOPE"), std::string::npos);
  }
}

TEST_F(FieldsTest, WritesReachTheFileAtTheNextMoveCommitOrClose) {
  makePeople({"A", "B"}, Mode::Shared);
  // A second engine has its own work area and buffer, so it sees a change only once that has
  // reached the file.
  xbase::Engine reader;
  reader.settings().defaultDirectory = dir.path();
  ASSERT_EQ(reader.use("people", "R", Mode::Shared), xbase::OpenStatus::Ok);
  xbase::WorkArea& other = reader.current();
  auto seen = [&](uint32_t r) {
    other.goTo(r);  // a shared goto re-reads
    return trimmed(other.fieldGet("NAME"));
  };

  xbase::WorkArea& wa = engine.current();
  wa.goTo(1);
  ASSERT_TRUE(wa.rlock());
  wa.fieldPut("NAME", Value("X"));
  EXPECT_EQ(trimmed(wa.fieldGet("NAME")), "X");  // the buffer holds it
  EXPECT_EQ(seen(1), "A");                       // the file does not yet
  // Leaving record 1 writes its buffer out, though nobody asked for a commit.
  wa.skip();
  EXPECT_EQ(seen(1), "X");

  // The lock taken above was for record 1; rlock without a number locks the current record.
  ASSERT_TRUE(wa.rlock());  // record 2 now
  wa.fieldPut("NAME", Value("Y"));
  wa.commit();
  EXPECT_EQ(seen(2), "Y");

  // No new lock is needed here: commit wrote the record but kept its lock.
  wa.fieldPut("NAME", Value("Z"));
  // Releasing the lock writes the buffer out first, so the next user to lock the record finds Z.
  wa.unlock();
  EXPECT_EQ(seen(2), "Z");

  wa.goTo(1);
  ASSERT_TRUE(wa.rlock());
  wa.deleteRecord();
  // Closing the area must carry out the pending deletion mark as well. The other engine then goes
  // to the record by number and re-reads it.
  engine.close("PEOPLE");
  other.goTo(1);
  EXPECT_TRUE(other.deleted());
}

TEST_F(FieldsTest, WritesAreRefusedWithoutALockAtTheEndAndWhenReadOnly) {
  makePeople({"A"}, Mode::Shared);
  xbase::WorkArea& wa = engine.current();
  wa.goTop();
  EXPECT_THROW(wa.fieldPut("NAME", Value("X")), xbase::Error);  // shared, not locked
  EXPECT_THROW(wa.deleteRecord(), xbase::Error);
  ASSERT_TRUE(wa.flock());
  wa.fieldPut("NAME", Value("X"));  // the table lock covers it
  wa.unlock();
  wa.goBottom();
  wa.skip();
  ASSERT_TRUE(wa.eof());
  // The table is locked again so that the refusal below can come only from standing past the last
  // row, not from a missing lock.
  ASSERT_TRUE(wa.flock());
  EXPECT_THROW(wa.fieldPut("NAME", Value("Y")), xbase::Error);  // no current record
  wa.close();

  ASSERT_EQ(engine.use("people", "RO", Mode::ReadOnly), xbase::OpenStatus::Ok);
  xbase::WorkArea& ro = engine.current();
  ro.goTop();
  // X was written under the table lock; the refused writes before and after it left no trace.
  EXPECT_EQ(trimmed(ro.fieldGet("NAME")), "X");
  EXPECT_THROW(ro.fieldPut("NAME", Value("Y")), xbase::Error);
  EXPECT_THROW(ro.append(), xbase::Error);
  EXPECT_THROW(ro.pack(), xbase::Error);
}

TEST_F(FieldsTest, PackAndZapNeedExclusiveUse) {
  xbase::WorkArea& wa = makePeople({"A", "B", "C"});
  wa.goTo(2);
  // This only marks record 2. pack then removes it and C moves up from record 3 to record 2.
  wa.deleteRecord();
  wa.pack();
  EXPECT_EQ(wa.recordCount(), 2u);
  EXPECT_EQ(walk(wa), (std::vector<std::string>{"A", "C"}));
  wa.close();

  ASSERT_EQ(engine.use("people", "", Mode::Shared), xbase::OpenStatus::Ok);
  // Shared use is refused before anything is lost; the same call succeeds once the table is
  // reopened exclusively.
  EXPECT_THROW(engine.current().zap(), xbase::Error);
  engine.current().close();
  ASSERT_EQ(engine.use("people", "", Mode::Exclusive), xbase::OpenStatus::Ok);
  engine.current().zap();
  EXPECT_EQ(engine.current().recordCount(), 0u);
  EXPECT_TRUE(engine.current().eof());
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

TEST_F(FieldsTest, ExpressionsCanBeEvaluatedOnAnotherRecordImage) {
  xbase::WorkArea& wa = makePeople({"Ann", "Bob"});
  xbase::Expression key = xbase::Expression::compile("UPPER(NAME)", wa);
  wa.goTo(1);
  std::vector<uint8_t> second(wa.table().recordLength());
  // Reads record 2 straight from the table into a separate buffer, leaving the work area on record
  // 1.
  wa.table().read(2, second.data());
  {
    // While this object lives, the compiled key takes its fields from the given image. The end of
    // the block puts the area's own record back, hence ANN afterwards.
    xbase::WorkArea::EvalOn on(wa, second.data());
    EXPECT_EQ(trimmed(key.eval()), "BOB");
  }
  EXPECT_EQ(trimmed(key.eval()), "ANN");
}

}  // namespace
}  // namespace engine_test
