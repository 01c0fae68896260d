// Quick forms of two parsers that the read path runs for every message: the
// common well-formed input is handled in place, anything else goes to the
// general routine, so the results are always those of StrToAddr and
// ExtractWord.
#pragma once

#include <string_view>

#include "msgbase/address.h"

namespace kw {

// StrToAddr(text, a).
[[nodiscard]] bool ParseAddr(std::string_view text, FtnAddress& a);

// ExtractWord(" ", text, n), as a view into text.
std::string_view SpaceWord(std::string_view text, int n);

}  // namespace kw
