// FidoNet addresses: text forms, parsing of full and partial forms, order.
#include "msgbase/address.h"

#include "msgbase/text.h"

namespace kw {

void ClearAddr(FtnAddress& a) {
  a = FtnAddress{};
}

std::string AddrToStr4D(const FtnAddress& a) {
  return AddrToStr3D(a) + "." + IntToStr(a.Point);
}

std::string AddrToStr3D(const FtnAddress& a) {
  return IntToStr(a.Zone) + ":" + IntToStr(a.Net) + "/" + IntToStr(a.Node);
}

std::string AddrToStr(const FtnAddress& a) {
  return a.Point == 0 ? AddrToStr3D(a) : AddrToStr4D(a);
}

// The separators present choose the form; each form converts its words in
// order and stops at the first bad one, which leaves that field 0.
bool StrToAddr(std::string_view text, FtnAddress& a) {
  std::string s = Cut255(text);
  if (s.empty()) return false;
  if (s[0] == '/' || s[0] == ':') s.erase(0, 1);
  std::size_t at = s.find('@');
  if (at != std::string::npos) s.erase(at);
  if (s.empty()) return false;

  bool has_colon = s.find(':') != std::string::npos;
  bool has_slash = s.find('/') != std::string::npos;
  if (has_colon) {
    static constexpr std::string_view kDelims = ":/.";
    if (!StrToInt16(ExtractWord(kDelims, s, 1), a.Zone)) return false;
    if (!StrToInt16(ExtractWord(kDelims, s, 2), a.Net)) return false;
    if (!has_slash) return true;
    if (!StrToInt16(ExtractWord(kDelims, s, 3), a.Node)) return false;
    return StrToInt16(ExtractWord(kDelims, s, 4), a.Point);
  }
  if (has_slash) {
    if (!StrToInt16(ExtractWord("/", s, 1), a.Net)) return false;
    if (!StrToInt16(ExtractWord("./", s, 2), a.Node)) return false;
    return StrToInt16(ExtractWord("./", s, 3), a.Point);
  }
  if (s[0] == '.') return StrToInt16(std::string_view(s).substr(1), a.Point);
  if (!StrToInt16(ExtractWord(".", s, 1), a.Node)) return false;
  return StrToInt16(ExtractWord(".", s, 2), a.Point);
}

int CompareAddr(const FtnAddress& a, const FtnAddress& b) {
  const int16_t fa[4] = {a.Zone, a.Net, a.Node, a.Point};
  const int16_t fb[4] = {b.Zone, b.Net, b.Node, b.Point};
  for (int i = 0; i < 4; ++i) {
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace kw
