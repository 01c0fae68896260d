// *.MSG areas numbered past 61439 (around 61440, 65535 and up to
// 2147483647): every file is a message that kwibbler counts and that a new
// message can follow; and a message file too large for a message text (from
// 8 KiB short of 2 GiB on) is refused while the rest of the area reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/errors.h"
#include "msgdir/msgdir_base.h"
#include "opener/opener.h"
#include "sparse_files.h"

namespace kw {
namespace {

using kwlarge::kGiB;

std::string Tid(int32_t n) {
  return "TID: M" + std::to_string(n) + " 3.0";
}

// A stored message: a zero header, the TID line of number n and a body.
std::string MsgFile(int32_t n) {
  return std::string(190, '\0') + "\x01" + Tid(n) + "\rHello\r" + std::string(1, '\0');
}

std::string MakeArea(const kwtest::TempDir& dir, const std::vector<int32_t>& numbers) {
  const std::string area = dir / "area";
  std::filesystem::create_directories(area);
  for (int32_t n : numbers)
    EXPECT_TRUE(kwtest::WriteFile(area + "/" + std::to_string(n) + ".MSG", MsgFile(n)));
  return area;
}

TEST(MsgDirLarge, EveryNumberIsCountedByKwibbler) {
  const std::vector<std::vector<int32_t>> areas = {
      {1, 2, 65000}, {61439, 61440, 61441, 65535, 65536, 2147483646, 2147483647}};
  for (const auto& numbers : areas) {
    SCOPED_TRACE(numbers.back());
    kwtest::TempDir dir;
    const std::string area = MakeArea(dir, numbers);
    ASSERT_EQ(kwlarge::RunKwibbler("M" + area + " /T:0 /O:" + (dir / "report"), dir.path()), 0)
        << kwtest::ReadFile(dir / "console.txt");
    const std::string report = kwtest::ReadFile(dir / "report");
    for (int32_t n : numbers) {
      std::string line = "@";
      line.append(Tid(n)).append(" - 1\r\n");
      EXPECT_NE(report.find(line), std::string::npos) << n << "\n" << report;
    }
  }
}

// The message made after the highest number opens again, also once the
// area is opened anew.
TEST(MsgDirLarge, NewMessagesPastTheOldLimitOpenAgain) {
  for (int32_t high : {61439, 65535, 2147483646}) {
    SCOPED_TRACE(high);
    kwtest::TempDir dir;
    const std::string area = MakeArea(dir, {1, high});
    MsgDirBase b;
    ASSERT_TRUE(b.OpenBase(area));
    ASSERT_TRUE(b.CreateMsg());
    ASSERT_EQ(b.GetMsgNum(), high + 1);
    b.WriteLine("\x01" + Tid(high + 1));
    ASSERT_TRUE(b.WriteMsg());
    ASSERT_TRUE(b.CloseMsg());
    ASSERT_TRUE(b.OpenMsg());
    ASSERT_TRUE(b.CloseMsg());
    b.CloseBase();

    ASSERT_TRUE(b.OpenBase(area));
    EXPECT_EQ(b.GetMsgCount(), 3);
    std::vector<int32_t> walked;
    for (b.SeekMsg(1); b.HasMsg(); b.NextMsg())
      walked.push_back(b.GetMsgNum());
    EXPECT_EQ(walked, (std::vector<int32_t>{1, high, high + 1}));
    b.SetMsgNum(high + 1);
    ASSERT_TRUE(b.OpenMsg());
    std::string line;
    EXPECT_TRUE(b.FindKludge("\x01TID:", line));
    EXPECT_EQ(line, "\x01" + Tid(high + 1));
    EXPECT_TRUE(b.CloseMsg());
  }
}

// The largest file whose text a text stream can hold is 2147475646 bytes;
// one byte more, and files past 2 GiB, are refused.
TEST(MsgDirLarge, AFileOverTwoGiBIsRefusedAndTheRestReads) {
  for (uint64_t size : {uint64_t{2147475647}, 2 * kGiB + 10}) {
    SCOPED_TRACE(size);
    kwtest::TempDir dir;
    if (!kwlarge::SparseFilesWork(dir.path()))
      GTEST_SKIP() << "the file system of " << dir.path() << " keeps no sparse files";
    const std::string area = MakeArea(dir, {1, 3});
    ASSERT_TRUE(kwlarge::PutAt(area + "/2.MSG", 0, MsgFile(2)));
    ASSERT_TRUE(kwlarge::SetSize(area + "/2.MSG", size));
    for (bool read_only : {true, false}) {
      SCOPED_TRACE(read_only);
      std::unique_ptr<MessageBase> b;
      ASSERT_TRUE(OpenBaseById("M" + area, b, read_only));
      b->SetMsgNum(2);
      EXPECT_FALSE(b->OpenMsg());
      EXPECT_EQ(b->GetError(), kErrMsgCreateStream);
      EXPECT_FALSE(b->OpenMsgHeader());
      EXPECT_EQ(b->GetText(), nullptr);
      b->NextMsg();
      ASSERT_TRUE(b->OpenMsg());
      std::string line;
      EXPECT_TRUE(b->FindKludge("\x01TID:", line));
      EXPECT_EQ(line, "\x01" + Tid(3));
      (void)CloseBaseById(b);
    }
    EXPECT_EQ(kwlarge::SizeOf(area + "/2.MSG"), size);
    ASSERT_EQ(kwlarge::RunKwibbler("M" + area + " /T:0 /O:" + (dir / "report"), dir.path()), 0);
    const std::string report = kwtest::ReadFile(dir / "report");
    EXPECT_NE(report.find("@" + Tid(1) + " - 1\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("@" + Tid(3) + " - 1\r\n"), std::string::npos) << report;
    EXPECT_EQ(report.find(Tid(2)), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace kw
