// kwibbler-post: options, the text, the area, and storing it as messages.
#include "post/post.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "areas/config_source.h"
#include "areas/getopt_args.h"
#include "msgbase/errors.h"
#include "msgbase/msgid_serial.h"
#include "msgbase/write_lock.h"
#include "opener/base_formats.h"
#include "opener/opener.h"
#include "platform/fs.h"

namespace kw {

namespace {

constexpr char kProgram[] = "kwibbler-post";
constexpr char kVersion[] = KW_VERSION;
constexpr char kUsage[] =
    "usage: kwibbler-post <base id> --from NAME --orig ADDRESS [OPTION]... [FILE]\n"
    "   or: kwibbler-post --area TAG --from NAME --orig ADDRESS [OPTION]... [FILE]";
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

// The widths the narrowest formats (*.MSG, Squish) and packets hold, in bytes.
constexpr std::size_t kMaxName = 35;
constexpr std::size_t kMaxSubject = 71;
constexpr std::size_t kChunk = 32768;
constexpr int64_t kMaxMaxBytes = int64_t{1} << 30;

struct Options {
  std::string base_id;
  std::string path;  // the base id without its kind letter
  std::string from;
  std::string to = "All";
  std::string subject;
  std::string origin;
  std::optional<FtnAddress> orig;
  std::optional<FtnAddress> dest;  // given: the messages are netmail
  int split = kDefaultSplit;
  int64_t max_bytes = kDefaultMaxBytes;
  int32_t wait_ms = kDefaultWriteLockWait;
  std::optional<std::string> file;  // not given, empty or "-": standard input
  std::string area;                 // --area: the tag
  std::optional<areas::ConfigSource> config;
  bool create = false;
  std::optional<std::string> echotoss;
  std::optional<std::string> msgid_state;
  bool help = false;
  bool version = false;
};

// The body lines of one message.
using Body = std::vector<std::string>;

using Env = std::function<std::optional<std::string>(const std::string& name)>;

// "kwibbler-post 1.1", as --version prints it and the PID and tear lines carry it.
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

class Reporter {
 public:
  explicit Reporter(platform::Console* err) : err_(err) {}
  int Fail(int code, const std::string& text) {
    WriteWholeLine(err_, std::string(kProgram) + ": " + text);
    return code;
  }

 private:
  platform::Console* err_;
};

// The help or the version on out; a write that fails (standard output
// closed, a full disk) is a failure of the run.
int PrintHelpOrVersion(const Options& o, platform::Console* out, Reporter& report) {
  if (out == nullptr) return kPostOk;
  if (o.version) {
    WriteWholeLine(out, NameAndVersion());
  } else {
    const std::string all = std::string(kUsage) + "\n" + kHelp;
    const std::string_view text = all;
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      out->Write(text.substr(at, end - at));
      out->EndLine();
      at = end + 1;
    }
    out->Flush();
  }
  if (const int err = out->TakeError(); err != 0)
    return report.Fail(kPostBaseError, std::string("standard output - ") + std::strerror(err));
  return kPostOk;
}

bool ParseCount(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  if (text.empty() || text.size() > 12) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return false;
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
  FtnAddress a;
  std::string why;
  if (!StrToAddrStrict(value, a, &why)) return BadValue("address", option, value) + " - " + why;
  out = a;
  return {};
}

std::string SetCount(const std::string& option, const std::string& value, const char* what,
                     int64_t min, int64_t max, int64_t& out) {
  if (!ParseCount(value, min, max, out))
    return BadValue(what, option, value) + " - " + std::to_string(min) + " to " +
           std::to_string(max);
  return {};
}

std::string SetConfig(areas::ConfigSource::Kind kind, const std::string& value, Options& o) {
  if (o.config) return "--fidoconfig and --crashmail name one configuration";
  o.config = areas::ConfigSource{kind, value};
  return {};
}

enum OptionId : int {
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
    if (opt.name != nullptr && opt.val == id) return std::string("--") + opt.name;
  }
  return "?";
}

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
      if (bad.empty()) o.split = static_cast<int>(n);
      return bad;
    case kOptMaxBytes:
      return SetCount(name, value, "size", 1, kMaxMaxBytes, o.max_bytes);
    case kOptWait:
      bad = SetCount(name, value, "time", 0, 86400, n);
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
  if (o.area.empty() && o.base_id.empty()) {
    o.base_id = arg;
  } else if (!o.file) {
    o.file = arg;
  } else {
    return "more than one file: \"" + arg + "\"";
  }
  return {};
}

