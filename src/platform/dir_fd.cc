// DirHandle: listing and opening files relative to a directory descriptor,
// or by path through the installed file system when that is not the real one.
#include "platform/dir_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_io.h"

namespace kw::platform {
namespace {

// The FileSystem::Open checks on a descriptor just opened: a directory is
// EISDIR; anything but an ordinary file is EINVAL. -1 (fd closed) on
// failure, else fd with size set.
int KeepRegular(int fd, int64_t& size, int& err) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return -1;
  }
  size = static_cast<int64_t>(st.st_size);
  return fd;
}

}  // namespace

DirHandle::~DirHandle() {
  Close();
}

bool DirHandle::Open(std::string_view path, int& err) {
  Close();
  err = 0;
  path_ = ResolveCase(path);
  if (path_.empty() || path_.back() != '/') path_ += '/';
  if (&CurrentFileSystem() != &RealFileSystem()) return true;
  int fd;
  do {
    fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return false;
  }
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    err = errno;
    ::close(fd);
    return false;
  }
  stream_ = stream;
  fd_ = ::dirfd(stream);
  return true;
}

void DirHandle::Close() {
  LetGo();
  path_.clear();
}

void DirHandle::LetGo() {
  if (stream_ != nullptr) ::closedir(static_cast<DIR*>(stream_));
  stream_ = nullptr;
  fd_ = -1;
}

bool DirHandle::Direct() const {
  return fd_ >= 0 && &CurrentFileSystem() == &RealFileSystem();
}

bool DirHandle::ListFiles(const std::function<bool(std::string_view)>& wanted,
                          const std::function<void(const std::string&)>& found, int& err) const {
  err = 0;
  if (!Direct()) {
    DirReader reader;
    if (!reader.Open(path_, err)) return false;
    std::string name;
    while (reader.Next(name)) {
      if (name.empty() || name[0] == '.' || !wanted(name)) continue;
      FileInfo info;
      int stat_err = 0;
      if (!StatPath(path_ + name, info, stat_err) || info.is_dir || info.is_special) continue;
      found(name);
    }
    return true;
  }
  // The held stream, from its first entry whatever listed it before: no
  // second descriptor, which a process at its descriptor limit would not
  // get.
  DIR* dir = static_cast<DIR*>(stream_);
  ::rewinddir(dir);
  std::string name;
  for (;;) {
    errno = 0;
    const struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) {
        err = errno;
        return false;
      }
      break;
    }
    if (e->d_name[0] == '.') continue;
    const std::string_view view(e->d_name);
    if (!wanted(view)) continue;
    if (e->d_type != DT_REG) {
      if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
      struct stat st;
      if (::fstatat(fd_, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    name.assign(view);
    found(name);
  }
  return true;
}

int DirHandle::OpenRegularFile(const std::string& name, Access access, int64_t& size,
                               int& err) const {
  err = 0;
  size = 0;
  if (!Direct()) {
    const int fd = platform::OpenRegularFile(path_ + name, access, err, /*resolve_case=*/false);
    if (fd >= 0 && !RegularFileSize(fd, size)) {
      CloseFile(fd);
      err = EINVAL;
      return -1;
    }
    return fd;
  }
  const int flags = OpenFlags(access);
  int fd;
  do {
    fd = ::openat(fd_, name.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    struct stat st;
    // A device without its driver, or a FIFO opened for writing with no
    // reader: not an ordinary file.
    if (err == ENXIO && ::fstatat(fd_, name.c_str(), &st, 0) == 0 && !S_ISDIR(st.st_mode) &&
        !S_ISREG(st.st_mode))
      err = EINVAL;
    return -1;
  }
  fd = KeepRegular(fd, size, err);
  // O_NONBLOCK only kept the open itself from waiting; an ordinary file's
  // reads ignore it, writes through the descriptor get it cleared as any
  // open does.
  if (fd >= 0 && access != Access::kRead) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  return fd;
}

std::size_t ReadFullAt2(int fd, void* first, std::size_t first_len, void* second,
                        std::size_t second_len, int64_t offset, int& err) {
  err = 0;
  if (&CurrentFileSystem() != &RealFileSystem()) {
    const std::size_t got = ReadFullAt(fd, first, first_len, offset, err);
    if (got < first_len || err != 0 || second_len == 0) return got;
    return got + ReadFullAt(fd, second, second_len, offset + static_cast<int64_t>(got), err);
  }
  const std::size_t total = first_len + second_len;
  return TransferAll(total, err, [&](std::size_t done) {
    struct iovec iov[2];
    int count = 0;
    if (done < first_len) {
      iov[count++] = {static_cast<unsigned char*>(first) + done, first_len - done};
      if (second_len > 0) iov[count++] = {second, second_len};
    } else {
      iov[count++] = {static_cast<unsigned char*>(second) + (done - first_len), total - done};
    }
    return ::preadv(fd, iov, count, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

}  // namespace kw::platform
