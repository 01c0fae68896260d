// A fault-injecting twin of the real file system for tests. It passes every
// call to the real one and counts the calls that change the disk (writes,
// truncations, creating opens, renames, removals, new directories). At the
// chosen count it can make that call fail with an errno value, let a write
// store only part of its bytes, or "crash": from that call on nothing more
// reaches the disk, as after a power cut or a kill, while the code under
// test runs on and meets failures. The test then looks at the files.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fs.h"

namespace kwtest {

class FaultFileSystem final : public kw::platform::FileSystem {
 public:
  enum class Fault {
    kNone,
    kFail,   // the chosen call fails with error(), the later ones work
    kShort,  // the chosen write stores half its bytes, then fails with error()
    kCrash,  // the chosen call and every later change fail; nothing more lands
  };

  FaultFileSystem() : real_(kw::platform::RealFileSystem()) {}

  // Arms the fault for the nth change from now (1 = the next one).
  void Arm(Fault fault, int64_t nth, int error = EIO) {
    fault_ = fault;
    at_ = changes_ + nth;
    error_ = error;
    crashed_ = false;
    fired_ = false;
  }

  int64_t changes() const { return changes_; }
  // True once the armed fault has happened.
  bool fired() const { return fired_; }

  int Open(const std::string& path, kw::platform::Access access, int& err) override {
    using kw::platform::Access;
    if ((access == Access::kCreate || access == Access::kCreateNew) && Refuse(err)) return -1;
    return real_.Open(path, access, err);
  }
  void Close(int fd) override { real_.Close(fd); }
  std::size_t Read(int fd, void* buf, std::size_t count, int& err) override {
    return real_.Read(fd, buf, count, err);
  }
  std::size_t ReadAt(int fd, void* buf, std::size_t count, int64_t offset, int& err) override {
    return real_.ReadAt(fd, buf, count, offset, err);
  }
  std::size_t Write(int fd, const void* buf, std::size_t count, int& err) override {
    if (count == 0) return real_.Write(fd, buf, count, err);
    if (Next() && fault_ == Fault::kShort) {
      const std::size_t put = real_.Write(fd, buf, count / 2, err);
      err = error_;
      return put;
    }
    if (Refused(err)) return 0;
    return real_.Write(fd, buf, count, err);
  }
  bool Seek(int fd, int64_t pos, int& err) override { return real_.Seek(fd, pos, err); }
  bool Size(int fd, int64_t& size, bool& is_regular, int& err) override {
    return real_.Size(fd, size, is_regular, err);
  }
  bool Truncate(int fd, int64_t size, int& err) override {
    if (Refuse(err)) return false;
    return real_.Truncate(fd, size, err);
  }
  kw::platform::LockResult LockFirstByte(int fd, int& err) override {
    return real_.LockFirstByte(fd, err);
  }
  void UnlockFirstByte(int fd) override { real_.UnlockFirstByte(fd); }
  bool Rename(const std::string& from, const std::string& to, bool replace, int& err) override {
    if (Refuse(err)) return false;
    return real_.Rename(from, to, replace, err);
  }
  bool Remove(const std::string& path, int& err) override {
    if (Refuse(err)) return false;
    return real_.Remove(path, err);
  }
  bool MakeDir(const std::string& path, int& err) override {
    if (Refuse(err)) return false;
    return real_.MakeDir(path, err);
  }
  bool Stat(const std::string& path, bool follow, kw::platform::FileInfo& info, int& err) override {
    return real_.Stat(path, follow, info, err);
  }
  void* OpenDir(const std::string& path, int& err) override { return real_.OpenDir(path, err); }
  bool ReadDir(void* dir, std::string& name) override { return real_.ReadDir(dir, name); }
  void CloseDir(void* dir) override { real_.CloseDir(dir); }

 private:
  // Counts one change; true when it is the armed one (the fault fires).
  bool Next() {
    ++changes_;
    if (fault_ == Fault::kNone || changes_ != at_) return false;
    fired_ = true;
    if (fault_ == Fault::kCrash) crashed_ = true;
    return true;
  }
  // After Next: whether the change must fail, with err set.
  bool Refused(int& err) const {
    if (!crashed_ && !(fired_ && changes_ == at_ && fault_ != Fault::kNone)) return false;
    err = error_;
    return true;
  }
  bool Refuse(int& err) {
    Next();
    return Refused(err);
  }

  kw::platform::FileSystem& real_;
  Fault fault_ = Fault::kNone;
  int64_t changes_ = 0;
  int64_t at_ = 0;
  int error_ = EIO;
  bool crashed_ = false;
  bool fired_ = false;
};

// Installs a file system for the lifetime of the object.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(kw::platform::FileSystem& fs) { kw::platform::SetFileSystem(&fs); }
  ~ScopedFileSystem() { kw::platform::SetFileSystem(nullptr); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;
};

}  // namespace kwtest
