// FidoNet addresses: text forms, parsing of full and partial forms, order.
#include "msgbase/address.h"

#include <algorithm>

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
  // One leading separator is dropped, so "/5" is handled as "5" and reaches the last form below,
  // where the first word goes to the node.
  if (s[0] == '/' || s[0] == ':') s.erase(0, 1);
  std::size_t at = s.find('@');
  if (at != std::string::npos) s.erase(at);
  // Tested again because removing the separator or the domain can leave nothing, as with "@net";
  // the read of s[0] further down needs at least one character.
  if (s.empty()) return false;

  bool has_colon = s.find(':') != std::string::npos;
  bool has_slash = s.find('/') != std::string::npos;
  if (has_colon) {
    static constexpr std::string_view kDelims = ":/.";
    if (!StrToInt16(ExtractWord(kDelims, s, 1), a.Zone)) return false;
    if (!StrToInt16(ExtractWord(kDelims, s, 2), a.Net)) return false;
    // "2:5020" ends here: zone and net are set, while node and point keep the caller's values.
    if (!has_slash) return true;
    if (!StrToInt16(ExtractWord(kDelims, s, 3), a.Node)) return false;
    return StrToInt16(ExtractWord(kDelims, s, 4), a.Point);
  }
  if (has_slash) {
    if (!StrToInt16(ExtractWord("/", s, 1), a.Net)) return false;
    if (!StrToInt16(ExtractWord("./", s, 2), a.Node)) return false;
    return StrToInt16(ExtractWord("./", s, 3), a.Point);
  }
  // ".7" changes the point alone, so a caller can fill in the rest of the address beforehand.
  if (s[0] == '.') return StrToInt16(std::string_view(s).substr(1), a.Point);
  if (!StrToInt16(ExtractWord(".", s, 1), a.Node)) return false;
  return StrToInt16(ExtractWord(".", s, 2), a.Point);
}

// Zone weighs most, then net, node and point; the first field that differs decides. Returns -1, 0
// or 1, so 2:5020/9 sorts before 2:5021/1.
int CompareAddr(const FtnAddress& a, const FtnAddress& b) {
  const int16_t fa[4] = {a.Zone, a.Net, a.Node, a.Point};
  const int16_t fb[4] = {b.Zone, b.Net, b.Node, b.Point};
  for (int i = 0; i < 4; ++i) {
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace kw

namespace kw {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsDomainChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '_';
}

// One part: at most 5 digits up to the next character not a digit; false
// with why set when the part is empty, too long or out of range.
bool TakePart(std::string_view s, std::size_t& at, const char* name, int min, int16_t& out,
              std::string& why) {
  const std::size_t start = at;
  int v = 0;
  // Up to six digits are taken, one more than allowed, so that the check below can see an overlong
  // part; stopping there also keeps v at 999999 or less, far from int overflow.
  while (at < s.size() && IsDigit(s[at]) && at - start < 6)
    v = v * 10 + (s[at++] - '0');
  if (at == start) {
    why = std::string("no ") + name + " number";
    return false;
  }
  // The length counts leading zeros: "00001" passes as 1, "000001" does not.
  if (at - start > 5 || v < min || v > 32767) {
    why = std::string("the ") + name + " must be " + std::to_string(min) + " to 32767";
    return false;
  }
  out = static_cast<int16_t>(v);
  return true;
}

}  // namespace

bool StrToAddrStrict(std::string_view text, FtnAddress& a, std::string* why) {
  std::string reason;
  // Parsing fills this local, copied to a only after every check has passed; its point stays 0
  // when the text has none.
  FtnAddress r;
  const std::size_t domain = text.find('@');
  const std::string_view s = text.substr(0, domain);
  std::size_t at = 0;
  auto expect = [&](char sep, const char* after) {
    if (at < s.size() && s[at] == sep) {
      ++at;
      return true;
    }
    reason = std::string("expected \"") + sep + "\" after the " + after;
    return false;
  };
  // The chain stops at the first failure, so reason describes the leftmost error.
  bool ok = TakePart(s, at, "zone", 1, r.Zone, reason) && expect(':', "zone") &&
            TakePart(s, at, "net", 0, r.Net, reason) && expect('/', "net") &&
            TakePart(s, at, "node", 0, r.Node, reason);
  if (ok && at < s.size() && s[at] == '.') {
    // Once the dot is consumed a number must follow: "2:5020/1." fails with "no point number".
    ++at;
    ok = TakePart(s, at, "point", 0, r.Point, reason);
  }
  // For "2:5020/1.2.3" the rest reported is ".3".
  if (ok && at != s.size()) {
    ok = false;
    reason = "unexpected \"" + std::string(s.substr(at)) + "\"";
  }
  if (ok && domain != std::string_view::npos) {
    const std::string_view d = text.substr(domain + 1);
    // A bare trailing "@" is refused, and so is a second "@", which is not a domain character.
    if (d.empty() || d.size() > 64 ||
        !std::all_of(d.begin(), d.end(), [](char c) { return IsDomainChar(c); })) {
      ok = false;
      reason = "a domain is letters, digits, \".\", \"-\" and \"_\"";
    }
  }
  if (!ok) {
    if (why != nullptr) *why = reason;
    return false;
  }
  a = r;
  return true;
}

}  // namespace kw
