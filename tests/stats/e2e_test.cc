// End-to-end runs of the built kwibbler binary on *.MSG areas in temporary
// directories: exit codes, report bytes and console text, through pipes and
// through a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "opener/opener.h"
#include "report_lines.h"
#include "test_files.h"

namespace {

using kwtest::kBanner;
using kwtest::Lines;
const std::string kUsage =
    "usage: kwibbler <path> [/t:<type>] [/k:<kludge>] [/o:<report>] [/d:<window>]";

// One stored message: a 190-byte header (all zero but the origin net and
// node) and the text with its terminating NUL.
std::string MsgFile(const std::string& text, int orig_net = 0, int orig_node = 0) {
  std::string bytes(190, '\0');
  bytes[168] = static_cast<char>(orig_node & 0xFF);
  bytes[169] = static_cast<char>(orig_node >> 8);
  bytes[172] = static_cast<char>(orig_net & 0xFF);
  bytes[173] = static_cast<char>(orig_net >> 8);
  return bytes + text + std::string(1, '\0');
}

// A message from addr with the given control lines (each without its byte 1).
std::string Msg(const std::string& addr, const std::vector<std::string>& kludges) {
  std::string text = "\x01MSGID: " + addr + " 1234abcd\r";
  for (const std::string& k : kludges)
    text += "\x01" + k + "\r";
  return MsgFile(text + "Hello\r--- \r");
}

void MakeArea(const std::string& dir, const std::vector<std::string>& messages) {
  std::filesystem::create_directories(dir);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    ASSERT_TRUE(kwtest::WriteFile(dir + "/" + std::to_string(i + 1) + ".MSG", messages[i]));
  }
}

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

void DrainInto(int fd, std::string& into, bool& open) {
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    open = false;
  }
}

// In a child process: runs the kwibbler binary with args in place of the
// process, or ends it with 127.
[[noreturn]] void ExecKwibbler(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = KW_BINARY;
  argv.push_back(prog.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(KW_BINARY, argv.data());
  ::_exit(127);
}

// Runs the binary with args in cwd, standard output and error on pipes
// (standard output on the file stdout_file instead, when one is given).
Result RunPiped(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& input = "", const std::string& stdout_file = "") {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      ::close(fd);
    if (!stdout_file.empty()) {
      const int fd = ::open(stdout_file.c_str(), O_WRONLY);
      if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(125);
      ::close(fd);
    }
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ExecKwibbler(args);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!input.empty()) {
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  ::close(in[1]);
  Result r;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (::poll(fds, 2, 10000) <= 0) break;
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) DrainInto(out[0], r.out, out_open);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) DrainInto(err[0], r.err, err_open);
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Pipes never see an escape sequence.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  return r;
}

