// End-to-end runs of the built kwibbler binary over JAM and Squish bases
// written with the library's own writing operations, alone and in list mode
// mixed with a *.MSG area: exact report bytes, and every base file left as
// it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dates.h"
#include "jam/jam_base.h"
#include "msgbase/text.h"
#include "msgdir/msgdir_base.h"
#include "report_lines.h"
#include "squish/squish_base.h"
#include "test_files.h"

namespace {

struct Message {
  std::string addr;                  // origin, in the MSGID line
  std::vector<std::string> kludges;  // control lines without their byte 1
  kw::DateTimeRec written{};         // date written; Year 0: the time of writing
};

// The same messages go into every format, so each base alone gives the same
// report and a list of all three merges them into the counts of one.
const std::vector<Message> kMessages = {
    {"2:5020/1", {"PID: Ed 1", "TID: Prog 1.0 beta"}},
    {"2:5020/2", {"TID: Prog 1.0 beta"}},
    {"2:5020/3.4", {"TID: Prog 1.1"}},
    {"1:104/5", {"TID: Tool 2"}},
    {"2:5020/5", {"TIDX: not a TID"}},
    {"2:5020/1", {"TID: Prog 1.0 beta"}},
};

// Fills one base through the MessageBase writing operations.
void WriteMessages(kw::MessageBase& base, const std::vector<Message>& messages) {
  for (const Message& m : messages) {
    ASSERT_TRUE(base.CreateMsg());
    base.SetFrom("Sysop");
    base.SetTo("All");
    base.SetSubj("Hello");
    if (m.written.Year != 0) base.SetDateWritten(m.written);
    base.WriteLine("\x01MSGID: " + m.addr + " 1234abcd");
    for (const std::string& k : m.kludges)
      base.WriteLine("\x01" + k);
    base.WriteLine("Hello there.");
    base.WriteLine("--- ");
    ASSERT_TRUE(base.WriteMsg());
    ASSERT_TRUE(base.CloseMsg());
  }
}

void MakeJam(const std::string& path, const std::vector<Message>& messages = kMessages) {
  kw::JamBase base;
  ASSERT_TRUE(base.CreateBase(path));
  base.SetAreaType(1);
  WriteMessages(base, messages);
  base.CloseBase();
}

void MakeSquish(const std::string& path, const std::vector<Message>& messages = kMessages) {
  kw::SquishBase base;
  ASSERT_TRUE(base.CreateBase(path));
  base.SetAreaType(1);
  WriteMessages(base, messages);
  base.CloseBase();
}

void MakeMsgDir(const std::string& dir, const std::vector<Message>& messages = kMessages) {
  std::filesystem::create_directories(dir);
  kw::MsgDirBase base;
  ASSERT_TRUE(base.OpenBase(dir));
  base.SetAreaType(1);
  WriteMessages(base, messages);
  base.CloseBase();
}

struct Result {
  int code = -1;
  std::string out;
};

// Runs the binary in cwd with standard output and error into one file;
// threads, when given, is the KWIBBLER_THREADS value.
Result RunKwibbler(const std::vector<std::string>& args, const std::string& cwd,
                   const char* threads = nullptr) {
  const std::string out_path = cwd + "/console.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (threads != nullptr) {
      ::setenv("KWIBBLER_THREADS", threads, 1);
    } else {
      ::unsetenv("KWIBBLER_THREADS");
    }
    if (!std::freopen(out_path.c_str(), "w", stdout)) ::_exit(126);
    ::dup2(1, 2);
    std::vector<std::string> copy = args;
    std::string prog = KW_BINARY;
    std::vector<char*> argv{prog.data()};
    for (std::string& a : copy)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(KW_BINARY, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = kwtest::ReadFile(out_path);
  std::filesystem::remove(out_path);
  return r;
}

using kwtest::kBanner;
using kwtest::Lines;

std::string Report(const std::string& arg1, const std::vector<std::string>& all_words,
                   const std::vector<std::string>& one_word) {
  return Lines({kBanner, "", "statistics of " + arg1}) + Lines({"", " on all words", ""}) +
         Lines(all_words) + Lines({"", " on 1 words", ""}) + Lines(one_word);
}

class FormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeJam(dir_ / "bases/echo");
    MakeSquish(dir_ / "bases/sq");
    MakeMsgDir(dir_ / "bases/msg");
  }
  kwtest::TempDir dir_;
};

