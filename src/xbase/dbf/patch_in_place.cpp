#include "xbase/dbf/patch_in_place.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/fault_hook.h"
#include "platform/file.h"
#include "platform/file_patch.h"
#include "platform/side_by_side.h"
#include "xbase/core/error.h"
#include "xbase/dbf/lock_offsets.h"

namespace xbase {
namespace {

constexpr const char* kOperation = "put in place";
constexpr uint64_t kHeaderBlock = 512;
// The table lock is tried as the application's record locks are: 30 times,
// a tenth of a second apart.
constexpr int kTableLockAttempts = 30;
constexpr uint32_t kTableLockRetryMs = 100;
// The index's read and write lock, and where its header keeps the free-list
// head (u32 little-endian) and the change counter (u32 big-endian).
constexpr uint64_t kIndexLockByte = 0x7FFFFFFE;
constexpr uint64_t kFreeHeadAt = 4, kVersionAt = 8;

std::unique_ptr<platform::File> openShared(const std::string& path) {
  auto r = platform::File::open(path, platform::OpenMode::Shared);
  if (r) return std::move(r.file);
  throw Error(kOperation, path,
              r.status == platform::OpenStatus::SharingViolation ? "another process holds the file exclusively"
              : r.status == platform::OpenStatus::NotFound       ? "the file is missing"
                                                                 : r.message);
}

std::optional<platform::Patch> readOrThrow(const std::string* patchPath, platform::PatchCheck check) {
  if (!patchPath) return std::nullopt;
  auto p = platform::readPatch(*patchPath, check);
  if (!p) throw Error(kOperation, *patchPath, "the patch is missing or damaged");
  return p;
}

// A byte-range lock held until release() or the end of the scope.
class HeldLock {
 public:
  HeldLock(platform::File& f, uint64_t offset, uint64_t length) : f_(&f), offset_(offset), length_(length) {}
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() {
    try {
      release();
    } catch (...) {  // closing the file lets go of it as well
    }
  }
  void release() {
    if (!f_) return;
    platform::File* f = f_;
    f_ = nullptr;
    f->unlock(offset_, length_);
  }

 private:
  platform::File* f_;
  uint64_t offset_, length_;
};

// Where the bytes of a step's ranges come from: the patch, or for a fill
// patch the file the run computed the table in.
class StepBytes {
 public:
  // The patch's own ranges.
  explicit StepBytes(const platform::Patch& patch) : patch_(&patch), ranges_(patch.ranges) {}
  // All of `source`, as one range.
  explicit StepBytes(const platform::File& source) : source_(&source) {
    if (source.size() > 0) ranges_.push_back({0, source.size()});
  }
  const std::vector<platform::File::Range>& ranges() const { return ranges_; }
  void read(size_t range, uint64_t within, uint8_t* buf, size_t len) const {
    if (patch_) {
      patch_->readRange(range, within, buf, len);
      return;
    }
    if (source_->readAt(ranges_[range].offset + within, buf, len) != len)
      throw Error(kOperation, source_->path(), "the computed file was cut short");
  }
  // The bytes are in place: a computed file gives them up, so that the
  // system reuses their cache for the next ones instead of writing them.
  void done(size_t range, uint64_t within, size_t len) const {
    if (source_) source_->discardDiverted(ranges_[range].offset + within, len);
  }

 private:
  const platform::Patch* patch_ = nullptr;
  const platform::File* source_ = nullptr;
  std::vector<platform::File::Range> ranges_;
};

// One step's bytes on their file, in the order the step needs: everything
// but the header block, then the size grown, the header block, the size
// cut to `targetSize`.
class PatchOnFile {
 public:
  PatchOnFile(const StepBytes& bytes, uint64_t targetSize, platform::File& file)
      : bytes_(bytes), targetSize_(targetSize), file_(file) {}

