// Linux implementation of the local clock.
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace kw {

LocalTime ReadLocalClock() {
  LocalTime out;
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
    ts.tv_sec = time(nullptr);
    ts.tv_nsec = 0;
  }
  tm parts{};
  if (localtime_r(&ts.tv_sec, &parts) == nullptr) return out;
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  out.second = parts.tm_sec;
  long hundredths = ts.tv_nsec / 10000000L;
  out.hundredths = hundredths < 0 ? 0 : hundredths > 99 ? 99 : static_cast<int>(hundredths);
  return out;
}

int64_t MonotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMilliseconds(int32_t ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace kw
