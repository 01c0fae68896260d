// Test support: another process that holds, or tries, the classic fcntl
// write lock on byte 0 of a file, the way other FidoNet writers lock a base.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kwtest {

inline int LockFirstByte(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return ::fcntl(fd, F_SETLK, &lock);
}

// A child process holding the lock on path from construction until Release
// (or destruction), or for hold_ms milliseconds when that is positive.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path, int hold_ms = 0) {
    int ready[2];
    int stop[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(stop) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      const int fd = ::open(path.c_str(), O_RDWR);
      const char ok = (fd >= 0 && LockFirstByte(fd) == 0) ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      if (hold_ms > 0) {
        ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
      } else {
        char c;
        (void)!::read(stop[0], &c, 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char ok = '0';
    if (pid_ > 0 && ::read(ready[0], &ok, 1) == 1) locked_ = ok == '1';
    ::close(ready[0]);
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool locked() const { return locked_; }

  void Release() {
    if (stop_ >= 0) ::close(stop_);
    stop_ = -1;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool locked_ = false;
};

// Whether another process can take the lock on path right now.
inline bool OtherProcessCanLock(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    ::_exit(fd >= 0 && LockFirstByte(fd) == 0 ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kwtest
