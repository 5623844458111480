// Lock details where the systems answer differently underneath: releasing a
// range that is not held (Windows says "not locked", Wine "lock violation",
// POSIX nothing) and reading a range another process has locked (refused on
// Windows only).
#include <gtest/gtest.h>

#include <system_error>

#include "common/child_process.h"
#include "common/wine.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "common/temp_dir.h"

using platform::File;
using platform::OpenMode;

namespace {

// Members are built in the order declared: table is written through dir, so dir must stay above
// it. The peer goes down first, before the directory it has a file open in.
class LockDetails : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  std::string table = dir.write("t.dbf", std::string(200, 'x'));
  testing_support::ChildProcess peer{peerPath()};

  static std::string peerPath() {
    const std::string self = platform::programPath();
    // The peer program sits beside the test program. Without a separator, npos + 1 wraps to 0 and
    // the bare name is left.
    return self.substr(0, self.find_last_of("\\/") + 1) + LOCK_PEER_NAME;
  }
  std::unique_ptr<File> openShared() {
    auto r = File::open(table, OpenMode::Shared);
    // ASSERT_TRUE cannot be used in a function that returns a value, so callers check the pointer
    // themselves.
    EXPECT_TRUE(r) << r.message;
    return std::move(r.file);
  }
};

TEST_F(LockDetails, ReleasingARangeNotHeldIsANoOp) {
  ASSERT_EQ(peer.ask("open shared " + table), "ok");
  ASSERT_EQ(peer.ask("trylock 7ffffffe 1"), "granted");
  auto here = openShared();
  ASSERT_TRUE(here);

  EXPECT_NO_THROW(here->unlock(0x7FFFFFF0, 1)) << "never locked";
  EXPECT_NO_THROW(here->unlock(0x7FFFFFFE, 1)) << "held by the other process";
  EXPECT_FALSE(here->tryLock(0x7FFFFFFE, 1)) << "the other process still holds it";

  ASSERT_TRUE(here->tryLock(0x7FFFFFF0, 1));
  here->unlock(0x7FFFFFF0, 1);
  EXPECT_NO_THROW(here->unlock(0x7FFFFFF0, 1)) << "released twice";
  // Only another process can show this; a second try from here would not prove that the byte was
  // free to others.
  EXPECT_EQ(peer.ask("trylock 7ffffff0 1"), "granted") << "the release took effect";
}

TEST_F(LockDetails, ReadingARangeAnotherProcessLockedIsRefused) {
#ifndef _WIN32
  GTEST_SKIP() << "byte-range locks are advisory on POSIX: reads are never refused";
#endif
  SKIP_UNDER_WINE("reading a byte range that another process has locked succeeds");
  ASSERT_EQ(peer.ask("open shared " + table), "ok");
  ASSERT_EQ(peer.ask("trylock 64 10"), "granted");  // bytes 100..115
  auto here = openShared();
  ASSERT_TRUE(here);

  char buf[16];
  EXPECT_THROW(here->readAt(100, buf, sizeof buf), std::system_error);
  EXPECT_EQ(here->readAt(0, buf, sizeof buf), sizeof buf) << "bytes outside the range stay readable";
  // After the peer lets go, the same read returns all 16 bytes, which ties the earlier refusal to
  // its lock.
  ASSERT_EQ(peer.ask("unlock 64 10"), "ok");
  EXPECT_EQ(here->readAt(100, buf, sizeof buf), sizeof buf);
}

}  // namespace
