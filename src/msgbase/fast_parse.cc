// ParseAddr and SpaceWord: the "zone:net/node[.point][@domain]" form with
// plain decimal numbers of one to five digits, and words between blanks.
#include "msgbase/fast_parse.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "msgbase/text.h"

namespace kw {
namespace {

// Reads one to five decimal digits at *p (p < end moves past them); the
// value's low 16 bits, as StrToInt16 keeps them. Six or more digits are
// false. Where eight bytes can be read, all of them are taken at once: the
// count of leading digits from a mask of the bytes that are none, and the
// value from three multiplications that join neighbouring digits, then
// pairs, then fours; nearer the end, one digit at a time.
inline bool Digits(const char*& p, const char* end, int16_t& field) {
  if (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    // A digit's byte becomes its value (0 to 9); every other byte becomes
    // something above 9, whose high bit the addition or the byte itself
    // sets. A carry out of a byte only reaches the bytes after it, so the
    // lowest bit of the mask marks the first byte that is no digit.
    const uint64_t x = w ^ 0x3030303030303030ull;
    const uint64_t none = ((x + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
    const int n = none == 0 ? 8 : std::countr_zero(none) / 8;
    if (n == 0 || n > 5) return false;
    // The n digits as the last of eight, zeros before them, the first digit
    // in the lowest byte (the text's order).
    uint64_t v = x << (8 * (8 - n));
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
    v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
    field = static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
    p += n;
    return true;
  }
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
