// Tests of the shortcuts the statistics scan takes through a loaded text:
// the origin scan that looks only at MSGID, INTL and FMPT lines, and the
// MSGID rewrite that recognises a line already holding the new text. Each
// runs over a MemoryStream text and is compared with the plain line walk
// over the same bytes behind another kind of stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "memory_base.h"
#include "msgbase/address.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"

namespace kw {
namespace {

using kwtest::ForwardingStream;

class ScanBase : public kwtest::MemoryBase {
 public:
  using MemoryBase::MemoryBase;
  bool ScanOrig(FtnAddress& a) { return ScanOrigInPlace(a); }
};

FtnAddress RandomAddr(std::mt19937& rng) {
  return {static_cast<int16_t>(rng() % 5), static_cast<int16_t>(rng() % 7),
          static_cast<int16_t>(rng() % 9), static_cast<int16_t>(rng() % 3 == 0 ? 0 : rng() % 4)};
}

// Texts made of the lines that matter to the origin and the MSGID rewrite,
// near-misses of their names, lines longer than what a scan stores, NULs,
// every kind of line end, and texts beyond the first block.
std::string RandomText(std::mt19937& rng, const FtnAddress& msgid_addr) {
  const std::string msgid = "\x01MSGID: " + AddrToStr(msgid_addr) + " 0badcafe";
  const std::string pieces[] = {msgid,
                                msgid,
                                "\x01MSGID: 1:2/3.4@fidonet 1",
                                "\x01MSGID:",
                                "\x01MSGID: 1:2/3",
                                "\x01MSGI",
                                "\x01msgid: 1:1/1 1",
                                "\x01INTL 1:2/3 4:5/6",
                                "\x01INTL 7:8/9",
                                "\x01INTLX 1:1/1 2:2/2",
                                "\x01"
                                "FMPT 3",
                                "\x01"
                                "FMPT",
                                "\x01"
                                "FMPTx 7",
                                "\x01TID: Prog 1.0",
                                "\x01",
                                "SEEN-BY: 5020/1 2",
                                "body text",
                                "",
                                "a\x01MSGID: 4:4/4 1",
                                "nul\0\x01INTL 1:1/1 6:6/6",
                                std::string("\x01MSGID: 2:2/2\0 tail", 19),
                                "\x01MSGID: " + std::string(300, '9') + " x",
                                "\x01INTL 1:1/1 " + std::string(260, ' ') + "3:3/3"};
  static const char* const kEnds[] = {"\r", "\r", "\r", "\n", "\r\n", "\n\n", "\n\r", "\r\r"};
  std::string t;
  const int lines = static_cast<int>(rng() % 10);
  for (int i = 0; i < lines; ++i) {
    t += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    if (i + 1 < lines || rng() % 2 == 0) t += kEnds[rng() % 8];
  }
  if (rng() % 8 == 0)
    t += std::string(9000, 'z') +
         "\r\x01"
         "FMPT 5\r";
  return t;
}

TEST(ScanPathTest, OriginScanOfTheNamedLinesMatchesTheLineWalk) {
  std::mt19937 rng(314);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = RandomText(rng, RandomAddr(rng));
    SCOPED_TRACE(testing::PrintToString(text));
    ScanBase fast;
    fast.LoadText(text);
    MemoryStream inner;
    inner.Write(text.data(), static_cast<uint16_t>(text.size()));
    ForwardingStream outer(inner);
    ScanBase slow(outer);
    // Parts no line sets keep what the caller passed in.
    const FtnAddress start = RandomAddr(rng);
    FtnAddress a = start;
    FtnAddress b = start;
    ASSERT_TRUE(fast.ScanOrig(a));
    slow.GetOrigAddr(b);
    ASSERT_EQ(a, b);
    ASSERT_EQ(fast.GetTextPos(), slow.GetTextPos());
    ASSERT_FALSE(slow.ScanOrig(b));
  }
  ScanBase empty;
  FtnAddress a{1, 2, 3, 4};
  EXPECT_FALSE(empty.ScanOrig(a));
  EXPECT_EQ(a, (FtnAddress{1, 2, 3, 4}));
}

TEST(ScanPathTest, MsgIdRewriteEditsTheTextAsTheLineWalkDoes) {
  std::mt19937 rng(2718);
  int unchanged = 0;
  for (int round = 0; round < 4000; ++round) {
    const FtnAddress addr = RandomAddr(rng);
    // Half of the texts carry the MSGID line the rewrite builds.
    const std::string text = RandomText(rng, rng() % 2 == 0 ? addr : RandomAddr(rng));
    SCOPED_TRACE(testing::PrintToString(text));
    ScanBase fast;
    fast.LoadText(text);
    MemoryStream inner;
    inner.Write(text.data(), static_cast<uint16_t>(text.size()));
    inner.Seek(0);
    ForwardingStream outer(inner);
    ScanBase slow(outer);
    // Without a MSGID line the rewrite draws a new serial each time.
    std::string line;
    if (!fast.FindKludge("\x01MSGID:", line)) continue;
    fast.SetOrigAddr(addr, false);
    slow.SetOrigAddr(addr, false);
    ASSERT_EQ(fast.TextBytes(), slow.TextBytes());
    if (fast.TextBytes() == text) ++unchanged;
    ASSERT_EQ(fast.GetTextPos(), slow.GetTextPos());
    ASSERT_EQ(fast.KludgeStart(), slow.KludgeStart());
    ASSERT_EQ(fast.KludgeNext(), slow.KludgeNext());
    auto* mem = dynamic_cast<MemoryStream*>(fast.GetText());
    ASSERT_NE(mem, nullptr);
    ASSERT_EQ(mem->Capacity(), inner.Capacity());
    ASSERT_EQ(mem->BlockCount(), inner.BlockCount());
  }
  // The shortcut's case (the line holds the new text already) was met.
  EXPECT_GT(unchanged, 100);
}

}  // namespace
}  // namespace kw
