// SquishBase on real files: naming and opening, index navigation, loading
// (the control area split, damaged frames), storing with frame reuse and the
// two chains, deletion, last-read pointers, read-only use, and a random
// write-then-read run checked against a model.
#include "squish/squish_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "message_text.h"
#include "msgbase/errors.h"
#include "msgbase/le.h"
#include "test_files.h"

namespace kw {
namespace {

using kwtest::ReadFile;
using kwtest::TempDir;
using kwtest::TextOf;
using kwtest::WriteFile;

// ---- raw bases built byte by byte ----

struct RawMsg {
  uint32_t num = 0;
  std::string control;  // the stored control area
  std::string body;     // the text without its final NUL
  std::string to = "All";
};

// The two files are held as strings so that a test can patch or shorten them before Save writes
// them out; offsets tells it where each frame starts, for example offsets[1] + 16 for a field of
// the second frame header.
struct RawBase {
  std::string sqd;
  std::string sqi;
  std::vector<uint32_t> offsets;  // frame offset of each message
};

// Overwrites four bytes in place. The string is not grown, so it must already reach off + 4.
void PutU32(std::string& s, std::size_t off, uint32_t v) {
  StoreU32(reinterpret_cast<uint8_t*>(&s[off]), v);
}
void PutU16(std::string& s, std::size_t off, uint16_t v) {
  StoreU16(reinterpret_cast<uint8_t*>(&s[off]), v);
}
uint32_t GetU32(const std::string& s, std::size_t off) {
  return LoadU32(reinterpret_cast<const uint8_t*>(&s[off]));
}

// Messages in one chain, frames back to back, each frame exactly as long as
// its message.
RawBase BuildBase(const std::vector<RawMsg>& msgs, uint32_t next_num) {
  // Works in two passes: the first one fixes every frame's offset, because a frame header also
  // holds the offset of the frame after it, and the second one encodes the frames. next_num is
  // stored as given, so a test can leave a gap between the last message and the next number.
  RawBase out;
  SquishBaseHeader bh = SquishBaseHeader::NewBase("raw");
  bh.NextMsgNum = next_num;
  bh.MessageCount = bh.HighMessage = static_cast<uint32_t>(msgs.size());
  std::string frames;
  // The first frame follows the 256-byte base header. A message with 7 control bytes and 3 body
  // bytes takes 28 + 238 + 7 + 3 + 1 = 277 bytes, so a second frame would start at 533.
  uint32_t pos = 256;
  for (const RawMsg& m : msgs) {
    out.offsets.push_back(pos);
    pos += 28 + 238 + static_cast<uint32_t>(m.control.size() + m.body.size() + 1);
  }
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    const RawMsg& m = msgs[i];
    SquishFrameHeader f;
    f.FrameId = kSqFrameId;
    f.PrevFrame = i == 0 ? 0 : out.offsets[i - 1];
    f.NextFrame = i + 1 == msgs.size() ? 0 : out.offsets[i + 1];
    f.ControlLength = static_cast<uint32_t>(m.control.size());
    // MsgLength counts the message header, the control area, the body and its final NUL, but not
    // the 28 bytes of the frame header itself.
    f.MsgLength = 238 + f.ControlLength + static_cast<uint32_t>(m.body.size()) + 1;
    f.FrameLength = f.MsgLength;
    SquishMsgHeader mh;
    std::strncpy(mh.ToName, m.to.c_str(), 35);
    mh.StoredMsgNum = m.num;
    uint8_t b[28 + 238];
    f.Encode(b);
    mh.Encode(b + 28);
    frames.append(reinterpret_cast<char*>(b), sizeof b);
    frames += m.control + m.body + std::string(1, '\0');
    // Index records follow the order of msgs, so callers must pass the messages with ascending
    // numbers for seeking by number to make sense.
    SquishIndexRecord r{out.offsets[i], m.num, NameHash(m.to)};
    uint8_t ib[12];
    r.Encode(ib);
    out.sqi.append(reinterpret_cast<char*>(ib), 12);
  }
  // For an empty base the two chain ends stay as NewBase set them; front() and back() may not be
  // called on an empty vector.
  if (!msgs.empty()) {
    bh.FirstFrame = out.offsets.front();
    bh.LastFrame = out.offsets.back();
  }
  // After the first pass pos is one past the last frame, which is the size of the data file, or
  // 256 when there are no messages.
  bh.EndOfData = pos;
  uint8_t hb[256];
  bh.Encode(hb);
  out.sqd.assign(reinterpret_cast<char*>(hb), 256);
  out.sqd += frames;
  return out;
}

// A failed ASSERT here returns from this helper but not from the test that called it; the test
// goes on and then fails at OpenBase or later.
void Save(const TempDir& dir, const RawBase& b, const std::string& name = "area") {
  ASSERT_TRUE(WriteFile(dir / (name + ".sqd"), b.sqd));
  ASSERT_TRUE(WriteFile(dir / (name + ".sqi"), b.sqi));
}

// ---- the files as they are on disk ----

struct DiskState {
  SquishBaseHeader hdr;
  std::vector<SquishIndexRecord> index;
  std::string sqd;
  std::string sqi;
};

// Reads the files by themselves, without going through SquishBase. Many tests call it while the
// base is still open, so they also require that a store or delete has reached the files by the
// time it returns. A data file under 256 bytes leaves hdr at its defaults, and an incomplete index
// record at the end is ignored.
DiskState ReadDisk(const std::string& base) {
  DiskState d;
  d.sqd = ReadFile(base + ".sqd");
  d.sqi = ReadFile(base + ".sqi");
  if (d.sqd.size() >= 256) d.hdr.Decode(reinterpret_cast<const uint8_t*>(d.sqd.data()));
  for (std::size_t p = 0; p + 12 <= d.sqi.size(); p += 12) {
    SquishIndexRecord r;
    r.Decode(reinterpret_cast<const uint8_t*>(d.sqi.data() + p));
    d.index.push_back(r);
  }
  return d;
}

// An offset too close to the end of the file gives a default header instead of a read past the
// string; the FrameId check in Chain is then expected to report it.
SquishFrameHeader FrameAt(const DiskState& d, uint32_t off) {
  SquishFrameHeader f;
  if (off + 28 <= d.sqd.size()) f.Decode(reinterpret_cast<const uint8_t*>(d.sqd.data() + off));
  return f;
}

// Walks a chain from head, checking every back link, the tail and the frame
// type; returns the offsets in chain order.
std::vector<uint32_t> Chain(const DiskState& d, uint32_t head, uint32_t tail, uint16_t type) {
  std::vector<uint32_t> out;
  uint32_t prev = 0;
  // An offset of 0 ends a chain, so an empty chain needs head and tail both 0. A frame takes at
  // least 28 bytes, hence a chain with more than size / 28 entries must visit some frame twice,
  // and the walk stops there instead of running forever.
  for (uint32_t p = head; p != 0;) {
    if (out.size() > d.sqd.size() / 28) {
      ADD_FAILURE() << "chain loops";
      break;
    }
    const SquishFrameHeader f = FrameAt(d, p);
    EXPECT_EQ(f.FrameId, kSqFrameId) << "frame " << p;
    EXPECT_EQ(f.PrevFrame, prev) << "frame " << p;
    EXPECT_EQ(f.FrameType, type) << "frame " << p;
    out.push_back(p);
    prev = p;
    p = f.NextFrame;
  }
  EXPECT_EQ(prev, tail);
  return out;
}

std::vector<uint32_t> MsgChain(const DiskState& d) {
  return Chain(d, d.hdr.FirstFrame, d.hdr.LastFrame, FrameTypeMessage);
}
std::vector<uint32_t> FreeChain(const DiskState& d) {
  return Chain(d, d.hdr.FirstFree, d.hdr.LastFree, FrameTypeFree);
}

// Writes a line of any length and a CR (WriteLine cuts at 255 characters).
void WriteTextLine(MessageBase& b, const std::string& line) {
  // The length is passed as 16 bits, so the line and its CR together must stay within 65535 bytes;
  // longer text has to be written in several calls.
  const std::string l = line + "\r";
  b.WriteText(l.data(), static_cast<uint16_t>(l.size()));
}

// Stores a new message with the given text lines (each gets a CR).
int32_t AddMsg(SquishBase& b, const std::vector<std::string>& lines,
               const std::string& to = "All") {
  // EXPECT is used because ASSERT cannot return from a function that has a result. The stored
  // message stays the current one, so callers can use the returned number straight away.
  EXPECT_TRUE(b.CreateMsg());
  b.SetTo(to);
  for (const std::string& l : lines)
    WriteTextLine(b, l);
  EXPECT_TRUE(b.WriteMsg());
  return b.GetMsgNum();
}

bool OpenNum(SquishBase& b, int32_t n) {
  // SeekMsg stops at the first message numbered n or higher: with messages 3, 7 and 8, seeking 4
  // lands on 7. Comparing the number afterwards keeps a missing message from being taken for its
  // neighbour.
  b.SeekMsg(n);
  return b.GetMsgNum() == n && b.OpenMsg();
}

// ---- opening and closing ----

TEST(SquishOpen, BaseNames) {
  struct Case {
    const char* in;
    const char* path;
  };
  // The name is kept with one trailing dot, to which an extension can be added: the dot is
  // appended when absent, not doubled when present, and an empty name becomes just the dot.
  const Case cases[] = {{"/mail/area", "/mail/area."}, {"/mail/area.", "/mail/area."}, {"", "."}};
  for (const Case& c : cases) {
    SquishBase b;
    b.SetBaseName(c.in);
    std::string p;
    b.GetPath(p);
    EXPECT_EQ(p, c.path) << c.in;
  }
}

TEST(SquishOpen, OpensFilesWhoseCaseDiffers) {
  TempDir dir;
  const RawBase raw = BuildBase({{5, "\x01TID: x", "Hi\r"}}, 6);
  ASSERT_TRUE(WriteFile(dir / "Area.SQD", raw.sqd));
  ASSERT_TRUE(WriteFile(dir / "Area.SQI", raw.sqi));
  SquishBase b;
  ASSERT_TRUE(b.OpenBase(dir / "Area"));
  EXPECT_TRUE(OpenNum(b, 5));
  EXPECT_EQ(TextOf(b), "\x01TID: x\rHi\r");
}

TEST(SquishOpen, ReadingLeavesTheFilesUntouched) {
  TempDir dir;
  RawBase raw = BuildBase({{1, "\x01TID: a", "x\r"}, {2, "", "y\r"}}, 3);
  raw.sqd.resize(200);  // even a base header cut short is not padded on close
  Save(dir, raw);
  Save(dir, BuildBase({{1, "\x01TID: a", "x\r"}}, 2), "good");
  // The snapshot is compared after both bases were walked and closed, so it covers writes made by
  // opening, reading and closing alike. The index of "area" still lists two messages although its
  // data file ends before the first frame, so the loop there has to accept that OpenMsg fails.
  const auto before = kwtest::SnapshotDir(dir.path());
  for (const char* name : {"area", "good"}) {
    SquishBase b;
    ASSERT_TRUE(b.OpenBase(dir / name));
    for (b.SeekMsg(1); b.HasMsg(); b.NextMsg()) {
      if (b.OpenMsg()) b.CloseMsg();
    }
    b.CloseBase();
  }
  EXPECT_EQ(kwtest::SnapshotDir(dir.path()), before);
}

// ---- navigation ----

TEST(SquishNavigation, NavigationOverNumberingGaps) {
  TempDir dir;
  Save(dir, BuildBase({{3, "", "a\r"}, {7, "", "b\r"}, {8, "", "c\r"}}, 11));
  SquishBase b;
  ASSERT_TRUE(b.OpenBase(dir / "area"));
  // The high message number is the next number minus one, 11 - 1 = 10, and not the number of the
  // last message, which is 8.
  EXPECT_EQ(b.GetHighMsg(), 10);
  EXPECT_EQ(b.GetMsgCount(), 3);
  EXPECT_TRUE(b.MsgExists(7));
  EXPECT_FALSE(b.MsgExists(4));
  EXPECT_FALSE(b.MsgExists(0));

  enum Op { kSeek, kNext, kPrev, kSetPos };
  // num and pos are what must hold after the operation. pos is a byte offset into the index, 12
  // per record. It is 0 for the first message and also when there is no current message, so HasMsg
  // is what tells the two apart.
  struct Step {
    Op op;
    int32_t arg;
    int32_t num;
    int32_t pos;
  };
  // The steps run in sequence on one object, so each depends on the position left by the one
  // before; inserting or reordering steps changes the later expectations. Seeking 9 finds nothing
  // at or above it, positions 36 and -12 lie outside the three records, and seeking -5 gives the
  // first message.
  const Step steps[] = {
      {kSeek, 1, 3, 0},     {kNext, 0, 7, 12},    {kNext, 0, 8, 24},    {kNext, 0, 0, 0},
      {kNext, 0, 7, 12},  // after running off the end: the second record
      {kSeek, 4, 7, 12},    {kSeek, 9, 0, 0},     {kSeek, 8, 8, 24},    {kPrev, 0, 7, 12},
      {kPrev, 0, 3, 0},     {kPrev, 0, 0, 0},     {kSetPos, 24, 8, 24}, {kSetPos, 36, 0, 0},
      {kSetPos, 12, 7, 12}, {kSetPos, -12, 0, 0}, {kSeek, -5, 3, 0},
  };
  for (const Step& s : steps) {
    switch (s.op) {
      case kSeek:
        b.SeekMsg(s.arg);
        break;
      case kNext:
        b.NextMsg();
        break;
      case kPrev:
        b.PrevMsg();
        break;
      case kSetPos:
        b.SetMsgPos(s.arg);
        break;
    }
    EXPECT_EQ(b.GetMsgNum(), s.num) << "op " << s.op << " arg " << s.arg;
    EXPECT_EQ(b.GetMsgPos(), s.pos) << "op " << s.op << " arg " << s.arg;
    EXPECT_EQ(b.HasMsg(), s.num != 0);
  }
}

TEST(SquishNavigation, EmptyBaseHasNoMessages) {
  TempDir dir;
  Save(dir, BuildBase({}, 1));
  SquishBase b;
  ASSERT_TRUE(b.OpenBase(dir / "area"));
  b.SeekMsg(1);
  EXPECT_FALSE(b.HasMsg());
  EXPECT_EQ(b.GetHighMsg(), 0);
}

// ---- loading ----

TEST(SquishReading, ControlAreaSplit) {
  struct Case {
    std::string control;
    std::string text;  // what Text holds after OpenMsgHeader
  };
  // A byte 1 opens a line and the line before it is closed with a CR, which the stored area does
  // not contain. The literals are split after \x01 because a following A or C would be read as
  // part of the hex escape, and the lengths are given where a NUL would otherwise end the string
  // early.
  const Case cases[] = {
      {"\x01MSGID: 1:2/3 12345678\x01TID: Tosser 1.0",
       "\x01MSGID: 1:2/3 12345678\r\x01TID: Tosser 1.0\r"},
      {"\x01MSGID: 1:2/3 1\x01PID: p" + std::string(1, '\0'), "\x01MSGID: 1:2/3 1\r\x01PID: p\r"},
      {"", ""},
      {std::string(1, '\0'), ""},
      {std::string("\x01"
                   "A\0B\x01"
                   "C",
                   6),
       "\x01"
       "AB\r\x01"
       "C\r"},                                   // NULs dropped
      {"junk\x01TID: x", "junk\r\x01TID: x\r"},  // bytes before the first 1
      {"\x01\x01\x01", "\x01\r\x01\r\x01\r"},
  };
  TempDir dir;
  std::vector<RawMsg> msgs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    msgs.push_back({static_cast<uint32_t>(i + 1), cases[i].control, "Body\r"});
  }
  Save(dir, BuildBase(msgs, static_cast<uint32_t>(msgs.size() + 1)));
  SquishBase b;
  ASSERT_TRUE(b.OpenBase(dir / "area"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    b.SeekMsg(static_cast<int32_t>(i + 1));
    // The same message is opened twice in a row, first for its header and then in full. The second
    // load must replace the text of the first one; if it appended, the control lines would appear
    // twice.
    ASSERT_TRUE(b.OpenMsgHeader()) << i;
    EXPECT_EQ(TextOf(b), cases[i].text) << i;
    ASSERT_TRUE(b.OpenMsg()) << i;
    EXPECT_EQ(TextOf(b), cases[i].text + "Body\r") << i;
  }
  // The address 1:2/3 stands nowhere but in the MSGID line of this message, so GetOrigAddr must
  // have taken it from there, with point 0 as none is given. FindKludge returns the line without
  // its CR. The second CloseMsg fails because no message is open any more.
  b.SeekMsg(1);
  ASSERT_TRUE(b.OpenMsg());
  std::string line;
  EXPECT_TRUE(b.FindKludge("\x01TID:", line));
  EXPECT_EQ(line, "\x01TID: Tosser 1.0");
  FtnAddress a;
  b.GetOrigAddr(a);
  EXPECT_EQ(a, (FtnAddress{1, 2, 3, 0}));
  EXPECT_TRUE(b.CloseMsg());
  EXPECT_FALSE(b.CloseMsg());
}

TEST(SquishReading, LongControlLineIsCut) {
  TempDir dir;
  // The line has 4 + 20000 = 20004 characters. The first 16383 are kept, the other 3621 are
  // dropped up to the next byte 1, and the line after it must come through whole.
  const std::string long_line = "\x01X: " + std::string(20000, 'y');
  Save(dir, BuildBase({{1, long_line + "\x01TID: t", "B\r"}}, 2));
  SquishBase b;
  ASSERT_TRUE(b.OpenBase(dir / "area"));
  ASSERT_TRUE(OpenNum(b, 1));
  EXPECT_EQ(TextOf(b), long_line.substr(0, 16383) + "\r\x01TID: t\rB\r");
}

TEST(SquishReading, BodyLengthFromMsgLength) {
  // MsgLength relative to 238 + ControlLength, and the body each gives.
  struct Case {
    int64_t delta;
    std::string body;
  };
  // delta counts the body bytes that MsgLength claims, including the final one that is dropped: 2
  // leaves "H" and 6 leaves "Hello". With -10 the claimed length ends before the control area
  // does, which gives an empty body but still a message that opens with its control line.
  const Case cases[] = {
      {0, ""},
      {1, ""},
      {2, "H"},
      {6, "Hello"},
      {7, "Hello"},        // last byte always dropped
      {1 << 30, "Hello"},  // claims far more than the file: cut at its end
      {-10, ""},
      {static_cast<int64_t>(0x80000000u), ""},  // negative as a signed length
  };
  for (const Case& c : cases) {
    TempDir dir;
    RawBase raw = BuildBase({{1, "\x01K", "Hello"}}, 2);
    // Only MsgLength is patched; FrameLength and the bytes in the file stay as built. The sum is
    // formed in 64 bits and then cut to 32, so the last case stores 0x80000000 + 240 = 0x800000F0.
    PutU32(raw.sqd, raw.offsets[0] + 16, static_cast<uint32_t>(238 + 2 + c.delta));
    Save(dir, raw);
    SquishBase b;
    ASSERT_TRUE(b.OpenBase(dir / "area"));
    ASSERT_TRUE(OpenNum(b, 1)) << c.delta;
    EXPECT_EQ(TextOf(b), "\x01K\r" + c.body) << c.delta;
  }
}

TEST(SquishReading, HeaderFieldsAndDates) {
  TempDir dir;
  RawBase raw = BuildBase({{1, "", "x\r"}}, 2);
  SquishMsgHeader mh;
  mh.MsgAttr = 0x00002000 | 0x1 | SquishRead;
  std::memset(mh.FromName, 'F', sizeof mh.FromName);  // no NUL in the field
  std::strcpy(mh.ToName, "All");
  std::strcpy(mh.Subject, "Subject");
  mh.OrigAddr = {2, 5020, 1, 0};
  // The first word splits into 7, 4 and 5 bits as 19, 3 and 21, which is 1999-03-21 with years
  // counted from 1980. The low five bits of the second word are 3, in units of two seconds, hence
  // the expected 6.
  mh.WrittenStamp = {0x2675, 0x70A3};
  // Replaces the message header that BuildBase wrote; the 28 bytes skipped are the frame header,
  // which has to stay valid for the message to open.
  mh.Encode(reinterpret_cast<uint8_t*>(&raw.sqd[raw.offsets[0] + 28]));
  Save(dir, raw);
  SquishBase b;
  ASSERT_TRUE(b.OpenBase(dir / "area"));
  ASSERT_TRUE(OpenNum(b, 1));
  std::string s;
  b.GetFrom(s);
  EXPECT_EQ(s, std::string(36, 'F'));
  b.GetTo(s);
  EXPECT_EQ(s, "All");
  b.GetSubj(s);
  EXPECT_EQ(s, "Subject");
  EXPECT_TRUE(b.TestAttr(AttrPrivate));
  EXPECT_FALSE(b.TestAttr(AttrIsReceipt));
  EXPECT_TRUE(b.IsRead());
  // Starting from 9:9/9.9 shows that the call clears the address when it finds none. The message
  // has no control lines, and the 2:5020/1 in its header must not be returned instead.
  FtnAddress a{9, 9, 9, 9};
  b.GetOrigAddr(a);  // from the control lines only
  EXPECT_EQ(a, FtnAddress{});
  DateTimeRec dt;
  b.GetDateWritten(dt);
  EXPECT_EQ(dt.Year, 1999);
  EXPECT_EQ(dt.Month, 3);
  EXPECT_EQ(dt.Day, 21);
  EXPECT_EQ(dt.Sec, 6);
}

// ---- damaged bases while reading ----

TEST(SquishDamage, TruncatedFrameLoadsWhatIsThere) {
  TempDir dir;
  RawBase raw = BuildBase({{1, "\x01K", "Hello world\r"}}, 2);
  // The frame header is complete but just 100 of the 238 message header bytes remain. The message
  // must still open, with empty text.
  raw.sqd.resize(raw.offsets[0] + 28 + 100);  // inside the message header
  Save(dir, raw);
  SquishBase b;
  ASSERT_TRUE(b.OpenBase(dir / "area"));
  ASSERT_TRUE(OpenNum(b, 1));
  EXPECT_EQ(TextOf(b), "");
}

TEST(SquishDamage, DamagedFramesAreReportedAndSkipped) {
  struct Case {
    const char* what;
    int field_offset;  // in the frame header; -1: the index record's offset
    uint32_t value;
    bool u16;
    int32_t code;  // 0: no new code
  };
  // Each case damages message 2 of three, so that the walk below also proves that the messages on
  // both sides still load.
  const Case cases[] = {
      {"wrong id", 0, 0xAFAE4454, false, kErrSqGrungedFrame},
      {"free frame", 24, 1, true, kErrSqGrungedFrame},
      {"unknown type", 24, 7, true, kErrSqGrungedFrame},
      {"control too long", 20, 65520, false, kErrSqGrungedFrame},
      {"control 0xFFFFFFFF", 20, 0xFFFFFFFF, false, kErrSqGrungedFrame},
      {"offset 0", -1, 0, false, 0},
      {"offset past the file", -1, 0x00100000, false, kErrSqData},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RawBase raw = BuildBase({{1, "", "one\r"}, {2, "", "two\r"}, {3, "", "three\r"}}, 4);
    if (c.field_offset < 0) {
      // Message 2 has the second 12-byte index record, and its frame offset is the first field
      // there.
      PutU32(raw.sqi, 12, c.value);
    } else if (c.u16) {
      // The frame type has two bytes; a four-byte write would also change the last two bytes of
      // the frame header.
      PutU16(raw.sqd, raw.offsets[1] + c.field_offset, static_cast<uint16_t>(c.value));
    } else {
      PutU32(raw.sqd, raw.offsets[1] + c.field_offset, c.value);
    }
    Save(dir, raw);
    SquishBase b;
    ASSERT_TRUE(b.OpenBase(dir / "area"));
    std::vector<std::string> texts;
    for (b.SeekMsg(1); b.HasMsg(); b.NextMsg()) {
      // Taken just before opening, because the case with code 0 must fail without changing the
      // error value, whatever an earlier message of the walk left in it.
      const int32_t before = b.GetError();
      if (b.OpenMsg()) {
        texts.push_back(TextOf(b));
      } else {
        texts.push_back("-");
        EXPECT_EQ(b.GetError(), c.code != 0 ? c.code : before) << c.what;
      }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"one\r", "-", "three\r"})) << c.what;
  }
}

