#pragma once
// A work area: one open table under an alias, with its current record, its
// orders and the order in focus, an optional filter, and the record locks it
// holds. Field writes go into the current record's buffer and reach the file
// at the next move, commit, unlock or close.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xbase/core/value.h"
#include "xbase/expr/expr_env.h"
#include "xbase/order_source.h"

namespace xbase {

class Engine;
class OrderBag;
class Table;
class Expression;

class WorkArea : public ExprEnv {
 public:
  WorkArea(Engine& engine, int number);
  ~WorkArea() override;
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  int number() const noexcept { return number_; }
  const std::string& alias() const noexcept { return alias_; }
  bool used() const noexcept { return table_ != nullptr; }
  // The open table; throws xbase::Error when the area is not in use.
  Table& table() const;
  Engine& engine() const noexcept { return *engine_; }

  // Takes an opened table (the engine calls this) and goes to the top.
  void attach(std::unique_ptr<Table> table, std::string alias);
  // Writes the pending record, releases the locks, detaches the indexes
  // and closes the table. Nothing happens when the area is not in use.
  void close();
  // For closing several tables at once: writes the pending record and
  // returns the index files of a table held exclusively (none otherwise),
  // so that their queued key changes can be written out side by side
  // before the areas close.
  std::vector<OrderBag*> exclusiveIndexFiles();
  // A table held exclusively that closes soon: its rows start on their way
  // to the disk (a durable table), so that the flush at its close waits
  // less. Not for a table written further: a page on its way to the disk
  // waits for the disk before it can change again.
  void startClosing();

  // ---- Position. Deleted rows (when hidden) and rows outside the filter
  // are passed over by goTop, goBottom and skip, not by goTo.
  void goTop();
  void goBottom();
  void goTo(uint32_t recno);  // beyond the last record: end of file
  void skip(long n = 1);
  bool eof() const noexcept { return eof_; }
  bool bof() const noexcept { return bof_; }
  bool found() const noexcept { return found_; }
  uint32_t recno() const override { return recno_; }
  uint32_t recordCount();  // every record, deleted ones included
  bool deleted() const;    // the current record carries the delete mark
  bool hidden() { return !visible(); }  // by the delete setting or the filter

  // ---- Filter, compiled once. An empty text clears it.
  void setFilter(std::string_view exprText);
  void clearFilter();
  const std::string& filterText() const noexcept { return filterText_; }

  // ---- Fields. Positions are 1-based; names compared without case.
  int fieldCount() const;
  int fieldPos(std::string_view name) const;  // 0 when absent
  Value fieldGet(int pos);
  Value fieldGet(std::string_view name);
  // The field's value as a number: 0 where fieldGet gives no number. A
  // numeric field's text is remembered with its value, so that reading it
  // again unchanged, as the postings do many times a row, parses nothing.
  double fieldNumber(std::string_view name);
  // Shared tables need the record (or table) locked; read-only tables and
  // the end of file refuse the write. Errors throw xbase::Error.
  void fieldPut(int pos, const Value& v);
  void fieldPut(std::string_view name, const Value& v);
  void deleteRecord();
  void recall();

  // ---- Changes and locks.
  // Appends a blank record and makes it current. Shared: the other record
  // locks of the area are released first and the new record stays locked.
  // False when the new record's lock could not be taken.
  bool append();
  // Locks the current record, releasing the area's other record locks, and
  // re-reads it. Exclusive tables: always true.
  bool rlock();
  // Locks a given record, adding it to the area's locks.
  bool rlock(uint32_t recno);
  bool flock();
  // Writes the pending record and releases every lock of the area.
  void unlock();
  void unlockRecord(uint32_t recno);
  const std::vector<uint32_t>& lockedRecords() const noexcept { return locks_; }
  bool isLocked(uint32_t recno) const;
  bool tableLocked() const noexcept { return tableLocked_; }
  void commit();
  // Writes the pending record and the table's cached records and header,
  // leaving the index files' queued changes queued.
  void commitTable();
  void pack();     // exclusive use only
  void zap();      // exclusive use only
  void reindex();  // exclusive use only: every order built again from the table
  // Gives every record that no order of an index file holds its keys, as an
  // append does (a record appended by a writer killed before it updated the
  // index). Works shared too. Returns how many records got keys.
  uint32_t addMissingKeys();

