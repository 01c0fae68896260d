// The pieces of the report kinds: body and quote bytes, reply marks, the
// /R: list, the conversion to UTF-8, the kind tables and their merge, and
// the sections made of them (order, ties, cut, change since an old report).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stats/charset.h"
#include "stats/command_line.h"
#include "stats/kind_tally.h"
#include "stats/report_change.h"
#include "stats/report_kinds.h"

namespace kw {
namespace {

TEST(KindsTest, BodyBytesLeaveOutControlSeenByTearAndOriginLines) {
  struct Case {
    std::string text;
    int64_t body;
    int64_t quoted;
    std::string charset = "";
  };
  const Case cases[] = {
      {"", 0, 0},
      {"Hello\r", 5, 0},
      {"Hello\r\nthere", 10, 0},  // LF after CR belongs to the line end
      {"\x01MSGID: 1:2/3 1\rHi\r--- \r---\r--- x\r * Origin: a (1:2/3)\rSEEN-BY: 2/3\r", 2, 0},
      {"---x\r----\r", 8, 0},  // neither is a tear line
      {">\r", 1, 1},
      {"123456789>\r", 10, 10},  // '>' as the 10th byte quotes
      {"0123456789>\r", 11, 0},  // as the 11th it does not
      {" AB> quote\rtext\r", 14, 10},
      // The charset of the first CHRS line, else of the first CHARSET line.
      {"\x01" "CHARSET: LATIN-1\r\x01" "CHRS: CP866 2\r\x01" "CHRS: KOI8-R 2\rx", 1, 0, "CP866"},
      {"\x01" "CHARSET: LATIN-1\r\x01" "CHARSET: CP850\r", 0, 0, "LATIN-1"},
      {"\x01" "CHRS:\r\x01" "CHRSX: CP850\r", 0, 0, ""},
      {"CHRS: CP866 2\r", 13, 0, ""},  // not a control line
  };
  for (const Case& c : cases) {
    const BodyFigures f = ReadBody(c.text);
    EXPECT_EQ(f.body, c.body) << c.text;
    EXPECT_EQ(f.quoted, c.quoted) << c.text;
    EXPECT_EQ(f.charset, c.charset) << c.text;
  }
}

// The rule of ReadBody written out line by line, for texts of every shape:
// the scan by 64-byte blocks must give the same figures wherever the line
// ends, quotes and special first bytes fall (across block edges, in the last
// short block, within the last 16 bytes of the text), and so must the scan
// of the text in pieces wherever they are cut.
BodyFigures BodyByLines(std::string_view t) {
  BodyFigures f;
  bool chrs = false;
  bool charset = false;
  std::size_t pos = 0;
  while (pos < t.size()) {
    if (t[pos] == '\n') {
      ++pos;
      continue;
    }
    std::size_t end = t.find('\r', pos);
    if (end == std::string_view::npos) end = t.size();
    const std::string_view line = t.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (line[0] == '\x01') {
      if (!chrs && line.starts_with("\x01" "CHRS:")) {
        f.charset = CharsetWord(line.substr(6));
        chrs = true;
      } else if (!chrs && !charset && line.starts_with("\x01" "CHARSET:")) {
        f.charset = CharsetWord(line.substr(9));
        charset = true;
      }
      continue;
    }
    if (line.starts_with("SEEN-BY:") || line.starts_with(" * Origin:") ||
        (line.starts_with("---") && (line.size() == 3 || line[3] == ' ')))
      continue;
    f.body += static_cast<int64_t>(line.size());
    if (line.substr(0, 10).find('>') != std::string_view::npos)
      f.quoted += static_cast<int64_t>(line.size());
  }
  return f;
}

TEST(KindsTest, BodyBytesAgreeWithTheLineRuleOnTextsOfEveryShape) {
  const char* const pieces[] = {"\r", "\n", "\r\n", ">", "a", "abcdefghij", "\x01" "CHRS: CP866 2",
                                "0123456789012345678901234567890123456789012345678901234567890",
                                "\x01" "CHARSET: KOI8-R", "SEEN-BY: 1/2", "---", "--- x",
                                " * Origin: x", " ", "S", "-", "\x01"};
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Most texts without LF, which the masks take; the others go by lines.
    const bool crlf = next() % 4 == 0;
    const std::size_t target = next() % 400;
    while (text.size() < target) {
      const std::string_view piece = pieces[next() % std::size(pieces)];
      if (crlf || piece.find('\n') == std::string_view::npos) text += piece;
    }
    // The text in a heap block of its exact size, so that the address
    // sanitizer sees any read past its end.
    const auto block = std::make_unique<char[]>(text.size() + (text.empty() ? 1 : 0));
    std::memcpy(block.get(), text.data(), text.size());
    const std::string_view copy(block.get(), text.size());
    const BodyFigures want = BodyByLines(copy);
    // The same text in up to four pieces, each in a block of its own, cut
    // anywhere: after a CR (read piece by piece), after an LF or within a
    // line (joined first), or with an empty piece.
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    const std::size_t cuts = next() % 4;
    for (std::size_t c = 0; c <= cuts; ++c) {
      std::size_t to = text.size();
      if (c < cuts) {
        to = from + next() % (text.size() - from + 1);
        if (next() % 2 == 0) {
          const std::size_t cr = text.find('\r', to);
          if (cr != std::string::npos) to = cr + 1;
        }
      }
      blocks.push_back(std::make_unique<char[]>(to - from + 1));
      std::memcpy(blocks.back().get(), text.data() + from, to - from);
      parts.emplace_back(blocks.back().get(), to - from);
      from = to;
    }
    std::string join;
    for (const BodyScanner scanner : {BodyScanner::kLines, BodyScanner::kSse2, BodyScanner::kAvx2}) {
      const BodyFigures got = ReadBodyWith(copy, scanner);
      ASSERT_EQ(got.body, want.body) << testing::PrintToString(copy);
      ASSERT_EQ(got.quoted, want.quoted) << testing::PrintToString(copy);
      ASSERT_EQ(got.charset, want.charset) << testing::PrintToString(copy);
      const BodyFigures in_parts = ReadBodyOfPiecesWith(parts.data(), parts.size(), join, scanner);
      ASSERT_EQ(in_parts.body, want.body) << testing::PrintToString(parts);
      ASSERT_EQ(in_parts.quoted, want.quoted) << testing::PrintToString(parts);
      ASSERT_EQ(in_parts.charset, want.charset) << testing::PrintToString(parts);
    }
  }
}

TEST(KindsTest, ReplyMarksAreStrippedRepeatedWithTheirBlanks) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hello", "Hello"},
      {"Re: Hello", "Hello"},
      {"RE:Hello", "Hello"},
      {"re:   Hello", "Hello"},
      {"Re^2: Hello", "Hello"},
      {"Re[12]: Re: RE^3:  Hello", "Hello"},
      {"Re: ", ""},
      {"Re", "Re"},
      {"Rex: Hello", "Rex: Hello"},
      {"Re^: Hello", "Re^: Hello"},    // no number
      {"Re[2: Hello", "Re[2: Hello"},  // no closing bracket
      {"Hello Re: x", "Hello Re: x"},  // only at the start
  };
  for (const auto& [subject, stripped] : cases)
    EXPECT_EQ(StripReplyMarks(subject), stripped) << subject;
}

