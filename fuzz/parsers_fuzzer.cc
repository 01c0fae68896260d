// Fuzz harness for the number, word, address and date parsers and the
// NUL-terminated text helpers. Besides surviving any bytes, number and
// address texts the library writes must read back as the same values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "msgbase/address.h"
#include "msgbase/text.h"

using kwfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto seg = kwfuzz::SplitSegments(bytes);
  const std::string_view text = seg[0];
  const std::string_view delims = seg.size() > 1 ? seg[1] : std::string_view(" ");

  int32_t v32 = 0;
  if (kw::StrToInt32(text, v32)) {
    // A decimal text may not exceed 2147483647 in magnitude, so the one
    // value whose text cannot be read back is the most negative.
    int32_t back = 0;
    Check(v32 == INT32_MIN || (kw::StrToInt32(kw::IntToStr(v32), back) && back == v32),
          "IntToStr/StrToInt32");
  } else {
    Check(v32 == 0, "StrToInt32 failure leaves 0");
  }
  int16_t v16 = 0;
  (void)kw::StrToInt16(text, v16);
  kw::StrToInt16Lax(text, v16);

  for (int n : {-1, 0, 1, 2, 3, 1000})
    (void)kw::ExtractWord(delims, text, n);
  (void)kw::Cut255(text);

  kw::FtnAddress a{1, 2, 3, 4};
  if (kw::StrToAddr(text, a)) {
    kw::FtnAddress back;
    Check(kw::StrToAddr(kw::AddrToStr4D(a), back) && back == a, "AddrToStr4D/StrToAddr");
  }
  (void)kw::AddrToStr(a);
  (void)kw::AddrToStr3D(a);
  (void)kw::MonthFromName(text);

  const std::string c(text);  // NUL-terminated at the first NUL
  char buf[40];
  kw::StrPCopy(buf, sizeof buf, text);
  kw::StrCat(buf, sizeof buf, c.c_str());
  (void)kw::StrLen(buf);
  (void)kw::StrLComp(buf, c.c_str(), size);
  (void)kw::PCharToStr(c.c_str());
  kw::StrPCopy(buf, 1, text);

  if (size >= 4) {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
      w |= static_cast<uint32_t>(data[i]) << (8 * i);
    kw::DateTimeRec dt;
    kw::UnpackStamp(w, dt);
    (void)kw::PackStamp(dt);
    (void)kw::JulianDay(dt);
    uint16_t y, m, d;
    kw::JulianToDate(w, y, m, d);
    kw::UnixToDateTime(static_cast<int32_t>(w), dt);
    (void)kw::DateTimeToUnix(dt);
    const uint16_t words[2] = {static_cast<uint16_t>(w), static_cast<uint16_t>(w >> 16)};
    kw::UnpackDosTime(words, dt);
    uint16_t out[2];
    kw::PackDosTime(dt, out);
    (void)kw::MonthName(static_cast<int8_t>(data[0]));
    (void)kw::YearTo2(static_cast<int16_t>(w));
    (void)kw::Year2To4(static_cast<int16_t>(w >> 16));
  }
  return 0;
}