// Each distinct (origin, value) pair counts once per run, whichever base and
// format it comes from; 2:5020/1 wrote its value twice in every base.
TEST_F(FormatsTest, EveryFormatGivesTheSameExactReport) {
  const std::vector<std::string> all_words = {"@TID: Prog 1.0 beta - 2", "@TID: Prog 1.1 - 1",
                                              "@TID: Tool 2 - 1", "@empty - 1"};
  const std::vector<std::string> one_word = {"@TID: Prog - 3", "@TID: Tool - 1", "@empty - 1"};
  const auto before = kwtest::SnapshotDir(dir_ / "bases");
  for (const std::string id :
       {"Jbases/echo", "jbases/echo", "Sbases/sq", "sbases/sq", "Mbases/msg"}) {
    const Result r = RunKwibbler({id, "/T:01"}, dir_.path());
    EXPECT_EQ(r.code, 0) << id << r.out;
    EXPECT_EQ(r.out, kBanner + "\n\n") << id;
    EXPECT_EQ(kwtest::ReadFile(dir_ / "KWIBBLER.OUT"), Report(id, all_words, one_word)) << id;
  }

  ASSERT_TRUE(kwtest::WriteFile(dir_ / "all.lst", "Mbases/msg\nJbases/echo\r\nSbases/sq\n"));
  const Result r = RunKwibbler({"Lall.lst", "/T:01"}, dir_.path());
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(kwtest::ReadFile(dir_ / "KWIBBLER.OUT"), Report("Lall.lst", all_words, one_word));

  const Result pid = RunKwibbler({"Lall.lst", "/K:PID", "/T:0"}, dir_.path());
  EXPECT_EQ(pid.code, 0) << pid.out;
  EXPECT_EQ(kwtest::ReadFile(dir_ / "KWIBBLER.OUT"),
            Lines({kBanner, "", "statistics of Lall.lst", "", " on all words", ""}) +
                Lines({"@empty - 5", "@PID: Ed 1 - 1"}));

  // Reading changed no byte and no modification time of any base file.
  EXPECT_EQ(kwtest::SnapshotDir(dir_ / "bases"), before);
}

// A base that cannot be opened in the middle of a list ends the run there
// with its reason and exit code 1, and no report is written.
TEST_F(FormatsTest, AMissingBaseInAMixedListEndsTheRun) {
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "mixed.lst", "Jbases/echo\nSbases/none\nMbases/msg\n"));
  const Result r = RunKwibbler({"Lmixed.lst"}, dir_.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kBanner + "\n\nSbases/none - (sq) absent SQD\n");
  EXPECT_FALSE(kwtest::FileExists(dir_ / "KWIBBLER.OUT"));
}

using kwtest::Date;

// Messages on both sides of each end of December 2026 (even seconds, which
// every format keeps), and one whose date reads back as no date at all.
std::vector<Message> DatedMessages(const kw::DateTimeRec& unreadable) {
  return {
      {"2:5020/1", {"TID: Before 1"}, Date(2026, 11, 30, 23, 59, 58)},
      {"2:5020/2", {"TID: First 1"}, Date(2026, 12, 1)},
      {"2:5020/3", {"TID: Last 1"}, Date(2026, 12, 31, 23, 59, 58)},
      {"2:5020/4", {"TID: After 1"}, Date(2027, 1, 1)},
      {"2:5020/5", {"TID: Undated 1"}, unreadable},
  };
}

class DatedBasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A *.MSG date text with month "???" and a Squish stamp of day 0 read
    // back as no date; a JAM date one second before 1970 is stored as
    // 0xFFFFFFFF and reads back as a time of day past 23:59:59.
    MakeJam(dir_ / "bases/echo", DatedMessages(Date(1969, 12, 31, 23, 59, 59)));
    MakeSquish(dir_ / "bases/sq", DatedMessages(Date(2026, 0, 0)));
    MakeMsgDir(dir_ / "bases/msg", DatedMessages(Date(2026, 0, 0)));
  }
  kwtest::TempDir dir_;
};

