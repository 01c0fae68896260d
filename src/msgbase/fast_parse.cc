// ParseAddr and SpaceWord: the "zone:net/node[.point][@domain]" form with
// plain decimal numbers of one to five digits, and words between blanks.
#include "msgbase/fast_parse.h"

#include <cstdint>

#include "msgbase/text.h"

namespace kw {
namespace {

// Reads one to five decimal digits at *p (p < end moves past them); the
// value's low 16 bits, as StrToInt16 keeps them. Six or more digits are
// false.
inline bool Digits(const char*& p, const char* end, int16_t& field) {
  const char* const start = p;
  const char* const stop = end - p > 6 ? p + 6 : end;
  uint32_t v = 0;
  for (; p < stop; ++p) {
    const auto d = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - '0';
    if (d > 9) break;
    v = v * 10 + d;
  }
  const auto n = p - start;
  if (n == 0 || n > 5) return false;
  field = static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
  return true;
}

}  // namespace

bool ParseAddr(std::string_view text, FtnAddress& a) {
  if (text.size() <= kMaxStr) {
    FtnAddress r;
    const char* p = text.data();
    const char* const end = p + text.size();
    if (Digits(p, end, r.Zone) && p < end && *p == ':' && Digits(++p, end, r.Net) && p < end &&
        *p == '/' && Digits(++p, end, r.Node)) {
      bool ok = true;
      if (p < end && *p == '.') ok = Digits(++p, end, r.Point);
      if (ok && (p == end || *p == '@')) {
        a = r;
        return true;
      }
    }
  }
  return StrToAddr(text, a);
}

std::string_view SpaceWord(std::string_view text, int n) {
  std::size_t i = 0;
  for (int count = 1; n > 0; ++count) {
    while (i < text.size() && text[i] == ' ')
      ++i;
    if (i == text.size()) return {};
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ')
      ++i;
    if (count == n) return text.substr(start, std::min(i - start, kMaxStr));
  }
  return {};
}

}  // namespace kw