TEST(KindsTest, KindListsAreParsedInEitherCase) {
  struct Case {
    std::string value;
    bool ok;
    KindSet kinds;
  };
  const KindSet all = (KindSet{1} << kKindCount) - 1;
  const Case cases[] = {
      {"lines", true, kLinesOnly},
      {"FROM,To", true, KindBit(ReportKind::kFrom) | KindBit(ReportKind::kTo)},
      {"hours,hours,", true, KindBit(ReportKind::kHours)},
      {"All", true, all},
      {"summary,all", true, all},
      {"", false, 0},
      {",", false, 0},
      {"from,tid", false, 0},
  };
  for (const Case& c : cases) {
    KindSet kinds = 0;
    std::string error;
    EXPECT_EQ(ParseKinds(c.value, kinds, error), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(kinds, c.kinds) << c.value;
    } else {
      EXPECT_FALSE(error.empty()) << c.value;
    }
  }
}

TEST(KindsTest, OptionsOfTheKindsAreCheckedAndTheLastCounts) {
  Options o;
  ParseOptions({"Jx", "/r:from", "/R:to,hours", "/f:JSON", "/n:0", "/e:koi8-r", "/c:old.json"}, o);
  EXPECT_EQ(o.Kinds, KindBit(ReportKind::kTo) | KindBit(ReportKind::kHours));
  EXPECT_EQ(o.ReportForm, "json");
  EXPECT_EQ(o.RowLimit, 0);
  EXPECT_EQ(o.DefaultCharset, "koi8-r");
  EXPECT_EQ(o.ComparePath, "old.json");
  EXPECT_TRUE(o.OptionError.empty());
  for (const std::string bad : {"/R:nope", "/F:pdf", "/N:-1", "/N:x", "/N:", "/E:NO-SUCH-SET"}) {
    Options b;
    ParseOptions({"Jx", bad, "/R:from"}, b);
    EXPECT_EQ(b.OptionArg, bad);
    EXPECT_FALSE(b.OptionError.empty()) << bad;
  }
}

