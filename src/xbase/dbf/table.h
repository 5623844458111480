#pragma once
// One DBF table file (and its .fpt memo file): header and field layout,
// record I/O, memos, and the byte-range locks the peer driver uses in its
// lock scheme 3. Exclusive opens cache records and write in large blocks;
// shared opens read through to the file so another process's changes show.
#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "xbase/core/error.h"
#include "xbase/core/value.h"
#include "xbase/expr/expr_env.h"

namespace xbase {

struct FieldSpec {
  std::string name;
  char type;
  uint16_t len;
  uint8_t dec;
};

// Lock scheme 3 with / without the production index attached.
enum class LockLayout { Indexed, Plain };

class MemoFile;

class Table {
 public:
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Opens a DBF (and its .fpt when the table has memo fields). mode: Shared, Exclusive,
  // SharedReadOnly. Returns nullptr and sets *status for NotFound / SharingViolation /
  // AccessDenied; throws xbase::Error for a damaged file (naming the file and the fault).
  static std::unique_ptr<Table> open(const std::string& path, platform::OpenMode mode,
                                     platform::OpenStatus* status = nullptr);
  // Creates a table in the new-table format (version 0x30, code-page byte 0xC9 at 29, flags at
  // 28: bit 1 when memo fields exist; header length 32*(n+1)+1; 0x1A right after the header),
  // with an .fpt (64-byte blocks, 1024-byte header with the FlexFile area) when it has memos.
  // The table is left open exclusively.
  static std::unique_ptr<Table> create(const std::string& path, const std::vector<FieldSpec>& fields);

  const std::string& path() const;
  const std::vector<FieldDesc>& fields() const;
  int fieldIndex(std::string_view name) const;  // without case, -1 when absent
  uint16_t recordLength() const;
  uint16_t headerLength() const;
  uint8_t version() const;
  bool exclusive() const;
  bool readOnly() const;
  bool hasMemo() const;
  // The 32 header bytes as last read from or written to the file.
  const std::array<uint8_t, 32>& headerImage() const;

  uint32_t recordCount();  // shared: (file size - header) / reclen, re-read each call
  void read(uint32_t recno, uint8_t* buf);         // recno from 1; throws when beyond the count
  void write(uint32_t recno, const uint8_t* buf);  // whole record, delete flag included
  // Exclusive: the record was marked deleted when last read or written. Shared: always false,
  // since another process may have recalled it.
  bool knownDeleted(uint32_t recno) const;
  // Appends buf. Exclusive: at the end, cached. Shared: wait for the append lock, count from
  // the file size, try the new record's lock, write the record over any 1A, rewrite the
  // 32-byte header, release the append lock. The record lock stays held and the new recno is
  // returned; 0 when the new record's lock could not be taken.
  uint32_t append(const uint8_t* buf);
  void pack();    // exclusive only: drop deleted records, rewrite, truncate
  void zap();     // exclusive only: no records
  void commit();  // write back caches and the header (count, date, flags)
  void close();   // commit and release the files

  // Copy-on-write for the table file (see platform::File::divertWrites): the
  // file on disk stays as it is; closing without a fault completes the new
  // file at `shadowPath`, which the caller then puts in its place. Tables
  // with memo fields cannot divert their writes.
  void divertWrites(const std::string& shadowPath);

  // A private overlay of a table: the file is opened with `fileMode`
  // (Exclusive, or SharedReadOnly so that others keep it open), every write
  // goes to a new file at `shadowFor(path)` and the table is worked as if
  // held exclusively (cached, no locks), since nobody else sees the writes.
  // The file itself never changes. An overlay is never completed: closing
  // it drops the shadow as it is (the caller removes it). Index files
  // attached to its work area become overlays the same way. Without
  // shadowFor (or where it names no file) the writes are kept in memory.
  struct Overlay {
    platform::OpenMode fileMode;
    std::function<std::string(const std::string& path)> shadowFor;
  };
  static std::unique_ptr<Table> openOverlay(const std::string& path, const Overlay& overlay,
                                            platform::OpenStatus* status = nullptr);
  const Overlay* overlay() const;
  // The table's file (an overlay's file answers for both of its views).
  const platform::File& file() const;
  // Closes without writing anything more: cached records and the header
  // are dropped.
  void abandon();
  // With `on`, commit puts the records on disk before the header that
  // counts them, and waits for the header too: the count never runs ahead
  // of the records, even across a power cut.
  void setDurable(bool on);
  // Durable tables held exclusively: writes the cached records out and lets
  // the disk start on them, for a close soon.
  void prepareClose();

  void blankRecord(uint8_t* buf) const;  // 0x20 everywhere, 0x00 for binary field types
  // C text bytes, N double, D Date, L bool, M text.
  Value getField(const uint8_t* rec, int index);
  // Stores v into rec (and into the .fpt for M). Throws xbase::Error on a kind mismatch or a
  // number too wide for the field (the field is then filled with '*' and the error says so).
  void putField(uint8_t* rec, int index, const Value& v);
  std::string readMemo(const uint8_t* rec, int index);

  // Lock scheme 3. The layout follows whether the production index (same base name, .cdx) is
  // attached to the work area; the work area tells the table.
  void setLockLayout(LockLayout layout);
  LockLayout lockLayout() const;
  bool tryLockRecord(uint32_t recno);  // exclusive tables: always true, no OS lock
  void unlockRecord(uint32_t recno);
  bool tryLockTable();
  void unlockTable();
  void setIndexedFlag(bool on);  // header byte 28 bit 0, written at the next header write

 private:
  Table();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace xbase
