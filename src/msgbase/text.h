// Small stateless helpers shared by the whole library: number texts, words,
// NUL-terminated texts, ASCII case, hexadecimal, one CRC-32 step, the date and
// time record with its packed and calendar forms, month names, two-digit
// years and the serial numbers of new MSGID lines. Bytes and ASCII only; no
// routine depends on a locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kw {

// Library strings are byte strings of at most 255 characters; every place
// that stores one cuts it with this helper.
inline constexpr std::size_t kMaxStr = 255;
std::string Cut255(std::string_view s);

// Numbers.
std::string IntToStr(int32_t v);
// Leading blanks, optional sign, decimal digits or '$' and hex digits,
// nothing after. On failure v is 0.
[[nodiscard]] bool StrToInt32(std::string_view text, int32_t& v);
// Empty text gives 0 and true; otherwise the low 16 bits of StrToInt32.
[[nodiscard]] bool StrToInt16(std::string_view text, int16_t& f);
void StrToInt16Lax(std::string_view text, int16_t& f);

// The n-th word (1-based) of text, words being maximal runs of characters
// not in delims. n = 0 or beyond the last word gives the empty text.
std::string ExtractWord(std::string_view delims, std::string_view text, int n);

// NUL-terminated texts. Buffers carry their sizes explicitly; a copy never
// writes more than dst_size bytes and always ends in a NUL when dst_size > 0.
std::string PCharToStr(const char* p);
void StrPCopy(char* dst, std::size_t dst_size, std::string_view s);
std::size_t StrLen(const char* p);
void StrCat(char* dst, std::size_t dst_size, const char* src);
int StrLComp(const char* a, const char* b, std::size_t max_len);

char LowerChar(char ch);
std::string HexStr8(uint32_t v);
uint32_t Crc32Update(uint32_t crc, uint8_t b);

struct DateTimeRec {
  uint16_t Hour = 0;
  uint16_t Min = 0;
  uint16_t Sec = 0;
  uint16_t Sec100 = 0;
  uint16_t Day = 0;
  uint16_t Month = 0;
  uint16_t Year = 0;
  bool operator==(const DateTimeRec&) const = default;
};

// The local date and time from the system clock.
void GetNow(DateTimeRec& dt);

// Stamp form: date in the low 16 bits, time in the high 16 bits.
uint32_t PackStamp(const DateTimeRec& dt);
void UnpackStamp(uint32_t stamp, DateTimeRec& dt);
// Two-word form: w[0] is the time word, w[1] the date word.
void PackDosTime(const DateTimeRec& dt, uint16_t w[2]);
void UnpackDosTime(const uint16_t w[2], DateTimeRec& dt);

uint32_t JulianDay(const DateTimeRec& dt);
void JulianToDate(uint32_t jd, uint16_t& year, uint16_t& month, uint16_t& day);
void UnixToDateTime(int32_t secs, DateTimeRec& dt);
int32_t DateTimeToUnix(const DateTimeRec& dt);

std::string MonthName(int m);
int MonthFromName(std::string_view s);
int YearTo2(int y);
int Year2To4(int yy);

// 8 lower-case hex digits: the time in seconds, never the same twice within
// a process whichever threads ask, nor across processes sharing a state file
// (msgid_serial.h says how it is kept and when it can repeat).
std::string NewMsgIdSerial();

// The serial a loaded message without a MSGID line is shown with (reading
// makes one up; nothing is stored): the local time in 1/128 seconds of a
// calendar of 30-day months, never the same twice in a row within a
// process. It touches no state file, and is not unique over time: new
// messages take NewMsgIdSerial.
std::string StandInMsgIdSerial();

}  // namespace kw
