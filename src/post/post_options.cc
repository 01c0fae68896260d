// kwibbler-post's command line: the help and version texts, getopt_long over
// the arguments, and the checks of the options' values and the base id.
#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "areas/getopt_args.h"
#include "msgbase/errors.h"
#include "opener/opener.h"
#include "post/post_internal.h"

namespace kw::post_detail {

namespace {

// Command-line arguments become a checked Options here, with error texts returned as strings
// rather than printed, apart from getopt_long's own messages. ParseArgs feeds each option to
// SetOption and then the remaining arguments to TakeOperand, which relies on --area being known by
// then. CheckOptions judges the combination afterwards, once help and version requests are out of
// the way. CheckBaseId comes last, because with --area the base id is filled in by ResolveArea. An
// empty string means success throughout the parsing and checking steps.
constexpr char kVersion[] = KW_VERSION;
// The limits and defaults are written out as text, so 35, 71, 15000 and 1048576 must change
// together with kMaxName, kMaxSubject, kDefaultSplit and kDefaultMaxBytes. The text ends without a
// newline because PrintHelpOrVersion ends the last line itself.
constexpr char kHelp[] =
    "Stores a text (FILE, or standard input when FILE is absent or -) as messages\n"
    "of a message base: a JAM (J), Squish (S) or *.MSG (M) base id such as\n"
    "J/var/spool/fido/jam/report, or an area of the tosser's configuration.\n"
    "\n"
    "  --from NAME           the sender (required; at most 35 bytes)\n"
    "  --orig ADDRESS        the origin address Z:N/F or Z:N/F.P (required)\n"
    "  --to NAME             the recipient (default All; at most 35 bytes)\n"
    "  --subject TEXT        the subject (at most 71 bytes)\n"
    "  --origin TEXT         the text of the Origin line of echomail\n"
    "  --dest ADDRESS        store netmail to ADDRESS instead of echomail\n"
    "  --split BYTES         text bytes per message, cut at line ends (15000)\n"
    "  --max-bytes BYTES     refuse a text longer than this (1048576)\n"
    "  --wait SECONDS        wait for a base locked by another program (30)\n"
    "  --area TAG            post into the area TAG of the tosser's configuration\n"
    "  --fidoconfig FILE     read the areas from this fidoconfig file\n"
    "  --crashmail FILE      read the areas from this crashmail configuration\n"
    "  --create              create a base (and directories) that does not exist\n"
    "  --echotoss FILE       append the area tag to this echo toss log after storing\n"
    "  --msgid-state FILE    keep the last MSGID serial in FILE\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Without --fidoconfig or --crashmail, --area reads $FIDOCONFIG, else the first\n"
    "of /etc/ftn/config, /etc/husky/config, /etc/fido/config and\n"
    "/usr/local/etc/fido/config that exists; its EchoTossLog is the default of\n"
    "--echotoss. MSGID serials are kept in $KWIBBLER_MSGID_STATE, else\n"
    "$XDG_STATE_HOME/kwibbler/msgid, else ~/.local/state/kwibbler/msgid.\n"
    "\n"
    "Exit status: 0 stored; 1 bad options or text (nothing stored); 2 the base, the\n"
    "configuration, the echo toss log or the output failed.";

// 1073741824 bytes, the upper limit for --max-bytes.
constexpr int64_t kMaxMaxBytes = int64_t{1} << 30;

}  // namespace

std::string NameAndVersion() {
  return std::string(kProgram) + " " + kVersion;
}

// One whole line on console, if there is one.
void WriteWholeLine(platform::Console* console, const std::string& text) {
  if (console == nullptr) return;
  console->Write(text);
  console->EndLine();
  console->Flush();
}

// When both were asked for, the version wins. Without a console there is nothing to print and the
// run counts as successful.
int PrintHelpOrVersion(const Options& o, platform::Console* out, Reporter& report) {
  if (out == nullptr) return kPostOk;
  if (o.version) {
    WriteWholeLine(out, NameAndVersion());
  } else {
    const std::string all = std::string(kUsage) + "\n" + kHelp;
    const std::string_view text = all;
    // Each line goes out without its newline, and EndLine supplies the ending. For "a\nb" the
    // starts are 0 and 2; the last line's end is the size, 3, which moves at to 4 and stops the
    // loop.
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      out->Write(text.substr(at, end - at));
      out->EndLine();
      at = end + 1;
    }
    out->Flush();
  }
  // Asked only after the flush, so that a failure to write out buffered text is noticed too.
  if (const int err = out->TakeError(); err != 0)
    return report.Fail(kPostBaseError, std::string("standard output - ") + std::strerror(err));
  return kPostOk;
}

