#include "xbase/cdx/seek_memo.h"

#include <cstring>

#include "xbase/core/fast_hash.h"

namespace xbase {

namespace {
// A power of two; enough for the keys a run keeps returning to (the rows of
// one month across every account, and the correspondence rows made under
// them, which are seeked again for every later operation of the same pair)
// at a few megabytes per tag.
constexpr size_t kSlots = size_t{1} << 16;
}  // namespace

size_t CdxSeekMemo::slotOf(std::string_view key) const { return fastHash(key) & (kSlots - 1); }

bool CdxSeekMemo::holds(size_t slot, std::string_view key) const {
  return slotAt(slot).used && key.size() == keyLen_ && std::memcmp(keyAt(slot), key.data(), keyLen_) == 0;
}

CdxSeekMemo::Recall CdxSeekMemo::recall(std::string_view key, bool highest, uint32_t& recno) const {
  if (cells_.empty()) return Recall::Unknown;
  const size_t s = slotOf(key);
  if (!holds(s, key)) return Recall::Unknown;
  const Slot& slot = slotAt(s);
  if (slot.absent) return Recall::Absent;
  recno = highest ? slot.highest : slot.lowest;
  return recno ? Recall::Found : Recall::Unknown;
}

CdxSeekMemo::Slot* CdxSeekMemo::claim(std::string_view key) {
  if (cells_.empty() || key.size() != keyLen_) {
    keyLen_ = key.size();
    stride_ = 1 + (keyLen_ + sizeof(Slot) - 1) / sizeof(Slot);
    cells_.assign(kSlots * stride_, Slot{});
  }
  const size_t s = slotOf(key);
  Slot& slot = slotAt(s);
  if (!holds(s, key)) {
    slot = Slot{};
    slot.used = true;
    std::memcpy(keyAt(s), key.data(), keyLen_);
  }
  return &slot;
}

void CdxSeekMemo::rememberFound(std::string_view key, bool highest, uint32_t recno) {
  Slot* slot = claim(key);
  slot->absent = false;
  (highest ? slot->highest : slot->lowest) = recno;
}

void CdxSeekMemo::rememberAbsent(std::string_view key) {
  Slot* slot = claim(key);
  slot->absent = true;
  slot->lowest = slot->highest = 0;
}

CdxSeekMemo::Slot* CdxSeekMemo::held(const uint8_t* key, size_t len) {
  if (cells_.empty()) return nullptr;
  const std::string_view k(reinterpret_cast<const char*>(key), len);
  const size_t s = slotOf(k);
  return holds(s, k) ? &slotAt(s) : nullptr;
}

void CdxSeekMemo::forget(const uint8_t* key, size_t len) {
  if (Slot* slot = held(key, len)) *slot = Slot{};
}

void CdxSeekMemo::noteInsert(const uint8_t* key, size_t len, uint32_t recno) {
  Slot* slot = held(key, len);
  if (!slot) return;
  if (slot->absent) {
    // The key's only entry now.
    slot->absent = false;
    slot->lowest = slot->highest = recno;
    return;
  }
  if (slot->lowest && recno < slot->lowest) slot->lowest = recno;
  if (slot->highest && recno > slot->highest) slot->highest = recno;
  if (recno < slot->visible) slot->visible = 0;
}

void CdxSeekMemo::noteRemove(const uint8_t* key, size_t len, uint32_t recno) {
  Slot* slot = held(key, len);
  if (!slot || slot->absent) return;
  // Losing an entry between the first and the last changes neither; one
  // before the visible record was a deleted one's.
  if (recno == slot->lowest || recno == slot->highest) *slot = Slot{};
  else if (recno == slot->visible) slot->visible = 0;
}

uint32_t CdxSeekMemo::recallVisible(std::string_view key) const {
  if (cells_.empty()) return 0;
  const size_t s = slotOf(key);
  return holds(s, key) && !slotAt(s).absent ? slotAt(s).visible : 0;
}

void CdxSeekMemo::rememberVisible(std::string_view key, uint32_t recno) {
  if (cells_.empty()) return;
  const size_t s = slotOf(key);
  Slot& slot = slotAt(s);
  if (holds(s, key) && !slot.absent && slot.lowest && recno >= slot.lowest) slot.visible = recno;
}

void CdxSeekMemo::forgetVisible(const uint8_t* key, size_t len) {
  if (Slot* slot = held(key, len)) slot->visible = 0;
}

void CdxSeekMemo::prefetch(uint64_t hash) const {
  if (cells_.empty()) return;
  const char* slot = reinterpret_cast<const char*>(&slotAt(hash & (kSlots - 1)));
  __builtin_prefetch(slot);
  __builtin_prefetch(slot + stride_ * sizeof(Slot) - 1);
}

void CdxSeekMemo::release() { cells_ = {}; }

void CdxSeekMemo::clear() {
  if (cells_.empty()) return;
  for (size_t s = 0; s < kSlots; ++s) slotAt(s) = Slot{};
}

}  // namespace xbase
