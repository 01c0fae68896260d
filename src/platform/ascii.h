// ASCII letter case, the one folding rule of the library and its programs:
// names of files, base kinds, configuration words and hashed names compare
// and fold only 'A'..'Z' to 'a'..'z', whatever the locale, so that every
// machine gives the same results; no other byte ever changes.
#pragma once

#include <cstddef>
#include <string_view>

namespace kw::platform {

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace kw::platform
