// Number texts, words, NUL-terminated texts, hex, CRC-32, dates and serials.
#include "msgbase/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "dates.h"

namespace kw {
namespace {

using kwtest::Date;

// Accepted is: leading spaces, one optional sign, an optional $ for hexadecimal, then at least one
// digit and nothing after it. Trailing spaces, tabs and a sign after the $ are refused.
TEST(NumberTest, StrToInt32) {
  struct Case {
    std::string text;
    bool ok;
    int32_t value;
  };
  // Hexadecimal may use all 32 bits and wraps: $FFFFFFFF is -1 and -$FFFFFFFF is 1. Decimal stops
  // at 2147483647 for either sign, so -2147483648 is refused while -$80000000 gives that same
  // number. Leading zeros do not count towards the length.
  const Case cases[] = {
      {"12", true, 12},
      {"   12", true, 12},
      {"12 ", false, 0},
      {"+7", true, 7},
      {"-7", true, -7},
      {"-$10", true, -16},
      {"$ff", true, 255},
      {"$FF", true, 255},
      {"$7fffffff", true, 2147483647},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"-$80000000", true, INT32_MIN},
      {"-$FFFFFFFF", true, 1},
      {"$000000000001", true, 1},
      {"$100000000", false, 0},
      {"2147483647", true, 2147483647},
      {"-2147483647", true, -2147483647},
      {"2147483648", false, 0},
      {"-2147483648", false, 0},
      {"99999999999999999999", false, 0},
      {"00000000000000000042", true, 42},
      {"0", true, 0},
      {"-0", true, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"-$", false, 0},
      {"+-1", false, 0},
      {"$-1", false, 0},
      {"1a", false, 0},
      {"$1g", false, 0},
      {"0x10", false, 0},
      {"\t1", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  for (const Case& c : cases) {
    // The start value is one no case expects, so the check on v shows that a failed conversion
    // stores 0 and does not leave the old content.
    int32_t v = 12345;
    EXPECT_EQ(StrToInt32(c.text, v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.value) << '"' << c.text << '"';
  }
}

TEST(NumberTest, StrToInt16AndLax) {
  struct Case {
    std::string text;
    bool ok;
    int16_t value;
  };
  // The text is read as 32 bits and its low 16 are kept: 70000 - 65536 = 4464 and 40000 - 65536 =
  // -25536. What does not fit 32 bits fails. The empty text gives 0 and succeeds, unlike with
  // StrToInt32, though a single space still fails.
  const Case cases[] = {
      {"", true, 0},    {"70000", true, 4464}, {"40000", true, -25536},
      {"-1", true, -1}, {"$FFFF", true, -1},   {"$10000", true, 0},
      {"a", false, 0},  {" ", false, 0},       {"2147483648", false, 0},
  };
  for (const Case& c : cases) {
    int16_t f = 99;
    EXPECT_EQ(StrToInt16(c.text, f), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(f, c.value) << '"' << c.text << '"';
    int16_t lax = 99;
    // The lax form returns no verdict to check; it stores the same values, including 0 for a text
    // that cannot be read.
    StrToInt16Lax(c.text, lax);
    EXPECT_EQ(lax, c.value) << '"' << c.text << '"';
  }
}

TEST(NumberTest, IntToStrRoundTrips) {
  const int32_t values[] = {0, 7, -7, 2147483647, -2147483647, INT32_MIN};
  const char* texts[] = {"0", "7", "-7", "2147483647", "-2147483647", "-2147483648"};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(IntToStr(values[i]), texts[i]);
    int32_t back = 0;
    // The text of INT32_MIN is written correctly but lies outside the decimal range StrToInt32
    // accepts, so it cannot be read back.
    if (values[i] != INT32_MIN) {
      EXPECT_TRUE(StrToInt32(IntToStr(values[i]), back));
      EXPECT_EQ(back, values[i]);
    }
  }
}

TEST(WordTest, ExtractWord) {
  struct Case {
    std::string delims;
    std::string text;
    int n;
    std::string word;
  };
  // Words count from 1, and a run of delimiters separates like a single one. Each character of
  // delims is a delimiter on its own, so ":/." splits "2:50/1.7" into 2, 50, 1 and 7. With no
  // delimiters the whole text is word 1; a number out of range gives an empty word.
  const Case cases[] = {
      {":", "::a::b", 1, "a"},  {":", "::a::b", 2, "b"}, {":", "::a::b", 3, ""},
      {":", "::a::b", 0, ""},   {":", "::a::b", -1, ""}, {" ", "one two  three ", 3, "three"},
      {" ", "", 1, ""},         {" ", "   ", 1, ""},     {":/.", "2:50/1.7", 4, "7"},
      {":/.", "2:50/1", 4, ""}, {"", "abc", 1, "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractWord(c.delims, c.text, c.n), c.word) << '"' << c.text << "\" word " << c.n;
  }
  std::string long_word(300, 'x');
  EXPECT_EQ(ExtractWord(" ", "a " + long_word, 2), std::string(255, 'x'));
  // Only the returned word is cut to 255 bytes. A longer word in front is still passed over as a
  // whole, so its last 45 bytes do not turn up as word 2.
  EXPECT_EQ(ExtractWord(" ", long_word + " b", 2), "b");
}

TEST(TextTest, Cut255) {
  EXPECT_EQ(Cut255("abc"), "abc");
  EXPECT_EQ(Cut255(std::string(255, 'a')), std::string(255, 'a'));
  EXPECT_EQ(Cut255(std::string(256, 'a')), std::string(255, 'a'));
  // The length comes from the string object, so a NUL inside the text counts as an ordinary byte.
  EXPECT_EQ(Cut255(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(TextTest, NulTerminatedTexts) {
  EXPECT_EQ(PCharToStr("abc"), "abc");
  EXPECT_EQ(PCharToStr(""), "");
  std::string long_text(300, 'y');
  EXPECT_EQ(PCharToStr(long_text.c_str()), std::string(255, 'y'));
  // Only the first 255 bytes are looked at, so an unterminated buffer of
  // that size is safe.
  char unterminated[255];
  std::memset(unterminated, 'z', sizeof unterminated);
  EXPECT_EQ(PCharToStr(unterminated), std::string(255, 'z'));

  char buf[8];
  std::memset(buf, 'q', sizeof buf);
  StrPCopy(buf, sizeof buf, "abc");
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'q');  // length + 1 bytes written, no more
  // The size covers the terminator: of ten characters, seven fit into 8 bytes along with the NUL.
  StrPCopy(buf, sizeof buf, "abcdefghij");
  EXPECT_STREQ(buf, "abcdefg");
  // With size 0 there is no room even for the NUL, so the buffer has to stay as the previous call
  // left it.
  StrPCopy(buf, 0, "zzz");
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(StrLen(buf), 7u);
  EXPECT_EQ(StrLen(""), 0u);

  char cat[8] = "ab";
  StrCat(cat, sizeof cat, "cd");
  EXPECT_STREQ(cat, "abcd");
  // The size passed is that of the whole buffer, not of the space left. "abcd" takes four of the
  // seven usable places, so just "efg" is added.
  StrCat(cat, sizeof cat, "efghij");
  EXPECT_STREQ(cat, "abcdefg");
  StrCat(cat, sizeof cat, "x");
  EXPECT_STREQ(cat, "abcdefg");
  char full[3] = {'a', 'b', 'c'};  // no NUL: nowhere to append
  StrCat(full, sizeof full, "x");
  EXPECT_EQ(std::string(full, 3), "abc");
}

TEST(TextTest, StrLComp) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t max_len;
    int result;
  };
  // The result is the difference of the first two bytes that differ, taken as unsigned: "\xff"
  // against "a" is 255 - 97 = 158, not a negative number. A text that ends first counts as a 0
  // byte there, hence -'c'. With max_len 2, "abc" and "abd" are equal.
  const Case cases[] = {
      {"abc", "abc", 10, 0},        {"abc", "abd", 10, 'c' - 'd'}, {"abc", "abd", 2, 0},
      {"ab", "abc", 10, -'c'},      {"abc", "ab", 3, 'c'},         {"a", "b", 0, 0},
      {"\xff", "a", 1, 0xff - 'a'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrLComp(c.a, c.b, c.max_len), c.result) << c.a << " vs " << c.b;
  }
  // Comparison stops after a shared NUL; bytes beyond it are not read.
  const char a[] = {'x', '\0', 'a'};
  const char b[] = {'x', '\0', 'b'};
  EXPECT_EQ(StrLComp(a, b, 3), 0);
}

TEST(TextTest, CharactersHexAndCrc) {
  EXPECT_EQ(LowerChar('A'), 'a');
  EXPECT_EQ(LowerChar('Z'), 'z');
  EXPECT_EQ(LowerChar('a'), 'a');
  // '@' and '[' sit directly before 'A' and after 'Z' in ASCII, so they catch a range that is one
  // too wide. Bytes above 127 are left alone as well.
  EXPECT_EQ(LowerChar('@'), '@');
  EXPECT_EQ(LowerChar('['), '[');
  EXPECT_EQ(LowerChar('\xC4'), '\xC4');

  EXPECT_EQ(HexStr8(0), "00000000");
  EXPECT_EQ(HexStr8(0x1F), "0000001f");
  EXPECT_EQ(HexStr8(0xDEADBEEF), "deadbeef");
  EXPECT_EQ(HexStr8(0xFFFFFFFF), "ffffffff");

  // Starting from 0, one byte gives the plain table value, which shows that the function does no
  // inversion itself. The caller starts with all bits set and inverts the end result, as in the
  // loop below.
  EXPECT_EQ(Crc32Update(0, 1), 0x77073096u);
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : std::string("123456789"))
    crc = Crc32Update(crc, static_cast<uint8_t>(ch));
  // 0xCBF43926 is the well-known check value of CRC-32 for the text "123456789".
  EXPECT_EQ(~crc, 0xCBF43926u);
}

TEST(DateTest, PackedForms) {
  DateTimeRec dt = Date(2002, 3, 5, 17, 4, 9, 42);
  uint32_t stamp = PackStamp(dt);
  // The date is the low half: ((2002 - 1980) << 9) + (3 << 5) + 5 = 0x2C65. The time is the high
  // half: (17 << 11) + (4 << 5) + 9 / 2 = 0x8884.
  EXPECT_EQ(stamp & 0xFFFFu, 0x2C65u);
  EXPECT_EQ(stamp >> 16, 0x8884u);
  DateTimeRec back = Date(0, 0, 0, 0, 0, 0, 77);
  UnpackStamp(stamp, back);
  // Seconds are stored in steps of two, so 9 comes back as 8. The form has no place for
  // hundredths, and unpacking leaves the 77 already in the record.
  EXPECT_EQ(back, Date(2002, 3, 5, 17, 4, 8, 77));

  uint16_t w[2] = {0, 0};
  PackDosTime(dt, w);
  // In the two-word form the time comes first and the date second.
  EXPECT_EQ(w[0], 0x8884u);
  EXPECT_EQ(w[1], 0x2C65u);
  back = Date(0, 0, 0, 0, 0, 0, 55);
  UnpackDosTime(w, back);
  EXPECT_EQ(back, Date(2002, 3, 5, 17, 4, 8, 55));

  // The stamp masks every part but the month; the two-word form masks none.
  DateTimeRec wild = Date(1979, 3, 33, 33, 65, 70);
  stamp = PackStamp(wild);
  // The year 1979 - 1980 = -1 is masked to 127 and day 33 to 1. In the next line hour 33 becomes
  // 1, minute 65 becomes 1, and 70 / 2 = 35 becomes 3.
  EXPECT_EQ(stamp & 0xFFFFu, (127u << 9) + (3u << 5) + 1u);
  EXPECT_EQ(stamp >> 16, (1u << 11) + (1u << 5) + 3u);
  PackDosTime(wild, w);
  // Here the parts are simply added, so a value too large for its field carries into the next one,
  // and the cast drops what passes 16 bits.
  EXPECT_EQ(w[0], static_cast<uint16_t>((33u << 11) + (65u << 5) + 35u));
  EXPECT_EQ(w[1], static_cast<uint16_t>(((1979u - 1980u) << 9) + (3u << 5) + 33u));
  stamp = PackStamp(Date(2000, 16, 1));
  // Month 16 needs five bits where the field has four: 16 << 5 equals 1 << 9, so it adds one to
  // the year bits.
  EXPECT_EQ(stamp & 0xFFFFu, (20u << 9) + (16u << 5) + 1u);
}

TEST(DateTest, JulianDays) {
  struct Case {
    int year, month, day;
    uint32_t jd;
  };
  // The pairs around the end of February pin the leap-year rule: 1900 has no 29th, so 28 February
  // and 1 March are consecutive, while in 2000 the 29th lies before 1 March.
  const Case cases[] = {
      {1970, 1, 1, 2440588},   {2000, 1, 1, 2451545},   {2000, 2, 29, 2451604},
      {2000, 3, 1, 2451605},   {1900, 3, 1, 2415080},   {1900, 2, 28, 2415079},
      {1980, 1, 1, 2444240},   {2038, 1, 19, 2465443},  {1, 1, 1, 1721426},
      {9999, 12, 31, 5373484}, {2024, 12, 31, 2460676},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JulianDay(Date(c.year, c.month, c.day)), c.jd) << c.year << "-" << c.month;
    uint16_t y = 0, m = 0, d = 0;
    JulianToDate(c.jd, y, m, d);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
  }
  // Every day over four centuries survives the round trip.
  for (uint32_t jd = 2415021; jd < 2415021 + 146097; ++jd) {
    uint16_t y = 0, m = 0, d = 0;
    JulianToDate(jd, y, m, d);
    ASSERT_EQ(JulianDay(Date(y, m, d)), jd);
  }
  // Absurd values go through the arithmetic without trapping.
  uint16_t y = 0, m = 0, d = 0;
  // Nothing is checked about the results for such input; the calls only have to return.
  JulianToDate(0, y, m, d);
  JulianToDate(UINT32_MAX, y, m, d);
  (void)JulianDay(Date(0, 0, 0));
  (void)JulianDay(Date(65535, 65535, 65535));
}

TEST(DateTest, UnixTimes) {
  struct Case {
    int32_t secs;
    DateTimeRec dt;
  };
  const Case cases[] = {
      {0, Date(1970, 1, 1, 0, 0, 0)},
      {1015347849, Date(2002, 3, 5, 17, 4, 9)},
      {951782400, Date(2000, 2, 29, 0, 0, 0)},
      {2147483647, Date(2038, 1, 19, 3, 14, 7)},
  };
  for (const Case& c : cases) {
    DateTimeRec dt = Date(0, 0, 0, 0, 0, 0, 33);
    UnixToDateTime(c.secs, dt);
    DateTimeRec want = c.dt;
    // The conversion does not touch Sec100, so the 33 put in beforehand has to survive.
    want.Sec100 = 33;
    EXPECT_EQ(dt, want) << c.secs;
    EXPECT_EQ(DateTimeToUnix(c.dt), c.secs);
  }
  // Hundredths are dropped, not rounded: 99 of them give the same second as none.
  EXPECT_EQ(DateTimeToUnix(Date(2002, 3, 5, 17, 4, 9, 99)), 1015347849);
  // Each after each other one, and after a time earlier on its own day:
  // nothing of the call before shows in the next.
  for (const Case& before : cases) {
    for (const Case& c : cases) {
      // Subtracting the hours gives another time on the same day: 17:04:09 becomes 00:04:09. A
      // result that reused the day from the call before but not its time would show here.
      for (const int32_t first : {before.secs, c.secs - c.dt.Hour * 3600}) {
        DateTimeRec dt;
        UnixToDateTime(first, dt);
        UnixToDateTime(c.secs, dt);
        EXPECT_EQ(dt, c.dt) << first << " then " << c.secs;
      }
    }
  }

  // Division truncates toward zero: one second before the epoch keeps the
  // day of the epoch and gives a second of -1 stored in 16 bits.
  DateTimeRec dt;
  // The count -1 divided by a day is 0, which leaves the date at 1 January, and the remainder -1
  // is stored as 65535. For -86400 the division is exact, so the date does move back.
  UnixToDateTime(-1, dt);
  EXPECT_EQ(dt, Date(1970, 1, 1, 0, 0, static_cast<uint16_t>(-1)));
  UnixToDateTime(-86400, dt);
  EXPECT_EQ(dt, Date(1969, 12, 31, 0, 0, 0));
  UnixToDateTime(INT32_MIN, dt);  // must not trap
  // Past 2038 the 32-bit result wraps instead of trapping.
  EXPECT_EQ(DateTimeToUnix(Date(2038, 1, 19, 3, 14, 8)), INT32_MIN);
}

TEST(DateTest, MonthsAndYears) {
  const char* names[] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", "???"};
  for (int m = 0; m <= 13; ++m) {
    EXPECT_EQ(MonthName(m), names[m]);
    if (m >= 1 && m <= 12) {
      EXPECT_EQ(MonthFromName(names[m]), m);
    }
  }
  EXPECT_EQ(MonthName(-1), "???");

  struct NameCase {
    const char* name;
    int month;
  };
  // The name must be exactly three letters long, in any case; anything else gives 0, which is no
  // month number.
  const NameCase name_cases[] = {{"jan", 1}, {"JAN", 1}, {"dEc", 12}, {"January", 0},
                                 {"Ja", 0},  {"", 0},    {"???", 0},  {"Jan ", 0}};
  for (const NameCase& c : name_cases)
    EXPECT_EQ(MonthFromName(c.name), c.month) << c.name;

  EXPECT_EQ(YearTo2(2002), 2);
  EXPECT_EQ(YearTo2(2000), 0);
  EXPECT_EQ(YearTo2(1999), 99);
  // Two-digit years up to 70 belong to the 2000s and those from 71 on to the 1900s, so 70 and 71
  // test both sides of the border.
  EXPECT_EQ(Year2To4(70), 2070);
  EXPECT_EQ(Year2To4(71), 1971);
  EXPECT_EQ(Year2To4(0), 2000);
  EXPECT_EQ(Year2To4(99), 1999);
}

// The real clock has no fixed answer, so only ranges are checked. The lower limit of 2020 relies
// on the machine's clock being set.
TEST(ClockTest, GetNowIsAPlausibleLocalTime) {
  DateTimeRec dt;
  GetNow(dt);
  EXPECT_GE(dt.Year, 2020);
  EXPECT_GE(dt.Month, 1);
  EXPECT_LE(dt.Month, 12);
  EXPECT_GE(dt.Day, 1);
  EXPECT_LE(dt.Day, 31);
  EXPECT_LE(dt.Hour, 23);
  EXPECT_LE(dt.Min, 59);
  // 60 is allowed because a local time can name a leap second.
  EXPECT_LE(dt.Sec, 60);
  EXPECT_LE(dt.Sec100, 99);
}

TEST(ClockTest, MsgIdSerialsNeverRepeatInARow) {
  // New messages' serials and the stand-ins reading shows.
  for (auto* next : {&NewMsgIdSerial, &StandInMsgIdSerial}) {
    std::string previous = next();
    for (int i = 0; i < 50; ++i) {
      std::string serial = next();
      ASSERT_EQ(serial.size(), 8u);
      EXPECT_EQ(serial.find_first_not_of("0123456789abcdef"), std::string::npos) << serial;
      // Each serial is compared only with the one directly before it, even within the same clock
      // tick; a repeat further back would not be noticed.
      EXPECT_NE(serial, previous);
      previous = serial;
    }
  }
}

}  // namespace
}  // namespace kw
