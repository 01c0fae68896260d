// ScanMsg against the general load (OpenMsg, GetOrigAddr, FindKludge,
// CloseMsg), message by message, with CompareScanPaths of the fuzz support
// (ScanMsgFields too: its text, in the pieces a format gives, and the
// report's body figures read from them):
// over the real bases in the fixtures (among them areas a tosser wrote),
// over hand-made messages that put control lines where only a whole-text
// search finds them, and over random bases of all three formats damaged
// byte by byte and cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz_figures.h"
#include "fuzz_support.h"
#include "jam/jam_format.h"
#include "msgdir/msgdir_format.h"
#include "squish/squish_format.h"
#include "test_files.h"

namespace kw {
namespace {

using namespace std::string_literals;

const std::vector<std::string> kNames = {
    "\x01TID:",
    "\x01PID:",
    "\x01MSGID:",
    "\x01INTL",
    "\x01",
    "",
    "TID:",
    "\x01MSGID: 2:50",
    "\x01MSGID: 2:5020/1 ",
    "\x01A:B:",
    "\x01TID",
    std::string("\x01TID\0x", 6),
    "\x01TID:\r",
    std::string(1, '\x01') + std::string(300, 'T'),
    "\x01PATH: 5020/",
    "\x01Via",
};

// The identifier of the base at path, of the kind given by its letter.
std::string Id(char kind, const std::string& path) {
  return std::string(1, kind).append(path);
}

// Each name with the default read window and with a window whose edges fall
// inside the messages and which longer texts do not fit.
void ExpectSameWith(const std::string& id, std::size_t window) {
  for (const std::string& name : kNames)
    EXPECT_EQ(kwfuzz::CompareScanPaths(id, name, window, kwfuzz::SameBodyFigures), "")
        << id << ", window " << window;
}

void ExpectSame(const std::string& id) {
  for (const std::size_t window : {std::size_t{0}, std::size_t{61}})
    ExpectSameWith(id, window);
}

// ---- Hand-built files

struct JamSub {
  uint16_t kind;
  std::string data;
};

struct JamMsg {
  std::vector<JamSub> subs;
  std::string body;
  uint32_t attribute = 0;
};

// The four files of a JAM base holding msgs, numbered from 1.
void WriteJam(const std::string& base, const std::vector<JamMsg>& msgs) {
  std::string jhr(JamBaseHeader::kSize, '\0');
  JamBaseHeader bh;
  bh.MsgCount = static_cast<uint32_t>(msgs.size());
  bh.BaseMsgNum = 1;
  bh.Encode(reinterpret_cast<uint8_t*>(jhr.data()));
  std::string jdx, jdt;
  for (const JamMsg& m : msgs) {
    std::string area;
    for (const JamSub& s : m.subs) {
      uint8_t head[JamSubfield::kSize];
      JamSubfield sf;
      sf.LoId = s.kind;
      sf.DataLen = static_cast<uint32_t>(s.data.size());
      sf.Encode(head);
      area.append(reinterpret_cast<const char*>(head), sizeof head);
      area += s.data;
    }
    JamMsgHeader h;
    h.SubfieldLen = static_cast<uint32_t>(area.size());
    h.DateWritten = 946684800 + static_cast<uint32_t>(jdx.size());
    h.Attribute = m.attribute;
    h.TextOffset = static_cast<uint32_t>(jdt.size());
    h.TextLength = static_cast<uint32_t>(m.body.size());
    JamIndexRecord r;
    r.HeaderOffset = static_cast<uint32_t>(jhr.size());
    uint8_t fixed[JamMsgHeader::kSize];
    h.Encode(fixed);
    jhr.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
    jhr += area;
    jdt += m.body;
    uint8_t rec[JamIndexRecord::kSize];
    r.Encode(rec);
    jdx.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  ASSERT_TRUE(kwtest::WriteFile(base + ".jhr", jhr));
  ASSERT_TRUE(kwtest::WriteFile(base + ".jdx", jdx));
  ASSERT_TRUE(kwtest::WriteFile(base + ".jdt", jdt));
  ASSERT_TRUE(kwtest::WriteFile(base + ".jlr", ""));
}

struct SquishMsg {
  std::string control;
  std::string text;  // stored with one more byte, the NUL
  // Header fields, cut to their fields' sizes (a name that fills its field
  // has no NUL).
  std::string from = {};
  std::string to = {};
  std::string subject = {};
};

template <std::size_t N>
void PutField(char (&field)[N], const std::string& s) {
  std::copy_n(s.begin(), std::min(N, s.size()), field);
}

void WriteSquish(const std::string& base, const std::vector<SquishMsg>& msgs) {
  std::string sqd(SquishBaseHeader::kSize, '\0');
  std::string sqi;
  uint32_t num = 1;
  for (const SquishMsg& m : msgs) {
    SquishFrameHeader f;
    f.FrameId = kSqFrameId;
    f.ControlLength = static_cast<uint32_t>(m.control.size());
    f.MsgLength =
        SquishMsgHeader::kSize + f.ControlLength + static_cast<uint32_t>(m.text.size()) + 1;
    f.FrameLength = f.MsgLength;
    SquishMsgHeader mh;
    mh.WrittenStamp.Date = static_cast<uint16_t>(0x2675 + num);
    mh.WrittenStamp.Time = 0x70A3;
    PutField(mh.FromName, m.from);
    PutField(mh.ToName, m.to);
    PutField(mh.Subject, m.subject);
    SquishIndexRecord r;
    r.FrameOffset = static_cast<uint32_t>(sqd.size());
    r.IndexNum = num++;
    uint8_t fh[SquishFrameHeader::kSize];
    uint8_t mhb[SquishMsgHeader::kSize];
    f.Encode(fh);
    mh.Encode(mhb);
    sqd.append(reinterpret_cast<const char*>(fh), sizeof fh);
    sqd.append(reinterpret_cast<const char*>(mhb), sizeof mhb);
    sqd += m.control + m.text + std::string(1, '\0');
    uint8_t rec[SquishIndexRecord::kSize];
    r.Encode(rec);
    sqi.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  SquishBaseHeader bh;
  bh.HeaderSize = SquishBaseHeader::kSize;
  bh.MessageCount = static_cast<uint32_t>(msgs.size());
  bh.NextMsgNum = num;
  uint8_t b[SquishBaseHeader::kSize];
  bh.Encode(b);
  sqd.replace(0, sizeof b, reinterpret_cast<const char*>(b), sizeof b);
  ASSERT_TRUE(kwtest::WriteFile(base + ".sqd", sqd));
  ASSERT_TRUE(kwtest::WriteFile(base + ".sqi", sqi));
  ASSERT_TRUE(kwtest::WriteFile(base + ".sql", ""));
}

// Message files 1.MSG, 2.MSG, ... of texts, each from net 50 node n.
void WriteMsgDir(const std::string& dir, const std::vector<std::string>& texts) {
  std::filesystem::create_directories(dir);
  int16_t n = 1;
  for (const std::string& text : texts) {
    MsgHeader h;
    h.OrigNet = 50;
    h.OrigNode = n;
    std::string date = "05 Mar 02  17:04:09";
    std::copy(date.begin(), date.end(), h.DateTime);
    uint8_t raw[MsgHeader::kSize];
    h.Encode(raw);
    ASSERT_TRUE(kwtest::WriteFile(
        dir + "/" + std::to_string(n) + ".MSG",
        std::string(reinterpret_cast<const char*>(raw), sizeof raw) + text + std::string(1, '\0')));
    ++n;
  }
}

// ---- Real bases

TEST(ScanPaths, RealBasesScanAsTheyLoad) {
  const std::string fixtures = KW_FIXTURES_DIR;
  for (const char* jam :
       {"jam/general", "jam/elebbs", "jam/ra", "tossed/fido_small", "tossed/netmail"})
    ExpectSame(Id('J', fixtures + "/" + jam));
  for (const char* area : {"tossed/msg_small", "tossed/netmsg"})
    ExpectSame(Id('M', fixtures + "/" + area));
}

// ---- Control lines only a whole-text search finds, and the MSGID line that
// loading a JAM message writes from its origin subfield.

TEST(ScanPaths, JamLinesAnywhereInTheText) {
  const std::string orig = "2:5020/1.5";
  const std::string long_tid = "TID: " + std::string(300, 'x');
  std::vector<JamMsg> msgs = {
      {{{0, orig}, {2000, "TID: lead"}}, "body\r"},
      {{{0, orig}, {4, "1:1/1 0badcafe"}, {2000, "TID: x"}}, "body\r"},
      {{{0, orig}, {4, "1:1/1 0badcafe"}}, "body\r\x01INTL 3:3/3 4:4/4\r\x01TID: in body\r"},
      {{{0, orig}},
       "body\r\x01MSGID: 7:7/7 12345678\r\x01"
       "FMPT 9\r"},
      {{{0, orig}, {8, "via line"}}, "last line \x01TID: runs on"},
      {{{0, orig}}, "\x01TID: no line end, then Via"},
      {{{2000, "PID: x\r\x01TID: split"}, {2000, "TID: second"}}, "b\r"},
      {{{2000, "TID: a\0b"}, {0, "1:2/3"}}, "b\r"},
      {{{2000, long_tid}}, "\x01TID: body\r"},
      // A line found only when a subfield past 255 bytes is taken whole.
      {{{2000, "PID: " + std::string(300, 'p') + "\r\x01TID: deep"}}, "b\r"},
      {{{0, orig}, {2001, std::string(300, 's') + "\r\x01TID: in seen-by"}}, "b\r"},
      {{{0, orig}}, "\n\x01TID: after a LF\r"},
      {{}, "first line\r\x01TID: second\rthird\r"},
      {{}, "one\rtwo\r\x01TID: three\r"},
      {{{0, "9:9/9"}, {2000, "TID: only control"}}, ""},
      {{{0, orig}, {2001, "5020/1 2"}, {2002, "5020/1"}}, "b\r"},
      {{{0, orig}, {4, "2:5020/1.5 abc\r\n\x01TID: inside"}}, "b"},
      {{{0, orig}}, std::string(9000, 'b') + "\r\x01TID: past a block\r"},
      {{{0, "1"}, {0, "/7.3"}, {2000, "TID: partial addresses"}}, "b\r"},
      {{{0, "-1:-2/-3.-4"}}, "\x01TID: negative\r"},
      {{{0, "40000:1/70000.65535"}, {4, "1:1/1 1"}}, "\x01TID: beyond 16 bits\r"},
      {{{0, "-32768:32767/0.-32768"}}, "\x01TID: the ends of the range\r"},
      {{{0, orig}, {2000, "MSGID: 3:3/3 feedf00d"}}, "b\r"},
      {{{0, orig}},
       "\x01"
       "FMPT 3\r\x01INTL 1:1/1 6:6/6\r"},
      // Names and subjects past 255 bytes, given twice (the later one
      // holds), and file names in place of the subject.
      {{{2, std::string(300, 'f')}, {3, "first"}, {3, std::string(260, 't')}, {6, "Re: one"},
        {6, std::string(256, 's')}},
       "b\r"},
      {{{6, "subject"}, {9, "file.zip"}}, "b\r", 0x00002000},
      {{{6, "subject"}, {9, "file.zip"}}, "b\r"},
      // MSGID lines the origin address rewrites: long, with a NUL, ended by
      // CR LF, at the end without a line end, and a new line past 255 bytes.
      {{{0, orig}, {4, "1:1/1 " + std::string(260, 'm')}}, "b\r"},
      {{{0, orig}, {4, "1:1/1 1 " + std::string(240, 'w')}}, "b\r"},
      {{{0, orig}, {4, std::string("1:1/1 a\0b", 9)}}, "b\r"},
      {{{0, orig}}, "\x01MSGID: 1:1/1 1\r\nbody\r"},
      {{{0, orig}}, "\x01MSGID: 1:1/1 1"},
      {{{0, "32767:32767/32767.32767"}, {4, "1:1/1 " + std::string(240, 'v')}}, "b\r"},
      // Trailer data holding the byte 1 with and without a line end before
      // it, and a body without a line end before trailer lines.
      {{{0, orig}, {4, "1:1/1 1"}, {2002, "5020/1 \x01TID: no line"}}, "b\r"},
      {{{0, orig}, {4, "1:1/1 1"}, {2002, "5020/1\r\x01INTL 1:1/1 8:8/8"}}, "b\r"},
      {{{0, orig}, {4, "1:1/1 1"}, {2001, "5020/1\n\x01TID: after LF"}}, "b\r"},
      {{{0, orig}, {4, "1:1/1 1"}, {2001, "5020/1"}}, "body \x01TID: runs into SEEN-BY"},
      {{{0, orig}, {4, "1:1/1 1"}, {2002, "5020/1"}}, "b\r\x01TID: last, no end"},
      // MSGID lines that already hold the origin address (the text stays as
      // it is where the line's words are the new line's), the last leading
      // line before a body or trailer that starts with a LF or that is empty,
      // and bodies that the report's figures cannot read apart from the
      // trailer lines (no CR at their end).
      {{{0, orig}, {4, orig + " 0badcafe"}, {2000, "CHRS: CP866 2"}}, "> q\rb\r"},
      {{{0, orig}, {4, orig + " "}}, "b\r"},
      {{{0, orig}, {4, orig}}, "b\r"},
      {{{0, orig}, {4, orig + "  0badcafe"}}, "b\r"},
      {{{0, orig}, {4, orig + " 1 2"}}, "b\r"},
      {{{0, orig}, {4, orig + "\t1"}}, "b\r"},
      {{{0, "2:5020/1.0"}, {4, "2:5020/1 1"}}, "b\r"},
      {{{0, "2:5020/1.0"}, {4, "2:5020/1.0 1"}}, "b\r"},
      // The address spelled otherwise than it is written: a zero before a
      // number, a sign, more digits; and negative numbers and the ends of
      // the range as they are written.
      {{{0, orig}, {4, "2:05020/1.5 1"}}, "b\r"},
      {{{0, orig}, {4, "+2:5020/1.5 1"}}, "b\r"},
      {{{0, orig}, {4, "2:5020/1.05 1"}}, "b\r"},
      {{{0, orig}, {4, "2:0005020/1.5 1"}}, "b\r"},
      {{{0, "2:0/1"}, {4, "2:0/1 1"}}, "b\r"},
      {{{0, "2:0/1"}, {4, "2:00/1 1"}}, "b\r"},
      {{{0, "-1:-2/-3.-4"}, {4, "-1:-2/-3.-4 1"}}, "b\r"},
      {{{0, "-1:-2/-3.-4"}, {4, "-1:-2/-3.4 1"}}, "b\r"},
      {{{0, "-32768:32767/0.-32768"}, {4, "-32768:32767/0.-32768 1"}}, "b\r"},
      {{{0, "-32768:32767/0.-32768"}, {4, "-32768:32767/0.-032768 1"}}, "b\r"},
      {{{0, orig}, {2000, "TID: x"}, {4, orig + " 1"}}, "\nb\r"},
      {{{0, orig}, {4, orig + " 1"}, {2001, "5020/1"}}, ""},
      {{{0, orig}, {4, "1:1/1 1"}}, "\n"},
      {{{0, orig}, {4, orig + " 1"}, {2001, "5020/1"}}, "> quote, no CR"},
      {{{0, orig}, {4, orig + " 1"}, {2001, "5020/1"}}, "> quote, a LF\n"},
      {{{0, orig}, {4, orig + " 1"}, {2001, "5020/1"}}, "b\r\n"},
      {{{0, orig}, {2000, "CHARSET: LATIN-1"}}, "b\r\x01CHRS: KOI8-R 2\r"},
      // Leading and trailer data whose line end starts a line the body
      // counts: those lines are no control or SEEN-BY lines.
      {{{0, orig}, {2000, "PID: x\r> words the body counts"}}, "b\r"},
      {{{0, orig}, {4, "1:1/1 1"}, {2001, "5020/1\r> words the body counts"}}, "b\r"},
      {{{0, orig}, {4, "1:1/1 1"}, {8, "via\rwords"}, {2002, "5020/1"}}, "b\r"},
  };
  // More leading lines than the scan keeps the starts of.
  {
    JamMsg many{{{0, orig}, {4, "1:1/1 2"}}, "b\r"};
    for (int i = 0; i < 40; ++i)
      many.subs.push_back({2000, "X" + std::to_string(i) + ": y"});
    many.subs.push_back({2000, "TID: after forty"});
    msgs.push_back(many);
  }
  // Trailer subfields (Via, SEEN-BY, PATH) mixed among the leading ones,
  // few and more than a message usually carries: loading puts each place's
  // lines after the body in stored order, the places in their own order.
  // Without leading lines and origin, the first control line of the text
  // is the first Via line, though a PATH subfield is stored first.
  const auto mixed = [&](int n, bool leading) {
    JamMsg m{{}, "b\r"};
    if (leading) m.subs.push_back({0, orig});
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(i);
      const uint16_t kinds[] = {2002, 8, 2001, 2000};
      const uint16_t kind = kinds[i % (leading ? 4 : 3)];
      m.subs.push_back({kind, kind == 2000 ? "TID: " + k : "5020/" + k});
    }
    return m;
  };
  for (const int n : {6, 60}) {
    msgs.push_back(mixed(n, true));
    msgs.push_back(mixed(n, false));
  }
  kwtest::TempDir dir;
  WriteJam(dir / "area", msgs);
  ExpectSame(Id('J', dir / "area"));
}

TEST(ScanPaths, SquishAndMsgLinesAnywhereInTheText) {
  const std::vector<SquishMsg> sq = {
      {std::string("\x01MSGID: 2:1/1 1\0\x01TID: x\0", 21), "body\r\x01INTL 1:1/1 5:5/5\r"},
      {"before the first mark\x01TID: y", "\x01TID: body\r"},
      {std::string("\x01TI\0D: nul dropped", 18), ""},
      {std::string(1, '\x01') + std::string(20000, 'L'), "\x01TID: after a long line\r"},
      {"",
       "\x01MSGID: 3:3/3 1\r\x01"
       "FMPT 2\rtext"},
      {"\x01TID: no body", ""},
      // Names and a subject that fill their fields, and ones that hold a NUL.
      {"", "b\r", std::string(40, 'f'), std::string(40, 't'), std::string(80, 's')},
      {"", "b\r", std::string("Ann\0Bob", 7), "To", std::string("Re: a\0b", 7)},
      // Line ends inside the control lines, and more control lines than
      // the scan keeps the starts of.
      {"\x01PID: a\r\x01TID: after a CR", "b\r"},
      {"\x01PID: a\n\x01MSGID: 4:4/4 1", "b\r"},
      {[] {
         std::string c;
         for (int i = 0; i < 70; ++i)
           c += "\x01X" + std::to_string(i) + ": y";
         return c + "\x01TID: after seventy\x01MSGID: 5:5/5 1";
       }(),
       "b\r"},
      {"\0\0\x01TID: after NULs"s, "b\r"},
      {"lead\0in\x01TID: z\x01"s, "\x01MSGID: 6:6/6 1\r"},
  };
  const std::vector<std::string> texts = {
      "\x01MSGID: 1:1/1 1\r\x01TID: a\rbody",
      "\x01INTL 2:2/2 3:3/3\r\x01"
      "FMPT 4\r",
      "body\r\n\x01TID: after CR LF\r",
      std::string("\x01TID: nul\0here\r", 15),
      "",
      "\x01TID: " + std::string(400, 'x') + "\r",
      "a\n\n\x01MSGID: 9:9/9.9 2\n",
  };
  kwtest::TempDir dir;
  WriteSquish(dir / "sq", sq);
  WriteMsgDir(dir / "area", texts);
  ExpectSame(Id('S', dir / "sq"));
  ExpectSame(Id('M', dir / "area"));
}

// ---- Random bases, damaged

std::string RandomPiece(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "\x01MSGID: 2:5020/1 1a2b3c4d",
      "\x01MSGID: 1:2/3.4@net",
      "\x01MSGID:",
      "\x01INTL 1:2/3 4:5/6",
      "\x01INTL",
      "\x01"
      "FMPT 7",
      "\x01TID: Prog 1.0",
      "\x01TID:",
      "\x01TIDX: no",
      "\x01PID: Ed 2",
      "\x01",
      "plain text",
      "SEEN-BY: 5020/1",
      "\x01Via x",
      std::string("\x01TID: a\0b", 10),
      "\x01TID: " + std::string(260, 'y'),
      "\x01A:B: c",
      " * Origin: x (2:5020/1)",
  };
  static const std::vector<std::string> ends = {"\r", "\n", "\r\n", "\n\n", "", "\r\r"};
  return pieces[rng() % pieces.size()] + ends[rng() % ends.size()];
}

std::string RandomText(std::mt19937& rng, int max_pieces) {
  std::string t;
  const int n = static_cast<int>(rng() % static_cast<unsigned>(max_pieces + 1));
  for (int i = 0; i < n; ++i)
    t += RandomPiece(rng);
  return t;
}

std::string RandomData(std::mt19937& rng) {
  std::string d = RandomPiece(rng);
  if (!d.empty() && d[0] == '\x01') d.erase(0, 1);
  return d;
}

// Copies of every file of dir with bytes set to values that matter to the
// line model and to the records, and sometimes cut short.
void Damage(std::mt19937& rng, const std::string& dir) {
  static const char kValues[] = {0, 1, 10, 13, '\x80', '\xFF', ' ', ':'};
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || rng() % 2 == 0) continue;
    std::string bytes = kwtest::ReadFile(e.path().string());
    if (bytes.empty()) continue;
    for (int i = static_cast<int>(rng() % 6); i > 0; --i)
      bytes[rng() % bytes.size()] = kValues[rng() % sizeof kValues];
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    ASSERT_TRUE(kwtest::WriteFile(e.path().string(), bytes));
  }
}

