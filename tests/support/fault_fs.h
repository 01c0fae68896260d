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

#include "pass_through_fs.h"
#include "platform/fs.h"

namespace kwtest {

class FaultFileSystem final : public PassThroughFileSystem {
 public:
  enum class Fault {
    kNone,
    kFail,   // the chosen call fails with error(), the later ones work
    kShort,  // the chosen write stores half its bytes, then fails with error()
    kCrash,  // the chosen call and every later change fail; nothing more lands
  };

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
    return real().Open(path, access, err);
  }
  std::size_t Write(int fd, const void* buf, std::size_t count, int& err) override {
    if (count == 0) return real().Write(fd, buf, count, err);
    if (Next() && fault_ == Fault::kShort) {
      const std::size_t put = real().Write(fd, buf, count / 2, err);
      err = error_;
      return put;
    }
    if (Refused(err)) return 0;
    return real().Write(fd, buf, count, err);
  }
  bool Truncate(int fd, int64_t size, int& err) override {
    if (Refuse(err)) return false;
    return real().Truncate(fd, size, err);
  }
  bool Rename(const std::string& from, const std::string& to, bool replace, int& err) override {
    if (Refuse(err)) return false;
    return real().Rename(from, to, replace, err);
  }
  bool Remove(const std::string& path, int& err) override {
    if (Refuse(err)) return false;
    return real().Remove(path, err);
  }
  bool MakeDir(const std::string& path, int& err) override {
    if (Refuse(err)) return false;
    return real().MakeDir(path, err);
  }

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
