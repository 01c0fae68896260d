// Support for the fault-injection tests: bases of the three formats filled
// through the library, a read-back of every message, and child processes in
// which writes meet a file size limit or run without root's rights.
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

#include "msgbase/errors.h"
#include "msgbase/message_base.h"
#include "opener/opener.h"
#include "test_files.h"

namespace kwfault {

// One format of the table the tests run over.
struct Format {
  const char* name;
  char kind;              // identifier letter
  int32_t write_error;    // code a failed write leaves; 0: only false
  const char* base_name;  // the path below the test directory
};

inline const Format kFormats[] = {
    {"jam", 'J', kw::kErrJamStream, "base"},
    {"squish", 'S', kw::kErrSqData, "base"},
    {"msgdir", 'M', 0, "area"},
};

// How GoogleTest shows a Format parameter.
inline void PrintTo(const Format& f, std::ostream* os) {
  *os << f.name;
}

inline std::string BaseId(const Format& f, const kwtest::TempDir& dir) {
  return std::string(1, f.kind) + (dir / f.base_name);
}

// What a reader sees of one message.
struct Seen {
  int32_t num = 0;
  std::string from;
  std::string subj;
  std::string text;
  bool operator==(const Seen&) const = default;
};

inline std::string TextOf(kw::MessageBase& b) {
  std::string out(static_cast<std::size_t>(b.GetTextSize()), '\0');
  b.SeekText(0);
  std::size_t done = 0;
  while (done < out.size()) {
    const auto n = static_cast<uint16_t>(std::min<std::size_t>(out.size() - done, 60000));
    b.ReadText(out.data() + done, n);
    done += n;
  }
  return out;
}

// Every message a read-only open walks to, in order; messages that fail to
// load are left out.
inline std::vector<Seen> ReadAll(const std::string& id) {
  std::vector<Seen> out;
  std::unique_ptr<kw::MessageBase> b;
  if (!kw::OpenBaseById(id, b, /*read_only=*/true)) return out;
  for (b->SeekMsg(1); b->HasMsg(); b->NextMsg()) {
    if (!b->OpenMsg()) continue;
    Seen s;
    s.num = b->GetMsgNum();
    b->GetFrom(s.from);
    b->GetSubj(s.subj);
    s.text = TextOf(*b);
    out.push_back(s);
    (void)b->CloseMsg();
  }
  (void)kw::CloseBaseById(b);
  return out;
}

// Stores one message on an open base; false when any step fails.
inline bool StoreMessage(kw::MessageBase& b, const std::string& from, const std::string& tid,
                         const kw::FtnAddress& orig, int body_lines) {
  if (!b.CreateMsg()) return false;
  b.SetFrom(from);
  b.SetTo("All");
  b.SetSubj("About " + from);
  b.SetOrigAddr(orig, true);
  b.AddKludge("\x01TID: " + tid);
  for (int i = 0; i < body_lines; ++i)
    b.WriteLine("Body line " + std::to_string(i) + " of " + from);
  const bool ok = b.WriteMsg();
  (void)b.CloseMsg();
  return ok;
}

// A new base holding count messages from 2:5020/1 upwards.
inline bool MakeBase(const std::string& id, int count, const std::string& tid = "kwtest 1") {
  kw::BaseKind kind;
  std::string path;
  kw::SplitBaseId(id, kind, path);
  if (kind == kw::kBaseMsgDir) std::filesystem::create_directories(path);
  std::unique_ptr<kw::MessageBase> b;
  if (!kw::NewBaseById(id, b) || !b->CreateBase(path)) return false;
  (void)kw::CloseBaseById(b);
  if (!kw::OpenBaseById(id, b)) return false;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    ok = StoreMessage(*b, "Sysop " + std::to_string(i + 1), tid,
                      kw::FtnAddress{2, 5020, static_cast<int16_t>(i + 1), 0}, 3);
  }
  return kw::CloseBaseById(b) && ok;
}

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
