// Tests of the line model and the control-line operations of MessageBase:
// line ends, long lines, finding lines by name, replacing, deleting and
// inserting them, the addresses of MSGID/INTL/FMPT/TOPT and the origin line.
// In the texts below '^' stands for the byte 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "memory_base.h"
#include "msgbase/address.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "test_files.h"

namespace {

using kwtest::MemoryBase;

// Loads short message texts into an in-memory base, runs one operation on lines, control lines or
// addresses, and compares the resulting bytes and positions with tables. Reading is also checked
// against a plain model of the line rules, on random texts as well as chosen ones. Expected texts
// pass through T, which puts in the real control byte, and those with a freshly made serial are
// matched by pattern, since its digits can't be known beforehand. Most cases build a new
// MemoryBase, so no text or position carries over between them.
std::string T(std::string s) {
  std::replace(s.begin(), s.end(), '^', '\x01');
  return s;
}

// '#' in pattern stands for one lower-case hexadecimal digit (a new serial).
bool MatchesSerialPattern(const std::string& actual, const std::string& pattern) {
  // Equal lengths make pattern[i] valid for each i below, and they fix the digit count: eight '#'
  // accept a serial of exactly eight digits.
  if (actual.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const char c = actual[i];
    if (pattern[i] == '#') {
      // Upper-case digits fail here, so the case of a new serial is part of what is tested.
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    } else if (c != pattern[i]) {
      return false;
    }
  }
  return true;
}

struct LineAndPos {
  std::string line;
  // Where the next line starts, not where this one does; for the last line it is the size of the
  // text.
  int32_t pos;
  bool operator==(const LineAndPos&) const = default;
};

std::vector<LineAndPos> ReadAllLines(MemoryBase& base, uint16_t max_len) {
  std::vector<LineAndPos> out;
  // At least one byte, zeroed by the vector, so that buf.data() can be read as an empty string
  // even for a max_len of 0.
  std::vector<char> buf(std::max<uint16_t>(max_len, 1));
  base.SeekText(0);
  while (!base.TextEnd()) {
    base.ReadLineP(buf.data(), max_len);
    // The string stops at the first NUL in the buffer, but the position counts the whole line:
    // "ab\0cd\r" gives "ab" and 6.
    out.push_back({std::string(buf.data()), base.GetTextPos()});
  }
  return out;
}

// The line model written out plainly: the line at pos, cut to max_len - 1
// characters and at a NUL, and where the next line starts.
LineAndPos ModelReadLine(const std::string& t, std::size_t pos, uint16_t max_len) {
  // Only CR and LF stop this search. A NUL is passed over, so it shortens the returned text below
  // but does not move the start of the next line.
  std::size_t i = pos;
  while (i < t.size() && t[i] != '\r' && t[i] != '\n')
    ++i;
  std::string line = t.substr(pos, i - pos);
  if (i < t.size()) {
    // One end byte is consumed, then an LF right after it. CR LF and LF LF are therefore one end,
    // while CR CR and LF CR are two: in "a\n\nb" i goes from 1 to 2 to 3, and "b" is the next
    // line.
    ++i;
    if (i < t.size() && t[i] == '\n') ++i;
  }
  // One byte of max_len is kept for the terminating NUL. Zero is handled apart because 0 - 1u
  // wraps to a huge count, which would keep the whole line.
  line = line.substr(0, max_len > 0 ? max_len - 1u : 0);
  line = line.substr(0, line.find('\0'));
  return {line, static_cast<int32_t>(i)};
}

int32_t ModelKludgeEndPos(const std::string& t) {
  std::size_t pos = 0;
  // Stands when the control lines run to the end of the text: "^A\r^B" gives 5.
  int32_t result = static_cast<int32_t>(t.size());
  bool seen = false;
  int leading = 0;
  while (pos < t.size()) {
    const std::size_t start = pos;
    // Only the position is used, and it does not depend on the length limit passed here.
    pos = static_cast<std::size_t>(ModelReadLine(t, pos, 16384).pos);
    if (t[start] == '\x01') {
      seen = true;
    } else if (seen) {
      // The first ordinary line after a control line ends the block, and an empty line counts as
      // one. In "hello\r^A\rbody\r" the lines start at 0, 6 and 9, so the result is 9.
      result = static_cast<int32_t>(start);
      break;
    } else if (++leading > 1) {
      // One ordinary line may stand before the block; a second one means there is no block at the
      // top, even if control lines follow.
      break;
    }
  }
  // Without a block the answer is 0, the start of the text, which is also where a new control line
  // then goes.
  return seen ? result : 0;
}

TEST(LineModel, LineEndsAndPositions) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<LineAndPos> lines;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"CR", "a\rb\r", {{"a", 2}, {"b", 4}}},
      {"LF", "a\nb\n", {{"a", 2}, {"b", 4}}},
      {"CR LF", "a\r\nb\r\n", {{"a", 3}, {"b", 6}}},
      {"LF LF is one end", "a\n\nb", {{"a", 3}, {"b", 4}}},
      {"LF CR is two", "a\n\rb", {{"a", 2}, {"", 3}, {"b", 4}}},
      {"CR CR is two", "a\r\rb", {{"a", 2}, {"", 3}, {"b", 4}}},
      {"CR LF LF", "a\r\n\nb", {{"a", 3}, {"", 4}, {"b", 5}}},
      {"no final end", "abc", {{"abc", 3}}},
      {"lone CR", "\r", {{"", 1}}},
      {"NUL ends the line text", std::string("ab\0cd\rnext\r", 11), {{"ab", 6}, {"next", 11}}},
      {"NUL first", std::string("\0x\r", 3), {{"", 3}}},
  };
  for (const Case& c : cases) {
    MemoryBase base;
    base.LoadText(c.text);
    EXPECT_EQ(ReadAllLines(base, 256), c.lines) << c.name;
    // At the end the position stays and the line is empty.
    char buf[8] = "junk";
    // The buffer starts with "junk", so a read at the end that left it untouched would fail the
    // next check.
    base.ReadLineP(buf, sizeof buf);
    EXPECT_STREQ(buf, "") << c.name;
    EXPECT_EQ(base.GetTextPos(), static_cast<int32_t>(c.text.size())) << c.name;
  }
}

