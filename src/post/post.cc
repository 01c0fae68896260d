// kwibbler-post: options, the text, and storing it as messages.
#include "post/post.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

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
  std::string from;
  std::string to = "All";
  std::string subject;
  std::string origin;
  FtnAddress orig{};
  std::optional<FtnAddress> dest;
  int split = kDefaultSplit;
  int32_t wait_ms = kDefaultWriteLockWait;
  std::string file;  // empty or "-": standard input
};

class Reporter {
 public:
  explicit Reporter(platform::Console* err) : err_(err) {}
  int Fail(int code, const std::string& text) {
    if (err_ != nullptr) {
      err_->Write(std::string(kProgram) + ": " + text);
      err_->EndLine();
      err_->Flush();
    }
    return code;
  }

 private:
  platform::Console* err_;
};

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

// Empty on success, else the error text.
std::string ParseArgs(const std::vector<std::string>& args, Options& o) {
  bool have_from = false;
  bool have_orig = false;
  bool have_file = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string value;
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.resize(eq);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return arg + " needs a value";
      }
      if (arg == "--from") {
        o.from = value;
        have_from = true;
      } else if (arg == "--to") {
        o.to = value;
      } else if (arg == "--subject") {
        o.subject = value;
      } else if (arg == "--origin") {
        o.origin = value;
      } else if (arg == "--orig") {
        if (!ParseFullAddress(value, o.orig))
          return std::string("bad address for --orig: \"") + value + "\"";
        have_orig = true;
      } else if (arg == "--dest") {
        FtnAddress d;
        if (!ParseFullAddress(value, d))
          return std::string("bad address for --dest: \"") + value + "\"";
        o.dest = d;
      } else if (arg == "--split") {
        if (!ParseCount(value, 1, 100000000, o.split))
          return std::string("bad size for --split: \"") + value + "\"";
      } else if (arg == "--wait") {
        int seconds = 0;
        if (!ParseCount(value, 0, 86400, seconds))
          return std::string("bad time for --wait: \"") + value + "\"";
        o.wait_ms = seconds * 1000;
      } else {
        return std::string("unknown option ") + arg;
      }
    } else if (o.base_id.empty()) {
      o.base_id = arg;
    } else if (!have_file) {
      o.file = arg;
      have_file = true;
    } else {
      return std::string("more than one file: \"") + arg + "\"";
    }
  }
  if (o.base_id.empty()) return "no base named";
  BaseKind kind;
  std::string path;
  SplitBaseId(o.base_id, kind, path);
  if (kind == kBaseUnknown || path.empty())
    return o.base_id + " - " + ErrorText(kErrOpenUnrecognizedId);
  if (!have_from || o.from.empty()) return "--from is required";
  if (!have_orig) return "--orig is required";
  if (o.from.size() > kMaxName) return "--from is longer than 35 characters";
  if (o.to.size() > kMaxName) return "--to is longer than 35 characters";
  if (o.subject.size() > kMaxSubject) return "--subject is longer than 71 characters";
  return {};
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

std::vector<std::vector<std::string>> SplitParts(const std::vector<std::string>& lines,
                                                 int max_bytes) {
  std::vector<std::vector<std::string>> parts(1);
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

std::string PartSubject(const std::string& subject, std::size_t part, std::size_t parts) {
  if (parts == 1) return subject;
  const std::string suffix =
      std::string("(") + std::to_string(part) + "/" + std::to_string(parts) + ")";
  std::string s = subject.substr(0, kMaxSubject - std::min(kMaxSubject, suffix.size() + 1));
  if (!s.empty()) s += ' ';
  return s + suffix;
}

// A JAM or Squish base without its first file, or a *.MSG area without its
// directory, is created; every other failure to open is an error.
bool OpenOrCreate(MessageBase& base, const std::string& path) {
  if (base.OpenBase(path)) return true;
  const int32_t code = base.GetError();
  if (code != kErrJamAbsentJhr && code != kErrSqAbsentSqd && code != kErrMsgWrongPath) return false;
  return base.CreateBase(path);
}

}  // namespace

