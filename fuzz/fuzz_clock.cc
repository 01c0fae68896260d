// The clock of the libFuzzer programs: a fixed date whose hundredths move on
// by one at every reading. New MSGID serials (made when a JAM message without
// a MSGID line is loaded, among others) wait for the clock's hundredths to
// change; with the real clock that caps a harness at about 100 inputs a
// second. Dates of new messages are the same in every run, which also keeps
// the harnesses deterministic. The replay programs use the real clock.
#include "platform/clock.h"

namespace kw {

LocalTime ReadLocalClock() {
  static long ticks = 0;
  const long t = ticks++;
  LocalTime out;
  out.year = 2024;
  out.month = 3;
  out.day = 1 + static_cast<int>((t / 8640000) % 28);
  out.hour = static_cast<int>((t / 360000) % 24);
  out.minute = static_cast<int>((t / 6000) % 60);
  out.second = static_cast<int>((t / 100) % 60);
  out.hundredths = static_cast<int>(t % 100);
  return out;
}

}  // namespace kw