TEST(LineModel, LongLinesAreCutButSkippedWhole) {
  struct Case {
    const char* name;
    std::string text;
    uint16_t max_len;
    std::vector<LineAndPos> lines;
  };
  const std::string x255(255, 'x');
  const std::string x300(300, 'x');
  const std::string x600(600, 'x');
  // Positions count the bytes that were cut off: 300 characters and a CR put the next line at 301
  // whatever the buffer holds. The 255-character rows put the CR at offset 255, the last byte of a
  // 256-byte chunk, so the reader must look into the next chunk to know whether an LF belongs to
  // the same end. With that LF the next line starts at 257, without it at 256.
  const std::vector<Case> cases = {
      {"300 chars, ReadLine size",
       x300 + "\rnext",
       256,
       {{x300.substr(0, 255), 301}, {"next", 305}}},
      {"300 chars, small buffer", x300 + "\rnext", 10, {{"xxxxxxxxx", 301}, {"next", 305}}},
      {"600 chars over three chunks", x600 + "\r\ny", 16384, {{x600, 602}, {"y", 603}}},
      {"CR last byte of a chunk, LF after", x255 + "\r\ny", 16384, {{x255, 257}, {"y", 258}}},
      {"CR last byte of a chunk, no LF", x255 + "\ry", 16384, {{x255, 256}, {"y", 257}}},
      {"CR last byte of the text", x255 + "\r", 16384, {{x255, 256}}},
      {"max_len 1 stores nothing", "abc\rd", 1, {{"", 4}, {"", 5}}},
  };
  for (const Case& c : cases) {
    MemoryBase base;
    base.LoadText(c.text);
    EXPECT_EQ(ReadAllLines(base, c.max_len), c.lines) << c.name;
  }

  MemoryBase base;
  base.LoadText(x300 + "\r" + T("^TID: y\r"));
  std::string line;
  EXPECT_TRUE(base.FindKludge("x", line));
  // FindKludge hands back at most 254 characters here, one fewer than the 255 ReadLine gives, yet
  // it moves past the whole line to 301. The ReadLine below proves that by returning the following
  // line from its first byte.
  EXPECT_EQ(line, x300.substr(0, 254));
  EXPECT_EQ(base.GetTextPos(), 301);
  base.ReadLine(line);
  EXPECT_EQ(line, T("^TID: y"));
}

