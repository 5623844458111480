// Share modes and byte-range locks across two real processes: this test and
// the lock peer beside it, driven through pipes.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/child_process.h"
#include "common/lock_waiters.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "common/temp_dir.h"

using platform::File;
using platform::LockKind;
using platform::OpenMode;
using testing_support::ChildProcess;
using testing_support::blockedWaiterSeen;
using testing_support::TempDir;

namespace {

// The peer is found beside the running test program, whatever the working directory. With no
// separator in the path, find_last_of gives npos, npos + 1 wraps to 0, and the bare name is left.
std::string peerPath() {
  const std::string self = platform::programPath();
  return self.substr(0, self.find_last_of("\\/") + 1) + LOCK_PEER_NAME;
}

// Sixteen digits and the final NUL fit in the 20 bytes. There is no 0x prefix and the letters are
// lower case, so 0x7FFFFFFE is sent as "7ffffffe", the form that later tests write out by hand.
std::string hex(uint64_t v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string range(uint64_t offset, uint64_t len) { return hex(offset) + " " + hex(len); }

// Members are built in the order written, so the file exists before the peer starts, and they are
// destroyed in reverse, the peer before the directory.
class TwoProcesses : public ::testing::Test {
 protected:
  TempDir dir;
  // 600 plain bytes, no real table header. The lock offsets used below lie far past the end of the
  // file; locking does not need the bytes to exist.
  std::string table = dir.write("main.dbf", std::string(600, 'x'));
  ChildProcess peer{peerPath()};

  // The caller owns the handle, and this process's share mode lasts as long as it does.
  std::unique_ptr<File> openHere(OpenMode mode) {
    auto r = File::open(table, mode);
    EXPECT_TRUE(r) << r.message;
    return std::move(r.file);
  }
  void peerOpens(const char* mode) { ASSERT_EQ(peer.ask(std::string("open ") + mode + " " + table), "ok"); }
};

struct ShareCase {
  OpenMode held;
  const char* peerMode;
  const char* answer;
};

// Read access does not soften an exclusive open: the read-only variants conflict just as the
// writing ones do, whichever side holds the file first.
TEST_F(TwoProcesses, ShareModesConflictAsTheDriverExpects) {
  const ShareCase cases[] = {
      {OpenMode::Shared, "shared", "ok"},
      {OpenMode::Shared, "shared-ro", "ok"},
      {OpenMode::SharedReadOnly, "shared", "ok"},
      {OpenMode::Shared, "exclusive", "sharing"},
      {OpenMode::Shared, "exclusive-ro", "sharing"},
      {OpenMode::Shared, "create", "sharing"},
      {OpenMode::SharedReadOnly, "exclusive", "sharing"},
      {OpenMode::Exclusive, "shared", "sharing"},
      {OpenMode::Exclusive, "shared-ro", "sharing"},
      {OpenMode::Exclusive, "exclusive", "sharing"},
      {OpenMode::ExclusiveReadOnly, "shared-ro", "sharing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("held mode ") + std::to_string(static_cast<int>(c.held)) + ", peer " + c.peerMode);
    auto held = openHere(c.held);
    EXPECT_EQ(peer.ask(std::string("open ") + c.peerMode + " " + table), c.answer);
    // The peer answers "ok" here even when its open was refused, so one sequence serves all rows.
    // The local handle ends with the iteration, leaving the file free for the next pair.
    EXPECT_EQ(peer.ask("close"), "ok");
  }
  // A refused create must not have emptied the file.
  EXPECT_EQ(openHere(OpenMode::SharedReadOnly)->size(), 600u);
  // With nothing held here, the peer gets the file exclusively, and then
  // this process is refused.
  peerOpens("exclusive");
  auto r = File::open(table, OpenMode::Shared);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.status, platform::OpenStatus::SharingViolation);
}

// Covers the bytes from offset to offset + len - 1.
struct LockRange {
  const char* what;
  uint64_t offset, len;
};

TEST_F(TwoProcesses, LocksAtTheTableLockOffsetsExcludeTheOtherProcess) {
  // With an index a record's byte is 0x7FFFFFFE - recno: record 5 gives 0x7FFFFFF9, and the append
  // byte is the place of record 0. The table range ends at 0x77FFFFFF + 0x07FFFFFF - 1 =
  // 0x7FFFFFFD, the byte of record 1. Without an index the byte is 0x40000000 plus the record's
  // place in the file: 161 + 4 * 41 = 325 = 0x145.
  const LockRange ranges[] = {
      {"record 1, indexed", 0x7FFFFFFD, 1},
      {"record 5, indexed", 0x7FFFFFF9, 1},
      {"append, indexed", 0x7FFFFFFE, 1},
      {"table, indexed", 0x77FFFFFF, 0x07FFFFFF},
      {"record 5, no index (header 161, record 41)", 0x40000145, 1},
      {"table, no index", 0x40000001, 0x3FFFFFFD},
      {"append, no index", 0x40000000, 1},
  };
  auto here = openHere(OpenMode::Shared);
  peerOpens("shared");
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(here->tryLock(r.offset, r.len));
    EXPECT_EQ(peer.ask("trylock " + range(r.offset, r.len) + " x"), "refused");
    EXPECT_EQ(peer.ask("trylock " + range(r.offset + r.len - 1, 1) + " s"), "refused") << "last byte";
    // The bytes on either side are free.
    EXPECT_EQ(peer.ask("trylock " + range(r.offset - 1, 1) + " x"), "granted");
    // Neighbours must be given back at once: the byte after record 1 is 0x7FFFFFFE, which this
    // process locks itself in the append case.
    EXPECT_EQ(peer.ask("unlock " + range(r.offset - 1, 1)), "ok");
    EXPECT_EQ(peer.ask("trylock " + range(r.offset + r.len, 1) + " x"), "granted");
    EXPECT_EQ(peer.ask("unlock " + range(r.offset + r.len, 1)), "ok");

    here->unlock(r.offset, r.len);
    EXPECT_EQ(peer.ask("trylock " + range(r.offset, r.len) + " x"), "granted");
    EXPECT_FALSE(here->tryLock(r.offset, r.len)) << "and now the other way round";
    EXPECT_EQ(peer.ask("unlock " + range(r.offset, r.len)), "ok");
  }
}

// One record's byte is enough to refuse the whole table lock, because 0x7FFFFFF9 lies within
// 0x77FFFFFF to 0x7FFFFFFD.
TEST_F(TwoProcesses, RecordAndTableLocksExcludeEachOtherInTheIndexedLayout) {
  auto here = openHere(OpenMode::Shared);
  peerOpens("shared");
  ASSERT_TRUE(here->tryLock(0x7FFFFFF9, 1));  // record 5
  EXPECT_EQ(peer.ask("trylock " + range(0x77FFFFFF, 0x07FFFFFF) + " x"), "refused");
  here->unlock(0x7FFFFFF9, 1);
  EXPECT_EQ(peer.ask("trylock " + range(0x77FFFFFF, 0x07FFFFFF) + " x"), "granted");
  EXPECT_FALSE(here->tryLock(0x7FFFFFF9, 1));
  EXPECT_TRUE(here->tryLock(0x7FFFFFFE, 1)) << "the append lock lies outside the table lock";
}

TEST_F(TwoProcesses, SharedLocksCoexistAcrossProcesses) {
  auto here = openHere(OpenMode::Shared);
  peerOpens("shared");
  ASSERT_TRUE(here->tryLock(0x7FFFFFFE, 1, LockKind::Shared));
  EXPECT_EQ(peer.ask("trylock 7ffffffe 1 s"), "granted");
  // The peer drops its own shared lock first, so the refusal that follows comes from the lock held
  // here.
  EXPECT_EQ(peer.ask("unlock 7ffffffe 1"), "ok");
  EXPECT_EQ(peer.ask("trylock 7ffffffe 1 x"), "refused");
}

TEST_F(TwoProcesses, WaitingLockIsGrantedWhenTheHolderReleases) {
  auto here = openHere(OpenMode::Shared);
  peerOpens("shared");
  ASSERT_TRUE(here->tryLock(0x7FFFFFFE, 1));
  EXPECT_EQ(peer.ask("trylock 7ffffffe 1 x"), "refused");
  // This command is answered twice: "waiting" now and "granted" once the lock is obtained. The
  // second line is fetched with readLine, since no new command is sent for it.
  EXPECT_EQ(peer.ask("lock 7ffffffe 1 x"), "waiting");
  // Release only once the peer really waits, so a lock that does not wait
  // cannot pass by luck.
  EXPECT_TRUE(blockedWaiterSeen(table, 0x7FFFFFFE));
  here->unlock(0x7FFFFFFE, 1);
  EXPECT_EQ(peer.readLine(), "granted");
  EXPECT_FALSE(here->tryLock(0x7FFFFFFE, 1)) << "the peer holds it now";
}

TEST_F(TwoProcesses, LocksAndShareModeEndWithTheProcess) {
  peerOpens("exclusive");
  EXPECT_FALSE(File::open(table, OpenMode::Shared));
  EXPECT_EQ(peer.ask("close"), "ok");
  peerOpens("shared");
  // Left locked on purpose: the process ends with both the lock and the open file still in place.
  EXPECT_EQ(peer.ask("trylock 7ffffffd 1 x"), "granted");
  EXPECT_EQ(peer.finish(), 0);
  auto here = openHere(OpenMode::Exclusive);
  ASSERT_TRUE(here);
  auto shared = File::open(table, OpenMode::Shared);  // exclusive of this process refuses it
  EXPECT_FALSE(shared);
  // Needed before the next line: an assignment alone would open the new handle while the old
  // exclusive one still existed, and be refused.
  here.reset();
  here = openHere(OpenMode::Shared);
  EXPECT_TRUE(here->tryLock(0x7FFFFFFD, 1));
}

TEST_F(TwoProcesses, LocksInteroperateWithProcessOwnedPosixLocks) {
  auto here = openHere(OpenMode::Shared);
  peerOpens("shared");
  // Both a probe and a real request: where such locks exist, the peer now holds the byte that the
  // next line tries.
  if (peer.ask("classic-trylock 7ffffff9 1") == "unsupported")
    GTEST_SKIP() << "process-owned POSIX locks exist only on POSIX systems";
  EXPECT_FALSE(here->tryLock(0x7FFFFFF9, 1)) << "the peer's classic lock is held";
  ASSERT_TRUE(here->tryLock(0x7FFFFFF8, 1));
  EXPECT_EQ(peer.ask("classic-trylock 7ffffff8 1"), "refused");
}

TEST_F(TwoProcesses, ConsoleBytesPassUnchanged) {
  // CR LF, OEM letters, a NUL and a lone LF: nothing may be translated.
  peer.send("emit 0d0a80af00ff0a41");
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
  // would stop after four.
  EXPECT_EQ(peer.readBytes(8), std::string("\r\n\x80\xAF\0\xFF\nA", 8));
}

TEST_F(TwoProcesses, ProgramPathIsTheFullPathOfTheRunningFile) {
  const std::string path = peer.ask("path");
  EXPECT_EQ(path, peerPath());
  EXPECT_TRUE(platform::fs::exists(path)) << path;
}

}  // namespace
