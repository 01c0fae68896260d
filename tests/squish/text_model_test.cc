// Storing and loading Squish messages checked against a plain model of the
// two conversions: a text's leading control lines become the stored control
// information and the rest the body; a stored control area is split at every
// byte 1 into text lines. Random texts and random stored control areas, on
// real files.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "line_model.h"
#include "message_text.h"
#include "msgbase/errors.h"
#include "msgbase/le.h"
#include "squish/squish_base.h"
#include "test_files.h"

namespace kw {
namespace {

using kwtest::ReadFile;
using kwtest::TempDir;
using kwtest::TextOf;
using kwtest::WriteFile;

// ---- the model ----

struct Stored {
  std::string control;  // with its final NUL
  std::string body;     // with its final NUL
};

// The text's leading control lines (each without its line end) and one NUL;
// the body from the first line that is not a control line, and one NUL.
Stored ModelStore(const std::string& t) {
  Stored s;
  std::size_t pos = 0;
  std::size_t body_start = t.size();
  while (pos < t.size()) {
    const std::size_t start = pos;
    const std::string line = kwtest::ModelReadLine(t, pos, 16383);
    if (line.empty() || line[0] != '\x01') {
      body_start = start;
      break;
    }
    s.control += line;
  }
  s.control += '\0';
  s.body = t.substr(body_start) + '\0';
  return s;
}

// The text lines of a stored control area: a new line at every byte 1 that
// follows a non-empty line, NUL bytes dropped, each line ended by a CR.
std::string ModelSplit(const std::string& control) {
  std::string out;
  std::string line;
  for (const char c : control + '\x01') {
    if (c == '\x01' && !line.empty()) {
      out += line + '\r';
      line.clear();
    }
    if (c != '\0') line += c;
  }
  return out;
}

// ---- random texts ----

std::string RandomText(std::mt19937& rng) {
  static const char* const kLines[] = {"\x01MSGID: 1:2/3 12345678",
                                       "\x01TID: t 1.0",
                                       "\x01",
                                       "\x01PID: p",
                                       "Hello",
                                       "",
                                       " * Origin: x (1:2/3)",
                                       "\x01Via 1:2/3",
                                       "a\x01"
                                       "b"};
  static const char* const kEnds[] = {"\r", "\n", "\r\n", "\n\n", "\n\r", ""};
  std::string t;
  const int lines = static_cast<int>(rng() % 8);
  for (int i = 0; i < lines; ++i) {
    t += kLines[rng() % std::size(kLines)];
    if (rng() % 10 == 0) t += std::string(1, '\0') + "z";
    if (rng() % 20 == 0) t += std::string(300 + rng() % 9000, 'q');
    t += kEnds[rng() % std::size(kEnds)];
  }
  return t;
}

std::string RandomControl(std::mt19937& rng) {
  static const char kBytes[] = {'\x01', '\0', 'A', 'B', ' ', ':', '\r', '\n'};
  std::string c;
  const std::size_t n = rng() % 40;
  for (std::size_t i = 0; i < n; ++i)
    c += kBytes[rng() % sizeof kBytes];
  return c;
}

void WriteRaw(MessageBase& b, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const auto n = static_cast<uint16_t>(std::min<std::size_t>(bytes.size() - done, 65535));
    b.WriteText(bytes.data() + done, n);
    done += n;
  }
}

TEST(SquishTextModel, StoredAndLoadedTextsFollowTheModel) {
  std::mt19937 rng(7);
  TempDir dir;
  const std::string base = dir / "area";
  SquishBase b;
  ASSERT_TRUE(b.CreateBase(base));
  for (int round = 0; round < 300; ++round) {
    const std::string text = RandomText(rng);
    SCOPED_TRACE(testing::PrintToString(text));
    const Stored want = ModelStore(text);
    ASSERT_TRUE(b.CreateMsg());
    WriteRaw(b, text);
    ASSERT_TRUE(b.WriteMsg());

    const std::string sqd = ReadFile(base + ".sqd");
    const auto pos = static_cast<std::size_t>(b.FramePos());
    ASSERT_LE(pos + 28 + 238, sqd.size());
    SquishFrameHeader f;
    f.Decode(reinterpret_cast<const uint8_t*>(sqd.data() + pos));
    EXPECT_EQ(f.ControlLength, want.control.size());
    EXPECT_EQ(f.MsgLength, 238 + want.control.size() + want.body.size());
    EXPECT_EQ(sqd.substr(pos + 28 + 238, f.MsgLength - 238), want.control + want.body);

    const std::string lines = ModelSplit(want.control);
    const std::string body = want.body.substr(0, want.body.size() - 1);
    b.SeekMsg(b.GetMsgNum());
    ASSERT_TRUE(b.OpenMsgHeader());
    EXPECT_EQ(TextOf(b), lines);
    ASSERT_TRUE(b.OpenMsg());
    EXPECT_EQ(TextOf(b), lines + body);
  }
}

// A base whose frames hold the given control areas, each followed by the
// body "Body" CR and one NUL, frames back to back in one chain.
void SaveBase(const std::string& base, const std::vector<std::string>& controls) {
  SquishBaseHeader bh = SquishBaseHeader::NewBase("area");
  bh.NextMsgNum = static_cast<uint32_t>(controls.size() + 1);
  bh.MessageCount = bh.HighMessage = static_cast<uint32_t>(controls.size());
  std::string frames;
  std::string sqi;
  uint32_t prev = 0;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const auto pos = static_cast<uint32_t>(256 + frames.size());
    const std::string rest = controls[i] + std::string("Body\r\0", 6);
    SquishFrameHeader f;
    f.FrameId = kSqFrameId;
    f.PrevFrame = prev;
    f.NextFrame = i + 1 < controls.size() ? pos + 28 + 238 + static_cast<uint32_t>(rest.size()) : 0;
    f.ControlLength = static_cast<uint32_t>(controls[i].size());
    f.MsgLength = f.FrameLength = 238 + static_cast<uint32_t>(rest.size());
    uint8_t b[28 + 238] = {};
    f.Encode(b);
    SquishMsgHeader().Encode(b + 28);
    frames.append(reinterpret_cast<char*>(b), sizeof b);
    frames += rest;
    uint8_t r[12];
    SquishIndexRecord{pos, static_cast<uint32_t>(i + 1), 0}.Encode(r);
    sqi.append(reinterpret_cast<char*>(r), sizeof r);
    if (i == 0) bh.FirstFrame = pos;
    bh.LastFrame = pos;
    prev = pos;
  }
  bh.EndOfData = static_cast<uint32_t>(256 + frames.size());
  uint8_t h[256];
  bh.Encode(h);
  ASSERT_TRUE(WriteFile(base + ".sqd", std::string(reinterpret_cast<char*>(h), 256) + frames));
  ASSERT_TRUE(WriteFile(base + ".sqi", sqi));
}

