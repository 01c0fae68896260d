// Number texts, words, NUL-terminated texts, hexadecimal, CRC-32, the packed
// and calendar forms of DateTimeRec, month names and MSGID serials.
#include "msgbase/text.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "msgbase/msgid_serial.h"
#include "platform/ascii.h"
#include "platform/clock.h"

namespace kw {

namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Both packed forms share this layout; PackStamp masks the parts, the
// two-word form lets them spill into their neighbours.
uint16_t PackDate(const DateTimeRec& dt, bool masked) {
  uint32_t year = static_cast<uint32_t>(dt.Year) - 1980u;
  uint32_t day = dt.Day;
  if (masked) {
    year &= 127u;
    day &= 31u;
  }
  return static_cast<uint16_t>((year << 9) + (static_cast<uint32_t>(dt.Month) << 5) + day);
}

uint16_t PackTime(const DateTimeRec& dt, bool masked) {
  uint32_t hour = dt.Hour;
  uint32_t min = dt.Min;
  uint32_t sec2 = dt.Sec / 2u;
  if (masked) {
    hour &= 31u;
    min &= 63u;
    sec2 &= 31u;
  }
  return static_cast<uint16_t>((hour << 11) + (min << 5) + sec2);
}

void UnpackDate(uint16_t date, DateTimeRec& dt) {
  dt.Day = date & 31u;
  dt.Month = (date >> 5) & 15u;
  dt.Year = static_cast<uint16_t>(1980u + ((date >> 9) & 127u));
}

void UnpackTime(uint16_t time, DateTimeRec& dt) {
  dt.Sec = static_cast<uint16_t>(2u * (time & 31u));
  dt.Min = (time >> 5) & 63u;
  dt.Hour = (time >> 11) & 31u;
}

// 32-bit wrapping arithmetic of signed values without signed overflow.
int32_t Wrap(uint32_t v) {
  return static_cast<int32_t>(v);
}
uint32_t Bits(int32_t v) {
  return static_cast<uint32_t>(v);
}

// The last stand-in serial, shared by every thread of the process: a serial
// is taken only by the thread that moves the value on.
std::atomic<uint32_t> last_stand_in_serial{0};

}  // namespace

std::string Cut255(std::string_view s) {
  return std::string(s.substr(0, kMaxStr));
}

std::string IntToStr(int32_t v) {
  return std::to_string(v);
}

bool StrToInt32(std::string_view text, int32_t& v) {
  v = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t magnitude = 0;
  if (i < text.size() && text[i] == '$') {
    ++i;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
      int digit = HexDigit(text[i]);
      if (digit < 0 || magnitude > 0x0FFFFFFFu) return false;
      magnitude = (magnitude << 4) | static_cast<uint32_t>(digit);
    }
  } else {
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
      char ch = text[i];
      if (ch < '0' || ch > '9') return false;
      uint32_t digit = static_cast<uint32_t>(ch - '0');
      if (magnitude > (2147483647u - digit) / 10u) return false;
      magnitude = magnitude * 10u + digit;
    }
  }
  v = Wrap(negative ? 0u - magnitude : magnitude);
  return true;
}

bool StrToInt16(std::string_view text, int16_t& f) {
  if (text.empty()) {
    f = 0;
    return true;
  }
  int32_t v = 0;
  bool ok = StrToInt32(text, v);
  f = static_cast<int16_t>(static_cast<uint16_t>(Bits(v)));
  return ok;
}

void StrToInt16Lax(std::string_view text, int16_t& f) {
  if (!StrToInt16(text, f)) f = 0;
}

std::string ExtractWord(std::string_view delims, std::string_view text, int n) {
  std::string result;
  auto is_delim = [delims](char ch) { return delims.find(ch) != std::string_view::npos; };
  int count = 0;
  std::size_t i = 0;
  while (i < text.size() && count != n) {
    while (i < text.size() && is_delim(text[i]))
      ++i;
    if (i < text.size()) ++count;
    std::size_t start = i;
    while (i < text.size() && !is_delim(text[i]))
      ++i;
    if (count == n) result.assign(text.substr(start, std::min(i - start, kMaxStr)));
  }
  return result;
}

std::string PCharToStr(const char* p) {
  if (p == nullptr) return {};
  std::size_t len = 0;
  while (len < kMaxStr && p[len] != '\0')
    ++len;
  return std::string(p, len);
}

void StrPCopy(char* dst, std::size_t dst_size, std::string_view s) {
  if (dst == nullptr || dst_size == 0) return;
  std::size_t len = std::min(s.size(), dst_size - 1);
  s.copy(dst, len);
  dst[len] = '\0';
}

std::size_t StrLen(const char* p) {
  if (p == nullptr) return 0;
  std::size_t len = 0;
  while (p[len] != '\0')
    ++len;
  return len;
}

// A dst without a NUL inside dst_size bytes is left untouched: there is no
// end to append at.
void StrCat(char* dst, std::size_t dst_size, const char* src) {
  if (dst == nullptr || src == nullptr) return;
  std::size_t end = 0;
  while (end < dst_size && dst[end] != '\0')
    ++end;
  if (end == dst_size) return;
  std::size_t i = 0;
  while (end + 1 < dst_size && src[i] != '\0')
    dst[end++] = src[i++];
  dst[end] = '\0';
}

int StrLComp(const char* a, const char* b, std::size_t max_len) {
  for (std::size_t i = 0; i < max_len; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    if (ca == 0) break;
  }
  return 0;
}

char LowerChar(char ch) {
  return platform::AsciiLower(ch);
}

std::string HexStr8(uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[v & 15u];
    v >>= 4;
  }
  return out;
}

