// The date window of the /D: option: which messages a run counts by the date
// GetDateWritten gives.
//
//   /D:N           the last N days up to now: from the same local time of day
//                  N calendar days ago to the moment the run starts
//   /D:FROM..TO    from the start of FROM to the end of TO, dates YYYY-MM-DD;
//                  either end may be left out (/D:FROM.. or /D:..TO)
//
// Both ends are inclusive, to the second. A date whose fields do not form a
// calendar date and time (a *.MSG date text that could not be read gives day
// 0 and month 0, a zero Squish stamp day 0 and month 0 of 1980) lies outside
// every window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/text.h"

namespace kw {

// The largest N of /D:N (some 270 years).
inline constexpr int32_t kMaxWindowDays = 99999;

struct DateWindowSpec {
  enum class Kind { kNone, kDays, kRange };
  Kind kind = Kind::kNone;
  int32_t days = 0;
  bool has_from = false;
  bool has_to = false;
  DateTimeRec from;  // date fields only
  DateTimeRec to;
};

// Parses the value of /D: (the text after the prefix). On failure error says
// what is wrong, for a person, and spec is unchanged.
[[nodiscard]] bool ParseDateWindow(std::string_view value, DateWindowSpec& spec,
                                   std::string& error);

struct DateWindow {
  bool active = false;
  int64_t from = 0;  // DateKey of the first second counted
  int64_t to = 0;    // DateKey of the last second counted
  // The report line that names the window, e.g.
  // "messages written from 2026-12-01 to 2026-12-31".
  std::string line;
};

// Turns a parsed /D: value into the window of a run that starts at now.
DateWindow ResolveDateWindow(const DateWindowSpec& spec, const DateTimeRec& now);

// Seconds since the start of the Julian day count; false when dt is not a
// calendar date with a time of day (Sec100 is ignored).
[[nodiscard]] bool DateKey(const DateTimeRec& dt, int64_t& key);

// True when the window is off, or dt is readable and within it.
bool InDateWindow(const DateWindow& window, const DateTimeRec& dt);

}  // namespace kw
