// The local wall clock of the system, broken down into calendar fields.
//
// Hundredths come from the same clock_gettime(CLOCK_REALTIME) reading as the
// seconds (nanoseconds divided by 10000000, never rounded up), so the fields
// always describe one instant and the hundredths really advance between calls
// about a hundredth of a second apart. The fields are the local time of that
// reading as localtime_r gives it (TZ and the system time zone apply).
// Should the clock ever be unreadable, the seconds come from time() with
// hundredths 0; should the time not be representable as a local date, the
// result is 1970-01-01 00:00:00.00.
#pragma once

#include <cstdint>

namespace kw {

struct LocalTime {
  int year = 1970;     // four digits
  int month = 1;       // 1..12
  int day = 1;         // 1..31
  int hour = 0;        // 0..23
  int minute = 0;      // 0..59
  int second = 0;      // 0..60 (60 only in a leap second)
  int hundredths = 0;  // 0..99
};

LocalTime ReadLocalClock();

// A clock that never goes back, in milliseconds from an arbitrary start, for
// measuring waits.
int64_t MonotonicMilliseconds();
void SleepMilliseconds(int32_t ms);

}  // namespace kw
