/*
 * Reads, changes and locks the records of one table, with two paths chosen at open. An exclusive
 * table, or an overlay, works through the record cache and an in-memory count, and its header
 * waits for commit. A shared table goes to the file on each read and write, derives its count from
 * the file size, and rewrites the header within each append. The Impl struct holds the state that
 * the public methods share. close() commits, finishes a diversion and then releases locks, cache,
 * memo and file, while an overlay is abandoned instead.
 */
#include "xbase/dbf/table.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "xbase/core/error.h"
#include "xbase/dbf/dbf_header.h"
#include "xbase/dbf/field_codec.h"
#include "xbase/dbf/lock_offsets.h"
#include "xbase/dbf/memo_file.h"
#include "xbase/dbf/record_cache.h"

namespace xbase {
namespace {

using platform::OpenMode;
using platform::OpenStatus;

// The memo file's name: the table's with the extension replaced, in the case
// of the table's own extension.
std::string memoPath(const std::string& table, const std::string& ext) {
  const size_t slash = table.find_last_of("/\\");
  // A dot counts as the start of an extension only after the last slash: "data/KASSA.DBF" with
  // ".fpt" gives "data/KASSA.FPT", while "dir.v2/ledger" keeps its whole name and becomes
  // "dir.v2/ledger.fpt".
  const size_t dot = table.find_last_of('.');
  std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? table.substr(0, dot) : table;
  std::string e = ext;
  if (dot != std::string::npos && dot + 1 < table.size() && std::isupper(static_cast<unsigned char>(table[dot + 1])))
    for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return base + e;
}

}  // namespace

// The file pointer doubles as the open flag: close() and abandon() null it, and the methods test
// it before any I/O. The cache holds a reference to the file, so it has to be dropped before the
// file is.
struct Table::Impl {
  std::string path;
  std::unique_ptr<platform::File> file;
  std::unique_ptr<MemoFile> memo;
  std::unique_ptr<RecordCache> cache;  // exclusive opens only
  DbfHeader header;
  bool exclusive = false;
  bool readOnly = false;
  // Stays 0 on a shared table, where countFromSize() answers instead; use recordCount() when the
  // mode is not known.
  uint32_t count = 0;  // exclusive opens: the count in memory
  // Set when the count or the index flag changed since the header was last written. Overwriting an
  // existing record leaves it alone.
  bool headerDirty = false;
  bool durable = false;
  bool indexed = false;
  LockLayout layout = LockLayout::Plain;
  // Keeps the range locked for each record, so that unlocking frees exactly those bytes even if
  // setLockLayout() changed the layout meanwhile.
  std::map<uint32_t, LockRange> recordLocks;
  bool tableLocked = false;
  LockRange tableRange{};
  std::unique_ptr<Overlay> overlay;

