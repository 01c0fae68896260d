// A directory held open, in which files are listed and opened by their
// names: for a base that is one directory of many small files, where each
// file's open would otherwise walk the whole path again and the listing
// would examine every entry by its path.
//
// Over the real file system the directory is opened once and every file is
// opened relative to its descriptor (no path lookup beyond the name, one
// fstat for the open's checks and the size), and the listing takes each
// entry's type from the directory itself, examining only entries whose type
// it does not give (symbolic links, file systems without types). With
// another file system installed (SetFileSystem), or where the directory could
// not be held open, the same operations go by path through the installed
// file system, with the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace kw::platform {

class DirHandle {
 public:
  DirHandle() = default;
  ~DirHandle();
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;

  // Holds the directory path (separators converted, letter case resolved as
  // for any path; a trailing separator is added). False with err when the
  // directory cannot be held open; the operations below then go by path.
  bool Open(std::string_view path, int& err);
  void Close();
  // Lets the directory go but keeps its path: the operations below go by
  // path from here on. For a process out of descriptors, where the one the
  // directory holds is the one a file's open needs.
  void LetGo();
  // Whether the directory is held (the operations go through it).
  bool Held() const { return fd_ >= 0; }
  // The directory as held, ending in "/"; empty before Open.
  const std::string& Path() const { return path_; }

  // Calls found(name) for every entry that is an ordinary file (a symbolic
  // link counts as what it points to; a dangling one, or an entry gone since
  // the listing, is skipped) and whose name wanted(name) accepts (asked
  // first, so that other names are never examined). Names beginning with
  // "." are never given. False with err when the directory cannot be read.
  bool ListFiles(const std::function<bool(std::string_view)>& wanted,
                 const std::function<void(const std::string&)>& found, int& err) const;

  // OpenRegularFile(Path() + name, access, err, /*resolve_case=*/false),
  // with size the file's size at the open.
  [[nodiscard]] int OpenRegularFile(const std::string& name, Access access, int64_t& size,
                                    int& err) const;

 private:
  bool Direct() const;

  // The directory's stream (a DIR), which the listing rewinds and reads, and
  // its descriptor, in which files are opened: one descriptor in all, so a
  // process near its descriptor limit lists the directory as it holds it.
  void* stream_ = nullptr;
  int fd_ = -1;
  std::string path_;
};

// Reads first_len bytes at offset into first and the next second_len bytes
// into second, until both are full, the end of the file or an error (one
// system call for both where the system allows). The result is the number of
// bytes moved; err is 0 unless a system call failed.
std::size_t ReadFullAt2(int fd, void* first, std::size_t first_len, void* second,
                        std::size_t second_len, int64_t offset, int& err);

}  // namespace kw::platform
