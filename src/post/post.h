// kwibbler-post: a text (a file or standard input) stored into a message base
// through the opener and MessageBase, as one message or, when it is longer
// than the split size, as several messages cut at line boundaries whose
// subjects end in "(1/3)", "(2/3)", ...
//
// Each message: from, to and subject as given; both dates the local time; a
// MSGID line with the origin address and a new serial and a PID line naming
// the program; the local attribute set (sent clear) so that the tosser
// exports it; the text's lines (LF or CR LF) stored as CR lines. Echomail
// ends with a tear line and " * Origin: TEXT (ADDRESS)"; with --dest the
// message is netmail and carries INTL, FMPT and TOPT lines instead.
//
// Everything is checked before the base is touched, so bad input leaves the
// base unchanged. A base that does not exist yet (the first file of a JAM or
// Squish base, or the directory of a *.MSG area, is missing) is created.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"

namespace kw {

// Exit codes of RunPost.
enum : int {
  kPostOk = 0,
  kPostBadInput = 1,   // options, addresses, the text
  kPostBaseError = 2,  // the base could not be opened, created or written
};

inline constexpr int kDefaultSplit = 15000;

struct PostIo {
  platform::Console* out = nullptr;  // --help and --version
  platform::Console* err = nullptr;  // error lines
  int stdin_fd = 0;                  // the text when no file (or "-") is named
};

// args are the command-line arguments without the program name. "--help"
// (or "-h") and "--version" as the only argument print the usage or the
// version to out and return 0.
int RunPost(const std::vector<std::string>& args, const PostIo& io);

}  // namespace kw
