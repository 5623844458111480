/*
 * Splits one reading of the system clock into local calendar fields and milliseconds, and sleeps
 * out the full time even when signals interrupt.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace platform {

LocalDateTime localNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  LocalDateTime r;
  r.year = t.tm_year + 1900;
  r.month = t.tm_mon + 1;
  r.day = t.tm_mday;
  r.hour = t.tm_hour;
  r.minute = t.tm_min;
  r.second = t.tm_sec > 59 ? 59 : t.tm_sec;  // a leap second reads as :59, as Windows shows it
  r.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return r;
}

void sleepMilliseconds(uint32_t ms) {
  // nanosleep rejects a nanosecond part of a whole second or more, so 1500 ms becomes 1 s and
  // 500000000 ns.
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

}  // namespace platform
