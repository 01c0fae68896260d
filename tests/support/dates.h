// Test support: a DateTimeRec from its calendar fields.
#pragma once

#include <cstdint>

#include "msgbase/text.h"

namespace kwtest {

// Narrows each field to 16 bits without a range check, so -1 is stored as 65535; time parts left
// out are zero, making Date(2002, 3, 5) midnight.
inline kw::DateTimeRec Date(int year, int month, int day, int hour = 0, int min = 0, int sec = 0,
                            int sec100 = 0) {
  kw::DateTimeRec dt;
  dt.Year = static_cast<uint16_t>(year);
  dt.Month = static_cast<uint16_t>(month);
  dt.Day = static_cast<uint16_t>(day);
  dt.Hour = static_cast<uint16_t>(hour);
  dt.Min = static_cast<uint16_t>(min);
  dt.Sec = static_cast<uint16_t>(sec);
  dt.Sec100 = static_cast<uint16_t>(sec100);
  return dt;
}

}  // namespace kwtest