  uint64_t dataStart() const { return header.headerLength; }
  // recno must be at least 1, since 0 would wrap around in the subtraction. Passing the count plus
  // one gives the position just past the last record, which append, pack and commit rely on.
  uint64_t recordPos(uint32_t recno) const {
    return dataStart() + static_cast<uint64_t>(recno - 1) * header.recordLength;
  }
  uint32_t countFromSize() const {
    const uint64_t size = file->size();
    if (size <= dataStart()) return 0;
    // The division drops an end-of-file byte or a partly written record. With a 296-byte header
    // and 50-byte records, a file of 447 bytes has 151 bytes after the header, which makes 3
    // records.
    return static_cast<uint32_t>(std::min<uint64_t>((size - dataStart()) / header.recordLength, 0xFFFFFFFFull));
  }
  void ensureOpen(const char* op) const {
    if (!file) throw Error(op, path, "table is closed");
  }
  void ensureWritable(const char* op) const {
    ensureOpen(op);
    if (readOnly) throw Error(op, path, "table is open read-only");
  }
  void ensureExclusive(const char* op) const {
    ensureWritable(op);
    if (!exclusive) throw Error(op, path, "needs the table opened exclusively");
  }
  const FieldDesc& field(int index, const char* op) const {
    // Indexes run from 0 but the message counts from 1: index 7 in a table of 5 fields reports "no
    // field number 8 (the table has 5)".
    if (index < 0 || static_cast<size_t>(index) >= header.fields.size())
      throw Error(op, path, "no field number " + std::to_string(index + 1) + " (the table has " +
                                std::to_string(header.fields.size()) + ")");
    return header.fields[static_cast<size_t>(index)];
  }
  // Rewrites just the 32 leading bytes; the field descriptors behind them stay as they are. The
  // raw image is replaced too, so headerImage() and the file agree.
  void writeHeader(uint32_t n) {
    header.raw = headerBytes(header, n, indexed);
    file->writeAt(0, header.raw.data(), header.raw.size());
  }
  // Recorded ranges and the table lock are not held together, because tryLockTable() empties the
  // map first and tryLockRecord() adds nothing while the table is locked.
  void releaseLocks() {
    for (auto& [recno, r] : recordLocks) file->unlock(r.offset, r.length);
    recordLocks.clear();
    if (tableLocked) file->unlock(tableRange.offset, tableRange.length);
    tableLocked = false;
  }
};

Table::Table() : impl_(std::make_unique<Impl>()) {}

Table::~Table() {
  try {
    close();
  } catch (...) {
    // A destructor cannot report; callers that care call close() themselves.
  }
}

// Status starts as Failed so that a throw further down leaves that value for the caller. A null
// return means the table or its memo file could not be had, with the reason in status.
std::unique_ptr<Table> Table::open(const std::string& path, platform::OpenMode mode, platform::OpenStatus* status) {
  if (status) *status = OpenStatus::Failed;
  auto r = platform::File::open(path, mode);
  if (!r.file) {
    if (status) *status = r.status;
    if (r.status == OpenStatus::Failed) throw Error("open", path, r.message);
    return nullptr;
  }
  std::unique_ptr<Table> t(new Table());
  Impl& m = *t->impl_;
  m.path = path;
  m.file = std::move(r.file);
  m.exclusive = mode == OpenMode::Exclusive || mode == OpenMode::ExclusiveReadOnly || mode == OpenMode::Create;
  m.readOnly = !m.file->writable();

  const uint64_t size = m.file->size();
  std::vector<uint8_t> head(32, 0);
  // The buffer shrinks to what was really read, here and for the rest of the header, so the parser
  // sees a short header as short and not padded with zeros.
  head.resize(m.file->readAt(0, head.data(), 32));
  if (head.size() == 32) {
    // Bytes 8 and 9 hold the header length, low byte first: 0x28 0x01 gives 0x0128, or 296.
    const size_t hdrlen = static_cast<size_t>(head[8] | (head[9] << 8));
    if (hdrlen > 32) {
      head.resize(hdrlen);
      head.resize(32 + m.file->readAt(32, head.data() + 32, hdrlen - 32));
    }
  }
  m.header = parseDbfHeader(path, head, size);

  // The count comes from the file size, as the peer reads it. A header that
  // promises more records than the file holds means the file was cut short.
  const uint32_t whole = m.countFromSize();
  // Only a header that counts too many is refused. One that counts too few is accepted, as happens
  // when a shared append has written its record but not yet its header; the file size then
  // decides.
  if (m.header.storedCount > whole)
    throw Error("open", path, "header says " + std::to_string(m.header.storedCount) + " records but the file holds only " +
                                  std::to_string(whole) + " (file is truncated)");

  if (m.header.hasMemoFields()) {
    const std::string ext = m.header.memoExtension();
    const auto kind = ext == ".dbt" ? MemoFile::Kind::Dbt : MemoFile::Kind::Fpt;
    OpenStatus ms = OpenStatus::Ok;
    try {
      m.memo = MemoFile::open(memoPath(path, ext), kind, mode, &ms);
    } catch (const Error& e) {
      if (ms == OpenStatus::NotFound)
        throw Error("open", path, "memo file " + memoPath(path, ext) + " is missing");
      throw;
    }
    if (!m.memo) {
      if (status) *status = ms;
      return nullptr;
    }
  }
  if (m.exclusive) {
    m.count = whole;
    m.cache = std::make_unique<RecordCache>(*m.file, m.dataStart(), m.header.recordLength, whole);
  }
  if (status) *status = OpenStatus::Ok;
  return t;
}

// The file is complete once the header and its end-of-file byte are written, so the header is not
// marked dirty and an empty table needs nothing more at commit.
std::unique_ptr<Table> Table::create(const std::string& path, const std::vector<FieldSpec>& fields) {
  DbfHeader h = buildNewHeader(path, fields);
  auto r = platform::File::open(path, OpenMode::Create);
  if (!r.file) throw Error("create", path, r.message);
  std::vector<uint8_t> bytes = serializeNewHeader(h);
  bytes.push_back(0x1A);
  r.file->writeAt(0, bytes.data(), bytes.size());

  std::unique_ptr<Table> t(new Table());
  Impl& m = *t->impl_;
  m.path = path;
  m.file = std::move(r.file);
  m.header = std::move(h);
  std::copy(bytes.begin(), bytes.begin() + 32, m.header.raw.begin());
  m.exclusive = true;
  if (m.header.hasMemoFields()) m.memo = MemoFile::create(memoPath(path, ".fpt"));
  m.cache = std::make_unique<RecordCache>(*m.file, m.dataStart(), m.header.recordLength, 0);
  return t;
}

const std::string& Table::path() const { return impl_->path; }
const std::vector<FieldDesc>& Table::fields() const { return impl_->header.fields; }
uint16_t Table::recordLength() const { return impl_->header.recordLength; }
uint16_t Table::headerLength() const { return impl_->header.headerLength; }
uint8_t Table::version() const { return impl_->header.version; }
bool Table::exclusive() const { return impl_->exclusive; }
bool Table::readOnly() const { return impl_->readOnly; }
bool Table::hasMemo() const { return impl_->memo != nullptr; }
const std::array<uint8_t, 32>& Table::headerImage() const { return impl_->header.raw; }

int Table::fieldIndex(std::string_view name) const {
  const auto& fs = impl_->header.fields;
  for (size_t i = 0; i < fs.size(); ++i) {
    const std::string& n = fs[i].name;
    // The lengths are compared first because std::equal reads as many characters from the second
    // name as the first one has.
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        }))
      return static_cast<int>(i);
  }
  return -1;
}

