/*
 * Keeps parts of a table file in memory in two forms: large blocks for sequential runs and
 * appends, and small pieces for scattered access. A read looks for a block first, then a piece,
 * and goes to the file only if neither holds the record. Changes stay in memory as a dirty range
 * until eviction, flush or a load over the same records writes them back. When a block and a piece
 * hold the same record, the block is the one that carries unwritten changes. The file must outlive
 * the cache, which keeps a reference to it.
 */
#include "xbase/dbf/record_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "xbase/core/error.h"

namespace xbase {
namespace {

constexpr uint32_t kBlockBytes = 256 * 1024;
constexpr size_t kMaxBlocks = 8;
constexpr uint32_t kPieceBytes = 4096;
// Piece slots grow with the file, up to 16 MiB of pieces per table: enough
// for a month of a big ledger table, while small tables keep a few.
constexpr size_t kMinPieces = 64;
constexpr size_t kMaxPieces = 4096;

// The result must be a power of two, because pieceSlot masks with size - 1; both limits are powers
// of two as well. A file of 20 MiB gives 1281, rounded up to 2048 slots.
size_t pieceSlotsFor(uint64_t fileBytes) {
  return std::clamp<size_t>(std::bit_ceil(fileBytes / (4 * kPieceBytes) + 1), kMinPieces, kMaxPieces);
}

}  // namespace

// recordLength must not be 0. With 100-byte records a piece holds 40 records and a block 65
// pieces, or 2600 records. perBlock_ is computed from perPiece_, so their declaration order in the
// class matters.
RecordCache::RecordCache(platform::File& file, uint64_t dataStart, uint16_t recordLength, uint32_t diskCount)
    : file_(file),
      dataStart_(dataStart),
      reclen_(recordLength),
      perPiece_(std::max<uint32_t>(1, kPieceBytes / recordLength)),
      // Whole pieces per block: a piece lies inside one block's range or
      // outside all, so a piece is never read from the file while a block
      // holds newer, unwritten copies of some of its records.
      perBlock_(std::max<uint32_t>(1, kBlockBytes / recordLength / perPiece_) * perPiece_),
      diskCount_(diskCount),
      pieces_(pieceSlotsFor(uint64_t{diskCount} * recordLength)) {}

// Piece numbers that differ by a multiple of the slot count share a slot: with 64 slots, pieces 0
// and 64 displace each other.
RecordCache::Piece& RecordCache::pieceSlot(uint32_t recno) {
  return pieces_[((recno - 1) / perPiece_) & (pieces_.size() - 1)];
}

// Returns null when the slot is empty or holds another run of records, so callers need not compare
// record numbers themselves.
RecordCache::Piece* RecordCache::pieceHolding(uint32_t recno) {
  Piece& p = pieceSlot(recno);
  return p.loaded != 0 && recno >= p.first && recno - p.first < p.loaded ? &p : nullptr;
}

// first must be the start of a piece for the steps to meet each piece once. The 64-bit counter
// avoids wrapping near the highest record number.
void RecordCache::writeBackPieces(uint32_t first, uint32_t count) {
  for (uint64_t r = first; r < uint64_t{first} + count && r <= diskCount_; r += perPiece_)
    if (Piece* p = pieceHolding(static_cast<uint32_t>(r))) writeBack(*p);
}

const uint8_t* RecordCache::loadPiece(uint32_t recno) {
  // Once written back, pieces are copies: dropping them all to make more
  // slots loses nothing.
  if (const size_t want = pieceSlotsFor(uint64_t{diskCount_} * reclen_); want > pieces_.size()) {
    for (Piece& p : pieces_) writeBack(p);
    pieces_ = std::vector<Piece>(want);
  }
  Piece& p = pieceSlot(recno);
  // The slot may hold unwritten changes of another piece, which would be lost if it were refilled
  // first.
  writeBack(p);
  const uint32_t first = (recno - 1) / perPiece_ * perPiece_ + 1;
  const uint32_t want = std::min(perPiece_, diskCount_ - first + 1);
  // Marked empty before the read, so a failed read does not leave the slot claiming records it
  // does not have.
  p.loaded = 0;
  p.data.resize(static_cast<size_t>(perPiece_) * reclen_);
  const size_t bytes = static_cast<size_t>(want) * reclen_;
  if (file_.readAt(dataStart_ + static_cast<uint64_t>(first - 1) * reclen_, p.data.data(), bytes) != bytes)
    throw Error("read", file_.path(), "record " + std::to_string(recno) + " is cut short");
  p.first = first;
  p.loaded = want;
  return p.data.data() + static_cast<size_t>(recno - first) * reclen_;
}

RecordCache::Block* RecordCache::find(uint32_t recno) {
  if (current_ && recno - current_->first < perBlock_ && recno >= current_->first) return current_;
  for (auto& b : blocks_)
    if (recno >= b->first && recno - b->first < perBlock_) return current_ = b.get();
  return nullptr;
}

// Makes the block that covers recno current, taking over the least recently used one once eight
// exist. A block that starts past the end of the file comes back with nothing loaded, ready for
// appends.
RecordCache::Block& RecordCache::load(uint32_t recno) {
  Block* b = nullptr;
  if (blocks_.size() < kMaxBlocks) {
    blocks_.push_back(std::make_unique<Block>());
    b = blocks_.back().get();
    b->data.resize(static_cast<size_t>(perBlock_) * reclen_);
  } else {
    auto oldest = std::min_element(blocks_.begin(), blocks_.end(),
                                   [](const auto& x, const auto& y) { return x->stamp < y->stamp; });
    b = oldest->get();
    // This can raise diskCount_, so it has to come before the comparisons with diskCount_ below.
    writeBack(*b);
  }
  b->first = (recno - 1) / perBlock_ * perBlock_ + 1;
  b->dirtyLo = b->dirtyHi = 0;
  b->loaded = 0;
  if (diskCount_ >= b->first) {
    // Pieces may hold newer data than the file; without this step the block would read outdated
    // records.
    writeBackPieces(b->first, perBlock_);
    const uint32_t want = std::min(perBlock_, diskCount_ - b->first + 1);
    const size_t bytes = static_cast<size_t>(want) * reclen_;
    const size_t got = file_.readAt(dataStart_ + static_cast<uint64_t>(b->first - 1) * reclen_, b->data.data(), bytes);
    if (got != bytes) throw Error("read", file_.path(), "records end early: the file was shortened while open");
    b->loaded = want;
  }
  return *(current_ = b);
}

// Writes one span from the lowest to the highest changed record: changes to 5 and 9 write 5
// through 9, the ones between being current copies. A dirtyLo of 0 means unchanged, as record
// numbers start at 1.
void RecordCache::writeBack(Records& r) {
  if (r.dirtyLo == 0) return;
  const size_t from = static_cast<size_t>(r.dirtyLo - r.first) * reclen_;
  const size_t len = static_cast<size_t>(r.dirtyHi - r.dirtyLo + 1) * reclen_;
  file_.writeAt(dataStart_ + static_cast<uint64_t>(r.dirtyLo - 1) * reclen_, r.data.data() + from, len);
  diskCount_ = std::max(diskCount_, r.dirtyHi);
  r.dirtyLo = r.dirtyHi = 0;
}

void RecordCache::noteDeletedFlag(uint32_t recno, uint8_t flag) {
  const uint64_t bit = uint64_t{1} << (recno % 64);
  if (flag == '*') {
    // Grows by an extra half so that a long scan does not resize at each new word. Record 130 is
    // bit 2 of word 2.
    if (recno / 64 >= deletedSeen_.size()) deletedSeen_.resize(recno / 64 + 1 + deletedSeen_.size() / 2);
    deletedSeen_[recno / 64] |= bit;
  } else if (recno / 64 < deletedSeen_.size()) {
    deletedSeen_[recno / 64] &= ~bit;
  }
}

void RecordCache::read(uint32_t recno, uint8_t* buf) {
  copyOut(recno, buf);
  noteDeletedFlag(recno, buf[0]);
}

// lastAccess_ tells a run from a jump. It starts at 0, so a scan from record 1 loads a block at
// once, while a run that begins inside a piece loads one when it leaves the piece.
void RecordCache::copyOut(uint32_t recno, uint8_t* buf) {
  Block* b = find(recno);
  if (!b || recno - b->first >= b->loaded) {
    if (!b) {
      if (const Piece* p = pieceHolding(recno)) {
        std::memcpy(buf, p->data.data() + static_cast<size_t>(recno - p->first) * reclen_, reclen_);
        lastAccess_ = recno;
        return;
      }
      // Random access reads a piece; a sequential run loads whole blocks.
      if (recno != lastAccess_ + 1) {
        lastAccess_ = recno;
        if (recno > diskCount_) throw Error("read", file_.path(), "record " + std::to_string(recno) + " is cut short");
        std::memcpy(buf, loadPiece(recno), reclen_);
        return;
      }
    }
    if (!b) b = &load(recno);
    if (recno - b->first >= b->loaded)
      throw Error("read", file_.path(), "record " + std::to_string(recno) + " is not in the file");
  }
  lastAccess_ = recno;
  b->stamp = ++clock_;
  std::memcpy(buf, b->data.data() + static_cast<size_t>(recno - b->first) * reclen_, reclen_);
}

void RecordCache::write(uint32_t recno, const uint8_t* buf) {
  store(recno, buf);
  noteDeletedFlag(recno, buf[0]);
}

// A piece copy is updated even when a block holds the record too, or later reads could find old
// data in it. With neither present, a scattered write to an existing record goes straight to the
// file, and a sequential write or an append loads a block.
void RecordCache::store(uint32_t recno, const uint8_t* buf) {
  Piece* p = pieceHolding(recno);
  if (p) std::memcpy(p->data.data() + static_cast<size_t>(recno - p->first) * reclen_, buf, reclen_);
  Block* b = find(recno);
  if (!b) {
    if (p) {
      p->noteWrite(recno);
      lastAccess_ = recno;
      return;
    }
    if (recno <= diskCount_ && recno != lastAccess_ + 1) {
      file_.writeAt(dataStart_ + static_cast<uint64_t>(recno - 1) * reclen_, buf, reclen_);
      lastAccess_ = recno;
      return;
    }
    b = &load(recno);
  }
  const uint32_t index = recno - b->first;
  if (index > b->loaded) throw Error("write", file_.path(), "record " + std::to_string(recno) + " leaves a gap");
  // A write right behind the loaded records extends the block by one, which is how an append gets
  // in.
  if (index == b->loaded) ++b->loaded;
  std::memcpy(b->data.data() + static_cast<size_t>(index) * reclen_, buf, reclen_);
  b->noteWrite(recno);
  b->stamp = ++clock_;
  lastAccess_ = recno;
}

void RecordCache::flush() {
  std::vector<Block*> dirty;
  for (auto& b : blocks_)
    if (b->dirtyLo) dirty.push_back(b.get());
  // In file order, so that appended blocks extend the file from front to back.
  std::sort(dirty.begin(), dirty.end(), [](Block* x, Block* y) { return x->first < y->first; });
  for (Block* b : dirty) writeBack(*b);
  for (Piece& p : pieces_) writeBack(p);
}

// Drops unwritten changes, so a caller that needs them must flush first. The deleted marks go too,
// since record numbers may now mean other records.
void RecordCache::reset(uint32_t diskCount) {
  blocks_.clear();
  current_ = nullptr;
  diskCount_ = diskCount;
  lastAccess_ = 0;
  for (auto& p : pieces_) p.loaded = p.dirtyLo = p.dirtyHi = 0;
  deletedSeen_.clear();
}

}  // namespace xbase