TEST(ScanPaths, RandomDamagedBasesOfEveryFormat) {
  std::mt19937 rng(20261223);
  static const uint16_t kKinds[] = {0, 0, 1, 2, 4, 5, 7, 8, 10, 2000, 2000, 2000, 2001, 2002, 2003};
  static const char* const kAddrs[] = {"2:5020/1", "1:2/3.4", "0:1/1", "50/7", "x", "3:3/3@net"};
  for (int round = 0; round < 60; ++round) {
    kwtest::TempDir dir;
    std::vector<JamMsg> jam(rng() % 6);
    for (JamMsg& m : jam) {
      for (int i = static_cast<int>(rng() % 6); i > 0; --i) {
        const uint16_t kind = kKinds[rng() % std::size(kKinds)];
        m.subs.push_back({kind, kind <= 1 ? kAddrs[rng() % std::size(kAddrs)] : RandomData(rng)});
      }
      m.body = RandomText(rng, 5);
      if (rng() % 8 == 0) m.attribute = kJamDeletedBit;
    }
    std::vector<SquishMsg> sq(rng() % 6);
    for (SquishMsg& m : sq) {
      m.control = RandomText(rng, 4);
      m.text = RandomText(rng, 4);
    }
    std::vector<std::string> texts(rng() % 6);
    for (std::string& t : texts)
      t = RandomText(rng, 6);
    WriteJam(dir / "jam", jam);
    WriteSquish(dir / "sq", sq);
    WriteMsgDir(dir / "area", texts);
    // The read window of the scanning base's files, by round.
    const std::size_t window = round % 3 == 0 ? 0 : round % 3 == 1 ? 61 : 700;
    for (int pass = 0; pass < 3; ++pass) {
      ExpectSameWith(Id('J', dir / "jam"), window);
      ExpectSameWith(Id('S', dir / "sq"), window);
      ExpectSameWith(Id('M', dir / "area"), window);
      Damage(rng, dir.path());
    }
  }
}

}  // namespace
}  // namespace kw
