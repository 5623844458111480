#pragma once
// Remembered results of exact seeks on one tag of an exclusively held
// index. The rebuild seeks the same full-length keys over and over (one
// ledger row per account and date); a remembered result answers without a
// descent. Any key change of a key forgets what was remembered for that key,
// so an answer is always what a descent would give. Keys compare equal only
// when their bytes are equal (ties in the collation fall back to the bytes),
// which lets the memo match on the bytes alone.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/large_memory.h"

namespace xbase {

class CdxSeekMemo {
 public:
  enum class Recall { Unknown, Found, Absent };

  // What is remembered of `key` (keyLen bytes): Found with the record number
  // of its first (or, with `highest`, its last) entry in ascending order.
  Recall recall(std::string_view key, bool highest, uint32_t& recno) const;
  void rememberFound(std::string_view key, bool highest, uint32_t recno);
  void rememberAbsent(std::string_view key);
  // An entry (key, recno) was added or removed: what is remembered of the
  // key is brought up to date where that is certain, else forgotten. (For a
  // unique tag, where an insert may be refused, only forget.)
  void noteInsert(const uint8_t* key, size_t len, uint32_t recno);
  void noteRemove(const uint8_t* key, size_t len, uint32_t recno);
  void forget(const uint8_t* key, size_t len);
  void clear();
  // Whether nothing at all is remembered: the table is not even made.
  bool empty() const { return cells_.empty(); }
  // Frees the table; the next remembered seek makes it again.
  void release();

  // The first record of the key, in ascending order, that its reader found
  // visible (not deleted): the entries before it belong to deleted records,
  // such as a month's rows erased before they are written again. 0 when not
  // known. An entry added before it, its own entry removed, or any record of
  // the key deleted or recalled (forgetVisible) forgets it.
  uint32_t recallVisible(std::string_view key) const;
  void rememberVisible(std::string_view key, uint32_t recno);
  void forgetVisible(const uint8_t* key, size_t len);
  // Starts loading the slot of the key whose fastHash is `hash`.
  void prefetch(uint64_t hash) const;

 private:
  struct Slot {
    uint32_t lowest = 0;   // 0: not known
    uint32_t highest = 0;  // 0: not known
    uint32_t visible = 0;  // 0: not known
    bool used = false;
    bool absent = false;
  };
  // Each slot is followed by its key, kept in the bytes of the slots after
  // it, so that a lookup touches one place in memory rather than two.
  Slot& slotAt(size_t s) { return cells_[s * stride_]; }
  const Slot& slotAt(size_t s) const { return cells_[s * stride_]; }
  char* keyAt(size_t s) { return reinterpret_cast<char*>(&cells_[s * stride_ + 1]); }
  const char* keyAt(size_t s) const { return reinterpret_cast<const char*>(&cells_[s * stride_ + 1]); }
  size_t slotOf(std::string_view key) const;
  bool holds(size_t slot, std::string_view key) const;
  Slot* claim(std::string_view key);
  Slot* held(const uint8_t* key, size_t len);

  size_t keyLen_ = 0;
  size_t stride_ = 0;  // in slots: one for the slot, the rest for its key
  platform::LargeVector<Slot> cells_;
};

}  // namespace xbase
