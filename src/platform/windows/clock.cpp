/*
 * Reads the local wall clock, down to milliseconds, into the portable LocalDateTime, and suspends
 * the calling thread on request.
 */
#include "platform/clock.h"

#include "win_error.h"

namespace platform {

LocalDateTime localNow() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  LocalDateTime r;
  r.year = t.wYear;
  r.month = t.wMonth;
  r.day = t.wDay;
  r.hour = t.wHour;
  r.minute = t.wMinute;
  r.second = t.wSecond;
  r.millisecond = t.wMilliseconds;
  return r;
}

void sleepMilliseconds(uint32_t ms) { Sleep(ms); }

}  // namespace platform
