// The command line of kwibbler and the small rules around it: the options,
// --help and --version, the order of the type characters, the lines of a list
// file, the hint for a base argument that names no base, and the percentages
// of the progress row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stats/date_window.h"
#include "stats/report_kinds.h"

namespace kw {

inline constexpr char kUsageLine[] =
    "usage: kwibbler <path> [/t:<type>] [/k:<kludge>] [/o:<report>] [/d:<window>]";

// The text of --help: the usage line, the base kinds, every option on a line
// of its own and the exit codes, one line per element.
extern const char* const kHelpLines[];

enum class InfoRequest { kNone, kHelp, kVersion };

// "--help" or "-h" as the first argument asks for the help text, "--version"
// for the program's name and version; neither can name a base.
InfoRequest RequestedInfo(const std::vector<std::string>& args);

struct Options {
  std::string TypeList = "21";
  std::string ControlLineName = "TID";
  std::string ReportPath = "KWIBBLER.OUT";
  // The form the report is written in: a name of ReportFormNames() ("/F:").
  std::string ReportForm = "text";
  // The kinds of the report ("/R:"), the rows of a per-name, per-subject or
  // per-system kind ("/N:", 0 all), the charset of messages without a
  // charset line ("/E:"), and the JSON report to compare with ("/C:",
  // empty: none).
  KindSet Kinds = kLinesOnly;
  int32_t RowLimit = 25;
  std::string DefaultCharset = "CP437";
  std::string ComparePath;
  // The first malformed "/R:", "/F:", "/N:" or "/E:" argument, as typed, and
  // what is wrong with it; empty when all were valid.
  std::string OptionArg;
  std::string OptionError;
  // The last valid "/D:" value; Kind::kNone without one.
  DateWindowSpec DateWindow;
  // The first malformed "/D:" argument, as typed, and what is wrong with it;
  // empty when every "/D:" value was valid.
  std::string DateWindowArg;
  std::string DateWindowError;
};

// Applies arguments 2 and later (args[1] on) to opts. A prefix "/T:", "/O:",
// "/K:", "/D:", "/R:", "/F:", "/N:", "/E:" or "/C:" is matched in either case; the value is the rest of the
// argument as typed, cut to 255 bytes; the last one wins; anything else is
// ignored. A malformed "/D:" value is recorded, not applied; so is a
// malformed "/R:", "/F:", "/N:" or "/E:" value (OptionError).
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

// For a base identifier that could not be opened: one line that names the
// identifier the user probably meant, or an empty string. Tried are the
// identifier with a kind letter put in front, with its first letter replaced
// by a kind letter, and a JAM or Squish base given with one of its file
// extensions. Candidates are opened read-only and closed again; OpenError is
// left as the failed open set it.
std::string BaseIdHint(const std::string& id);

// a / b * 100 rounded to the nearest integer, halves away from zero, in
// decimal followed by "%". b = 0 has no defined percentage and gives "?%".
std::string Percent(int64_t a, int64_t b);

}  // namespace kw