// The C library's getopt_long over a copy of args: abbreviations of long
// options, "--" ending the options, options and operands in any order. Its
// own messages (unknown, ambiguous, missing value) go to standard error;
// then the result is "?" and the caller adds where to find help.
std::string ParseArgs(const std::vector<std::string>& args, Options& o) {
  areas::GetoptArgs args_view(kProgram, args);
  const int argc = args_view.argc();
  char** const argv = args_view.argv();
  for (;;) {
    const int id = getopt_long(argc, argv, "h", kLongOptions, nullptr);
    if (id == -1) break;
    if (id == '?' || id == ':') return "?";
    const std::string bad = SetOption(id, optarg != nullptr ? optarg : "", o);
    if (!bad.empty()) return bad;
  }
  for (int i = optind; i < argc; ++i) {
    const std::string bad = TakeOperand(argv[i], o);
    if (!bad.empty()) return bad;
  }
  return {};
}

// What no single option can tell: the base id, the required options and the
// header widths.
std::string CheckOptions(Options& o) {
  // With --area every operand is a file (TakeOperand).
  if (o.area.empty()) {
    if (o.config) return "--fidoconfig and --crashmail need --area";
    if (o.base_id.empty()) return "no base named";
  }
  if (o.from.empty()) return "--from is required";
  if (!o.orig) return "--orig is required";
  if (o.from.size() > kMaxName) return "--from is longer than 35 bytes";
  if (o.to.size() > kMaxName) return "--to is longer than 35 bytes";
  if (o.subject.size() > kMaxSubject) return "--subject is longer than 71 bytes";
  if (o.echotoss && o.dest) return "--echotoss is for echomail, not netmail (--dest)";
  if (o.echotoss && o.area.empty()) return "--echotoss needs --area, whose tag it writes";
  return {};
}

// The base id's kind and path; empty on success, else the error text.
std::string CheckBaseId(Options& o) {
  BaseKind kind;
  SplitBaseId(o.base_id, kind, o.path);
  if (kind == kBaseUnknown || o.path.empty())
    return o.base_id + " - " + ErrorText(kErrOpenUnrecognizedId);
  return {};
}