// The reader against the plain model over random texts full of line ends,
// NULs and runs longer than a chunk.
TEST(LineModel, MatchesPlainModelOnRandomTexts) {
  // The fixed seed gives the same texts on every run, so the round number in a failure is enough
  // to reproduce it. Plain remainders are used because the results of the standard distributions
  // may differ between libraries.
  std::mt19937 rng(20240611);
  const char alphabet[] = {'a', 'b', '\x01', '\r', '\n', '\0'};
  const uint16_t max_lens[] = {0, 1, 2, 10, 255, 256, 16384};
  for (int round = 0; round < 400; ++round) {
    // The lower the number, the more line ends and NULs: 2 gives many tiny lines, 500 gives runs
    // that pass a chunk. The cycle of 4 here and the cycle of 7 for max_len share no factor, so
    // each pair of settings occurs within 28 rounds.
    const int end_odds = std::vector<int>{2, 8, 60, 500}[round % 4];
    const std::size_t size = rng() % 1500;
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
      // The two ranges overlap at index 2: the rare pick takes byte 1, CR, LF or NUL, the common
      // one 'a', 'b' or byte 1. Control lines can thus appear at any density of line ends.
      text += rng() % end_odds == 0 ? alphabet[2 + rng() % 4] : alphabet[rng() % 3];
    }
    MemoryBase base;
    base.LoadText(text);
    const uint16_t max_len = max_lens[round % 7];
    std::vector<LineAndPos> expected;
    // Ends for any text, since the model moves at least one byte forward whenever pos is inside
    // it.
    for (std::size_t pos = 0; pos < text.size();) {
      expected.push_back(ModelReadLine(text, pos, max_len));
      pos = static_cast<std::size_t>(expected.back().pos);
    }
    // ReadAllLines is not run for a max_len of 0, but such rounds still check KludgeEndPos.
    if (max_len > 0) {
      ASSERT_EQ(ReadAllLines(base, max_len), expected) << "round " << round;
    }
    ASSERT_EQ(base.KludgeEndPos(), ModelKludgeEndPos(text)) << "round " << round;
  }
}

TEST(LineModel, WriteLines) {
  MemoryBase base;
  base.LoadText("");
  base.WriteLineP("one");
  base.WriteLine("two");
  // WriteLine cuts its text to 255 characters and then adds the CR, so 256 bytes are stored.
  base.WriteLine(std::string(300, 'z'));
  EXPECT_EQ(base.TextBytes(), "one\rtwo\r" + std::string(255, 'z') + "\r");
}

// A message file read from after its header through a borrowed file stream
// ends cleanly: no read past the end, so the stream stays healthy.
TEST(LineModel, BorrowedFileStream) {
  kwtest::TempDir dir;
  const std::string path = dir / "1.msg";
  ASSERT_TRUE(kwtest::WriteFile(path, T("HEADER^A: 1\rline\r\nlast")));
  auto file = kw::NewFileStream(kw::OpenRead, path);
  ASSERT_EQ(file->Status(), kw::StreamOk);
  // Skips the six bytes of "HEADER"; the reader takes the stream from where it stands, so the
  // first line is the control line.
  file->Seek(6);
  std::vector<std::string> lines;
  {
    // The reader ends with this scope while the stream belongs to the test, which goes on to check
    // its status and position.
    MemoryBase reader(*file);
    while (!reader.TextEnd()) {
      std::string line;
      reader.ReadLine(line);
      lines.push_back(line);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{T("^A: 1"), "line", "last"}));
  EXPECT_EQ(file->Status(), kw::StreamOk);
  EXPECT_EQ(file->GetPos(), file->GetSize());
}