TEST(SquishTextModel, StoredControlAreasLoadAsTheModelSplitsThem) {
  std::mt19937 rng(11);
  TempDir dir;
  const std::string base = dir / "area";
  std::vector<std::string> controls;
  for (int i = 0; i < 400; ++i)
    controls.push_back(RandomControl(rng));
  SaveBase(base, controls);
  SquishBase b;
  b.SetReadOnly(true);
  ASSERT_TRUE(b.OpenBase(base));
  std::size_t i = 0;
  for (b.SeekMsg(1); b.HasMsg(); b.NextMsg(), ++i) {
    ASSERT_LT(i, controls.size());
    SCOPED_TRACE(testing::PrintToString(controls[i]));
    ASSERT_TRUE(b.OpenMsgHeader());
    EXPECT_EQ(TextOf(b), ModelSplit(controls[i]));
    ASSERT_TRUE(b.OpenMsg());
    EXPECT_EQ(TextOf(b), ModelSplit(controls[i]) + "Body\r");
  }
  EXPECT_EQ(i, controls.size());
}

// A user number without an entry of its own (negative, or so large that its
// entry would lie beyond what a position can address) is neither read from
// nor written to user 0's entry.
TEST(SquishTextModel, LastReadOfUsersWithoutAnEntry) {
  TempDir dir;
  const std::string base = dir / "area";
  SquishBase b;
  ASSERT_TRUE(b.CreateBase(base));
  b.SetLastRead(0, 42);
  for (const int32_t user : {-1, -2147483647 - 1, 0x40000000, 0x7FFFFFFF}) {
    b.SetLastRead(user, 7);
    EXPECT_EQ(b.GetLastRead(user), 0) << user;
  }
  EXPECT_EQ(b.GetLastRead(0), 42);
  EXPECT_EQ(ReadFile(base + ".sql"), std::string("\x2a\0\0\0", 4));
}