// The path of the fidoconfig's EchoTossLog line, when it has one: its first
// word (case as written) after the keyword, on a line of the main file
// itself. Empty when there is none or the file cannot be read.
std::string EchoTossLogOf(const std::string& config) {
  std::string bytes;
  int err = 0;
  if (!areas::ReadConfigFile(config, 64 * 1024 * 1024, bytes, err)) return {};
  std::size_t pos = 0;
  std::string_view line;
  std::string found;
  while (areas::NextLine(bytes, pos, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    if (!areas::EqualNoCase(line.substr(0, end), "echotosslog")) continue;
    std::string_view rest = line.substr(end);
    const std::size_t v = rest.find_first_not_of(" \t");
    if (v == std::string_view::npos) continue;
    rest.remove_prefix(v);
    found = std::string(rest.substr(0, std::min(rest.find_first_of(" \t#"), rest.size())));
  }
  return found;
}

// With --area: the area's base id from the tosser's configuration, and the
// echo toss log its configuration names. Empty on success, else the error
// text.
std::string ResolveArea(Options& o, const Env& env, bool& echo) {
  echo = !o.dest.has_value();
  if (o.area.empty()) return {};
  areas::ConfigSource source;
  if (o.config) {
    source = *o.config;
  } else {
    std::string error;
    if (!areas::FindDefaultFidoConfig(env, source.file, error)) return error;
  }
  const areas::ConfigResult result = areas::ReadAreas(source, env);
  if (result.error) {
    const areas::Note& e = *result.error;
    std::string where = e.file;
    if (e.line > 0) where += ':' + std::to_string(e.line);
    return where + " - " + e.text;
  }
  const areas::Area* area = nullptr;
  for (const areas::Area& a : result.areas) {
    if (areas::EqualNoCase(a.tag, o.area)) area = &a;
  }
  if (area == nullptr) return "no area " + o.area + " in " + source.file;
  if (area->kind == areas::AreaKind::kNetmail && !o.dest)
    return "area " + area->tag + " is a netmail area: --dest is required";
  if (area->kind != areas::AreaKind::kNetmail && o.dest)
    return "area " + area->tag + " is not a netmail area: --dest is for netmail";
  o.base_id = std::string(1, areas::FormatLetter(area->format)) + area->path;
  o.area = area->tag;
  echo = area->kind == areas::AreaKind::kEcho;
  if (echo && !o.echotoss && source.kind == areas::ConfigSource::Kind::kFidoConfig) {
    std::string log = EchoTossLogOf(source.file);
    if (!log.empty()) o.echotoss = log;
  }
  return {};
}

bool FromStdin(const Options& o) {
  return !o.file || o.file->empty() || *o.file == "-";
}

// What errors about the text name.
std::string SourceName(const Options& o) {
  return FromStdin(o) ? std::string("standard input") : *o.file;
}

// The text of fd, at most max_bytes bytes; false with err set on a read
// error, or with too_long set when there is more.
bool ReadAllFd(int fd, int64_t max_bytes, std::string& out, int& err, bool& too_long) {
  char buf[65536];
  for (;;) {
    const std::size_t n = platform::ReadFull(fd, buf, sizeof buf, err);
    if (static_cast<int64_t>(out.size() + n) > max_bytes) {
      too_long = true;
      return false;
    }
    out.append(buf, n);
    if (err != 0) return false;
    if (n < sizeof buf) return true;
  }
}

// The file opened for reading, or -1 with err set. The open blocks, as
// reading standard input does, so that a FIFO is read once its writer
// comes; a directory is refused with EISDIR (opening one succeeds and only
// the read would fail).
int OpenTextFile(const std::string& path, int& err) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Empty on success, else the error text.
std::string ReadInput(const Options& o, int stdin_fd, std::string& text) {
  int err = 0;
  bool too_long = false;
  const int fd = FromStdin(o) ? stdin_fd : OpenTextFile(*o.file, err);
  const bool read_ok = fd >= 0 && ReadAllFd(fd, o.max_bytes, text, err, too_long);
  if (!FromStdin(o) && fd >= 0) ::close(fd);
  if (too_long)
    return SourceName(o) + " - longer than " + std::to_string(o.max_bytes) + " bytes (--max-bytes)";
  if (!read_ok) return SourceName(o) + " - " + std::strerror(err != 0 ? err : EIO);
  return {};
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    if (end > start && text[end - 1] == '\r' && end < text.size()) --end;
    lines.push_back(text.substr(start, end - start));
    start = next;
  }
  return lines;
}

// Consecutive lines, a new body begun before a line that would take the
// current one past max_bytes (each line counted with its CR).
std::vector<Body> SplitParts(const std::vector<std::string>& lines, int max_bytes) {
  std::vector<Body> parts(1);
  std::size_t bytes = 0;
  for (const std::string& line : lines) {
    const std::size_t need = line.size() + 1;
    if (!parts.back().empty() && bytes + need > static_cast<std::size_t>(max_bytes)) {
      parts.emplace_back();
      bytes = 0;
    }
    parts.back().push_back(line);
    bytes += need;
  }
  return parts;
}