TEST(FindKludge, NameRulesAndPositions) {
  struct Case {
    std::string name;
    bool found;
    std::string line;
    int32_t start;
    int32_t next;
  };
  // The lines start at 0, 9, 17 and 22, and the text ends at 30; the start and next columns below
  // come from these.
  const std::string text = T("^TIDX: a\r^TID: b\rbody\r^PID: c\r");
  // A name matches as a case-sensitive prefix of a line, and the first match wins. "^TID" thus
  // finds "^TIDX: a", and only the colon singles out the second line. An empty name matches the
  // first line, while a name that includes the CR or is longer than the line matches nothing.
  const std::vector<Case> cases = {
      {T("^TID:"), true, T("^TID: b"), 9, 17},
      {T("^TID"), true, T("^TIDX: a"), 0, 9},
      {T("^tid:"), false, "", 0, 0},
      {"", true, T("^TIDX: a"), 0, 9},
      {"body", true, "body", 17, 22},
      {T("^PID:"), true, T("^PID: c"), 22, 30},  // a control line in the body counts
      {T("^TID: b\r"), false, "", 0, 0},
      {T("^TID: bx"), false, "", 0, 0},
  };
  for (const Case& c : cases) {
    MemoryBase base;
    base.LoadText(text);
    std::string line;
    EXPECT_EQ(base.FindKludge(c.name, line), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(line, c.line) << c.name;
      EXPECT_EQ(base.KludgeStart(), c.start) << c.name;
      EXPECT_EQ(base.KludgeNext(), c.next) << c.name;
      EXPECT_EQ(base.GetTextPos(), c.next) << c.name;
    } else {
      // A failed search leaves the position at the end of the text, so a caller that wants to read
      // on must seek first. The start and next values of such rows are not checked.
      EXPECT_TRUE(base.TextEnd()) << c.name;
    }
  }
}

TEST(Kludges, EndPosAndAdd) {
  struct Case {
    std::string text;
    int32_t end_pos;
    std::string after_add;
  };
  // AddKludge inserts at KludgeEndPos. The new line ends in a bare CR even among CR LF lines, and
  // a last control line without an end gets a CR first: "^A\r^B" becomes "^A\r^B\r^X: 1\r".
  const std::vector<Case> cases = {
      {"", 0, "^X: 1\r"},
      {"^A\r^B\r", 6, "^A\r^B\r^X: 1\r"},                    // only control lines
      {"^A\r^B", 5, "^A\r^B\r^X: 1\r"},                      // no end after the block
      {"hello\r^A\rbody\r", 9, "hello\r^A\r^X: 1\rbody\r"},  // one leading line
      {"hello\r^A\r", 9, "hello\r^A\r^X: 1\r"},              // text ends inside the block
      {"hello\r", 0, "^X: 1\rhello\r"},
      {"line1\rline2\r", 0, "^X: 1\rline1\rline2\r"},
      {"a\rb\r^A\r", 0, "^X: 1\ra\rb\r^A\r"},  // two leading lines
      {"^A\r\nbody\r\n", 4, "^A\r\n^X: 1\rbody\r\n"},
      {"^A\r\rbody", 3, "^A\r^X: 1\r\rbody"},          // empty line ends the block
      {"^A\n\n^B\rbody", 7, "^A\n\n^B\r^X: 1\rbody"},  // LF LF keeps the block going
  };
  for (const Case& c : cases) {
    MemoryBase base;
    base.LoadText(T(c.text));
    EXPECT_EQ(base.KludgeEndPos(), c.end_pos) << c.text;
    base.AddKludge(T("^X: 1"));
    EXPECT_EQ(base.TextBytes(), T(c.after_add)) << c.text;
  }
}

