// Message numbers far from the messages: JAM bases whose BaseMsgNum is very
// high, negative as a signed number, or damaged, and *.MSG areas holding a
// file such as 2147483647.MSG far above the others. Navigation must end at
// once (not step through every number on the way) and reach exactly the
// messages the plain walk over MsgExists would reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fault_support.h"

namespace kwfault {
namespace {

void SetU32(std::string& bytes, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// The plain walks, scanning only the numbers that can have an index record
// ([first, first + count)), which is where MsgExists can be true.
int32_t PlainNext(kw::MessageBase& b, int64_t from, int64_t first, int64_t count) {
  const int64_t high = b.GetHighMsg();
  if (from >= high) return 0;
  for (int64_t m = std::max(from + 1, first); m <= std::min(high, first + count - 1); ++m) {
    if (b.MsgExists(static_cast<int32_t>(m))) return static_cast<int32_t>(m);
  }
  return 0;
}

int32_t PlainPrev(kw::MessageBase& b, int64_t from, int64_t first, int64_t count) {
  for (int64_t m = std::min(from - 1, first + count - 1); m >= std::max<int64_t>(1, first); --m) {
    if (b.MsgExists(static_cast<int32_t>(m))) return static_cast<int32_t>(m);
  }
  return 0;
}

TEST(JamNumbering, WalksMatchThePlainWalkForAnyBaseNumber) {
  const uint32_t bases[] = {0,          1,          5,          1000000,    0x7FFFFFF0,
                            0x7FFFFFFC, 0x7FFFFFFD, 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000,
                            0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
  kwtest::TempDir dir;
  const std::string id = "J" + (dir / "base");
  ASSERT_TRUE(MakeBase(id, 4));
  const std::string jhr = kwtest::ReadFile(dir / "base.jhr");
  const std::string jdx = kwtest::ReadFile(dir / "base.jdx");
  std::string third_empty = jdx;
  SetU32(third_empty, 2 * 8 + 4, 0xFFFFFFFF);
  std::string all_empty = jdx;
  for (int k = 0; k < 4; ++k)
    SetU32(all_empty, k * 8 + 4, 0xFFFFFFFF);

  for (const std::string& index : {third_empty, all_empty})
    for (uint32_t base_num : bases) {
      SCOPED_TRACE(base_num);
      ASSERT_TRUE(kwtest::WriteFile(dir / "base.jdx", index));
      std::string hdr = jhr;
      SetU32(hdr, 12, 4);  // MsgCount matches the index
      SetU32(hdr, 20, base_num);
      ASSERT_TRUE(kwtest::WriteFile(dir / "base.jhr", hdr));
      std::unique_ptr<kw::MessageBase> b;
      ASSERT_TRUE(kw::OpenBaseById(id, b, /*read_only=*/true));
      const int64_t first = static_cast<int32_t>(base_num);
      const int64_t high = b->GetHighMsg();
      std::vector<int64_t> starts = {INT32_MIN,     INT32_MIN + 1, -1,       0,    1,       2,
                                     INT32_MAX - 1, INT32_MAX,     high - 1, high, high + 1};
      for (int64_t d = -2; d <= 6; ++d)
        starts.push_back(first + d);
      for (int64_t s : starts) {
        if (s < INT32_MIN || s > INT32_MAX) continue;
        const auto n = static_cast<int32_t>(s);
        SCOPED_TRACE(n);
        b->SetMsgNum(n);
        b->NextMsg();
        EXPECT_EQ(b->GetMsgNum(), PlainNext(*b, n, first, 4));
        b->SetMsgNum(n);
        b->PrevMsg();
        EXPECT_EQ(b->GetMsgNum(), PlainPrev(*b, n, first, 4));
      }
      (void)kw::CloseBaseById(b);
    }
}

// The plain walk runs over the stretches of numbers around the files (every
// number in them is probed), since probing all 2^31 numbers takes too long;
// outside those stretches MsgExists must be false.
TEST(MsgNumbering, WalksMatchThePlainWalkWithFarNumbers) {
  kwtest::TempDir dir;
  const std::string id = "M" + (dir / "area");
  ASSERT_TRUE(MakeBase(id, 2));
  const std::string one = kwtest::ReadFile(dir / "area/1.MSG");
  for (const char* name : {"7.MSG", "61439.MSG", "61440.MSG", "65535.MSG", "$7FFFFFFF.MSG"})
    ASSERT_TRUE(kwtest::WriteFile(dir / ("area/" + std::string(name)), one));
  std::unique_ptr<kw::MessageBase> b;
  ASSERT_TRUE(kw::OpenBaseById(id, b, /*read_only=*/true));
  ASSERT_EQ(b->GetHighMsg(), INT32_MAX);
  struct Stretch {
    int64_t first, count;
  };
  const Stretch stretches[] = {{1, 70000}, {INT32_MAX - 70000, 70001}};
  auto plain_next = [&](int64_t from) {
    for (const Stretch& st : stretches)
      if (int32_t m = PlainNext(*b, from, st.first, st.count); m != 0) return m;
    return 0;
  };
  auto plain_prev = [&](int64_t from) {
    for (auto it = std::rbegin(stretches); it != std::rend(stretches); ++it)
      if (int32_t m = PlainPrev(*b, from, it->first, it->count); m != 0) return m;
    return 0;
  };
  for (int64_t s :
       {int64_t{INT32_MIN}, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{2}, int64_t{6}, int64_t{7},
        int64_t{8}, int64_t{61438}, int64_t{61439}, int64_t{61440}, int64_t{61441}, int64_t{65535},
        int64_t{65536}, int64_t{1} << 30, int64_t{INT32_MAX - 1}, int64_t{INT32_MAX}}) {
    const auto n = static_cast<int32_t>(s);
    SCOPED_TRACE(n);
    b->SetMsgNum(n);
    b->NextMsg();
    EXPECT_EQ(b->GetMsgNum(), plain_next(n));
    b->SetMsgNum(n);
    b->PrevMsg();
    EXPECT_EQ(b->GetMsgNum(), plain_prev(n));
  }
  for (int32_t n : {70001, 1 << 20, 1 << 30, INT32_MAX - 70001})
    EXPECT_FALSE(b->MsgExists(n)) << n;
  std::vector<int32_t> walked;
  for (b->SeekMsg(1); b->HasMsg(); b->NextMsg())
    walked.push_back(b->GetMsgNum());
  EXPECT_EQ(walked, (std::vector<int32_t>{1, 2, 7, 61439, 61440, 65535, INT32_MAX}));
  std::vector<int32_t> back;
  for (b->SetMsgNum(INT32_MAX), b->PrevMsg(); b->HasMsg(); b->PrevMsg())
    back.push_back(b->GetMsgNum());
  EXPECT_EQ(back, (std::vector<int32_t>{65535, 61440, 61439, 7, 2, 1}));
  EXPECT_EQ(b->GetMsgCount(), 7);
  (void)kw::CloseBaseById(b);
}

// No number is left above 2147483647: a new message is refused and nothing
// is created.
TEST(MsgNumbering, NoNewMessageAboveTheLargestNumber) {
  kwtest::TempDir dir;
  const std::string id = "M" + (dir / "area");
  ASSERT_TRUE(MakeBase(id, 1));
  ASSERT_TRUE(kwtest::WriteFile(dir / "area/2147483647.MSG", kwtest::ReadFile(dir / "area/1.MSG")));
  const auto before = kwtest::SnapshotDir(dir.path());
  std::unique_ptr<kw::MessageBase> b;
  ASSERT_TRUE(kw::OpenBaseById(id, b));
  EXPECT_FALSE(b->CreateMsg());
  EXPECT_FALSE(b->WriteMsg());
  (void)kw::CloseBaseById(b);
  EXPECT_EQ(kwtest::SnapshotDir(dir.path()), before);
}

}  // namespace
}  // namespace kwfault
