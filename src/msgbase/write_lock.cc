// WriteLock: the bounded wait for a base's write lock.
#include "msgbase/write_lock.h"

#include <algorithm>
#include <atomic>

#include "platform/clock.h"

namespace kw {

namespace {

constexpr int32_t kRetryMs = 50;

std::atomic<int32_t> g_wait_ms{kDefaultWriteLockWait};

}  // namespace

void SetWriteLockWait(int32_t milliseconds) {
  g_wait_ms = std::max<int32_t>(milliseconds, 0);
}

int32_t WriteLockWait() {
  return g_wait_ms;
}

WriteLock::WriteLock(FileStream* file) : file_(file) {
  if (file_ == nullptr) return;
  // The deadline is fixed once, so a later SetWriteLockWait does not change a wait already
  // running.
  const int64_t deadline = MonotonicMilliseconds() + WriteLockWait();
  for (;;) {
    bool busy = false;
    if (file_->TryLockFirstByte(busy)) {
      held_ = true;
      return;
    }
    const int64_t left = deadline - MonotonicMilliseconds();
    // A failure that is not busy ends the wait at once. With a wait of 120 ms the sleeps are about
    // 50, 50 and 20, then one last try.
    if (!busy || left <= 0) return;
    SleepMilliseconds(static_cast<int32_t>(std::min<int64_t>(left, kRetryMs)));
  }
}

WriteLock::~WriteLock() {
  // held_ stays false for a null file, so file_ is not dereferenced then.
  if (held_) file_->UnlockFirstByte();
}

}  // namespace kw