namespace {

bool ParseCount(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  // Twelve digits give at most 999999999999, so the sum below cannot overflow an int64_t. Leading
  // zeros count toward the twelve.
  if (text.empty() || text.size() > 12) return false;
  int64_t v = 0;
  for (char c : text) {
    // Signs, blanks and suffixes are refused as well, so "-1" and "1k" both fail.
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return false;
  // Written only on success, so a refused value leaves the caller's default in place.
  out = v;
  return true;
}

// The error text for an option value that does not parse, e.g.
// bad size for --split: "1k".
std::string BadValue(const char* what, const std::string& option, const std::string& value) {
  return std::string("bad ") + what + " for " + option + ": \"" + value + "\"";
}

// Each option below: empty on success, else the error text.
std::string SetAddress(const std::string& option, const std::string& value,
                       std::optional<FtnAddress>& out) {
  // Parsed into a local first, so a bad address leaves out as it was.
  FtnAddress a;
  std::string why;
  if (!StrToAddrStrict(value, a, &why)) return BadValue("address", option, value) + " - " + why;
  out = a;
  return {};
}

std::string SetCount(const std::string& option, const std::string& value, const char* what,
                     int64_t min, int64_t max, int64_t& out) {
  // The allowed range ends the message, as in: bad size for --split: "0" - 1 to 100000000.
  if (!ParseCount(value, min, max, out))
    return BadValue(what, option, value) + " - " + std::to_string(min) + " to " +
           std::to_string(max);
  return {};
}

std::string SetConfig(areas::ConfigSource::Kind kind, const std::string& value, Options& o) {
  // Any second configuration is refused, including the same option given twice; for other options
  // that take a value, the last one wins.
  if (o.config) return "--fidoconfig and --crashmail name one configuration";
  o.config = areas::ConfigSource{kind, value};
  return {};
}

enum OptionId : int {
  // Starting above the range of a char keeps these ids apart from 'h' and from the '?' that
  // getopt_long returns for an error.
  kOptFrom = 256,
  kOptTo,
  kOptSubject,
  kOptOrigin,
  kOptOrig,
  kOptDest,
  kOptSplit,
  kOptMaxBytes,
  kOptWait,
  kOptArea,
  kOptFidoConfig,
  kOptCrashmail,
  kOptCreate,
  kOptEchoToss,
  kOptMsgIdState,
  kOptVersion,
};

// With a null flag pointer, getopt_long returns the last field, so --help yields the same 'h' as
// the short option. The all-zero entry marks the end of the table and must stay last.
constexpr option kLongOptions[] = {
    {"from", required_argument, nullptr, kOptFrom},
    {"to", required_argument, nullptr, kOptTo},
    {"subject", required_argument, nullptr, kOptSubject},
    {"origin", required_argument, nullptr, kOptOrigin},
    {"orig", required_argument, nullptr, kOptOrig},
    {"dest", required_argument, nullptr, kOptDest},
    {"split", required_argument, nullptr, kOptSplit},
    {"max-bytes", required_argument, nullptr, kOptMaxBytes},
    {"wait", required_argument, nullptr, kOptWait},
    {"area", required_argument, nullptr, kOptArea},
    {"fidoconfig", required_argument, nullptr, kOptFidoConfig},
    {"crashmail", required_argument, nullptr, kOptCrashmail},
    {"create", no_argument, nullptr, kOptCreate},
    {"echotoss", required_argument, nullptr, kOptEchoToss},
    {"msgid-state", required_argument, nullptr, kOptMsgIdState},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

// The option's long name, as error texts name it.
std::string OptionName(int id) {
  for (const option& opt : kLongOptions) {
    // The end entry has a null name and is passed over. Since the name comes from the table, an
    // abbreviated --sub is reported as --subject.
    if (opt.name != nullptr && opt.val == id) return std::string("--") + opt.name;
  }
  return "?";
}

// Works in two stages: the first switch handles options that may have an empty value or take none,
// and returns. The rest fall through to the check for an empty value and then to the second
// switch. A new option that names a tag or file belongs in the second one.
std::string SetOption(int id, const std::string& value, Options& o) {
  const std::string name = OptionName(id);
  int64_t n = 0;
  std::string bad;
  switch (id) {
    case kOptFrom:
      o.from = value;
      return {};
    case kOptTo:
      o.to = value;
      return {};
    case kOptSubject:
      o.subject = value;
      return {};
    case kOptOrigin:
      o.origin = value;
      return {};
    case kOptOrig:
      return SetAddress(name, value, o.orig);
    case kOptDest:
      return SetAddress(name, value, o.dest);
    case kOptSplit:
      bad = SetCount(name, value, "size", 1, 100000000, n);
      // The count is parsed as int64_t and narrowed only after the range check; the limit of
      // 100000000 fits an int.
      if (bad.empty()) o.split = static_cast<int>(n);
      return bad;
    case kOptMaxBytes:
      // max_bytes is itself an int64_t, so it can be filled directly.
      return SetCount(name, value, "size", 1, kMaxMaxBytes, o.max_bytes);
    case kOptWait:
      bad = SetCount(name, value, "time", 0, 86400, n);
      // Seconds become milliseconds; the longest wait, 86400 seconds, gives 86400000, well within
      // int32_t.
      if (bad.empty()) o.wait_ms = static_cast<int32_t>(n * 1000);
      return bad;
    case kOptCreate:
      o.create = true;
      return {};
    case 'h':
      o.help = true;
      return {};
    case kOptVersion:
      o.version = true;
      return {};
    default:
      break;
  }
  // The options that name a tag or a file.
  if (value.empty()) return name + " needs a value that is not empty";
  // The value is not empty from here on, which lets an empty o.area mean elsewhere that --area was
  // not given.
  switch (id) {
    case kOptArea:
      o.area = value;
      return {};
    case kOptFidoConfig:
      return SetConfig(areas::ConfigSource::Kind::kFidoConfig, value, o);
    case kOptCrashmail:
      return SetConfig(areas::ConfigSource::Kind::kCrashmail, value, o);
    case kOptEchoToss:
      o.echotoss = value;
      return {};
    case kOptMsgIdState:
      o.msgid_state = value;
      return {};
    default:
      return "bad option " + name;
  }
}

// The base id (unless --area names the base), then the file. An empty
// argument in the base id's place leaves the place open for the next one.
std::string TakeOperand(const std::string& arg, Options& o) {
  // With --area the first operand is already the file; without it, "J/base note.txt" gives the
  // base id and then the file.
  if (o.area.empty() && o.base_id.empty()) {
    o.base_id = arg;
  } else if (!o.file) {
    o.file = arg;
  } else {
    return "more than one file: \"" + arg + "\"";
  }
  return {};
}

}  // namespace

// The C library's getopt_long over a copy of args: abbreviations of long
// options, "--" ending the options, options and operands in any order. Its
// own messages (unknown, ambiguous, missing value) go to standard error;
// then the result is "?" and the caller adds where to find help.
std::string ParseArgs(const std::vector<std::string>& args, Options& o) {
  areas::GetoptArgs args_view(kProgram, args);
  const int argc = args_view.argc();
  char** const argv = args_view.argv();
  for (;;) {
    // The short option string allows only -h; the other options have long names alone.
    const int id = getopt_long(argc, argv, "h", kLongOptions, nullptr);
    if (id == -1) break;
    if (id == '?' || id == ':') return "?";
    // optarg is null for options without a value, and a std::string must not be built from a null
    // pointer.
    const std::string bad = SetOption(id, optarg != nullptr ? optarg : "", o);
    if (!bad.empty()) return bad;
  }
  // Operands wait until all options are read, so --area counts even when it is written after the
  // file name.
  for (int i = optind; i < argc; ++i) {
    const std::string bad = TakeOperand(argv[i], o);
    if (!bad.empty()) return bad;
  }
  return {};
}

std::string CheckOptions(Options& o) {
  // With --area every operand is a file (TakeOperand).
  if (o.area.empty()) {
    if (o.config) return "--fidoconfig and --crashmail need --area";
    if (o.base_id.empty()) return "no base named";
  }
  if (o.from.empty()) return "--from is required";
  if (!o.orig) return "--orig is required";
  // The widths are counted in bytes, so a name with multibyte characters reaches the limit with
  // fewer than 35 of them.
  if (o.from.size() > kMaxName) return "--from is longer than 35 bytes";
  if (o.to.size() > kMaxName) return "--to is longer than 35 bytes";
  if (o.subject.size() > kMaxSubject) return "--subject is longer than 71 bytes";
  // This sees only a log named on the command line; one from the fidoconfig is added later by
  // ResolveArea, and only for an echo area.
  if (o.echotoss && o.dest) return "--echotoss is for echomail, not netmail (--dest)";
  if (o.echotoss && o.area.empty()) return "--echotoss needs --area, whose tag it writes";
  return {};
}

// Also fills o.path, the id without its kind letter. RunPost calls it before the text is read, so
// an unusable id ends the run before any input is consumed.
std::string CheckBaseId(Options& o) {
  BaseKind kind;
  SplitBaseId(o.base_id, kind, o.path);
  // A recognized kind with nothing after it is refused with the same error as an unknown kind.
  if (kind == kBaseUnknown || o.path.empty())
    return o.base_id + " - " + ErrorText(kErrOpenUnrecognizedId);
  return {};
}

}  // namespace kw::post_detail