// Runs the binary on a pseudo-terminal (standard input, output and error all
// on it) with TERM set, types input, and returns everything the terminal
// received (the echo of the input included).
Result RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& input = "") {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::setenv("TERM", "xterm-256color", 1);
    ExecKwibbler(args);
  }
  if (!input.empty()) {
    EXPECT_EQ(::write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  Result r;
  bool open = true;
  while (open) {
    pollfd fd = {master, POLLIN, 0};
    if (::poll(&fd, 1, 10000) <= 0) break;
    DrainInto(master, r.out, open);  // EIO once the child has gone
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string Header(const std::string& arg1) {
  return Lines({kBanner, "", "statistics of " + arg1});
}

std::string Section(const std::string& title, const std::vector<std::string>& lines) {
  return Lines({"", title, ""}) + Lines(lines);
}

const std::string kConsoleStart = kBanner + "\n\n";

// Values of the area below at each number of words. Entries of the same
// count keep the order in which they were first seen.
const std::vector<std::string> kAllWords = {"@TID: Prog 1.0 beta - 2", "@TID: Prog 1.1 - 1",
                                            "@TID: Tool 2 - 1", "@empty - 1"};
const std::vector<std::string> kTwoWords = {"@TID: Prog 1.0 - 2", "@TID: Prog 1.1 - 1",
                                            "@TID: Tool 2 - 1", "@empty - 1"};
const std::vector<std::string> kOneWord = {"@TID: Prog - 3", "@TID: Tool - 1", "@empty - 1"};
const std::vector<std::string> kZeroWords = {"@TID: - 4", "@empty - 1"};

class KwibblerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeArea(dir_ / "area", {
                                Msg("2:5020/1", {"PID: Ed 1", "TID: Prog 1.0 beta"}),
                                Msg("2:5020/2", {"TID: Prog 1.0 beta"}),
                                Msg("2:5020/3", {"TID: Prog 1.1", "TID: Second 9"}),
                                Msg("2:5020/4", {"TID: Tool 2"}),
                                Msg("2:5020/5", {"TIDX: not a TID", "TID Prog no colon"}),
                                Msg("2:5020/1", {"TID: Prog 1.0 beta"}),
                            });
  }
  std::string Report(const std::string& name = "KWIBBLER.OUT") {
    return kwtest::ReadFile(dir_ / name);
  }
  bool HasReport(const std::string& name = "KWIBBLER.OUT") {
    return kwtest::FileExists(dir_ / name);
  }
  kwtest::TempDir dir_;
};

TEST_F(KwibblerTest, NoArgumentsShowsUsageAndExits3) {
  const Result r = RunPiped({}, dir_.path());
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, kConsoleStart + kUsage + "\n\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(HasReport());
}

TEST_F(KwibblerTest, TypeListsGiveTheirSectionsInSortedOrder) {
  struct Case {
    const char* types;
    std::string sections;
  };
  const Case cases[] = {
      {"/T:0", Section(" on all words", kAllWords)},
      {"/T:21", Section(" on 2 words", kTwoWords) + Section(" on 1 words", kOneWord)},
      {"/t:12", Section(" on 2 words", kTwoWords) + Section(" on 1 words", kOneWord)},
      {"/T:102", Section(" on all words", kAllWords) + Section(" on 2 words", kTwoWords) +
                     Section(" on 1 words", kOneWord)},
      {"/T:x1", Section(" on 0 words", kZeroWords) + Section(" on 1 words", kZeroWords)},
      {"/T:22", Section(" on 2 words", kTwoWords) + Section(" on 2 words", kTwoWords)},
      {"/T:", ""},
      {"-T:0", Section(" on 2 words", kTwoWords) + Section(" on 1 words", kOneWord)},
  };
  const auto before = kwtest::SnapshotDir(dir_ / "area");
  for (const Case& c : cases) {
    const Result r = RunPiped({"Marea", c.types}, dir_.path());
    EXPECT_EQ(r.code, 0) << c.types;
    EXPECT_EQ(r.out, kConsoleStart) << c.types;
    EXPECT_EQ(r.err, "") << c.types;
    EXPECT_EQ(Report(), Header("Marea") + c.sections) << c.types;
  }
  EXPECT_EQ(kwtest::SnapshotDir(dir_ / "area"), before);
}

TEST_F(KwibblerTest, KludgeAndReportOptions) {
  Result r = RunPiped({"*area", "/k:PID", "/T:0", "/o:pid.txt"}, dir_.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(kwtest::ReadFile(dir_ / "pid.txt"),
            Header("*area") + Section(" on all words", {"@empty - 5", "@PID: Ed 1 - 1"}));
  EXPECT_FALSE(HasReport());

  // The name is matched case-sensitively: a lower-case name finds nothing.
  r = RunPiped({"farea", "/O:low.txt", "/K:tid", "/t:0"}, dir_.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(kwtest::ReadFile(dir_ / "low.txt"),
            Header("farea") + Section(" on all words", {"@empty - 5"}));

  // An empty report path writes the report to standard output and the
  // console to standard error.
  r = RunPiped({"Marea", "/T:1", "/O:"}, dir_.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Header("Marea") + Section(" on 1 words", kOneWord));
  EXPECT_EQ(r.err, kConsoleStart);
  EXPECT_FALSE(HasReport());

  // The report is created under exactly the name given: a file whose name
  // differs only in letter case is not overwritten in its place.
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "kwibbler.out", "keep me"));
  r = RunPiped({"Marea", "/T:1"}, dir_.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(kwtest::ReadFile(dir_ / "kwibbler.out"), "keep me");
  EXPECT_EQ(Report(), Header("Marea") + Section(" on 1 words", kOneWord));
}

TEST_F(KwibblerTest, ListModeReadsEveryBaseIntoOneTally) {
  MakeArea(dir_ / "second", {Msg("2:5020/1", {"TID: Prog 1.0 beta"}),  // seen in area
                             Msg("1:1/1", {"TID: Tool 3"})});
  // CR LF and LF list files name the same bases.
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "crlf.lst", "Marea\r\nMsecond\r\n"));
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "lf.lst", "Marea\nMsecond"));
  for (const std::string arg : {"Lcrlf.lst", "llf.lst"}) {
    const Result r = RunPiped({arg, "/T:1"}, dir_.path());
    EXPECT_EQ(r.code, 0) << arg;
    EXPECT_EQ(r.err, "") << arg;
    EXPECT_EQ(Report(), Header(arg) + Section(" on 1 words",
                                              {"@TID: Prog - 3", "@TID: Tool - 2", "@empty - 1"}))
        << arg;
  }
  // 'L' alone reads the list from standard input.
  const Result r = RunPiped({"L", "/T:1"}, dir_.path(), "Msecond\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Report(), Header("L") + Section(" on 1 words", {"@TID: Prog - 1", "@TID: Tool - 1"}));
}

