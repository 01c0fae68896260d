// The control-line search and the address scans checked against a plain
// model that follows the rules line by line: one byte at a time, no in-place
// scans, no quick parsers. Random texts mix control lines, body lines, every kind of
// line end, NUL bytes, long lines and texts longer than one stream block; the
// library must give the model's results both over a loaded MemoryStream text
// and over a file stream.
#include "line_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "memory_base.h"
#include "msgbase/address.h"
#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "msgbase/text.h"
#include "test_files.h"

namespace kw {
namespace {

// ---- the model ----

struct ModelText {
  std::string t;
  // Shared by all the reads; FindKludge and Addrs both set it back to 0, so one model can serve
  // many calls in any order.
  std::size_t pos = 0;

  // The next line, at most max_len - 1 characters, ending at a NUL.
  std::string ReadLine(std::size_t max_len) { return kwtest::ModelReadLine(t, pos, max_len - 1); }

  struct Found {
    bool found = false;
    std::string line;
    // Just behind the matching line, or the end of the text when nothing matched.
    std::size_t pos = 0;
  };

  // Looks for the first line that begins with name. This is a bare prefix test, so "\x01TID" also
  // finds a "\x01TIDX" line, and an empty name matches the first line of any text that isn't
  // empty. An empty text never enters the loop and finds nothing.
  Found FindKludge(const std::string& name, std::size_t max_len) {
    Found f;
    pos = 0;
    while (pos < t.size()) {
      f.line = ReadLine(max_len);
      if (f.line.compare(0, name.size(), name) == 0) {
        f.found = true;
        break;
      }
    }
    f.pos = pos;
    return f;
  }

  static bool Starts(const std::string& line, std::string_view p) {
    return std::string_view(line).starts_with(p);
  }

  // The origin address comes from the second word of MSGID or the third of INTL, and FMPT gives
  // only the point. Lines are applied in text order to the same address, so a later one overrides
  // what an earlier one set.
  static void ScanOrig(const std::string& line, FtnAddress& a) {
    if (Starts(line, "\x01MSGID:")) (void)StrToAddr(ExtractWord(" ", line, 2), a);
    if (Starts(line, "\x01INTL")) {
      // INTL must not decide the point. It is put back afterwards, so a point from an earlier FMPT
      // or MSGID line survives whatever StrToAddr does to it.
      const int16_t point = a.Point;
      (void)StrToAddr(ExtractWord(" ", line, 3), a);
      a.Point = point;
    } else if (Starts(line,
                      "\x01"
                      "FMPT")) {
      StrToInt16Lax(ExtractWord(" ", line, 2), a.Point);
    }
  }

  // INTL names the destination before the origin: in "\x01INTL 1:2/3 2:50/1" the destination is
  // 1:2/3, the second word. MSGID plays no part here.
  static void ScanDest(const std::string& line, FtnAddress& a) {
    if (Starts(line, "\x01INTL")) {
      const int16_t point = a.Point;
      (void)StrToAddr(ExtractWord(" ", line, 2), a);
      a.Point = point;
    } else if (Starts(line, "\x01TOPT")) {
      StrToInt16Lax(ExtractWord(" ", line, 2), a.Point);
    }
  }

