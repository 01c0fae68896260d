// MemoryStream::CopyFrom reads its pieces straight into the blocks; it must
// store what the plain copy stores (read a piece into a buffer, write the
// buffer) from any position, over block edges, and when the source runs
// short or fails part way.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "msgbase/stream.h"
#include "test_files.h"

namespace kw {
namespace {

void PlainCopy(MemoryStream& dst, StreamBase& src, int32_t count) {
  uint8_t buffer[1024];
  while (count > 0) {
    const auto n = static_cast<uint16_t>(std::min<int32_t>(count, sizeof buffer));
    src.Read(buffer, n);
    dst.Write(buffer, n);
    count -= n;
  }
}

std::string Contents(MemoryStream& m) {
  std::string out(static_cast<std::size_t>(m.Capacity()), 'q');
  const int32_t pos = m.Position();
  m.Seek(0);
  ReadFully(m, out.data(), out.size());
  m.Seek(pos);
  return out;
}

TEST(CopyPathTest, CopyIntoBlocksStoresWhatThePlainCopyStores) {
  kwtest::TempDir dir;
  std::mt19937 rng(5);
  std::string file_bytes(40000, '\0');
  for (char& c : file_bytes)
    c = static_cast<char>(rng() & 0xFF);
  const std::string path = dir / "src.bin";
  ASSERT_TRUE(kwtest::WriteFile(path, file_bytes));
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    MemoryStream fast;
    MemoryStream slow;
    // Some earlier content, then a position anywhere (also negative or
    // past the end).
    const auto before = static_cast<uint16_t>(rng() % 20000);
    const std::string pre(before, 'p');
    fast.Write(pre.data(), before);
    slow.Write(pre.data(), before);
    const int32_t at = static_cast<int32_t>(rng() % 24000) - (rng() % 10 == 0 ? 30000 : 0);
    fast.Seek(at);
    slow.Seek(at);
    // A read-only file is read through a window, a read-write one directly;
    // a start near the end makes the source run short.
    const uint32_t mode = rng() % 2 == 0 ? OpenRead : OpenReadWrite;
    auto fast_src = NewFileStream(mode | ShareDenyNone, path);
    auto slow_src = NewFileStream(mode | ShareDenyNone, path);
    const auto from = static_cast<int32_t>(rng() % file_bytes.size());
    fast_src->Seek(from);
    slow_src->Seek(from);
    const auto count = static_cast<int32_t>(rng() % 30000) - 10;
    fast.CopyFrom(*fast_src, count);
    PlainCopy(slow, *slow_src, count);
    ASSERT_EQ(fast.Position(), slow.Position());
    ASSERT_EQ(fast.Size(), slow.Size());
    ASSERT_EQ(fast.Capacity(), slow.Capacity());
    ASSERT_EQ(fast.BlockCount(), slow.BlockCount());
    ASSERT_EQ(fast_src->Status(), slow_src->Status());
    ASSERT_EQ(fast_src->GetPos(), slow_src->GetPos());
    ASSERT_EQ(Contents(fast), Contents(slow));
  }
}

TEST(CopyPathTest, CopyFromAMemoryStreamStoresWhatThePlainCopyStores) {
  std::mt19937 rng(6);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::string bytes(rng() % 20000, '\0');
    for (char& c : bytes)
      c = static_cast<char>(rng() & 0xFF);
    MemoryStream src_a;
    MemoryStream src_b;
    src_a.Write(bytes.data(), static_cast<uint16_t>(bytes.size()));
    src_b.Write(bytes.data(), static_cast<uint16_t>(bytes.size()));
    const auto from = static_cast<int32_t>(rng() % (bytes.size() + 100));
    src_a.Seek(from);
    src_b.Seek(from);
    MemoryStream fast;
    MemoryStream slow;
    const auto count = static_cast<int32_t>(rng() % 25000);
    fast.CopyFrom(src_a, count);
    PlainCopy(slow, src_b, count);
    ASSERT_EQ(Contents(fast), Contents(slow));
    ASSERT_EQ(fast.Position(), slow.Position());
  }
}

}  // namespace
}  // namespace kw