uint32_t Table::recordCount() {
  Impl& m = *impl_;
  m.ensureOpen("count records");
  return m.exclusive ? m.count : m.countFromSize();
}

void Table::read(uint32_t recno, uint8_t* buf) {
  Impl& m = *impl_;
  m.ensureOpen("read");
  if (m.exclusive) {
    if (recno == 0 || recno > m.count)
      throw Error("read", m.path, "record " + std::to_string(recno) + " does not exist (" + std::to_string(m.count) + " records)");
    m.cache->read(recno, buf);
    return;
  }
  // Shared: straight from the file, so another process's writes are seen.
  const size_t got = recno == 0 ? 0 : m.file->readAt(m.recordPos(recno), buf, m.header.recordLength);
  if (got != m.header.recordLength)
    throw Error("read", m.path, "record " + std::to_string(recno) + " does not exist (" + std::to_string(m.countFromSize()) + " records)");
}

bool Table::knownDeleted(uint32_t recno) const {
  const Impl& m = *impl_;
  return m.exclusive && m.cache && m.cache->knownDeleted(recno);
}

void Table::write(uint32_t recno, const uint8_t* buf) {
  Impl& m = *impl_;
  m.ensureWritable("write");
  // The count is not raised here, so writing one past the end fails; new records have to go
  // through append().
  const uint32_t n = m.exclusive ? m.count : m.countFromSize();
  if (recno == 0 || recno > n)
    throw Error("write", m.path, "record " + std::to_string(recno) + " does not exist (" + std::to_string(n) + " records)");
  if (m.exclusive)
    m.cache->write(recno, buf);
  else
    m.file->writeAt(m.recordPos(recno), buf, m.header.recordLength);
}

