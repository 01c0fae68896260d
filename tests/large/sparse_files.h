// Support for the tests of bases whose files pass 2 GiB and 4 GiB: sparse
// files written at far offsets (no real gigabytes reach the disk), a probe
// for a file system that keeps them sparse, a fingerprint that tells whether
// a store changed a base, a fixture that skips where sparse files are not
// kept, and a run of the kwibbler binary.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "message_text.h"
#include "msgbase/message_base.h"
#include "test_files.h"

namespace kwlarge {

inline constexpr uint64_t kGiB = uint64_t{1} << 30;

// Writes bytes at offset, creating the file when it is missing; the gap
// before them stays a hole.
inline bool PutAt(const std::string& path, uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return false;
  const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  ::close(fd);
  return n == static_cast<ssize_t>(bytes.size());
}

// Cuts or extends the file (creating it) to size bytes.
inline bool SetSize(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

inline uint64_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

inline std::string ReadAt(const std::string& path, uint64_t offset, std::size_t n) {
  std::string out(n, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  const ssize_t got = ::pread(fd, out.data(), n, static_cast<off_t>(offset));
  ::close(fd);
  out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return out;
}

// True when a 5 GiB file with a few bytes at its end takes almost no disk
// in dir; tests skip otherwise.
inline bool SparseFilesWork(const std::string& dir) {
  const std::string probe = dir + "/sparse-probe";
  bool ok = PutAt(probe, 5 * kGiB, "x");
  struct stat st;
  ok = ok && ::stat(probe.c_str(), &st) == 0 && st.st_blocks * 512 < (int64_t{1} << 20);
  ::unlink(probe.c_str());
  return ok;
}

// A test in a fresh temporary directory, skipped where the file system
// there keeps no sparse files.
class SparseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SparseFilesWork(dir_.path()))
      GTEST_SKIP() << "the file system of " << dir_.path() << " keeps no sparse files";
  }
  kwtest::TempDir dir_;
};

// Each file of dir with its size, its first and its last 64 KiB: enough to
// see any store, which appends, or rewrites a header or an index record.
inline std::vector<std::string> Fingerprint(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file()) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const uint64_t size = SizeOf(name);
    const uint64_t tail = size > 65536 ? size - 65536 : 0;
    out.push_back(name + " " + std::to_string(size) + " " + ReadAt(name, 0, 65536) +
                  ReadAt(name, tail, 65536));
  }
  return out;
}

// Runs the kwibbler binary with args, no standard input and its console
// into dir/console.txt; the exit code, or -1.
inline int RunKwibbler(const std::string& args, const std::string& dir) {
  const std::string cmd =
      std::string(KW_BINARY) + " " + args + " < /dev/null > " + dir + "/console.txt 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kwlarge
