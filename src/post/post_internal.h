// kwibbler-post's parts shared between its source files: the options a run
// gathers, the error reporter, and the steps RunPost takes in order (parse
// and check the options, resolve the area, read the text, store it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "areas/config_source.h"
#include "msgbase/address.h"
#include "msgbase/message_base.h"
#include "msgbase/write_lock.h"
#include "platform/console.h"
#include "post/post.h"

namespace kw::post_detail {

inline constexpr char kProgram[] = "kwibbler-post";
inline constexpr char kUsage[] =
    "usage: kwibbler-post <base id> --from NAME --orig ADDRESS [OPTION]... [FILE]\n"
    "   or: kwibbler-post --area TAG --from NAME --orig ADDRESS [OPTION]... [FILE]";

// The widths the narrowest formats (*.MSG, Squish) and packets hold, in bytes.
inline constexpr std::size_t kMaxName = 35;
inline constexpr std::size_t kMaxSubject = 71;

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

// The environment a run reads ($FIDOCONFIG, the MSGID state's variables).
using Env = std::function<std::optional<std::string>(const std::string& name)>;

// "kwibbler-post 1.1", as --version prints it and the PID and tear lines carry it.
std::string NameAndVersion();

// One whole line on console, if there is one.
void WriteWholeLine(platform::Console* console, const std::string& text);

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
int PrintHelpOrVersion(const Options& o, platform::Console* out, Reporter& report);

// The options of args into o; empty on success, "?" after getopt_long's own
// message, else the error text.
std::string ParseArgs(const std::vector<std::string>& args, Options& o);

// What no single option can tell: the base id, the required options and the
// header widths.
std::string CheckOptions(Options& o);

// The base id's kind and path; empty on success, else the error text.
std::string CheckBaseId(Options& o);

// With --area: the area's base id from the tosser's configuration, and the
// echo toss log its configuration names. Empty on success, else the error
// text.
std::string ResolveArea(Options& o, const Env& env, bool& echo);

// The echo toss log, opened for appending before the base is touched, so
// that a log that cannot be written stops the post with nothing stored.
class EchoTossLog {
 public:
  EchoTossLog() = default;
  EchoTossLog(const EchoTossLog&) = delete;
  EchoTossLog& operator=(const EchoTossLog&) = delete;
  ~EchoTossLog();
  // Empty on success, else the error text.
  std::string Open(const std::string& path);
  // The tag and a line end in one write, which O_APPEND puts at the end as
  // a whole even while the tosser or another poster writes the same log.
  std::string Append(const std::string& tag);

 private:
  std::string path_;
  int fd_ = -1;
};

// The text read, checked and cut into the messages' bodies; empty on
// success, else the error text.
std::string ReadBodies(const Options& o, int stdin_fd, std::vector<Body>& bodies);

// The base opened (or created), waiting for its lock as long as --wait
// says; empty on success, else the error text.
std::string OpenForPosting(const Options& o, std::unique_ptr<MessageBase>& base);

// One message per body; empty on success, else the error text (after a
// failed write the base is closed and base is empty). state_errno: the
// first failure to keep a MSGID serial in the state file.
std::string StoreMessages(const Options& o, const std::vector<Body>& bodies,
                          std::unique_ptr<MessageBase>& base, int& state_errno);

// Empty on success, else the error text. The error code is sticky: only a
// code the close leaves is its failure.
std::string CloseAfterPosting(MessageBase& base);

}  // namespace kw::post_detail