TEST(SquishDamage, CutFilesNeverCrashOrGainMessages) {
  const RawBase raw = BuildBase({{1, "\x01MSGID: 1:2/3 1\x01TID: t", "one\r"},
                                 {4, "", "two\r"},
                                 {6, "\x01PID: p", "three\r"}},
                                7);
  for (int which = 0; which < 2; ++which) {
    const std::string& full = which == 0 ? raw.sqd : raw.sqi;
    // Runs through every length from an empty file to the complete one. OpenBase has to succeed at
    // each of them, so damage may show up in the messages but not as a base that refuses to open.
    for (std::size_t len = 0; len <= full.size(); ++len) {
      TempDir dir;
      RawBase cut = raw;
      (which == 0 ? cut.sqd : cut.sqi) = full.substr(0, len);
      Save(dir, cut);
      SquishBase b;
      ASSERT_TRUE(b.OpenBase(dir / "area"));
      int readable = 0;
      for (b.SeekMsg(1); b.HasMsg(); b.NextMsg()) {
        ASSERT_LE(readable, 3);
        if (!b.OpenMsgHeader()) continue;
        if (!b.OpenMsg()) continue;
        ++readable;
        std::string s;
        // The results are not checked, since a cut message may have lost its name or control
        // lines. The calls are made so that the getters run on whatever partial data was loaded.
        b.GetFrom(s);
        FtnAddress a;
        b.GetOrigAddr(a);
        b.FindKludge("\x01TID:", s);
      }
      EXPECT_LE(readable, 3) << which << " " << len;
    }
  }
}

