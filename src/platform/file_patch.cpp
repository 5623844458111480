/*
 * Saves the changes of a diverted File as one sequential stream and parses such a stream back.
 * Writing settles the ranges first, because their number goes into the head, then sends head,
 * piece checksums and bytes through PatchWriter, whose finish() closes the stream with a checksum.
 * readPatch walks the same layout with PatchReader and keeps the position of each range's bytes
 * instead of the bytes, so Patch::readRange fetches them later from the file that stays open. Both
 * directions cut ranges with patchPieces and so agree on how many checksums precede a range's
 * bytes; a change to field order or piece boundaries has to be made on both sides.
 */
#include "platform/file_patch.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace platform {
namespace {

constexpr char kMagic[8] = {'L', 'R', 'P', 'A', 'T', 'C', 'H', '2'};
constexpr char kFillMagic[8] = {'L', 'R', 'P', 'F', 'I', 'L', 'L', '1'};
constexpr size_t kChunk = 1 << 20;
constexpr uint64_t kBlock = 512;
constexpr uint64_t kPieceBytes = 1 << 20;
constexpr size_t kRangeHeaderBytes = 16, kChecksumBytes = 8;
// One more than the largest 32-bit value, so it cannot collide with a real counter; readPatch
// refuses anything above it.
constexpr uint64_t kNoCounter = uint64_t{1} << 32;

// Shifting byte by byte gives the same little-endian bytes whatever the byte order of the machine.
void putU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t getU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
// n must lie between 1 and 63: with 0 the right shift would be by 64 bits, which is undefined.
uint64_t rotl(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }

// A 64-bit checksum over a stream, four independent lanes of 8-byte words
// so that hundreds of megabytes go through at memory speed. It only has to
// notice damage, not withstand anyone.
class Checksum {
 public:
  // The result does not depend on how the stream is cut into calls. Two updates of 20 bytes leave
  // 20 pending, then take 12 to fill and mix the 32-byte stripe, and keep the last 8 pending, just
  // as one update of 40 would. PatchWriter and PatchReader rely on this, as their calls are cut
  // differently.
  void update(const uint8_t* p, size_t n) {
    total_ += n;
    if (pending_ > 0) {
      const size_t take = std::min(n, sizeof stripe_ - pending_);
      std::memcpy(stripe_ + pending_, p, take);
      pending_ += take;
      p += take;
      n -= take;
      if (pending_ < sizeof stripe_) return;
      mix(stripe_);
      pending_ = 0;
    }
    for (; n >= sizeof stripe_; p += sizeof stripe_, n -= sizeof stripe_) mix(p);
    std::memcpy(stripe_, p, n);
    pending_ = n;
  }
  // Works on copies and leaves the lanes and the pending bytes alone, so it may be called in
  // mid-stream and updating may go on. The total length goes in first, the bytes of an unfinished
  // stripe last, one at a time.
  uint64_t value() const {
    uint64_t h = total_ * kOdd[0];
    for (uint64_t lane : lanes_) h = rotl(h ^ lane, 27) * kOdd[1] + kOdd[2];
    for (size_t i = 0; i < pending_; ++i) h = (h ^ stripe_[i]) * kOdd[3];
    h ^= h >> 31;
    h *= kOdd[0];
    return h ^ (h >> 29);
  }

