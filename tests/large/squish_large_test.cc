// Squish bases whose frames and index records lie around 2 GiB, just below
// 4 GiB and past it, in sparse files: every message reads through the
// library and is counted by kwibbler, and a store appends up to the last
// offset a frame can start at and is refused beyond it with the base left as
// it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "msgbase/errors.h"
#include "opener/opener.h"
#include "sparse_files.h"
#include "squish/squish_base.h"
#include "squish/squish_format.h"

namespace kw {
namespace {

using kwlarge::kGiB;
using kwtest::TextOf;

std::string Tid(int i) {
  return "TID: S" + std::to_string(i) + " 2." + std::to_string(i);
}

std::string Body(int i) {
  return "Body " + std::to_string(i) + "\r";
}

template <typename Rec>
std::string Bytes(const Rec& r) {
  std::string out(static_cast<std::size_t>(Rec::kSize), '\0');
  r.Encode(reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// The frame of message i (number i + 1), linked to its neighbours.
std::string FrameBytes(int i, uint32_t prev, uint32_t next) {
  const std::string control = "\x01" + Tid(i) + std::string(1, '\0');
  const std::string text = Body(i) + std::string(1, '\0');
  SquishFrameHeader f;
  f.FrameId = kSqFrameId;
  f.PrevFrame = prev;
  f.NextFrame = next;
  f.ControlLength = static_cast<uint32_t>(control.size());
  f.MsgLength = static_cast<uint32_t>(kSqMsgHeaderSize + control.size() + text.size());
  f.FrameLength = f.MsgLength;
  f.FrameType = FrameTypeMessage;
  SquishMsgHeader m;
  m.MsgAttr = SquishNumValid;
  const std::string from = "Sender " + std::to_string(i);
  std::copy(from.begin(), from.end(), m.FromName);
  m.StoredMsgNum = static_cast<uint32_t>(i + 1);
  return Bytes(f) + Bytes(m) + control + text;
}

// Writes base.sqd and base.sqi: message i in a frame at frames[i] and its
// index record at records[i], numbered i + 1.
std::string BuildSparse(const kwtest::TempDir& dir, const std::vector<uint64_t>& frames,
                        const std::vector<uint64_t>& records) {
  const std::string base = dir / "area";
  const auto n = static_cast<int>(frames.size());
  for (int i = 0; i < n; ++i) {
    const auto prev = static_cast<uint32_t>(i > 0 ? frames[i - 1] : 0);
    const auto next = static_cast<uint32_t>(i + 1 < n ? frames[i + 1] : 0);
    EXPECT_TRUE(kwlarge::PutAt(base + ".sqd", frames[i], FrameBytes(i, prev, next)));
    SquishIndexRecord r;
    r.FrameOffset = static_cast<uint32_t>(frames[i]);
    r.IndexNum = static_cast<uint32_t>(i + 1);
    EXPECT_TRUE(kwlarge::PutAt(base + ".sqi", records[i], Bytes(r)));
  }
  SquishBaseHeader h = SquishBaseHeader::NewBase("area");
  h.MessageCount = static_cast<uint32_t>(n);
  h.HighMessage = h.MessageCount;
  h.NextMsgNum = h.MessageCount + 1;
  h.FirstFrame = static_cast<uint32_t>(frames.front());
  h.LastFrame = static_cast<uint32_t>(frames.back());
  h.EndOfData = static_cast<uint32_t>(kwlarge::SizeOf(base + ".sqd"));
  EXPECT_TRUE(kwlarge::PutAt(base + ".sqd", 0, Bytes(h)));
  return base;
}

class SquishLarge : public kwlarge::SparseTest {
 protected:
  // Walks the base read-only forwards from SeekMsg(1) to its last message
  // and back, checking every message's text and position value (-1 for a
  // record at 2 GiB of the index or beyond); the numbers walked forwards.
  std::vector<int32_t> WalkAndCheck(const std::string& base, const std::vector<uint64_t>& records) {
    std::vector<int32_t> forward;
    std::unique_ptr<MessageBase> b;
    EXPECT_TRUE(OpenBaseById("S" + base, b, /*read_only=*/true));
    if (!b) return forward;
    auto check = [&] {
      const int i = b->GetMsgNum() - 1;
      SCOPED_TRACE(i);
      ASSERT_TRUE(i >= 0 && i < static_cast<int>(records.size()));
      EXPECT_EQ(b->GetMsgPos(), records[i] <= INT32_MAX ? static_cast<int32_t>(records[i]) : -1);
      EXPECT_TRUE(b->OpenMsg()) << b->GetError();
      EXPECT_EQ(TextOf(*b), "\x01" + Tid(i) + "\r" + Body(i));
    };
    // The walk stops on the last message, so that the way back needs no
    // second search through the zeros before the records.
    for (b->SeekMsg(1); b->HasMsg(); b->NextMsg()) {
      forward.push_back(b->GetMsgNum());
      check();
      if (forward.size() == records.size()) break;
    }
    std::vector<int32_t> back;
    for (; b->HasMsg(); b->PrevMsg()) {
      back.push_back(b->GetMsgNum());
      check();
    }
    EXPECT_EQ(std::vector<int32_t>(back.rbegin(), back.rend()), forward);
    (void)CloseBaseById(b);
    return forward;
  }

  void ExpectCounted(const std::string& base, int messages) {
    ASSERT_EQ(kwlarge::RunKwibbler("S" + base + " /T:0 /O:" + (dir_ / "report"), dir_.path()), 0)
        << kwtest::ReadFile(dir_ / "console.txt");
    const std::string report = kwtest::ReadFile(dir_ / "report");
    for (int i = 0; i < messages; ++i)
      EXPECT_NE(report.find("@" + Tid(i) + " - 1\r\n"), std::string::npos) << i << "\n" << report;
  }
};

// Frames below 2 GiB running past it, beyond it, ending below 4 GiB, and
// starting below 4 GiB but running past it; the index is small.
TEST_F(SquishLarge, FramesPastTwoAndFourGiBReadAndCount) {
  const std::vector<uint64_t> frames = {256,      2 * kGiB - 100, 2 * kGiB + 1000,
                                        3 * kGiB, 4 * kGiB - 400, 4 * kGiB - 50};
  std::vector<uint64_t> records;
  for (std::size_t i = 0; i < frames.size(); ++i)
    records.push_back(12 * i);
  const std::string base = BuildSparse(dir_, frames, records);
  EXPECT_EQ(WalkAndCheck(base, records), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  ExpectCounted(base, 6);
}

// The offsets of index records d records away from the one that holds byte
// at of the index file.
std::vector<uint64_t> RecordsAround(uint64_t at, std::vector<int> ds) {
  std::vector<uint64_t> out;
  for (int d : ds)
    out.push_back((at / 12 + d) * 12);
  return out;
}

// Index records before, across and after the 2 GiB and the 4 GiB marks of
// the index file; the records before them are zeros (number 0, no message),
// so the walk starts at the first of them and ends at the last.
TEST_F(SquishLarge, IndexRecordsPastTwoAndFourGiBReadAndCount) {
  struct Layout {
    std::vector<uint64_t> records;
    bool run_kwibbler;  // each run reads the zeros once more
  } layouts[] = {{RecordsAround(2 * kGiB, {-1, 0, 1}), false},
                 {RecordsAround(4 * kGiB, {-2, -1, 0, 1}), true}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.records.front());
    kwtest::TempDir dir;
    std::vector<uint64_t> frames;
    std::vector<int32_t> expected;
    for (std::size_t i = 0; i < l.records.size(); ++i) {
      frames.push_back(256 + 400 * i);
      expected.push_back(static_cast<int32_t>(i + 1));
    }
    const std::string base = BuildSparse(dir, frames, l.records);
    EXPECT_EQ(WalkAndCheck(base, l.records), expected);
    if (l.run_kwibbler) ExpectCounted(base, static_cast<int>(l.records.size()));
  }
}

void StoreOne(SquishBase& b) {
  ASSERT_TRUE(b.CreateMsg());
  b.SetFrom("A");
  b.SetTo("B");
  b.WriteLine("x");
}

TEST_F(SquishLarge, AppendsUpToTheLastOffsetAndRefusedBeyond) {
  uint64_t frame = 0;  // bytes one stored message adds to the data file
  {
    SquishBase b;
    ASSERT_TRUE(b.CreateBase(dir_ / "measure"));
    StoreOne(b);
    ASSERT_TRUE(b.WriteMsg());
    b.CloseBase();
    frame = kwlarge::SizeOf(dir_ / "measure.sqd") - kSqBaseHeaderSize;
  }
  const uint64_t limit = 0xFFFFFFFF;
  struct Case {
    const char* name;
    uint64_t sqd, sqi;
    bool ok;
  } cases[] = {
      {"near 2 GiB", 2 * kGiB - 10, RecordsAround(2 * kGiB, {0})[0], true},
      {"ending at 4 GiB - 1", limit - frame, RecordsAround(4 * kGiB, {-1})[0], true},
      {"frame one byte over", limit - frame + 1, 0, false},
      {"data file past 4 GiB", 4 * kGiB + 100, 0, false},
      {"index record over", 1000, RecordsAround(4 * kGiB, {0})[0], false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kwtest::TempDir dir;
    const std::string base = dir / "area";
    SquishBaseHeader h = SquishBaseHeader::NewBase("area");
    h.MessageCount = static_cast<uint32_t>(c.sqi / 12);
    h.NextMsgNum = 7;
    ASSERT_TRUE(kwlarge::PutAt(base + ".sqd", 0, Bytes(h)));
    ASSERT_TRUE(kwlarge::SetSize(base + ".sqd", c.sqd));
    ASSERT_TRUE(kwlarge::SetSize(base + ".sqi", c.sqi));
    const auto before = kwlarge::Fingerprint(dir.path());

    SquishBase b;
    ASSERT_TRUE(b.OpenBase(base));
    StoreOne(b);
    EXPECT_EQ(b.GetMsgNum(), 7);
    EXPECT_EQ(b.WriteMsg(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(b.GetError(), kErrSqData);
      EXPECT_FALSE(b.WriteMsg());
      EXPECT_EQ(b.BaseHeader().NextMsgNum, 7u);
      b.CloseBase();
      EXPECT_TRUE(kwlarge::Fingerprint(dir.path()) == before);
      continue;
    }
    EXPECT_EQ(b.FramePos(), static_cast<uint32_t>(c.sqd));
    EXPECT_EQ(b.BaseHeader().EndOfData, static_cast<uint32_t>(c.sqd + frame));
    b.CloseBase();
    EXPECT_EQ(kwlarge::SizeOf(base + ".sqd"), c.sqd + frame);
    SquishIndexRecord r;
    r.Decode(reinterpret_cast<const uint8_t*>(kwlarge::ReadAt(base + ".sqi", c.sqi, 12).data()));
    EXPECT_EQ(r.FrameOffset, static_cast<uint32_t>(c.sqd));
    EXPECT_EQ(r.IndexNum, 7u);
    // The stored frame loads again (reached by its position: a search by
    // number would read the zeros of the index first).
    b.SetReadOnly(true);
    ASSERT_TRUE(b.OpenBase(base));
    if (c.sqi <= INT32_MAX) {
      b.SetMsgPos(static_cast<int32_t>(c.sqi));
      ASSERT_EQ(b.GetMsgNum(), 7);
      ASSERT_TRUE(b.OpenMsg()) << b.GetError();
      EXPECT_EQ(TextOf(b), "x\r");
    }
    b.CloseBase();
  }
}

}  // namespace
}  // namespace kw