uint32_t Table::append(const uint8_t* buf) {
  Impl& m = *impl_;
  m.ensureWritable("append");
  if (m.exclusive) {
    if (m.count == 0xFFFFFFFFu) throw Error("append", m.path, "table is full");
    // The count goes up only after the cache took the record, so a write that throws leaves the
    // table with its former count.
    m.cache->write(m.count + 1, buf);
    m.headerDirty = true;
    return ++m.count;
  }
  const LockRange appendLock = appendLockRange(m.layout);
  m.file->lock(appendLock.offset, appendLock.length);
  // Gives the append lock back on every way out, including the return of 0 and a failed write.
  struct Release {
    Impl& m;
    LockRange r;
    ~Release() { m.file->unlock(r.offset, r.length); }
  } release{m, appendLock};

  // Counting under the append lock keeps two appending processes from choosing the same number.
  // With 120 records in the file this one becomes 121, and the header is then written with 121,
  // after the record itself.
  const uint32_t recno = m.countFromSize() + 1;
  if (!tryLockRecord(recno)) return 0;
  // Over any end-of-file byte; the peer writes none after a shared append.
  m.file->writeAt(m.recordPos(recno), buf, m.header.recordLength);
  m.writeHeader(recno);
  return recno;
}

// Slides the surviving records towards the front in pieces of about 1 MB. Cached changes are
// flushed first because the pass reads the file directly, and the cache is reset afterwards
// because its blocks carry the old record numbers. The memo file is not touched, and the new count
// reaches the header at the next commit.
void Table::pack() {
  Impl& m = *impl_;
  m.ensureExclusive("pack");
  m.cache->flush();
  const uint16_t reclen = m.header.recordLength;
  // With 200-byte records a piece is 1048576 / 200 = 5242 records; a record is never split between
  // two pieces.
  const uint32_t chunk = std::max<uint32_t>(1, (1u << 20) / reclen);
  std::vector<uint8_t> buf(static_cast<size_t>(chunk) * reclen);
  uint32_t kept = 0;
  for (uint32_t first = 1; first <= m.count; first += chunk) {
    const uint32_t n = std::min(chunk, m.count - first + 1);
    const size_t bytes = static_cast<size_t>(n) * reclen;
    if (m.file->readAt(m.recordPos(first), buf.data(), bytes) != bytes)
      throw Error("pack", m.path, "records end early");
    size_t out = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* rec = buf.data() + static_cast<size_t>(i) * reclen;
      if (rec[0] == '*') continue;
      if (out != static_cast<size_t>(i) * reclen) std::memmove(buf.data() + out, rec, reclen);
      out += reclen;
    }
    // The target is never beyond the piece just read, since kept is at most first - 1, so no
    // unread record is overwritten. Of records 1 to 5 with 2 and 4 deleted, 1, 3 and 5 end up as
    // 1, 2 and 3.
    if (out) m.file->writeAt(m.recordPos(kept + 1), buf.data(), out);
    kept += static_cast<uint32_t>(out / reclen);
  }
  m.count = kept;
  const uint64_t end = m.recordPos(kept + 1);
  const uint8_t eof = 0x1A;
  m.file->writeAt(end, &eof, 1);
  m.file->truncate(end + 1);
  m.cache->reset(kept);
  m.headerDirty = true;
}

void Table::zap() {
  Impl& m = *impl_;
  m.ensureExclusive("zap");
  // Changed records in the cache are dropped unwritten, as no record survives.
  m.cache->reset(0);
  m.count = 0;
  const uint8_t eof = 0x1A;
  m.file->truncate(m.dataStart());
  m.file->writeAt(m.dataStart(), &eof, 1);
  if (m.memo) m.memo->reset();
  m.headerDirty = true;
}

