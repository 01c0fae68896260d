// Linux implementation of the monotonic clock and the sleep used for bounded
// waits. Kept apart from the wall clock of clock.cc, which test and fuzz
// programs replace with a clock of their own: a program that links its own
// ReadLocalClock still gets these from the library.
#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace kw {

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
