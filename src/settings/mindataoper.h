#pragma once
// The changed-operations marker "ini\mindataoper.inc": one 8-byte date key
// (or 8 blanks) read and rewritten only under an open that admits no other
// opener, with up to 99 back-to-back attempts.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tables/rt.h"
#include "xbase/core/value.h"

namespace settings {

using tables::Rt;

// Without `date`: reads the marker. With a real date: lowers the marker to it;
// with the empty date: resets it. Given accounts have their LAST_UPD in the
// chart lowered the same way under the same open. Returns the marker after
// the call, or the empty date when it cannot be read.
xbase::Date MINDATAOPER(Rt& rt, std::optional<xbase::Date> date = std::nullopt,
                        std::optional<std::string> account1 = std::nullopt,
                        std::optional<std::string> account2 = std::nullopt);

// The earlier of two dates, where the empty `given` date always wins (it resets).
xbase::Date lowerMarkerDate(xbase::Date stored, xbase::Date given);

inline constexpr int kMarkerOpenAttempts = 99;

// What tells one state of the marker file from another. Every program that
// lowers the marker rewrites its 8 bytes, even with the date unchanged, so a
// write since a read shows in the bytes or in the modification time, as far
// as the file system's clock tells two writes apart.
struct MarkerState {
  bool known = false;     // read under an exclusive open, in a usable form
  std::string bytes;      // the bytes read: 8, or none for an empty file
  int64_t modified = 0;   // nanoseconds since 1970
  std::chrono::steady_clock::time_point readAt;  // when this process read it
};

// A rebuild's changed-operations marker, read at its start and looked at
// again at its finish, so that nothing another program marks while the run
// is under way is reset:
//
// - readMarkerForRun: reads the marker as MINDATAOPER(rt) does and notes its
//   state. A dated marker written so recently that a rewrite of the same
//   bytes could carry the same modification time is read once more when
//   that time has passed.
// - markerUnchangedSinceRun: whether the marker is still as noted (false
//   when nothing was noted or the file cannot be opened in the 99 attempts).
// - resetMarkerAfterRun: under one exclusive open, resets the marker to no
//   date only when it is as noted and the noted read was surely later than
//   the write it found. `clock` is the modification time of a file this run
//   wrote (the rebuild's journal), with the moment after that write when it
//   was taken: it tells the file system's own clock. Returns false when the
//   marker stays as it is.
struct FileClock {
  int64_t stamp = 0;                               // nanoseconds since 1970
  std::chrono::steady_clock::time_point takenAt;  // after the write it stamps
};
xbase::Date readMarkerForRun(Rt& rt);
bool markerUnchangedSinceRun(Rt& rt);
bool resetMarkerAfterRun(Rt& rt, std::optional<FileClock> clock);

// The state noted by readMarkerForRun (unknown before it).
const MarkerState& runMarkerState(Rt& rt);

// The time within which two writes may carry the same modification time:
// 2 seconds when a stamp has no fraction of a second (a file system that
// keeps whole or even seconds), else 100 milliseconds, well above the
// system clock's tick that stamps a write.
int64_t markerClockMargin(int64_t stamp);

}  // namespace settings
