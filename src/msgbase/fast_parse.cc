// ParseAddr and SpaceWord: the "zone:net/node[.point][@domain]" form with
// plain decimal numbers of one to five digits, and words between blanks.
#include "msgbase/fast_parse.h"

#include <cstdint>

#include "msgbase/text.h"

namespace kw {
namespace {

// Reads one to five decimal digits at text[i]; the value's low 16 bits, as
// StrToInt16 keeps them.
bool Digits(std::string_view text, std::size_t& i, int16_t& field) {
  uint32_t v = 0;
  std::size_t n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 6) {
    v = v * 10 + static_cast<uint32_t>(text[i] - '0');
    ++i;
    ++n;
  }
  if (n == 0 || n > 5) return false;
  field = static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
  return true;
}

}  // namespace

bool ParseAddr(std::string_view text, FtnAddress& a) {
  if (text.size() <= kMaxStr) {
    FtnAddress r;
    std::size_t i = 0;
    if (Digits(text, i, r.Zone) && i < text.size() && text[i] == ':' && Digits(text, ++i, r.Net) &&
        i < text.size() && text[i] == '/' && Digits(text, ++i, r.Node)) {
      bool ok = true;
      if (i < text.size() && text[i] == '.') ok = Digits(text, ++i, r.Point);
      if (ok && (i == text.size() || text[i] == '@')) {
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
