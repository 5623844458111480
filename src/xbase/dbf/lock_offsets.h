#pragma once
// Byte ranges of the table locks, lock scheme 3. Both processes must compute
// the same ranges for a table, so the layout (index attached or not) travels
// with the work area.
#include <cstdint>

#include "xbase/dbf/table.h"

namespace xbase {

struct LockRange {
  uint64_t offset;
  uint64_t length;
};

inline LockRange recordLockRange(LockLayout layout, uint32_t recno, uint16_t headerLength, uint16_t recordLength) {
  if (layout == LockLayout::Indexed) return {0x7FFFFFFEull - recno, 1};
  return {0x40000000ull + static_cast<uint64_t>(recno - 1) * recordLength + headerLength, 1};
}

inline LockRange tableLockRange(LockLayout layout) {
  if (layout == LockLayout::Indexed) return {0x77FFFFFFull, 0x07FFFFFFull};
  return {0x40000001ull, 0x3FFFFFFDull};
}

inline LockRange appendLockRange(LockLayout layout) {
  if (layout == LockLayout::Indexed) return {0x7FFFFFFEull, 1};
  return {0x40000000ull, 1};
}

}  // namespace xbase
