// The POSIX file system behind fs.h's FileSystem interface, and the seam
// that lets tests install another one in its place.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/fs.h"
#include "platform/posix_io.h"

namespace kw::platform {
namespace {

// Each operation maps to POSIX calls on a plain descriptor or a DIR pointer that the caller holds
// and must hand back to Close or CloseDir. The class has no fields of its own, so one shared
// instance serves the whole process. Failures come back as an errno value in err, which the
// operations taking one clear first. Callers reach the object through CurrentFileSystem, which
// prefers whatever SetFileSystem installed and otherwise falls back to the real one.
class PosixFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, Access access, int& err) override;
  void Close(int fd) override;
  std::size_t Read(int fd, void* buf, std::size_t count, int& err) override;
  std::size_t ReadAt(int fd, void* buf, std::size_t count, int64_t offset, int& err) override;
  std::size_t Write(int fd, const void* buf, std::size_t count, int& err) override;
  bool Seek(int fd, int64_t pos, int& err) override;
  bool Size(int fd, int64_t& size, bool& is_regular, int& err) override;
  bool Truncate(int fd, int64_t size, int& err) override;
  LockResult LockFirstByte(int fd, int& err) override;
  void UnlockFirstByte(int fd) override;
  bool Rename(const std::string& from, const std::string& to, bool replace, int& err) override;
  bool Remove(const std::string& path, int& err) override;
  bool MakeDir(const std::string& path, int& err) override;
  bool Stat(const std::string& path, bool follow, FileInfo& info, int& err) override;
  void* OpenDir(const std::string& path, int& err) override;
  bool ReadDir(void* dir, std::string& name) override;
  void CloseDir(void* dir) override;
};

int PosixFileSystem::Open(const std::string& path, Access access, int& err) {
  err = 0;
  const int flags = OpenFlags(access);
  int fd;
  do {
    // The umask still takes bits away from 0666, which matters only when the file is created.
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // errno is saved before close, which may overwrite it.
    err = errno;
    ::close(fd);
    return -1;
  }
  // open succeeds on a directory when only reading is asked for, so directories are turned away
  // here with the error a write open would give.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    err = EISDIR;
    return -1;
  }
  // O_NONBLOCK only kept the open itself from waiting on a FIFO.
  int fl = ::fcntl(fd, F_GETFL);
  // With the flag cleared, later reads and writes wait for data instead of failing with EAGAIN,
  // which TransferAll would report as an error.
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

void PosixFileSystem::Close(int fd) {
  if (fd >= 0) ::close(fd);
}

// A result below count with err 0 means the end of the file. When a read fails midway, the bytes
// already moved are still counted: 60 of 100 read before a failure gives 60 and a nonzero err.
std::size_t PosixFileSystem::Read(int fd, void* buf, std::size_t count, int& err) {
  auto* p = static_cast<unsigned char*>(buf);
  return TransferAll(count, err,
                     [&](std::size_t done) { return ::read(fd, p + done, count - done); });
}

