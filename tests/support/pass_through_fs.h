// A file system for tests that passes every call to the real one. Test twins
// derive from it and override only the calls they change, forwarding the
// rest (or their own result) through real().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fs.h"

namespace kwtest {

// Hands each call, with its arguments and the caller's err, straight to the object
// RealFileSystem() returns, and gives back that object's result unchanged. The calls don't pass
// through one another, so a twin that overrides Read sees nothing of ReadAt and has to override
// both to cover all reading.
class PassThroughFileSystem : public kw::platform::FileSystem {
 public:
  int Open(const std::string& path, kw::platform::Access access, int& err) override {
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
    return real_.Write(fd, buf, count, err);
  }
  bool Seek(int fd, int64_t pos, int& err) override { return real_.Seek(fd, pos, err); }
  bool Size(int fd, int64_t& size, bool& is_regular, int& err) override {
    return real_.Size(fd, size, is_regular, err);
  }
  bool Truncate(int fd, int64_t size, int& err) override { return real_.Truncate(fd, size, err); }
  kw::platform::LockResult LockFirstByte(int fd, int& err) override {
    return real_.LockFirstByte(fd, err);
  }
  void UnlockFirstByte(int fd) override { real_.UnlockFirstByte(fd); }
  bool Rename(const std::string& from, const std::string& to, bool replace, int& err) override {
    return real_.Rename(from, to, replace, err);
  }
  bool Remove(const std::string& path, int& err) override { return real_.Remove(path, err); }
  bool MakeDir(const std::string& path, int& err) override { return real_.MakeDir(path, err); }
  bool Stat(const std::string& path, bool follow, kw::platform::FileInfo& info, int& err) override {
    return real_.Stat(path, follow, info, err);
  }
  // The handle is opaque here and goes back unchanged to ReadDir and CloseDir, so a twin that
  // returns a handle of its own has to override all three.
  void* OpenDir(const std::string& path, int& err) override { return real_.OpenDir(path, err); }
  bool ReadDir(void* dir, std::string& name) override { return real_.ReadDir(dir, name); }
  void CloseDir(void* dir) override { real_.CloseDir(dir); }

 protected:
  kw::platform::FileSystem& real() { return real_; }

 private:
  // Bound to the real file system, not to whichever one is installed: a twin that is itself
  // installed would otherwise forward its calls back to itself without end.
  kw::platform::FileSystem& real_ = kw::platform::RealFileSystem();
};

}  // namespace kwtest
