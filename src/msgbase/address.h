// FidoNet node addresses: the one address record of the library, its text
// forms, parsing (including the partial forms control lines use) and order.
// Domains are accepted and dropped when parsing and never written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kw {

struct FtnAddress {
  int16_t Zone = 0;
  int16_t Net = 0;
  int16_t Node = 0;
  int16_t Point = 0;
  bool operator==(const FtnAddress&) const = default;
};

void ClearAddr(FtnAddress& a);
std::string AddrToStr4D(const FtnAddress& a);  // Z:N/F.P
std::string AddrToStr3D(const FtnAddress& a);  // Z:N/F
std::string AddrToStr(const FtnAddress& a);    // 3D for a node, 4D for a point
// Changes only the fields the text form supplies; false on a bad number
// (fields converted before it keep their new values).
[[nodiscard]] bool StrToAddr(std::string_view text, FtnAddress& a);
int CompareAddr(const FtnAddress& a, const FtnAddress& b);

}  // namespace kw

namespace kw {

// The strict form a person gives an address in: Z:N/F or Z:N/F.P, each part
// decimal digits only, the zone 1 to 32767 and net, node and point 0 to 32767
// (the range of the 16-bit fields every format stores); an optional
// "@domain" (letters, digits, ".", "-", "_") is accepted and dropped.
// Nothing else: no missing, empty or extra parts, signs, blanks or "$" hex.
// On failure a is untouched and why (when given) says what is wrong.
[[nodiscard]] bool StrToAddrStrict(std::string_view text, FtnAddress& a,
                                   std::string* why = nullptr);

}  // namespace kw