  // ---- Copy-on-write and durability (exclusive use; see
  // platform::File::divertWrites). The files on disk stay as they are and
  // every write goes to new files, complete once the area is closed without
  // a fault; putting them in place is the caller's step.
  void divertTableWrites(const std::string& shadowPath);
  // The paths of the attached index files, in attach order.
  std::vector<std::string> indexFiles() const;
  // `shadowFor` names the new file for each attached index file's path.
  void divertIndexWrites(const std::function<std::string(const std::string& indexPath)>& shadowFor);
  // Closing waits until the table and its index files have reached the disk.
  void setDurable(bool on);
  // An overlay's files (see Table::openOverlay), table first, then the
  // index files in attach order; commit() first so that they hold every
  // change made here.
  std::vector<const platform::File*> files() const;
  // Replaces the current record's whole image (delete flag included); its
  // keys follow at the next write, as with fieldPut.
  void putRecordImage(const uint8_t* image);

  // ---- Orders. Positions are 1-based over all attached index files, in
  // attach order; 0 means record order.
  void orderListAdd(const std::string& indexFile);
  void orderListAdd(std::unique_ptr<OrderBag> bag);
  void orderListClear();
  // Puts an order in focus (0 or an empty name: none); returns the name of
  // the order in focus before. An unknown name or position leaves no order
  // in focus.
  std::string setOrder(int position);
  std::string setOrder(std::string_view name);
  int orderFocus() const noexcept { return focus_; }
  int orderNumber(std::string_view name) const;  // 0 when absent
  int orderCount() const;
  // For position 0 these describe the order in focus; "" when none.
  std::string orderName(int position) const;
  std::string orderKey(int position) const;
  std::string orderFor(int position) const;
  std::string orderBag(int position) const;
  // Seeks in the order in focus; throws xbase::Error when none is in focus.
  bool seek(const Value& key, bool soft = false, bool last = false);
  // An exact seek that, when no visible record has the key, stands on the
  // last visible record before it instead (bof() when there is none, as a
  // skip(-1) off the top leaves it). The same as a soft seek followed by
  // skip(-1), without walking the hidden records after the key twice.
  bool seekOrBefore(const Value& key);
  // Scopes of the order in focus; NIL means none. No order: get NIL, set ignored.
  void setScopeTop(const Value& v);
  void setScopeBottom(const Value& v);
  void clearScope();
  Value scopeTop() const;
  Value scopeBottom() const;
  // Position of the current record within the order in focus (record
  // number order when none); number of keys (records) in it.
  uint32_t keyPos();
  uint32_t keyCount();
  // Calls `fn` with every key of the order in focus and its record number,
  // the scope ignored and deleted records included, a run at a time: keys
  // in key order within a run, runs in whatever order the index reads
  // fastest. Throws xbase::Error when no order is in focus. The area stays
  // where it is.
  void forEachKeyRun(const std::function<void(const KeyRun&)>& fn);
  // For a long walk over a table shared with other processes: each order
  // open now may serve up to `entries` skips in a row from one read of its
  // index, instead of locking and reading the index at every skip. Keys
  // another process adds or removes meanwhile show from the next read on;
  // a key change made in this process through the same index, or a move
  // other than a skip, reads the index again. 0 turns it off.
  void setReadAhead(std::size_t entries);
  // Whether every record a seek, a skip, goTop or goBottom lands on through
  // the order in focus is checked against that order: its own key (and FOR
  // condition) must give the key it was found under. A record that does not
  // throws xbase::Error naming the index, the order, the table and the
  // record. In a table shared with other processes a mismatch is read again
  // for up to about a second, since another process writes a record just
  // before its keys. Off by default.
  void setVerifyKeys(bool on) noexcept { verifyKeys_ = on; }
  bool verifyKeys() const noexcept { return verifyKeys_; }
  // Creates (or replaces) a tag in an index file, attaching the file when it
  // is not yet attached, and puts the new order in focus at the top.
  void orderCreate(const std::string& indexFile, const std::string& tag, const std::string& keyExpr,
                   const std::string& forExpr, bool unique, bool descending);

  // While one lives, expressions compiled against the area read the given
  // record image instead of the current record (index maintenance computes
  // the keys of a record's old and new images this way).
  class EvalOn {
   public:
    EvalOn(const WorkArea& area, const uint8_t* image) : area_(area), saved_(area.image_) { area_.image_ = image; }
    ~EvalOn() { area_.image_ = saved_; }
    EvalOn(const EvalOn&) = delete;
    EvalOn& operator=(const EvalOn&) = delete;

   private:
    const WorkArea& area_;
    const uint8_t* saved_;
  };

  // ---- ExprEnv over the current record.
  std::string_view tableName() const override;
  int fieldIndex(std::string_view name) const override;
  const FieldDesc& field(int index) const override;
  const uint8_t* recordBuffer() const override;
  std::string memoText(int index) const override;
  ExprEnv* other(std::string_view alias) const override;
  const Value* memvar(std::string_view name) const override;
  Date today() const override;

