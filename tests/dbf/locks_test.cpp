// Scheme-3 lock ranges, checked from a second open file in this process and
// from a second process driven through pipes.
#include <gtest/gtest.h>

#include "common/child_process.h"
#include "temp_dir.h"
#include "xbase/dbf/table.h"

namespace {

using platform::OpenMode;
using xbase::LockLayout;
using xbase::Table;
using xbase::Value;

// Header 161, record 13: ID N4, NAME C4, A N2, B N2.
std::string makeTable(const dbf_test::TempDir& dir, int rows) {
  const std::string path = dir.file("l.dbf");
  auto t = Table::create(path, {{"ID", 'N', 4, 0}, {"NAME", 'C', 4, 0}, {"A", 'N', 2, 0}, {"B", 'N', 2, 0}});
  // One buffer serves all rows: blankRecord clears it each time round, so NAME, which is not set
  // here, stays blank. A and B start at 0 because the update test counts up from there.
  std::vector<uint8_t> r(t->recordLength());
  for (int i = 1; i <= rows; ++i) {
    t->blankRecord(r.data());
    t->putField(r.data(), 0, Value(i));
    t->putField(r.data(), 2, Value(0));
    t->putField(r.data(), 3, Value(0));
    t->append(r.data());
  }
  return path;
}

// Expected lock bytes for one layout, written out as numbers so that the test does not repeat the
// engine's own arithmetic. The table range covers tableLen bytes from tableFrom, so tableFrom +
// tableLen is the first byte outside it.
struct LayoutCase {
  LockLayout layout;
  uint64_t record5;  // the byte of record 5
  uint64_t tableFrom, tableLen;
  uint64_t append;
};
// Indexed layout counts down from 0x7FFFFFFE: record 5 is 0x7FFFFFFE - 5 = 0x7FFFFFF9, and the
// table range ends just below the append byte, 0x77FFFFFF + 0x07FFFFFF = 0x7FFFFFFE. Plain layout
// adds the record's file offset to 0x40000000: record 5 starts at 161 + 4 * 13 = 213. There the
// append byte lies just before the table range instead.
const LayoutCase kLayouts[] = {
    {LockLayout::Indexed, 0x7FFFFFF9, 0x77FFFFFF, 0x07FFFFFF, 0x7FFFFFFE},
    {LockLayout::Plain, 0x40000000ull + 4 * 13 + 161, 0x40000001, 0x3FFFFFFD, 0x40000000},
};

TEST(TableLocks, RecordTableAndAppendLocksUseTheSchemeThreeBytes) {
  for (const auto& c : kLayouts) {
    SCOPED_TRACE(c.layout == LockLayout::Indexed ? "indexed" : "plain");
    dbf_test::TempDir dir;
    const std::string path = makeTable(dir, 6);
    auto t = Table::open(path, OpenMode::Shared);
    t->setLockLayout(c.layout);
    // This handle locks raw byte offsets, so it tests where the table's locks really lie and not
    // only that two tables agree with each other.
    auto other = platform::File::open(path, OpenMode::Shared).file;
    ASSERT_TRUE(t && other);

    ASSERT_TRUE(t->tryLockRecord(5));
    EXPECT_FALSE(other->tryLock(c.record5, 1));
    // The neighbour lies one byte up in the indexed layout, which counts down, and one record
    // length of 13 bytes down in the plain one.
    const uint64_t record4 = c.layout == LockLayout::Indexed ? c.record5 + 1 : c.record5 - 13;
    EXPECT_TRUE(other->tryLock(record4, 1)) << "only record 5 is taken";
    other->unlock(record4, 1);
    t->unlockRecord(5);
    EXPECT_TRUE(other->tryLock(c.record5, 1));
    EXPECT_FALSE(t->tryLockRecord(5)) << "another holder refuses at once";
    other->unlock(c.record5, 1);

    ASSERT_TRUE(t->tryLockTable());
    EXPECT_FALSE(other->tryLock(c.tableFrom, 1));
    EXPECT_FALSE(other->tryLock(c.tableFrom + c.tableLen - 1, 1));
    // In both layouts this is 0x7FFFFFFE, the byte just past the range; in the indexed layout it
    // is also the append byte, so a table lock leaves that one free.
    EXPECT_TRUE(other->tryLock(c.tableFrom + c.tableLen, 1));
    other->unlock(c.tableFrom + c.tableLen, 1);
    t->unlockTable();

    // A shared append leaves the new record locked and the append byte free.
    std::vector<uint8_t> r(t->recordLength());
    t->blankRecord(r.data());
    ASSERT_EQ(t->append(r.data()), 7u);
    EXPECT_TRUE(other->tryLock(c.append, 1));
    const uint64_t record7 = c.layout == LockLayout::Indexed ? 0x7FFFFFFEull - 7 : 0x40000000ull + 6 * 13 + 161;
    EXPECT_FALSE(other->tryLock(record7, 1));
    // An append whose new record is locked elsewhere is refused, not written.
    t->unlockRecord(7);
    const uint64_t record8 = c.layout == LockLayout::Indexed ? 0x7FFFFFFEull - 8 : 0x40000000ull + 7 * 13 + 161;
    ASSERT_TRUE(other->tryLock(record8, 1));
    // The append byte must be free again here, so that the refusal below can come only from the
    // lock on record 8.
    other->unlock(c.append, 1);
    // Record numbers start at 1, so 0 stands for a refused append; the count staying at 7 shows
    // that the header was not moved on either.
    EXPECT_EQ(t->append(r.data()), 0u);
    EXPECT_EQ(t->recordCount(), 7u);
  }
}

TEST(TableLocks, ExclusiveTablesTakeNoOsLocks) {
  dbf_test::TempDir dir;
  // makeTable's own table handle is gone when it returns; an exclusive open needs that.
  auto t = Table::open(makeTable(dir, 2), OpenMode::Exclusive);
  EXPECT_TRUE(t->tryLockRecord(1));
  EXPECT_TRUE(t->tryLockTable());
}

// Each test starts with a three-row table on disk before the peer opens it. The peer and the table
// are locals of the test body, so they are destroyed before dir removes the folder.
class TwoProcesses : public ::testing::Test {
 protected:
  void SetUp() override { path = makeTable(dir, 3); }
  // The layout named here must match the one the test sets on its own table; otherwise the two
  // sides would lock different bytes for the same record.
  std::string start(testing_support::ChildProcess& p, const char* layout) { return p.ask("open " + path + " " + layout); }
  static std::string peerProgram() { return std::string(TEST_HELPERS_DIR) + "/" + TABLE_PEER_NAME; }
  dbf_test::TempDir dir;
  std::string path;
};

TEST_F(TwoProcesses, RecordLockHeldByOneIsRefusedToTheOther) {
  for (const char* layout : {"indexed", "plain"}) {
    SCOPED_TRACE(layout);
    testing_support::ChildProcess peer(peerProgram());
    ASSERT_EQ(start(peer, layout), "ok");
    auto t = Table::open(path, OpenMode::Shared);
    t->setLockLayout(std::string(layout) == "indexed" ? LockLayout::Indexed : LockLayout::Plain);
    ASSERT_EQ(peer.ask("lock 2"), "ok");
    EXPECT_FALSE(t->tryLockRecord(2));
    EXPECT_TRUE(t->tryLockRecord(3));
    EXPECT_EQ(peer.ask("lock 3"), "refused");
    EXPECT_EQ(peer.ask("unlock 2"), "ok");
    EXPECT_TRUE(t->tryLockRecord(2));
  }
}

TEST_F(TwoProcesses, RowAppendedByOneIsSeenByTheOther) {
  testing_support::ChildProcess peer(peerProgram());
  ASSERT_EQ(start(peer, "indexed"), "ok");
  auto t = Table::open(path, OpenMode::Shared);
  t->setLockLayout(LockLayout::Indexed);
  EXPECT_EQ(peer.ask("append 77"), "4");
  // The table was opened while it had three rows, so a count of 4 shows that it does not rely on
  // the number read at opening.
  ASSERT_EQ(t->recordCount(), 4u);
  std::vector<uint8_t> r(t->recordLength());
  t->read(4, r.data());
  EXPECT_EQ(t->getField(r.data(), 0).number(), 77.0);
  t->putField(r.data(), 0, Value(88));
  EXPECT_EQ(t->append(r.data()), 5u);
  // A shared append leaves its new record locked, so the lock is given back before the peer works
  // with row 5.
  t->unlockRecord(5);
  EXPECT_EQ(peer.ask("count"), "5");
  EXPECT_EQ(peer.ask("get 5 ID"), "88");
  // Exclusive use is refused while the peer has the table open.
  platform::OpenStatus status = platform::OpenStatus::Ok;
  EXPECT_EQ(Table::open(path, OpenMode::Exclusive, &status), nullptr);
  EXPECT_EQ(status, platform::OpenStatus::SharingViolation);
}

TEST_F(TwoProcesses, AlternatingUpdatesOfOneRecordLoseNoChange) {
  testing_support::ChildProcess peer(peerProgram());
  ASSERT_EQ(start(peer, "indexed"), "ok");
  auto t = Table::open(path, OpenMode::Shared);
  t->setLockLayout(LockLayout::Indexed);
  const int a = t->fieldIndex("A");
  std::vector<uint8_t> r(t->recordLength());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(t->tryLockRecord(2));
    // The read has to come after the lock. write puts the whole record back, so a copy read
    // earlier would carry an old B and undo the peer's last bump.
    t->read(2, r.data());
    t->putField(r.data(), a, Value(t->getField(r.data(), a).number() + 1));
    t->write(2, r.data());
    t->unlockRecord(2);
    ASSERT_EQ(peer.ask("bump 2 B"), "ok");
  }
  // The buffer still holds the record as it was before the peer's final bump, with B at 19, so it
  // is read afresh.
  t->read(2, r.data());
  EXPECT_EQ(t->getField(r.data(), a).number(), 20.0);
  EXPECT_EQ(t->getField(r.data(), t->fieldIndex("B")).number(), 20.0);
  EXPECT_EQ(peer.ask("get 2 A"), "20");
}

}  // namespace
