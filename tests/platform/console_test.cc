// The Linux console: what reaches a terminal and what reaches a pipe.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace kw::platform {
namespace {

// Drives a Console through sinks supplied by the tests and compares the exact bytes sent to a
// pipe, a terminal and a terminal with titles. Captured provides the recording sink, which appends
// each block to a string and returns 0 for success. The console buffers its output, so the tests
// call Flush or Finish before looking at the bytes. The sink keeps a pointer to its Captured,
// which must therefore outlive the console.
struct Captured {
  std::string bytes;
  int writes = 0;
  Console::Sink Sink() {
    return [this](std::string_view b) {
      bytes.append(b);
      ++writes;
      return 0;
    };
  }
};

constexpr TerminalKind kPlain{false, false};
constexpr TerminalKind kTerminal{true, false};
constexpr TerminalKind kTitled{true, true};

TEST(ConsoleTest, PlainStreamGetsTextAndLineEndsOnly) {
  Captured out;
  Console con(out.Sink(), kPlain);
  con.SetColor(11);
  con.Write("banner");
  con.EndLine();
  con.SetColor(7);
  con.GotoColumn(5);
  // Off a terminal the escape byte goes through unchanged; on a terminal the same byte becomes
  // "?".
  con.Write("a\x1b");
  con.ClearToEol();
  con.SetTitle("Kwibbler - 1% (Reading base)");
  con.Finish();
  EXPECT_EQ(out.bytes, "banner\na\x1b");
}

TEST(ConsoleTest, ColoursByNumberBecomeAnsiColours) {
  struct Case {
    int color;
    const char* seq;
  };
  const Case cases[] = {{11, "\x1b[96m"}, {12, "\x1b[91m"}, {13, "\x1b[95m"}, {7, "\x1b[0m"},
                        {1, "\x1b[34m"},  {4, "\x1b[31m"},  {6, "\x1b[33m"},  {14, "\x1b[93m"},
                        {0, "\x1b[30m"},  {8, "\x1b[90m"},  {15, "\x1b[97m"}};
  for (const Case& c : cases) {
    Captured out;
    Console con(out.Sink(), kTerminal);
    // A request for 7 on a fresh console would change nothing and send nothing, so the colour is
    // moved away first; the flush and clear drop that sequence.
    if (c.color == 7) con.SetColor(12);  // 7 is the starting colour
    con.Flush();
    out.bytes.clear();
    con.SetColor(c.color);
    con.SetColor(c.color);  // unchanged: nothing more
    con.Flush();
    EXPECT_EQ(out.bytes, c.seq) << c.color;
  }
}

TEST(ConsoleTest, ProgressRowSendsOnlyWhatChanges) {
  Captured out;
  Console con(out.Sink(), kTerminal);
  con.Write("Reading base - ");
  con.ClearToEol();  // nothing right of the cursor yet
  // The label has 15 characters and columns count from 1, so the cursor stands at 16.
  const int col = con.Column();
  EXPECT_EQ(col, 16);
  // A repeated "25%" or "100%" sends nothing, not even the cursor move, so "\x1b[16G" comes only
  // before 50%, 100% and 99%.
  for (const char* p : {"25%", "25%", "50%", "100%", "100%"}) {
    con.GotoColumn(col);
    con.Write(p);
  }
  con.GotoColumn(col);
  con.Write("99%");  // shorter: the last "%" of "100%" stays visible
  con.GotoColumn(1);
  con.Write("Cut kludge - ");
  con.ClearToEol();
  con.GotoColumn(1);
  con.ClearToEol();
  con.GotoColumn(1);
  con.ClearToEol();  // already empty
  con.Finish();
  EXPECT_EQ(out.bytes,
            "Reading base - 25%\x1b[16G50%\x1b[16G100%\x1b[16G99%\rCut kludge - \x1b[K\r\x1b[K");
  EXPECT_TRUE(con.RowEmpty());
}

TEST(ConsoleTest, FinishEndsAShownRowResetsColourAndRestoresTitle) {
  Captured out;
  Console con(out.Sink(), kTitled);
  con.SetColor(12);
  con.Write("x");
  con.SetTitle("Kwibbler - 0% (Cut kludge)");
  // The same title again is not sent. The save sequence "\x1b[22;2t" goes out once, before the
  // first title, and its counterpart "\x1b[23;2t" comes from Finish.
  con.SetTitle("Kwibbler - 0% (Cut kludge)");
  con.SetTitle("Kwibbler - end of");
  con.Finish();
  // A second Finish adds no bytes.
  con.Finish();
  EXPECT_EQ(out.bytes,
            "\x1b[91mx\x1b[22;2t\x1b]2;Kwibbler - 0% (Cut kludge)\x07"
            "\x1b]2;Kwibbler - end of\x07\n\x1b[0m\x1b[23;2t");
}

TEST(ConsoleTest, TitlesOnlyWhereTheTerminalHasThem) {
  Captured out;
  Console con(out.Sink(), kTerminal);
  con.SetTitle("Kwibbler - Put report");
  con.Finish();
  EXPECT_EQ(out.bytes, "");

  struct Case {
    const char* term;
    bool terminal;
    bool titles;
  };
  const Case cases[] = {{nullptr, false, false},        {"", false, false},
                        {"dumb", false, false},         {"linux", true, false},
                        {"vt100", true, false},         {"xterm", true, true},
                        {"xterm-256color", true, true}, {"screen.xterm", true, true},
                        {"tmux-256color", true, true},  {"st-256color", true, true}};
  for (const Case& c : cases) {
    const TerminalKind kind = KindForTerm(c.term);
    EXPECT_EQ(kind.terminal, c.terminal) << (c.term ? c.term : "(unset)");
    EXPECT_EQ(kind.titles, c.titles) << (c.term ? c.term : "(unset)");
  }
}

TEST(ConsoleTest, ControlBytesCannotReachTheTerminal) {
  Captured out;
  Console con(out.Sink(), kTitled);
  // ESC, BEL, CR and LF each become one "?", so text cannot start a sequence or move the cursor.
  con.Write("M\x1b]2;evil\x07\r\n");
  con.SetTitle("t\x1b");
  con.Flush();
  EXPECT_EQ(out.bytes, "M?]2;evil???\x1b[22;2t\x1b]2;t?\x07");
}

TEST(ConsoleTest, WriteFailuresAreKeptUntilTaken) {
  int calls = 0;
  Console con(
      [&](std::string_view) {
        ++calls;
        // The sink returns an errno value. EIO from the second write does not replace the ENOSPC
        // already kept, and taking the error clears it.
        return calls == 1 ? ENOSPC : (calls == 2 ? EIO : 0);
      },
      kPlain);
  con.Write("a");
  con.Flush();
  con.Write("b");
  con.Flush();
  con.Flush();  // nothing buffered: no write
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(con.TakeError(), ENOSPC);
  EXPECT_EQ(con.TakeError(), 0);
}

}  // namespace
}  // namespace kw::platform
