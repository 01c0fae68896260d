// File streams over a sparse file of more than 4 GiB: the 64-bit positions
// reach every byte, reads and writes work across 2 GiB and beyond 4 GiB, and
// the 32-bit forms stop at 2147483647, for the buffered read-only stream and
// the unbuffered one alike.
#include <gtest/gtest.h>

#include <string>

#include "msgbase/stream.h"
#include "sparse_files.h"

namespace kw {
namespace {

using kwlarge::kGiB;

TEST(StreamLarge, PositionsAndTransfersPastTwoAndFourGiB) {
  kwtest::TempDir dir;
  if (!kwlarge::SparseFilesWork(dir.path()))
    GTEST_SKIP() << "the file system of " << dir.path() << " keeps no sparse files";
  const std::string path = dir / "big";
  ASSERT_TRUE(kwlarge::PutAt(path, 100, "lo"));
  ASSERT_TRUE(kwlarge::PutAt(path, 2 * kGiB - 1, "ab"));
  ASSERT_TRUE(kwlarge::PutAt(path, 4 * kGiB + 5, "cd"));
  const auto size = static_cast<int64_t>(4 * kGiB + 7);
  for (uint32_t mode : {OpenRead, OpenReadWrite}) {
    SCOPED_TRACE(mode);
    auto s = NewFileStream(mode, path);
    ASSERT_EQ(s->Status(), StreamOk);
    EXPECT_EQ(s->GetSize64(), size);
    EXPECT_EQ(s->GetSize(), INT32_MAX);
    char buf[4] = {};
    s->Seek(100);
    EXPECT_EQ(s->GetPos(), 100);
    EXPECT_EQ(s->GetPos64(), 100);
    s->Read(buf, 2);
    EXPECT_EQ(std::string(buf, 2), "lo");
    s->Seek64(2 * kGiB - 1);
    s->Read(buf, 2);
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_EQ(s->GetPos64(), static_cast<int64_t>(2 * kGiB + 1));
    EXPECT_EQ(s->GetPos(), INT32_MAX);
    s->Seek64(4 * kGiB + 5);
    s->Read(buf, 2);
    EXPECT_EQ(std::string(buf, 2), "cd");
    EXPECT_EQ(s->Status(), StreamOk);
    EXPECT_EQ(s->GetPos64(), size);
    s->Read(buf, 1);
    EXPECT_EQ(s->Status(), StreamReadError);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(s->GetPos64(), -1);
    s->Reset();
    if (mode == OpenReadWrite) {
      s->Seek64(3 * kGiB);
      s->Write("zz", 2);
      EXPECT_EQ(s->Status(), StreamOk);
      EXPECT_EQ(s->GetPos64(), static_cast<int64_t>(3 * kGiB + 2));
      EXPECT_EQ(kwlarge::ReadAt(path, 3 * kGiB, 2), "zz");
      s->Seek64(4 * kGiB + 7);
      s->Write("ef", 2);
      EXPECT_EQ(s->GetSize64(), size + 2);
    }
  }
}

}  // namespace
}  // namespace kw