  // Feeds each line to both scanners in a single pass and leaves pos at the end of the text. The
  // first line is scanned whatever it starts with, but the scanners check for the leading \x01
  // themselves, so a body line there changes nothing.
  void Addrs(FtnAddress& orig, FtnAddress& dest) {
    pos = 0;
    bool first = true;
    while (pos < t.size()) {
      // This allows 255 characters in a line, one more than the search, which the test calls with
      // 255 and so limits to 254.
      const std::string line = ReadLine(256);
      if (first || (!line.empty() && line[0] == '\x01')) {
        ScanOrig(line, orig);
        ScanDest(line, dest);
      }
      first = false;
    }
  }
};

// ---- random texts ----

std::string RandomText(std::mt19937& rng) {
  // Near misses stand beside the real heads: no colon, no space, no \x01, or a longer name. The
  // literal before FMPT is split because F is a hex digit and would otherwise be taken into the
  // escape.
  static const char* const kHeads[] = {"\x01MSGID: ",
                                       "\x01MSGID:",
                                       "\x01INTL ",
                                       "\x01INTL",
                                       "\x01"
                                       "FMPT ",
                                       "\x01TOPT ",
                                       "\x01TID: ",
                                       "\x01TIDX ",
                                       "\x01TID",
                                       "TID: ",
                                       "\x01PID: ",
                                       "",
                                       " ",
                                       "\x01",
                                       "MSGID: "};
  // Besides good addresses there are missing parts, stray letters, signs, and numbers above 32767,
  // which don't fit an int16_t point.
  static const char* const kWords[] = {"2:50/1",  "1:2/3.4", "2:5020/1.0@fidonet",
                                       "50/9",    "7",       "-3",
                                       "$1F",     "99999",   "65535",
                                       "2:abc/1", ".5",      "2:51",
                                       "/1",      ":2",      "1.2.3",
                                       "x",       "@domain", "2:50/40000",
                                       "3:1/1.x", "",        "0",
                                       "+12",     "  12"};
  // The empty end glues the next head onto the same line, where it must no longer count as a
  // control line.
  static const char* const kEnds[] = {"\r", "\n", "\r\n", "\n\n", "\n\r", "\r\r", ""};
  std::string t;
  const int lines = static_cast<int>(rng() % 10);
  for (int i = 0; i < lines; ++i) {
    t += kHeads[rng() % std::size(kHeads)];
    const int words = static_cast<int>(rng() % 4);
    for (int w = 0; w < words; ++w) {
      if (w > 0) t += std::string(1 + rng() % 2, ' ');
      t += kWords[rng() % std::size(kWords)];
    }
    // Adds 250 to 269 characters, enough to bring a line to either side of both length limits.
    if (rng() % 12 == 0) t += std::string(250 + rng() % 20, 'y');
    // The NUL is built as a string of length 1, since appending the literal "\0after" would stop
    // at its first byte and add nothing.
    if (rng() % 16 == 0) t += std::string(1, '\0') + "after";
    t += kEnds[rng() % std::size(kEnds)];
  }
  // LoadText writes the text in one call with a 16-bit count, so these additions must keep the
  // whole text below 65536 bytes.
  if (rng() % 10 == 0) t = std::string(9000, 'z') + "\r" + t;  // beyond one block
  if (rng() % 10 == 0) t += std::string(9000, 'w');
  return t;
}

// The same text as a loaded MemoryStream and as a file stream.
struct Bases {
  Bases(const std::string& text, const kwtest::TempDir& dir) {
    memory.LoadText(text);
    const std::string path = dir / "text";
    EXPECT_TRUE(kwtest::WriteFile(path, text));
    stream = NewFileStream(OpenReadWrite, path);
    file = std::make_unique<kwtest::MemoryBase>(*stream);
  }

  kwtest::MemoryBase memory;
  // Declared before file, which only borrows it: members are destroyed in reverse order, so the
  // stream outlives its user.
  std::unique_ptr<FileStream> stream;
  std::unique_ptr<kwtest::MemoryBase> file;
};

TEST(LineModel, ScansAndSearchesGiveTheModelsResults) {
  // The fixed seed makes a failing round come up again on the next run.
  std::mt19937 rng(20261222);
  kwtest::TempDir dir;
  const std::string names[] = {"\x01TID:", "\x01TID", "\x01MSGID:", "\x01", "TID:", ""};
  for (int round = 0; round < 1500; ++round) {
    const std::string text = RandomText(rng);
    SCOPED_TRACE(testing::PrintToString(text));
    ModelText model{text};
    Bases bases(text, dir);
    for (kwtest::MemoryBase* base : {&bases.memory, bases.file.get()}) {
      // Different non-zero values show when a field that no line sets is altered, or when origin
      // and destination are mixed up.
      const FtnAddress start_orig{1, 1, 1, 1};
      const FtnAddress start_dest{2, 2, 2, 2};
      FtnAddress want_orig = start_orig;
      FtnAddress want_dest = start_dest;
      model.Addrs(want_orig, want_dest);
      FtnAddress orig = start_orig;
      base->GetOrigAddr(orig);
      EXPECT_EQ(orig, want_orig);
      FtnAddress dest = start_dest;
      base->GetDestAddr(dest);
      EXPECT_EQ(dest, want_dest);
      // GetAddrs must give in one call what the two single calls gave, so it starts from the same
      // values again.
      orig = start_orig;
      dest = start_dest;
      base->GetAddrs(orig, dest);
      EXPECT_EQ(orig, want_orig);
      EXPECT_EQ(dest, want_dest);
      EXPECT_EQ(base->GetTextPos(), static_cast<int32_t>(text.size()));

      for (const std::string& name : names) {
        const ModelText::Found want = model.FindKludge(name, 255);
        std::string line;
        EXPECT_EQ(base->FindKludge(name, line), want.found) << name;
        // After a failed search only the position is compared, and it must be the end of the text.
        if (want.found) {
          EXPECT_EQ(line, want.line) << name;
          EXPECT_EQ(base->KludgeNext(), static_cast<int32_t>(want.pos)) << name;
        }
        EXPECT_EQ(base->GetTextPos(), static_cast<int32_t>(want.pos)) << name;
      }
    }
  }
}

}  // namespace
}  // namespace kw
