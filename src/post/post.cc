// kwibbler-post: options, the text, and storing it as messages.
#include "post/post.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "msgbase/errors.h"
#include "msgbase/write_lock.h"
#include "opener/opener.h"
#include "platform/fs.h"

namespace kw {

namespace {

constexpr char kProgram[] = "kwibbler-post";
constexpr char kVersion[] = KW_VERSION;
constexpr char kUsage[] =
    "usage: kwibbler-post <base id> --from NAME --orig ADDRESS [--to NAME] [--subject TEXT] "
    "[--origin TEXT] [--dest ADDRESS] [--split BYTES] [--wait SECONDS] [FILE | -]";

// The widths the narrowest formats (*.MSG, Squish) and packets hold.
constexpr std::size_t kMaxName = 35;
constexpr std::size_t kMaxSubject = 71;
constexpr std::size_t kChunk = 32768;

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
  int32_t wait_ms = kDefaultWriteLockWait;
  std::optional<std::string> file;  // not given, empty or "-": standard input
};

// The body lines of one message.
using Body = std::vector<std::string>;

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

bool IsHelpOrVersion(const std::vector<std::string>& args) {
  return args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version");
}

int PrintHelpOrVersion(const std::string& arg, platform::Console* out) {
  WriteWholeLine(out, arg == "--version" ? NameAndVersion() : std::string(kUsage));
  return kPostOk;
}

// A full address Z:N/F or Z:N/F.P (a domain after "@" is dropped).
bool ParseFullAddress(const std::string& text, FtnAddress& a) {
  ClearAddr(a);
  const std::string_view s = std::string_view(text).substr(0, text.find('@'));
  if (s.find(':') == std::string_view::npos || s.find('/') == std::string_view::npos) return false;
  return StrToAddr(text, a) && a.Zone > 0 && a.Net >= 0 && a.Node >= 0 && a.Point >= 0;
}

bool ParseCount(const std::string& text, int min, int max, int& out) {
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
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

// The options whose value is taken as it is.
constexpr std::pair<std::string_view, std::string Options::*> kTextOptions[] = {
    {"--from", &Options::from},
    {"--to", &Options::to},
    {"--subject", &Options::subject},
    {"--origin", &Options::origin},
};

// Each option below: empty on success, else the error text.
std::string SetAddress(const std::string& option, const std::string& value,
                       std::optional<FtnAddress>& out) {
  FtnAddress a;
  if (!ParseFullAddress(value, a)) return BadValue("address", option, value);
  out = a;
  return {};
}

std::string SetSplit(const std::string& option, const std::string& value, Options& o) {
  if (!ParseCount(value, 1, 100000000, o.split)) return BadValue("size", option, value);
  return {};
}

std::string SetWait(const std::string& option, const std::string& value, Options& o) {
  int seconds = 0;
  if (!ParseCount(value, 0, 86400, seconds)) return BadValue("time", option, value);
  o.wait_ms = seconds * 1000;
  return {};
}

std::string SetOption(const std::string& option, const std::string& value, Options& o) {
  for (const auto& [name, member] : kTextOptions) {
    if (option != name) continue;
    o.*member = value;
    return {};
  }
  if (option == "--orig") return SetAddress(option, value, o.orig);
  if (option == "--dest") return SetAddress(option, value, o.dest);
  if (option == "--split") return SetSplit(option, value, o);
  if (option == "--wait") return SetWait(option, value, o);
  return "unknown option " + option;
}

// "--NAME"; "-" and "--" are operands.
bool IsOption(const std::string& arg) {
  return arg.size() > 2 && arg.compare(0, 2, "--") == 0;
}

// args[i] as "--NAME=VALUE" or "--NAME VALUE" (moving i past the value).
// Every option takes a value, so an unknown one at the end is reported as
// missing its value.
std::string TakeOption(const std::vector<std::string>& args, std::size_t& i, Options& o) {
  std::string option = args[i];
  std::string value;
  const std::size_t eq = option.find('=');
  if (eq != std::string::npos) {
    value = option.substr(eq + 1);
    option.resize(eq);
  } else if (i + 1 < args.size()) {
    value = args[++i];
  } else {
    return option + " needs a value";
  }
  return SetOption(option, value, o);
}

// The base id, then the file. An empty argument in the base id's place leaves
// the place open for the next one.
std::string TakeOperand(const std::string& arg, Options& o) {
  if (o.base_id.empty()) {
    o.base_id = arg;
  } else if (!o.file) {
    o.file = arg;
  } else {
    return "more than one file: \"" + arg + "\"";
  }
  return {};
}

// What no single option can tell: the base id, the required options and the
// header widths.
std::string CheckOptions(Options& o) {
  if (o.base_id.empty()) return "no base named";
  BaseKind kind;
  SplitBaseId(o.base_id, kind, o.path);
  if (kind == kBaseUnknown || o.path.empty())
    return o.base_id + " - " + ErrorText(kErrOpenUnrecognizedId);
  if (o.from.empty()) return "--from is required";
  if (!o.orig) return "--orig is required";
  if (o.from.size() > kMaxName) return "--from is longer than 35 characters";
  if (o.to.size() > kMaxName) return "--to is longer than 35 characters";
  if (o.subject.size() > kMaxSubject) return "--subject is longer than 71 characters";
  return {};
}

// Empty on success, else the error text.
std::string ParseArgs(const std::vector<std::string>& args, Options& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string bad = IsOption(args[i]) ? TakeOption(args, i, o) : TakeOperand(args[i], o);
    if (!bad.empty()) return bad;
  }
  return CheckOptions(o);
}

bool FromStdin(const Options& o) {
  return !o.file || o.file->empty() || *o.file == "-";
}

// What errors about the text name.
std::string SourceName(const Options& o) {
  return FromStdin(o) ? std::string("standard input") : *o.file;
}

// The whole text of fd; false with err set on a read error.
bool ReadAllFd(int fd, std::string& out, int& err) {
  char buf[65536];
  for (;;) {
    const std::size_t n = platform::ReadFull(fd, buf, sizeof buf, err);
    out.append(buf, n);
    if (err != 0) return false;
    if (n < sizeof buf) return true;
  }
}

// The file opened for reading, or -1 with err set. A directory is refused
// with EISDIR before it is opened: opening one for reading succeeds and only
// the read would fail.
int OpenTextFile(const std::string& path, int& err) {
  platform::FileInfo info;
  if (platform::StatPath(path, info, err) && info.is_dir) err = EISDIR;
  return err == 0 ? platform::OpenFile(path, platform::Access::kRead, err, false) : -1;
}

// Empty on success, else the error text.
std::string ReadInput(const Options& o, int stdin_fd, std::string& text) {
  int err = 0;
  const int fd = FromStdin(o) ? stdin_fd : OpenTextFile(*o.file, err);
  const bool read_ok = fd >= 0 && ReadAllFd(fd, text, err);
  if (!FromStdin(o) && fd >= 0) platform::CloseFile(fd);
  if (!read_ok) return SourceName(o) + " - " + std::strerror(err);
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

// A JAM or Squish base without its first file, or a *.MSG area without its
// directory, is created; every other failure to open is an error.
bool OpenOrCreate(MessageBase& base, const std::string& path) {
  if (base.OpenBase(path)) return true;
  const int32_t code = base.GetError();
  if (code != kErrJamAbsentJhr && code != kErrSqAbsentSqd && code != kErrMsgWrongPath) return false;
  return base.CreateBase(path);
}

// The base opened (or created), waiting for its lock as long as --wait
// says; empty on success, else the error text.
std::string OpenForPosting(const Options& o, std::unique_ptr<MessageBase>& base) {
  if (!NewBaseById(o.base_id, base)) return ErrorText(OpenError);
  SetWriteLockWait(o.wait_ms);
  if (!OpenOrCreate(*base, o.path)) return ErrorText(base->GetError());
  return {};
}

std::string PartSubject(const std::string& subject, std::size_t part, std::size_t parts) {
  if (parts == 1) return subject;
  const std::string suffix =
      std::string("(") + std::to_string(part) + "/" + std::to_string(parts) + ")";
  std::string s = subject.substr(0, kMaxSubject - std::min(kMaxSubject, suffix.size() + 1));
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
  const int32_t code = base->GetError();
  SetWriteLockWait(0);
  base.reset();
  return ErrorText(code);
}

// " (2 of 3 stored)" after a failure, when some messages were stored.
std::string StoredSoFar(std::size_t stored, std::size_t parts) {
  if (stored == 0) return {};
  return " (" + std::to_string(stored) + " of " + std::to_string(parts) + " stored)";
}

// One message per body; empty on success, else the error text (after a
// failed write the base is closed and base is empty).
std::string StoreMessages(const Options& o, const std::vector<Body>& bodies,
                          std::unique_ptr<MessageBase>& base) {
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (!base->CreateMsg()) {
      const int32_t code = base->GetError();
      return "cannot add a message" + (code != 0 ? " - " + ErrorText(code) : std::string());
    }
    WriteHeader(*base, o, PartSubject(o.subject, i + 1, bodies.size()));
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
  return close_code != code_before ? ErrorText(close_code) : std::string();
}

}  // namespace

// Everything that can be checked without the base is checked before it is
// opened, so that bad input leaves it untouched.
int RunPost(const std::vector<std::string>& args, const PostIo& io) {
  Reporter report(io.err);
  if (args.empty()) return report.Fail(kPostBadInput, kUsage);
  if (IsHelpOrVersion(args)) return PrintHelpOrVersion(args[0], io.out);
  Options o;
  std::vector<Body> bodies;
  std::string bad = ParseArgs(args, o);
  if (bad.empty()) bad = ReadBodies(o, io.stdin_fd, bodies);
  if (!bad.empty()) return report.Fail(kPostBadInput, bad);

  std::unique_ptr<MessageBase> base;
  bad = OpenForPosting(o, base);
  if (bad.empty()) bad = StoreMessages(o, bodies, base);
  if (bad.empty()) bad = CloseAfterPosting(*base);
  if (!bad.empty()) return report.Fail(kPostBaseError, o.base_id + " - " + bad);
  return kPostOk;
}

}  // namespace kw
