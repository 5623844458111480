/*
 * Moves records between an open table and a buffer in memory, keeping the attached indexes and the
 * locks in step. A move flushes pending changes, asks the order in focus (or plain record numbers)
 * for a candidate, then loads candidates until one passes the delete setting and the filter. Edits
 * change buffer_ and set dirty_, append() sets appended_, and flush() turns both into a table
 * write and index hooks. Loading overwrites buffer_ and original_ alike, so code that moves or
 * rereads has to flush first. In a shared table the pending record is also flushed before its lock
 * is given up.
 */
#include "xbase/work_area.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/clock.h"
#include "xbase/core/codepage.h"
#include "xbase/core/error.h"
#include "xbase/core/number_text.h"
#include "xbase/dbf/table.h"
#include "xbase/engine.h"
#include "xbase/expr/expression.h"

namespace xbase {

WorkArea::WorkArea(Engine& engine, int number) : engine_(&engine), number_(number) {}

WorkArea::~WorkArea() {
  try {
    close();
  } catch (...) {
    // A destructor cannot report; Engine::closeAll is the reporting path.
  }
}

Table& WorkArea::table() const {
  requireUsed("select table");
  return *table_;
}

void WorkArea::requireUsed(const char* operation) const {
  if (!table_) throw Error(operation, "work area " + std::to_string(number_), "no table is open in the work area");
}

void WorkArea::requireWritable(const char* operation) const {
  requireUsed(operation);
  if (table_->readOnly()) throw Error(operation, table_->path(), "the table is open read-only");
}

// ---------------------------------------------------------------------------
// Opening and closing.

void WorkArea::attach(std::unique_ptr<Table> table, std::string alias) {
  // Closing first means the new table starts without the indexes, filter, locks or pending record
  // of the one before it.
  close();
  table_ = std::move(table);
  alias_ = std::move(alias);
  forgetFieldNames();
  buffer_.assign(table_->recordLength(), 0);
  original_ = buffer_;
  table_->setLockLayout(LockLayout::Plain);
  goTop();
}

// Steps that can fail run through attempt(), so one fault does not leave later files open or locks
// held. The first fault is kept and rethrown at the very end, when the area is already back in its
// unused state. The order matters: the pending record is written while its lock and its indexes
// are still in place, and the table closes after the index files.
void WorkArea::close() {
  if (!table_) return;
  std::exception_ptr failure;
  auto attempt = [&](auto&& step) {
    try {
      step();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  attempt([&] { flush(); });
  attempt([&] { releaseRecordLocks(); });
  attempt([&] {
    if (tableLocked_) table_->unlockTable();
  });
  tableLocked_ = false;
  for (auto& bag : bags_) attempt([&] { bag->close(); });
  bags_.clear();
  focus_ = 0;
  // The filter was compiled against this area's fields, so it goes before the table does.
  filter_.reset();
  filterText_.clear();
  attempt([&] { table_->close(); });
  table_.reset();
  forgetFieldNames();
  alias_.clear();
  buffer_.clear();
  original_.clear();
  locks_.clear();
  knownCount_ = 0;
  recno_ = 0;
  eof_ = bof_ = true;
  found_ = dirty_ = appended_ = false;
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// Record buffer.

uint32_t WorkArea::countCovering(uint32_t recno) {
  // Shared tables only grow (packing needs exclusive use), so the count is
  // asked of the file only when a record beyond the last one seen is wanted.
  if (table_->exclusive()) return table_->recordCount();
  // With 100 as the last count seen, a request for record 80 asks nothing of the file, while one
  // for 101 reads the count again.
  if (recno > knownCount_) knownCount_ = table_->recordCount();
  return knownCount_;
}

uint32_t WorkArea::freshCount() {
  knownCount_ = table_->recordCount();
  return knownCount_;
}

// Record 0 and numbers past the count end in setEof() instead of an error. Edits still in buffer_
// are lost here, hence the flush before each move.
void WorkArea::load(uint32_t recno) {
  if (recno >= 1 && recno <= countCovering(recno)) {
    table_->read(recno, buffer_.data());
    original_ = buffer_;
    recno_ = recno;
    eof_ = false;
  } else {
    setEof();
  }
}

void WorkArea::setEof() {
  // End of file stands one past the last record: 6 for a table of 5 records, 1 for an empty one.
  // The blank image keeps field reads and filter expressions working there.
  recno_ = freshCount() + 1;
  table_->blankRecord(buffer_.data());
  original_ = buffer_;
  eof_ = true;
}

// Calling this with nothing pending costs nothing, so callers flush freely. It works on recno_ and
// both images, so it has to run before any of them changes.
void WorkArea::flush() {
  if (!table_ || (!dirty_ && !appended_) || eof_) return;
  // Index files hear of the write before the table changes, and get the images once it is done.
  for (auto& bag : bags_) bag->beforeWrite(recno_);
  if (dirty_) table_->write(recno_, buffer_.data());
  // Cleared after the write, so a write that throws leaves the record still pending.
  dirty_ = false;
  bool wasAppended = appended_;
  appended_ = false;
  for (auto& bag : bags_) {
    // A new record has no keys yet, so they are made once from its final image: append() and three
    // fieldPut() calls give one set of keys. An update passes both images, since the old one tells
    // which key the record had.
    if (wasAppended)
      bag->afterAppend(recno_, buffer_.data());
    else
      bag->afterWrite(recno_, original_.data(), buffer_.data());
  }
  // The written image becomes the old image of the next update; without this, a second edit of the
  // same record would report outdated keys as the ones to replace.
  original_ = buffer_;
}

std::vector<OrderBag*> WorkArea::exclusiveIndexFiles() {
  std::vector<OrderBag*> out;
  if (!table_ || !table_->exclusive()) return out;
  // Flushing here puts the last record's key changes into the index files before the caller writes
  // them out.
  flush();
  for (auto& bag : bags_) out.push_back(bag.get());
  return out;
}

// Judges whatever buffer_ holds, so the record must be loaded first. The delete mark is tested
// before the filter, which spares evaluating an expression for a hidden row.
bool WorkArea::visible() {
  if (engine_->settings().deletedHidden && buffer_[0] == '*') return false;
  if (filter_ && !filter_->evalLogical()) return false;
  return true;
}

// The pending flags and the order's cursor are not part of the snapshot: flush before taking it,
// and expect the cursor to stand elsewhere after restoring.
WorkArea::SavedPosition WorkArea::savePosition() const {
  return SavedPosition{recno_, eof_, bof_, found_, buffer_, original_};
}

void WorkArea::restorePosition(SavedPosition&& p) {
  recno_ = p.recno;
  eof_ = p.eof;
  bof_ = p.bof;
  found_ = p.found;
  buffer_ = std::move(p.buffer);
  original_ = std::move(p.original);
}

// ---------------------------------------------------------------------------
// Navigation. Every move goes through the order in focus, or record order;
// for record order the "cursor" is the record number walked.

uint32_t WorkArea::rawFirst() {
  if (OrderSource* o = focusOrder()) return o->first();
  // Asking about record 1 reads the count of a shared table only while it is still believed empty.
  return countCovering(1) > 0 ? 1 : 0;
}

uint32_t WorkArea::rawLast() {
  if (OrderSource* o = focusOrder()) return o->last();
  // The bottom needs a fresh count, because another process may have appended records since the
  // last look.
  return freshCount();
}

// With an order in focus `from` is ignored: the step starts at the order's own cursor, which must
// already stand on the current entry.
uint32_t WorkArea::rawNext(uint32_t from) {
  if (OrderSource* o = focusOrder()) return o->next();
  return from < countCovering(from + 1) ? from + 1 : 0;
}

uint32_t WorkArea::rawPrev(uint32_t from) {
  if (OrderSource* o = focusOrder()) return o->prev();
  if (from <= 1) return 0;
  // The minimum pulls a position beyond the table back to its last record: from 9 in a table of 5
  // records, the step lands on 5.
  return std::min(from - 1, countCovering(from - 1));
}

// Used for the first step of a skip, because goTo() and edits change the current record without
// moving the order's cursor. The cursor is found from buffer_, so that image has to be flushed
// already for its key to be in the index.
uint32_t WorkArea::stepFromCurrent(bool forward) {
  if (OrderSource* o = focusOrder()) return o->stepFrom(recno_, buffer_.data(), forward);
  return forward ? rawNext(recno_) : rawPrev(recno_);
}

// False does not mean visible, just that the record has to be read to find out.
bool WorkArea::knownHidden(uint32_t r) const {
  return engine_->settings().deletedHidden && table_->knownDeleted(r);
}

bool WorkArea::settleForward(uint32_t r, const Value* exactKey) {
  while (r != 0) {
    if (!knownHidden(r)) {
      load(r);
      // eof_ is tested first: when an order names a record beyond the table, load() leaves a blank
      // image, which visible() could accept as a row.
      if (!eof_ && visible()) {
        if (verifyKeys_) verifyLanded();
        return true;
      }
    }
    r = rawNext(r);
    // The cursor has already moved to the next entry, so matches() tests the candidate before it
    // is read. This relies on an order being in focus whenever exactKey is given.
    if (r != 0 && exactKey && !focusOrder()->matches(*exactKey)) break;
  }
  setEof();
  return false;
}

// Unlike settleForward(), a failed walk does not go to the end of file: buffer_ may hold the last
// hidden row tried, and the caller has to choose a position.
bool WorkArea::settleBackward(uint32_t r) {
  while (r != 0) {
    if (!knownHidden(r)) {
      load(r);
      if (!eof_ && visible()) {
        if (verifyKeys_) verifyLanded();
        return true;
      }
    }
    r = rawPrev(r);
  }
  return false;
}

void WorkArea::verifyLanded() {
  OrderSource* o = focusOrder();
  if (!o) return;
  std::string mismatch = o->keyMismatch(buffer_.data());
  if (mismatch.empty()) return;
  if (!table_->exclusive()) {
    // Another process writes a record first and its keys just after: the
    // index read before the record may be the old one. Once the index no
    // longer holds the entry, the record was changed meanwhile, not damaged.
    for (uint32_t wait = 1; !mismatch.empty() && wait <= 512; wait *= 2) {
      platform::sleepMilliseconds(wait);
      if (!o->entryStillHeld()) return;
      // The record is read again because the other process may have changed it after the first
      // read.
      load(recno_);
      mismatch = o->keyMismatch(buffer_.data());
    }
    if (mismatch.empty()) return;
  }
  throw Error("read through order", orderBag(0),
              "record " + std::to_string(recno_) + " of " + table_->path() + " is " + mismatch + " in the order " +
                  orderName(0) + ": the index does not match the table");
}

void WorkArea::goTop() {
  requireUsed("go top");
  flush();
  found_ = false;
  // With no visible row both ends are flagged: settleForward() has set end of file, and bof_
  // becomes true here.
  bof_ = !settleForward(rawFirst());
}

void WorkArea::goBottom() {
  requireUsed("go bottom");
  flush();
  found_ = false;
  if (settleBackward(rawLast())) {
    bof_ = false;
  } else {
    setEof();
    bof_ = true;
  }
}

// Neither the delete setting nor the filter is consulted, so a hidden row can become current. The
// order's cursor stays behind until the next skip places it.
void WorkArea::goTo(uint32_t recno) {
  requireUsed("go to record");
  flush();
  found_ = false;
  load(recno);
  bof_ = eof_;
}

void WorkArea::skip(long n) {
  requireUsed("skip");
  flush();
  found_ = false;
  if (n == 0) {
    // A skip of 0 rereads the current record, which picks up changes made by other processes.
    if (!eof_) load(recno_);
    return;
  }
  if (n > 0) {
    if (eof_) return;
    bof_ = false;
    settleForward(stepFromCurrent(true));
    // After the first step the cursor stands on the current entry, so later steps move it directly
    // without placing it again.
    for (long i = 1; i < n && !eof_; ++i) settleForward(rawNext(recno_));
    return;
  }
  // From the end, the bottom row is the first step and the order's cursor
  // already stands on it.
  bool placed = eof_;
  if (eof_) {
    goBottom();
    if (eof_) return;
    // Landing on the bottom row used up one step. In a table of 5 visible rows, skip(-2) from the
    // end goes to row 5, n becomes -1, and one more step reaches row 4.
    ++n;
  }
  for (long i = 0; i > n; --i, placed = true) {
    if (!settleBackward(placed ? rawPrev(recno_) : stepFromCurrent(false))) {
      // Ran off the top: stay on the first visible row, flagged.
      goTop();
      // goTop() has cleared the flag if it found a row, so it must be set after the call.
      bof_ = true;
      return;
    }
  }
  bof_ = false;
}

uint32_t WorkArea::recordCount() {
  requireUsed("count records");
  return freshCount();
}

bool WorkArea::deleted() const { return table_ && !eof_ && buffer_[0] == '*'; }

// ---------------------------------------------------------------------------
// Filter.

void WorkArea::setFilter(std::string_view exprText) {
  requireUsed("set filter");
  if (exprText.find_first_not_of(" \t") == std::string_view::npos) {
    clearFilter();
    return;
  }
  // The new filter is compiled and its type checked before the old one is replaced, so a faulty
  // text leaves the previous filter working. The current record does not move, even if the new
  // filter hides it.
  auto compiled = std::make_unique<Expression>(Expression::compile(exprText, *this));
  if (compiled->type() != 'L')
    throw Error("set filter", table_->path(), "filter \"" + std::string(exprText) + "\" is not a logical expression");
  filter_ = std::move(compiled);
  filterText_ = std::string(exprText);
}

void WorkArea::clearFilter() {
  filter_.reset();
  filterText_.clear();
}

// ---------------------------------------------------------------------------
// Fields.

int WorkArea::fieldCount() const { return table_ ? static_cast<int>(table_->fields().size()) : 0; }

// Looks in the small slot table, then in the map, and asks the table last. Absent names are
// remembered too, as -1, so asking again for a missing field stays cheap. The results hold for one
// table's fields, so attach() and close() must forget them.
int WorkArea::lookupField(std::string_view name) const {
  RecentName* recent = nullptr;
  // Names longer than a slot's text go straight to the map. An empty slot has length 255, which no
  // name admitted here can equal.
  if (name.size() <= sizeof(RecentName::text)) {
    recent = &recentNames_[NameHash{}(name) % kRecentNames];
    if (recent->len == name.size() && std::memcmp(recent->text, name.data(), name.size()) == 0) return recent->index;
  }
  auto it = fieldNames_.find(name);
  if (it == fieldNames_.end()) it = fieldNames_.emplace(std::string(name), table_->fieldIndex(name)).first;
  if (recent) {
    std::memcpy(recent->text, name.data(), name.size());
    recent->len = static_cast<uint8_t>(name.size());
    recent->index = it->second;
  }
  return it->second;
}

void WorkArea::forgetFieldNames() {
  fieldNames_.clear();
  readNumbers_.clear();
  for (auto& r : recentNames_) r.len = kNoName;
}

int WorkArea::fieldPos(std::string_view name) const { return table_ ? lookupField(name) + 1 : 0; }

int WorkArea::checkedIndex(int pos, const char* operation) const {
  requireUsed(operation);
  if (pos < 1 || pos > fieldCount())
    throw Error(operation, table_->path(),
                "field position " + std::to_string(pos) + " is outside 1.." + std::to_string(fieldCount()));
  return pos - 1;
}

int WorkArea::checkedIndex(std::string_view name, const char* operation) const {
  requireUsed(operation);
  int i = lookupField(name);
  if (i < 0) throw Error(operation, table_->path(), "no field named " + std::string(name));
  return i;
}

Value WorkArea::fieldGet(int pos) { return table_->getField(buffer_.data(), checkedIndex(pos, "read field")); }

Value WorkArea::fieldGet(std::string_view name) {
  return table_->getField(buffer_.data(), checkedIndex(name, "read field"));
}

double WorkArea::fieldNumber(std::string_view name) {
  const int index = checkedIndex(name, "read field");
  const FieldDesc& f = table_->fields()[static_cast<size_t>(index)];
  // Other field types, and numbers too wide for the memo, take the general path and give 0 when
  // the value is not a number.
  if ((f.type != 'N' && f.type != 'F') || f.len > ReadNumber::kWidest) {
    const Value v = table_->getField(buffer_.data(), index);
    return v.isNumber() ? v.number() : 0.0;
  }
  if (readNumbers_.size() != table_->fields().size()) readNumbers_.assign(table_->fields().size(), {});
  ReadNumber& memo = readNumbers_[static_cast<size_t>(index)];
  const char* text = reinterpret_cast<const char*>(buffer_.data() + f.offset);
  // Comparing the raw bytes makes the memo independent of the record: if two rows both hold "
  // 12.50", the second is answered without parsing, and an edit to the field is noticed by itself.
  if (memo.len == f.len && std::memcmp(memo.text, text, f.len) == 0) return memo.value;
  memo.value = parseNumber(std::string_view(text, f.len));
  std::memcpy(memo.text, text, f.len);
  memo.len = f.len;
  return memo.value;
}

void WorkArea::requireChangeable(const char* operation) const {
  requireWritable(operation);
  if (eof_) throw Error(operation, table_->path(), "no current record (end of file)");
  // Exclusive use, a table lock or a lock on this very record each suffice.
  if (!table_->exclusive() && !tableLocked_ && !isLocked(recno_))
    throw Error(operation, table_->path(), "record " + std::to_string(recno_) + " is not locked");
}

void WorkArea::fieldPut(int pos, const Value& v) {
  int index = checkedIndex(pos, "write field");
  requireChangeable("write field");
  // Set before the call, so that even a putField() that throws part way leaves the buffer marked
  // as changed.
  dirty_ = true;  // a number too wide still changes the field (to asterisks)
  table_->putField(buffer_.data(), index, v);
}

void WorkArea::fieldPut(std::string_view name, const Value& v) {
  int index = checkedIndex(name, "write field");
  requireChangeable("write field");
  dirty_ = true;
  table_->putField(buffer_.data(), index, v);
}

void WorkArea::deleteRecord() {
  requireChangeable("delete record");
  // Marking a record that is already deleted leaves dirty_ alone and so causes no write.
  if (buffer_[0] != '*') {
    buffer_[0] = '*';
    dirty_ = true;
  }
}

void WorkArea::recall() {
  requireChangeable("recall record");
  if (buffer_[0] != ' ') {
    buffer_[0] = ' ';
    dirty_ = true;
  }
}

// ---------------------------------------------------------------------------
// Changes and locks.

bool WorkArea::append() {
  requireWritable("append record");
  flush();
  bool shared = !table_->exclusive();
  // The flush above came first, since the old record must be written while it is still locked.
  // Under a table lock there is no need to release anything.
  if (shared && !tableLocked_) releaseRecordLocks();
  std::vector<uint8_t> blank(table_->recordLength());
  table_->blankRecord(blank.data());
  uint32_t r = table_->append(blank.data());
  // On failure the area stays on its former record, but that record's lock is already gone in a
  // shared table.
  if (r == 0) return false;
  if (shared && !isLocked(r)) locks_.push_back(r);
  knownCount_ = std::max(knownCount_, r);
  recno_ = r;
  buffer_ = blank;
  original_ = std::move(blank);
  eof_ = bof_ = found_ = false;
  // The blank record is already in the file, so there is nothing to write yet; appended_ alone
  // makes the next flush add its keys.
  dirty_ = false;
  appended_ = true;
  return true;
}

bool WorkArea::rlock() {
  requireUsed("lock record");
  if (eof_) return false;
  if (table_->exclusive() || tableLocked_) return true;
  flush();
  uint32_t keep = recno_;
  for (uint32_t r : locks_)
    if (r != keep) table_->unlockRecord(r);
  // A lock already held on the current record is kept, not released and taken again, so no other
  // process can slip in between. If a new lock is refused, the area is left with no record locks.
  bool held = isLocked(keep);
  locks_.clear();
  if (!held && !table_->tryLockRecord(keep)) return false;
  locks_.push_back(keep);
  load(keep);  // another process may have changed it before we held the lock
  return true;
}

bool WorkArea::rlock(uint32_t recno) {
  requireUsed("lock record");
  if (table_->exclusive() || tableLocked_ || isLocked(recno)) return true;
  // The count is read from the file here, so a record just appended by another process can be
  // locked.
  if (recno < 1 || recno > table_->recordCount()) return false;
  if (!table_->tryLockRecord(recno)) return false;
  locks_.push_back(recno);
  if (recno == recno_ && !eof_) {
    flush();
    load(recno);
  }
  return true;
}

bool WorkArea::flock() {
  requireUsed("lock table");
  if (table_->exclusive() || tableLocked_) return true;
  flush();
  // Record locks are given up before the table lock is tried, so they are lost even when this
  // returns false.
  releaseRecordLocks();
  if (!table_->tryLockTable()) return false;
  tableLocked_ = true;
  if (!eof_) load(recno_);
  return true;
}

void WorkArea::releaseRecordLocks() {
  std::vector<uint32_t> held;
  // The list is emptied before the unlocking starts, so an unlock that throws does not leave stale
  // entries in locks_.
  held.swap(locks_);
  for (uint32_t r : held) table_->unlockRecord(r);
}

void WorkArea::unlock() {
  requireUsed("unlock");
  flush();
  releaseRecordLocks();
  if (tableLocked_) {
    tableLocked_ = false;
    table_->unlockTable();
  }
}

void WorkArea::unlockRecord(uint32_t recno) {
  requireUsed("unlock record");
  auto it = std::find(locks_.begin(), locks_.end(), recno);
  if (it == locks_.end()) return;
  // Edits need the lock, so those of the current record are written before it goes. Other records
  // have nothing pending.
  if (recno == recno_) flush();
  locks_.erase(it);
  table_->unlockRecord(recno);
}

bool WorkArea::isLocked(uint32_t recno) const {
  return std::find(locks_.begin(), locks_.end(), recno) != locks_.end();
}

// The flush comes first, so the pending record and its keys are part of what the index files and
// the table then write back.
void WorkArea::commit() {
  requireUsed("commit");
  flush();
  for (auto& bag : bags_) bag->flush();
  table_->commit();
}

void WorkArea::commitTable() {
  requireUsed("commit");
  flush();
  table_->commit();
}

void WorkArea::requireExclusive(const char* operation) const {
  requireWritable(operation);
  if (!table_->exclusive()) throw Error(operation, table_->path(), "the table is not open exclusively");
}

void WorkArea::pack() {
  requireExclusive("pack");
  flush();
  table_->pack();
  // Packing renumbers the records that remain, so the record numbers stored in the orders no
  // longer fit and the keys are built anew.
  for (auto& bag : bags_) bag->rebuild();
  goTop();
}

void WorkArea::reindex() {
  requireExclusive("reindex");
  flush();
  for (auto& bag : bags_) bag->rebuild();
  goTop();
}

void WorkArea::startClosing() {
  if (table_ && table_->exclusive()) table_->prepareClose();
}

uint32_t WorkArea::addMissingKeys() {
  requireWritable("add missing keys");
  flush();
  uint32_t added = 0;
  const uint32_t count = recordCount();
  std::vector<uint8_t> record(table_->recordLength());
  for (auto& bag : bags_) {
    // Only a record that no order holds is taken for one the index never
    // got: an order with a FOR condition may rightly leave records out.
    if (bag->orderCount() == 0) continue;
    // One flag per record number, with slot 0 unused. With 3 records and two orders holding {1}
    // and {1, 3}, only record 2 gets keys. Entries beyond the count read above are ignored.
    std::vector<bool> held(size_t{count} + 1, false);
    for (int i = 0; i < bag->orderCount(); ++i) {
      bag->order(i).forEachKeyRun([&](const KeyRun& run) {
        for (size_t k = 0; k < run.count; ++k)
          if (run.recnos[k] <= count) held[run.recnos[k]] = true;
      });
    }
    for (uint32_t r = 1; r <= count; ++r) {
      if (held[r]) continue;
      table_->read(r, record.data());
      bag->afterAppend(r, record.data());
      ++added;
    }
    bag->flush();
  }
  return added;
}

void WorkArea::divertTableWrites(const std::string& shadowPath) {
  requireExclusive("divert writes");
  // The pending record is written before the switch, so it goes where writes have gone until now.
  flush();
  table_->divertWrites(shadowPath);
}

std::vector<const platform::File*> WorkArea::files() const {
  std::vector<const platform::File*> out;
  if (!table_) return out;
  out.push_back(&table_->file());
  for (const auto& bag : bags_)
    if (const platform::File* f = bag->file()) out.push_back(f);
  return out;
}

void WorkArea::putRecordImage(const uint8_t* image) {
  requireChangeable("write record");
  // Copies a full record length, so `image` must be at least that long. original_ is left alone,
  // which lets the next flush find the old keys.
  std::memcpy(buffer_.data(), image, buffer_.size());
  dirty_ = true;
}

std::vector<std::string> WorkArea::indexFiles() const {
  std::vector<std::string> paths;
  for (const auto& bag : bags_) paths.push_back(bag->path());
  return paths;
}

void WorkArea::divertIndexWrites(const std::function<std::string(const std::string& indexPath)>& shadowFor) {
  requireExclusive("divert index writes");
  flush();
  for (auto& bag : bags_) bag->divertWrites(shadowFor(bag->path()));
}

void WorkArea::setDurable(bool on) {
  requireUsed("set durable");
  table_->setDurable(on);
  for (auto& bag : bags_) bag->setDurable(on);
}

// The default for index files without copy-on-write: it throws, so a caller cannot take the file
// on disk for protected.
void OrderBag::divertWrites(const std::string&) {
  throw Error("divert index writes", path(), "this kind of index file cannot divert its writes");
}

void WorkArea::zap() {
  requireExclusive("zap");
  // goTop() flushes, and a flag still set would write the old record into the emptied table.
  appended_ = dirty_ = false;  // the pending record goes with the rest
  table_->zap();
  for (auto& bag : bags_) bag->rebuild();
  goTop();
}

// ---------------------------------------------------------------------------
// ExprEnv.

std::string_view WorkArea::tableName() const { return table_ ? std::string_view(table_->path()) : std::string_view(alias_); }

// Gives -1 for an area without a table, where lookupField() would need one.
int WorkArea::fieldIndex(std::string_view name) const { return table_ ? lookupField(name) : -1; }

const FieldDesc& WorkArea::field(int index) const { return table_->fields().at(static_cast<size_t>(index)); }

// An EvalOn image takes precedence over the current record, so memo reads and compiled expressions
// follow it, while fieldGet() and fieldNumber() keep reading buffer_.
const uint8_t* WorkArea::recordBuffer() const { return image_ ? image_ : buffer_.data(); }

std::string WorkArea::memoText(int index) const { return table_->readMemo(recordBuffer(), index); }

ExprEnv* WorkArea::other(std::string_view alias) const { return engine_->find(alias); }

const Value* WorkArea::memvar(std::string_view name) const { return engine_->memvar(name); }

Date WorkArea::today() const { return engine_->today(); }

}  // namespace xbase
