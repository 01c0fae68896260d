// The texts of the numeric failure codes that the program's own file and
// console operations leave behind (operating-system file errors 1 to 89,
// file-handling run-time errors 100 to 112, device errors 150 to 162,
// run-time errors 200 to 219).
#pragma once

#include <cstdint>
#include <string>

namespace kw {

// "Unknown error" for a code that is not in the table.
std::string SysErrorText(int16_t code);

}  // namespace kw