  // The pieces beyond the header block, each with one write; returns
  // whether there were any.
  bool writeBody() {
    bool wrote = false;
    for (size_t i = 0; i < bytes_.ranges().size(); ++i) {
      const platform::File::Range& r = bytes_.ranges()[i];
      for (const platform::File::Range& piece : platform::patchPieces(r)) {
        std::vector<uint8_t>& into = piece.offset < kHeaderBlock ? header_ : buf_;
        into.resize(static_cast<size_t>(piece.length));
        bytes_.read(i, piece.offset - r.offset, into.data(), into.size());
        if (piece.offset < kHeaderBlock) {
          headerAt_ = piece.offset;
          continue;
        }
        file_.writeAt(piece.offset, buf_.data(), buf_.size());
        bytes_.done(i, piece.offset - r.offset, buf_.size());
        wrote = true;
      }
    }
    return wrote;
  }
  bool changesSize() const { return file_.size() != targetSize_; }
  void growToTarget() {
    if (file_.size() < targetSize_) file_.truncate(targetSize_);
  }
  // The header block's bytes of the step, empty when it leaves it alone.
  std::vector<uint8_t>& header() { return header_; }
  uint64_t headerAt() const { return headerAt_; }
  void writeHeader() {
    if (!header_.empty()) file_.writeAt(headerAt_, header_.data(), header_.size());
  }
  void cutToTarget() {
    if (file_.size() > targetSize_) file_.truncate(targetSize_);
  }

