// The run journal's patching state: written once the patches are on disk,
// and repaired by putting every listed patch in place again, table by table,
// before they and the run's new files are removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/child_process.h"
#include "common/patch_books.h"
#include "common/scoped_env.h"
#include "common/temp_dir.h"
#include "ledger/run_journal.h"
#include "platform/file.h"
#include "platform/file_patch.h"
#include "xbase/core/error.h"
#include "xbase/dbf/patch_in_place.h"

namespace {

using ledger::RunJournal;
using platform::File;
using testing_support::PatchBooks;
using testing_support::TempDir;

std::unique_ptr<RunJournal> acquire(const TempDir& dir) {
  auto j = RunJournal::acquire(dir.dir(), dir.file("rebuild.jnl"));
  EXPECT_TRUE(j);
  return j;
}

bool exists(const TempDir& dir, const std::string& name) { return std::filesystem::exists(dir.file(name)); }

// Two ledger tables: mledger with patches of its table and index, sledger
// with one of its index alone; the journal of a run that made them.
struct PatchedBank {
  TempDir dir;
  PatchBooks m{dir, 8, "mledger"}, s{dir, 5, "sledger"};
  std::unique_ptr<RunJournal> journal;
  std::string mTablePatch, mTable, mIndexPatch, mIndex, sIndexPatch, sIndex;
  std::string sTableBefore = s.bytes(s.table);
  // The index listed before its table: the targets tell them apart.
  const std::vector<RunJournal::Replacement> patches = {{"~rb_mledger.cdx.patch", "mledger.cdx"},
                                                        {"~rb_sledger.cdx.patch", "sledger.cdx"},
                                                        {"~rb_mledger.dbf.patch", "mledger.dbf"}};
  const std::vector<std::string> madeFiles = {"~rb_mledger.dbf", "~rb_mledger.cdx", "~rb_sledger.cdx",
                                              "~rb_mledger.dbf.patch", "~rb_mledger.cdx.patch",
                                              "~rb_sledger.cdx.patch"};

  // With `patching`, the journal says so once the patches are made; without,
  // it says running and is let go (a new journal would count as idle, whose
  // next run removes the patches as leftovers).
  explicit PatchedBank(bool patching = true) {
    {
      journal = acquire(dir);
      std::vector<RunJournal::Replacement> made;
      for (const std::string& f : madeFiles) {
        std::string original = f.substr(4);  // without "~rb_"
        const size_t patch = original.rfind(".patch");
        if (patch != std::string::npos) original.resize(patch);
        made.push_back({f, original});
      }
      journal->begin(made);
    }
    std::tie(mTablePatch, mTable) = m.patch(m.table, [](File& f) {
      f.writeAt(PatchBooks::at(3), PatchBooks::record(33, "changed").data(), PatchBooks::kRecordLength);
      f.writeAt(PatchBooks::at(9), PatchBooks::record(9, "new").data(), PatchBooks::kRecordLength);
      PatchBooks::setCount(f, 9);
    });
    std::tie(mIndexPatch, mIndex) = m.patch(m.index, [](File& f) {
      f.writeAt(5 * 512 + 1, "leaf", 4);
      f.writeAt(2 * 512, "node", 4);
      const uint8_t head[4] = {0x00, 0x08, 0, 0};
      f.writeAt(4, head, 4);
    });
    std::tie(sIndexPatch, sIndex) = s.patch(s.index, [](File& f) { f.writeAt(1024, "s", 1); });
    if (patching) journal->patching(patches);
    else journal.reset();
  }