std::size_t PosixFileSystem::ReadAt(int fd, void* buf, std::size_t count, int64_t offset,
                                    int& err) {
  auto* p = static_cast<unsigned char*>(buf);
  return TransferAll(count, err, [&](std::size_t done) {
    // pread leaves the descriptor's position alone, so the offset has to advance by done on each
    // round.
    return ::pread(fd, p + done, count - done,
                   static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
}

std::size_t PosixFileSystem::Write(int fd, const void* buf, std::size_t count, int& err) {
  const auto* p = static_cast<const unsigned char*>(buf);
  // A short write is continued from where it stopped; on a disk that fills up, the result is the
  // bytes that fitted and err is ENOSPC.
  return TransferAll(count, err,
                     [&](std::size_t done) { return ::write(fd, p + done, count - done); });
}

bool PosixFileSystem::Seek(int fd, int64_t pos, int& err) {
  err = 0;
  // A pipe or FIFO has no position, so this fails there with ESPIPE.
  if (::lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0) {
    err = errno;
    return false;
  }
  return true;
}

bool PosixFileSystem::Size(int fd, int64_t& size, bool& is_regular, int& err) {
  err = 0;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = errno;
    size = 0;
    is_regular = false;
    return false;
  }
  size = static_cast<int64_t>(st.st_size);
  is_regular = S_ISREG(st.st_mode);
  return true;
}

bool PosixFileSystem::Truncate(int fd, int64_t size, int& err) {
  err = 0;
  int r;
  do {
    // Growing a file this way fills the new part with zeros, and the descriptor's position does
    // not move.
    r = ::ftruncate(fd, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    err = errno;
    return false;
  }
  return true;
}

// Sets or clears a lock on byte 0 without waiting. The byte need not exist, so an empty file can
// be locked too.
int SetFirstByteLock(int fd, short type) {
  // The braces zero l_pid, which the F_OFD_SETLK call requires.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  // This lock belongs to the open file description, so two separate opens conflict even within one
  // process. A kernel that does not know the command answers EINVAL, and the older per-process
  // lock is used instead.
  int r = ::fcntl(fd, F_OFD_SETLK, &lock);
  if (r != 0 && errno == EINVAL) {
    lock.l_pid = 0;
    r = ::fcntl(fd, F_SETLK, &lock);
  }
  return r;
}

LockResult PosixFileSystem::LockFirstByte(int fd, int& err) {
  err = 0;
  int r;
  do {
    r = SetFirstByteLock(fd, F_WRLCK);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return LockResult::kLocked;
  err = errno;
  // POSIX lets fcntl report a lock held elsewhere with either of these codes; other errors mean
  // that locking itself failed.
  return (err == EAGAIN || err == EACCES) ? LockResult::kBusy : LockResult::kFailed;
}

void PosixFileSystem::UnlockFirstByte(int fd) {
  (void)SetFirstByteLock(fd, F_UNLCK);
}

// Without replacing: renameat2 with RENAME_NOREPLACE where the kernel and the
// file system know it; otherwise a hard link (which fails on an existing
// name) and the removal of the old name; and where the file system has no
// hard links either, a rename after a check, which leaves a moment in which
// another program's new file could be replaced.
bool PosixFileSystem::Rename(const std::string& from, const std::string& to, bool replace,
                             int& err) {
  err = 0;
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    err = errno;
    return false;
  }
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these codes say that the call or its flag is not supported. Others, such as EEXIST for a
  // taken name, are final answers and must not reach the fallbacks.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    err = errno;
    return false;
  }
#endif
  if (::link(from.c_str(), to.c_str()) == 0) {
    (void)::unlink(from.c_str());
    return true;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
    err = errno;
    return false;
  }
  struct stat st;
  // lstat also sees a dangling link under the new name, which stat would report as missing.
  if (::lstat(to.c_str(), &st) == 0) {
    err = EEXIST;
    return false;
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  err = errno;
  return false;
}

bool PosixFileSystem::Remove(const std::string& path, int& err) {
  err = 0;
  // unlink refuses directories, so this removes only files, links and the like.
  if (::unlink(path.c_str()) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool PosixFileSystem::MakeDir(const std::string& path, int& err) {
  err = 0;
  // Only the last component is created: a missing parent gives ENOENT and an existing name EEXIST.
  if (::mkdir(path.c_str(), 0777) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool PosixFileSystem::Stat(const std::string& path, bool follow, FileInfo& info, int& err) {
  err = 0;
  info = FileInfo{};
  struct stat st;
  // Without follow, a symbolic link is described itself and comes out as is_special, being neither
  // a directory nor a regular file.
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    err = errno;
    return false;
  }
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_special = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
  // Sockets are counted here together with FIFOs.
  info.is_fifo = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  // access takes in read-only mounts and access lists as well, which the mode bits alone would not
  // show.
  info.read_only = ::access(path.c_str(), W_OK) != 0;
  info.size = static_cast<int64_t>(st.st_size);
  info.mtime = static_cast<int64_t>(st.st_mtime);
  return true;
}

void* PosixFileSystem::OpenDir(const std::string& path, int& err) {
  err = 0;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) err = errno;
  return d;
}

// The entries "." and ".." are passed on like others, so callers skip them. At the end, name keeps
// its last value.
bool PosixFileSystem::ReadDir(void* dir, std::string& name) {
  struct dirent* e = ::readdir(static_cast<DIR*>(dir));
  if (e == nullptr) return false;
  name = e->d_name;
  return true;
}

void PosixFileSystem::CloseDir(void* dir) {
  ::closedir(static_cast<DIR*>(dir));
}

// Null stands for the real file system. The pointer is not owned, so an installed object must
// outlive its use.
std::atomic<FileSystem*> installed{nullptr};

}  // namespace

FileSystem& RealFileSystem() {
  // Built on first use, so it is ready even when another file's static initializer asks for it.
  static PosixFileSystem real;
  return real;
}

FileSystem& CurrentFileSystem() {
  // Pairs with the release store in SetFileSystem, so a thread that sees the pointer also sees the
  // object's finished setup.
  FileSystem* fs = installed.load(std::memory_order_acquire);
  return fs != nullptr ? *fs : RealFileSystem();
}

void SetFileSystem(FileSystem* fs) {
  installed.store(fs, std::memory_order_release);
}

}  // namespace kw::platform
