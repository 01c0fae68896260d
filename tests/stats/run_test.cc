// The run in-process with captured consoles: the pending status of console
// output, how often the progress row is written, and the thread count.
#include "stats/run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace kw {
namespace {

std::string MsgFile(const std::string& addr, const std::string& tid) {
  return std::string(190, '\0') + "\x01MSGID: " + addr + " 00000001\r\x01TID: " + tid + "\rbody\r" +
         std::string(1, '\0');
}

struct Capture {
  std::string bytes;
  int writes = 0;
  int fail_first = 0;  // errno of the first write, 0 for none
  // With fail_on set, the first write holding that text fails with ENOSPC.
  std::string fail_on;
  platform::Console::Sink Sink() {
    return [this](std::string_view b) {
      ++writes;
      if (writes == 1 && fail_first != 0) return fail_first;
      if (!fail_on.empty() && b.find(fail_on) != std::string_view::npos) {
        fail_on.clear();
        return ENOSPC;
      }
      bytes.append(b);
      return 0;
    };
  }
};

int CountOf(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
    ++n;
  return n;
}

TEST(RunTest, AFailedConsoleWriteIsReportedAtTheNextCheck) {
  kwtest::TempDir dir;
  std::filesystem::create_directories(dir / "area");
  ASSERT_TRUE(kwtest::WriteFile(dir / "area/1.MSG", MsgFile("2:1/1", "A 1")));
  Capture out, err;
  out.fail_first = ENOSPC;
  platform::Console out_con(out.Sink(), {false, false});
  platform::Console err_con(err.Sink(), {false, false});
  RunIo io;
  io.out = &out_con;
  io.err = &err_con;
  const int code = RunKwibbler(
      {std::string("M").append(dir / "area"), std::string("/O:").append(dir / "out")}, io);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err.bytes, "TCollection - Disk write error (101)\n");
  EXPECT_FALSE(kwtest::FileExists(dir / "out"));
}

// An "all words" section whose values merge nowhere makes no check of its
// own before its report lines: a console failure of the search step shows
// under the tally list's context, not the report path's, and the section
// gets no line.
TEST(RunTest, AFailedSearchRowIsReportedUnderTheTallyBeforeTheReportLines) {
  kwtest::TempDir dir;
  std::filesystem::create_directories(dir / "area");
  ASSERT_TRUE(kwtest::WriteFile(dir / "area/1.MSG", MsgFile("2:1/1", "A 1")));
  ASSERT_TRUE(kwtest::WriteFile(dir / "area/2.MSG", MsgFile("2:1/2", "B 1")));
  Capture out, err;
  out.fail_on = "Searching identical";
  platform::Console out_con(out.Sink(), {true, true});
  platform::Console err_con(err.Sink(), {false, false});
  RunIo io;
  io.out = &out_con;
  io.err = &err_con;
  const std::string report = dir / "out";
  EXPECT_EQ(RunKwibbler({"M" + (dir / "area"), "/T:0", "/O:" + report}, io), 2);
  EXPECT_EQ(err.bytes, "TCollection - Disk write error (101)\n");
  const std::string text = kwtest::ReadFile(report);
  EXPECT_EQ(text.substr(text.find("\r\n\r\n on all words")),
            "\r\n\r\n on all words\r\n\r\nERROR!\r\n");
}

TEST(RunTest, ProgressIsWrittenOnlyWhenItsTextChanges) {
  kwtest::TempDir dir;
  std::filesystem::create_directories(dir / "area");
  const int kMessages = 250;
  for (int i = 1; i <= kMessages; ++i) {
    ASSERT_TRUE(kwtest::WriteFile(dir / ("area/" + std::to_string(i) + ".MSG"),
                                  MsgFile("2:1/" + std::to_string(i), "A 1")));
  }
  Capture out, err;
  platform::Console out_con(out.Sink(), {true, true});
  platform::Console err_con(err.Sink(), {true, true});
  RunIo io;
  io.out = &out_con;
  io.err = &err_con;
  ASSERT_EQ(RunKwibbler({"M" + (dir / "area"), "/T:0", "/O:" + (dir / "out")}, io), 0);
  // 250 messages show the 101 percentages 0% to 100% once each; the merge
  // of 250 equal values into one shows 0% once.
  EXPECT_EQ(CountOf(out.bytes, "(Reading base)"), 101);
  EXPECT_EQ(CountOf(out.bytes, "(Searching identical)"), 1);
  EXPECT_LT(out.writes, 110);
  // Standard error is a terminal: one closing line.
  EXPECT_EQ(err.bytes,
            "report written to " + (dir / "out") + ": 1 base, 250 messages, 250 systems\n");
  EXPECT_EQ(kwtest::ReadFile(dir / "out").substr(kwtest::ReadFile(dir / "out").size() - 17),
            "@TID: A 1 - 250\r\n");
}

// KWIBBLER_THREADS: a count from 1 to 1024 as given, anything else the
// processor count (1 when that is unknown).
TEST(RunTest, ThreadCountFromTheEnvironment) {
  struct Case {
    const char* value;
    unsigned hardware;
    int threads;
  };
  const Case cases[] = {
      {nullptr, 8, 8},       {"", 8, 8},
      {"1", 8, 1},           {"3", 8, 3},
      {"1024", 8, 1024},     {"1025", 8, 8},
      {"0", 8, 8},           {"-2", 8, 8},
      {"4x", 8, 8},          {" 4", 8, 8},
      {nullptr, 0, 1},       {"abc", 0, 1},
      {"99999999999", 4, 4}, {nullptr, 5000, 1024},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThreadCount(c.value, c.hardware), c.threads)
        << (c.value ? c.value : "unset") << " " << c.hardware;
  }
}

}  // namespace
}  // namespace kw