// Does nothing for a shared table, whose appends write the header themselves.
void Table::commit() {
  Impl& m = *impl_;
  if (!m.file || m.readOnly || !m.exclusive) return;
  m.cache->flush();
  // Written in place, the records reach the disk before the count that
  // shows them does; a diverted file is flushed whole as it is completed.
  const bool sync = m.durable && !m.file->diverted();
  if (!m.headerDirty) {
    if (sync) m.file->flush();
    return;
  }
  if (sync) m.file->flush();
  m.writeHeader(m.count);
  // Nothing may follow the records but one end-of-file byte.
  const uint64_t end = m.recordPos(m.count + 1);
  // A file that ends exactly at the last record is left without an end-of-file byte. With a
  // 296-byte header and three 50-byte records the end is 446: a file of 500 bytes gets 0x1A there
  // and is cut to 447.
  if (m.file->size() > end) {
    const uint8_t eof = 0x1A;
    m.file->writeAt(end, &eof, 1);
    m.file->truncate(end + 1);
  }
  if (sync) m.file->flush();
  // Cleared last, so that a commit which throws before this writes the header again when repeated.
  m.headerDirty = false;
}

void Table::divertWrites(const std::string& shadowPath) {
  Impl& m = *impl_;
  m.ensureExclusive("divert writes");
  if (m.memo) throw Error("divert writes", m.path, "a table with memo fields cannot divert its writes");
  // Changes cached up to now go to the table's own file; those made after the diversion go to the
  // shadow.
  m.cache->flush();
  auto r = platform::File::open(shadowPath, platform::OpenMode::Create);
  if (!r) throw Error("create", shadowPath, r.message.empty() ? "cannot create" : r.message);
  m.file->divertWrites(std::move(r.file));
}

std::unique_ptr<Table> Table::openOverlay(const std::string& path, const Overlay& overlay,
                                         platform::OpenStatus* status) {
  std::unique_ptr<Table> t = open(path, overlay.fileMode, status);
  if (!t) return t;
  Impl& m = *t->impl_;
  if (m.memo) throw Error("open", path, "a table with memo fields cannot be worked as an overlay");
  const std::string shadow = overlay.shadowFor ? overlay.shadowFor(path) : std::string();
  if (shadow.empty()) {
    m.file->divertWritesToMemory();
  } else {
    auto r = platform::File::open(shadow, platform::OpenMode::Create);
    if (!r) throw Error("create", shadow, r.message.empty() ? "cannot create" : r.message);
    m.file->divertWrites(std::move(r.file));
  }
  m.overlay = std::make_unique<Overlay>(overlay);
  // Lifted only once writes are diverted, so a file opened read-only is never written itself.
  m.readOnly = false;
  // A shared open built no cache and no count, so both are made here as open() makes them for an
  // exclusive table.
  if (!m.exclusive) {
    m.exclusive = true;
    m.count = m.countFromSize();
    m.cache = std::make_unique<RecordCache>(*m.file, m.dataStart(), m.header.recordLength, m.count);
  }
  return t;
}

const Table::Overlay* Table::overlay() const { return impl_->overlay.get(); }

const platform::File& Table::file() const {
  impl_->ensureOpen("use the file");
  return *impl_->file;
}

void Table::abandon() {
  Impl& m = *impl_;
  if (!m.file) return;
  if (m.file->diverted()) m.file->abandonDiversion();
  m.releaseLocks();
  // Dropping the cache discards its changed blocks, as it writes back only when asked to.
  m.cache.reset();
  m.memo.reset();
  m.file.reset();
}

void Table::setDurable(bool on) { impl_->durable = on; }

// Leaves the header alone: commit() still has to write it, after a flush that then has less left
// to do.
void Table::prepareClose() {
  Impl& m = *impl_;
  if (!m.file || m.readOnly || !m.exclusive || !m.durable) return;
  m.cache->flush();
  m.file->startFlush();
}

void Table::close() {
  Impl& m = *impl_;
  if (!m.file) return;
  if (m.overlay) {
    abandon();
    return;
  }
  try {
    commit();
    // Comes after commit() so that the header and last records are in the shadow when it is
    // completed.
    if (m.file->diverted()) m.file->completeDiversion();
  } catch (...) {
    // The table ends up closed even when the commit failed, and a second close() then does
    // nothing.
    m.releaseLocks();
    m.cache.reset();
    m.memo.reset();
    m.file.reset();
    throw;
  }
  m.releaseLocks();
  m.cache.reset();
  m.memo.reset();
  m.file.reset();
}