TEST_F(KwibblerTest, JamBasesOfOtherSoftwareAreReadAndLeftUnchanged) {
  std::filesystem::create_directories(dir_ / "jam");
  for (const char* base : {"elebbs", "general", "ra"}) {
    for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"}) {
      const std::string name = std::string(base) + ext;
      ASSERT_TRUE(kwtest::WriteFile(
          dir_ / ("jam/" + name), kwtest::ReadFile(std::string(KW_FIXTURES_DIR) + "/jam/" + name)));
    }
  }
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "jam.lst", "Jjam/elebbs\r\njjam/general\r\nJjam/ra\r\n"));
  const auto before = kwtest::SnapshotDir(dir_ / "jam");
  const Result r = RunPiped({"Ljam.lst", "/K:PID", "/T:0"}, dir_.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // One entry per base, all with count 1: they come in the order read.
  EXPECT_EQ(Report(),
            Header("Ljam.lst") + Section(" on all words", {"@PID: EleBBS/DOS v0.09.g1 - 1",
                                                           "@empty - 1", "@PID: RA 2.62.1 - 1"}));
  EXPECT_EQ(kwtest::SnapshotDir(dir_ / "jam"), before);
}

// A list that names no base fails the run (exit 2) before the report is
// created: an old report stays as it was, so that a job posting it cannot
// post an empty week.
TEST_F(KwibblerTest, ListThatNamesNoBaseFailsAndKeepsTheOldReport) {
  struct Case {
    std::string arg;    // argument 1
    const char* list;   // the list file's bytes; null: none, read from standard input
    std::string input;  // standard input
  };
  const Case cases[] = {
      {"L", nullptr, ""},
      {"L", nullptr, "\n \n"},
      {"Lempty.lst", "", ""},
      {"Lblank.lst", "\r\n\n \t\n", ""},
  };
  const std::string old_report = "last week's report\r\n";
  for (const Case& c : cases) {
    const std::string list_name = c.arg.substr(1);
    if (c.list != nullptr) {
      ASSERT_TRUE(kwtest::WriteFile(dir_ / list_name, c.list));
    }
    ASSERT_TRUE(kwtest::WriteFile(dir_ / "old.out", old_report));
    const Result r = RunPiped({c.arg, "/O:old.out"}, dir_.path(), c.input);
    EXPECT_EQ(r.code, 2) << c.arg;
    EXPECT_EQ(r.out, kConsoleStart) << c.arg;
    EXPECT_EQ(r.err, (list_name.empty() ? std::string("standard input") : list_name) +
                         " - the list names no base; no report written\n")
        << c.arg;
    EXPECT_EQ(Report("old.out"), old_report) << c.arg;
  }
}