int RunPost(const std::vector<std::string>& args, const PostIo& io) {
  Reporter report(io.err);
  if (args.empty()) return report.Fail(kPostBadInput, kUsage);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version")) {
    if (io.out != nullptr) {
      io.out->Write(args[0] == "--version" ? std::string(kProgram) + " " + kVersion
                                           : std::string(kUsage));
      io.out->EndLine();
      io.out->Flush();
    }
    return kPostOk;
  }
  Options o;
  const std::string bad = ParseArgs(args, o);
  if (!bad.empty()) return report.Fail(kPostBadInput, bad);

  std::string text;
  int err = 0;
  const bool from_stdin = o.file.empty() || o.file == "-";
  const std::string source = from_stdin ? std::string("standard input") : o.file;
  int fd = io.stdin_fd;
  if (!from_stdin) {
    platform::FileInfo info;
    if (platform::StatPath(o.file, info, err) && info.is_dir) err = EISDIR;
    fd = err == 0 ? platform::OpenFile(o.file, platform::Access::kRead, err, false) : -1;
  }
  const bool read_ok = fd >= 0 && ReadAllFd(fd, text, err);
  if (!from_stdin && fd >= 0) platform::CloseFile(fd);
  if (!read_ok) return report.Fail(kPostBadInput, source + " - " + std::strerror(err));
  const std::vector<std::string> lines = SplitLines(text);
  bool empty = true;
  for (const std::string& line : lines) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) empty = false;
  }
  if (empty) return report.Fail(kPostBadInput, source + " - the text is empty");
  // A NUL ends the text of a *.MSG message and a line of the others.
  if (text.find('\0') != std::string::npos) {
    return report.Fail(kPostBadInput, source + " - the text holds a NUL byte");
  }
  const auto parts = SplitParts(lines, o.split);

  std::unique_ptr<MessageBase> base;
  if (!NewBaseById(o.base_id, base)) {
    return report.Fail(kPostBaseError, o.base_id + " - " + ErrorText(OpenError));
  }
  BaseKind kind;
  std::string path;
  SplitBaseId(o.base_id, kind, path);
  SetWriteLockWait(o.wait_ms);
  if (!OpenOrCreate(*base, path)) {
    return report.Fail(kPostBaseError, o.base_id + " - " + ErrorText(base->GetError()));
  }

  const bool netmail = o.dest.has_value();
  const std::string pid = std::string("\x01PID: ") + kProgram + " " + kVersion;
  const std::string tear = std::string("--- ") + kProgram + " " + kVersion;
  const std::string origin_text = o.origin.empty() ? std::string(kProgram) : o.origin;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!base->CreateMsg()) {
      const int32_t code = base->GetError();
      return report.Fail(kPostBaseError,
                         o.base_id + " - cannot add a message" +
                             (code != 0 ? std::string(" - ") + ErrorText(code) : std::string()));
    }
    base->SetAreaType(netmail ? 0 : 1);
    base->SetFrom(o.from);
    base->SetTo(o.to);
    base->SetSubj(PartSubject(o.subject, i + 1, parts.size()));
    base->SetAttr(AttrLocal, true);
    base->SetAttr(AttrSent, false);
    if (netmail) {
      base->SetAddrs(o.orig, *o.dest, true);
    } else {
      base->SetOrigAddr(o.orig, true);
    }
    base->AddKludge(pid);
    base->SeekText(base->GetTextSize());
    // Body lines are stored whole (WriteLine would cut them at 255).
    for (const std::string& line : parts[i]) {
      for (std::size_t at = 0; at < line.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, line.size() - at);
        base->WriteText(line.data() + at, static_cast<uint16_t>(n));
      }
      base->WriteText("\r", 1);
    }
    if (!netmail) {
      base->WriteLine(tear);
      base->WriteOrigin(o.orig, origin_text);
    }
    if (!base->WriteMsg()) {
      const int32_t code = base->GetError();
      // Closing tries the lock once more, without waiting again.
      SetWriteLockWait(0);
      base.reset();
      std::string done;
      if (i > 0)
        done = std::string(" (") + std::to_string(i) + " of " + std::to_string(parts.size()) +
               " stored)";
      return report.Fail(kPostBaseError, o.base_id + " - " + ErrorText(code) + done);
    }
    base->CloseMsg();
  }
  // The error code is sticky: only a code the close leaves is its failure.
  const int32_t code_before = base->GetError();
  base->CloseBase();
  const int32_t close_code = base->GetError();
  if (close_code != code_before) {
    return report.Fail(kPostBaseError, o.base_id + " - " + ErrorText(close_code));
  }
  return kPostOk;
}

}  // namespace kw