bool IsBlankLine(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

// The text read, checked and cut into the messages' bodies; empty on
// success, else the error text.
std::string ReadBodies(const Options& o, int stdin_fd, std::vector<Body>& bodies) {
  std::string text;
  if (std::string bad = ReadInput(o, stdin_fd, text); !bad.empty()) return bad;
  const std::vector<std::string> lines = SplitLines(text);
  if (std::all_of(lines.begin(), lines.end(), IsBlankLine))
    return SourceName(o) + " - the text is empty";
  // A NUL ends the text of a *.MSG message and a line of the others.
  if (text.find('\0') != std::string::npos) return SourceName(o) + " - the text holds a NUL byte";
  bodies = SplitParts(lines, o.split);
  return {};
}

// Why the base failed, for a person: the library's error text and, when the
// system gave one, its reason ("(jam) can't create JHR (Permission denied)").
std::string BaseFailure(int32_t code, int sys_errno) {
  std::string text = code != 0 ? ErrorText(code) : std::string();
  if (sys_errno != 0) {
    const std::string reason = std::strerror(sys_errno);
    text = text.empty() ? reason : text + " (" + reason + ")";
  }
  return text.empty() ? std::string("failed, and the base gave no reason") : text;
}

std::string BaseFailure(MessageBase& base) {
  return BaseFailure(base.GetError(), base.GetSysErrno());
}

// A base that is not there at all: the open found no presence file (or
// directory) of the identifier's format. Only such a base is created, and
// only when asked to; one that is there but incomplete is not created over.
bool IsAbsentBase(const std::string& id, int32_t code) {
  const FormatDescription* format = FormatOfId(id);
  return format != nullptr && format->MeansAbsent(code);
}

// The base opened, or created when it is absent and create is set; empty on
// success, else the error text.
std::string OpenOrCreate(MessageBase& base, const Options& o) {
  if (base.OpenBase(o.path)) return {};
  if (!IsAbsentBase(o.base_id, base.GetError())) return BaseFailure(base);
  if (!o.create) return "no such base (--create makes a new one)";
  if (!base.CreateBase(o.path)) return BaseFailure(base);
  return {};
}

// The base opened (or created), waiting for its lock as long as --wait
// says; empty on success, else the error text.
std::string OpenForPosting(const Options& o, std::unique_ptr<MessageBase>& base) {
  if (!NewBaseById(o.base_id, base)) return ErrorText(OpenError);
  SetWriteLockWait(o.wait_ms);
  return OpenOrCreate(*base, o);
}

// The subject of part k of n: the subject, cut (never inside a UTF-8
// character) so that " (k/n)" fits the 71 bytes.
std::string PartSubject(const std::string& subject, std::size_t part, std::size_t parts) {
  if (parts == 1) return subject;
  const std::string suffix =
      std::string("(") + std::to_string(part) + "/" + std::to_string(parts) + ")";
  std::size_t keep =
      std::min(subject.size(), kMaxSubject - std::min(kMaxSubject, suffix.size() + 1));
  if (keep < subject.size()) {
    while (keep > 0 && (static_cast<unsigned char>(subject[keep]) & 0xC0) == 0x80)
      --keep;
  }
  std::string s = subject.substr(0, keep);
  if (!s.empty()) s += ' ';
  return s + suffix;
}

// Everything before the body: names, subject, attributes (local, not yet
// sent, so that the tosser exports it), addresses and the PID line.
void WriteHeader(MessageBase& base, const Options& o, const std::string& subject) {
  const bool netmail = o.dest.has_value();
  base.SetAreaType(netmail ? 0 : 1);
  base.SetFrom(o.from);
  base.SetTo(o.to);
  base.SetSubj(subject);
  base.SetAttr(AttrLocal, true);
  base.SetAttr(AttrSent, false);
  if (netmail) {
    base.SetAddrs(*o.orig, *o.dest, true);
  } else {
    base.SetOrigAddr(*o.orig, true);
  }
  base.AddKludge("\x01PID: " + NameAndVersion());
}

// The body after the lines the header added, and for echomail the tear and
// origin lines.
void WriteBody(MessageBase& base, const Options& o, const Body& body) {
  base.SeekText(base.GetTextSize());
  // Body lines are stored whole (WriteLine would cut them at 255).
  for (const std::string& line : body) {
    for (std::size_t at = 0; at < line.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, line.size() - at);
      base.WriteText(line.data() + at, static_cast<uint16_t>(n));
    }
    base.WriteText("\r", 1);
  }
  if (o.dest) return;
  base.WriteLine("--- " + NameAndVersion());
  base.WriteOrigin(*o.orig, o.origin.empty() ? std::string(kProgram) : o.origin);
}

// The error of a failed message write. The base is closed at once: closing
// tries the lock once more, and must not wait for it again.
std::string AbandonBase(std::unique_ptr<MessageBase>& base) {
  const std::string why = BaseFailure(*base);
  SetWriteLockWait(0);
  base.reset();
  return why;
}

// " (2 of 3 stored)" after a failure, when some messages were stored.
std::string StoredSoFar(std::size_t stored, std::size_t parts) {
  if (stored == 0) return {};
  return " (" + std::to_string(stored) + " of " + std::to_string(parts) + " stored)";
}