uint32_t Crc32Update(uint32_t crc, uint8_t b) {
  return (crc >> 8) ^ kCrc32Table[(crc ^ b) & 255u];
}

void GetNow(DateTimeRec& dt) {
  LocalTime now = ReadLocalClock();
  dt.Year = static_cast<uint16_t>(now.year);
  dt.Month = static_cast<uint16_t>(now.month);
  dt.Day = static_cast<uint16_t>(now.day);
  dt.Hour = static_cast<uint16_t>(now.hour);
  dt.Min = static_cast<uint16_t>(now.minute);
  dt.Sec = static_cast<uint16_t>(now.second);
  dt.Sec100 = static_cast<uint16_t>(now.hundredths);
}

uint32_t PackStamp(const DateTimeRec& dt) {
  return static_cast<uint32_t>(PackDate(dt, true)) |
         (static_cast<uint32_t>(PackTime(dt, true)) << 16);
}

void UnpackStamp(uint32_t stamp, DateTimeRec& dt) {
  UnpackDate(static_cast<uint16_t>(stamp), dt);
  UnpackTime(static_cast<uint16_t>(stamp >> 16), dt);
}

void PackDosTime(const DateTimeRec& dt, uint16_t w[2]) {
  w[0] = PackTime(dt, false);
  w[1] = PackDate(dt, false);
}

void UnpackDosTime(const uint16_t w[2], DateTimeRec& dt) {
  UnpackTime(w[0], dt);
  UnpackDate(w[1], dt);
}

// The integer Julian day method: years start in March so that the leap day
// ends the year; (x * 146097) shr 2 counts the days of whole centuries and
// (x * 1461) shr 2 those of whole years. Shifts are logical on 32 bits.
uint32_t JulianDay(const DateTimeRec& dt) {
  int32_t m = dt.Month;
  int32_t y = dt.Year;
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  m -= 3;
  int32_t c = y / 100;
  int32_t a = y % 100;
  return ((146097u * Bits(c)) >> 2) + ((1461u * Bits(a)) >> 2) + (153u * Bits(m) + 2u) / 5u +
         dt.Day + 1721119u;
}

void JulianToDate(uint32_t jd, uint16_t& year, uint16_t& month, uint16_t& day) {
  int32_t j = Wrap(4u * (jd - 1721119u) - 1u);
  int32_t y = j / 146097;
  int32_t t = (j % 146097) | 3;
  int32_t yy = t / 1461;
  int32_t d = Wrap(Bits(t % 1461 + 4) >> 2);
  int32_t u = Wrap(5u * Bits(d) - 3u);
  int32_t m = u / 153;
  int32_t dd = (u % 153 + 5) / 5;
  if (m >= 10) {
    yy += 1;
    m -= 12;
  }
  month = static_cast<uint16_t>(m + 3);
  year = static_cast<uint16_t>(Bits(y) * 100u + Bits(yy));
  day = static_cast<uint16_t>(dd);
}

// Division truncates toward zero, so a negative count of seconds yields
// negative hour, minute and second values stored modulo 2^16.
void UnixToDateTime(int32_t secs, DateTimeRec& dt) {
  // Messages read one after another were mostly written on one day: the
  // date of the day converted last on this thread is kept.
  struct Day {
    int32_t day = INT32_MIN;
    uint16_t year = 0, month = 0, mday = 0;
  };
  thread_local Day last;
  const int32_t day = secs / 86400;
  if (day != last.day) {
    JulianToDate(Bits(day) + 2440588u, last.year, last.month, last.mday);
    last.day = day;
  }
  dt.Year = last.year;
  dt.Month = last.month;
  dt.Day = last.mday;
  int32_t r = secs % 86400;
  dt.Hour = static_cast<uint16_t>(r / 3600);
  dt.Min = static_cast<uint16_t>((r % 3600) / 60);
  dt.Sec = static_cast<uint16_t>(r % 60);
}

int32_t DateTimeToUnix(const DateTimeRec& dt) {
  uint32_t days = JulianDay(dt) - 2440588u;
  return Wrap(days * 86400u + dt.Hour * 3600u + dt.Min * 60u + dt.Sec);
}

std::string MonthName(int m) {
  if (m < 1 || m > 12) return "???";
  return kMonthNames[m - 1];
}

int MonthFromName(std::string_view s) {
  for (int m = 0; m < 12; ++m) {
    if (platform::EqualNoCase(s, kMonthNames[m])) return m + 1;
  }
  return 0;
}

int YearTo2(int y) {
  return y >= 2000 ? y - 2000 : y - 1900;
}

int Year2To4(int yy) {
  return yy > 70 ? yy + 1900 : yy + 2000;
}

// The clock in seconds, kept unique by msgid_serial.cc.
std::string NewMsgIdSerial() {
  return HexStr8(NextMsgIdSerial());
}

// Where the clock has not moved on since the last serial, the serial after
// that one is taken instead of waiting for the next hundredth: a base read
// without MSGID lines would otherwise wait up to a hundredth of a second
// for each message it loads. Two serials in a row still always differ.
std::string StandInMsgIdSerial() {
  DateTimeRec dt;
  GetNow(dt);
  const uint32_t secs = (dt.Year + 10u) * 30672000u + dt.Month * 2592000u + dt.Day * 86400u +
                        dt.Hour * 3600u + dt.Min * 60u + dt.Sec;
  const uint32_t now = (secs << 7) | (dt.Sec100 & 127u);
  uint32_t last = last_stand_in_serial.load();
  uint32_t s = 0;
  do {
    s = now == last ? last + 1 : now;
  } while (!last_stand_in_serial.compare_exchange_weak(last, s));
  return HexStr8(s);
}

}  // namespace kw
