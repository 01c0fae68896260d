// Parsing and applying the /D: date window.
#include "stats/date_window.h"

namespace kw {
namespace {

// Turns the text of a /D: option into a window of second counts and tests message dates against
// it. ParseDateWindow checks the text and fills a spec, ResolveDateWindow turns that spec and the
// start time of the run into two inclusive keys and a report line, and InDateWindow compares the
// key of a message with them. All keys share one scale, the Julian day number times 86400 plus the
// second of the day, so the window is plain integer arithmetic. The only state kept between calls
// is the per-thread day cache in DayKey.
constexpr int64_t kDaySeconds = 86400;
constexpr char kSyntaxHint[] =
    "give the number of days (/D:7) or dates YYYY-MM-DD..YYYY-MM-DD, either end may be left out";

bool IsLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m indexes the table, so it must be 1 to 12; both callers test the month before they ask for the
// day limit. February 2024 gives 29, February 1900 gives 28.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// Expects digits only and does not check for overflow, so callers limit the length first: four
// digits for a year, five for a day count.
int ToNumber(std::string_view digits) {
  int v = 0;
  for (char ch : digits)
    v = v * 10 + (ch - '0');
  return v;
}

// YYYY-MM-DD with a real day of the Gregorian calendar, year 1 on.
bool ParseDate(std::string_view text, DateTimeRec& dt, std::string& error) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !AllDigits(text.substr(0, 4)) ||
      !AllDigits(text.substr(5, 2)) || !AllDigits(text.substr(8, 2))) {
    error = std::string(text) + " is not a date YYYY-MM-DD";
    return false;
  }
  const int y = ToNumber(text.substr(0, 4));
  const int m = ToNumber(text.substr(5, 2));
  const int d = ToNumber(text.substr(8, 2));
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) {
    error = "there is no day " + std::string(text);
    return false;
  }
  dt = DateTimeRec{};
  dt.Year = static_cast<uint16_t>(y);
  dt.Month = static_cast<uint16_t>(m);
  dt.Day = static_cast<uint16_t>(d);
  return true;
}