 private:
  // These constants, the rotations and the lanes' starting values are in effect part of the file
  // format: with others, patches already on disk would no longer match their checksums.
  static constexpr uint64_t kOdd[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                       0x100000001B3ull};
  void mix(const uint8_t* p) {
    for (int i = 0; i < 4; ++i) lanes_[i] = rotl(lanes_[i] ^ (getU64(p + 8 * i) * kOdd[1]), 31) * kOdd[0];
  }
  uint64_t lanes_[4] = {1, 2, 3, 4};
  uint8_t stripe_[32] = {};
  size_t pending_ = 0;
  uint64_t total_ = 0;
};

// Sequential writing through one buffer, checksummed as it goes.
class PatchWriter {
 public:
  explicit PatchWriter(File& out) : out_(out) { buf_.reserve(kChunk); }
  // The buffer is drained as soon as it reaches kChunk, so between calls it holds less than that
  // and `take` is never zero.
  void put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    sum_.update(b, n);
    while (n > 0) {
      const size_t take = std::min(n, kChunk - buf_.size());
      buf_.insert(buf_.end(), b, b + take);
      b += take;
      n -= take;
      if (buf_.size() == kChunk) drain();
    }
  }
  void putU64(uint64_t v) {
    uint8_t b[8];
    platform::putU64(b, v);
    put(b, 8);
  }
  // Must be the last call: bytes still in the buffer reach the file only here. The checksum goes
  // straight into the buffer and not through put(), which would add it to the sum it reports.
  void finish() {
    uint8_t b[8];
    platform::putU64(b, sum_.value());
    buf_.insert(buf_.end(), b, b + 8);
    drain();
    out_.flush();
  }

 private:
  void drain() {
    if (buf_.empty()) return;
    out_.writeAt(at_, buf_.data(), buf_.size());
    at_ += buf_.size();
    buf_.clear();
  }
  File& out_;
  std::vector<uint8_t> buf_;
  uint64_t at_ = 0;
  Checksum sum_;
};

// Sequential reading through one buffer, checksummed as it goes.
class PatchReader {
 public:
  PatchReader(const File& in, bool summing) : in_(in), size_(in.size()), summing_(summing) {}
  // at_ is the file offset just past the buffer, so the unread rest is taken off. With 1,000 bytes
  // buffered from offset 0 and 48 used, the position is 1000 - (1000 - 48) = 48.
  uint64_t position() const { return at_ - (buf_.size() - used_); }
  uint64_t left() const { return size_ - position(); }
  // A null `p` consumes the bytes without copying them, and they still count towards the checksum.
  // On false some bytes may already have been consumed, so the caller has to give up on the
  // stream.
  bool get(void* p, size_t n) {
    auto* out = static_cast<uint8_t*>(p);
    while (n > 0) {
      if (used_ == buf_.size() && !fill()) return false;
      const size_t take = std::min(n, buf_.size() - used_);
      if (out) {
        std::memcpy(out, buf_.data() + used_, take);
        out += take;
      }
      if (summing_) sum_.update(buf_.data() + used_, take);
      used_ += take;
      n -= take;
    }
    return true;
  }
  bool skip(uint64_t n) {
    if (!summing_ && n > buf_.size() - used_ + kChunk) {
      // Nothing to add up: leap over a stretch longer than a read, where
      // shorter ones are read through with the frame around them.
      if (n > left()) return false;
      // Worked out before the buffer is cleared, since position() depends on it. With the buffer
      // empty and used_ at 0, position() then equals at_.
      const uint64_t to = position() + n;
      buf_.clear();
      used_ = 0;
      at_ = to;
      return true;
    }
    while (n > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, kChunk));
      if (!get(nullptr, take)) return false;
      n -= take;
    }
    return true;
  }
  bool getU64(uint64_t& v) {
    uint8_t b[8];
    if (!get(b, 8)) return false;
    v = platform::getU64(b);
    return true;
  }
  uint64_t checksum() const { return sum_.value(); }

 private:
  // Replaces the whole buffer, so it may run only once everything in it is used. A short read just
  // shrinks the buffer, and the next call carries on from there.
  bool fill() {
    if (at_ >= size_) return false;
    buf_.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, size_ - at_)));
    const size_t got = in_.readAt(at_, buf_.data(), buf_.size());
    if (got == 0) return false;
    buf_.resize(got);
    at_ += got;
    used_ = 0;
    return true;
  }
  const File& in_;
  uint64_t size_;
  uint64_t at_ = 0;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
  bool summing_;
  Checksum sum_;
};

