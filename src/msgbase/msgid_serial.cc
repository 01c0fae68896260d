// MSGID serials: the clock in seconds, raised past the last serial given out
// by this process and, under its lock, by every process sharing the state
// file.
#include "msgbase/msgid_serial.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/clock.h"
#include "platform/fs.h"

namespace kw {

namespace {

constexpr int64_t kLockWaitMs = 10000;
// The state: 8 hex digits and a line end.
constexpr std::size_t kStateBytes = 9;

struct SerialState {
  std::mutex mutex;
  SerialClock clock;
  std::string file;
  int64_t last = -1;  // the last serial this process gave out; -1: none
  int state_errno = 0;
};

SerialState& State() {
  static SerialState state;
  return state;
}

int64_t SystemSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The serial a state file's bytes hold; -1 when they hold none (an empty or
// damaged file, which then counts as no serial given out yet).
int64_t ParseState(const char* bytes, std::size_t n) {
  int64_t v = 0;
  std::size_t digits = 0;
  for (; digits < n && digits < 8; ++digits) {
    const int d = HexDigit(bytes[digits]);
    if (d < 0) break;
    v = v * 16 + d;
  }
  return digits == 8 ? v : -1;
}

// The directories above path, created where missing; false with err.
bool MakeParents(const std::string& path, int& err) {
  std::size_t at = path.find('/', 1);
  while (at != std::string::npos) {
    const std::string dir = path.substr(0, at);
    platform::FileInfo info;
    int stat_err = 0;
    if (!platform::StatPath(dir, info, stat_err)) {
      if (!platform::MakeDirectory(dir, err) && err != EEXIST) return false;
      err = 0;
    }
    at = path.find('/', at + 1);
  }
  return true;
}

// The state file opened for reading and writing, created when missing
// (never truncated); -1 with err.
int OpenState(const std::string& path, int& err) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    err = 0;
    int fd = platform::OpenFile(path, platform::Access::kReadWrite, err, false);
    if (fd >= 0 || err != ENOENT) return fd;
    if (!MakeParents(path, err)) return -1;
    fd = platform::OpenFile(path, platform::Access::kCreateNew, err, false);
    if (fd >= 0 || err != EEXIST) return fd;  // EEXIST: another process made it first
  }
  return -1;
}

bool LockState(int fd, int& err) {
  const int64_t deadline = MonotonicMilliseconds() + kLockWaitMs;
  for (;;) {
    err = 0;
    switch (platform::TryLockFirstByte(fd, err)) {
      case platform::LockResult::kLocked:
        return true;
      case platform::LockResult::kFailed:
        if (err == 0) err = ENOLCK;
        return false;
      case platform::LockResult::kBusy:
        break;
    }
    if (MonotonicMilliseconds() >= deadline) {
      err = EWOULDBLOCK;
      return false;
    }
    SleepMilliseconds(1);
  }
}

std::string StateText(uint32_t serial) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(kStateBytes, '\n');
  for (int i = 7; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kHex[serial & 15u];
    serial >>= 4;
  }
  return text;
}

// The serial after floor and the one the file holds, written back before
// the lock is given up; false with err when the file cannot be used (next
// is then untouched).
bool NextFromFile(const std::string& path, int64_t floor, int64_t& next, int& err) {
  const int fd = OpenState(path, err);
  if (fd < 0) return false;
  bool ok = LockState(fd, err);
  if (ok) {
    char bytes[32];
    const std::size_t n = platform::ReadFullAt(fd, bytes, sizeof bytes, 0, err);
    ok = err == 0;
    int64_t candidate = floor;
    if (ok) {
      const int64_t stored = ParseState(bytes, n);
      if (stored >= 0) candidate = std::max(candidate, stored + 1);
      const std::string text = StateText(static_cast<uint32_t>(candidate));
      ok = platform::SeekFile(fd, 0, err) &&
           platform::WriteFull(fd, text.data(), text.size(), err) == text.size() && err == 0 &&
           (n <= kStateBytes || platform::TruncateFile(fd, kStateBytes, err));
      if (ok) next = candidate;
    }
    platform::UnlockFirstByte(fd);
  }
  platform::CloseFile(fd);
  return ok;
}

}  // namespace

void SetMsgIdClock(SerialClock clock) {
  SerialState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.clock = std::move(clock);
}

void SetMsgIdStateFile(std::string path) {
  SerialState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.file = std::move(path);
  s.state_errno = 0;
}

std::string MsgIdStateFile() {
  SerialState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  return s.file;
}

std::string DefaultMsgIdStateFile(const EnvGetter& env) {
  auto value = [&env](const char* name) {
    std::optional<std::string> v = env ? env(name) : std::nullopt;
    return v.value_or(std::string());
  };
  if (std::string own = value("KWIBBLER_MSGID_STATE"); !own.empty()) return own;
  if (std::string xdg = value("XDG_STATE_HOME"); !xdg.empty() && xdg[0] == '/')
    return xdg + "/kwibbler/msgid";
  if (std::string home = value("HOME"); !home.empty()) return home + "/.local/state/kwibbler/msgid";
  return {};
}

int MsgIdStateErrno() {
  SerialState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  return s.state_errno;
}

uint32_t NextMsgIdSerial() {
  SerialState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  const int64_t now = s.clock ? s.clock() : SystemSeconds();
  int64_t next = std::max<int64_t>(now, s.last + 1);
  s.state_errno = 0;
  if (!s.file.empty()) {
    int err = 0;
    if (!NextFromFile(s.file, next, next, err)) s.state_errno = err != 0 ? err : EIO;
  }
  // Serials are 32 bits: past 2106 they start again from 0.
  next &= 0xFFFFFFFFll;
  s.last = next;
  return static_cast<uint32_t>(next);
}

void ForgetMsgIdSerials() {
  SerialState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.last = -1;
}

}  // namespace kw
