// JAM bases whose headers, texts and index records lie around 2 GiB, just
// below 4 GiB and past it, in sparse files: every message reads through the
// library and is counted by kwibbler, and stores succeed up to the last
// offset the 32-bit fields can hold and are refused beyond it with the base
// left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jam/jam_base.h"
#include "jam/jam_format.h"
#include "msgbase/errors.h"
#include "msgbase/le.h"
#include "opener/opener.h"
#include "sparse_files.h"

namespace kw {
namespace {

using kwlarge::kGiB;
using kwtest::TextOf;

std::string U32(uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

std::string Tid(int i) {
  return "TID: T" + std::to_string(i) + " 1." + std::to_string(i);
}

std::string Body(int i) {
  return "Body " + std::to_string(i) + "\r";
}

// Message i of a sparse base: its index record k, where its header and its
// text start.
struct Placed {
  uint64_t k;
  uint64_t header_at;
  uint64_t text_at;
};

// A fixed header and its subfields: the sender and the TID line of message i.
std::string HeaderBytes(int i, uint64_t text_at) {
  std::string area;
  for (const auto& [kind, data] : std::vector<std::pair<uint16_t, std::string>>{
           {2, "Sender " + std::to_string(i)}, {2000, Tid(i)}}) {
    uint8_t head[JamSubfield::kSize];
    JamSubfield{kind, 0, static_cast<uint32_t>(data.size())}.Encode(head);
    area.append(reinterpret_cast<char*>(head), sizeof head);
    area += data;
  }
  JamMsgHeader h;
  std::memcpy(h.Signature, "JAM", 4);
  h.Revision = 1;
  h.SubfieldLen = static_cast<uint32_t>(area.size());
  h.TextOffset = static_cast<uint32_t>(text_at);
  h.TextLength = static_cast<uint32_t>(Body(i).size());
  uint8_t hb[JamMsgHeader::kSize];
  h.Encode(hb);
  return std::string(reinterpret_cast<char*>(hb), sizeof hb) + area;
}

// Writes the four files of base under dir; MsgCount is the number of index
// records, BaseMsgNum 1.
std::string BuildSparse(const kwtest::TempDir& dir, const std::string& name,
                        const std::vector<Placed>& msgs) {
  const std::string base = dir / name;
  uint64_t records = 0;
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    const Placed& m = msgs[i];
    const int n = static_cast<int>(i);
    EXPECT_TRUE(kwlarge::PutAt(base + ".jhr", m.header_at, HeaderBytes(n, m.text_at)));
    EXPECT_TRUE(kwlarge::PutAt(base + ".jdt", m.text_at, Body(n)));
    EXPECT_TRUE(
        kwlarge::PutAt(base + ".jdx", 8 * m.k, U32(0) + U32(static_cast<uint32_t>(m.header_at))));
    records = std::max(records, m.k + 1);
  }
  std::string hdr(JamBaseHeader::kSize, '\0');
  std::memcpy(hdr.data(), "JAM", 4);
  hdr.replace(12, 4, U32(static_cast<uint32_t>(records)));
  hdr.replace(20, 4, U32(1));
  EXPECT_TRUE(kwlarge::PutAt(base + ".jhr", 0, hdr));
  EXPECT_TRUE(kwtest::WriteFile(base + ".jlr", std::string()));
  return base;
}

class JamLarge : public kwlarge::SparseTest {};

// Headers and texts that start below 2 GiB and run past it, lie beyond it,
// end at 4 GiB - 1, and start below 4 GiB but run past it.
const std::vector<Placed> kFarMessages = {
    {0, 1024, 100},
    {1, 2 * kGiB - 40, 2 * kGiB - 4},
    {2, 2 * kGiB + 1000, 2 * kGiB + 1000},
    {3, 3 * kGiB, 3 * kGiB},
    {4, 4 * kGiB - 200, 4 * kGiB - 8},
    {5, 4 * kGiB - 40, 4 * kGiB - 1},
};

TEST_F(JamLarge, HeadersAndTextsPastTwoAndFourGiBReadAndCount) {
  const std::string base = BuildSparse(dir_, "area", kFarMessages);
  std::unique_ptr<MessageBase> b;
  ASSERT_TRUE(OpenBaseById("J" + base, b, /*read_only=*/true));
  std::vector<int32_t> forward;
  for (b->SeekMsg(1); b->HasMsg(); b->NextMsg()) {
    const int i = b->GetMsgNum() - 1;
    SCOPED_TRACE(i);
    forward.push_back(b->GetMsgNum());
    ASSERT_TRUE(b->OpenMsg()) << b->GetError();
    EXPECT_EQ(TextOf(*b), "\x01" + Tid(i) + "\r" + Body(i));
    std::string from;
    b->GetFrom(from);
    EXPECT_EQ(from, "Sender " + std::to_string(i));
    EXPECT_TRUE(b->CloseMsg());
  }
  EXPECT_EQ(forward, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  std::vector<int32_t> back;
  for (b->SetMsgNum(7), b->PrevMsg(); b->HasMsg(); b->PrevMsg())
    back.push_back(b->GetMsgNum());
  EXPECT_EQ(back, (std::vector<int32_t>{6, 5, 4, 3, 2, 1}));
  (void)CloseBaseById(b);

  ASSERT_EQ(kwlarge::RunKwibbler("J" + base + " /T:0 /O:" + (dir_ / "report"), dir_.path()), 0)
      << kwtest::ReadFile(dir_ / "console.txt");
  const std::string report = kwtest::ReadFile(dir_ / "report");
  for (int i = 0; i < 6; ++i)
    EXPECT_NE(report.find("@" + Tid(i) + " - 1\r\n"), std::string::npos) << i << "\n" << report;
}

// Index records just below and at 2 GiB, just below and at 4 GiB of the
// index file: the records between them are zeros, so each message is
// reached by its number.
TEST_F(JamLarge, IndexRecordsPastTwoAndFourGiBRead) {
  const uint64_t ks[] = {(uint64_t{1} << 28) - 1, uint64_t{1} << 28, (uint64_t{1} << 29) - 1,
                         uint64_t{1} << 29};
  std::vector<Placed> msgs;
  for (uint64_t k : ks)
    msgs.push_back({k, 1024 + 200 * msgs.size(), 100 * msgs.size()});
  const std::string base = BuildSparse(dir_, "area", msgs);
  std::unique_ptr<MessageBase> b;
  ASSERT_TRUE(OpenBaseById("J" + base, b, /*read_only=*/true));
  const auto last = static_cast<int32_t>(ks[3] + 1);
  EXPECT_EQ(b->GetHighMsg(), last + 1);
  for (int i = 0; i < 4; ++i) {
    const auto n = static_cast<int32_t>(ks[i] + 1);
    SCOPED_TRACE(n);
    EXPECT_TRUE(b->MsgExists(n));
    b->SeekMsg(n);
    ASSERT_EQ(b->GetMsgNum(), n);
    ASSERT_TRUE(b->OpenMsg()) << b->GetError();
    EXPECT_EQ(TextOf(*b), "\x01" + Tid(i) + "\r" + Body(i));
  }
  b->NextMsg();
  EXPECT_EQ(b->GetMsgNum(), 0);
  b->SetMsgNum(last);
  b->PrevMsg();
  EXPECT_EQ(b->GetMsgNum(), last - 1);
  b->SetMsgNum(static_cast<int32_t>(ks[1] + 1));
  b->PrevMsg();
  EXPECT_EQ(b->GetMsgNum(), static_cast<int32_t>(ks[0] + 1));
  (void)CloseBaseById(b);
}

// What one stored message adds to the header and text files.
struct Growth {
  uint64_t header = 0;
  uint64_t text = 0;
};

void StoreOne(JamBase& b) {
  ASSERT_TRUE(b.CreateMsg());
  b.SetFrom("A");
  b.SetTo("B");
  b.WriteLine("x");
}

Growth MeasureStore(const kwtest::TempDir& dir) {
  JamBase b;
  EXPECT_TRUE(b.CreateBase(dir / "measure"));
  StoreOne(b);
  EXPECT_TRUE(b.WriteMsg());
  b.CloseBase();
  return {kwlarge::SizeOf(dir / "measure.jhr") - JamBaseHeader::kSize,
          kwlarge::SizeOf(dir / "measure.jdt")};
}

TEST_F(JamLarge, StoresUpToTheLastOffsetAndRefusedBeyond) {
  const Growth g = MeasureStore(dir_);
  ASSERT_GT(g.header, JamMsgHeader::kSize);
  ASSERT_EQ(g.text, 2u);
  const uint64_t limit = 0xFFFFFFFF;
  struct Case {
    const char* name;
    uint64_t jhr, jdt, jdx;
    bool ok;
  } cases[] = {
      {"near 2 GiB", 2 * kGiB - 10, 2 * kGiB - 1, 2 * kGiB - 8, true},
      {"ending at 4 GiB - 1", limit - g.header, limit - g.text, limit + 1 - 16, true},
      {"header one byte over", limit - g.header + 1, 100, 0, false},
      {"text one byte over", 2000, limit - g.text + 1, 0, false},
      {"index record over", 2000, 100, limit + 1 - 8, false},
      {"header file past 4 GiB", 4 * kGiB + 100, 100, 0, false},
      {"text file past 4 GiB", 2000, 4 * kGiB + 100, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kwtest::TempDir dir;
    const std::string base = dir / "area";
    std::string hdr(JamBaseHeader::kSize, '\0');
    std::memcpy(hdr.data(), "JAM", 4);
    hdr.replace(12, 4, U32(static_cast<uint32_t>(c.jdx / 8)));
    hdr.replace(20, 4, U32(1));
    ASSERT_TRUE(kwlarge::PutAt(base + ".jhr", 0, hdr));
    ASSERT_TRUE(kwlarge::SetSize(base + ".jhr", c.jhr));
    ASSERT_TRUE(kwlarge::SetSize(base + ".jdt", c.jdt));
    ASSERT_TRUE(kwlarge::SetSize(base + ".jdx", c.jdx));
    ASSERT_TRUE(kwlarge::SetSize(base + ".jlr", 0));
    const auto before = kwlarge::Fingerprint(dir.path());

    JamBase b;
    ASSERT_TRUE(b.OpenBase(base));
    StoreOne(b);
    const int32_t num = b.GetMsgNum() - 1;
    EXPECT_EQ(b.WriteMsg(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(b.GetError(), kErrJamStream);
      EXPECT_FALSE(b.WriteMsg());
      EXPECT_EQ(b.GetMsgCount(), static_cast<int32_t>(c.jdx / 8));
      b.CloseBase();
      EXPECT_TRUE(kwlarge::Fingerprint(dir.path()) == before);
      continue;
    }
    b.CloseBase();
    EXPECT_EQ(kwlarge::SizeOf(base + ".jhr"), c.jhr + g.header);
    EXPECT_EQ(kwlarge::SizeOf(base + ".jdt"), c.jdt + g.text);
    EXPECT_EQ(kwlarge::ReadAt(base + ".jdx", c.jdx + 4, 4), U32(static_cast<uint32_t>(c.jhr)));
    ASSERT_TRUE(b.OpenBase(base));
    b.SeekMsg(num);
    ASSERT_EQ(b.GetMsgNum(), num);
    ASSERT_TRUE(b.OpenMsg()) << b.GetError();
    EXPECT_EQ(TextOf(b), "x\r");
    std::string from;
    b.GetFrom(from);
    EXPECT_EQ(from, "A");
    b.CloseBase();
  }
}

}  // namespace
}  // namespace kw