// An unopenable base ends the run with exit code 1 and no report; where a
// changed first letter or a dropped extension names an existing base, one
// hint line follows the error line.
TEST_F(KwibblerTest, BasesThatCannotBeOpenedEndTheRunWithoutReport) {
  std::filesystem::create_directories(dir_ / "jam");
  for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"}) {
    ASSERT_TRUE(
        kwtest::WriteFile(dir_ / (std::string("jam/ra") + ext),
                          kwtest::ReadFile(std::string(KW_FIXTURES_DIR) + "/jam/ra" + ext)));
  }
  std::filesystem::create_directories(dir_ / "sq");
  {
    std::unique_ptr<kw::MessageBase> squish;
    ASSERT_TRUE(kw::NewBaseById("S" + (dir_ / "sq/echo"), squish));
    ASSERT_TRUE(squish->CreateBase(dir_ / "sq/echo"));
    ASSERT_TRUE(kw::CloseBaseById(squish));
  }
  const std::string kind_hint =
      "hint: the first letter names the kind of base (M, J, S; L for a list); did you mean ";
  struct Case {
    std::vector<std::string> args;
    std::string list;
    std::string err;
  };
  const Case cases[] = {
      {{"Mnothere"}, "", "Mnothere - (msg) wrong path\n"},
      {{"/T:0"}, "", "/T:0 - (open) unrecognized ID\n"},
      {{"Lempty-line.lst"}, "Marea\n\nMarea\n", " - (open) unrecognized ID\n"},
      {{"Lbad.lst"}, "Mnothere\nMarea\n", "Mnothere - (msg) wrong path\n"},
      // The kind letter left out, or the wrong one given.
      {{"area"}, "", "area - (open) unrecognized ID\n" + kind_hint + "Marea?\n"},
      {{"jam/ra"}, "", "jam/ra - (jam) absent JHR\n" + kind_hint + "Jjam/ra?\n"},
      {{"Jarea"}, "", "Jarea - (jam) absent JHR\n" + kind_hint + "Marea?\n"},
      {{"Lhint.lst"}, "Marea\nSjam/ra\n", "Sjam/ra - (sq) absent SQD\n" + kind_hint + "Jjam/ra?\n"},
      // A JAM or Squish base named with one of its files.
      {{"jjam/ra.JHR"},
       "",
       "jjam/ra.JHR - (jam) absent JHR\n"
       "hint: a JAM base is named without its extension; did you mean jjam/ra?\n"},
      {{"Ssq/echo.Sqi"},
       "",
       "Ssq/echo.Sqi - (sq) absent SQD\n"
       "hint: a Squish base is named without its extension; did you mean Ssq/echo?\n"},
      // An extension of another format is only a name.
      {{"Sjam/ra.jhr"}, "", "Sjam/ra.jhr - (sq) absent SQD\n"},
  };
  const auto before = kwtest::SnapshotDir(dir_ / "jam");
  for (const Case& c : cases) {
    if (!c.list.empty()) {
      ASSERT_TRUE(kwtest::WriteFile(dir_ / c.args[0].substr(1), c.list));
    }
    const Result r = RunPiped(c.args, dir_.path());
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.out, kConsoleStart) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_FALSE(HasReport()) << c.args[0];
  }
  // Trying the candidates changed nothing in the base they found.
  EXPECT_EQ(kwtest::SnapshotDir(dir_ / "jam"), before);
}