bool allZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The ranges the patch must carry: the diverted ones, and below the smaller
// of the two sizes the blocks the diversion reads as zeros because a
// truncation cut them off, where the file itself holds other bytes. Such
// blocks lie just below the smaller size, beneath the diverted ones: every
// block a diversion does not hold reads from the file up to the lowest size
// it was cut to, and as zeros above it, so the walk down stops at the first
// such block that is not all zeros.
std::vector<File::Range> changedRanges(const File& f) {
  std::vector<File::Range> held = f.divertedRanges();
  std::vector<File::Range> zeroed;
  // Above the smaller size there is nothing to compare: either the new file ends there or the old
  // one held no bytes.
  uint64_t top = std::min(f.size(), f.originalSize());
  size_t r = held.size();
  uint8_t now[kBlock], before[kBlock];
  while (top > 0) {
    while (r > 0 && held[r - 1].offset >= top) --r;
    // The start of the block holding byte top - 1. For a size of 1300 that is 1024, and the
    // partial block of 276 bytes is looked at first.
    const uint64_t from = (top - 1) / kBlock * kBlock;
    if (r > 0 && held[r - 1].offset + held[r - 1].length > from) {
      top = held[r - 1].offset;
      continue;
    }
    const size_t n = static_cast<size_t>(top - from);
    if (f.readAt(from, now, n) != n || !allZero(now, n)) break;
    // Where the file holds zeros too, nothing needs carrying, but the walk goes on, as blocks
    // further down may differ. Example: a file of 4096 nonzero bytes is cut to 1024, then 512
    // bytes are written at 3072. The walk passes the held block, collects 2560, 2048, 1536 and
    // 1024, and stops at 512; merged, that is one range of 2560 bytes from 1024.
    const size_t got = f.readOriginalAt(from, before, n);
    if (!allZero(before, got)) zeroed.push_back({from, n});
    top = from;
  }
  if (zeroed.empty()) return held;
  // The zeroed blocks were collected from the top down, while readPatch demands ascending ranges;
  // hence the sort before merging.
  std::vector<File::Range> all = std::move(held);
  all.insert(all.end(), zeroed.begin(), zeroed.end());
  std::sort(all.begin(), all.end(), [](const File::Range& a, const File::Range& b) { return a.offset < b.offset; });
  std::vector<File::Range> merged;
  for (const File::Range& x : all) {
    if (!merged.empty() && merged.back().offset + merged.back().length == x.offset) merged.back().length += x.length;
    else merged.push_back(x);
  }
  return merged;
}

}  // namespace

std::vector<File::Range> patchPieces(const File::Range& range) {
  std::vector<File::Range> pieces;
  const uint64_t end = range.offset + range.length;
  for (uint64_t at = range.offset; at < end;) {
    // Boundaries follow offsets in the file, not the start of the range. A range of 1,500,000
    // bytes from 0 gives pieces of 512, 1,048,064 and 451,424 bytes. An empty range gives none.
    uint64_t next = at < kBlock ? kBlock : (at / kPieceBytes + 1) * kPieceBytes;
    next = std::min(next, end);
    pieces.push_back({at, next - at});
    at = next;
  }
  return pieces;
}

uint64_t pieceChecksum(uint64_t offset, const uint8_t* bytes, size_t length, bool withCounter) {
  Checksum sum;
  const uint64_t counterEnd = kCounterAt + 4;
  if (!withCounter || offset >= counterEnd || offset + length <= kCounterAt) {
    sum.update(bytes, length);
    return sum.value();
  }
  std::vector<uint8_t> masked(bytes, bytes + length);
  // Clamped at both ends, so a piece that holds part of the counter works too: 10 bytes from
  // offset 0 mask bytes 8 and 9.
  for (uint64_t at = std::max(offset, kCounterAt); at < std::min(offset + length, counterEnd); ++at)
    masked[static_cast<size_t>(at - offset)] = 0;
  sum.update(masked.data(), masked.size());
  return sum.value();
}

// The frame every patch begins with: its kind, the file's new size, its
// size when the diversion began, what it held when the writer began, and
// how many ranges follow.
void putHead(PatchWriter& out, const char (&magic)[8], uint64_t target, uint64_t original, const PatchBase& base,
             uint64_t ranges) {
  // The parameter is a reference to an array, so sizeof gives its 8 bytes and not the size of a
  // pointer.
  out.put(magic, sizeof magic);
  out.putU64(target);
  out.putU64(original);
  out.putU64(base.size);
  out.putU64(base.counter ? *base.counter : kNoCounter);
  out.putU64(ranges);
}

