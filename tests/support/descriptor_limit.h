// A descriptor limit that leaves exactly a given number of descriptors free,
// whatever the test process inherited: the gaps below its highest open
// descriptor are filled with /dev/null for as long as the limit holds, and
// the limit is set just above it. Restored (and the fillers closed) on
// destruction.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace kwtest {

class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    if (!ok_) return;
    int top = 0;  // one past the highest descriptor open
    {
      std::vector<int> open;
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open.push_back(std::stoi(entry.path().filename().string()));
      // The listing's own descriptor is among them and closed by now.
      for (const int fd : open)
        if (::fcntl(fd, F_GETFD) != -1 && fd + 1 > top) top = fd + 1;
    }
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      if (fd >= top) {
        ::close(fd);
        break;
      }
      fillers_.push_back(fd);
    }
    rlimit lim = saved_;
    lim.rlim_cur = static_cast<rlim_t>(top + spare);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
  }
  ~DescriptorLimit() {
    if (ok_) (void)::setrlimit(RLIMIT_NOFILE, &saved_);
    for (const int fd : fillers_)
      ::close(fd);
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
  std::vector<int> fillers_;
};

}  // namespace kwtest
