// kwibbler-post: a text (a file or standard input) stored into a message base
// through the opener and MessageBase, as one message or, when it is longer
// than the split size, as several messages cut at line boundaries whose
// subjects end in "(1/3)", "(2/3)", ...
//
// The base is named by its id, or with --area by an area tag of the tosser's
// configuration (a fidoconfig or a crashmail configuration), whose base it
// then is. A base that does not exist is created only with --create.
//
// Each message: from, to and subject as given; both dates the local time; a
// MSGID line with the origin address and a new serial (kept in a per-user
// state file so that no two runs repeat one) and a PID line naming the
// program; the local attribute set (sent clear) so that the tosser exports
// it; the text's lines (LF or CR LF) stored as CR lines. Echomail ends with a
// tear line and " * Origin: TEXT (ADDRESS)"; with --dest the message is
// netmail and carries INTL, FMPT and TOPT lines instead. After echomail is
// stored, the area's tag is appended to the tosser's echo toss log when one
// is named (--echotoss, or the fidoconfig's EchoTossLog with --area).
//
// Everything is checked before the base is touched, so bad input leaves the
// base unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"

namespace kw {

// Exit codes of RunPost.
enum : int {
  kPostOk = 0,
  kPostBadInput = 1,   // options, addresses, the text
  kPostBaseError = 2,  // the base, the configuration, the echo toss log or the output failed
};

inline constexpr int kDefaultSplit = 15000;
// The longest text read, unless --max-bytes says otherwise.
inline constexpr int64_t kDefaultMaxBytes = 1024 * 1024;

struct PostIo {
  platform::Console* out = nullptr;  // --help and --version
  platform::Console* err = nullptr;  // error lines
  int stdin_fd = 0;                  // the text when no file (or "-") is named
  // The environment ($FIDOCONFIG, the MSGID state's variables); empty: the
  // process's own.
  std::function<std::optional<std::string>(const std::string& name)> env;
};

// args are the command-line arguments without the program name. "--help"
// (or "-h") and "--version" print the help or the version to out and return
// 0, or kPostBaseError when out cannot be written.
int RunPost(const std::vector<std::string>& args, const PostIo& io);

}  // namespace kw
