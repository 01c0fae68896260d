// Support for the fault-injection tests: the table of formats (formats.h),
// and child processes in which writes meet a file size limit or run without
// root's rights.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "formats.h"
#include "msgbase/message_base.h"
#include "opener/opener.h"
#include "test_files.h"

namespace kwfault {

using kwtest::BaseId;
using kwtest::Format;
using kwtest::kFormats;
using kwtest::MakeBase;
using kwtest::ReadAll;
using kwtest::Seen;
using kwtest::StoreMessage;
using kwtest::TextOf;

// The size of the largest file under dir.
inline int64_t LargestFile(const std::string& dir) {
  int64_t most = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) most = std::max<int64_t>(most, static_cast<int64_t>(e.file_size()));
  }
  return most;
}

// Runs fn in a child process and returns its exit code (fn's result), or
// 1000 + the signal number when the child died of one. Inside fn only plain
// checks are used: CHILD_CHECK prints the failed condition and returns 1.
inline int InChild(const std::function<int()>& fn) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int rc = fn();
    std::fflush(nullptr);
    _exit(rc);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#define CHILD_CHECK(cond)                                                                 \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "%s:%d: child check failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                                           \
    }                                                                                     \
  } while (0)

// In a child: files may grow to at most limit bytes, and a write past it
// fails with EFBIG instead of raising SIGXFSZ.
inline bool LimitFileSize(int64_t limit) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  return setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

// In a child: gives up root's rights (which ignore file permissions) so that
// a read-only directory or file is read-only here too. True when the process
// runs without them afterwards.
inline bool DropRoot() {
  if (geteuid() != 0) return true;
  return setgid(65534) == 0 && setuid(65534) == 0 && geteuid() != 0;
}

// Child exit code for "this machine cannot run the test" (no unprivileged
// user to switch to).
inline constexpr int kCannotRun = 77;

}  // namespace kwfault
