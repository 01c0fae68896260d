// The write lock of a base: JAM and Squish writers hold the advisory lock on
// the first byte of one base file (the .jhr of JAM, the .sqd of Squish) for
// the length of one store, the lock other FidoNet programs take and honour.
// Every writing operation of those formats takes it through a WriteLock at
// its start and gives it back when it returns; readers take none.
//
// Waiting: a busy lock is tried again every 50 ms until the wait runs out
// (30 seconds unless a caller sets another wait); then the operation fails
// with its format's "base is locked by another program" code, nothing
// written. The wait is one setting for the whole process.
#pragma once

#include <cstdint>

#include "msgbase/stream.h"

namespace kw {

constexpr int32_t kDefaultWriteLockWait = 30000;

// The longest a writing operation waits for a busy lock, in milliseconds;
// 0 tries once. Negative values count as 0.
void SetWriteLockWait(int32_t milliseconds);
int32_t WriteLockWait();

class WriteLock {
 public:
  // Takes the lock on file's first byte, waiting up to WriteLockWait().
  // file must outlive the lock; a null file is never held.
  explicit WriteLock(FileStream* file);
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  bool Held() const { return held_; }

 private:
  FileStream* file_;
  bool held_ = false;
};

}  // namespace kw
