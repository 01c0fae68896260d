// Tests of the shortcuts the statistics scan takes through a loaded text:
// the origin scan that looks only at MSGID, INTL and FMPT lines, and the
// MSGID rewrite that recognises a line already holding the new text. Each
// runs over a MemoryStream text and is compared with the plain line walk
// over the same bytes behind another kind of stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory_base.h"
#include "msgbase/address.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "msgbase/text_scan.h"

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

// Whether a MSGID line starts somewhere in t.
bool HasMsgIdLine(const std::string& t) {
  for (std::size_t p = t.find("\x01MSGID:"); p != std::string::npos;
       p = t.find("\x01MSGID:", p + 1)) {
    if (p == 0 || t[p - 1] == '\r' || t[p - 1] == '\n') return true;
  }
  return false;
}

// The scan over a text cut into pieces against the scan of the whole text:
// random texts cut at random places into up to three pieces, some of them
// empty. Where every piece but the last ends a line, the piece scans give
// the whole text's origin, found flag and line (with and without the MSGID
// rewrite, for names that meet the rewritten line, the origin lines, other
// control lines and none); where a piece ends inside a line the pieces are
// refused.
TEST(ScanPathTest, ScanOverPiecesMatchesTheScanOfTheJoinedText) {
  std::mt19937 rng(1618);
  const std::string names[] = {"\x01MSGID:", "\x01MSGID", "\x01", "\x01INTL", "\x01TID:",
                               "\x01MSGID: 1:2/3", std::string("\x01MSGID: 2:2/2\0 t", 17),
                               "\x01" "FMPT 3", "\x01nothing"};
  int joined_cases = 0;
  int refused = 0;
  for (int round = 0; round < 6000; ++round) {
    const FtnAddress origin = RandomAddr(rng);
    const std::string text = RandomText(rng, rng() % 2 == 0 ? origin : RandomAddr(rng));
    // Cuts after line ends mostly, anywhere sometimes.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' || text[i] == '\n') ends.push_back(i + 1);
    }
    auto cut = [&] {
      if (ends.empty() || rng() % 4 == 0) return static_cast<std::size_t>(rng() % (text.size() + 1));
      return ends[rng() % ends.size()];
    };
    std::size_t a = cut();
    std::size_t b = cut();
    if (a > b) std::swap(a, b);
    TextPieces pieces;
    pieces.count = 1 + rng() % 3;
    if (pieces.count == 1) a = b = text.size();
    if (pieces.count == 2) b = text.size();
    const std::string_view t(text);
    pieces.part[0] = t.substr(0, a);
    pieces.part[1] = t.substr(a, b - a);
    pieces.part[2] = t.substr(b);
    SCOPED_TRACE(testing::PrintToString(text) + " cut at " + std::to_string(a) + ", " +
                 std::to_string(b));
    const bool joins = PiecesJoinAtLines(pieces);
    bool line_inside = false;
    for (std::size_t i = 0; i + 1 < pieces.count; ++i) {
      const std::string_view p = pieces.part[i];
      if (!p.empty() && p.back() != '\r' && p.back() != '\n') line_inside = true;
    }
    ASSERT_EQ(joins, !line_inside);
    if (!joins) {
      ++refused;
      continue;
    }
    ++joined_cases;
    const std::string& name = names[rng() % (sizeof names / sizeof names[0])];
    const FtnAddress start = RandomAddr(rng);
    FtnAddress whole_orig = start, piece_orig = start;
    std::string whole_line = "unset", piece_line = "unset";
    bool whole_found = true, piece_found = true;
    ScanText(t, name, whole_orig, whole_line, whole_found);
    ScanPieces(pieces, name, piece_orig, piece_line, piece_found);
    ASSERT_EQ(whole_orig, piece_orig);
    ASSERT_EQ(whole_found, piece_found);
    if (whole_found) {
      ASSERT_EQ(whole_line, piece_line);
    }

    std::string scratch_a, scratch_b;
    whole_orig = piece_orig = start;
    whole_line = piece_line = "unset";
    whole_found = piece_found = true;
    if (!ScanPiecesWithOrigin(pieces, origin, name, piece_orig, piece_line, piece_found,
                              scratch_b)) {
      ASSERT_FALSE(HasMsgIdLine(text));
      ASSERT_EQ(piece_orig, start);
      continue;
    }
    ASSERT_TRUE(HasMsgIdLine(text));
    ScanTextWithOrigin(t, origin, name, whole_orig, whole_line, whole_found, scratch_a);
    ASSERT_EQ(whole_orig, piece_orig);
    ASSERT_EQ(whole_found, piece_found);
    if (whole_found) {
      ASSERT_EQ(whole_line, piece_line);
    }
  }
  EXPECT_GT(joined_cases, 1000);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace kw
