// What the end-to-end tests expect kwibbler to print: its banner (the
// version is the project's, KW_VERSION) and report lines ended with CR LF.
#pragma once

#include <string>
#include <vector>

namespace kwtest {

inline const std::string kBanner =
    "Kwibblerworks/LNX v" KW_VERSION " - FidoNet base statistics by the kwibbler developers";

// Each line followed by CR LF, as the report file holds it.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines)
    s += l + "\r\n";
  return s;
}

}  // namespace kwtest