TEST_F(DatedBasesTest, EveryFormatCountsOnlyTheWindowBothEndsInclusive) {
  struct Case {
    std::string option;
    std::string line;  // the report's window line
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {"/D:2026-12-01..2026-12-31",
       "messages written from 2026-12-01 to 2026-12-31",
       {"@TID: First 1 - 1", "@TID: Last 1 - 1"}},
      {"/d:2026-12-01..",
       "messages written from 2026-12-01 on",
       {"@TID: First 1 - 1", "@TID: Last 1 - 1", "@TID: After 1 - 1"}},
      {"/D:..2026-12-31",
       "messages written up to 2026-12-31",
       {"@TID: Before 1 - 1", "@TID: First 1 - 1", "@TID: Last 1 - 1"}},
      {"/D:2026-12-02..2026-12-30", "messages written from 2026-12-02 to 2026-12-30", {}},
  };
  for (const std::string id : {"Jbases/echo", "Sbases/sq", "Mbases/msg"}) {
    for (const Case& c : cases) {
      const Result r = RunKwibbler({id, "/T:0", c.option}, dir_.path());
      EXPECT_EQ(r.code, 0) << id << " " << c.option << r.out;
      EXPECT_EQ(kwtest::ReadFile(dir_ / "KWIBBLER.OUT"),
                Lines({kBanner, "", "statistics of " + id, c.line, "", " on all words", ""}) +
                    Lines(c.values))
          << id << " " << c.option;
    }
    // Without a window every message counts, the undated one too.
    const Result all = RunKwibbler({id, "/T:0"}, dir_.path());
    EXPECT_EQ(all.code, 0) << all.out;
    EXPECT_EQ(kwtest::ReadFile(dir_ / "KWIBBLER.OUT"),
              Lines({kBanner, "", "statistics of " + id, "", " on all words", ""}) +
                  Lines({"@TID: Before 1 - 1", "@TID: First 1 - 1", "@TID: Last 1 - 1",
                         "@TID: After 1 - 1", "@TID: Undated 1 - 1"}))
        << id;
  }
  // A list of all three: the window line follows the "statistics of" line.
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "all.lst", "Jbases/echo\nSbases/sq\nMbases/msg\n"));
  const Result r = RunKwibbler({"Lall.lst", "/T:0", "/D:2026-12-31..2026-12-31"}, dir_.path());
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(kwtest::ReadFile(dir_ / "KWIBBLER.OUT"),
            Lines({kBanner, "", "statistics of Lall.lst",
                   "messages written from 2026-12-31 to 2026-12-31", "", " on all words", "",
                   "@TID: Last 1 - 1"}));
}

// /D:N reaches back N days from the moment the run starts.
TEST_F(DatedBasesTest, LastNDaysCountsFromNow) {
  kw::DateTimeRec now;
  kw::GetNow(now);
  auto days_ago = [&](int days) {
    kw::DateTimeRec dt;
    kw::UnixToDateTime(kw::DateTimeToUnix(now) - days * 86400, dt);
    return dt;
  };
  MakeJam(dir_ / "bases/recent", {{"2:5020/1", {"TID: Recent 1"}, days_ago(2)},
                                  {"2:5020/2", {"TID: Old 1"}, days_ago(9)}});
  const Result r = RunKwibbler({"Jbases/recent", "/T:0", "/D:7"}, dir_.path());
  EXPECT_EQ(r.code, 0) << r.out;
  const std::string report = kwtest::ReadFile(dir_ / "KWIBBLER.OUT");
  const std::string head = Lines({kBanner, "", "statistics of Jbases/recent"});
  ASSERT_EQ(report.substr(0, head.size()), head);
  const std::string line =
      report.substr(head.size(), report.find("\r\n", head.size()) - head.size());
  EXPECT_EQ(line.substr(0, 22), "messages written from ") << line;
  EXPECT_EQ(line.substr(line.size() - 17), "(the last 7 days)") << line;
  EXPECT_EQ(report.substr(head.size() + line.size() + 2),
            Lines({"", " on all words", "", "@TID: Recent 1 - 1"}));
}