// ---- writing ----

TEST(SquishWriting, CreateBaseAndFirstMessage) {
  TempDir dir;
  // Nothing here creates sub/dir, so CreateBase has to make the missing directories itself.
  const std::string base = dir / "sub/dir/area";
  SquishBase b;
  ASSERT_TRUE(b.CreateBase(base));
  DiskState d = ReadDisk(base);
  EXPECT_EQ(d.sqd.size(), 256u);
  EXPECT_TRUE(d.sqi.empty());
  EXPECT_FALSE(kwtest::FileExists(base + ".sql"));
  EXPECT_EQ(std::string(d.hdr.BaseName), base);

  ASSERT_TRUE(b.CreateMsg());
  EXPECT_EQ(b.GetMsgNum(), 1);
  b.SetTo("All");
  b.WriteLine("Hello");
  ASSERT_TRUE(b.WriteMsg());
  d = ReadDisk(base);
  // The parts are the message header, the control area holding just its NUL, "Hello" with its CR,
  // and the final NUL, 246 bytes together. With 256 + 28 in front of them the file must be 530
  // bytes long.
  const uint32_t msg_len = 238 + 1 + 6 + 1;
  const SquishFrameHeader f = FrameAt(d, 256);
  EXPECT_EQ(f.MsgLength, msg_len);
  EXPECT_EQ(f.FrameLength, msg_len);
  EXPECT_EQ(f.ControlLength, 1u);
  EXPECT_EQ(d.sqd.size(), 256 + 28 + msg_len);
  EXPECT_EQ(d.hdr.EndOfData, d.sqd.size());
  ASSERT_EQ(d.index.size(), 1u);
  EXPECT_EQ(d.index[0].FrameOffset, 256u);
  EXPECT_EQ(d.index[0].IndexNum, 1u);
  EXPECT_EQ(d.index[0].ToHash, 0x682Cu);
  EXPECT_EQ(d.hdr.MessageCount, 1u);
  EXPECT_EQ(d.hdr.NextMsgNum, 2u);
  EXPECT_EQ(MsgChain(d), std::vector<uint32_t>{256});
  SquishMsgHeader mh;
  mh.Decode(reinterpret_cast<const uint8_t*>(d.sqd.data() + 256 + 28));
  EXPECT_EQ(mh.MsgAttr, SquishNumValid);
  EXPECT_EQ(mh.StoredMsgNum, 1u);
  EXPECT_EQ(std::strlen(mh.FtsDate), 19u);
  // A message without control lines still stores one NUL before its body. The length 8 is given
  // explicitly because the literal starts with a NUL.
  EXPECT_EQ(d.sqd.substr(256 + 28 + 238), std::string("\0Hello\r\0", 8));

  // Created over an existing base: that base is opened as it is, nothing
  // emptied or rewritten.
  b.SetLastRead(0, 1);
  // The first object is closed before the snapshot, so that nothing it may write on closing is
  // blamed on the second CreateBase. The last-read pointer set before makes the .sql file part of
  // the comparison.
  b.CloseBase();
  const auto before = kwtest::SnapshotDir(dir.path());
  SquishBase c;
  ASSERT_TRUE(c.CreateBase(base));
  EXPECT_EQ(c.GetMsgCount(), 1);
  c.CloseBase();
  EXPECT_EQ(kwtest::SnapshotDir(dir.path()), before);
}