 private:
  struct OrderRef {
    OrderBag* bag;
    int index;
  };
  struct SavedPosition {
    uint32_t recno;
    bool eof, bof, found;
    std::vector<uint8_t> buffer, original;
  };
  void requireUsed(const char* operation) const;
  void requireWritable(const char* operation) const;
  void requireChangeable(const char* operation) const;  // a current record we may write
  void requireExclusive(const char* operation) const;
  int checkedIndex(int pos, const char* operation) const;
  int checkedIndex(std::string_view name, const char* operation) const;
  OrderSource* focusOrder() const;
  OrderRef orderAt(int position) const;  // bag nullptr when out of range
  void updateLockLayout();
  void attachBag(std::unique_ptr<OrderBag> bag);
  std::string indexPath(const std::string& indexFile, bool forCreate) const;
  int lookupField(std::string_view name) const;  // 0-based, -1 when absent

  // Record buffer.
  uint32_t countCovering(uint32_t recno);  // the record count, refreshed when recno lies beyond it
  uint32_t freshCount();
  void load(uint32_t recno);  // reads the record, or goes to the end past the last one
  void setEof();
  void flush();    // writes the pending record, if any, and tells the indexes
  bool visible();  // the current record is not hidden by the delete setting or the filter
  SavedPosition savePosition() const;
  void restorePosition(SavedPosition&& p);

  // Navigation through the order in focus, or record order; 0 = none.
  uint32_t rawFirst();
  uint32_t rawLast();
  uint32_t rawNext(uint32_t from);
  uint32_t rawPrev(uint32_t from);
  // The order's cursor onto the current record, then one step.
  uint32_t stepFromCurrent(bool forward);
  // Record r is hidden for certain without reading it: deleted records are
  // hidden and the table saw r deleted last.
  bool knownHidden(uint32_t r) const;
  // Loads r, or the first visible record after it (before it); false when
  // none is left (forward: the area is then at the end).
  // With `exactKey` (an exact seek in the order in focus), an entry past
  // the key's own ends the walk unread, since it cannot be the answer: rows
  // erased under a key would otherwise cost a read of the row after them.
  bool settleForward(uint32_t r, const Value* exactKey = nullptr);
  bool settleBackward(uint32_t r);
  // With verifyKeys_: the loaded record against the entry of the order in
  // focus it was found under.
  void verifyLanded();
  // Visible records from the top up to the current one / in all.
  uint32_t countVisible(bool uptoCurrent);
  void releaseRecordLocks();

  friend class Engine;  // moves an area to another engine
  Engine* engine_;
  int number_;
  std::string alias_;
  std::unique_ptr<Table> table_;

  mutable const uint8_t* image_ = nullptr;  // set by EvalOn
  std::vector<uint8_t> buffer_;    // current record as edited
  std::vector<uint8_t> original_;  // current record as read
  uint32_t recno_ = 0;
  uint32_t knownCount_ = 0;  // shared: the record count last read from the file
  bool eof_ = true, bof_ = true, found_ = false;
  bool dirty_ = false;     // buffer_ differs from the file
  bool appended_ = false;  // the current record is new and not yet indexed
  bool verifyKeys_ = false;

  std::string filterText_;
  std::unique_ptr<Expression> filter_;

  std::vector<uint32_t> locks_;
  bool tableLocked_ = false;

  std::vector<std::unique_ptr<OrderBag>> bags_;
  int focus_ = 0;

  // Field positions by name as the callers spell it; the table's own lookup
  // folds case over every field.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
      size_t h = s.size();
      for (char c : s) h = h * 31 + static_cast<unsigned char>(c);
      return h;
    }
  };
  mutable std::unordered_map<std::string, int, NameHash, std::equal_to<>> fieldNames_;
  // The names asked for lately, one per hash slot: callers name the same few
  // fields over and over, and most lookups end here without the map.
  struct RecentName {
    char text[11];
    uint8_t len = kNoName;
    int index = -1;
  };
  static constexpr uint8_t kNoName = 0xFF;
  static constexpr size_t kRecentNames = 64;
  mutable std::array<RecentName, kRecentNames> recentNames_{};
  void forgetFieldNames();
  // The text each numeric field had when last read, with its value, by
  // field index; len 0: nothing remembered.
  struct ReadNumber {
    static constexpr uint16_t kWidest = 24;
    uint16_t len = 0;
    char text[kWidest];
    double value = 0;
  };
  std::vector<ReadNumber> readNumbers_;
};

}  // namespace xbase