PatchStats writePatch(const File& diverted, const std::string& patchPath, const std::optional<PatchBase>& base) {
  const std::vector<File::Range> ranges = changedRanges(diverted);
  const PatchBase from = base ? *base : PatchBase{diverted.originalSize(), std::nullopt};
  auto opened = File::open(patchPath, OpenMode::Create);
  if (!opened) throw std::runtime_error("cannot create the patch " + patchPath + ": " + opened.message);
  PatchWriter out(*opened.file);
  putHead(out, kMagic, diverted.size(), diverted.originalSize(), from, ranges.size());
  PatchStats stats;
  std::vector<uint8_t> buf;
  for (const File::Range& r : ranges) {
    out.putU64(r.offset);
    out.putU64(r.length);
    for (const File::Range& piece : patchPieces(r)) {
      buf.resize(static_cast<size_t>(piece.length));
      // Reads past the diversion to the file's own bytes. Beyond its end `got` is short or 0, and
      // the checksum covers just those bytes, so whoever compares must hash the same shortened
      // length.
      const size_t got = diverted.readOriginalAt(piece.offset, buf.data(), buf.size());
      out.putU64(pieceChecksum(piece.offset, buf.data(), got, from.counter.has_value()));
    }
    for (uint64_t done = 0; done < r.length;) {
      buf.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, r.length - done)));
      // This read goes through the diversion and gives the new bytes, in contrast to the checksums
      // above.
      const size_t got = diverted.readAt(r.offset + done, buf.data(), buf.size());
      if (got != buf.size()) throw std::runtime_error("short read of " + diverted.path() + " for its patch");
      out.put(buf.data(), buf.size());
      done += buf.size();
    }
    stats.bytes += r.length;
  }
  stats.ranges = ranges.size();
  out.finish();
  return stats;
}

PatchStats writeFillPatch(const File& diverted, const std::string& patchPath, const PatchBase& base) {
  auto opened = File::open(patchPath, OpenMode::Create);
  if (!opened) throw std::runtime_error("cannot create the patch " + patchPath + ": " + opened.message);
  std::vector<uint8_t> old(static_cast<size_t>(base.size));
  if (diverted.readOriginalAt(0, old.data(), old.size()) != old.size())
    throw std::runtime_error("short read of " + diverted.path() + " for its patch");
  PatchWriter out(*opened.file);
  const uint64_t target = diverted.size();
  const bool any = !old.empty();
  // An empty old file is written as no range at all, because readPatch refuses a range of length
  // 0. It also refuses one reaching past the target size, hence the limit on base.size.
  putHead(out, kFillMagic, target, base.size, base, any ? 1 : 0);
  if (any) {
    out.putU64(0);
    out.putU64(old.size());
    for (const File::Range& piece : patchPieces({0, old.size()}))
      out.putU64(pieceChecksum(piece.offset, old.data() + piece.offset, static_cast<size_t>(piece.length),
                               base.counter.has_value()));
    out.put(old.data(), old.size());
  }
  const std::vector<File::Range> pieces = patchPieces({0, target});
  out.putU64(pieces.size());
  std::vector<uint8_t> buf;
  for (const File::Range& piece : pieces) {
    buf.resize(static_cast<size_t>(piece.length));
    if (diverted.readAt(piece.offset, buf.data(), buf.size()) != buf.size())
      throw std::runtime_error("short read of " + diverted.path() + " for its patch");
    // Only the checksum of the new bytes is stored. The counter is masked as in the old pieces, so
    // a counter set later does not make a piece look different.
    out.putU64(pieceChecksum(piece.offset, buf.data(), buf.size(), base.counter.has_value()));
  }
  out.finish();
  return {old.size(), any ? size_t{1} : 0};
}