TEST(KindsTest, CharsetsConvertToValidUtf8) {
  struct Case {
    std::string bytes;
    std::string charset;
    std::string utf8;
  };
  Charsets cs("CP437");
  const Case cases[] = {
      {"Caf\x82", "", "Caf\xC3\xA9"},          // the default, CP437
      {"Caf\x82", "IBMPC", "Caf\xC3\xA9"},     // IBMPC is CP437
      {"\x8f\xe0\xa8\xa2\xa5\xe2", "CP866", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\x8f\xe0\xa8\xa2\xa5\xe2", "+7_FIDO",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\xf0\xd2\xc9\xd7\xc5\xd4", "koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\xcf\xf0\xe8\xe2\xe5\xf2", "CP1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\x82", "CP850", "\xC3\xA9"},
      {"Caf\xe9", "LATIN-1", "Caf\xC3\xA9"},
      {"na\xefve", "UTF-8", "na\xEF\xBF\xBDve"},  // a lead byte without its tail
      {"\xC3\xA9\xC0\xAF", "UTF-8", "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong form
      {"Caf\x82", "NO-SUCH-SET", "Caf\xC3\xA9"},  // an unknown charset: the default
      {"", "CP866", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cs.ToUtf8(c.bytes, c.charset), c.utf8) << c.charset << " " << c.bytes;
  // A byte the charset has no character for becomes U+FFFD, the rest stays.
  Charsets ascii("ASCII");
  EXPECT_EQ(ascii.ToUtf8("a\x80z", ""), "a\xEF\xBF\xBDz");
  EXPECT_EQ(CharsetWord(" CP866 2"), "CP866");
  EXPECT_EQ(CharsetWord("   "), "");
}

KindMessage Msg(const char* addr, std::string_view from, std::string_view to,
                std::string_view subject, int64_t day, int hour) {
  KindMessage m;
  EXPECT_TRUE(StrToAddr(addr, m.orig));
  m.from = from;
  m.to = to;
  m.subject = subject;
  m.text_bytes = 100;
  m.body_bytes = 10;
  m.dated = day >= 0;
  m.date_key = day * 86400 + hour * 3600;
  m.hour = static_cast<uint16_t>(hour);
  return m;
}

std::vector<std::string> Values(const KindSection& s) {
  std::vector<std::string> v;
  for (const KindRow& r : s.rows)
    v.push_back(r.value + "=" + std::to_string(r.counts.empty() ? -1 : r.counts[0]));
  return v;
}

// Day 2461376 is 2026-12-01, a Tuesday.
constexpr int64_t kDec1 = 2461376;

TEST(KindsTest, RowsSortByCountTiesInFirstMetOrderAndMergeAsOneWalk) {
  const std::vector<KindMessage> msgs = {
      Msg("2:5020/1", "Ann", "All", "Hello", kDec1, 0),
      Msg("2:5020/2", "Bob", "Ann", "Re: hello", kDec1, 23),
      Msg("2:5020/2", "bob", "All", "Test", kDec1 + 1, 12),
      Msg("1:104/5", "ANN", "all", "Other", -1, 0),
      Msg("2:5020/3", "", "", "", kDec1 + 2, 7),
  };
  KindTally whole;
  for (const KindMessage& m : msgs)
    whole.Add(m);
  // The same messages in three units merged in order.
  KindTally merged, a, b, c;
  a.Add(msgs[0]);
  b.Add(msgs[1]);
  b.Add(msgs[2]);
  c.Add(msgs[3]);
  c.Add(msgs[4]);
  merged.Merge(a);
  merged.Merge(b);
  merged.Merge(c);
  Charsets cs("CP437");
  const KindFigures figures{1, 25};
  for (const KindTally* t : {&whole, &merged}) {
    EXPECT_EQ(Values(MakeKindSection(ReportKind::kFrom, *t, figures, cs, nullptr)),
              (std::vector<std::string>{"Ann=2", "Bob=2", "=1"}));
    EXPECT_EQ(Values(MakeKindSection(ReportKind::kTo, *t, figures, cs, nullptr)),
              (std::vector<std::string>{"All=3", "Ann=1", "=1"}));
    EXPECT_EQ(Values(MakeKindSection(ReportKind::kPairs, *t, figures, cs, nullptr)),
              (std::vector<std::string>{"Ann -> All=2", "Bob -> Ann=1", "bob -> All=1",
                                        " -> =1"}));
    EXPECT_EQ(Values(MakeKindSection(ReportKind::kSubjects, *t, figures, cs, nullptr)),
              (std::vector<std::string>{"Hello=2", "Test=1", "Other=1", "=1"}));
    EXPECT_EQ(Values(MakeKindSection(ReportKind::kSystems, *t, figures, cs, nullptr)),
              (std::vector<std::string>{"2:5020/2=2", "2:5020/1=1", "1:104/5=1", "2:5020/3=1"}));
    EXPECT_EQ(Values(MakeKindSection(ReportKind::kDays, *t, figures, cs, nullptr)),
              (std::vector<std::string>{"2026-12-01=2", "2026-12-02=1", "2026-12-03=1"}));
    EXPECT_EQ(Values(MakeKindSection(ReportKind::kWeekdays, *t, figures, cs, nullptr)),
              (std::vector<std::string>{"Mon=0", "Tue=2", "Wed=1", "Thu=1", "Fri=0", "Sat=0",
                                        "Sun=0"}));
    const KindSection hours = MakeKindSection(ReportKind::kHours, *t, figures, cs, nullptr);
    ASSERT_EQ(hours.rows.size(), 24u);
    EXPECT_EQ(hours.rows[0].counts[0], 1);   // the undated message counts in no hour
    EXPECT_EQ(hours.rows[23].counts[0], 1);
    EXPECT_EQ(hours.rows[12].counts[0], 1);
    EXPECT_EQ(hours.rows[7].counts[0], 1);
    const KindSection summary = MakeKindSection(ReportKind::kSummary, *t, figures, cs, nullptr);
    EXPECT_EQ(Values(summary), (std::vector<std::string>{
                                   "bases=1", "messages=5", "undated messages=1", "systems=4",
                                   "senders=3", "days spanned=3", "first date=-1",
                                   "last date=-1", "messages per day=-1"}));
    EXPECT_EQ(summary.rows[6].texts[0], "2026-12-01 00:00:00");
    EXPECT_EQ(summary.rows[7].texts[0], "2026-12-03 07:00:00");
    EXPECT_EQ(summary.rows[8].texts[0], "1.33");
  }
  const KindSection systems = MakeKindSection(ReportKind::kSystems, merged, figures, cs, nullptr);
  EXPECT_EQ(systems.rows[0].texts, (std::vector<std::string>{"2026-12-01", "2026-12-02"}));
  EXPECT_EQ(systems.rows[2].texts, (std::vector<std::string>{"", ""}));  // undated only
  // The cut keeps the first rows; the time kinds are never cut.
  const KindFigures two{1, 2};
  const KindSection from = MakeKindSection(ReportKind::kFrom, whole, two, cs, nullptr);
  EXPECT_EQ(Values(from), (std::vector<std::string>{"Ann=2", "Bob=2"}));
  EXPECT_EQ(from.total_rows, 3);
  EXPECT_EQ(MakeKindSection(ReportKind::kHours, whole, two, cs, nullptr).rows.size(), 24u);
}

// Every row of a section as one line: value, counts, texts and charset.
std::vector<std::string> Rows(const KindSection& s) {
  std::vector<std::string> v;
  for (const KindRow& r : s.rows) {
    std::string line = r.value;
    line += " |";
    for (int64_t c : r.counts) {
      line += ' ';
      line += std::to_string(c);
    }
    for (const std::string& t : r.texts) {
      line += " [";
      line += t;
      line += ']';
    }
    line += ' ';
    line += r.utf8;
    v.push_back(std::move(line));
  }
  return v;
}

TEST(KindsTest, TablesKeepTheFirstSpellingAndCountAsOneWalkThroughMergesAndLaterMessages) {
  // Names about the length kept in a row itself (8 bytes) and past it,
  // each met again in another case; a sender and a recipient holding a NUL
  // that join into the same pair spelling; subjects and systems enough to
  // grow every table several times.
  std::deque<std::string> texts;  // the bytes the messages' views name
  const auto text = [&](std::string t) -> std::string_view {
    texts.push_back(std::move(t));
    return texts.back();
  };
  std::vector<KindMessage> msgs;
  const std::string names[] = {"",          "a",         "Abcdefgh", "Abcdefghi",
                               std::string(16, 'q'), std::string(255, 'z') + "Q"};
  for (int round = 0; round < 2; ++round) {
    for (const std::string& n : names) {
      std::string spelled = n;
      if (round == 1) {
        for (char& c : spelled)
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      msgs.push_back(Msg("2:5020/1", text(spelled), text(spelled), text(spelled), kDec1, 1));
    }
  }
  msgs.push_back(Msg("2:5020/1", text(std::string("a\0b", 3)), "c", "x", kDec1, 2));
  msgs.push_back(Msg("2:5020/1", "a", text(std::string("b\0c", 3)), "x", kDec1, 2));
  for (int i = 0; i < 16000; ++i) {
    const std::string addr = "2:" + std::to_string(5000 + i % 800) + "/" + std::to_string(i % 7);
    KindMessage m = Msg(text(addr).data(), i % 3 == 0 ? "Ann" : "Bob", i % 5 == 0 ? "All" : "Cy",
                        text("topic " + std::to_string(i % 9000) + (i % 9000 == 7 ? "\xE0" : "")),
                        i % 11 == 0 ? -1 : kDec1 + i % 40,
                        i % 24);
    m.charset = i % 9000 == 7 ? "CP866" : "";
    msgs.push_back(m);
  }
  KindTally whole;
  for (const KindMessage& m : msgs)
    whole.Add(m);
  // In four pieces: two merged, the third added to the merged tally (after
  // its systems were read once), the fourth merged again. The second and
  // the fourth bring subjects and systems enough to be merged on threads of
  // their own: the second's all new, most of the fourth's met before.
  // With more: what each merge is told of the tallies still to come.
  const std::size_t cuts[] = {0, 7, 8100, 8800, msgs.size()};
  const auto in_pieces = [&](const std::size_t (&more)[3]) {
    KindTally merged, first, second, fourth;
    for (std::size_t i = cuts[0]; i < cuts[1]; ++i)
      first.Add(msgs[i]);
    for (std::size_t i = cuts[1]; i < cuts[2]; ++i)
      second.Add(msgs[i]);
    for (std::size_t i = cuts[3]; i < cuts[4]; ++i)
      fourth.Add(msgs[i]);
    merged.Merge(first, more[0]);
    merged.Merge(second, more[1]);
    EXPECT_FALSE(merged.Systems().empty());
    for (std::size_t i = cuts[2]; i < cuts[3]; ++i)
      merged.Add(msgs[i]);
    merged.Merge(fourth, more[2]);
    return merged;
  };
  const KindTally merged = in_pieces({0, 0, 0});
  // The same with room made ahead: the merges told of tallies still to come
  // (too few, as many, too many), and whole walks told of fewer, as many
  // and far more messages than they are given.
  const KindTally hinted = in_pieces({3, 40, 1});
  std::vector<KindTally> told(3);
  const int64_t expected[] = {4000, static_cast<int64_t>(msgs.size()),
                              8 * static_cast<int64_t>(msgs.size())};
  for (std::size_t k = 0; k < told.size(); ++k) {
    told[k].ExpectMore(expected[k]);
    for (const KindMessage& m : msgs)
      told[k].Add(m);
  }
  Charsets cs("CP437");
  const KindFigures all{1, 0};
  for (const ReportKind kind : {ReportKind::kSystems, ReportKind::kFrom, ReportKind::kTo,
                                ReportKind::kPairs, ReportKind::kSubjects, ReportKind::kSizes,
                                ReportKind::kDays, ReportKind::kSummary}) {
    const auto want = Rows(MakeKindSection(kind, whole, all, cs, nullptr));
    EXPECT_EQ(Rows(MakeKindSection(kind, merged, all, cs, nullptr)), want) << static_cast<int>(kind);
    EXPECT_EQ(Rows(MakeKindSection(kind, hinted, all, cs, nullptr)), want) << static_cast<int>(kind);
    for (std::size_t k = 0; k < told.size(); ++k)
      EXPECT_EQ(Rows(MakeKindSection(kind, told[k], all, cs, nullptr)), want)
          << static_cast<int>(kind) << " told of " << expected[k];
  }
  const std::vector<std::string> from = Values(MakeKindSection(ReportKind::kFrom, whole, all, cs, nullptr));
  for (const std::string& n : names) {
    // "a" sends one more message below, in the pair with a NUL.
    const std::string row = n + (n == "a" ? "=3" : "=2");
    EXPECT_NE(std::find(from.begin(), from.end(), row), from.end()) << n.size();
  }
  const KindSection pairs = MakeKindSection(ReportKind::kPairs, whole, all, cs, nullptr);
  int64_t nul_pair = 0;
  for (const KindRow& r : pairs.rows) {
    if (r.value.find('\0') != std::string::npos) nul_pair += r.counts[0];
  }
  EXPECT_EQ(nul_pair, 2);  // one row for both
  EXPECT_EQ(MakeKindSection(ReportKind::kSubjects, whole, all, cs, nullptr).rows.size(),
            9000u + std::size(names) + 1);
  EXPECT_EQ(whole.Systems().size(), 5600u);  // every net with every node: 800 and 7 are coprime
}

TEST(KindsTest, NamesApartInOneByteAnywhereAreRowsOfTheirOwnAndOneInAnyCase) {
  // Every length about the words a name is hashed and compared in, and
  // every place in it: a byte changed there makes another row, the name in
  // capitals finds its own.
  NameTable table;
  std::vector<std::pair<std::string, std::size_t>> rows;
  for (std::size_t len = 1; len <= 24; ++len) {
    std::string name;
    for (std::size_t i = 0; i < len; ++i)
      name += static_cast<char>('a' + (i * 7 + len) % 26);
    rows.emplace_back(name, table.Find(name, 0));
    for (std::size_t i = 0; i < len; ++i) {
      std::string other = name;
      other[i] = other[i] == 'q' ? 'r' : 'q';
      rows.emplace_back(other, table.Find(other, 0));
    }
  }
  ASSERT_EQ(table.Rows().size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k].second, k) << rows[k].first;
    std::string upper = rows[k].first;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(table.Find(upper, 0), k) << upper;
    EXPECT_EQ(table.Spelling(table.Rows()[k]), rows[k].first);
  }
  EXPECT_EQ(table.Rows().size(), rows.size());
}

TEST(KindsTest, SizesAndQuotesSortByBytesAndExactShare) {
  KindTally t;
  const auto add = [&](std::string_view from, int64_t body, int64_t quoted) {
    KindMessage m = Msg("1:1/1", from, "All", "x", kDec1, 0);
    m.body_bytes = body;
    m.quoted_bytes = quoted;
    t.Add(m);
  };
  add("A", 3, 1);    // 33.3%
  add("B", 300, 100);  // 33.3% too: a tie, A first
  add("C", 0, 0);      // no body: no share
  add("D", 200, 67);   // 33.5%, above the tie
  add("a", 1, 0);      // A: 4 bytes, 1 quoted: 25%
  Charsets cs("CP437");
  const KindFigures f{1, 0};
  EXPECT_EQ(Values(MakeKindSection(ReportKind::kSizes, t, f, cs, nullptr)),
            (std::vector<std::string>{"B=300", "D=200", "A=4", "C=0"}));
  const KindSection q = MakeKindSection(ReportKind::kQuotes, t, f, cs, nullptr);
  EXPECT_EQ(Values(q), (std::vector<std::string>{"D=34", "B=33", "A=25"}));
  EXPECT_EQ(q.rows[2].counts, (std::vector<int64_t>{25, 1, 4, 2}));
}

TEST(KindsTest, ChangesSinceAnOldReportAndTheRowsGone) {
  Baseline old;
  std::string error;
  ASSERT_TRUE(old.Load(R"({"schema": "kwibbler-report", "version": 1,
      "from": {"rows": [{"value": "ann", "messages": 1}, {"value": "Gone", "messages": 4},
                        {"value": "Bob", "messages": 2}]},
      "lines": [{"words": 2, "rows": [{"value": "@TID: A", "systems": 3}]}]})",
                       error))
      << error;
  KindTally t;
  t.Add(Msg("1:1/1", "Ann", "x", "x", kDec1, 0));
  t.Add(Msg("1:1/1", "Ann", "x", "x", kDec1, 0));
  t.Add(Msg("1:1/1", "Bob", "x", "x", kDec1, 0));
  t.Add(Msg("1:1/1", "Cy", "x", "x", kDec1, 0));
  Charsets cs("CP437");
  const KindSection s = MakeKindSection(ReportKind::kFrom, t, KindFigures{1, 2}, cs, &old);
  ASSERT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.rows[0].change.kind, RowChange::Kind::kDelta);  // ann and Ann are one name
  EXPECT_EQ(s.rows[0].change.delta, 1);
  EXPECT_EQ(s.rows[1].change.delta, -1);
  // Cy is below the cut, so not shown; Gone is gone, Bob and Ann are not.
  ASSERT_EQ(s.gone.size(), 1u);
  EXPECT_EQ(s.gone[0].utf8, "Gone");
  EXPECT_EQ(s.gone[0].counts[0], 4);
  // A kind the old report lacks: every row is new, none gone.
  const KindSection to = MakeKindSection(ReportKind::kTo, t, KindFigures{1, 0}, cs, &old);
  EXPECT_EQ(to.rows[0].change.kind, RowChange::Kind::kNew);
  EXPECT_TRUE(to.gone.empty());
  for (const char* bad : {"", "[]", "{\"version\": 1}", "{\"schema\": \"kwibbler-report\"}",
                          "{\"schema\": \"kwibbler-report\", \"version\": 2}", "{\"schema\":"}) {
    Baseline b;
    EXPECT_FALSE(b.Load(bad, error)) << bad;
  }
}

}  // namespace
}  // namespace kw
