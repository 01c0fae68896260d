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

#include "jam/jam_base.h"
#include "msgdir/msgdir_base.h"
#include "squish/squish_base.h"
#include "test_files.h"

namespace {

struct Message {
  std::string addr;                  // origin, in the MSGID line
  std::vector<std::string> kludges;  // control lines without their byte 1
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
    base.WriteLine("\x01MSGID: " + m.addr + " 1234abcd");
    for (const std::string& k : m.kludges)
      base.WriteLine("\x01" + k);
    base.WriteLine("Hello there.");
    base.WriteLine("--- ");
    ASSERT_TRUE(base.WriteMsg());
    ASSERT_TRUE(base.CloseMsg());
  }
}

void MakeJam(const std::string& path) {
  kw::JamBase base;
  ASSERT_TRUE(base.CreateBase(path));
  base.SetAreaType(1);
  WriteMessages(base, kMessages);
  base.CloseBase();
}

void MakeSquish(const std::string& path) {
  kw::SquishBase base;
  ASSERT_TRUE(base.CreateBase(path));
  base.SetAreaType(1);
  WriteMessages(base, kMessages);
  base.CloseBase();
}

void MakeMsgDir(const std::string& dir) {
  std::filesystem::create_directories(dir);
  kw::MsgDirBase base;
  ASSERT_TRUE(base.OpenBase(dir));
  base.SetAreaType(1);
  WriteMessages(base, kMessages);
  base.CloseBase();
}

struct Result {
  int code = -1;
  std::string out;
};

// Runs the binary in cwd with standard output and error into one file.
Result RunKwibbler(const std::vector<std::string>& args, const std::string& cwd) {
  const std::string out_path = cwd + "/console.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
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

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines)
    s += l + "\r\n";
  return s;
}

const std::string kBanner =
    "Kwibblerworks/LNX v1.1 - FidoNet base statistics by the kwibbler developers";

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

}  // namespace
