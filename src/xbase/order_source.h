#pragma once
// What a work area needs of an order (one index tag) and of an index file
// holding orders. The work area navigates only through these interfaces, so
// an index implementation plugs in without the work area knowing its format.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/file.h"
#include <string_view>

#include "xbase/core/value.h"

namespace xbase {

class WorkArea;

// Keys of an order handed over together: `count` keys of `keyLen` bytes
// each, back to back, with their record numbers.
struct KeyRun {
  const uint8_t* keys = nullptr;
  const uint32_t* recnos = nullptr;
  size_t count = 0;
  size_t keyLen = 0;
  std::string_view key(size_t i) const { return {reinterpret_cast<const char*>(keys) + i * keyLen, keyLen}; }
};

// One order: keys (key value, recno) sorted by key, equal keys by recno.
// The order keeps its own cursor. Every navigation call returns the recno
// of the key it lands on, or 0 when there is none (empty order, or moved past
// either end, or outside the scope). Scopes limit every navigation call.
class OrderSource {
 public:
  virtual ~OrderSource() = default;

  virtual const std::string& name() const = 0;     // the tag name
  virtual const std::string& keyExpr() const = 0;  // key expression text
  virtual const std::string& forExpr() const = 0;  // FOR condition text, empty when none
  virtual bool unique() const = 0;
  virtual bool descending() const = 0;

  virtual uint32_t first() = 0;
  virtual uint32_t last() = 0;
  virtual uint32_t next() = 0;
  virtual uint32_t prev() = 0;
  // Puts the cursor on the key of record `recno`, whose current bytes are
  // `image`. False when the record has no key in this order (FOR excludes
  // it) or the key lies outside the scope; the cursor is then placed where
  // the key would be, so that next() gives the first key after that place
  // and prev() the last key before it.
  virtual bool position(uint32_t recno, const uint8_t* image) = 0;
  // position(), then next() (prev() unless `forward`): one step from a
  // record. An index shared with other processes may take its read lock
  // once for both.
  virtual uint32_t stepFrom(uint32_t recno, const uint8_t* image, bool forward) {
    position(recno, image);
    return forward ? next() : prev();
  }
  // Lets an order shared with other processes serve up to `entries` moves
  // in a row from one read of its index (see WorkArea::setReadAhead).
  virtual void setReadAhead(std::size_t /*entries*/) {}

  struct SeekResult {
    uint32_t recno = 0;  // where the cursor landed, 0 at the end
    bool found = false;  // the key matched
  };
  // Finds the first key (the last one when `last`) that matches `key`. Text
  // keys match by prefix. When nothing matches, the cursor lands on the next
  // greater key if `soft`, otherwise at the end (recno 0).
  virtual SeekResult seek(const Value& key, bool soft, bool last) = 0;
  // For a reader that hides deleted records and nothing else: a seek of
  // `key` that lands directly on its first visible record, as remembered by
  // noteVisible. False, with the cursor unmoved, when nothing is remembered.
  virtual bool seekVisible(const Value&, SeekResult&) { return false; }
  // After a seek of `key` stepped over deleted records to `recno`.
  virtual void noteVisible(const Value&, uint32_t) {}
  // Whether the key under the cursor matches `key` as seek compares them
  // (used after a seek moved on past hidden rows).
  virtual bool matches(const Value& key) = 0;
  // Whether the entry under the cursor is the one the record whose bytes
  // are `image` has in this order: "" when the record's own key is the key
  // it was found under, else what differs, for a message. An order that
  // cannot tell says "".
  virtual std::string keyMismatch(const uint8_t* /*image*/) { return {}; }
  // Whether the index, read again, still holds the entry under the cursor
  // (another process may have changed the record and its key meanwhile).
  // The cursor stays where it is.
  virtual bool entryStillHeld() { return true; }

  // Scope bounds; NIL means no bound.
  virtual void setScopeTop(const Value& v) = 0;
  virtual void setScopeBottom(const Value& v) = 0;
  virtual Value scopeTop() const = 0;
  virtual Value scopeBottom() const = 0;

  // 1-based position of the cursor's key within the scope, 0 when the
  // cursor is at the end; number of keys within the scope.
  virtual uint32_t keyPos() = 0;
  virtual uint32_t keyCount() = 0;

  // Calls `fn` with every key of the order and its recno, the scope
  // ignored, a run at a time: within a run the keys come in key order, the
  // runs in whatever order the index reads fastest. The cursor does not
  // move.
  virtual void forEachKeyRun(const std::function<void(const KeyRun&)>& fn) = 0;
};

// An index file attached to a work area, holding one or more orders and
// keeping their keys in step with the table. The work area calls the hooks
// around every record write it makes.
class OrderBag {
 public:
  virtual ~OrderBag() = default;

  virtual const std::string& path() const = 0;
  virtual int orderCount() const = 0;
  virtual OrderSource& order(int index) = 0;  // 0-based

  // Before the work area writes record `recno` (an update or a new record).
  virtual void beforeWrite(uint32_t recno) = 0;
  // After an update: the record as it was read and as it is now.
  virtual void afterWrite(uint32_t recno, const uint8_t* oldImage, const uint8_t* newImage) = 0;
  // After a new record's first write: its keys are added here.
  virtual void afterAppend(uint32_t recno, const uint8_t* image) = 0;
  // Adds a tag built over every record of the table (replacing a tag of the
  // same name).
  virtual void createOrder(const std::string& tag, const std::string& keyExpr,
                           const std::string& forExpr, bool unique, bool descending) = 0;
  // The table was packed or zapped: every key must be rebuilt.
  virtual void rebuild() = 0;
  // Writes cached pages back.
  virtual void flush() = 0;
  // Writes everything back and lets go of what is held in memory for speed
  // (cached pages, lookup tables); for a file about to be closed. With
  // `keepScratch` the calling thread keeps its working buffers, which the
  // next file it writes back reuses, until releaseScratch().
  virtual void flushAndTrim(bool /*keepScratch*/ = false) { flush(); }
  // Writes cached pages back and drops them, for a file that stays open and
  // is written further: its pages are read again only when needed. The
  // calling thread keeps its working buffers, as with flushAndTrim(true).
  virtual void flushAndDropCache() { flush(); }
  // Frees the calling thread's working buffers kept by flushAndTrim.
  virtual void releaseScratch() {}
  // How much work flushAndTrim has to do, in a rough measure of the file's
  // own: the heavier files go first when several are written back side by
  // side.
  virtual uint64_t writeBackWeight() const { return 0; }
  // Copy-on-write: the file on disk stays as it is and every write goes to
  // a new file at `shadowPath`, complete once the bag is closed without a
  // fault; putting it in place is the caller's step. Exclusive use only.
  virtual void divertWrites(const std::string& shadowPath);
  // Whether closing also waits until the file has reached the disk.
  virtual void setDurable(bool /*on*/) {}
  virtual void close() = 0;
  // The bag's file, for an overlay's two views (nullptr when it has none).
  virtual const platform::File* file() const { return nullptr; }
};

// Opens and creates index files for work areas; the engine holds one.
class IndexDriver {
 public:
  virtual ~IndexDriver() = default;
  // Opens an existing index file for the area's table (with the table's
  // share mode), or creates an empty one when `create`. Throws xbase::Error
  // when the file is missing or damaged.
  virtual std::unique_ptr<OrderBag> open(WorkArea& area, const std::string& path, bool create) = 0;
};

}  // namespace xbase