void Table::blankRecord(uint8_t* buf) const {
  // The blank in the first byte also marks the record as not deleted; pack() looks for '*' there.
  std::memset(buf, ' ', impl_->header.recordLength);
  for (const auto& f : impl_->header.fields)
    if (isBinaryField(f)) std::memset(buf + f.offset, 0, f.len);
}

Value Table::getField(const uint8_t* rec, int index) {
  const FieldDesc& f = impl_->field(index, "read field");
  if (f.type == 'M') return Value(readMemo(rec, index));
  return decodeField(f, rec);
}

void Table::putField(uint8_t* rec, int index, const Value& v) {
  Impl& m = *impl_;
  const FieldDesc& f = m.field(index, "write field");
  if (f.type != 'M') {
    encodeField(m.path, f, rec, v);
    return;
  }
  if (!v.isText())
    throw Error("write field", m.path, "memo field " + f.name + " cannot take a value of kind " + std::string(1, v.kind()));
  m.ensureWritable("write memo");
  // The text goes to the memo file at once, but rec receives only its block number. The caller
  // must still write() or append() the record, or the table will not point to the new text.
  setMemoBlock(f, rec, m.memo->write(v.text()));
}

std::string Table::readMemo(const uint8_t* rec, int index) {
  Impl& m = *impl_;
  const FieldDesc& f = m.field(index, "read memo");
  if (f.type != 'M') throw Error("read memo", m.path, "field " + f.name + " is not a memo field");
  m.ensureOpen("read memo");
  const uint32_t block = memoBlock(m.path, f, rec);
  // Block 0 stands for a memo without text, so the memo file is not read.
  return block ? m.memo->read(block) : std::string();
}

void Table::setLockLayout(LockLayout layout) { impl_->layout = layout; }
LockLayout Table::lockLayout() const { return impl_->layout; }

bool Table::tryLockRecord(uint32_t recno) {
  Impl& m = *impl_;
  m.ensureOpen("lock record");
  // The table lock covers every record lock of its layout.
  if (m.exclusive || m.tableLocked || m.recordLocks.count(recno)) return true;
  const LockRange r = recordLockRange(m.layout, recno, m.header.headerLength, m.header.recordLength);
  if (!m.file->tryLock(r.offset, r.length)) return false;
  m.recordLocks.emplace(recno, r);
  return true;
}

void Table::unlockRecord(uint32_t recno) {
  Impl& m = *impl_;
  if (!m.file) return;
  auto it = m.recordLocks.find(recno);
  // A record lock that was granted under the table lock, or on an exclusive table, was never
  // recorded, so there is nothing to release.
  if (it == m.recordLocks.end()) return;
  m.file->unlock(it->second.offset, it->second.length);
  m.recordLocks.erase(it);
}

// The record locks are gone even when this returns false, so a caller must take again those it
// still needs.
bool Table::tryLockTable() {
  Impl& m = *impl_;
  m.ensureOpen("lock table");
  if (m.exclusive || m.tableLocked) return true;
  // As the peer does: the table lock first gives up this table's record locks.
  for (auto& [recno, r] : m.recordLocks) m.file->unlock(r.offset, r.length);
  m.recordLocks.clear();
  const LockRange r = tableLockRange(m.layout);
  if (!m.file->tryLock(r.offset, r.length)) return false;
  m.tableLocked = true;
  m.tableRange = r;
  return true;
}

// Records that tryLockRecord() granted while the table was locked lose their protection here, as
// they had no lock of their own.
void Table::unlockTable() {
  Impl& m = *impl_;
  if (!m.file || !m.tableLocked) return;
  m.file->unlock(m.tableRange.offset, m.tableRange.length);
  m.tableLocked = false;
}

void Table::setIndexedFlag(bool on) {
  Impl& m = *impl_;
  if (m.indexed == on) return;
  m.indexed = on;
  // A shared table does not mark its header; the new flag goes out with its next append.
  if (m.exclusive && !m.readOnly) m.headerDirty = true;
}

}  // namespace xbase
