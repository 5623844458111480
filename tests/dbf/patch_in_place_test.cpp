// Putting a table's patches in place under the application's protocol:
// the files end as the private overlays showed them, the index's version
// moves on, refusals write nothing, a file another process wrote since the
// patch began is not written, a step cut short is finished again, and a second process reading the table
// sees the old books until the step lets go and then the new ones.
#include <gtest/gtest.h>

#include <functional>

#include "common/child_process.h"
#include "common/lock_waiters.h"
#include "common/patch_books.h"
#include "platform/file.h"
#include "temp_dir.h"
#include "xbase/core/error.h"
#include "xbase/dbf/patch_in_place.h"

namespace {

using platform::File;
using platform::OpenMode;
using testing_support::ChildProcess;

using Books = testing_support::PatchBooks;
using Change = Books::Change;
constexpr uint32_t kVersion = Books::kVersion;
constexpr uint64_t kRecordLength = Books::kRecordLength;
// Rows are numbered from 1, and at(n) gives the file offset of row n. In a table of n rows at(n +
// 1) is therefore where appended rows start, over the old end marker.
const auto at = Books::at;
const auto record = Books::record;
const auto setCount = Books::setCount;
const auto withVersion = Books::withVersion;

// An empty Change means that the step gets no patch for that file, which differs from a Change
// that does nothing: that one still yields a patch, only without changes in it.
struct StepCase {
  const char* name;
  Change table, index;  // empty: no patch for that file
};

TEST(PatchInPlace, FilesEndAsTheOverlaysShowedThemAndTheVersionMovesOnOnce) {
  const Change nothing = [](File&) {};
  const StepCase cases[] = {
      {"rows changed and appended, index pages and header changed, index grown",
       [](File& f) {
         f.writeAt(at(2), record(77, "changed").data(), kRecordLength);
         // Row 9 of an eight-row table starts where the end marker was, so the two new rows
         // overwrite it and a new 0x1A follows them: two record lengths plus one byte.
         f.writeAt(at(9), (record(9, "new") + record(10, "new") + "\x1A").data(), 2 * kRecordLength + 1);
         setCount(f, 10);
       },
       [](File& f) {
         f.writeAt(3 * 512 + 7, "page", 4);
         // These four bytes lie in the index's first page, directly before the version at offset
         // 8, so the step has to combine a patched header with its own version change.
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
    dbf_test::TempDir dir;
    Books books(dir, 8);
    const std::string tableBefore = books.bytes(books.table), indexBefore = books.bytes(books.index);
    std::string tablePatch, indexPatch, tableAfter = tableBefore, indexAfter = indexBefore;
    // patch gives back two things: the path of the patch file and the bytes the file showed
    // through the overlay, which are what the real file must hold after the step.
    if (c.table) std::tie(tablePatch, tableAfter) = books.patch(books.table, c.table);
    if (c.index) std::tie(indexPatch, indexAfter) = books.patch(books.index, c.index);
    // The version is expected to move only if the index's bytes really differ. A missing index
    // patch and a patch without changes both leave it at kVersion.
    const bool indexChanges = c.index && indexAfter != indexBefore;

    // The second round is a repair's, putting the same step in place again.
    for (const bool again : {false, true}) {
      xbase::putPatchesInPlace(books.table, c.table ? &tablePatch : nullptr, books.index,
                               c.index ? &indexPatch : nullptr, again);
      EXPECT_EQ(books.bytes(books.table), tableAfter) << "again " << again;
      const std::string index = books.bytes(books.index);
      // Both rounds expect the same version: the repair finds kVersion + 1 already there and must
      // not go on to kVersion + 2.
      EXPECT_EQ(index, withVersion(indexAfter, indexChanges ? kVersion + 1 : kVersion)) << "again " << again;
    }
  }
}

TEST(PatchInPlace, RefusalsNameTheFileAndWriteNothing) {
  dbf_test::TempDir dir;
  Books books(dir, 8);
  // Both patches are made once and serve every refusal below as well as the successful step at the
  // end, so a refused step must leave the patch files usable too.
  auto [tablePatch, unusedTable] = books.patch(books.table, [](File& f) { f.writeAt(at(1), "*", 1); });
  auto [indexPatch, unusedIndex] = books.patch(books.index, [](File& f) { f.writeAt(600, "x", 1); });
  const std::string tableBefore = books.bytes(books.table), indexBefore = books.bytes(books.index);
  // The expected file differs by case: the patch itself when it is damaged, the table when
  // somebody else holds it or a lock in it.
  auto expectRefused = [&](const std::string& file, const std::string* table, const std::string* index) {
    try {
      xbase::putPatchesInPlace(books.table, table, books.index, index);
      ADD_FAILURE() << "not refused";
    } catch (const xbase::Error& e) {
      EXPECT_EQ(e.file(), file) << e.what();
    }
  };
  auto expectUnchanged = [&] {
    EXPECT_EQ(books.bytes(books.table), tableBefore);
    EXPECT_EQ(books.bytes(books.index), indexBefore);
  };

  {
    SCOPED_TRACE("a damaged patch");
    std::vector<uint8_t> damaged = dbf_test::readAll(indexPatch);
    // One flipped bit in the middle is enough. It goes into a copy, because the later cases still
    // need the good index patch.
    damaged[damaged.size() / 2] ^= 1;
    const std::string damagedPath = dir.file("damaged.patch");
    dbf_test::writeAll(damagedPath, damaged);
    // The table's patch is sound here and only the index's is damaged, so unchanged files show
    // that both patches are checked before the table is written.
    expectRefused(damagedPath, &tablePatch, &damagedPath);
    expectUnchanged();
  }
  {
    SCOPED_TRACE("the table held exclusively");
    {
      // The inner block closes this handle before the bytes are compared, since the files could
      // not be read while it is held exclusively.
      auto held = File::open(books.table, OpenMode::Exclusive).file;
      ASSERT_TRUE(held);
      expectRefused(books.table, &tablePatch, &indexPatch);
    }
    expectUnchanged();
  }
  {
    SCOPED_TRACE("a record locked by another process");
    ChildProcess peer(std::string(TEST_HELPERS_DIR) + "/" + TABLE_PEER_NAME);
    ASSERT_EQ(peer.ask("open " + books.table + " indexed"), "ok");
    ASSERT_EQ(peer.ask("lock 3"), "ok");
    // The patch touches only row 1 while the peer holds row 3: the step needs the whole table, so
    // a lock on any record stops it.
    expectRefused(books.table, &tablePatch, &indexPatch);
    expectUnchanged();
    ASSERT_EQ(peer.ask("unlock 3"), "ok");
    // The peer still has the table open in shared mode; only its record lock stood in the way.
    xbase::putPatchesInPlace(books.table, &tablePatch, books.index, &indexPatch);
    EXPECT_NE(books.bytes(books.table), tableBefore) << "put in place once the lock is gone";
  }
}

// Bytes written into a file as another process would write them.
void writeInto(const std::string& path, uint64_t offset, const std::string& bytes) {
  // No lock is taken, and the handle is closed on return. A failed ASSERT leaves only this
  // function, so the calling test goes on, marked as failed.
  auto f = File::open(path, OpenMode::Shared).file;
  ASSERT_TRUE(f);
  f->writeAt(offset, bytes.data(), bytes.size());
}

// One way another program may change the files between the making of the patches and the step. The
// write runs on the finished patches, so the patches know nothing of it.
struct ForeignCase {
  const char* name;
  std::function<void(const Books&)> write;
  // A repair cannot tell an index version one on from its own step cut
  // short, so there only the bytes the patch replaces give another writer
  // away.
  bool seenAgain = true;
};

TEST(PatchInPlace, AFileAnotherProcessWroteSinceThePatchBeganIsNotWritten) {
  const ForeignCase cases[] = {
      {"a row the patch replaces rewritten",
       [](const Books& b) { writeInto(b.table, at(30), record(555, "theirs")); }},
      {"a row appended",
       [](const Books& b) {
         auto f = File::open(b.table, OpenMode::Shared).file;
         // Their row takes the place where the patch wants to append its own row 41, and the count
         // becomes 41 while the patch would set 42.
         f->writeAt(at(41), (record(41, "theirs") + "\x1A").data(), kRecordLength + 1);
         setCount(*f, 41);
       }},
      {"the table's header rewritten in place", [](const Books& b) { writeInto(b.table, 12, "\x01"); }},
      {"the index's version moved on, its pages elsewhere",
       [](const Books& b) {
         // withVersion is run on twelve zero bytes and bytes 8 to 11 are cut out, which gives the
         // version field as it is stored without spelling out its byte order here. The new value,
         // kVersion + 1, is the one the step itself would leave.
         writeInto(b.index, 8, withVersion(std::string(12, '\0'), kVersion + 1).substr(8, 4));
         // Page 5 is not among the pages the patch replaces, which is page 2 alone, so a repair
         // comparing replaced bytes has nothing to notice.
         writeInto(b.index, 5 * 512, "their page");
       },
       false},
      {"an index page the patch replaces changed", [](const Books& b) { writeInto(b.index, 2 * 512 + 100, "x"); }},
  };
  for (const ForeignCase& c : cases) {
    SCOPED_TRACE(c.name);
    dbf_test::TempDir dir;
    Books books(dir, 40);
    auto [tablePatch, tableAfter] = books.patch(books.table, [](File& f) {
      f.writeAt(at(30), record(30, "ours").data(), kRecordLength);
      f.writeAt(at(41), (record(41, "ours") + record(42, "ours") + "\x1A").data(), 2 * kRecordLength + 1);
      setCount(f, 42);
    });
    auto [indexPatch, indexAfter] = books.patch(books.index, [](File& f) { f.writeAt(2 * 512, "page", 4); });
    c.write(books);
    // Taken after the foreign write, so the comparison below proves that the other program's bytes
    // survive, not merely the original ones.
    const std::string tableBefore = books.bytes(books.table), indexBefore = books.bytes(books.index);
    for (const bool again : {false, true}) {
      if (again && !c.seenAgain) continue;
      try {
        xbase::putPatchesInPlace(books.table, &tablePatch, books.index, &indexPatch, again);
        ADD_FAILURE() << "put in place over another writer's bytes, again " << again;
      } catch (const xbase::ForeignWriteError& e) {
        // The error names the table even when it was the index that changed, so a caller cannot
        // tell from file() which of the two was written.
        EXPECT_EQ(e.file(), books.table) << e.what();
        EXPECT_NE(std::string(e.what()).find("another program changed"), std::string::npos) << e.what();
      }
      EXPECT_EQ(books.bytes(books.table), tableBefore);
      EXPECT_EQ(books.bytes(books.index), indexBefore);
    }
  }
}

TEST(PatchInPlace, AStepCutShortIsFinishedAgainButNotTakenForTheFirst) {
  dbf_test::TempDir dir;
  Books books(dir, 40);
  auto [tablePatch, tableAfter] = books.patch(books.table, [](File& f) {
    f.writeAt(at(30), record(30, "ours").data(), kRecordLength);
    f.writeAt(at(41), (record(41, "ours") + "\x1A").data(), kRecordLength + 1);
    setCount(f, 41);
  });
  auto [indexPatch, indexAfter] = books.patch(books.index, [](File& f) {
    f.writeAt(2 * 512, "page", 4);
    f.writeAt(4 * 512, "page", 4);
    f.writeAt(0, "h", 1);
  });
  // The index as the finished step leaves it: the overlay's bytes with the version one higher. The
  // cut cases copy parts of it into place.
  const std::string newIndex = withVersion(indexAfter, kVersion + 1);
  struct CutCase {
    const char* name;
    std::function<void()> cut;  // what the step had written when it was cut short
  };
  const CutCase cases[] = {
      {"the table's rows written and the file grown, its header not; one index page",
       [&] {
         // Everything from byte 512 on is new while the first 512 bytes, with the header and its
         // row count, are still old: the file is already longer than its header says.
         writeInto(books.table, 512, tableAfter.substr(512));
         // Only page 2 is written; page 4 and the first page, which holds the version, are still
         // as before.
         writeInto(books.index, 2 * 512, newIndex.substr(2 * 512, 512));
       }},
      {"the whole step but its end",
       [&] {
         writeInto(books.table, 0, tableAfter);
         writeInto(books.index, 0, newIndex);
       }},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same folder gets a new pair of 40-row files, because the case before left its results
    // there. The patches made above still fit, as they were made against files built the same way.
    Books fresh(dir, 40);
    c.cut();
    const std::string tableCut = books.bytes(books.table), indexCut = books.bytes(books.index);
    // With again false even the step's own half-written bytes count as foreign. The caller has to
    // know that a step was begun and say so.
    EXPECT_THROW(xbase::putPatchesInPlace(books.table, &tablePatch, books.index, &indexPatch, false),
                 xbase::ForeignWriteError)
        << "a first step finds the files as the patch began";
    EXPECT_EQ(books.bytes(books.table), tableCut);
    EXPECT_EQ(books.bytes(books.index), indexCut);
    // The refused attempt left the cut state alone, so the repair starts from it. In the second
    // case the version already stands at kVersion + 1 and has to stay there.
    xbase::putPatchesInPlace(books.table, &tablePatch, books.index, &indexPatch, true);
    EXPECT_EQ(books.bytes(books.table), tableAfter);
    EXPECT_EQ(books.bytes(books.index), newIndex);
  }
}

// A table filled from empty goes in place from the files the run computed
// it in; after a step cut short it is kept only when it and its index are
// both complete, and otherwise both go back to what they were.
TEST(PatchInPlace, AFilledTableIsPutInPlaceFromItsComputedFilesOrBackAsItWas) {
  // All 60 rows and the end marker go in with one write, and the count follows, so the table
  // passes from no rows to 60.
  auto fillTable = [](File& f) {
    std::string rows;
    for (int i = 1; i <= 60; ++i) rows += record(i, "new");
    f.writeAt(at(1), (rows + "\x1A").data(), rows.size() + 1);
    setCount(f, 60);
  };
  auto fillIndex = [](File& f) {
    f.writeAt(0, "h", 1);
    f.writeAt(2 * 512, std::string(512, 'p').data(), 512);
    f.writeAt(9 * 512, std::string(512, 'q').data(), 512);
  };
  // Members are initialised in the order they are declared: the folder, the empty books, the
  // copies of their bytes, and then the fills. Destruction runs the other way, so the computed
  // files are let go before the folder is removed.
  struct Filled {
    dbf_test::TempDir dir;
    Books books{dir, 0};
    const std::string tableBefore = books.bytes(books.table), indexBefore = books.bytes(books.index);
    Books::Fill table, index;
    Filled(const Change& t, const Change& i) : table(books.fill(books.table, t)), index(books.fill(books.index, i)) {}
    // Without sources the step has the patches alone, as a repair does when the computed files of
    // the run are gone.
    void put(bool again, bool withSources = true) {
      xbase::PatchStep step;
      step.tablePath = books.table;
      step.indexPath = books.index;
      step.tablePatch = &table.patchPath;
      step.indexPatch = &index.patchPath;
      if (withSources) {
        // The step only borrows these pointers; the Fill objects keep ownership and outlive the
        // call.
        step.tableSource = table.source.get();
        step.indexSource = index.source.get();
      }
      step.again = again;
      xbase::putPatchesInPlace(step);
    }
  };
  {
    SCOPED_TRACE("the step, then done again");
    Filled f(fillTable, fillIndex);
    f.put(false);
    EXPECT_EQ(f.books.bytes(f.books.table), f.table.shown);
    EXPECT_EQ(f.books.bytes(f.books.index), withVersion(f.index.shown, kVersion + 1));
    // Table and index are both complete, so the repair succeeds without sources and leaves the
    // version at kVersion + 1 and not one higher.
    f.put(true, false);
    EXPECT_EQ(f.books.bytes(f.books.table), f.table.shown) << "a complete table is kept";
    EXPECT_EQ(f.books.bytes(f.books.index), withVersion(f.index.shown, kVersion + 1));
  }
  struct CutCase {
    const char* name;
    std::function<void(Filled&)> cut;
    // indexTouched tells whether the cut wrote into the index, and with it which version the
    // repair must leave behind.
    bool tableTouched, indexTouched;
  };
  const CutCase cuts[] = {
      {"nothing written", [](Filled&) {}, false, false},
      {"the table's rows written, its header not",
       [](Filled& f) { writeInto(f.books.table, 512, f.table.shown.substr(512)); }, true, false},
      {"the table complete, the index's pages but not its header",
       [](Filled& f) {
         writeInto(f.books.table, 0, f.table.shown);
         // The table is complete here but the index's first page is old, and that is enough for
         // both to go back.
         writeInto(f.books.index, 512, f.index.shown.substr(512));
       },
       true, true},
  };
  for (const CutCase& c : cuts) {
    SCOPED_TRACE(c.name);
    Filled f(fillTable, fillIndex);
    c.cut(f);
    // The computed files are not handed over, so the step cannot be finished from them and the old
    // state has to be restored.
    f.put(true, false);
    EXPECT_EQ(f.books.bytes(f.books.table), f.tableBefore);
    // An index that was written into gets its old bytes back with kVersion + 2, because a reader
    // may have cached pages under kVersion + 1. An untouched index keeps kVersion.
    EXPECT_EQ(f.books.bytes(f.books.index), c.indexTouched ? withVersion(f.indexBefore, kVersion + 2) : f.indexBefore)
        << "the version moves past any a reader saw of the step";
  }
  {
    SCOPED_TRACE("another writer before the step, and after it");
    Filled f(fillTable, fillIndex);
    // The row is written without raising the header's count, so the file's bytes give the other
    // writer away and not the number of rows.
    writeInto(f.books.table, at(1), record(1, "theirs") + "\x1A");
    const std::string theirs = f.books.bytes(f.books.table);
    EXPECT_THROW(f.put(false), xbase::ForeignWriteError);
    EXPECT_EQ(f.books.bytes(f.books.table), theirs);
    EXPECT_EQ(f.books.bytes(f.books.index), f.indexBefore);

    Filled g(fillTable, fillIndex);
    g.put(false);
    // Row 61 follows the 60 filled rows. The repair can neither take the table for its own
    // finished one nor cut it back to empty without losing that row, so it refuses.
    writeInto(g.books.table, at(61), record(61, "theirs") + "\x1A");
    const std::string grown = g.books.bytes(g.books.table);
    EXPECT_THROW(g.put(true, false), xbase::ForeignWriteError) << "their row is not undone";
    EXPECT_EQ(g.books.bytes(g.books.table), grown);
  }
}

TEST(PatchInPlace, AReaderSeesTheOldBooksDuringTheStepAndTheNewVersionAfterIt) {
  dbf_test::TempDir dir;
  Books books(dir, 8);
  auto [tablePatch, tableAfter] = books.patch(books.table, [](File& f) {
    f.writeAt(at(2), record(77, "changed").data(), kRecordLength);
  });
  auto [indexPatch, indexAfter] = books.patch(books.index, [](File& f) { f.writeAt(2 * 512, "page", 4); });
  // The reader opens both files before the step begins and keeps them open throughout, so what it
  // learns later comes through handles and cached state older than the step.
  ChildProcess reader(std::string(TEST_HELPERS_DIR) + "/" + TABLE_PEER_NAME);
  ASSERT_EQ(reader.ask("open " + books.table + " indexed"), "ok");
  ASSERT_EQ(reader.ask("index " + books.index), "ok");
  ASSERT_EQ(reader.ask("index-version"), std::to_string(kVersion));

  bool ranLocked = false;
  // The last argument is called once the step holds its locks and before it writes anything, so
  // every question to the reader in it meets the old bytes.
  xbase::putPatchesInPlace(books.table, &tablePatch, books.index, &indexPatch, false, [&] {
    ranLocked = true;
    EXPECT_EQ(reader.ask("get 2 ID"), "2") << "nothing written yet";
    EXPECT_EQ(reader.ask("lock 5"), "refused") << "the table lock keeps the application's writers out";
    // This request gets two replies: "waiting" now and "granted" once the lock is free. The second
    // has to be fetched with readLine before the next ask, or it would be taken for that
    // question's answer.
    EXPECT_EQ(reader.ask("index-lock"), "waiting");
    // The step goes on only once the reader really waits for the index.
    EXPECT_TRUE(testing_support::blockedWaiterSeen(books.index, 0x7FFFFFFE));
  });
  // This has to stop the test if the callback did not run: the reader would never have asked for
  // the index lock, and the readLine below would wait for a line that does not come.
  ASSERT_TRUE(ranLocked);
  EXPECT_EQ(reader.readLine(), "granted");
  EXPECT_EQ(reader.ask("index-version"), std::to_string(kVersion + 1)) << "its cached pages are stale now";
  EXPECT_EQ(reader.ask("get 2 ID"), "77");
  // The reader gives the index lock back only after reading version and row, so both were read
  // under it.
  EXPECT_EQ(reader.ask("index-unlock"), "ok");
  EXPECT_EQ(reader.ask("lock 5"), "ok") << "the table lock is gone";
  EXPECT_EQ(books.bytes(books.table), tableAfter);
  EXPECT_EQ(books.bytes(books.index), withVersion(indexAfter, kVersion + 1));
}

}  // namespace
