/*
 * Checks the file layer on real files in a temporary directory: how opens fail, how reads and
 * writes at a position behave around the end of file, and how byte-range locks conflict. A failed
 * open returns a status and message in its result, while a refused write or an empty lock range
 * throws std::system_error. The lock tests open one path twice in the same process and treat the
 * two File objects as rivals, so a lock has to belong to the open file and not to the process.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "platform/file.h"
#include "common/temp_dir.h"

using platform::File;
using platform::LockKind;
using platform::OpenMode;
using platform::OpenStatus;
using testing_support::TempDir;

TEST(File, RefusalsCarryAStatusAndMessage) {
  TempDir dir;
  auto missing = File::open(dir.file("missing.dbf"), OpenMode::Shared);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.status, OpenStatus::NotFound);
  EXPECT_FALSE(missing.message.empty());

  // Create makes the file but not the directories above it.
  auto inMissingDir = File::open(dir.file("nodir/x.dbf"), OpenMode::Create);
  EXPECT_EQ(inMissingDir.status, OpenStatus::NotFound);

  for (OpenMode m : {OpenMode::Shared, OpenMode::SharedReadOnly}) {
    auto directory = File::open(dir.path(), m);
    EXPECT_FALSE(directory) << "a directory is not a file";
    EXPECT_NE(directory.status, OpenStatus::Ok);
  }
}

TEST(File, PositionedIoSizeAndTruncate) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  {
    auto r = File::open(path, OpenMode::Create);
    ASSERT_TRUE(r) << r.message;
    EXPECT_TRUE(r.file->writable());
    r.file->writeAt(10, "abc", 3);  // past the end: the gap reads as zeros
    EXPECT_EQ(r.file->size(), 13u);
    char buf[20] = {};
    // The file ends at 13, so a read of 20 bytes from 8 returns 5: two zeros of the gap and "abc".
    EXPECT_EQ(r.file->readAt(8, buf, sizeof buf), 5u) << "short read at end of file";
    EXPECT_EQ(std::string(buf, 5), std::string("\0\0abc", 5));
    EXPECT_EQ(r.file->readAt(100, buf, 4), 0u);
    r.file->truncate(11);
    EXPECT_EQ(r.file->size(), 11u);
    r.file->flush();
  }
  {
    // The block above has closed the first File, so this open meets an existing file of 11 bytes.
    auto r = File::open(path, OpenMode::Create);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.file->size(), 0u) << "create empties an existing file";
  }
  auto ro = File::open(path, OpenMode::SharedReadOnly);
  ASSERT_TRUE(ro);
  EXPECT_FALSE(ro.file->writable());
  EXPECT_THROW(ro.file->writeAt(0, "x", 1), std::system_error);
}

TEST(File, LocksOfTwoFilesInOneProcessConflict) {
  TempDir dir;
  const std::string path = dir.write("t.dbf", "data");
  auto a = File::open(path, OpenMode::Shared);
  auto b = File::open(path, OpenMode::Shared);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a.file->tryLock(0x7FFFFFF9, 1));
  EXPECT_FALSE(b.file->tryLock(0x7FFFFFF9, 1));
  EXPECT_TRUE(b.file->tryLock(0x7FFFFFF8, 1)) << "the next record is free";

  // Closing another open of the same file must not drop a's lock (the trap
  // of process-owned POSIX locks).
  File::open(path, OpenMode::SharedReadOnly).file.reset();
  EXPECT_FALSE(b.file->tryLock(0x7FFFFFF9, 1));

  a.file->unlock(0x7FFFFFF9, 1);
  EXPECT_TRUE(b.file->tryLock(0x7FFFFFF9, 1));
  // b gives back both of its bytes before the wide request below, which runs from 0x77FFFFFF to
  // 0x7FFFFFFD and takes them in.
  b.file->unlock(0x7FFFFFF9, 1);
  b.file->unlock(0x7FFFFFF8, 1);

  a.file.reset();  // closing releases everything it held
  EXPECT_TRUE(b.file->tryLock(0x77FFFFFF, 0x07FFFFFF));
}

TEST(File, SharedLocksCoexistAndKeepExclusiveOut) {
  TempDir dir;
  const std::string path = dir.write("t.cdx", "data");
  auto a = File::open(path, OpenMode::Shared);
  auto b = File::open(path, OpenMode::Shared);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a.file->tryLock(0x7FFFFFFE, 1, LockKind::Shared));
  EXPECT_TRUE(b.file->tryLock(0x7FFFFFFE, 1, LockKind::Shared));
  // b drops its own shared lock first, so the refusal that follows can only come from the one a
  // holds.
  b.file->unlock(0x7FFFFFFE, 1);
  EXPECT_FALSE(b.file->tryLock(0x7FFFFFFE, 1, LockKind::Exclusive));
}

// The lock asked for as exclusive is really a shared one: the other open is refused an exclusive
// lock on that byte but is granted a shared one.
TEST(File, ReadOnlyFileLocksSharedWhenAskedForExclusive) {
  TempDir dir;
  const std::string path = dir.write("t.dbf", "data");
  auto ro = File::open(path, OpenMode::SharedReadOnly);
  auto rw = File::open(path, OpenMode::Shared);
  ASSERT_TRUE(ro && rw);
  ASSERT_TRUE(ro.file->tryLock(0x7FFFFFFD, 1, LockKind::Exclusive)) << "no failure on a read-only descriptor";
  EXPECT_FALSE(rw.file->tryLock(0x7FFFFFFD, 1, LockKind::Exclusive));
  EXPECT_TRUE(rw.file->tryLock(0x7FFFFFFD, 1, LockKind::Shared));
}

TEST(File, EmptyLockRangeIsAnError) {
  TempDir dir;
  auto f = File::open(dir.write("t.dbf", "x"), OpenMode::Shared);
  ASSERT_TRUE(f);
  // A length of zero throws instead of returning false, so a caller cannot mistake it for a range
  // that somebody else holds.
  EXPECT_THROW(f.file->tryLock(5, 0), std::system_error);
  EXPECT_THROW(f.file->lock(5, 0), std::system_error);
}