TEST_F(DatedBasesTest, AMalformedWindowIsAUsageErrorWithoutReport) {
  struct Case {
    std::string arg;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/D:7x",
       "/D:7x - bad date window: give the number of days (/D:7) or dates "
       "YYYY-MM-DD..YYYY-MM-DD, either end may be left out"},
      {"/D:",
       "/D: - bad date window: give the number of days (/D:7) or dates "
       "YYYY-MM-DD..YYYY-MM-DD, either end may be left out"},
      {"/D:0", "/D:0 - bad date window: the number of days must be 1 to 99999"},
      {"/D:2026-02-29..", "/D:2026-02-29.. - bad date window: there is no day 2026-02-29"},
      {"/D:2026-12-31..2026-12-01",
       "/D:2026-12-31..2026-12-01 - bad date window: 2026-12-31 is after 2026-12-01"},
  };
  for (const Case& c : cases) {
    // A valid window after the malformed one does not hide it.
    const Result r = RunKwibbler({"Jbases/echo", c.arg, "/D:7"}, dir_.path());
    EXPECT_EQ(r.code, 3) << c.arg;
    EXPECT_EQ(r.out, kBanner + "\n\n" + c.message + "\n") << c.arg;
    EXPECT_FALSE(kwtest::FileExists(dir_ / "KWIBBLER.OUT")) << c.arg;
  }
}

// A list of 24 bases of all three formats read on one thread, on several and
// on as many as the machine has gives the same report and console text.
// Bases share some pairs and bring new ones of equal counts, so the report
// shows the order in which the bases were added.
class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 24; ++i) {
      std::vector<Message> messages;
      for (int m = 0; m < 5 + i % 7; ++m) {
        const int sys = (i * 7 + m * 3) % 11;
        messages.push_back({"2:50" + std::to_string(sys) + "/" + std::to_string(i % 4 + 1),
                            {"TID: Prog" + std::to_string((i + m) % 6) + " " +
                             std::to_string(m % 3) + "." + std::to_string(i % 5)}});
      }
      const std::string name = "bases/" + std::to_string(i);
      switch (i % 3) {
        case 0:
          MakeJam(dir_ / name, messages);
          ids_.push_back("J" + name);
          break;
        case 1:
          MakeSquish(dir_ / name, messages);
          ids_.push_back("S" + name);
          break;
        default:
          MakeMsgDir(dir_ / name, messages);
          ids_.push_back("M" + name);
          break;
      }
    }
  }
  void WriteList(const std::vector<std::string>& ids) {
    std::string list;
    for (const std::string& id : ids)
      list += id + "\n";
    ASSERT_TRUE(kwtest::WriteFile(dir_ / "bases.lst", list));
  }
  kwtest::TempDir dir_;
  std::vector<std::string> ids_;
};

TEST_F(ThreadsTest, ReportAndConsoleAreThoseOfOneThread) {
  WriteList(ids_);
  const Result one = RunKwibbler({"Lbases.lst", "/T:021"}, dir_.path(), "1");
  ASSERT_EQ(one.code, 0) << one.out;
  EXPECT_EQ(one.out, kBanner + "\n\n");
  const std::string report = kwtest::ReadFile(dir_ / "KWIBBLER.OUT");
  EXPECT_NE(report.find("@TID: Prog5 2.4"), std::string::npos);
  for (const char* threads : std::vector<const char*>{"3", "8", nullptr}) {
    std::filesystem::remove(dir_ / "KWIBBLER.OUT");
    const Result r = RunKwibbler({"Lbases.lst", "/T:021"}, dir_.path(), threads);
    EXPECT_EQ(r.code, one.code) << (threads ? threads : "default");
    EXPECT_EQ(r.out, one.out) << (threads ? threads : "default");
    EXPECT_EQ(kwtest::ReadFile(dir_ / "KWIBBLER.OUT"), report) << (threads ? threads : "default");
  }
}

// The first base in list order that cannot be opened ends the run with its
// own line, exit code 1 and no report, however many threads read the list
// and whichever bases after it they have read; a second bad base later in
// the list never shows.
TEST_F(ThreadsTest, TheFirstBaseThatCannotBeOpenedEndsTheRun) {
  const std::string bad = "Sbases/none";
  const std::string line = kBanner + "\n\n" + bad + " - (sq) absent SQD\n";
  for (const std::size_t at : {std::size_t{0}, std::size_t{11}, ids_.size()}) {
    std::vector<std::string> list = ids_;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), bad);
    if (at + 3 < list.size()) list[at + 3] = "Jbases/gone";
    WriteList(list);
    for (const char* threads : std::vector<const char*>{"1", "4", nullptr}) {
      SCOPED_TRACE(std::to_string(at) + " " + (threads ? threads : "default"));
      const Result r = RunKwibbler({"Lbases.lst"}, dir_.path(), threads);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, line);
      EXPECT_FALSE(kwtest::FileExists(dir_ / "KWIBBLER.OUT"));
    }
  }
}

}  // namespace