TEST(SquishWriting, StoredControlInformation) {
  struct Case {
    std::vector<std::string> lines;
    std::string control;  // stored, with its NUL
    std::string body;     // stored, with its NUL
  };
  // Only the unbroken run of byte 1 lines at the start goes to the control area, where the lines
  // stand without CRs and one NUL ends them all. After the first ordinary line a byte 1 line is
  // body text and keeps its CR, as "Via x" does. Both parts are stored with their NUL even when
  // empty.
  const Case cases[] = {
      {{"\x01MSGID: 1:2/3 12345678", "Hello"},
       std::string("\x01MSGID: 1:2/3 12345678\0", 23),
       std::string("Hello\r\0", 7)},
      {{"\x01MSGID: 1:2/3 1", "\x01TID: t"},
       std::string("\x01MSGID: 1:2/3 1\x01TID: t\0", 23),
       std::string("\0", 1)},
      {{"Hi", "\x01Via x"}, std::string("\0", 1), std::string("Hi\r\x01Via x\r\0", 11)},
      {{}, std::string("\0", 1), std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    SquishBase b;
    ASSERT_TRUE(b.CreateBase(dir / "area"));
    AddMsg(b, c.lines);
    const DiskState d = ReadDisk(dir / "area");
    const SquishFrameHeader f = FrameAt(d, 256);
    EXPECT_EQ(f.ControlLength, c.control.size());
    EXPECT_EQ(f.MsgLength, 238 + c.control.size() + c.body.size());
    EXPECT_EQ(d.sqd.substr(256 + 28 + 238), c.control + c.body);
    ASSERT_TRUE(OpenNum(b, 1));
    // Loading puts the CRs back and drops the NULs, so the text read must equal the lines written,
    // wherever each one was stored.
    std::string want;
    for (const std::string& l : c.lines)
      want += l + "\r";
    EXPECT_EQ(TextOf(b), want);
  }
  TempDir dir;
  SquishBase b;
  ASSERT_TRUE(b.CreateBase(dir / "area"));
  // The header addresses are filled from control lines: the origin 1:2/3 is in MSGID, the
  // destination 4:5/6 is the first address of INTL, and its point 7 comes from TOPT.
  AddMsg(b, {"\x01MSGID: 1:2/3 12345678", "\x01INTL 4:5/6 1:2/3", "\x01TOPT 7", "x"});
  SquishMsgHeader mh;
  mh.Decode(reinterpret_cast<const uint8_t*>(ReadDisk(dir / "area").sqd.data() + 256 + 28));
  EXPECT_EQ(mh.OrigAddr, (FtnAddress{1, 2, 3, 0}));
  EXPECT_EQ(mh.DestAddr, (FtnAddress{4, 5, 6, 7}));
}

TEST(SquishWriting, RewriteInPlaceMovedAndAppended) {
  TempDir dir;
  const std::string base = dir / "area";
  SquishBase b;
  ASSERT_TRUE(b.CreateBase(base));
  AddMsg(b, {std::string(100, 'a')});
  AddMsg(b, {std::string(150, 'b')});
  AddMsg(b, {std::string(100, 'c')});
  DiskState d = ReadDisk(base);
  // The messages are 341, 391 and 341 bytes long, so with 28 bytes of header each the frames start
  // at 256, 625 and 1044 and the file ends at 1413. The offsets are taken from the chain, and the
  // later checks are written in terms of them.
  const std::vector<uint32_t> frames = MsgChain(d);
  ASSERT_EQ(frames.size(), 3u);
  const uint32_t big = FrameAt(d, frames[1]).FrameLength;

  // Shorter: the message still moves to a frame of its own (here the end of
  // the file, as nothing is free), so that no crash can leave it half
  // rewritten; its old frame becomes free once the new one is indexed.
  const auto first_move = static_cast<uint32_t>(d.sqd.size());
  ASSERT_TRUE(OpenNum(b, 2));
  // Seeking to 0 and truncating discards the loaded text, control lines included; without it the
  // old text would still be there when the message is stored.
  b.SeekText(0);
  b.TruncateText();
  b.WriteLine("short");
  ASSERT_TRUE(b.WriteMsg());
  d = ReadDisk(base);
  // The chain keeps message order, not file order: the new frame lies behind frames[2] in the file
  // but is linked between its neighbours, so both of them had to be relinked.
  EXPECT_EQ(MsgChain(d), (std::vector<uint32_t>{frames[0], first_move, frames[2]}));
  EXPECT_EQ(FreeChain(d), std::vector<uint32_t>{frames[1]});
  EXPECT_EQ(FrameAt(d, frames[1]).FrameLength, big);
  EXPECT_EQ(FrameAt(d, first_move).MsgLength, 238u + 1 + 6 + 1);
  EXPECT_EQ(d.index[1].FrameOffset, first_move);
  ASSERT_TRUE(OpenNum(b, 2));
  EXPECT_EQ(TextOf(b), "short\r");

  // Longer than every free frame: appended, kept in its place in the message
  // chain, and its old frame joins the end of the free chain.
  const std::size_t size_before = d.sqd.size();
  b.SeekText(0);
  b.TruncateText();
  WriteTextLine(b, std::string(300, 'B'));
  ASSERT_TRUE(b.WriteMsg());
  d = ReadDisk(base);
  const uint32_t moved = static_cast<uint32_t>(size_before);
  EXPECT_EQ(MsgChain(d), (std::vector<uint32_t>{frames[0], moved, frames[2]}));
  // The rewritten message needs 238 + 1 + 301 + 1 = 541 bytes, more than the free frames of 391
  // and 246, so neither is taken and the chain just gains an entry.
  EXPECT_EQ(FreeChain(d), (std::vector<uint32_t>{frames[1], first_move}));
  EXPECT_EQ(d.index[1].FrameOffset, moved);
  EXPECT_EQ(d.index[1].IndexNum, 2u);
  EXPECT_EQ(d.hdr.EndOfData, d.sqd.size());

  // Message 3 grows a little: it takes the first free frame large enough,
  // message 2's first one, and keeps that frame's capacity.
  ASSERT_TRUE(OpenNum(b, 3));
  b.SeekText(0);
  b.TruncateText();
  // One character more makes 342 bytes, against the 341 of its present frame. The search goes from
  // the head of the free chain and the first entry, with 391 bytes, is large enough.
  WriteTextLine(b, std::string(101, 'C'));
  ASSERT_TRUE(b.WriteMsg());
  d = ReadDisk(base);
  EXPECT_EQ(MsgChain(d), (std::vector<uint32_t>{frames[0], moved, frames[1]}));
  EXPECT_EQ(FreeChain(d), (std::vector<uint32_t>{first_move, frames[2]}));
  // FrameLength must stay 391 although the message uses 342 of it. If it shrank, the remaining 49
  // bytes would belong to no frame.
  EXPECT_EQ(FrameAt(d, frames[1]).FrameLength, big);
  EXPECT_EQ(d.index[2].FrameOffset, frames[1]);

  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(OpenNum(b, n));
    const std::string want[] = {std::string(100, 'a'), std::string(300, 'B'),
                                std::string(101, 'C')};
    EXPECT_EQ(TextOf(b), want[n - 1] + "\r") << n;
  }
}

