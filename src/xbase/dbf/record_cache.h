#pragma once
// Record blocks of an exclusively opened table, kept in memory so that scans
// read and appends write in large pieces. Only an exclusive user may cache:
// nobody else can change the file underneath.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file.h"

namespace xbase {

class RecordCache {
 public:
  // `diskCount`: the records the file holds now.
  RecordCache(platform::File& file, uint64_t dataStart, uint16_t recordLength, uint32_t diskCount);

  // Copies record `recno` (from 1, known to exist) into buf.
  void read(uint32_t recno, uint8_t* buf);
  // Stores record `recno`: an existing one, or the one right after the last.
  void write(uint32_t recno, const uint8_t* buf);
  // Writes every changed block back to the file.
  void flush();
  // Forgets every block (after flush, or when the file was rewritten).
  void reset(uint32_t diskCount);
  // Whether record `recno` was marked deleted when last read or written
  // here: a reader that hides deleted records can step over it unread.
  bool knownDeleted(uint32_t recno) const {
    return recno < deletedSeen_.size() * 64 && (deletedSeen_[recno / 64] >> (recno % 64) & 1) != 0;
  }

 private:
  // A run of records held in memory, with the range written since it was
  // last written back.
  struct Records {
    uint32_t first = 0;   // recno of the first record
    uint32_t loaded = 0;  // records present in data, counted from first
    uint32_t dirtyLo = 0, dirtyHi = 0;
    std::vector<uint8_t> data;
    void noteWrite(uint32_t recno) {
      if (dirtyLo == 0 || recno < dirtyLo) dirtyLo = recno;
      if (recno > dirtyHi) dirtyHi = recno;
    }
  };
  struct Block : Records {
    uint64_t stamp = 0;
  };

  // Random reads fetch a small aligned piece of the file instead of one
  // record: rows written together (a ledger row's correspondence rows and
  // links) are read back together. Pieces are kept direct-mapped by piece
  // number and updated by every write. A write to a record that only a
  // piece holds stays in the piece until the slot is wanted, a block over
  // it is loaded, or the cache is flushed: deleting rows scattered over a
  // table then writes each piece once instead of each record.
  struct Piece : Records {};  // loaded 0: empty

  void copyOut(uint32_t recno, uint8_t* buf);
  void store(uint32_t recno, const uint8_t* buf);
  void noteDeletedFlag(uint32_t recno, uint8_t flag);
  Block* find(uint32_t recno);
  Block& load(uint32_t recno);
  void writeBack(Records& r);
  Piece& pieceSlot(uint32_t recno);
  void writeBackPieces(uint32_t first, uint32_t count);  // those over records [first, first+count)
  Piece* pieceHolding(uint32_t recno);
  const uint8_t* loadPiece(uint32_t recno);

  platform::File& file_;
  uint64_t dataStart_;
  uint16_t reclen_;
  uint32_t perPiece_;
  uint32_t perBlock_;
  uint32_t diskCount_;
  uint32_t lastAccess_ = 0;
  uint64_t clock_ = 0;
  std::vector<std::unique_ptr<Block>> blocks_;
  Block* current_ = nullptr;
  std::vector<Piece> pieces_;
  std::vector<uint64_t> deletedSeen_;  // one bit per record number
};

}  // namespace xbase