 private:
  const StepBytes& bytes_;
  const uint64_t targetSize_;
  platform::File& file_;
  std::vector<uint8_t> header_, buf_;
  uint64_t headerAt_ = 0;
};

void putU32Le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU32Be(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t getU32Le(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t getU32Be(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

void putTable(const StepBytes& bytes, uint64_t targetSize, platform::File& table) {
  PatchOnFile w(bytes, targetSize, table);
  w.writeBody();
  w.growToTarget();
  w.writeHeader();
  w.cutToTarget();
}

// The index's header ends with the free-list head and the version the
// application's readers compare with what they saw last. The version is the
// one the patch began with plus `versionStep`, so that doing the step again
// ends where doing it once does.
void putIndex(const platform::Patch& patch, const StepBytes& bytes, uint64_t targetSize, platform::File& index,
              uint32_t versionStep = 1) {
  PatchOnFile w(bytes, targetSize, index);
  const bool wrote = w.writeBody();
  if (!wrote && w.header().empty() && !w.changesSize()) return;
  w.growToTarget();
  uint8_t now[12] = {};
  index.readAt(0, now, sizeof now);
  const uint32_t version = (patch.base.counter ? *patch.base.counter : getU32Be(now + kVersionAt)) + versionStep;
  std::vector<uint8_t>& header = w.header();
  const bool headerCarriesCounter = !header.empty() && w.headerAt() == 0 && header.size() >= kVersionAt + 4;
  if (headerCarriesCounter) {
    putU32Be(header.data() + kVersionAt, version);
    w.writeHeader();
  } else {
    w.writeHeader();
    uint8_t counter[8];
    putU32Le(counter, getU32Le(now + kFreeHeadAt));
    putU32Be(counter + 4, version);
    index.writeAt(kFreeHeadAt, counter, sizeof counter);
  }
  w.cutToTarget();
}

std::unique_ptr<HeldLock> lockTable(platform::File& table, LockLayout layout) {
  const LockRange range = tableLockRange(layout);
  for (int attempt = 0; attempt < kTableLockAttempts; ++attempt) {
    if (attempt > 0) platform::sleepMilliseconds(kTableLockRetryMs);
    if (table.tryLock(range.offset, range.length)) return std::make_unique<HeldLock>(table, range.offset, range.length);
  }
  throw Error(kOperation, table.path(),
              "another process keeps records of the table locked; the next run puts the changes in place");
}

// Whether `file` still holds what the patch was made from, or the patch's
// own bytes where an earlier step put them.
class BaseCheck {
 public:
  BaseCheck(const platform::Patch& patch, const platform::File& file, bool again)
      : patch_(patch), file_(file), again_(again), counter_(patch.base.counter.has_value()) {}

  bool holds() {
    const uint64_t size = file_.size();
    const uint64_t low = std::min(patch_.base.size, patch_.targetSize);
    const uint64_t high = std::max(patch_.base.size, patch_.targetSize);
    if (size != patch_.base.size && !(again_ && size >= low && size <= high)) return false;
    if (counter_) {
      uint8_t v[4] = {};
      if (file_.readAt(platform::kCounterAt, v, sizeof v) != sizeof v) return false;
      const uint32_t now = getU32Be(v), base = *patch_.base.counter;
      if (now != base && !(again_ && now == base + 1)) return false;
    }
    for (size_t i = 0; i < patch_.ranges.size(); ++i) {
      const std::vector<platform::File::Range> pieces = platform::patchPieces(patch_.ranges[i]);
      for (size_t k = 0; k < pieces.size(); ++k)
        if (!pieceHolds(i, pieces[k], patch_.originalSums[i][k])) return false;
    }
    return true;
  }

 private:
  // A piece holds its old bytes (those within the old size; beyond it, when
  // done again, the zeros of the file grown or the patch's own), or the
  // patch's own bytes.
  bool pieceHolds(size_t range, const platform::File::Range& piece, uint64_t originalSum) {
    now_.resize(static_cast<size_t>(piece.length));
    const size_t got = file_.readAt(piece.offset, now_.data(), now_.size());
    // The patch's own bytes are read only where the file's are not the old
    // ones: a table filled from empty is checked without reading its patch.
    bool ownRead = false;
    auto own = [&]() -> const std::vector<uint8_t>& {
      if (!ownRead) {
        own_.resize(now_.size());
        patch_.readRange(range, piece.offset - patch_.ranges[range].offset, own_.data(), own_.size());
        ownRead = true;
      }
      return own_;
    };
    const size_t old = static_cast<size_t>(
        std::min<uint64_t>(piece.length, patch_.base.size > piece.offset ? patch_.base.size - piece.offset : 0));
    if (got >= old && platform::pieceChecksum(piece.offset, now_.data(), old, counter_) == originalSum) {
      bool tailOk = true;
      for (size_t i = old; i < got && tailOk; ++i) tailOk = again_ && (now_[i] == 0 || now_[i] == own()[i]);
      if (tailOk) return true;
    }
    if (got != now_.size()) return false;
    own();
    if (counter_) {
      for (uint64_t at = piece.offset; at < piece.offset + piece.length; ++at)
        if (at >= platform::kCounterAt && at < platform::kCounterAt + 4)
          now_[static_cast<size_t>(at - piece.offset)] = own_[static_cast<size_t>(at - piece.offset)];
    }
    return now_ == own_;
  }

  const platform::Patch& patch_;
  const platform::File& file_;
  const bool again_, counter_;
  std::vector<uint8_t> now_, own_;
};

// Where a file with a fill patch stands: as it was, as the run computed
// it, part one and part the other (a step cut short), or neither.
enum class FillState { Old, New, Torn, Foreign };

// Every piece of the new file (each written with one call) must hold its
// new bytes, or its old ones with zeros above the old size where the file
// was grown; the counter is left out of the comparison (the step sets it).
FillState fillState(const platform::Patch& patch, const platform::File& file) {
  const uint64_t size = file.size();
  if (size > patch.targetSize) return FillState::Foreign;
  const bool counter = patch.base.counter.has_value();
  const std::vector<platform::File::Range> pieces = platform::patchPieces({0, patch.targetSize});
  std::vector<uint8_t> now, old;
  bool allNew = size == patch.targetSize, allOld = size == patch.base.size;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const platform::File::Range& piece = pieces[k];
    now.resize(static_cast<size_t>(piece.length));
    const size_t got = file.readAt(piece.offset, now.data(), now.size());
    const bool isNew = got == now.size() && platform::pieceChecksum(piece.offset, now.data(), got, counter) ==
                                                patch.newSums[k];
    const size_t oldLength = static_cast<size_t>(
        std::min<uint64_t>(piece.length, patch.base.size > piece.offset ? patch.base.size - piece.offset : 0));
    bool isOld = got >= oldLength;
    if (isOld && oldLength > 0) {
      old.resize(oldLength);
      patch.readRange(0, piece.offset, old.data(), oldLength);
      isOld = platform::pieceChecksum(piece.offset, now.data(), oldLength, counter) ==
              platform::pieceChecksum(piece.offset, old.data(), oldLength, counter);
    }
    for (size_t i = oldLength; i < got && isOld; ++i) isOld = now[i] == 0;
    if (!isNew && !isOld) return FillState::Foreign;
    allNew = allNew && isNew;
    allOld = allOld && isOld;
  }
  return allNew ? FillState::New : allOld ? FillState::Old : FillState::Torn;
}

bool counterIs(const platform::Patch& patch, const platform::File& file) {
  if (!patch.base.counter) return true;
  uint8_t v[4] = {};
  return file.readAt(platform::kCounterAt, v, sizeof v) == sizeof v && getU32Be(v) == *patch.base.counter;
}

}  // namespace

ForeignWriteError::ForeignWriteError(const std::string& tablePath)
    : Error(kOperation, tablePath,
            "another program changed this ledger table or its index during the rebuild; nothing of it was "
            "written, and the next run rebuilds the ledger in full") {}

void putPatchesInPlace(const PatchStep& step) {
  const std::optional<platform::Patch> forTable = readOrThrow(step.tablePatch, step.check);
  const std::optional<platform::Patch> forIndex = readOrThrow(step.indexPatch, step.check);
  const bool tableFill = forTable && forTable->fill, indexFill = forIndex && forIndex->fill;
  // A fill patch's new bytes come from the run that wrote it; after a step
  // cut short they are gone, and the file is put back as it was instead.
  auto sourceOf = [&](const platform::Patch& patch, const platform::File* source,
                      const std::string& path) -> const platform::File* {
    if (step.again) return nullptr;
    if (!source || source->size() != patch.targetSize)
      throw Error(kOperation, path, "the computed file for this table's patch is missing");
    return source;
  };
  const platform::File* tableSource = tableFill ? sourceOf(*forTable, step.tableSource, step.tablePath) : nullptr;
  const platform::File* indexSource = indexFill ? sourceOf(*forIndex, step.indexSource, step.indexPath) : nullptr;
  std::unique_ptr<platform::File> table = openShared(step.tablePath);
  std::unique_ptr<platform::File> index = forIndex ? openShared(step.indexPath) : nullptr;
  {
    // The layout the application uses with the production index attached,
    // which every ledger table has.
    const LockLayout layout = LockLayout::Indexed;
    std::unique_ptr<HeldLock> tableLock = lockTable(*table, layout);
    const LockRange append = appendLockRange(layout);
    table->lock(append.offset, append.length);
    HeldLock appendLock(*table, append.offset, append.length);
    std::optional<HeldLock> indexLock;
    if (index) {
      index->lock(kIndexLockByte, 1);
      indexLock.emplace(*index, kIndexLockByte, 1);
    }
    if (step.whileLocked) step.whileLocked();
    const FillState tableState = tableFill ? fillState(*forTable, *table) : FillState::Old;
    const FillState indexState = indexFill ? fillState(*forIndex, *index) : FillState::Old;
    // A first step finds a filled file exactly as it was; one done again
    // finds it old, new or between, never written by anyone else.
    auto fillHolds = [&](FillState state, const platform::Patch& patch, const platform::File& file) {
      if (state == FillState::Foreign) return false;
      return step.again || (state == FillState::Old && counterIs(patch, file));
    };
    if ((forTable && !tableFill && !BaseCheck(*forTable, *table, step.again).holds()) ||
        (forIndex && !indexFill && !BaseCheck(*forIndex, *index, step.again).holds()) ||
        (tableFill && !fillHolds(tableState, *forTable, *table)) ||
        (indexFill && !fillHolds(indexState, *forIndex, *index)))
      throw ForeignWriteError(step.tablePath);
    // After a step cut short, a filled table is kept only when it and its
    // index are both complete; otherwise both go back to what they were,
    // since a table without its index's keys, or an index without its
    // table's rows, is of no use. The index's version then moves on by two,
    // past the one a reader may have seen of the step.
    const bool keepFilled =
        (!tableFill || tableState == FillState::New) && (!indexFill || indexState == FillState::New);
    if (forTable) {
      if (!tableFill) putTable(StepBytes(*forTable), forTable->targetSize, *table);
      else if (tableSource) putTable(StepBytes(*tableSource), forTable->targetSize, *table);
      else if (!keepFilled && tableState != FillState::Old)
        putTable(StepBytes(*forTable), forTable->base.size, *table);
    }
    // The table's pages go to disk while the index is written.
    table->startFlush();
    if (forIndex) {
      if (!indexFill) putIndex(*forIndex, StepBytes(*forIndex), forIndex->targetSize, *index);
      else if (indexSource) putIndex(*forIndex, StepBytes(*indexSource), forIndex->targetSize, *index);
      else if (!keepFilled && indexState != FillState::Old)
        putIndex(*forIndex, StepBytes(*forIndex), forIndex->base.size, *index, 2);
    }
    // Both flushed at the same time: the two waits for the disk overlap.
    platform::runSideBySide(index ? 2 : 1, [&](unsigned i) { (i == 0 ? *table : *index).flush(); });
    if (indexLock) indexLock->release();
    appendLock.release();
    tableLock->release();
  }
  index.reset();
  table.reset();
  platform::fault::step("patch");
}

void putPatchesInPlace(const std::string& tablePath, const std::string* tablePatch, const std::string& indexPath,
                       const std::string* indexPatch, bool again, const std::function<void()>& whileLocked) {
  PatchStep step;
  step.tablePath = tablePath;
  step.indexPath = indexPath;
  step.tablePatch = tablePatch;
  step.indexPatch = indexPatch;
  step.again = again;
  step.whileLocked = whileLocked;
  putPatchesInPlace(step);
}

}  // namespace xbase
