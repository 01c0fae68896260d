// The Linux file-system layer. Everything in the library that touches files
// goes through these functions; nothing above src/platform calls the
// operating system for files directly.
//
// How the library's DOS-style file model maps onto Linux:
//
// Paths. "/" is the separator; "\" is accepted too and turned into "/" before
// any system call, so list files written on DOS-like systems keep working.
// There are no drives: the root directory "/" takes the place of a drive
// root. ExpandPath makes a path absolute with the current directory and
// removes "." and ".." components and doubled separators textually (symbolic
// links are not resolved, the way a DOS path expansion works); a trailing
// separator is kept.
//
// Letter case. When a path does not exist under its exact spelling, each
// missing component is looked up in its parent directory among the names that
// differ from it only in ASCII letter case. The exact name always wins; among
// several other spellings the lowest in byte order is used. A component with
// no match ends the lookup and the rest of the path stays as written. New
// files and directories are created in the spelling the library asks for;
// creating (truncating) a file that already exists in another spelling reuses
// that file, so one base never ends up split over two spellings.
//
// Sharing. POSIX has no share modes, and the sharing byte of an open is
// ignored. Writers of JAM and Squish bases take the advisory lock other
// FidoNet programs take (LockFirstByte below) for the length of one store;
// readers take none. Reading while another program writes may see a
// half-written message, which the format code treats like any other damage.
//
// Opening. Read-only opens never create, truncate or write anything, so they
// work on read-only mounts and on files the user may only read. Files are
// created with mode 0666 less the umask. Opening a directory as a file fails
// with EISDIR. Opens never block on a FIFO. Descriptors are close-on-exec.
//
// Transfers. ReadFull and WriteFull retry after EINTR and continue after
// partial transfers, so a short read means end of file (or an error), never a
// signal.
//
// Directory search. Entries are reported in the order the directory lists
// them, "." and ".." included. A name beginning with "." (other than "." and
// "..") is hidden; directories are directories by their type (a symbolic
// link counts as what it points to, a dangling link is skipped); FIFOs,
// sockets and devices carry the system bit, so a search for ordinary files
// does not return them; an entry the user may not write (access W_OK) is
// read-only; there are no volume labels and no archive bits. Times are the
// modification time in local time packed as a DOS date and time, clamped to
// the DOS range 1980-01-01 to 2107-12-31; sizes above 4 GiB - 1 are reported
// as 0xFFFFFFFF.
//
// Error codes. DosErrorFromErrno turns an errno value into the DOS-style code
// the program reports:
//   0 -> 0; ENOENT -> 2 (3 from DosErrorForPath when a directory of the path
//   is missing); ENOTDIR, ENAMETOOLONG, ELOOP -> 3; EMFILE, ENFILE -> 4;
//   EACCES, EPERM, EISDIR -> 5; EBADF -> 6; ENOMEM -> 8; EXDEV -> 17;
//   EROFS -> 19; ENXIO, ENODEV -> 21; EBUSY, ETXTBSY -> 32; EEXIST -> 80;
//   EINVAL -> 87; ENOSPC, EDQUOT, EFBIG -> 101 when writing, 112 otherwise;
//   EIO and every other value -> 101 when writing, 100 otherwise.
//
// The file-system seam. Every function below that reaches the operating
// system does so through one FileSystem object: the real one (POSIX calls)
// unless a caller installs another with SetFileSystem, as the fault tests do
// to make the Nth write fail, store part of its bytes, or stop the process's
// effect on the disk there. The functions keep their behaviour; only where
// the system calls go is replaceable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kw::platform {

// kCreate creates or truncates; kCreateNew creates a file that must not exist
// yet (EEXIST otherwise).
enum class Access { kRead, kWrite, kReadWrite, kCreate, kCreateNew };

enum class LockResult { kLocked, kBusy, kFailed };

struct FileInfo {
  bool is_dir = false;
  bool is_special = false;  // FIFO, socket or device
  bool is_fifo = false;     // FIFO or socket: a transfer may wait for a peer
  bool read_only = false;   // the user may not write it
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since the epoch
};

// The operations the library needs from a file system, on paths already
// converted and case-resolved. Results and err as the free functions below
// give them. Implementations must be safe to call from one thread at a time.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int Open(const std::string& path, Access access, int& err) = 0;
  virtual void Close(int fd) = 0;
  virtual std::size_t Read(int fd, void* buf, std::size_t count, int& err) = 0;
  virtual std::size_t ReadAt(int fd, void* buf, std::size_t count, int64_t offset, int& err) = 0;
  virtual std::size_t Write(int fd, const void* buf, std::size_t count, int& err) = 0;
  virtual bool Seek(int fd, int64_t pos, int& err) = 0;
  // is_regular tells an ordinary file from FIFOs and devices.
  virtual bool Size(int fd, int64_t& size, bool& is_regular, int& err) = 0;
  virtual bool Truncate(int fd, int64_t size, int& err) = 0;
  // The byte-0 write lock of TryLockFirstByte and its release.
  virtual LockResult LockFirstByte(int fd, int& err) = 0;
  virtual void UnlockFirstByte(int fd) = 0;
  // Renames from to to; with replace false an existing to is not replaced
  // (EEXIST). The POSIX one does that atomically, except on a file system
  // with neither a no-replace rename nor hard links, where another program's
  // file made between its check and its rename could still be replaced.
  virtual bool Rename(const std::string& from, const std::string& to, bool replace, int& err) = 0;
  virtual bool Remove(const std::string& path, int& err) = 0;
  virtual bool MakeDir(const std::string& path, int& err) = 0;
  // follow false examines a symbolic link itself.
  virtual bool Stat(const std::string& path, bool follow, FileInfo& info, int& err) = 0;
  // Directory listing: a handle (null with err on failure), the next name
  // (false at the end), and the release of the handle.
  virtual void* OpenDir(const std::string& path, int& err) = 0;
  virtual bool ReadDir(void* dir, std::string& name) = 0;
  virtual void CloseDir(void* dir) = 0;
};

