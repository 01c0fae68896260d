// Option parsing, help and version requests, type order, list lines, base
// identifier hints and percentages.
#include "stats/command_line.h"

#include <cmath>
#include <memory>

#include "msgbase/message_base.h"
#include "msgbase/text.h"
#include "opener/base_formats.h"
#include "opener/opener.h"
#include "stats/charset.h"
#include "stats/report.h"

namespace kw {
namespace {

// Turns the command line, list files and figures into the forms the program works with.
// ParseOptions goes through the arguments after the first, storing the string options itself and
// passing the rest to ParseKindOption; malformed values are recorded in the options rather than
// thrown, and the caller has to look for them. BaseIdHint tries variants of an identifier by
// really opening bases, and puts the global OpenError back afterwards. The remaining functions
// order report types, split list text and format percentages without shared state.
bool HasPrefix(std::string_view arg, std::string_view upper_prefix) {
  if (arg.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    if (LowerChar(arg[i]) != LowerChar(upper_prefix[i])) return false;
  }
  return true;
}

// A trial open: the base is opened read-only and closed again at once, so only the answer is kept.
// A failed trial may change OpenError, which BaseIdHint guards against.
bool Opens(const std::string& id) {
  std::unique_ptr<MessageBase> base;
  if (!OpenBaseById(id, base, /*read_only=*/true)) return false;
  (void)CloseBaseById(base);
  return true;
}

// The identifier without a trailing file extension of its own format (".jhr"
// for J, ".sqd" for S and so on, in any case); empty when there is none.
std::string WithoutExtension(const std::string& id, const FormatDescription& format) {
  // The extensions carry no dot and have to be lower case, because only the identifier's tail is
  // lowered before the comparison. With "Jab.jhr" and "jhr", the size 7 passes the minimum of 6,
  // the dot is found at index 3, and "Jab" is returned.
  for (const std::string_view ext : format.extensions) {
    // The kind letter, at least one character of the name, the dot.
    if (id.size() < ext.size() + 3 || id[id.size() - ext.size() - 1] != '.') continue;
    std::string tail = id.substr(id.size() - ext.size());
    for (char& ch : tail)
      ch = LowerChar(ch);
    if (tail == ext) return id.substr(0, id.size() - ext.size() - 1);
  }
  return "";
}

// "M, J, S": the kind letter of every format.
std::string KindLetters() {
  std::string letters;
  for (const FormatDescription& format : kFormats) {
    if (!letters.empty()) letters += ", ";
    letters += format.Letter();
  }
  return letters;
}

// Needs a non-empty id, since substr(1) throws on an empty one. The extension is tried first; the
// kind letters follow if that gives no base that opens.
std::string FindBaseIdHint(const std::string& id) {
  if (const FormatDescription* format = FormatOfId(id)) {
    const std::string stripped = WithoutExtension(id, *format);
    if (!stripped.empty() && Opens(stripped)) {
      return "hint: a " + std::string(format->name) +
             " base is named without its extension; did you mean " + stripped + "?";
    }
  }
  for (const FormatDescription& format : kFormats) {
    // Two guesses per format: the letter was left out, or the wrong one was given. For "mail/area"
    // and the letter J these are "Jmail/area" and "Jail/area".
    for (const std::string_view path : {std::string_view(id), std::string_view(id).substr(1)}) {
      std::string candidate(1, format.Letter());
      candidate += path;
      // The cheap tests stand before Opens so that no base is opened for a bare letter or for the
      // id itself.
      if (path.empty() || candidate == id || !Opens(candidate)) continue;
      return "hint: the first letter names the kind of base (" + KindLetters() +
             "; L for a list); did you mean " + candidate + "?";
    }
  }
  return "";
}

// Records the first malformed option of its group.
void OptionFailed(Options& opts, std::string_view arg, std::string error) {
  if (!opts.OptionError.empty()) return;
  opts.OptionArg = arg;
  opts.OptionError = std::move(error);
}

// "/R:", "/F:", "/N:", "/E:" and "/C:": true when arg is one of them.
bool ParseKindOption(std::string_view arg, Options& opts) {
  // The length test is needed because this runs before any prefix has matched, and substr(3)
  // throws on an argument shorter than three characters.
  const std::string_view v = arg.size() >= 3 ? arg.substr(3) : std::string_view();
  if (HasPrefix(arg, "/R:")) {
    std::string error;
    if (!ParseKinds(v, opts.Kinds, error)) OptionFailed(opts, arg, error);
  } else if (HasPrefix(arg, "/F:")) {
    std::string form(v);
    for (char& c : form)
      c = LowerChar(c);
    bool known = false;
    for (std::string_view name : ReportFormNames())
      known = known || name == form;
    if (known) {
      opts.ReportForm = form;
    } else {
      OptionFailed(opts, arg, "no report form " + std::string(v) + " (text, json, html)");
    }
  } else if (HasPrefix(arg, "/N:")) {
    int32_t n = 0;
    // Digits alone rule out signs and blanks, and nine of them reach at most 999999999, which fits
    // int32_t. Zero passes, meaning all rows.
    const bool digits = !v.empty() && v.size() <= 9 && v.find_first_not_of("0123456789") ==
                                                            std::string_view::npos;
    if (digits && StrToInt32(v, n)) {
      opts.RowLimit = n;
    } else {
      OptionFailed(opts, arg, "the row limit is a number of rows (0: all)");
    }
  } else if (HasPrefix(arg, "/E:")) {
    if (!v.empty() && Charsets::Known(v)) {
      opts.DefaultCharset = Cut255(v);
    } else {
      OptionFailed(opts, arg, "no charset " + std::string(v) + " known to iconv");
    }
  } else if (HasPrefix(arg, "/C:")) {
    opts.ComparePath = Cut255(v);
  } else {
    return false;
  }
  return true;
}

// Zero ranks as 10, above 9. Characters that are no digits get the same key, because DigitValue
// gives 0 for them too.
int SortKey(char ch) {
  const int v = DigitValue(ch);
  return v == 0 ? 10 : v;
}

}  // namespace

// The closing null pointer marks the end, so new lines belong before it. The defaults and option
// names are plain text here and have to be kept in step with the parser by hand.
const char* const kHelpLines[] = {
    kUsageLine,
    "",
    "<path> is a kind letter (either case) and the path of a base:",
    "  M<dir>, F<dir>, *<dir>  a directory of numbered *.MSG files",
    "  J<name>                 a JAM base, named without extension",
    "  S<name>                 a Squish base, named without extension",
    "  L<file>                 a list file, one such base per line; L alone reads",
    "                          the list from standard input",
    "options (either case; the last of each counts):",
    "  /t:<type>    report sections, one per character (default 21): n words, 0 all",
    "  /k:<kludge>  the control line counted (default TID)",
    "  /o:<report>  report file (default KWIBBLER.OUT); /o: alone: standard output",
    "  /d:<window>  only messages of a window: /d:N last N days, /d:FROM..TO (dates)",
    "  /r:<kinds>   report kinds, comma list (default lines): lines, systems, from,",
    "               to, pairs, subjects, sizes, quotes, days, weekdays, hours,",
    "               summary, all",
    "  /n:<rows>    rows of the per-name, -subject and -system kinds (25; 0 all)",
    "  /f:<form>    report form: text (default), json or html",
    "  /e:<charset> charset of messages without a CHRS line (default CP437)",
    "  /c:<old>     show the change of each row since the JSON report old",
    "  -h, --help   show this help and exit (as the first argument)",
    "  --version    show the name and version and exit (as the first argument)",
    "exit codes: 0 report written, 1 a base could not be opened (no report),",
    "  2 a failure of the list file, the report file or the console, or a list that",
    "  names no base (no report), 3 no arguments or a malformed /d: value",
    "  (or /r:, /n:, /f:, /e: value)",
    nullptr,
};

// Only the first argument is examined, and the match is exact, case included, unlike the slash
// options.
InfoRequest RequestedInfo(const std::vector<std::string>& args) {
  if (args.empty()) return InfoRequest::kNone;
  if (args[0] == "--help" || args[0] == "-h") return InfoRequest::kHelp;
  if (args[0] == "--version") return InfoRequest::kVersion;
  return InfoRequest::kNone;
}

std::string BaseIdHint(const std::string& id) {
  if (id.empty()) return "";
  // The trial opens can overwrite OpenError, so the code of the caller's own failed open is saved
  // here and restored below.
  const int32_t open_error = OpenError;
  std::string hint = FindBaseIdHint(id);
  OpenError = open_error;
  return hint;
}

void ParseOptions(const std::vector<std::string>& args, Options& opts) {
  // Starts at 1 because the first argument is the base path. Repeated options overwrite earlier
  // values, and an unrecognised argument is ignored.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (HasPrefix(arg, "/T:")) {
      opts.TypeList = Cut255(arg.substr(3));
    } else if (HasPrefix(arg, "/O:")) {
      opts.ReportPath = Cut255(arg.substr(3));
    } else if (HasPrefix(arg, "/K:")) {
      opts.ControlLineName = Cut255(arg.substr(3));
    } else if (HasPrefix(arg, "/D:")) {
      std::string error;
      // The parse stands first in the condition so that it runs for every /D: option, while only
      // the first error is kept. A later valid window does not clear that error.
      if (!ParseDateWindow(arg.substr(3), opts.DateWindow, error) && opts.DateWindowError.empty()) {
        opts.DateWindowArg = arg;
        opts.DateWindowError = error;
      }
    } else {
      (void)ParseKindOption(arg, opts);
    }
  }
}

