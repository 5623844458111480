// Putting a table's patches in place under the application's protocol:
// the files end as the private overlays showed them, the index's version
// moves on, refusals write nothing, and a second process reading the table
// sees the old books until the step lets go and then the new ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "common/child_process.h"
#include "common/lock_waiters.h"
#include "platform/file.h"
#include "platform/file_patch.h"
#include "temp_dir.h"
#include "xbase/core/error.h"
#include "xbase/dbf/patch_in_place.h"
#include "xbase/dbf/table.h"

namespace {

using platform::File;
using platform::OpenMode;
using testing_support::ChildProcess;

constexpr uint64_t kHeaderLength = 32 * 3 + 1, kRecordLength = 1 + 6 + 20;
constexpr uint32_t kVersion = 41, kFreeHead = 0x600;

std::string record(int id, const std::string& name) {
  char buf[kRecordLength + 1];
  std::snprintf(buf, sizeof buf, " %6d%-20s", id, name.c_str());
  return std::string(buf, kRecordLength);
}

uint64_t at(uint32_t recno) { return kHeaderLength + (recno - 1) * kRecordLength; }

void setCount(File& f, uint32_t n) {
  const uint8_t le[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                         static_cast<uint8_t>(n >> 24)};
  f.writeAt(4, le, 4);
}

std::string bytesOf(const std::string& path) {
  const std::vector<uint8_t> b = dbf_test::readAll(path);
  return std::string(b.begin(), b.end());
}

std::string withVersion(std::string bytes, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[8 + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
  return bytes;
}

using Change = std::function<void(File&)>;

// A ledger table of `rows` rows (ID, NAME) and a stand-in for its index: six
// pages of bytes with a free-list head and a version in its header.
struct Books {
  dbf_test::TempDir dir;
  std::string table = dir.file("led.dbf"), index = dir.file("led.cdx");

  explicit Books(int rows) {
    auto t = xbase::Table::create(table, {{"ID", 'N', 6, 0}, {"NAME", 'C', 20, 0}});
    std::vector<uint8_t> r(t->recordLength());
    for (int i = 1; i <= rows; ++i) {
      t->blankRecord(r.data());
      t->putField(r.data(), 0, xbase::Value(i));
      t->putField(r.data(), 1, xbase::Value(std::string("row")));
      t->append(r.data());
    }
    t->close();
    std::string pages(6 * 512, '\0');
    for (size_t i = 12; i < pages.size(); ++i) pages[i] = static_cast<char>('a' + i % 23);
    pages[4] = static_cast<char>(kFreeHead & 0xFF);
    pages[5] = static_cast<char>(kFreeHead >> 8);
    dir.write("led.cdx", withVersion(pages, kVersion));
  }

  // The patch of `path` after `change` on a private overlay of it, and the
  // bytes the overlay showed.
  std::pair<std::string, std::string> patch(const std::string& path, const Change& change) {
    const std::string name = path.substr(path.find_last_of("/\\") + 1);
    auto f = File::open(path, OpenMode::SharedReadOnly).file;
    f->divertWrites(File::open(dir.file("~rb_" + name), OpenMode::Create).file);
    change(*f);
    const std::string patchPath = dir.file(platform::patchNameFor(name));
    platform::writePatch(*f, patchPath);
    std::string shown(static_cast<size_t>(f->size()), '\0');
    f->readAt(0, shown.data(), shown.size());
    f->abandonDiversion();
    return {patchPath, shown};
  }
};

struct StepCase {
  const char* name;
  Change table, index;  // empty: no patch for that file
};

TEST(PatchInPlace, FilesEndAsTheOverlaysShowedThemAndTheVersionMovesOn) {
  const Change nothing = [](File&) {};
  const StepCase cases[] = {
      {"rows changed and appended, index pages and header changed, index grown",
       [](File& f) {
         f.writeAt(at(2), record(77, "changed").data(), kRecordLength);
         f.writeAt(at(9), (record(9, "new") + record(10, "new") + "\x1A").data(), 2 * kRecordLength + 1);
         setCount(f, 10);
       },
       [](File& f) {
         f.writeAt(3 * 512 + 7, "page", 4);
         const uint8_t head[4] = {0x00, 0x0A, 0, 0};
         f.writeAt(4, head, 4);
         f.writeAt(6 * 512, std::string(512, 'n').data(), 512);
       }},
      {"rows cut off, no index patch",
       [](File& f) {
         f.truncate(at(4) + 1);
         setCount(f, 3);
       },
       {}},
      {"index only, cut short and a page changed", {},
       [](File& f) {
         f.truncate(4 * 512);
         f.writeAt(1 * 512, "x", 1);
       }},
      {"patches without changes", nothing, nothing},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    Books books(8);
    const std::string tableBefore = bytesOf(books.table), indexBefore = bytesOf(books.index);
    std::string tablePatch, indexPatch, tableAfter = tableBefore, indexAfter = indexBefore;
    if (c.table) std::tie(tablePatch, tableAfter) = books.patch(books.table, c.table);
    if (c.index) std::tie(indexPatch, indexAfter) = books.patch(books.index, c.index);
    const bool indexChanges = c.index && indexAfter != indexBefore;

    for (uint32_t round = 1; round <= 2; ++round) {
      xbase::putPatchesInPlace(books.table, c.table ? &tablePatch : nullptr, books.index,
                               c.index ? &indexPatch : nullptr);
      EXPECT_EQ(bytesOf(books.table), tableAfter) << "round " << round;
      const std::string index = bytesOf(books.index);
      EXPECT_EQ(index, withVersion(indexAfter, indexChanges ? kVersion + round : kVersion)) << "round " << round;
    }
  }
}

TEST(PatchInPlace, RefusalsNameTheFileAndWriteNothing) {
  Books books(8);
  auto [tablePatch, unusedTable] = books.patch(books.table, [](File& f) { f.writeAt(at(1), "*", 1); });
  auto [indexPatch, unusedIndex] = books.patch(books.index, [](File& f) { f.writeAt(600, "x", 1); });
  const std::string tableBefore = bytesOf(books.table), indexBefore = bytesOf(books.index);
  auto expectRefused = [&](const std::string& file, const std::string* table, const std::string* index) {
    try {
      xbase::putPatchesInPlace(books.table, table, books.index, index);
      ADD_FAILURE() << "not refused";
    } catch (const xbase::Error& e) {
      EXPECT_EQ(e.file(), file) << e.what();
    }
    EXPECT_EQ(bytesOf(books.table), tableBefore);
    EXPECT_EQ(bytesOf(books.index), indexBefore);
  };

  {
    SCOPED_TRACE("a damaged patch");
    std::vector<uint8_t> damaged = dbf_test::readAll(indexPatch);
    damaged[damaged.size() / 2] ^= 1;
    const std::string damagedPath = books.dir.file("damaged.patch");
    dbf_test::writeAll(damagedPath, damaged);
    expectRefused(damagedPath, &tablePatch, &damagedPath);
  }
  {
    SCOPED_TRACE("the table held exclusively");
    auto held = File::open(books.table, OpenMode::Exclusive).file;
    ASSERT_TRUE(held);
    expectRefused(books.table, &tablePatch, &indexPatch);
  }
  {
    SCOPED_TRACE("a record locked by another process");
    ChildProcess peer(std::string(TEST_HELPERS_DIR) + "/" + TABLE_PEER_NAME);
    ASSERT_EQ(peer.ask("open " + books.table + " indexed"), "ok");
    ASSERT_EQ(peer.ask("lock 3"), "ok");
    expectRefused(books.table, &tablePatch, &indexPatch);
    ASSERT_EQ(peer.ask("unlock 3"), "ok");
    xbase::putPatchesInPlace(books.table, &tablePatch, books.index, &indexPatch);
    EXPECT_NE(bytesOf(books.table), tableBefore) << "put in place once the lock is gone";
  }
}

TEST(PatchInPlace, AReaderSeesTheOldBooksDuringTheStepAndTheNewVersionAfterIt) {
  Books books(8);
  auto [tablePatch, tableAfter] = books.patch(books.table, [](File& f) {
    f.writeAt(at(2), record(77, "changed").data(), kRecordLength);
  });
  auto [indexPatch, indexAfter] = books.patch(books.index, [](File& f) { f.writeAt(2 * 512, "page", 4); });
  ChildProcess reader(std::string(TEST_HELPERS_DIR) + "/" + TABLE_PEER_NAME);
  ASSERT_EQ(reader.ask("open " + books.table + " indexed"), "ok");
  ASSERT_EQ(reader.ask("index " + books.index), "ok");
  ASSERT_EQ(reader.ask("index-version"), std::to_string(kVersion));

  bool ranLocked = false;
  xbase::putPatchesInPlace(books.table, &tablePatch, books.index, &indexPatch, [&] {
    ranLocked = true;
    EXPECT_EQ(reader.ask("get 2 ID"), "2") << "nothing written yet";
    EXPECT_EQ(reader.ask("lock 5"), "refused") << "the table lock keeps the application's writers out";
    EXPECT_EQ(reader.ask("index-lock"), "waiting");
    // The step goes on only once the reader really waits for the index.
    EXPECT_TRUE(testing_support::blockedWaiterSeen(books.index, 0x7FFFFFFE));
  });
  ASSERT_TRUE(ranLocked);
  EXPECT_EQ(reader.readLine(), "granted");
  EXPECT_EQ(reader.ask("index-version"), std::to_string(kVersion + 1)) << "its cached pages are stale now";
  EXPECT_EQ(reader.ask("get 2 ID"), "77");
  EXPECT_EQ(reader.ask("index-unlock"), "ok");
  EXPECT_EQ(reader.ask("lock 5"), "ok") << "the table lock is gone";
  EXPECT_EQ(bytesOf(books.table), tableAfter);
  EXPECT_EQ(bytesOf(books.index), withVersion(indexAfter, kVersion + 1));
}

}  // namespace