// The POSIX file system, which is installed unless SetFileSystem says other.
FileSystem& RealFileSystem();
// The file system every function of this header uses.
FileSystem& CurrentFileSystem();
// Installs fs (not owned; it must outlive its use) or, with null, the real
// one again. Not for use while another thread works on files.
void SetFileSystem(FileSystem* fs);

// "\" becomes "/".
std::string ToOsPath(std::string_view path);

// The spelling of path that exists on disk (see "Letter case" above); path
// itself when it exists exactly or nothing matches. Separators are converted.
std::string ResolveCase(std::string_view path);

// Absolute, with "." and ".." removed; separators converted.
std::string ExpandPath(std::string_view path);

// Returns a descriptor, or -1 with err set. The path is converted and, unless
// resolve_case is false, its case resolved first. The program creates its
// own output with resolve_case false, so that a file whose name differs only
// in letter case is never overwritten in its place.
[[nodiscard]] int OpenFile(std::string_view path, Access access, int& err,
                           bool resolve_case = true);
void CloseFile(int fd);

// As OpenFile, for a file that must be an ordinary one: a FIFO, socket or
// device is closed again at once, before anything is read or written, and
// the result is -1 with err EINVAL (the value ftruncate gives for such a
// file); a directory gives EISDIR, as with OpenFile. So a name that another
// program turned into a FIFO never blocks the caller. A write-only open of a
// FIFO that nobody reads (ENXIO) counts as EINVAL too.
[[nodiscard]] int OpenRegularFile(std::string_view path, Access access, int& err,
                                  bool resolve_case = true);

// Transfer until count bytes, end of file or an error. The result is the
// number of bytes moved; err is 0 unless a system call failed.
std::size_t ReadFull(int fd, void* buf, std::size_t count, int& err);
std::size_t WriteFull(int fd, const void* buf, std::size_t count, int& err);

// Reads at offset without using or moving the file offset, otherwise as
// ReadFull.
std::size_t ReadFullAt(int fd, void* buf, std::size_t count, int64_t offset, int& err);
// The size of an ordinary file; false for anything else (FIFO, device) or
// when the descriptor cannot be examined.
[[nodiscard]] bool RegularFileSize(int fd, int64_t& size);

[[nodiscard]] bool SeekFile(int fd, int64_t pos, int& err);
[[nodiscard]] bool FileSize(int fd, int64_t& size, int& err);
[[nodiscard]] bool TruncateFile(int fd, int64_t size, int& err);

// Case is resolved first. RemoveFile never removes a directory.
[[nodiscard]] bool RemoveFile(std::string_view path, int& err);
[[nodiscard]] bool MakeDirectory(std::string_view path, int& err);

// The advisory write lock on byte 0 (length 1) of an open file that FidoNet
// writers take while they store into a base. It belongs to the open file
// description of fd (an open-file-description lock), so closing another
// descriptor of the same file inside this process does not release it, and
// two descriptions of one file exclude each other even within one process; it
// conflicts with the classic per-process fcntl locks other programs take. A
// kernel without such locks gets the classic lock. Never blocks.
[[nodiscard]] LockResult TryLockFirstByte(int fd, int& err);
void UnlockFirstByte(int fd);
// Renames from (taken as written, no case lookup) to to (case resolved, so
// that an existing file in another spelling is the one replaced). With
// replace false, an existing file named to is never replaced and the result
// is false with EEXIST.
[[nodiscard]] bool RenameFile(std::string_view from, std::string_view to, bool replace, int& err);

// stat (following links) plus the write-access test. No case lookup.
[[nodiscard]] bool StatPath(std::string_view path, FileInfo& info, int& err);

// Lists the names of one directory, "." and ".." included. No case lookup.
class DirReader {
 public:
  DirReader() = default;
  ~DirReader();
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  [[nodiscard]] bool Open(std::string_view dir, int& err);
  // false at the end of the directory or on a read error.
  [[nodiscard]] bool Next(std::string& name);
  void Close();

 private:
  void* dir_ = nullptr;  // DIR*
};

// DOS-like wildcard match of one name, ASCII case-insensitive: "*" matches
// any run of characters, "?" exactly one, and a pattern ending in ".*" also
// matches a name without any dot (so "*.*" matches every name). Every other
// character, "[" and "\" included, stands for itself. This is not the
// shell-style GlobMatch of the area selection: the file searches of the
// library keep the DOS rules ("*.*", no sets, no escapes), which a name
// with "[" in it must not break.
bool MatchWildcard(std::string_view pattern, std::string_view name);

// Packed DOS date (high 16 bits) and time (low 16 bits) of a Unix time, in
// local time.
uint32_t DosDateTime(int64_t unix_time);

int DosErrorFromErrno(int err, bool writing);
// As DosErrorFromErrno, but ENOENT gives 3 when the directory that should
// hold path does not exist.
int DosErrorForPath(int err, std::string_view path, bool writing);

// One step of a walk along a path's components (as ToOsPath gives it): the
// '/' separators from pos on are appended to out as written, and the result
// is the component after them (empty at the end of path), pos moving past it.
std::string_view NextPathComponent(std::string_view path, std::size_t& pos, std::string& out);

}  // namespace kw::platform
