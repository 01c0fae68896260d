// The Linux file-system layer: POSIX calls behind the narrow interface of
// fs.h, with the case lookup, the wildcard match and the errno mapping.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

#include "platform/ascii.h"

namespace kw::platform {
namespace {

bool Exists(const std::string& path) {
  FileInfo info;
  int err = 0;
  return CurrentFileSystem().Stat(path, /*follow=*/false, info, err);
}

// The lowest name in byte order in dir that equals name but for ASCII case;
// empty when there is none.
std::string FindCaseVariant(const std::string& dir, std::string_view name) {
  DirReader reader;
  int err = 0;
  if (!reader.Open(dir.empty() ? "." : dir, err)) return {};
  std::string best;
  std::string entry;
  while (reader.Next(entry)) {
    if (entry == "." || entry == "..") continue;
    if (EqualNoCase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  return best;
}

bool GlobNoCase(std::string_view pat, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pat.size() && (pat[p] == '?' || AsciiLower(pat[p]) == AsciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*')
    ++p;
  return p == pat.size();
}

std::string CurrentDir() {
  std::vector<char> buf(PATH_MAX > 0 ? PATH_MAX : 4096);
  for (int tries = 0; tries < 8; ++tries) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
  return {};
}

// ---- The POSIX file system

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
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    err = EISDIR;
    return -1;
  }
  // O_NONBLOCK only kept the open itself from waiting on a FIFO.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

void PosixFileSystem::Close(int fd) {
  if (fd >= 0) ::close(fd);
}

// Repeats a transfer call(done), done being the bytes moved so far, until
// count bytes are moved, a call moves none (the end of the file) or one
// fails with anything but EINTR; err is then its errno.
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

std::size_t PosixFileSystem::Read(int fd, void* buf, std::size_t count, int& err) {
  auto* p = static_cast<unsigned char*>(buf);
  return TransferAll(count, err,
                     [&](std::size_t done) { return ::read(fd, p + done, count - done); });
}

std::size_t PosixFileSystem::ReadAt(int fd, void* buf, std::size_t count, int64_t offset,
                                    int& err) {
  auto* p = static_cast<unsigned char*>(buf);
  return TransferAll(count, err, [&](std::size_t done) {
    return ::pread(fd, p + done, count - done,
                   static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
}

std::size_t PosixFileSystem::Write(int fd, const void* buf, std::size_t count, int& err) {
  const auto* p = static_cast<const unsigned char*>(buf);
  return TransferAll(count, err,
                     [&](std::size_t done) { return ::write(fd, p + done, count - done); });
}

bool PosixFileSystem::Seek(int fd, int64_t pos, int& err) {
  err = 0;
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
    r = ::ftruncate(fd, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    err = errno;
    return false;
  }
  return true;
}

int SetFirstByteLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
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
  if (::unlink(path.c_str()) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool PosixFileSystem::MakeDir(const std::string& path, int& err) {
  err = 0;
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
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    err = errno;
    return false;
  }
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_special = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
  info.is_fifo = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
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

bool PosixFileSystem::ReadDir(void* dir, std::string& name) {
  struct dirent* e = ::readdir(static_cast<DIR*>(dir));
  if (e == nullptr) return false;
  name = e->d_name;
  return true;
}

void PosixFileSystem::CloseDir(void* dir) {
  ::closedir(static_cast<DIR*>(dir));
}

std::atomic<FileSystem*> installed{nullptr};

}  // namespace

FileSystem& RealFileSystem() {
  static PosixFileSystem real;
  return real;
}

FileSystem& CurrentFileSystem() {
  FileSystem* fs = installed.load(std::memory_order_acquire);
  return fs != nullptr ? *fs : RealFileSystem();
}

void SetFileSystem(FileSystem* fs) {
  installed.store(fs, std::memory_order_release);
}

// ---- The functions of the header, over the installed file system

int OpenFile(std::string_view path, Access access, int& err, bool resolve_case) {
  const std::string os_path = resolve_case ? ResolveCase(path) : ToOsPath(path);
  return CurrentFileSystem().Open(os_path, access, err);
}

void CloseFile(int fd) {
  if (fd >= 0) CurrentFileSystem().Close(fd);
}

int OpenRegularFile(std::string_view path, Access access, int& err, bool resolve_case) {
  const std::string os_path = resolve_case ? ResolveCase(path) : ToOsPath(path);
  FileSystem& fs = CurrentFileSystem();
  const int fd = fs.Open(os_path, access, err);
  if (fd < 0) {
    FileInfo info;
    int stat_err = 0;
    if (err == ENXIO && fs.Stat(os_path, /*follow=*/true, info, stat_err) && info.is_special)
      err = EINVAL;
    return -1;
  }
  int64_t size = 0;
  bool regular = false;
  if (!fs.Size(fd, size, regular, err) || !regular) {
    if (err == 0) err = EINVAL;
    fs.Close(fd);
    return -1;
  }
  return fd;
}

std::size_t ReadFull(int fd, void* buf, std::size_t count, int& err) {
  return CurrentFileSystem().Read(fd, buf, count, err);
}

std::size_t WriteFull(int fd, const void* buf, std::size_t count, int& err) {
  return CurrentFileSystem().Write(fd, buf, count, err);
}

std::size_t ReadFullAt(int fd, void* buf, std::size_t count, int64_t offset, int& err) {
  return CurrentFileSystem().ReadAt(fd, buf, count, offset, err);
}

bool RegularFileSize(int fd, int64_t& size) {
  bool regular = false;
  int err = 0;
  int64_t got = 0;
  if (!CurrentFileSystem().Size(fd, got, regular, err) || !regular) return false;
  size = got;
  return true;
}

bool SeekFile(int fd, int64_t pos, int& err) {
  return CurrentFileSystem().Seek(fd, pos, err);
}

bool FileSize(int fd, int64_t& size, int& err) {
  bool regular = false;
  return CurrentFileSystem().Size(fd, size, regular, err);
}

bool TruncateFile(int fd, int64_t size, int& err) {
  return CurrentFileSystem().Truncate(fd, size, err);
}

LockResult TryLockFirstByte(int fd, int& err) {
  return CurrentFileSystem().LockFirstByte(fd, err);
}

void UnlockFirstByte(int fd) {
  if (fd >= 0) CurrentFileSystem().UnlockFirstByte(fd);
}

bool RenameFile(std::string_view from, std::string_view to, bool replace, int& err) {
  return CurrentFileSystem().Rename(ToOsPath(from), ResolveCase(to), replace, err);
}

bool RemoveFile(std::string_view path, int& err) {
  return CurrentFileSystem().Remove(ResolveCase(path), err);
}

bool MakeDirectory(std::string_view path, int& err) {
  return CurrentFileSystem().MakeDir(ResolveCase(path), err);
}

bool StatPath(std::string_view path, FileInfo& info, int& err) {
  return CurrentFileSystem().Stat(std::string(path), /*follow=*/true, info, err);
}

DirReader::~DirReader() {
  Close();
}

bool DirReader::Open(std::string_view dir, int& err) {
  Close();
  dir_ = CurrentFileSystem().OpenDir(std::string(dir), err);
  return dir_ != nullptr;
}

bool DirReader::Next(std::string& name) {
  if (dir_ == nullptr) return false;
  return CurrentFileSystem().ReadDir(dir_, name);
}

void DirReader::Close() {
  if (dir_ != nullptr) {
    CurrentFileSystem().CloseDir(dir_);
    dir_ = nullptr;
  }
}

std::string ToOsPath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string ResolveCase(std::string_view path_in) {
  std::string path = ToOsPath(path_in);
  if (path.empty() || Exists(path)) return path;

  std::string out;
  std::size_t i = 0;
  bool resolving = true;
  for (std::string_view comp; !(comp = NextPathComponent(path, i, out)).empty();) {
    if (!resolving || comp == "." || comp == "..") {
      out += comp;
      continue;
    }
    std::string candidate = out + std::string(comp);
    if (Exists(candidate)) {
      out = std::move(candidate);
      continue;
    }
    std::string variant = FindCaseVariant(out, comp);
    if (variant.empty()) {
      resolving = false;
      out += comp;
    } else {
      out += variant;
    }
  }
  return out;
}

std::string ExpandPath(std::string_view path_in) {
  std::string path = ToOsPath(path_in);
  if (path.empty() || path[0] != '/') {
    std::string cwd = CurrentDir();
    if (cwd.empty()) return path;
    path = cwd + "/" + path;
  }
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string_view comp(path.data() + i, end - i);
    i = end + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(comp);
  }
  std::string out;
  for (std::string_view comp : parts) {
    out += '/';
    out += comp;
  }
  if (out.empty() || trailing) out += '/';
  return out;
}

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  if (GlobNoCase(pattern, name)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return GlobNoCase(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

uint32_t DosDateTime(int64_t unix_time) {
  constexpr uint32_t kEarliest = (((0u << 9) | (1u << 5) | 1u) << 16);
  constexpr uint32_t kLatest =
      (((127u << 9) | (12u << 5) | 31u) << 16) | (23u << 11) | (59u << 5) | 29u;
  // time_t is 64-bit here; values beyond what localtime handles are clamped.
  constexpr int64_t kFarPast = -(int64_t{1} << 40);
  constexpr int64_t kFarFuture = int64_t{1} << 40;
  if (unix_time < kFarPast) return kEarliest;
  if (unix_time > kFarFuture) return kLatest;
  const time_t t = static_cast<time_t>(unix_time);
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return kEarliest;
  const int year = tm.tm_year + 1900;
  if (year < 1980) return kEarliest;
  if (year > 2107) return kLatest;
  const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                        (static_cast<uint32_t>(tm.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(tm.tm_mday);
  const int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // leap second
  const uint32_t time = (static_cast<uint32_t>(tm.tm_hour) << 11) |
                        (static_cast<uint32_t>(tm.tm_min) << 5) | static_cast<uint32_t>(sec / 2);
  return (date << 16) | time;
}

int DosErrorFromErrno(int err, bool writing) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case EXDEV:
      return 17;
    case EROFS:
      return 19;
    case ENXIO:
    case ENODEV:
      return 21;
    case EBUSY:
    case ETXTBSY:
      return 32;
    case EEXIST:
      return 80;
    case EINVAL:
      return 87;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return writing ? 101 : 112;
    default:
      return writing ? 101 : 100;
  }
}

int DosErrorForPath(int err, std::string_view path, bool writing) {
  if (err != ENOENT) return DosErrorFromErrno(err, writing);
  std::string p = ResolveCase(path);
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  const std::size_t slash = p.rfind('/');
  std::string dir;
  if (slash == std::string::npos) {
    dir = ".";
  } else if (slash == 0) {
    dir = "/";
  } else {
    dir = p.substr(0, slash);
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
  return 2;
}

std::string_view NextPathComponent(std::string_view path, std::size_t& pos, std::string& out) {
  while (pos < path.size() && path[pos] == '/') {
    out += '/';
    ++pos;
  }
  std::size_t end = path.find('/', pos);
  if (end == std::string_view::npos) end = path.size();
  const std::string_view comp = path.substr(pos, end - pos);
  pos = end;
  return comp;
}

}  // namespace kw::platform
