// Pieces of the POSIX file calls shared by the two places that open and
// read files: by path (fs_posix.cc) and relative to a held directory
// (dir_fd.cc).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include "platform/fs.h"

namespace kw::platform {

inline int OpenFlags(Access access) {
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (access) {
    case Access::kRead:
      flags |= O_RDONLY;
      break;
    case Access::kWrite:
      flags |= O_WRONLY;
      break;
    case Access::kReadWrite:
      flags |= O_RDWR;
      break;
    case Access::kCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case Access::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  return flags;
}

// Repeats call(done) (done: the bytes moved so far) until count bytes are
// moved, a call moves none (the end of the file) or one fails with anything
// but EINTR; err is then its errno.
template <typename Call>
std::size_t TransferAll(std::size_t count, int& err, Call call) {
  err = 0;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t r = call(done);
    if (r < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

}  // namespace kw::platform