TEST(SquishWriting, DeleteInTheMiddleAndReuse) {
  TempDir dir;
  const std::string base = dir / "area";
  SquishBase b;
  ASSERT_TRUE(b.CreateBase(base));
  for (char c : std::string("abc"))
    AddMsg(b, {std::string(50, c)});
  DiskState d = ReadDisk(base);
  const std::vector<uint32_t> frames = MsgChain(d);

  b.SeekMsg(2);
  ASSERT_TRUE(b.DeleteMsg());
  // The number of the deleted message stays current although its index record is gone. That lets
  // NextMsg go on to message 3 below instead of skipping it.
  EXPECT_EQ(b.GetMsgNum(), 2);
  d = ReadDisk(base);
  EXPECT_EQ(d.sqi.size(), 24u);
  EXPECT_EQ(d.index[0].IndexNum, 1u);
  EXPECT_EQ(d.index[1].IndexNum, 3u);
  EXPECT_EQ(MsgChain(d), (std::vector<uint32_t>{frames[0], frames[2]}));
  EXPECT_EQ(FreeChain(d), std::vector<uint32_t>{frames[1]});
  EXPECT_EQ(d.hdr.FirstFree, d.hdr.LastFree);
  EXPECT_EQ(d.hdr.MessageCount, 2u);
  // Deleting lowers the count but not the next number, so message numbers are not handed out twice
  // even after the highest one is deleted.
  EXPECT_EQ(d.hdr.NextMsgNum, 4u);
  b.NextMsg();
  EXPECT_EQ(b.GetMsgNum(), 3);
  EXPECT_FALSE(b.MsgExists(2));

  // A second delete without moving on would remove another message's record.
  b.SeekMsg(3);
  ASSERT_TRUE(b.DeleteMsg());
  EXPECT_FALSE(b.DeleteMsg());
  EXPECT_EQ(b.GetError(), kErrSqMsgNotExists);
  d = ReadDisk(base);
  ASSERT_EQ(d.index.size(), 1u);
  EXPECT_EQ(d.index[0].IndexNum, 1u);
  EXPECT_EQ(FreeChain(d), (std::vector<uint32_t>{frames[1], frames[2]}));

  // A new message that fits takes the first freed frame; one that does not
  // is appended.
  const std::size_t size = d.sqd.size();
  // Frame sizes decide both results: "small" needs 246 bytes and fits the first freed frame of
  // 291, while 500 characters need 741 and fit neither free frame.
  EXPECT_EQ(AddMsg(b, {"small"}), 4);
  EXPECT_EQ(AddMsg(b, {std::string(500, 'z')}), 5);
  d = ReadDisk(base);
  EXPECT_EQ(MsgChain(d),
            (std::vector<uint32_t>{frames[0], frames[1], static_cast<uint32_t>(size)}));
  EXPECT_EQ(FreeChain(d), std::vector<uint32_t>{frames[2]});
  EXPECT_EQ(FrameAt(d, frames[1]).FrameLength, 238u + 1 + 51 + 1);
  std::vector<int32_t> nums;
  for (b.SeekMsg(1); b.HasMsg(); b.NextMsg())
    nums.push_back(b.GetMsgNum());
  EXPECT_EQ(nums, (std::vector<int32_t>{1, 4, 5}));
}