TEST(Kludges, SetAndDelete) {
  struct Case {
    std::string text;
    bool set;  // SetKludge(name, line) or DelKludge(name)
    std::string name;
    std::string line;
    std::string expected;
  };
  // Setting and deleting act on the first line the name matches as a prefix, so setting "^TID"
  // overwrites "^TIDX: a" and leaves "^TID: b" alone. The old line goes together with its whole
  // end, CR LF or LF LF, and a replacement ends in a single CR. An absent name is added by a set
  // and ignored by a delete.
  const std::vector<Case> cases = {
      {"^A: 1\r^B: 2\r^C: 3\rbody", true, "^B", "^B: 22", "^A: 1\r^B: 22\r^C: 3\rbody"},
      {"^A: 11\r\n^B\r\nbody", true, "^A", "^A: 1", "^A: 1\r^B\r\nbody"},
      {"^A\r^B: 2", true, "^B", "^B: 3", "^A\r^B: 3\r"},
      {"^A\rbody\r", true, "^C", "^C: 1", "^A\r^C: 1\rbody\r"},  // absent: added
      {"^TIDX: a\r^TID: b\r", true, "^TID", "^TID: c", "^TID: c\r^TID: b\r"},
      {"^A\r^B\r^C\r", false, "^B", "", "^A\r^C\r"},
      {"^A\n\n^B\r", false, "^A", "", "^B\r"},
      {"^A\r^B", false, "^B", "", "^A\r"},
      {"^A\rbody\r", false, "^C", "", "^A\rbody\r"},
  };
  for (const Case& c : cases) {
    MemoryBase base;
    base.LoadText(T(c.text));
    if (c.set) {
      base.SetKludge(T(c.name), T(c.line));
    } else {
      base.DelKludge(T(c.name));
    }
    EXPECT_EQ(base.TextBytes(), T(c.expected)) << c.text << " " << c.name;
  }

  // The tail moves intact across the stream's 8192-byte blocks.
  std::string body;
  // Numbered lines make a lost, repeated or swapped block visible. The replacement below is 13
  // bytes longer and pushes the tail up; the deletion then pulls it down by 19, so both directions
  // are covered.
  for (int i = 0; body.size() < 20000; ++i)
    body += "line " + std::to_string(i) + "\r";
  MemoryBase base;
  base.LoadText(T("^A: 1\r^B: 2\r") + body);
  base.SetKludge(T("^A"), T("^A: a longer value"));
  EXPECT_EQ(base.TextBytes(), T("^A: a longer value\r^B: 2\r") + body);
  base.DelKludge(T("^A"));
  EXPECT_EQ(base.TextBytes(), T("^B: 2\r") + body);
}