int DigitValue(char ch) {
  return ch >= '0' && ch <= '9' ? ch - '0' : 0;
}

std::string SortTypeList(std::string_view types) {
  // A stable sort by descending key gives the same result as the bubble sort
  // that swaps only when the left key is smaller.
  std::string out(types);
  // An insertion sort in which the strict comparison keeps equal keys in their given order. "2105"
  // has the keys 2, 1, 10, 5 and becomes "0521".
  for (std::size_t i = 1; i < out.size(); ++i) {
    const char ch = out[i];
    std::size_t j = i;
    while (j > 0 && SortKey(out[j - 1]) < SortKey(ch)) {
      out[j] = out[j - 1];
      --j;
    }
    out[j] = ch;
  }
  return out;
}

// Blank lines are kept as empty strings, while a final LF adds no extra line: "a", CR LF, LF, "b"
// gives "a", "" and "b".
std::vector<std::string> SplitListLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    // Has to be worked out before end is replaced by the size, as npos is what tells a last line
    // without an LF.
    const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(Cut255(line));
    start = next;
  }
  return lines;
}

std::string Percent(int64_t a, int64_t b) {
  if (b == 0) return "?%";
  // In integers where they cannot overflow: a / b is seldom exact in binary,
  // and a true half such as 23 / 40 would come out just below .5 in doubles.
  constexpr int64_t kExactLimit = int64_t{1} << 40;
  // Below 2^40 the product with 200 stays under 2^48, far from overflow. The test also comes
  // before the negations, so the lowest int64_t is never negated.
  if (a > -kExactLimit && a < kExactLimit && b > -kExactLimit && b < kExactLimit) {
    const int64_t abs_a = a < 0 ? -a : a;
    const int64_t abs_b = b < 0 ? -b : b;
    // Adding half the divisor rounds halves away from zero, as llround does below: 23 of 40 gives
    // (4600 + 40) / 80 = 58. The sign is put back afterwards.
    const int64_t q = (abs_a * 200 + abs_b) / (abs_b * 2);
    return std::to_string((a < 0) != (b < 0) ? -q : q) + "%";
  }
  const double p = static_cast<double>(a) / static_cast<double>(b) * 100.0;
  return std::to_string(std::llround(p)) + "%";
}

}  // namespace kw
