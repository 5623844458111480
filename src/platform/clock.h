#pragma once
// Local wall-clock time, and a short sleep for retry loops.
#include <cstdint>

namespace platform {

struct LocalDateTime {
  int year = 0, month = 0, day = 0;  // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0, millisecond = 0;

  double secondsSinceMidnight() const noexcept {
    return hour * 3600.0 + minute * 60.0 + second + millisecond / 1000.0;
  }
};

// Date and time of day in the local time zone, both from the same instant.
LocalDateTime localNow();

inline double secondsSinceMidnight() { return localNow().secondsSinceMidnight(); }

void sleepMilliseconds(uint32_t ms);

}  // namespace platform