TEST(SquishWriting, SettersAndWriteHeader) {
  TempDir dir;
  SquishBase b;
  ASSERT_TRUE(b.CreateBase(dir / "area"));
  ASSERT_TRUE(b.CreateMsg());
  b.SetFrom(std::string(40, 'f'));
  b.SetSubj(std::string(80, 's'));
  b.SetTo("All");
  b.SetAttr(AttrUpdateRequest, true);
  b.SetAttr(AttrPrivate | AttrCrash, true);
  // Neither of the two SetAttr calls above changes the stored attributes: the new message still
  // has just SquishNumValid. AttrScanned, set next, is stored and read back below.
  EXPECT_EQ(b.MsgHeader().MsgAttr, SquishNumValid);
  b.SetAttr(AttrScanned, true);
  b.WriteLine("x");
  ASSERT_TRUE(b.WriteMsg());
  std::string s;
  b.GetFrom(s);
  EXPECT_EQ(s, std::string(35, 'f'));
  b.GetSubj(s);
  EXPECT_EQ(s, std::string(71, 's'));

  ASSERT_TRUE(OpenNum(b, 1));
  EXPECT_TRUE(b.TestAttr(AttrScanned));
  b.SetTo("Somebody");
  b.SetRead(true);
  ASSERT_TRUE(b.WriteHeader());
  const DiskState d = ReadDisk(dir / "area");
  EXPECT_EQ(d.index[0].ToHash, 0x682Cu);  // WriteHeader leaves the index alone
  ASSERT_TRUE(OpenNum(b, 1));
  b.GetTo(s);
  EXPECT_EQ(s, "Somebody");
  EXPECT_TRUE(b.IsRead());
  EXPECT_EQ(TextOf(b), "x\r");

  // A created message that was never stored has no frame to write to.
  ASSERT_TRUE(b.CreateMsg());
  EXPECT_FALSE(b.WriteHeader());
  // Compares the 256 bytes of the base header: a refused WriteHeader must leave them as they were,
  // and a write made at frame offset 0 would show up here.
  EXPECT_EQ(ReadDisk(dir / "area").sqd.substr(0, 256), d.sqd.substr(0, 256));
}

