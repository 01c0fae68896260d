// The plain model of reading one line of a message text that the model
// tests compare the library with: bytes up to CR, LF or CR LF, the line end
// dropped, nothing kept from a NUL on, and at most a given number of bytes.
#pragma once

#include <cstddef>
#include <string>

namespace kwtest {

// The line of t that starts at pos, with at most keep bytes; pos moves past
// its line end.
inline std::string ModelReadLine(const std::string& t, std::size_t& pos, std::size_t keep) {
  std::string line;
  bool storing = true;
  while (pos < t.size()) {
    const char c = t[pos++];
    if (c == '\r' || c == '\n') {
      if (pos < t.size() && t[pos] == '\n') ++pos;
      break;
    }
    if (c == '\0') storing = false;
    if (storing && line.size() < keep) line += c;
  }
  return line;
}

}  // namespace kwtest
