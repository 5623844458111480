#pragma once
// Patch files: what a diverted File changed (the bytes of every range
// written since the diversion began, the file's size then and now), kept in
// a file of its own with a checksum, so that the changes can be put in
// place later in one short step, and again after that step was cut short.
//
// A patch is always written, also for a file that did not change (a few
// dozen bytes, no ranges): every patch a run lists then exists until it has
// been put in place.
//
// A patch also says what the file held when its writer began (its size,
// for an index its change counter) and carries a checksum of the file's own
// bytes of every piece it replaces, so that whoever puts it in place can
// tell whether another process wrote the file meanwhile.
//
// The format, all numbers u64 little-endian:
//   "LRPATCH2", target size, original size, base size, counter (2^32 when
//   none), number of ranges,
//   per range: offset, length, a checksum of the file's bytes of each of
//   its pieces (patchPieces), the bytes,
//   a checksum of everything before it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace platform {

struct PatchStats {
  uint64_t bytes = 0;  // the bytes of the ranges, without the patch's own framing
  size_t ranges = 0;
};

// Writes the patch of `diverted` to `patchPath` (created or replaced) and
// flushes it to disk. Besides the diverted ranges it carries the stretches
// the diversion reads as zeros because a truncation cut them off before the
// file grew again, where the file itself still holds other bytes.
// `base` is what the file held when the writer began, which may be before
// the diversion did; without it, what the file held then.
struct PatchBase {
  uint64_t size = 0;
  // An index's change counter (u32 big-endian at kCounterAt), which the
  // piece checksums leave out: putting the patch in place sets it anew.
  std::optional<uint32_t> counter;
};
PatchStats writePatch(const File& diverted, const std::string& patchPath,
                      const std::optional<PatchBase>& base = std::nullopt);

constexpr uint64_t kCounterAt = 8;
// The pieces a range is checked and written in: split at the end of the
// header block (512) and at every MiB of the file, each written with one
// call, so that a step cut short leaves every piece old or new.
std::vector<File::Range> patchPieces(const File::Range& range);
// The checksum of a piece's bytes, with the counter's bytes left out
// (taken as zeros) when `withCounter` and the piece holds any of them;
// `bytes` is what the file holds of the piece (short beyond its end).
uint64_t pieceChecksum(uint64_t offset, const uint8_t* bytes, size_t length, bool withCounter);

// A fill patch, for a file the writer fills from empty: the new bytes
// stay with the writer, which puts them in place itself from `diverted`
// (read from 0 to its size). The patch holds the file's own bytes whole
// instead ([0, base.size), few: the file has no records), as its one range,
// and a checksum of every piece of the new bytes (patchPieces of
// [0, diverted.size())), so that after a step cut short the file can be
// told complete, or put back as it was. `base.size` must not exceed the
// new size.
//   "LRPFILL1", then as above, then the number of new pieces and their
//   checksums, then the checksum of everything before it.
PatchStats writeFillPatch(const File& diverted, const std::string& patchPath, const PatchBase& base);

struct Patch {
  // Whether this is a fill patch: `ranges` then hold the file's old bytes
  // and `newSums` the checksums of the new ones.
  bool fill = false;
  std::vector<uint64_t> newSums;
  uint64_t targetSize = 0;    // the file's size once the patch is in place
  uint64_t originalSize = 0;  // its size when the diversion began
  PatchBase base;             // what it held when the writer began
  // Per range, the checksums of the file's bytes of its pieces when the
  // patch was written (pieceChecksum).
  std::vector<std::vector<uint64_t>> originalSums;
  std::vector<File::Range> ranges;  // in order, apart, within targetSize

  // Reads bytes [within, within + len) of ranges[i] from the patch file.
  void readRange(size_t i, uint64_t within, void* buf, size_t len) const;

  std::shared_ptr<const File> file;  // the patch file, open read-only
  std::vector<uint64_t> dataAt;      // where the bytes of each range begin in it
};

// The patch in `patchPath`, checked whole against its checksum; nothing when
// the file is missing, cut short, damaged or not a patch. `Framing` reads
// only its frame (sizes, ranges, piece checksums) and leaps over the bytes,
// for a patch that was checked whole a moment ago or that this process has
// just written and flushed.
enum class PatchCheck { Whole, Framing };
std::optional<Patch> readPatch(const std::string& patchPath, PatchCheck check = PatchCheck::Whole);

// The name of the patch file of the file named `fileName` ("mledger.dbf"
// gives "~rb_mledger.dbf.patch"), beside it.
std::string patchNameFor(const std::string& fileName);

}  // namespace platform