TEST(SquishWriting, CreatedMessageStoredTwiceIsNotLinkedBehindItself) {
  TempDir dir;
  SquishBase b;
  ASSERT_TRUE(b.CreateBase(dir / "area"));
  AddMsg(b, {"one"});
  ASSERT_TRUE(b.CreateMsg());
  b.WriteLine("two");
  ASSERT_TRUE(b.WriteMsg());
  WriteTextLine(b, std::string(200, 'x'));  // grows: moves to a new frame
  // The text grew from 244 to 445 stored bytes, so the message moves although it was created by
  // this same object. It must keep its single index record and its place in the chain, linked
  // behind message 1 and not behind its own old frame, which becomes the one free frame.
  ASSERT_TRUE(b.WriteMsg());
  const DiskState d = ReadDisk(dir / "area");
  EXPECT_EQ(MsgChain(d).size(), 2u);
  EXPECT_EQ(FreeChain(d).size(), 1u);
  EXPECT_EQ(d.index.size(), 2u);
  ASSERT_TRUE(OpenNum(b, 2));
  EXPECT_EQ(TextOf(b), "two\r" + std::string(200, 'x') + "\r");
}

TEST(SquishWriting, OversizedControlInformationIsRefused) {
  TempDir dir;
  const std::string base = dir / "area";
  SquishBase b;
  ASSERT_TRUE(b.CreateBase(base));
  ASSERT_TRUE(b.CreateMsg());
  // Five lines of 16004 characters make a control area of 80020 bytes. They are written one at a
  // time because a single WriteText call takes a 16-bit length.
  for (int i = 0; i < 5; ++i)
    WriteTextLine(b, "\x01X: " + std::string(16000, 'a'));
  b.WriteLine("body");
  // Taken after CreateMsg and before WriteMsg, so it proves that the refusal comes before anything
  // is written: no frame, no index record and no new message number.
  const auto before = kwtest::SnapshotDir(dir.path());
  EXPECT_FALSE(b.WriteMsg());
  EXPECT_EQ(b.GetError(), kErrSqData);
  EXPECT_EQ(kwtest::SnapshotDir(dir.path()), before);
}

// ---- damaged frame chains while writing ----

TEST(SquishDamagedChains, LoopingFreeChainEndsTheSearch) {
  TempDir dir;
  const std::string base = dir / "area";
  {
    // The inner scope destroys this object before the files are patched, so it cannot write over
    // the change.
    SquishBase b;
    ASSERT_TRUE(b.CreateBase(base));
    for (int i = 0; i < 3; ++i)
      AddMsg(b, {"m"});
    b.SeekMsg(1);
    ASSERT_TRUE(b.DeleteMsg());
    b.SeekMsg(2);
    ASSERT_TRUE(b.DeleteMsg());
  }
  DiskState d = ReadDisk(base);
  ASSERT_EQ(FreeChain(d).size(), 2u);
  // The last free frame points back to the first.
  std::string sqd = d.sqd;
  // Offset 4 of a frame header is the next link. The free chain now has no end, and a search for a
  // frame that none of its entries can satisfy would go round forever.
  PutU32(sqd, d.hdr.LastFree + 4, d.hdr.FirstFree);
  ASSERT_TRUE(WriteFile(base + ".sqd", sqd));
  SquishBase b;
  ASSERT_TRUE(b.OpenBase(base));
  EXPECT_EQ(AddMsg(b, {std::string(1000, 'L')}), 4);
  d = ReadDisk(base);
  // The 1000-character message needs 1241 bytes and the free frames have 242, so it must be placed
  // at the old end of the file.
  EXPECT_EQ(d.index.back().FrameOffset, sqd.size());
  ASSERT_TRUE(OpenNum(b, 4));
  EXPECT_EQ(TextOf(b), std::string(1000, 'L') + "\r");
}

TEST(SquishDamagedChains, FreeChainIntoALiveMessageIsNotReused) {
  TempDir dir;
  const std::string base = dir / "area";
  {
    SquishBase b;
    ASSERT_TRUE(b.CreateBase(base));
    // The frame has 541 bytes, far more than the 244 that "new" needs. By size alone it would be
    // chosen for reuse, so the frame's own type has to rule it out.
    AddMsg(b, {std::string(300, 'k')});
  }
  std::string sqd = ReadFile(base + ".sqd");
  PutU32(sqd, 112, 256);  // FirstFree names the live message's frame
  PutU32(sqd, 116, 256);
  ASSERT_TRUE(WriteFile(base + ".sqd", sqd));
  SquishBase b;
  ASSERT_TRUE(b.OpenBase(base));
  AddMsg(b, {"new"});
  ASSERT_TRUE(OpenNum(b, 1));
  EXPECT_EQ(TextOf(b), std::string(300, 'k') + "\r");
  ASSERT_TRUE(OpenNum(b, 2));
  EXPECT_EQ(TextOf(b), "new\r");
}

TEST(SquishDamagedChains, FailedReadNeverPutsAFrameOverTheBaseHeader) {
  TempDir dir;
  const std::string base = dir / "area";
  RawBase raw = BuildBase({{1, "\x01K", "text\r"}, {2, "", "cut"}}, 3);
  // Offset 16 is MsgLength and 12 is FrameLength. Both make the same claim, so the two fields
  // agree with each other and only the end of the file contradicts them.
  PutU32(raw.sqd, raw.offsets[1] + 16, 238 + 1000);  // claims more than the file holds
  PutU32(raw.sqd, raw.offsets[1] + 12, 238 + 1000);
  raw.sqd.resize(raw.offsets[1] + 28 + 100);
  Save(dir, raw);
  SquishBase b;
  ASSERT_TRUE(b.OpenBase(base));
  b.SeekMsg(2);
  ASSERT_TRUE(b.OpenMsgHeader());
  // The header read ran off the end of the file: the stream failed.
  EXPECT_EQ(AddMsg(b, {"new"}), 3);
  const DiskState d = ReadDisk(base);
  EXPECT_EQ(d.hdr.NextMsgNum, 4u);
  // A frame offset below 256 would lie inside the base header. The error left by the cut read must
  // not carry over into the position where the new frame is put.
  EXPECT_GE(d.index.back().FrameOffset, 256u);
  ASSERT_TRUE(OpenNum(b, 1));
  EXPECT_EQ(TextOf(b), "\x01K\rtext\r");
  ASSERT_TRUE(OpenNum(b, 3));
  EXPECT_EQ(TextOf(b), "new\r");
}