TEST(Addresses, PrecedenceOfControlLines) {
  struct Case {
    std::string text;
    kw::FtnAddress orig;
    kw::FtnAddress dest;
  };
  // Control lines apply in text order, later ones overriding what they carry. MSGID sets the whole
  // origin, INTL sets zone, net and node of destination then origin but leaves the points, and
  // FMPT and TOPT set only a point. FMPT 7 after an MSGID ending in .5 therefore gives point 7,
  // and before it 5. An FMPT without a valid number gives point 0. The name must be exact:
  // "MSGID:" without byte 1 and "^MSGID" without its colon are ignored.
  const std::vector<Case> cases = {
      {"^INTL 2:50/9 2:50/1\r^MSGID: 2:50/1.5 abcd\r", {2, 50, 1, 5}, {2, 50, 9, 0}},
      {"^MSGID: 2:50/1.5 abcd\r^INTL 2:50/9 2:50/1\r", {2, 50, 1, 5}, {2, 50, 9, 0}},
      {"^MSGID: 2:50/1.5 abcd\r^FMPT 7\r", {2, 50, 1, 7}, {}},
      {"^FMPT 7\r^MSGID: 2:50/1.5 abcd\r", {2, 50, 1, 5}, {}},
      {"^MSGID: 2:50/1.5 abcd\r^FMPT x\r", {2, 50, 1, 0}, {}},
      {"^MSGID: 2:50/1.5 abcd\r^FMPT\r", {2, 50, 1, 0}, {}},
      {"^MSGID: 2:50/1@fidonet 1234\r", {2, 50, 1, 0}, {}},
      {"MSGID: 1:1/1 x\r^MSGID 3:3/3 x\r", {}, {}},
      {"body\r^MSGID: 1:2/3 x\r", {1, 2, 3, 0}, {}},
      {"^INTL 2:50/9 2:50/1\r^TOPT 3\r^FMPT 4\r", {2, 50, 1, 4}, {2, 50, 9, 3}},
      {"^TOPT 3\r^INTL 2:50/9 2:50/1\r", {2, 50, 1, 0}, {2, 50, 9, 3}},
      {"^MSGID: 2:50/1.5 abcd\r\n^TOPT 3\n\n^INTL 1:1/1 2:51/1\r", {2, 51, 1, 5}, {1, 1, 1, 3}},
  };
  for (const Case& c : cases) {
    MemoryBase base;
    base.LoadText(T(c.text));
    kw::FtnAddress orig;
    kw::FtnAddress dest;
    base.GetOrigAddr(orig);
    base.GetDestAddr(dest);
    EXPECT_EQ(kw::AddrToStr4D(orig), kw::AddrToStr4D(c.orig)) << c.text;
    EXPECT_EQ(kw::AddrToStr4D(dest), kw::AddrToStr4D(c.dest)) << c.text;
    kw::FtnAddress both_orig;
    kw::FtnAddress both_dest;
    // Fetching both at once must agree with the separate calls, whose results were just checked
    // against the table.
    base.GetAddrs(both_orig, both_dest);
    EXPECT_EQ(both_orig, orig) << c.text;
    EXPECT_EQ(both_dest, dest) << c.text;
  }

  // The scan starts from what the caller put in the address.
  MemoryBase base;
  base.LoadText(T("^FMPT 7\r"));
  kw::FtnAddress a{9, 9, 9, 9};
  base.GetOrigAddr(a);
  EXPECT_EQ(a, (kw::FtnAddress{9, 9, 9, 7}));
}

