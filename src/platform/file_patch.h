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
// The format, all numbers u64 little-endian:
//   "LRPATCH1", target size, original size, number of ranges,
//   per range: offset, length, the bytes,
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
PatchStats writePatch(const File& diverted, const std::string& patchPath);

struct Patch {
  uint64_t targetSize = 0;    // the file's size once the patch is in place
  uint64_t originalSize = 0;  // its size when the diversion began
  std::vector<File::Range> ranges;  // in order, apart, within targetSize

  // Reads bytes [within, within + len) of ranges[i] from the patch file.
  void readRange(size_t i, uint64_t within, void* buf, size_t len) const;

  std::shared_ptr<const File> file;  // the patch file, open read-only
  std::vector<uint64_t> dataAt;      // where the bytes of each range begin in it
};

// The patch in `patchPath`, checked whole against its checksum; nothing when
// the file is missing, cut short, damaged or not a patch.
std::optional<Patch> readPatch(const std::string& patchPath);

// The name of the patch file of the file named `fileName` ("mledger.dbf"
// gives "~rb_mledger.dbf.patch"), beside it.
std::string patchNameFor(const std::string& fileName);

}  // namespace platform