// The statistics scan as the program runs it, over a read-only open: every
// readable message gives the origin address of its control lines (never the
// header's) and its TID line, in index order; a deleted message is gone, a
// damaged frame is skipped, and the files stay as they were.
TEST(SquishTextModel, StatisticsScan) {
  TempDir dir;
  const std::string base = dir / "area";
  {
    SquishBase w;
    ASSERT_TRUE(w.CreateBase(base));
    const std::vector<std::vector<std::string>> msgs = {
        {"\x01MSGID: 2:5020/1 0000abcd", "\x01TID: Tosser 1.0", "hello"},
        {"\x01INTL 2:50/9 2:50/1", "\x01MSGID: 2:50/1.5 1", "\x01TID: a"},
        {"\x01MSGID: 1:2/3 1",
         "\x01"
         "FMPT 7",
         "body", "\x01TID: late"},
        {"\x01PID: p", "no address here"},
        {"\x01MSGID: 3:3/3 1", "\x01TIDX: not this", "\x01TID: " + std::string(300, 'v')},
        {"\x01MSGID: 4:4/4@net 1", "\x01TID: gone"},
        {"\x01MSGID: 5:5/5 1", "\x01TID: grunged"},
        {"\x01MSGID: 6:6/6.6 1", "\x01TID: last"},
    };
    for (const auto& lines : msgs) {
      ASSERT_TRUE(w.CreateMsg());
      for (const std::string& l : lines)
        w.WriteLine(l);
      ASSERT_TRUE(w.WriteMsg());
    }
    w.SeekMsg(6);
    ASSERT_TRUE(w.DeleteMsg());
  }
  // Message 4 carries an address in its header only; message 7's frame id
  // is spoilt.
  std::string sqd = ReadFile(base + ".sqd");
  const std::string sqi = ReadFile(base + ".sqi");
  auto frame_of = [&](uint32_t num) {
    for (std::size_t p = 0; p + 12 <= sqi.size(); p += 12) {
      SquishIndexRecord r;
      r.Decode(reinterpret_cast<const uint8_t*>(sqi.data() + p));
      if (r.IndexNum == num) return static_cast<std::size_t>(r.FrameOffset);
    }
    return std::size_t{0};
  };
  StoreI16(reinterpret_cast<uint8_t*>(&sqd[frame_of(4) + 28 + 148]), 9);
  StoreU32(reinterpret_cast<uint8_t*>(&sqd[frame_of(7)]), 0);
  ASSERT_TRUE(WriteFile(base + ".sqd", sqd));
  const auto before = kwtest::SnapshotDir(dir.path());

  struct Seen {
    int32_t num;
    std::string addr;
    std::string tid;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  std::vector<int32_t> skipped;
  {
    SquishBase b;
    b.SetReadOnly(true);
    ASSERT_TRUE(b.OpenBase(base));
    EXPECT_EQ(b.GetMsgCount(), 7);
    FtnAddress addr{1, 1, 1, 1};
    std::string value;
    for (b.SeekMsg(1); b.HasMsg(); b.NextMsg()) {
      if (!b.OpenMsg()) {
        skipped.push_back(b.GetMsgNum());
        continue;
      }
      b.GetOrigAddr(addr);
      if (!b.FindKludge("\x01TID:", value)) value = "-";
      EXPECT_TRUE(b.CloseMsg());
      seen.push_back({b.GetMsgNum(), AddrToStr4D(addr), value});
    }
    EXPECT_EQ(b.GetError(), kErrSqGrungedFrame);
  }
  const std::vector<Seen> want = {
      {1, "2:5020/1.0", "\x01TID: Tosser 1.0"},
      {2, "2:50/1.5", "\x01TID: a"},
      {3, "1:2/3.7", "\x01TID: late"},
      {4, "0:0/0.0", "-"},
      {5, "3:3/3.0", ("\x01TID: " + std::string(300, 'v')).substr(0, 254)},
      {8, "6:6/6.6", "\x01TID: last"},
  };
  EXPECT_EQ(seen, want);
  EXPECT_EQ(skipped, std::vector<int32_t>{7});
  EXPECT_EQ(kwtest::SnapshotDir(dir.path()), before);
}

}  // namespace
}  // namespace kw
