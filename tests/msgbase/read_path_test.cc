// Tests of the fast read path: a read-only FileStream served from a window
// of the file must behave exactly like the unbuffered stream of a read-write
// open, whatever the sequence of reads, seeks and resets.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "msgbase/stream.h"
#include "test_files.h"

namespace kw {
namespace {

std::string Bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (char& c : s)
    c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Runs the same random operations on a buffered and an unbuffered stream
// over one file and compares every result.
void CompareStreams(const std::string& path, int64_t size, unsigned seed) {
  auto fast = NewFileStream(OpenRead | ShareDenyWrite, path);
  auto slow = NewFileStream(OpenReadWrite | ShareDenyWrite, path);
  ASSERT_EQ(fast->Status(), kStreamOk);
  ASSERT_EQ(slow->Status(), kStreamOk);
  std::mt19937 rng(seed);
  const int64_t window = 128 * 1024;
  auto pick_pos = [&]() -> int32_t {
    switch (rng() % 5) {
      case 0:
        return static_cast<int32_t>(rng() % (size + 200)) - 100;
      case 1:  // around a window edge
        return static_cast<int32_t>(window * (rng() % 3) + static_cast<int64_t>(rng() % 64) - 32);
      case 2:  // around the end
        return static_cast<int32_t>(size + static_cast<int64_t>(rng() % 64) - 32);
      case 3:  // a little before the current position
        return slow->Status() == kStreamOk ? slow->GetPos() - static_cast<int32_t>(rng() % 80) : 0;
      default:
        return static_cast<int32_t>(rng() % (size + 1));
    }
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    switch (rng() % 8) {
      case 0:
      case 1: {
        const int32_t pos = pick_pos();
        fast->Seek(pos);
        slow->Seek(pos);
        break;
      }
      case 2:
      case 3:
      case 4: {
        const auto count = static_cast<uint16_t>(rng() % 7 == 0 ? rng() % 65536 : rng() % 300);
        std::vector<uint8_t> a(count, 0xAA);
        std::vector<uint8_t> b(count, 0x55);
        fast->Read(a.data(), count);
        slow->Read(b.data(), count);
        ASSERT_EQ(a, b) << "read of " << count;
        break;
      }
      case 5:
        ASSERT_EQ(fast->GetSize(), slow->GetSize());
        break;
      case 6:
        if (rng() % 3 == 0) {
          fast->Reset();
          slow->Reset();
        }
        break;
      default: {
        auto ma = NewMemoryStream();
        auto mb = NewMemoryStream();
        const auto count = static_cast<int32_t>(rng() % 5000);
        ma->CopyFrom(*fast, count);
        mb->CopyFrom(*slow, count);
        std::string a(static_cast<std::size_t>(count), '\0');
        std::string b(static_cast<std::size_t>(count), '\0');
        ma->Seek(0);
        mb->Seek(0);
        ma->Read(a.data(), static_cast<uint16_t>(count));
        mb->Read(b.data(), static_cast<uint16_t>(count));
        ASSERT_EQ(a, b) << "copy of " << count;
        break;
      }
    }
    ASSERT_EQ(fast->Status(), slow->Status());
    ASSERT_EQ(fast->GetPos(), slow->GetPos());
    ASSERT_EQ(fast->Status(), slow->Status());
  }
}

TEST(ReadPathTest, BufferedReadsMatchUnbufferedOnesForAnyOperationSequence) {
  kwtest::TempDir dir;
  const int64_t sizes[] = {0, 1, 190, 4095, 4096, 131071, 131072, 131073, 300000};
  unsigned seed = 1;
  for (int64_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string path = dir / ("f" + std::to_string(size));
    ASSERT_TRUE(kwtest::WriteFile(path, Bytes(static_cast<std::size_t>(size), seed)));
    CompareStreams(path, size, seed++);
  }
}

TEST(ReadPathTest, ReadOnlyStreamSeesTheFileAsItWasWhenOpened) {
  kwtest::TempDir dir;
  const std::string path = dir / "grow.bin";
  const std::string first = Bytes(1000, 7);
  ASSERT_TRUE(kwtest::WriteFile(path, first));
  auto s = NewFileStream(OpenRead, path);
  ASSERT_EQ(s->Status(), kStreamOk);
  ASSERT_TRUE(kwtest::WriteFile(path, first + Bytes(500, 8)));
  EXPECT_EQ(s->GetSize(), 1000);
  std::string back(1000, '\0');
  s->Read(back.data(), 1000);
  EXPECT_EQ(back, first);
  char more = 'x';
  s->Read(&more, 1);
  EXPECT_EQ(s->Status(), StreamReadError);
  EXPECT_EQ(more, '\0');

  // A file cut shorter after the open reads short where its bytes are gone.
  ASSERT_TRUE(kwtest::WriteFile(dir / "cut.bin", first));
  auto c = NewFileStream(OpenRead, dir / "cut.bin");
  ASSERT_TRUE(kwtest::WriteFile(dir / "cut.bin", first.substr(0, 10)));
  std::string head(20, 'q');
  c->Read(head.data(), 20);
  EXPECT_EQ(c->Status(), StreamReadError);
  EXPECT_EQ(head, std::string(20, '\0'));
}

}  // namespace
}  // namespace kw