TEST(Addresses, SetOrigAndDestAddr) {
  enum class Op { kOrig, kOrigNewSerial, kDest, kBoth };
  struct Case {
    const char* name;
    uint8_t area;  // 0 netmail, 1 echomail, 2 local
    std::string text;
    Op op;
    kw::FtnAddress orig;
    kw::FtnAddress dest;
    std::string expected;  // '#' is a digit of a new serial
  };
  const kw::FtnAddress point{2, 50, 1, 5};
  const kw::FtnAddress node{2, 50, 1, 0};
  // Echomail and local rows change only MSGID, and a destination set in echomail leaves the text
  // alone. Netmail also keeps INTL, with the destination first, and writes FMPT or TOPT for a
  // nonzero point, removing the old line when the point is 0. The side not being set is taken from
  // the text: "netmail dest" gets its INTL origin 2:50/1 from the MSGID, and a destination found
  // nowhere becomes 0:0/0.
  const std::vector<Case> cases = {
      {"keeps serial",
       1,
       "^MSGID: 1:1/1 0000abcd\rbody\r",
       Op::kOrig,
       point,
       {},
       "^MSGID: 2:50/1.5 0000abcd\rbody\r"},
      {"adds with new serial",
       1,
       "body\r",
       Op::kOrig,
       point,
       {},
       "^MSGID: 2:50/1.5 ########\rbody\r"},
      {"new serial replaces",
       2,
       "^MSGID: 1:1/1 0000abcd\rbody\r",
       Op::kOrigNewSerial,
       node,
       {},
       "^MSGID: 2:50/1 ########\rbody\r"},
      {"netmail INTL and FMPT",
       0,
       "^INTL 2:50/9 1:1/1\r^TOPT 3\rbody\r",
       Op::kOrig,
       point,
       {},
       "^INTL 2:50/9 2:50/1\r^TOPT 3\r^MSGID: 2:50/1.5 ########\r^FMPT 5\rbody\r"},
      {"netmail node drops FMPT",
       0,
       "^FMPT 5\r^MSGID: 1:1/1 0000abcd\rbody\r",
       Op::kOrig,
       node,
       {},
       "^MSGID: 2:50/1 0000abcd\r^INTL 0:0/0 2:50/1\rbody\r"},
      {"echomail dest writes nothing",
       1,
       "^MSGID: 2:50/1.5 0000abcd\rbody\r",
       Op::kDest,
       {},
       {2, 50, 9, 3},
       "^MSGID: 2:50/1.5 0000abcd\rbody\r"},
      {"netmail dest",
       0,
       "^MSGID: 2:50/1.5 0000abcd\rbody\r",
       Op::kDest,
       {},
       {2, 50, 9, 3},
       "^MSGID: 2:50/1.5 0000abcd\r^INTL 2:50/9 2:50/1\r^TOPT 3\rbody\r"},
      {"netmail dest node drops TOPT",
       0,
       "^INTL 1:1/1 2:50/1\r^TOPT 3\rbody\r",
       Op::kDest,
       {},
       {2, 50, 9, 0},
       "^INTL 2:50/9 2:50/1\rbody\r"},
      {"netmail both",
       0,
       "body\r",
       Op::kBoth,
       point,
       {2, 50, 9, 3},
       "^MSGID: 2:50/1.5 ########\r^INTL 2:50/9 2:50/1\r^FMPT 5\r^TOPT 3\rbody\r"},
  };
  for (const Case& c : cases) {
    MemoryBase base;
    // Must come before the address is set, because the area type decides which control lines are
    // written.
    base.SetAreaType(c.area);
    base.LoadText(T(c.text));
    switch (c.op) {
      case Op::kOrig:
        base.SetOrigAddr(c.orig, false);
        break;
      case Op::kOrigNewSerial:
        base.SetOrigAddr(c.orig, true);
        break;
      case Op::kDest:
        base.SetDestAddr(c.dest);
        break;
      case Op::kBoth:
        base.SetAddrs(c.orig, c.dest, true);
        break;
    }
    const std::string actual = base.TextBytes();
    EXPECT_TRUE(MatchesSerialPattern(actual, T(c.expected))) << c.name << ": " << actual;
    // The pattern alone can't prove the serial is new: the old "0000abcd" is itself eight
    // lower-case hexadecimal digits and would match the '#' marks.
    if (c.op == Op::kOrigNewSerial) {
      EXPECT_EQ(actual.find("0000abcd"), std::string::npos) << c.name;
    }
  }
}

TEST(Origin, LineLengthAndPlace) {
  struct Case {
    std::string text;
    kw::FtnAddress addr;
    std::string line;
  };
  const std::string a100(100, 'a');
  // The line is held to 79 characters by cutting the text, not the address. The prefix takes 11
  // and " (2:50/1)" takes 9, which leaves 59; the longest address takes 30 with its space and
  // brackets, which leaves 38. An empty text leaves two spaces before the bracket.
  const std::vector<Case> cases = {
      {"My BBS", {2, 50, 1, 0}, " * Origin: My BBS (2:50/1)"},
      {"", {2, 50, 1, 7}, " * Origin:  (2:50/1.7)"},
      {a100, {2, 50, 1, 0}, " * Origin: " + a100.substr(0, 59) + " (2:50/1)"},
      {a100,
       {-32768, -32768, -32768, -32768},
       " * Origin: " + a100.substr(0, 38) + " (-32768:-32768/-32768.-32768)"},
  };
  for (const Case& c : cases) {
    MemoryBase base;
    base.LoadText("body\r");
    // Offset 5 is just after "body\r"; WriteOrigin writes at the current text position.
    base.SeekText(5);
    base.WriteOrigin(c.addr, c.text);
    EXPECT_EQ(base.TextBytes(), "body\r" + c.line + "\r");
    EXPECT_LE(c.line.size(), 79u);
  }
  // The limit check in the loop would also accept a text cut too short; this makes sure that the
  // line is filled right up to 79.
  EXPECT_EQ(cases[2].line.size(), 79u);
}

}  // namespace
