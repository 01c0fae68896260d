// The command line of kwibbler and the small rules around it: the options,
// the order of the type characters, the lines of a list file and the
// percentages of the progress row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

inline constexpr char kUsageLine[] =
    "usage: kwibbler <path> [/t:<type>] [/k:<kludge>] [/o:<output path>]";

struct Options {
  std::string TypeList = "21";
  std::string KludgeName = "TID";
  std::string ReportPath = "KWIBBLER.OUT";
};

// Applies arguments 2 and later (args[1] on) to opts. A prefix "/T:", "/O:"
// or "/K:" is matched in either case; the value is the rest of the argument
// as typed, cut to 255 bytes; the last one wins; anything else is ignored.
void ParseOptions(const std::vector<std::string>& args, Options& opts);

// The numeric value of a decimal digit, 0 for every other character.
int DigitValue(char ch);

// Puts the type characters into the order of the passes: descending by
// DigitValue, where a value of 0 counts as 10; equal keys keep their order.
std::string SortTypeList(std::string_view types);

// The lines of a list file: split at LF, a CR at the end of a line dropped (so CR LF
// and LF files give the same identifiers), each cut to 255 bytes. A last line
// without a line end counts; an empty file has no lines.
std::vector<std::string> SplitListLines(std::string_view bytes);

// a / b * 100 rounded to the nearest integer, halves away from zero, in
// decimal followed by "%". b = 0 has no defined percentage and gives "?%".
std::string Percent(int64_t a, int64_t b);

}  // namespace kw
