// The semaphore and record locks against a second real process, driven
// through pipes.
#include <gtest/gtest.h>

#include "common/child_process.h"
#include "platform/paths.h"
#include "support.h"
#include "tables/util.h"

using namespace tables;
using testing_support::ChildProcess;

namespace {

// Without a separator in the program path, `find_last_of` gives npos, which plus 1 wraps to 0, so
// the bare peer name remains.
std::string peerPath() {
  const std::string self = platform::programPath();
  return self.substr(0, self.find_last_of("\\/") + 1) + TABLES_PEER_NAME;
}

// Declaration order matters: `t` is built from `dir`, and destruction runs backwards, ending the
// peer and the engine before the directory object goes.
struct TwoProcessTest : ::testing::Test {
  tables_test::TempDir dir;
  tables_test::TestRt t{dir.path()};
  ChildProcess peer{peerPath()};
};

TEST_F(TwoProcessTest, SemaphoreHeldByAnotherProcessCannotBeTaken) {
  const std::string path = dir.file("sem.lck");
  const std::string handle = peer.ask("take " + path);  // creates the file
  ASSERT_NE(handle, "-1");
  EXPECT_EQ(SETSEMAFOR(t.rt, path), -1);
  EXPECT_EQ(peer.ask("release " + handle), "1");

  const long mine = SETSEMAFOR(t.rt, path);  // the file exists now
  ASSERT_NE(mine, -1);
  EXPECT_EQ(peer.ask("take " + path), "-1");
  EXPECT_TRUE(CLOSESEMAFOR(t.rt, mine));
  // The handle is spent after the first close, so a second close must report failure.
  EXPECT_FALSE(CLOSESEMAFOR(t.rt, mine));
  EXPECT_NE(peer.ask("take " + path), "-1");
}

TEST_F(TwoProcessTest, ReclockGivesUpAfterThirtyAttemptsWhileAnotherProcessHoldsTheRecord) {
  t.rt.engine.createTable("shared", {{"NAME", 'C', 10, 0}});
  ASSERT_TRUE(NETUSE(t.rt, "Shared", "shared"));
  ASSERT_TRUE(ADDREC(t.rt));
  ASSERT_TRUE(ADDREC(t.rt));
  // Frees what the appends locked, so that the peer can take record 1.
  t.rt.engine.current().unlock();
  ASSERT_EQ(peer.ask("lock " + dir.path() + " shared 1"), "1");

  t.rt.engine.current().goTo(1);
  EXPECT_FALSE(RECLOCK(t.rt));
  // Thirty waits of 100 ms would be three seconds; the fake clock only records them.
  EXPECT_EQ(t.clock->sleeps, std::vector<uint32_t>(30, 100));
  t.rt.engine.current().goTo(2);
  EXPECT_TRUE(RECLOCK(t.rt));
  // Still 30: the free record was locked at the first try, without another wait.
  EXPECT_EQ(t.clock->sleeps.size(), 30u);
}

TEST_F(TwoProcessTest, AddrecGivesUpAfterThirtyAttemptsWhileTheNewRecordsLockIsHeld) {
  t.rt.engine.createTable("shared", {{"NAME", 'C', 10, 0}});
  ASSERT_TRUE(NETUSE(t.rt, "Shared", "shared"));  // no index file: the plain lock layout
  ASSERT_TRUE(ADDREC(t.rt));
  t.rt.engine.current().unlock();
  // The lock byte of record 2: 0x40000000 + (2 - 1) * record length + header length.
  const uint64_t offset = 0x40000000ull + 1 * 11 + 65;
  // The offset is 1073741824 + 11 + 65 = 1073741900: a record is the deletion flag plus 10
  // characters, and the header is 32 + 32 + 1 bytes. The record does not exist yet, so its byte is
  // locked directly.
  ASSERT_EQ(peer.ask("rawlock " + dir.file("shared.dbf") + " " + std::to_string(offset)), "1");

  EXPECT_FALSE(ADDREC(t.rt));
  EXPECT_EQ(t.clock->sleeps, std::vector<uint32_t>(30, 100));
  // The failed append must leave no half-added record behind.
  EXPECT_EQ(t.rt.engine.current().recordCount(), 1u);
}

}  // namespace
