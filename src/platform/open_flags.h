// The open(2) flags of an access mode, for the two places that open files:
// by path (fs_posix.cc) and relative to a held directory (dir_fd.cc).
#pragma once

#include <fcntl.h>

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

}  // namespace kw::platform