  void expectPatched(uint32_t mVersion, uint32_t sVersion) const {
    EXPECT_EQ(m.bytes(m.table), mTable);
    EXPECT_EQ(m.bytes(m.index), PatchBooks::withVersion(mIndex, mVersion));
    EXPECT_EQ(s.bytes(s.table), sTableBefore);
    EXPECT_EQ(s.bytes(s.index), PatchBooks::withVersion(sIndex, sVersion));
  }
  // As expectPatched, where each index's version has moved on once or twice.
  void expectPatchedOnceOrTwice() const {
    EXPECT_EQ(m.bytes(m.table), mTable);
    EXPECT_EQ(s.bytes(s.table), sTableBefore);
    for (const auto& [now, patched] : {std::pair(m.bytes(m.index), mIndex), std::pair(s.bytes(s.index), sIndex)}) {
      EXPECT_EQ(PatchBooks::withVersion(now, 0), PatchBooks::withVersion(patched, 0));
      EXPECT_GE(PatchBooks::versionIn(now), PatchBooks::kVersion + 1);
      EXPECT_LE(PatchBooks::versionIn(now), PatchBooks::kVersion + 2);
    }
  }
  void expectNoFileMadeIsLeft() const {
    for (const std::string& f : madeFiles) EXPECT_FALSE(exists(dir, f)) << f;
  }
};

TEST(RunJournalPatching, ARunPutsItsPatchesInPlaceAndRemovesThemOnceIdle) {
  PatchedBank bank;
  bank.journal->putPatchesInPlace();
  bank.expectPatched(PatchBooks::kVersion + 1, PatchBooks::kVersion + 1);
  bank.journal->finish();
  EXPECT_TRUE(exists(bank.dir, "~rb_mledger.dbf.patch")) << "finish() leaves the journal's time to the caller";
  bank.journal->removePatches();
  bank.expectNoFileMadeIsLeft();
  bank.journal.reset();
  EXPECT_EQ(acquire(bank.dir)->previous(), RunJournal::State::Idle);
}

TEST(RunJournalPatching, RepairOfAStepCutShortPutsEveryPatchInPlace) {
  PatchedBank bank;
  // Killed inside mledger's step: its table done, one page of its index
  // written, the rest and sledger not yet.
  xbase::putPatchesInPlace(bank.m.table, &bank.mTablePatch, bank.m.index, nullptr);
  {
    const auto patch = platform::readPatch(bank.mIndexPatch);
    ASSERT_TRUE(patch && patch->ranges.size() == 3);
    auto index = File::open(bank.m.index, platform::OpenMode::Shared).file;
    std::string page(static_cast<size_t>(patch->ranges[2].length), '\0');
    patch->readRange(2, 0, page.data(), page.size());
    index->writeAt(patch->ranges[2].offset, page.data(), page.size());
  }
  bank.journal.reset();

  auto next = acquire(bank.dir);
  ASSERT_EQ(next->previous(), RunJournal::State::Patching);
  next->repair();
  bank.expectPatched(PatchBooks::kVersion + 1, PatchBooks::kVersion + 1);
  bank.expectNoFileMadeIsLeft();
  next.reset();
  EXPECT_EQ(acquire(bank.dir)->previous(), RunJournal::State::Running)
      << "after the repair the patches are never put in place again";
}

TEST(RunJournalPatching, ARepairMeetingAnotherWritersBytesStopsBeforeThatTableAndSaysRunning) {
  PatchedBank bank;
  bank.journal.reset();  // killed once the journal said patching
  const std::string theirs = "z";
  {
    auto index = File::open(bank.s.index, platform::OpenMode::Shared).file;
    index->writeAt(1024, theirs.data(), theirs.size());
  }
  const std::string sIndexTheirs = bank.s.bytes(bank.s.index);
  auto next = acquire(bank.dir);
  ASSERT_EQ(next->previous(), RunJournal::State::Patching);
  try {
    next->repair();
    ADD_FAILURE() << "sledger's index was written over";
  } catch (const xbase::ForeignWriteError& e) {
    EXPECT_EQ(e.file(), bank.s.table) << e.what();
  }
  EXPECT_EQ(bank.m.bytes(bank.m.table), bank.mTable) << "a table put in place before keeps the new books";
  EXPECT_EQ(bank.s.bytes(bank.s.index), sIndexTheirs);
  next.reset();
  auto after = acquire(bank.dir);
  EXPECT_EQ(after->previous(), RunJournal::State::Running);
  after->repair();
  bank.expectNoFileMadeIsLeft();
}

// A real run of the step killed at each of its writes to the ledger and at
// each of its named steps; the next run's repair leaves the patched files.
TEST(RunJournalPatching, AStepKilledAnywhereIsFinishedByTheNextRun) {
  std::vector<std::string> armings;
  for (int n = 1; n <= 3; ++n) armings.push_back("abort-at:patch:" + std::to_string(n));
  for (int n = 1; n <= 40; ++n) armings.push_back("abort-after-write:" + std::to_string(n));
  bool ranToItsEnd = false;
  for (const std::string& arming : armings) {
    SCOPED_TRACE(arming);
    PatchedBank bank(false);
    std::vector<std::string> args{bank.dir.file("")};
    for (const auto& p : bank.patches) args.insert(args.end(), {p.shadow, p.original});
    std::string out;
    int code = 0;
    {
      testing_support::ScopedEnv fault("LEDGER_REBUILD_FAULT", arming);
      testing_support::ChildProcess runner(std::string(TEST_HELPERS_DIR) + "/" + PATCH_RUNNER_NAME, args);
      out = runner.readAll();
      code = runner.finish();
    }
    if (out.find("done") != std::string::npos) {
      // Past the step's last write: nothing is left to repair.
      ASSERT_EQ(code, 0);
      EXPECT_EQ(acquire(bank.dir)->previous(), RunJournal::State::Idle);
      bank.expectPatched(PatchBooks::kVersion + 1, PatchBooks::kVersion + 1);
      ranToItsEnd = true;
      break;
    }
    EXPECT_NE(code, 0);
    auto next = acquire(bank.dir);
    ASSERT_EQ(next->previous(), RunJournal::State::Patching);
    next->repair();
    bank.expectPatchedOnceOrTwice();
    for (const auto& p : bank.patches) EXPECT_FALSE(exists(bank.dir, p.shadow)) << p.shadow;
  }
  EXPECT_TRUE(ranToItsEnd) << "the step has more writes than the walk";
}

TEST(RunJournalPatching, RepairPassesOverPatchesRemovedAndStopsAtADamagedOne) {
  {
    SCOPED_TRACE("a repair cut short while it removed the patches");
    PatchedBank bank;
    bank.journal->putPatchesInPlace();
    bank.journal.reset();
    std::filesystem::remove(bank.mIndexPatch);
    std::filesystem::remove(bank.sIndexPatch);
    auto next = acquire(bank.dir);
    next->repair();
    bank.expectPatched(PatchBooks::kVersion + 1, PatchBooks::kVersion + 1);
    bank.expectNoFileMadeIsLeft();
  }
  {
    SCOPED_TRACE("a damaged patch");
    PatchedBank bank;
    bank.journal.reset();
    std::string damaged = bank.dir.read(PatchBooks::nameOf(bank.sIndexPatch));
    damaged[damaged.size() - 3] ^= 1;
    bank.dir.write(PatchBooks::nameOf(bank.sIndexPatch), damaged);
    const std::string mTableBefore = bank.m.bytes(bank.m.table);
    auto next = acquire(bank.dir);
    try {
      next->repair();
      ADD_FAILURE() << "repaired with a damaged patch";
    } catch (const xbase::Error& e) {
      EXPECT_EQ(std::filesystem::path(e.file()).make_preferred(), std::filesystem::path(bank.sIndexPatch).make_preferred());
    }
    EXPECT_EQ(bank.m.bytes(bank.m.table), mTableBefore) << "no table changes before every patch is known sound";
  }
}

}  // namespace
