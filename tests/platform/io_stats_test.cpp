// The I/O counters: each call of the file layer counted once, by call and by
// kind of file, with the bytes moved.
#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/io_stats.h"

namespace {

using platform::File;
using platform::OpenMode;
using testing_support::TempDir;
namespace io = platform::io_stats;
using io::Call;
using io::FileKind;

// Totals are indexed by kind first and call second; the casts are needed because scoped enums do
// not convert to an index.
uint64_t calls(const io::Totals& t, FileKind k, Call c) {
  return t.calls[static_cast<size_t>(k)][static_cast<size_t>(c)];
}

TEST(IoStats, KindsByName) {
  const struct {
    const char* path;
    FileKind kind;
  } cases[] = {
      {"/bank/mledger.dbf", FileKind::Table},       {"C:\\BANK\\MLEDGER.DBF", FileKind::Table},
      {"/bank/mledger.cdx", FileKind::Index},       {"memo.FPT", FileKind::Memo},
      {"/bank/~rb_mledger.dbf", FileKind::Shadow},  {"/bank/~rb_mledger.cdx.patch", FileKind::Patch},
      {"/bank/mledger.dbf.patch", FileKind::Patch}, {"/bank/ini/rebuild.jnl", FileKind::Other},
      {"/bank.dbf/readme", FileKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(io::kindOf(c.path), c.kind) << c.path;
}

TEST(IoStats, EachCallIsCountedOnceByKindWithItsBytes) {
  TempDir dir;
  const std::string table = dir.file("t.dbf"), shadow = dir.file("~rb_t.dbf");
  // The counters may already hold calls from earlier work, so the test takes a starting point and
  // looks at the difference.
  const io::Totals before = io::totals();
  {
    auto f = File::open(table, OpenMode::Create).file;
    ASSERT_TRUE(f);
    f->writeAt(0, "0123456789", 10);
    char buf[4];
    EXPECT_EQ(f->readAt(2, buf, 4), 4u);
    EXPECT_EQ(f->size(), 10u);
    f->truncate(8);
    ASSERT_TRUE(f->tryLock(0x7FFFFFFE, 1));
    f->unlock(0x7FFFFFFE, 1);
    f->flush();
    // A diverted write reaches the new file only.
    auto s = File::open(shadow, OpenMode::Create).file;
    ASSERT_TRUE(s);
    f->divertWrites(std::move(s));
    // One byte written through f, yet it counts for the shadow: the table stays at one write and
    // 10 bytes.
    f->writeAt(512, "x", 1);
  }
  // The block has ended, so both files are closed before the shadow gets its new name.
  ASSERT_TRUE(platform::fs::rename(shadow, dir.file("u.dbf")));
  const io::Totals t = io::since(before);

  EXPECT_EQ(calls(t, FileKind::Table, Call::Open), 1u);
  EXPECT_EQ(calls(t, FileKind::Table, Call::Write), 1u);
  EXPECT_EQ(t.bytesWritten[static_cast<size_t>(FileKind::Table)], 10u);
  EXPECT_EQ(calls(t, FileKind::Table, Call::Read), 1u);
  EXPECT_EQ(t.bytesRead[static_cast<size_t>(FileKind::Table)], 4u);
  EXPECT_EQ(calls(t, FileKind::Table, Call::Truncate), 1u);
  EXPECT_EQ(calls(t, FileKind::Table, Call::Lock), 1u);
  EXPECT_EQ(calls(t, FileKind::Table, Call::Unlock), 1u);
  EXPECT_EQ(calls(t, FileKind::Table, Call::Flush), 1u);
  // A lower bound, unlike the exact counts around it: the test asks for the size once, and further
  // queries by the file layer are tolerated.
  EXPECT_GE(calls(t, FileKind::Table, Call::SizeQuery), 1u);
  // Going from ~rb_t.dbf to u.dbf is booked under the table kind, not the shadow kind.
  EXPECT_EQ(calls(t, FileKind::Table, Call::Rename), 1u) << "a rename counts for the name it gives";

  EXPECT_EQ(calls(t, FileKind::Shadow, Call::Open), 1u);
  EXPECT_EQ(calls(t, FileKind::Shadow, Call::Write), 1u);
  EXPECT_EQ(t.bytesWritten[static_cast<size_t>(FileKind::Shadow)], 1u);
  EXPECT_EQ(calls(t, FileKind::Index, Call::Open), 0u);
}

// Calls with a zero count are left out, and so is a kind without calls. Reads and writes show
// their bytes in a fitting unit, 3145728 as "3.0 MiB" and 100 as "100 B"; locks have no bytes to
// show.
TEST(IoStats, ReportHasOneLinePerKindThatSawAnyCall) {
  io::Totals t;
  t.calls[static_cast<size_t>(FileKind::Table)][static_cast<size_t>(Call::Read)] = 3;
  t.bytesRead[static_cast<size_t>(FileKind::Table)] = 3 * 1024 * 1024;
  t.calls[static_cast<size_t>(FileKind::Table)][static_cast<size_t>(Call::Lock)] = 2;
  t.calls[static_cast<size_t>(FileKind::Patch)][static_cast<size_t>(Call::Write)] = 1;
  t.bytesWritten[static_cast<size_t>(FileKind::Patch)] = 100;
  EXPECT_EQ(io::report(t), "io dbf: reads 3 (3.0 MiB), locks 2\nio patch: writes 1 (100 B)\n");
  EXPECT_EQ(io::report(io::Totals{}), "");
}

}  // namespace
