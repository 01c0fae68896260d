// The file functions of fs.h over the installed file system: opens,
// transfers, locks, renames and directory reading; and the DOS error codes
// and DOS date/time the formats keep.
#include "platform/fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

namespace kw::platform {

// ---- The functions of the header, over the installed file system

int OpenFile(std::string_view path, Access access, int& err, bool resolve_case) {
  const std::string os_path = resolve_case ? ResolveCase(path) : ToOsPath(path);
  return CurrentFileSystem().Open(os_path, access, err);
}

void CloseFile(int fd) {
  // A negative fd is ignored, so the result of a failed open can be passed here unconditionally.
  if (fd >= 0) CurrentFileSystem().Close(fd);
}

// Opens first and examines the descriptor afterwards, so the check applies to the very file that
// was opened, not to a name that may point elsewhere by then.
int OpenRegularFile(std::string_view path, Access access, int& err, bool resolve_case) {
  const std::string os_path = resolve_case ? ResolveCase(path) : ToOsPath(path);
  FileSystem& fs = CurrentFileSystem();
  const int fd = fs.Open(os_path, access, err);
  if (fd < 0) {
    FileInfo info;
    int stat_err = 0;
    // ENXIO alone does not tell what the path is, so a Stat decides; its error goes to stat_err,
    // which leaves the errno of the open intact for the caller.
    if (err == ENXIO && fs.Stat(os_path, /*follow=*/true, info, stat_err) && info.is_special)
      err = EINVAL;
    return -1;
  }
  int64_t size = 0;
  bool regular = false;
  if (!fs.Size(fd, size, regular, err) || !regular) {
    // Size can succeed and still report a file that is not regular, with err at 0; a Size that
    // failed keeps its own errno.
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
  // The size goes through a local, so the caller's variable is unchanged when the result is false.
  if (!CurrentFileSystem().Size(fd, got, regular, err) || !regular) return false;
  size = got;
  return true;
}

bool SeekFile(int fd, int64_t pos, int& err) {
  return CurrentFileSystem().Seek(fd, pos, err);
}

// The regular flag is dropped: unlike RegularFileSize, the result tells only whether the Size call
// succeeded.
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
  // The path goes through as written, separators included, so it must already be in "/" form.
  return CurrentFileSystem().Stat(std::string(path), /*follow=*/true, info, err);
}

DirReader::~DirReader() {
  Close();
}

// Closing first lets one reader be used for several directories in turn. The handle is passed to
// whichever file system is installed at each call, so the same one must stay installed from Open
// to Close.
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
    // Clearing the handle makes a second Close, such as the destructor's, do nothing, and makes
    // Next return false.
    dir_ = nullptr;
  }
}

// The date holds years since 1980 from bit 9, the month from bit 5 and the day; the time holds
// hours from bit 11, minutes from bit 5 and seconds halved. Local time 2024-03-15 13:45:31 gives
// date 0x586F and time 0x6DAF, so 0x586F6DAF.
uint32_t DosDateTime(int64_t unix_time) {
  constexpr uint32_t kEarliest = (((0u << 9) | (1u << 5) | 1u) << 16);
  // 2107-12-31 23:59:58: 127 is the largest year the seven bits hold, and 29 stands for 58
  // seconds.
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
  // Both year checks must come before the packing: 1979 would wrap when cast to unsigned, and 2108
  // would give 128, one more than the field holds.
  if (year < 1980) return kEarliest;
  if (year > 2107) return kLatest;
  const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                        (static_cast<uint32_t>(tm.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(tm.tm_mday);
  // A second of 60 would be stored as 30, past the field's highest valid value of 29.
  const int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // leap second
  const uint32_t time = (static_cast<uint32_t>(tm.tm_hour) << 11) |
                        (static_cast<uint32_t>(tm.tm_min) << 5) | static_cast<uint32_t>(sec / 2);
  return (date << 16) | time;
}

// The writing flag matters only for the out-of-space group and the default; the other cases give
// one code either way.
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
  // Case is resolved so that a parent directory existing in another spelling counts as present.
  std::string p = ResolveCase(path);
  // Trailing separators go first, so that "a/b/" is checked for its parent "a" and not for "a/b"
  // itself; the size test keeps a lone "/".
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
  // A parent that cannot be examined, or that is not a directory, counts as a missing path (3);
  // otherwise only the last name is missing (2).
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
  return 2;
}

}  // namespace kw::platform
