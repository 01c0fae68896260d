// The /D: date window: what values it takes, where its ends lie, which dates
// fall inside, and how the option is picked from the command line.
#include "stats/date_window.h"

#include <gtest/gtest.h>

#include "dates.h"
#include "stats/command_line.h"

namespace kw {
namespace {

using kwtest::Date;

// Takes a value through both steps, parsing and then resolving against now. A value that does not
// parse fails the test here, but the expectation does not stop it, so the spec is still resolved.
DateWindow Window(const std::string& value, const DateTimeRec& now) {
  DateWindowSpec spec;
  std::string error;
  EXPECT_TRUE(ParseDateWindow(value, spec, error)) << value << ": " << error;
  return ResolveDateWindow(spec, now);
}

TEST(DateWindowTest, ValuesAndTheirErrors) {
  struct Case {
    const char* value;
    const char* error;  // empty: valid
  };
  // The answer to a value that has neither shape: not all digits, and no ".." in it. A single date
  // such as 2026-12-01 therefore gets this hint and not a date error.
  const char* const kHint =
      "give the number of days (/D:7) or dates YYYY-MM-DD..YYYY-MM-DD, either end may be left "
      "out";
  // Digits alone are judged by range, so even a 30-digit number gets the range error and not a
  // wrong result from overflow. A range is split at its first "..", which is why three dots leave
  // ".2026-12-02" as the second date. Each end is then checked for its form, next for being a real
  // day (2024 has a February 29, 1900 has none), and the two ends must be in order, though they
  // may be equal.
  const Case cases[] = {
      {"7", ""},
      {"007", ""},
      {"99999", ""},
      {"2026-12-01..2026-12-31", ""},
      {"2026-12-01..2026-12-01", ""},
      {"2024-02-29..", ""},
      {"..0001-01-01", ""},
      {"", kHint},
      {"7x", kHint},
      {"-3", kHint},
      {" 7", kHint},
      {"2026-12-01", kHint},
      {"0", "the number of days must be 1 to 99999"},
      {"100000", "the number of days must be 1 to 99999"},
      {"123456789012345678901234567890", "the number of days must be 1 to 99999"},
      {"..",
       "give at least one date: give the number of days (/D:7) or dates "
       "YYYY-MM-DD..YYYY-MM-DD, either end may be left out"},
      {"2026-1-01..", "2026-1-01 is not a date YYYY-MM-DD"},
      {"..2026-12-1x", "2026-12-1x is not a date YYYY-MM-DD"},
      {"2026-12-01...2026-12-02", ".2026-12-02 is not a date YYYY-MM-DD"},
      {"2026-02-29..", "there is no day 2026-02-29"},
      {"1900-02-29..", "there is no day 1900-02-29"},
      {"2026-13-01..", "there is no day 2026-13-01"},
      {"0000-01-01..", "there is no day 0000-01-01"},
      {"2026-04-31..", "there is no day 2026-04-31"},
      {"2026-12-31..2026-12-01", "2026-12-31 is after 2026-12-01"},
  };
  for (const Case& c : cases) {
    DateWindowSpec spec;
    std::string error;
    // An empty expected text means that parsing must succeed, and the next check then also
    // requires that no message was left behind.
    EXPECT_EQ(ParseDateWindow(c.value, spec, error), *c.error == '\0') << c.value;
    EXPECT_EQ(error, c.error) << c.value;
  }
}

TEST(DateWindowTest, EndsAreInclusiveToTheSecond) {
  const DateTimeRec now = Date(2026, 12, 23, 17, 0, 0);
  struct Case {
    const char* value;
    DateTimeRec date;
    bool inside;
  };
  // A day count runs back from now to the same time of day, so 7 days before December 23 17:00:00
  // starts at December 16 17:00:00, with both seconds inside. Written dates cover whole days, from
  // 00:00:00 of the first to 23:59:59 of the last, and an end left out sets no limit on that side.
  const Case cases[] = {
      {"7", Date(2026, 12, 16, 16, 59, 59), false},
      {"7", Date(2026, 12, 16, 17, 0, 0), true},
      {"7", Date(2026, 12, 23, 17, 0, 0), true},
      {"7", Date(2026, 12, 23, 17, 0, 1), false},  // written after the run started
      {"2026-12-01..2026-12-31", Date(2026, 11, 30, 23, 59, 59), false},
      {"2026-12-01..2026-12-31", Date(2026, 12, 1, 0, 0, 0), true},
      {"2026-12-01..2026-12-31", Date(2026, 12, 31, 23, 59, 59), true},
      {"2026-12-01..2026-12-31", Date(2027, 1, 1, 0, 0, 0), false},
      {"2026-12-01..", Date(2107, 12, 31, 23, 59, 58), true},
      {"2026-12-01..", Date(2026, 11, 30, 23, 59, 59), false},
      {"..2026-12-31", Date(1901, 12, 13, 20, 45, 52), true},
      {"..2026-12-31", Date(2027, 1, 1, 0, 0, 0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InDateWindow(Window(c.value, now), c.date), c.inside)
        << c.value << " " << c.date.Year << "-" << c.date.Month << "-" << c.date.Day << " "
        << c.date.Hour << ":" << c.date.Min << ":" << c.date.Sec;
  }
}

// Dates that name no moment: what the formats give for a date they could not
// read, and fields out of range. They lie outside every window, and count
// only when there is no window.
TEST(DateWindowTest, UnreadableDatesAreOutsideEveryWindow) {
  const DateTimeRec unreadable[] = {
      Date(2000, 0, 0),               // *.MSG date text not recognised
      Date(1980, 0, 0),               // Squish stamp 0
      Date(1970, 1, 1, 0, 0, 65535),  // JAM date 0xFFFFFFFF
      Date(2026, 2, 29),              // no such day
      Date(2026, 4, 31),
      Date(2026, 12, 1, 24, 0, 0),
      Date(2026, 12, 1, 12, 60, 0),
      Date(2026, 12, 1, 12, 0, 62),  // Squish seconds 31 * 2
      Date(0, 1, 1),
  };
  const DateTimeRec now = Date(2026, 12, 23, 17, 0, 0);
  for (const DateTimeRec& dt : unreadable) {
    int64_t key = 0;
    EXPECT_FALSE(DateKey(dt, key));
    // These windows are wide enough to span every year in the table except year 0, so the other
    // dates are refused for being invalid and not for lying beyond an end. 99999 days reach back
    // more than 270 years from now.
    for (const char* value : {"99999", "0001-01-01..", "..9999-12-31", "0001-01-01..9999-12-31"})
      EXPECT_FALSE(InDateWindow(Window(value, now), dt)) << value;
    // A default window is inactive and lets every date in, so messages with unreadable dates still
    // count when no window was asked for.
    EXPECT_TRUE(InDateWindow(DateWindow{}, dt));
  }
}

TEST(DateWindowTest, DaysCountCalendarDaysAcrossMonthsAndLeapDays) {
  struct Case {
    DateTimeRec now;
    const char* value;
    const char* line;
  };
  // 30 days back from January 5 2027 is December 6: five days reach December 31 and 25 more go on
  // from there. The line shows times only for a day count, and it says "day" for a count of 1.
  const Case cases[] = {
      {Date(2026, 12, 23, 17, 5, 9), "7",
       "messages written from 2026-12-16 17:05:09 to 2026-12-23 17:05:09 (the last 7 days)"},
      {Date(2024, 3, 1, 0, 0, 0), "1",
       "messages written from 2024-02-29 00:00:00 to 2024-03-01 00:00:00 (the last 1 day)"},
      {Date(2027, 1, 5, 23, 59, 59), "30",
       "messages written from 2026-12-06 23:59:59 to 2027-01-05 23:59:59 (the last 30 days)"},
      {Date(2026, 12, 23), "2026-12-01..2026-12-31",
       "messages written from 2026-12-01 to 2026-12-31"},
      {Date(2026, 12, 23), "2026-12-01..", "messages written from 2026-12-01 on"},
      {Date(2026, 12, 23), "..2026-12-31", "messages written up to 2026-12-31"},
  };
  for (const Case& c : cases) {
    const DateWindow w = Window(c.value, c.now);
    EXPECT_TRUE(w.active);
    EXPECT_EQ(w.line, c.line);
  }
}

TEST(DateWindowTest, OptionInEitherCaseLastValidWinsFirstMalformedKept) {
  Options plain;
  ParseOptions({"Mx", "/T:0"}, plain);
  EXPECT_EQ(plain.DateWindow.kind, DateWindowSpec::Kind::kNone);
  EXPECT_EQ(plain.DateWindowError, "");

  Options opts;
  // Both values are valid, so the later 7 replaces the 30.
  ParseOptions({"Mx", "/d:30", "/D:7"}, opts);
  EXPECT_EQ(opts.DateWindow.kind, DateWindowSpec::Kind::kDays);
  EXPECT_EQ(opts.DateWindow.days, 7);
  EXPECT_EQ(opts.DateWindowError, "");

  Options bad;
  // Once a value is malformed, neither the different error of "/D:.." nor the valid "/D:3" after
  // it replaces or clears what was recorded.
  ParseOptions({"Mx", "/D:7", "/d:x", "/D:..", "/D:3"}, bad);
  // The argument is kept whole and as typed, with its lower-case letter.
  EXPECT_EQ(bad.DateWindowArg, "/d:x");
  EXPECT_EQ(bad.DateWindowError,
            "give the number of days (/D:7) or dates YYYY-MM-DD..YYYY-MM-DD, either end may be "
            "left out");
}

}  // namespace
}  // namespace kw