// One message per body; empty on success, else the error text (after a
// failed write the base is closed and base is empty). state_errno: the
// first failure to keep a MSGID serial in the state file.
std::string StoreMessages(const Options& o, const std::vector<Body>& bodies,
                          std::unique_ptr<MessageBase>& base, int& state_errno) {
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (!base->CreateMsg()) {
      return "cannot add a message - " + BaseFailure(*base) + StoredSoFar(i, bodies.size());
    }
    WriteHeader(*base, o, PartSubject(o.subject, i + 1, bodies.size()));
    if (state_errno == 0) state_errno = MsgIdStateErrno();
    WriteBody(*base, o, bodies[i]);
    if (!base->WriteMsg()) return AbandonBase(base) + StoredSoFar(i, bodies.size());
    base->CloseMsg();
  }
  return {};
}

// Empty on success, else the error text. The error code is sticky: only a
// code the close leaves is its failure.
std::string CloseAfterPosting(MessageBase& base) {
  const int32_t code_before = base.GetError();
  base.CloseBase();
  const int32_t close_code = base.GetError();
  return close_code != code_before ? BaseFailure(close_code, base.GetSysErrno()) : std::string();
}

// The echo toss log, opened for appending before the base is touched, so
// that a log that cannot be written stops the post with nothing stored.
class EchoTossLog {
 public:
  ~EchoTossLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Empty on success, else the error text.
  std::string Open(const std::string& path) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd_ < 0) return "echo toss log " + path + " - " + std::strerror(errno);
    return {};
  }
  // The tag and a line end in one write, which O_APPEND puts at the end as
  // a whole even while the tosser or another poster writes the same log.
  std::string Append(const std::string& tag) {
    const std::string line = tag + "\n";
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) return {};
    const int err = n < 0 ? errno : ENOSPC;
    return "stored, but the echo toss log " + path_ + " - " + std::strerror(err);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

Env ProcessEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

}  // namespace

// Everything that can be checked without the base is checked before it is
// opened, so that bad input leaves it untouched.
int RunPost(const std::vector<std::string>& args, const PostIo& io) {
  Reporter report(io.err);
  if (args.empty()) return report.Fail(kPostBadInput, kUsage);
  const Env env = io.env ? io.env : ProcessEnv();
  Options o;
  std::string bad = ParseArgs(args, o);
  if (bad == "?")
    return report.Fail(kPostBadInput, "Try 'kwibbler-post --help' for more information.");
  if (bad.empty() && (o.help || o.version)) return PrintHelpOrVersion(o, io.out, report);
  if (bad.empty()) bad = CheckOptions(o);
  if (!bad.empty()) return report.Fail(kPostBadInput, bad);

  bool echo = false;
  bad = ResolveArea(o, env, echo);
  if (!bad.empty()) return report.Fail(kPostBaseError, bad);
  bad = CheckBaseId(o);
  std::vector<Body> bodies;
  if (bad.empty()) bad = ReadBodies(o, io.stdin_fd, bodies);
  if (!bad.empty()) return report.Fail(kPostBadInput, bad);

  EchoTossLog toss_log;
  const bool tell_tosser = echo && o.echotoss.has_value();
  if (tell_tosser) {
    bad = toss_log.Open(*o.echotoss);
    if (!bad.empty()) return report.Fail(kPostBaseError, bad);
  }
  const std::string state = o.msgid_state ? *o.msgid_state : DefaultMsgIdStateFile(env);
  SetMsgIdStateFile(state);

  std::unique_ptr<MessageBase> base;
  // No place for the state at all (no $HOME): said like a state file that
  // cannot be used.
  int state_errno = state.empty() ? ENOENT : 0;
  bad = OpenForPosting(o, base);
  if (bad.empty()) bad = StoreMessages(o, bodies, base, state_errno);
  if (bad.empty()) bad = CloseAfterPosting(*base);
  SetMsgIdStateFile("");
  if (state_errno != 0) {
    report.Fail(kPostOk, "MSGID state " + (state.empty() ? std::string("(no $HOME)") : state) +
                             " - " + std::strerror(state_errno) +
                             "; serials kept apart by the clock alone");
  }
  if (!bad.empty()) return report.Fail(kPostBaseError, o.base_id + " - " + bad);
  if (tell_tosser) {
    bad = toss_log.Append(o.area);
    if (!bad.empty()) return report.Fail(kPostBaseError, bad);
  }
  return kPostOk;
}

}  // namespace kw