// v (0 to 99, as every field of a valid date and time of day is) in two
// digits with a leading zero.
std::string PaddedTwoDigits(int v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

std::string DateText(const DateTimeRec& dt) {
  std::string year = IntToStr(dt.Year);
  while (year.size() < 4)
    year.insert(0, 1, '0');
  return year + "-" + PaddedTwoDigits(dt.Month) + "-" + PaddedTwoDigits(dt.Day);
}

// Undoes a key: the quotient by 86400 is the Julian day, the rest the second of the day. A rest of
// 45296 gives 12:34:56.
std::string DateTimeText(int64_t key) {
  DateTimeRec dt;
  JulianToDate(static_cast<uint32_t>(key / kDaySeconds), dt.Year, dt.Month, dt.Day);
  const int secs = static_cast<int>(key % kDaySeconds);
  return DateText(dt) + " " + PaddedTwoDigits(secs / 3600) + ":" + PaddedTwoDigits(secs / 60 % 60) +
         ":" + PaddedTwoDigits(secs % 60);
}

int64_t DayKey(const DateTimeRec& dt) {
  // Mostly the day of the message before (see UnixToDateTime).
  struct Day {
    uint16_t year = 0, month = 0, mday = 0;
    int64_t key = -1;
  };
  // One cache per thread, so no lock is needed. The key is -1 until the first call fills it, and
  // only the date fields decide whether it still fits.
  thread_local Day last;
  if (last.key < 0 || dt.Year != last.year || dt.Month != last.month || dt.Day != last.mday) {
    last = Day{dt.Year, dt.Month, dt.Day, static_cast<int64_t>(JulianDay(dt)) * kDaySeconds};
  }
  return last.key;
}

// /D:N: a count of days, 1 to kMaxWindowDays.
bool ParseDays(std::string_view value, DateWindowSpec& out, std::string& error) {
  if (!AllDigits(value)) {
    error = kSyntaxHint;
    return false;
  }
  // Leading zeros are allowed; more digits than any valid count has are not.
  std::string_view digits = value;
  while (digits.size() > 1 && digits.front() == '0')
    digits.remove_prefix(1);
  // Six or more digits left after the zeros are over the limit in any case, so they become 100000
  // without a conversion that could overflow. "007" gives 7; "000" gives 0 and fails the next
  // check.
  const int32_t n = digits.size() > 5 ? kMaxWindowDays + 1 : ToNumber(digits);
  if (n < 1 || n > kMaxWindowDays) {
    error = "the number of days must be 1 to " + IntToStr(kMaxWindowDays);
    return false;
  }
  out.kind = DateWindowSpec::Kind::kDays;
  out.days = n;
  return true;
}

// /D:FROM..TO with at least one of the dates, FROM not after TO.
bool ParseRange(std::string_view from, std::string_view to, DateWindowSpec& out,
                std::string& error) {
  if (from.empty() && to.empty()) {
    error = "give at least one date: " + std::string(kSyntaxHint);
    return false;
  }
  out.kind = DateWindowSpec::Kind::kRange;
  if (!from.empty()) {
    if (!ParseDate(from, out.from, error)) return false;
    out.has_from = true;
  }
  if (!to.empty()) {
    if (!ParseDate(to, out.to, error)) return false;
    out.has_to = true;
  }
  // Equal dates pass and give a window of one whole day.
  if (out.has_from && out.has_to && DayKey(out.from) > DayKey(out.to)) {
    error = std::string(from) + " is after " + std::string(to);
    return false;
  }
  return true;
}

// The window of /D:N: the N days up to now, to the second.
DateWindow DaysWindow(int32_t days, const DateTimeRec& now) {
  DateWindow w;
  w.active = true;
  w.to = DayKey(now) + now.Hour * 3600 + now.Min * 60 + now.Sec;
  // For 7 days up to 2026-12-08 10:00:00 this goes back 604800 seconds, to 2026-12-01 10:00:00.
  w.from = w.to - static_cast<int64_t>(days) * kDaySeconds;
  w.line = "messages written from " + DateTimeText(w.from) + " to " + DateTimeText(w.to) +
           " (the last " + IntToStr(days) + (days == 1 ? " day)" : " days)");
  return w;
}

// The window of /D:FROM..TO: whole days, a missing end open.
DateWindow RangeWindow(const DateWindowSpec& spec) {
  DateWindow w;
  w.active = true;
  w.from = spec.has_from ? DayKey(spec.from) : INT64_MIN;
  // The last second of the day is its midnight plus 86399. An open end takes the limit of the
  // type, so InDateWindow needs no special case for it.
  w.to = spec.has_to ? DayKey(spec.to) + kDaySeconds - 1 : INT64_MAX;
  if (spec.has_from && spec.has_to) {
    w.line = "messages written from " + DateText(spec.from) + " to " + DateText(spec.to);
  } else if (spec.has_from) {
    w.line = "messages written from " + DateText(spec.from) + " on";
  } else {
    w.line = "messages written up to " + DateText(spec.to);
  }
  return w;
}

}  // namespace

bool ParseDateWindow(std::string_view value, DateWindowSpec& spec, std::string& error) {
  // Parsing fills a local spec, because ParseRange may have stored the first date when the second
  // one fails; the caller's spec is assigned only on success.
  DateWindowSpec out;
  const std::size_t dots = value.find("..");
  const bool parsed = dots == std::string_view::npos
                          ? ParseDays(value, out, error)
                          : ParseRange(value.substr(0, dots), value.substr(dots + 2), out, error);
  if (parsed) spec = out;
  return parsed;
}

DateWindow ResolveDateWindow(const DateWindowSpec& spec, const DateTimeRec& now) {
  switch (spec.kind) {
    case DateWindowSpec::Kind::kNone:
      break;
    case DateWindowSpec::Kind::kDays:
      return DaysWindow(spec.days, now);
    case DateWindowSpec::Kind::kRange:
      return RangeWindow(spec);
  }
  return DateWindow{};
}

bool DateKey(const DateTimeRec& dt, int64_t& key) {
  if (dt.Year < 1 || dt.Month < 1 || dt.Month > 12 || dt.Day < 1 ||
      dt.Day > DaysInMonth(dt.Year, dt.Month) || dt.Hour > 23 || dt.Min > 59 || dt.Sec > 59) {
    return false;
  }
  key = DayKey(dt) + dt.Hour * 3600 + dt.Min * 60 + dt.Sec;
  return true;
}

bool InDateWindow(const DateWindow& window, const DateTimeRec& dt) {
  if (!window.active) return true;
  int64_t key = 0;
  // DateKey is asked first, so an unreadable date is outside even a window with an open end.
  return DateKey(dt, key) && key >= window.from && key <= window.to;
}

}  // namespace kw
