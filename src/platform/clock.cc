// Linux implementation of the local clock.
#include "platform/clock.h"

#include <time.h>

namespace kw {

LocalTime ReadLocalClock() {
  LocalTime out;
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
    ts.tv_sec = time(nullptr);
    ts.tv_nsec = 0;
  }
  tm parts{};
  // No field of out is assigned before this succeeds, so a failed conversion hands back the
  // struct's own defaults.
  if (localtime_r(&ts.tv_sec, &parts) == nullptr) return out;
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  out.second = parts.tm_sec;
  long hundredths = ts.tv_nsec / 10000000L;
  // 987654321 nanoseconds give 98; the clamp holds the result to 0..99 whatever tv_nsec contains.
  out.hundredths = hundredths < 0 ? 0 : hundredths > 99 ? 99 : static_cast<int>(hundredths);
  return out;
}

}  // namespace kw
