// WriteLock over a file stream, against another process that holds the lock
// on the first byte: taken at once when free, the bounded wait when busy, a
// lock let go during the wait taken, nested locks given back only by the
// outermost, and nothing held for a null file or after the lock goes. The
// formats' writing operations through it are tested with the bases.
#include "msgbase/write_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "lock_holder.h"
#include "msgbase/stream.h"
#include "test_files.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class FileWriteLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kwtest::WriteFile(path_, "base"));
    file_ = kw::NewFileStream(kw::OpenReadWrite | kw::ShareDenyNone, path_);
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override { kw::SetWriteLockWait(kw::kDefaultWriteLockWait); }

  kwtest::TempDir dir_;
  const std::string path_ = dir_ / "base.jhr";
  std::unique_ptr<kw::FileStream> file_;
};

TEST_F(FileWriteLockTest, AFreeLockIsHeldUntilTheLockGoes) {
  {
    const kw::WriteLock lock(file_.get());
    EXPECT_TRUE(lock.Held());
    EXPECT_FALSE(kwtest::OtherProcessCanLock(path_));
    {
      // A store inside a store of the same stream: the inner lock gives
      // nothing back.
      const kw::WriteLock inner(file_.get());
      EXPECT_TRUE(inner.Held());
    }
    EXPECT_FALSE(kwtest::OtherProcessCanLock(path_));
  }
  EXPECT_TRUE(kwtest::OtherProcessCanLock(path_));
  EXPECT_FALSE(kw::WriteLock(nullptr).Held());
}

TEST_F(FileWriteLockTest, ABusyLockIsWaitedForAsLongAsSet) {
  struct Case {
    int32_t wait;      // SetWriteLockWait
    int32_t expected;  // WriteLockWait afterwards
    milliseconds at_least;
  };
  const Case cases[] = {
      {300, 300, milliseconds(290)},
      {0, 0, milliseconds(0)},
      {-5, 0, milliseconds(0)},
  };
  kwtest::LockHolder holder(path_);
  ASSERT_TRUE(holder.locked());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    kw::SetWriteLockWait(c.wait);
    EXPECT_EQ(kw::WriteLockWait(), c.expected);
    const auto start = Clock::now();
    const kw::WriteLock lock(file_.get());
    const auto waited = Clock::now() - start;
    EXPECT_FALSE(lock.Held());
    EXPECT_GE(waited, c.at_least);
    EXPECT_LT(waited, c.at_least + milliseconds(2000));
  }
}

TEST_F(FileWriteLockTest, ALockLetGoDuringTheWaitIsTaken) {
  kw::SetWriteLockWait(5000);
  kwtest::LockHolder holder(path_, 300);
  ASSERT_TRUE(holder.locked());
  const auto start = Clock::now();
  const kw::WriteLock lock(file_.get());
  EXPECT_TRUE(lock.Held());
  EXPECT_GE(Clock::now() - start, milliseconds(200));
  EXPECT_LT(Clock::now() - start, milliseconds(4000));
}

}  // namespace