void Patch::readRange(size_t i, uint64_t within, void* buf, size_t len) const {
  // `within` is checked before it is subtracted, so the unsigned difference cannot wrap round.
  if (i >= ranges.size() || within > ranges[i].length || len > ranges[i].length - within)
    throw std::out_of_range("outside the ranges of the patch " + file->path());
  if (file->readAt(dataAt[i] + within, buf, len) != len)
    throw std::runtime_error("the patch " + file->path() + " was cut short");
}

std::optional<Patch> readPatch(const std::string& patchPath, PatchCheck check) {
  auto opened = File::open(patchPath, OpenMode::SharedReadOnly);
  if (!opened) return std::nullopt;
  std::shared_ptr<const File> file = std::move(opened.file);
  const bool whole = check == PatchCheck::Whole;
  PatchReader in(*file, whole);
  Patch p;
  char magic[sizeof kMagic];
  uint64_t count = 0;
  if (!in.get(magic, sizeof magic)) return std::nullopt;
  p.fill = std::memcmp(magic, kFillMagic, sizeof kFillMagic) == 0;
  if (!p.fill && std::memcmp(magic, kMagic, sizeof kMagic) != 0) return std::nullopt;
  uint64_t counter = 0;
  if (!in.getU64(p.targetSize) || !in.getU64(p.originalSize) || !in.getU64(p.base.size) || !in.getU64(counter) ||
      !in.getU64(count) || counter > kNoCounter)
    return std::nullopt;
  if (counter != kNoCounter) p.base.counter = static_cast<uint32_t>(counter);
  // Each range takes at least its 16-byte header, so a damaged count is refused before memory is
  // reserved for it: 1,600 bytes left allow at most 100 ranges.
  if (count > in.left() / kRangeHeaderBytes) return std::nullopt;
  p.ranges.reserve(static_cast<size_t>(count));
  p.dataAt.reserve(static_cast<size_t>(count));
  p.originalSums.reserve(static_cast<size_t>(count));
  uint64_t end = 0;
  for (uint64_t i = 0; i < count; ++i) {
    File::Range r{};
    if (!in.getU64(r.offset) || !in.getU64(r.length)) return std::nullopt;
    // Ranges may touch but not overlap or run backwards. Comparing the length first keeps the
    // subtraction from wrapping, and also keeps `end` below from overflowing.
    if (r.length == 0 || r.offset < end || r.length > p.targetSize || r.offset > p.targetSize - r.length ||
        r.length > in.left())
      return std::nullopt;
    const size_t pieces = patchPieces(r).size();
    if (pieces > in.left() / 8) return std::nullopt;
    std::vector<uint64_t> sums(pieces);
    for (uint64_t& sum : sums)
      if (!in.getU64(sum)) return std::nullopt;
    p.originalSums.push_back(std::move(sums));
    p.dataAt.push_back(in.position());
    // With PatchCheck::Whole this reads the bytes to sum them; otherwise a long stretch is leapt
    // over.
    if (!in.skip(r.length)) return std::nullopt;
    p.ranges.push_back(r);
    end = r.offset + r.length;
  }
  if (p.fill) {
    uint64_t pieces = 0;
    if (!in.getU64(pieces) || pieces != patchPieces({0, p.targetSize}).size() || pieces > in.left() / 8)
      return std::nullopt;
    p.newSums.resize(static_cast<size_t>(pieces));
    for (uint64_t& sum : p.newSums)
      if (!in.getU64(sum)) return std::nullopt;
  }
  // Taken before the stored checksum is read, as getU64 would add those 8 bytes to the sum. When
  // only the frame is read the value means nothing and is not compared, but exactly 8 bytes must
  // still be left, so trailing data is refused.
  const uint64_t expected = in.checksum();
  uint64_t stored = 0;
  if (in.left() != kChecksumBytes || !in.getU64(stored) || (whole && stored != expected)) return std::nullopt;
  p.file = std::move(file);
  return p;
}

std::string patchNameFor(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  // Either separator ends the directory part, which is kept: "data/a.dbf" gives
  // "data/~rb_a.dbf.patch".
  const size_t at = slash == std::string::npos ? 0 : slash + 1;
  return fileName.substr(0, at) + "~rb_" + fileName.substr(at) + ".patch";
}

}  // namespace platform