// ---- the last-read file ----

TEST(SquishLastRead, RecordsByUserNumber) {
  TempDir dir;
  const std::string base = dir / "area";
  SquishBase b;
  ASSERT_TRUE(b.CreateBase(base));
  EXPECT_EQ(b.GetLastRead(0), 0);
  // A user's record is four bytes at user * 4, so user 3 is stored at offset 12. The file grows to
  // 16 bytes, and the records of users 0 to 2 are filled with zeros.
  b.SetLastRead(3, 100);
  const std::string sql = ReadFile(base + ".sql");
  ASSERT_EQ(sql.size(), 16u);
  EXPECT_EQ(sql.substr(0, 12), std::string(12, '\0'));
  EXPECT_EQ(GetU32(sql, 12), 100u);
  b.SetLastRead(1, -2);
  struct Case {
    int32_t user, value;
  };
  // User 1 must read back as negative, so the value is signed. User 4 lies past the end of the
  // file and -1 before its start; both read as 0, like a user who has no pointer yet.
  for (const Case& c : {Case{0, 0}, Case{1, -2}, Case{3, 100}, Case{4, 0}, Case{-1, 0}}) {
    EXPECT_EQ(b.GetLastRead(c.user), c.value) << c.user;
  }
  // Eight bytes hold users 0 and 1, so the record of user 2 starts just at the end of the file and
  // must read as 0. With four more bytes, low byte first, it reads as 5.
  ASSERT_TRUE(WriteFile(base + ".sql", std::string(8, '\x01')));
  EXPECT_EQ(b.GetLastRead(2), 0);
  ASSERT_TRUE(WriteFile(base + ".sql", std::string(8, '\x01') + std::string("\x05\0\0\0", 4)));
  EXPECT_EQ(b.GetLastRead(2), 5);
}

// ---- random writes checked against a model ----

TEST(SquishRandomWrites, MatchAModel) {
  // Fixed seeds make each run repeatable, and the trace names the seed of a failure. Adding or
  // reordering calls to rng changes every operation after them.
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    TempDir dir;
    const std::string base = dir / "area";
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    // Puts zero to two control lines first and then zero to three lines of at most 299 characters,
    // some of them empty. At most 912 bytes result, well within the 16-bit length of WriteText.
    auto random_text = [&] {
      std::string t;
      const int controls = pick(3);
      for (int i = 0; i < controls; ++i)
        t += "\x01K" + std::to_string(pick(1000)) + "\r";
      const int lines = pick(4);
      for (int i = 0; i < lines; ++i)
        t += std::string(static_cast<std::size_t>(pick(300)), 'a' + pick(26)) + "\r";
      return t;
    };
    std::map<int32_t, std::string> model;
    int32_t next = 1;
    auto base_obj = std::make_unique<SquishBase>();
    ASSERT_TRUE(base_obj->CreateBase(base));
    for (int step = 0; step < 150; ++step) {
      SquishBase& b = *base_obj;
      // 0 to 3 create a message, 4 to 6 rewrite one, 7 and 8 delete one and 9 reopens the base. An
      // empty model forces a create, since there is nothing to pick from and pick(0) would divide
      // by zero.
      const int op = pick(10);
      if (op < 4 || model.empty()) {
        const std::string t = random_text();
        ASSERT_TRUE(b.CreateMsg());
        b.SetTo("User " + std::to_string(pick(5)));
        b.WriteText(t.data(), static_cast<uint16_t>(t.size()));
        ASSERT_TRUE(b.WriteMsg());
        EXPECT_EQ(b.GetMsgNum(), next);
        model[next++] = t;
      } else if (op < 7) {
        auto it = std::next(model.begin(), pick(static_cast<int>(model.size())));
        ASSERT_TRUE(OpenNum(b, it->first));
        const std::string t = random_text();
        b.SeekText(0);
        b.TruncateText();
        b.WriteText(t.data(), static_cast<uint16_t>(t.size()));
        ASSERT_TRUE(b.WriteMsg());
        it->second = t;
      } else if (op < 9) {
        auto it = std::next(model.begin(), pick(static_cast<int>(model.size())));
        b.SeekMsg(it->first);
        ASSERT_EQ(b.GetMsgNum(), it->first);
        ASSERT_TRUE(b.DeleteMsg());
        model.erase(it);
      } else {
        // The assignment destroys the old object before OpenBase runs, so the new one has to work
        // from what is in the files.
        base_obj = std::make_unique<SquishBase>();
        ASSERT_TRUE(base_obj->OpenBase(base));
      }
      if (step % 10 != 9) continue;

      // Files: index numbers ascending and matching the model, every index
      // record on a message frame of the chain, every frame in one chain.
      base_obj->CloseBase();
      const DiskState d = ReadDisk(base);
      EXPECT_EQ(d.hdr.MessageCount, model.size());
      EXPECT_EQ(d.hdr.NextMsgNum, static_cast<uint32_t>(next));
      const std::vector<uint32_t> msgs = MsgChain(d);
      const std::vector<uint32_t> frees = FreeChain(d);
      ASSERT_EQ(d.index.size(), model.size());
      std::vector<uint32_t> indexed;
      // Steps through the model alongside the index; a map iterates in ascending number order. The
      // sizes were asserted equal above, so m cannot run past the end.
      auto m = model.begin();
      for (const SquishIndexRecord& r : d.index) {
        EXPECT_EQ(r.IndexNum, static_cast<uint32_t>(m->first));
        indexed.push_back(r.FrameOffset);
        ++m;
      }
      EXPECT_EQ(indexed, msgs);  // messages keep their creation order in the chain
      // The union is as large as both chains together only if no frame is in both of them or twice
      // in one.
      std::set<uint32_t> all(msgs.begin(), msgs.end());
      all.insert(frees.begin(), frees.end());
      EXPECT_EQ(all.size(), msgs.size() + frees.size());
      // Adds up the base header and each frame with its 28-byte header and full capacity. The
      // total equals the file size when no space was lost by a move, a reuse or a delete.
      uint64_t covered = 256;
      for (uint32_t f : all)
        covered += 28 + FrameAt(d, f).FrameLength;
      EXPECT_EQ(covered, d.sqd.size());  // frames tile the data file
      EXPECT_EQ(d.hdr.EndOfData, d.sqd.size());

      ASSERT_TRUE(base_obj->OpenBase(base));
      std::map<int32_t, std::string> seen;
      for (base_obj->SeekMsg(1); base_obj->HasMsg(); base_obj->NextMsg()) {
        ASSERT_TRUE(base_obj->OpenMsg());
        seen[base_obj->GetMsgNum()] = TextOf(*base_obj);
      }
      // This comparison goes through navigation and loading instead of the raw files: it fails on
      // a missing or extra message as well as on changed text.
      EXPECT_EQ(seen, model);
    }
  }
}

}  // namespace
}  // namespace kw