TEST_F(KwibblerTest, FileFailuresShowTheirLineAndExit2) {
  const std::string missing_dir = dir_ / "nodir/out.txt";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"Lnone.lst"}, "none.lst - File not found (2)\n"},
      {{"Lnodir/a.lst"}, "nodir/a.lst - Path not found (3)\n"},
      {{"L."}, ". - Access denied (5)\n"},
      {{"Marea", "/O:" + missing_dir}, missing_dir + " - Path not found (3)\n"},
      {{"Marea", "/O:area"}, "area - Access denied (5)\n"},
      // A device that fills up: the report is not complete, so no exit 0.
      {{"Marea", "/O:/dev/full"}, "/dev/full - Disk write error (101)\n"},
  };
  for (const Case& c : cases) {
    const Result r = RunPiped(c.args, dir_.path());
    EXPECT_EQ(r.code, 2) << c.args[0];
    EXPECT_EQ(r.out, kConsoleStart) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_FALSE(HasReport()) << c.args[0];
  }
}

TEST_F(KwibblerTest, HelpAndVersionAnswerWithoutARun) {
  struct Case {
    std::vector<std::string> args;
    std::string out_start;
  };
  const Case cases[] = {
      {{"--help"}, kUsage + "\n\n<path> is a kind letter"},
      {{"-h", "/O:x"}, kUsage + "\n\n<path> is a kind letter"},
      {{"--version"}, "Kwibblerworks/LNX v" KW_VERSION "\n"},
  };
  for (const Case& c : cases) {
    const Result r = RunPiped(c.args, dir_.path());
    EXPECT_EQ(r.code, 0) << c.args[0];
    EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start) << r.out;
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  EXPECT_EQ(RunPiped({"--version"}, dir_.path()).out, "Kwibblerworks/LNX v" KW_VERSION "\n");
  const std::string help = RunPiped({"--help"}, dir_.path()).out;
  EXPECT_NE(help.find("exit codes: 0 report written, 1 a base could not be opened (no report),\n"
                      "  2 a failure of the list file, the report file or the console, or a "
                      "list that\n  names no base (no report), 3 no arguments or a malformed "
                      "/d: value\n"),
            std::string::npos)
      << help;
  // Every option has a line of its own, and no line is wider than a
  // terminal.
  for (const char* option :
       {"\n  /t:", "\n  /k:", "\n  /o:", "\n  /d:", "\n  -h, --help ", "\n  --version "}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  for (std::size_t start = 0, end = 0; start < help.size(); start = end + 1) {
    end = help.find('\n', start);
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
  EXPECT_FALSE(HasReport());
  EXPECT_FALSE(HasReport("x"));
  // Only the first argument asks: later it is an ignored option.
  const Result r = RunPiped({"Marea", "--help", "/T:1"}, dir_.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Report(), Header("Marea") + Section(" on 1 words", kOneWord));
}

// Standard output that cannot be written is named in the error line.
TEST_F(KwibblerTest, StandardOutputThatFillsUpIsNamed) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"Marea", "/O:"}, kConsoleStart + "standard output - Disk write error (101)\n"},
      {{"--help"}, "standard output - Disk write error (101)\n"},
      {{"--version"}, "standard output - Disk write error (101)\n"},
  };
  for (const Case& c : cases) {
    const Result r = RunPiped(c.args, dir_.path(), "", "/dev/full");
    EXPECT_EQ(r.code, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

TEST_F(KwibblerTest, TerminalGetsColoursProgressAndTitles) {
  kwtest::TempDir dir;
  MakeArea(dir / "four", {Msg("2:1/1", {"TID: A 1"}), Msg("2:1/2", {"TID: A 1"}),
                          Msg("2:1/3", {"TID: B 1"}), Msg("2:1/4", {"TID: C 1"})});
  const Result r = RunOnTerminal({"Mfour", "/T:1"}, dir.path());
  EXPECT_EQ(r.code, 0);
  const std::string want =
      "\x1b[96m" + kBanner + "\r\n\x1b[0m\r\n" +
      // Reading: the row and, in single-base mode, the title follow the message.
      "Reading base - 25%\x1b[22;2t\x1b]2;Kwibbler - 25% (Reading base)\x07"
      "\x1b[16G50%\x1b]2;Kwibbler - 50% (Reading base)\x07"
      "\x1b[16G75%\x1b]2;Kwibbler - 75% (Reading base)\x07"
      "\x1b[16G100%\x1b]2;Kwibbler - 100% (Reading base)\x07"
      // Four entries: 0%, 25%, 50%, 75%.
      "\rCut kludge - \x1b[K0%\x1b]2;Kwibbler - 0% (Cut kludge)\x07"
      "\x1b[14G25%\x1b]2;Kwibbler - 25% (Cut kludge)\x07"
      "\x1b[14G50%\x1b]2;Kwibbler - 50% (Cut kludge)\x07"
      "\x1b[14G75%\x1b]2;Kwibbler - 75% (Cut kludge)\x07"
      // Four entries of three values: 0% of 4, 33% of 3, 67% of 3.
      "\rSearching identical - 0%\x1b]2;Kwibbler - 0% (Searching identical)\x07"
      "\x1b[23G33%\x1b]2;Kwibbler - 33% (Searching identical)\x07"
      "\x1b[23G67%\x1b]2;Kwibbler - 67% (Searching identical)\x07"
      // The row is left empty with the cursor at its start, for the prompt.
      "\r\x1b[K\x1b]2;Kwibbler - Put report\x07\x1b]2;Kwibbler - end of\x07"
      // One closing line on standard error, then the user's title again.
      "report written to KWIBBLER.OUT: 1 base, 4 messages, 4 systems\r\n\x1b[23;2t";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(
      kwtest::ReadFile(dir / "KWIBBLER.OUT"),
      Header("Mfour") + Section(" on 1 words", {"@TID: A - 2", "@TID: B - 1", "@TID: C - 1"}));
}

TEST_F(KwibblerTest, TerminalListModeAndErrorLines) {
  kwtest::TempDir dir;
  MakeArea(dir / "a", {Msg("2:1/1", {"TID: A 1"}), Msg("2:1/2", {"TID: A 1"})});
  ASSERT_TRUE(kwtest::WriteFile(dir / "two.lst", "Ma\nMa\n"));
  Result r = RunOnTerminal({"Ltwo.lst", "/T:0"}, dir.path());
  EXPECT_EQ(r.code, 0);
  // The list percentage stands in the caption and the title; the message
  // percentage only on the row.
  EXPECT_NE(r.out.find("Reading base - 50% / \x1b[22;2t\x1b]2;Kwibbler - 50% (Reading base)\x07"
                       "50%\x1b[22G100%"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\x1b[16G100% / \x1b[K\x1b]2;Kwibbler - 100% (Reading base)\x07"),
            std::string::npos)
      << r.out;

  // An error ends the progress row first, comes in light red, and the
  // colours are reset at the end.
  EXPECT_NE(
      r.out.find("end of\x07report written to KWIBBLER.OUT: 2 bases, 4 messages, 2 systems\r\n"),
      std::string::npos)
      << r.out;

  // A list typed on the terminal gets a line that says how to end it.
  r = RunOnTerminal({"L", "/O:"}, dir.path(), "Ma\n\x04");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\r\nreading the list of bases from standard input; end it with Ctrl-D\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("@TID: A 1 - 2\r\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("report written to standard output: 1 base, 2 messages, 2 systems"),
            std::string::npos)
      << r.out;

  ASSERT_TRUE(kwtest::WriteFile(dir / "bad.lst", "Ma\nMmissing\n"));
  r = RunOnTerminal({"Lbad.lst"}, dir.path());
  EXPECT_EQ(r.code, 1);
  const std::string tail = "\r\n\x1b[91mMmissing - (msg) wrong path\r\n\x1b[0m";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_NE(r.out.find("100%" + tail), std::string::npos) << r.out;

  r = RunOnTerminal({"Ma", "/O:nodir/x"}, dir.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("\r\n\x1b[91mnodir/x - Path not found (3)\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "\x1b[0m");

  r = RunOnTerminal({}, dir.path());
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "\x1b[96m" + kBanner + "\r\n\x1b[0m\r\n\x1b[95m" + kUsage + "\r\n\r\n\x1b[0m");
}

}  // namespace
