// kwibbler-post: a posted text read back through the library in all three
// formats (names, dates, attributes, MSGID, PID, tear and origin lines for
// echomail, INTL/FMPT/TOPT for netmail, CR lines), splitting with numbered
// subjects, bad input that leaves the base byte for byte as it was, a base
// another program holds locked; strict addresses, --create, the bounded text
// (files, /dev/zero, standard input, FIFOs), byte limits, help, distinct
// MSGIDs of posts in a row and of concurrent posters, areas of the tosser's
// configuration with the echo toss log, and failures that name their cause.
#include "post/post.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "lock_holder.h"
#include "msgbase/errors.h"
#include "opener/opener.h"
#include "run_program.h"
#include "test_files.h"

namespace {

// Posts texts with RunPost and reads the stored messages back through the message base library,
// for JAM, Squish and MSG bases. Post sets up one run with its arguments, environment and captured
// output; ReadBack opens the base afterwards and copies its messages into records to compare.
// Bases live in temporary directories, and several refusals are checked by comparing snapshots of
// the directory from before and after. In-process runs share one MSGID state file unless a test
// names another. Child processes serve where a second writer or concurrent posters are needed.
struct Format {
  const char* name;
  char letter;
  const char* lock_file;  // empty: no lock
};

const Format kFormats[] = {
    {"jam", 'J', "stats.jhr"},
    {"squish", 'S', "stats.sqd"},
    {"msg", 'M', ""},
};

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

using EnvMap = std::map<std::string, std::string>;

// The MSGID state of the in-process runs, in a directory of its own rather
// than the user's.
const std::string& StateFile() {
  // Both statics are made on the first call and last until the program ends, so the state carries
  // over from run to run. The directory is declared first because the file name is built from it.
  static kwtest::TempDir dir;
  static const std::string file = dir / "msgid";
  return file;
}

// A run in this process. The environment is env alone, with the MSGID state
// file of StateFile() unless env names another.
Result Post(std::vector<std::string> args, EnvMap env = {}, int stdin_fd = -1,
            kw::platform::Console::Sink out_sink = nullptr) {
  Result r;
  // The sink keeps a reference to a string inside r, which is why r is declared before the
  // consoles that write to it.
  auto sink = [](std::string& to) {
    return [&to](std::string_view bytes) {
      to.append(bytes);
      return 0;
    };
  };
  // emplace adds the entry only when the key is absent, so a state file named by the caller stays.
  env.emplace("KWIBBLER_MSGID_STATE", StateFile());
  kw::platform::Console out(out_sink ? out_sink : sink(r.out), kw::platform::TerminalKind{});
  kw::platform::Console err(sink(r.err), kw::platform::TerminalKind{});
  kw::PostIo io;
  io.out = &out;
  io.err = &err;
  io.stdin_fd = stdin_fd;
  // Lookups see env alone, so a FIDOCONFIG set for the user who runs the tests cannot change a
  // result.
  io.env = [&env](const std::string& name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  r.code = kw::RunPost(args, io);
  // The consoles hold bytes in a buffer, and without these flushes the end of the output could be
  // missing from r.
  out.Flush();
  err.Flush();
  return r;
}

TEST(PostTest, HelpVersionAndNoArguments) {
  const Result version = Post({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "kwibbler-post " KW_VERSION "\n");
  for (const char* help : {"--help", "-h"}) {
    const Result r = Post({help});
    EXPECT_EQ(r.code, 0);
    // A search with rfind from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with these words. The same check is used for error lines further down.
    EXPECT_EQ(r.out.rfind("usage: kwibbler-post <base id> --from NAME --orig ADDRESS", 0), 0u);
    EXPECT_EQ(r.err, "");
  }
  const Result none = Post({});
  EXPECT_EQ(none.code, kw::kPostBadInput);
  EXPECT_EQ(none.out, "");
  // Without arguments the usage is an error: it goes to the error stream and standard output stays
  // empty.
  EXPECT_EQ(none.err.rfind("kwibbler-post: usage: kwibbler-post", 0), 0u);
}

std::string BaseId(const Format& f, const kwtest::TempDir& dir) {
  // An id is the format letter followed directly by a path without an extension, such as
  // "J/tmp/x/stats", whose header file is then stats.jhr.
  return std::string(1, f.letter) + (dir / "stats");
}

// The flags start as the opposite of what a new post should have, with local false and sent true,
// so a flag that was never read back fails the check.
struct Message {
  std::string from, to, subject, text;
  kw::FtnAddress orig{}, dest{};
  bool local = false, sent = true, type_net = false;
  int32_t written_age = 0;  // seconds between the date written and now
};

// netmail: read as a netmail area, whose loaded messages show INTL, FMPT and
// TOPT lines in every format.
std::vector<Message> ReadBack(const std::string& id, bool netmail = false) {
  std::vector<Message> out;
  std::unique_ptr<kw::MessageBase> base;
  // A base that does not open gives an empty list, which the callers notice as a wrong number of
  // messages.
  if (!kw::OpenBaseById(id, base, true)) return out;
  if (netmail) base->SetAreaType(0);
  for (base->SeekMsg(1); base->HasMsg(); base->NextMsg()) {
    // A message that cannot be opened is left out, so it too shows up as a count that is too
    // small.
    if (!base->OpenMsg()) continue;
    Message m;
    base->GetFrom(m.from);
    base->GetTo(m.to);
    base->GetSubj(m.subject);
    base->GetAddrs(m.orig, m.dest);
    m.local = base->TestAttr(kw::AttrLocal);
    m.sent = base->TestAttr(kw::AttrSent);
    m.type_net = base->TestAttr(kw::AttrTypeNet);
    kw::DateTimeRec written, now;
    base->GetDateWritten(written);
    kw::GetNow(now);
    m.written_age = kw::DateTimeToUnix(now) - kw::DateTimeToUnix(written);
    m.text.resize(static_cast<std::size_t>(base->GetTextSize()));
    base->SeekText(0);
    // ReadText takes a 16-bit length, so the text is fetched in blocks, each going on where the
    // last one stopped: 70000 bytes would come as 32768, 32768 and 4464. An empty text makes no
    // call.
    for (std::size_t at = 0; at < m.text.size(); at += 32768) {
      base->ReadText(m.text.data() + at,
                     static_cast<uint16_t>(std::min<std::size_t>(32768, m.text.size() - at)));
    }
    base->CloseMsg();
    out.push_back(m);
  }
  kw::CloseBaseById(base);
  return out;
}

// The MSGID line's serial: eight lower-case hexadecimal digits.
bool TakeMsgId(std::string& text, const std::string& addr) {
  // The line is checked and cut out so that callers can compare the rest byte for byte although
  // the serial differs from post to post. The text is changed only when the whole line has the
  // right form.
  const std::string lead = std::string("\x01MSGID: ") + addr + " ";
  const std::size_t at = text.find(lead);
  // The 9 covers eight digits and the closing CR. Checking the length first keeps the index of the
  // CR, tested below, inside the string.
  if (at == std::string::npos || text.size() < at + lead.size() + 9) return false;
  const std::string serial = text.substr(at + lead.size(), 8);
  if (serial.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  if (text[at + lead.size() + 8] != '\r') return false;
  text.erase(at, lead.size() + 9);
  return true;
}

TEST(PostTest, EchomailRoundTripInEveryFormat) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    kwtest::TempDir dir;
    const std::string long_line(300, 'x');
    // The text mixes CR LF with LF, has an empty line, an indented line and one of 300 characters,
    // and ends without a line end. Stored, each line end is a single CR, the last line gets one as
    // well, and the long line is not wrapped.
    ASSERT_TRUE(kwtest::WriteFile(dir / "report.txt",
                                  "Programs\r\nin use\n\n  indented\n" + long_line + "\nlast"));
    const Result r =
        Post({BaseId(f, dir), "--create", "--from", "Kwibbler", "--orig", "2:5020/1.7", "--subject",
              "Programs in use", "--origin", "Statistics of the week", dir / "report.txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<Message> got = ReadBack(BaseId(f, dir));
    ASSERT_EQ(got.size(), 1u);
    Message& m = got[0];
    EXPECT_EQ(m.from, "Kwibbler");
    // No --to was given, so the message is addressed to "All".
    EXPECT_EQ(m.to, "All");
    EXPECT_EQ(m.subject, "Programs in use");
    EXPECT_EQ(kw::AddrToStr4D(m.orig), "2:5020/1.7");
    EXPECT_TRUE(m.local);
    EXPECT_FALSE(m.sent);
    EXPECT_FALSE(m.type_net);
    // The date is taken during the run, so its age cannot be negative; up to 119 seconds leaves
    // room for a slow machine.
    EXPECT_GE(m.written_age, 0);
    EXPECT_LT(m.written_age, 120);
    ASSERT_TRUE(TakeMsgId(m.text, "2:5020/1.7")) << m.text;
    // With the MSGID line cut out, the PID line stands first. The rest is compared whole, so an
    // extra or missing line anywhere fails.
    EXPECT_EQ(m.text, "\x01PID: kwibbler-post " KW_VERSION
                      "\r"
                      "Programs\rin use\r\r  indented\r" +
                          long_line +
                          "\rlast\r"
                          "--- kwibbler-post " KW_VERSION
                          "\r"
                          " * Origin: Statistics of the week (2:5020/1.7)\r");
  }
}

TEST(PostTest, NetmailCarriesBothAddressesInEveryFormat) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    kwtest::TempDir dir;
    ASSERT_TRUE(kwtest::WriteFile(dir / "t.txt", "Hello\n"));
    const Result r = Post({BaseId(f, dir), "--create", "--from", "Kwibbler", "--orig", "2:5020/1.3",
                           "--dest", "1:2/3.4", "--to", "Sysop", dir / "t.txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Reading as netmail makes the addressing lines visible in every format.
    std::vector<Message> got = ReadBack(BaseId(f, dir), true);
    ASSERT_EQ(got.size(), 1u);
    Message& m = got[0];
    EXPECT_EQ(m.to, "Sysop");
    EXPECT_EQ(kw::AddrToStr4D(m.orig), "2:5020/1.3");
    EXPECT_EQ(kw::AddrToStr4D(m.dest), "1:2/3.4");
    EXPECT_TRUE(m.local);
    ASSERT_TRUE(TakeMsgId(m.text, "2:5020/1.3")) << m.text;
    // Netmail gets neither a tear line nor an origin line, although the same command without
    // --dest would add them.
    EXPECT_EQ(m.text.find("--- "), std::string::npos);
    EXPECT_EQ(m.text.find("Origin"), std::string::npos);
    EXPECT_NE(m.text.find("Hello\r"), std::string::npos);
    EXPECT_EQ(m.type_net, f.letter == 'J');  // only JAM stores the area type
    // INTL names the destination first and then the origin, both without their points. From
    // 2:5020/1.3 to 1:2/3.4 it therefore reads "1:2/3 2:5020/1", and the points travel in FMPT 3
    // and TOPT 4.
    EXPECT_NE(m.text.find("\x01INTL 1:2/3 2:5020/1\r"), std::string::npos) << m.text;
    // The literal is broken after "\x01" because a hexadecimal escape takes in all hexadecimal
    // digits that follow, and the "F" of FMPT would become part of it.
    EXPECT_NE(m.text.find("\x01"
                          "FMPT 3\r"),
              std::string::npos);
    EXPECT_NE(m.text.find("\x01TOPT 4\r"), std::string::npos);
  }
}

TEST(PostTest, ALongTextIsSplitAtLineBoundariesWithNumberedSubjects) {
  std::string text;
  for (int i = 0; i < 10; ++i)
    text += std::string("line ") + std::to_string(10 + i) + "...\n";  // 11 bytes + CR
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    kwtest::TempDir dir;
    ASSERT_TRUE(kwtest::WriteFile(dir / "t.txt", text));
    // 36 bytes take three lines of 12; the fourth starts the next part.
    const Result r = Post({BaseId(f, dir), "--create", "--from", "K", "--orig", "2:5020/1",
                           "--subject", "Weekly", "--split", "36", dir / "t.txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<Message> got = ReadBack(BaseId(f, dir));
    // Ten lines at three to a part make parts of 3, 3, 3 and 1 lines.
    ASSERT_EQ(got.size(), 4u);
    const char* subjects[] = {"Weekly (1/4)", "Weekly (2/4)", "Weekly (3/4)", "Weekly (4/4)"};
    std::string joined;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].subject, subjects[i]);
      const std::size_t body = got[i].text.find("line ");
      const std::size_t tear = got[i].text.find("--- ");
      ASSERT_NE(body, std::string::npos);
      ASSERT_NE(tear, std::string::npos);
      // What lies between the first text line and the tear line is the part's share of the text.
      // Joined in order, the shares must give back the whole text, so a line that was lost,
      // doubled or cut at a boundary would show.
      joined += got[i].text.substr(body, tear - body);
    }
    std::string expected = text;
    for (char& c : expected)
      if (c == '\n') c = '\r';
    EXPECT_EQ(joined, expected);
  }
}

TEST(PostTest, BadInputLeavesTheBaseUnchanged) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after the base id; "@" stands for the temp dir
  };
  // An entry such as "split of 0" is in order but for that one option, so its refusal has a single
  // cause. The name of 36 bytes is one past the limit of 35, and "2:5020" has no node.
  const std::vector<Case> cases = {
      {"missing file", {"--from", "K", "--orig", "2:5020/1", "@/none.txt"}},
      {"a directory", {"--from", "K", "--orig", "2:5020/1", "@"}},
      {"empty text", {"--from", "K", "--orig", "2:5020/1", "@/empty.txt"}},
      {"blank lines only", {"--from", "K", "--orig", "2:5020/1", "@/blank.txt"}},
      {"a NUL byte", {"--from", "K", "--orig", "2:5020/1", "@/nul.txt"}},
      {"orig without a node", {"--from", "K", "--orig", "2:5020", "@/t.txt"}},
      {"orig not an address", {"--from", "K", "--orig", "fido", "@/t.txt"}},
      {"orig in zone 0", {"--from", "K", "--orig", "0:5020/1", "@/t.txt"}},
      {"bad dest", {"--from", "K", "--orig", "2:5020/1", "--dest", "2:x/1", "@/t.txt"}},
      {"no from", {"--orig", "2:5020/1", "@/t.txt"}},
      {"no orig", {"--from", "K", "@/t.txt"}},
      {"unknown option", {"--from", "K", "--orig", "2:5020/1", "--colour", "red", "@/t.txt"}},
      {"split of 0", {"--from", "K", "--orig", "2:5020/1", "--split", "0", "@/t.txt"}},
      {"split not a number", {"--from", "K", "--orig", "2:5020/1", "--split", "1k", "@/t.txt"}},
      {"from too long", {"--from", std::string(36, 'x'), "--orig", "2:5020/1", "@/t.txt"}},
      {"two files", {"--from", "K", "--orig", "2:5020/1", "@/t.txt", "@/t.txt"}},
      {"option without value", {"--from", "K", "--orig"}},
  };
  for (const Format& f : kFormats) {
    kwtest::TempDir dir;
    ASSERT_TRUE(kwtest::WriteFile(dir / "t.txt", "text\n"));
    ASSERT_TRUE(kwtest::WriteFile(dir / "empty.txt", ""));
    ASSERT_TRUE(kwtest::WriteFile(dir / "blank.txt", "\r\n \n\t\n"));
    // The length is given because a string built from the pointer alone would stop at the NUL and
    // hold only "te".
    ASSERT_TRUE(kwtest::WriteFile(dir / "nul.txt", std::string("te\0xt\n", 6)));
    // A good post first fills the base, so the snapshot holds real base files that a refused run
    // could have touched.
    ASSERT_EQ(
        Post({BaseId(f, dir), "--create", "--from", "K", "--orig", "2:5020/1", dir / "t.txt"}).code,
        0);
    const auto before = kwtest::SnapshotDir(dir.path());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.what);
      std::vector<std::string> args{BaseId(f, dir)};
      for (std::string a : c.args) {
        // The loop works on a copy, so the table keeps its "@" for the directory of the next
        // format.
        if (a[0] == '@') a = dir.path() + a.substr(1);
        args.push_back(a);
      }
      const Result r = Post(args);
      EXPECT_EQ(r.code, kw::kPostBadInput);
      EXPECT_EQ(r.err.rfind("kwibbler-post: ", 0), 0u) << r.err;
      // The snapshot is compared after each case and not once at the end, so the trace names the
      // case that changed something.
      EXPECT_EQ(kwtest::SnapshotDir(dir.path()), before);
    }
  }
}

TEST(PostTest, BasesThatCannotBeOpenedOrCreated) {
  kwtest::TempDir dir;
  ASSERT_TRUE(kwtest::WriteFile(dir / "t.txt", "text\n"));
  // A plain file where a directory is needed stops root as well, which missing permissions would
  // not do.
  ASSERT_TRUE(kwtest::WriteFile(dir / "file", "not a directory"));
  // A JAM base whose header file is there but not its index.
  ASSERT_TRUE(kwtest::WriteFile(dir / "half.jhr", std::string(1024, '\0')));
  const auto before = kwtest::SnapshotDir(dir.path());
  struct Case {
    std::string id;
    int code;
    const char* text;
  };
  // An id that cannot be understood counts as bad input, while a well-formed id whose base cannot
  // be made or opened is a base error. The expected words carry the library's own reason.
  const std::vector<Case> cases = {
      {std::string("X") + (dir / "base"), kw::kPostBadInput, "(open) unrecognized ID"},
      {"J", kw::kPostBadInput, "(open) unrecognized ID"},
      {std::string("J") + (dir / "file/sub/base"), kw::kPostBaseError, "(jam) can't create JHR"},
      {std::string("S") + (dir / "file/sub/base"), kw::kPostBaseError, "(sq) can't create SQD"},
      {std::string("J") + (dir / "half"), kw::kPostBaseError, "(jam) absent JDX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // --create is given throughout, so no refusal here comes from its absence.
    const Result r = Post({c.id, "--create", "--from", "K", "--orig", "2:5020/1", dir / "t.txt"});
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_EQ(kwtest::SnapshotDir(dir.path()), before);
  }
}

TEST(PostTest, ABaseLockedByAnotherProgramIsLeftAlone) {
  for (const Format& f : kFormats) {
    // MSG has no lock file in the table, so there is nothing for another program to hold.
    if (f.lock_file[0] == '\0') continue;
    SCOPED_TRACE(f.name);
    kwtest::TempDir dir;
    ASSERT_TRUE(kwtest::WriteFile(dir / "t.txt", "text\n"));
    ASSERT_EQ(
        Post({BaseId(f, dir), "--create", "--from", "K", "--orig", "2:5020/1", dir / "t.txt"}).code,
        0);
    const auto before = kwtest::SnapshotDir(dir.path());
    kwtest::LockHolder holder(dir / f.lock_file);
    ASSERT_TRUE(holder.locked());
    const auto start = std::chrono::steady_clock::now();
    const Result r =
        Post({BaseId(f, dir), "--from", "K", "--orig", "2:5020/1", "--wait", "1", dir / "t.txt"});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.code, kw::kPostBaseError);
    EXPECT_NE(r.err.find("base is locked by another program"), std::string::npos) << r.err;
    // With --wait 1 the run has to keep trying for about a second before it gives up. The lower
    // bound leaves 10 ms for rounding, and the upper one catches a run that goes on waiting.
    EXPECT_GE(waited, std::chrono::milliseconds(990));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));
    EXPECT_EQ(kwtest::SnapshotDir(dir.path()), before);
    // The lock is released first so that reading back does not meet it. One message means that
    // only the post made before the lock is there.
    holder.Release();
    EXPECT_EQ(ReadBack(BaseId(f, dir)).size(), 1u);
  }
}

// Addresses are taken whole or not at all, and the error names the option
// and the value.
TEST(PostTest, AddressesAreRefusedNamingTheArgument) {
  kwtest::TempDir dir;
  ASSERT_TRUE(kwtest::WriteFile(dir / "t.txt", "text\n"));
  const std::string id = std::string("S") + (dir / "base");
  for (const char* option : {"--orig", "--dest"}) {
    // Cut down to 16 bits, 65537 would pass as 1 and 70556 as 5020, so these values show that
    // numbers are checked and not shortened. The node 40000 lies above the signed 16-bit limit of
    // 32767, and "$13A0" is a hexadecimal number in Pascal's notation.
    for (const char* value : {"65537:5020/1", "2:70556/1", "2:/1", "2:5020/", "2:5020/1/7",
                              "2:5020:1/7", "2:5020/1.2.3", "2:$13A0/1", "2:5020/40000"}) {
      SCOPED_TRACE(std::string(option) + " " + value);
      std::vector<std::string> args{id, "--create", "--from", "K", "--orig", "2:5020/1"};
      // At this point the last argument is the valid address of --orig, which the bad value
      // replaces. For --dest a new pair is added behind a good --orig. The text file must be added
      // only afterwards, or it would be the one replaced.
      if (std::string(option) == "--orig")
        args.back() = value;
      else
        args.insert(args.end(), {"--dest", value});
      args.push_back(dir / "t.txt");
      const Result r = Post(args);
      EXPECT_EQ(r.code, kw::kPostBadInput);
      EXPECT_NE(r.err.find(std::string("bad address for ") + option + ": \"" + value + "\""),
                std::string::npos)
          << r.err;
      // Even with --create no base appears, so the address must be checked before the base is
      // made.
      EXPECT_FALSE(kwtest::FileExists(dir / "base.sqd"));
    }
  }
}

// A base that does not exist is made only with --create; without it the run
// names the base and leaves everything as it was, missing directories
// included.
TEST(PostTest, AnAbsentBaseIsCreatedOnlyWithCreate) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    kwtest::TempDir dir;
    ASSERT_TRUE(kwtest::WriteFile(dir / "t.txt", "text\n"));
    // The directory "new" is missing too. The refused run must not make it, while the run with
    // --create has to make it along with the base.
    const std::string id = std::string(1, f.letter) + (dir / "new/area");
    const auto before = kwtest::SnapshotDir(dir.path());
    const Result refused = Post({id, "--from", "K", "--orig", "2:5020/1", dir / "t.txt"});
    EXPECT_EQ(refused.code, kw::kPostBaseError);
    EXPECT_EQ(refused.err, "kwibbler-post: " + id + " - no such base (--create makes a new one)\n");
    EXPECT_EQ(kwtest::SnapshotDir(dir.path()), before);
    const Result made = Post({id, "--from", "K", "--orig", "2:5020/1", "--create", dir / "t.txt"});
    ASSERT_EQ(made.code, 0) << made.err;
    // Once there, the base is extended without --create.
    ASSERT_EQ(Post({id, "--from", "K", "--orig", "2:5020/1", dir / "t.txt"}).code, 0);
    // The two messages come from the run that made the base and the one after it; the refused run
    // left none.
    EXPECT_EQ(ReadBack(id).size(), 2u);
  }
}

// The text is read up to --max-bytes and refused past it, from a file, a
// device that never ends, standard input and a FIFO alike.
TEST(PostTest, TheTextIsBoundedWhereverItComesFrom) {
  kwtest::TempDir dir;
  // Nine digits and a line end are exactly ten bytes, so a limit of 10 is just met and a limit of
  // 9 is passed by one.
  ASSERT_TRUE(kwtest::WriteFile(dir / "ten.txt", "123456789\n"));
  const std::string id = std::string("S") + (dir / "base");
  ASSERT_EQ(Post({id, "--create", "--from", "K", "--orig", "2:5020/1", dir / "ten.txt"}).code, 0);
  const auto before = kwtest::SnapshotDir(dir.path());
  const struct {
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {{"--max-bytes", "10", dir / "ten.txt"}, 0, ""},
      {{"--max-bytes", "9", dir / "ten.txt"}, 1, "ten.txt - longer than 9 bytes (--max-bytes)"},
      {{"/dev/zero"}, 1, "/dev/zero - longer than 1048576 bytes (--max-bytes)"},
      {{"--max-bytes", "0", dir / "ten.txt"}, 1, "bad size for --max-bytes: \"0\""},
      {{"--max-bytes", "1073741825", dir / "ten.txt"}, 1, "1 to 1073741824"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args{id, "--from", "K", "--orig", "2:5020/1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto start = std::chrono::steady_clock::now();
    const Result r = Post(args);
    // /dev/zero never comes to an end, so a run that finishes in time shows that reading stops at
    // the limit and does not wait for end of file.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.code, c.code);
    // Searching for an empty string succeeds, so the accepted case passes here whatever the error
    // output holds.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // One message is from the set-up and one from the case whose limit was just met.
  EXPECT_EQ(ReadBack(id).size(), 2u);
  // Standard input and a FIFO: a writer that goes on past the limit.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "standard input");
    int fds[2] = {-1, -1};
    if (!fifo) {
      ASSERT_EQ(::pipe(fds), 0);
    }
    // The writer has to be a process of its own, because it blocks as soon as the pipe is full and
    // must not hold up the reader.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // Opening the FIFO for writing waits until RunPost opens it for reading, so the two sides
      // need no other signal to start.
      const int fd = fifo ? ::open((dir / "fifo").c_str(), O_WRONLY) : fds[1];
      const std::string block(4096, 'a');
      // On the pipe the child also holds a copy of the read end, so its write does not fail when
      // the reader stops. It stays blocked on the full pipe until it is killed below.
      while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
      }
      ::_exit(0);
    }
    // The parent gives up its copy of the write end; while it held one, the reader could never see
    // end of file, even after the child had ended.
    if (!fifo) ::close(fds[1]);
    std::vector<std::string> args{id, "--from", "K", "--orig", "2:5020/1", "--max-bytes", "65536"};
    if (fifo) args.push_back(dir / "fifo");
    // Without a file among the arguments the text is taken from stdin_fd.
    const Result r = Post(args, {}, fifo ? -1 : fds[0]);
    if (!fifo) ::close(fds[0]);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(r.code, kw::kPostBadInput);
    EXPECT_NE(r.err.find("longer than 65536 bytes"), std::string::npos) << r.err;
  }
  ::unlink((dir / "fifo").c_str());
  // The count is still two, so neither run stored the part of the text that it had read before the
  // limit.
  EXPECT_EQ(ReadBack(id).size(), 2u);
}

// A FIFO whose writer ends is read like a file.
TEST(PostTest, AFifoIsReadToItsEnd) {
  kwtest::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The child leaves through _exit, which skips the exit handlers and buffered output copied from
  // the test program. Its end closes the FIFO, and that is what the reader takes as the end of the
  // text.
  if (writer == 0) {
    const int fd = ::open((dir / "fifo").c_str(), O_WRONLY);
    const bool ok = fd >= 0 && ::write(fd, "from a fifo\n", 12) == 12;
    ::_exit(ok ? 0 : 1);
  }
  const std::string id = std::string("M") + (dir / "area");
  const Result r = Post({id, "--create", "--from", "K", "--orig", "2:5020/1", dir / "fifo"});
  ::kill(writer, SIGKILL);  // a writer still waiting for its reader
  ::waitpid(writer, nullptr, 0);
  // The result is checked only after the child has been reaped, because a failed ASSERT leaves the
  // test at once and would leave the child behind.
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<Message> got = ReadBack(id);
  ASSERT_EQ(got.size(), 1u);
  // The CR in front shows that the text starts on a line of its own, after the control lines.
  EXPECT_NE(got[0].text.find("\rfrom a fifo\r"), std::string::npos) << got[0].text;
}

// Limits of the header fields are bytes, and a subject cut for "(k/n)" keeps
// its UTF-8 characters whole.
TEST(PostTest, HeaderLimitsAreBytesAndCutsKeepCharactersWhole) {
  kwtest::TempDir dir;
  ASSERT_TRUE(kwtest::WriteFile(dir / "t.txt", "one\ntwo\n"));
  std::string ae;  // "ä" 35 times: 70 bytes
  for (int i = 0; i < 35; ++i)
    ae += "\xc3\xa4";
  const std::string id = std::string("S") + (dir / "base");
  // The name is 36 bytes but only 18 characters, so a limit counted in characters would have let
  // it through.
  const Result too_long =
      Post({id, "--create", "--from", ae.substr(0, 36), "--orig", "2:5020/1", dir / "t.txt"});
  EXPECT_EQ(too_long.code, kw::kPostBadInput);
  EXPECT_NE(too_long.err.find("--from is longer than 35 bytes"), std::string::npos);
  const Result r = Post({id, "--create", "--from", "K", "--orig", "2:5020/1", "--subject", ae + "x",
                         "--split", "4", dir / "t.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<Message> got = ReadBack(id);
  // Each line has three letters and a line end, four bytes in all, so a split at 4 puts one line
  // into each part.
  ASSERT_EQ(got.size(), 2u);
  // 71 bytes less " (1/2)" leave 65, which would end inside the 33rd "ä".
  EXPECT_EQ(got[0].subject, ae.substr(0, 64) + " (1/2)");
  // The 64 bytes are 32 whole characters; with the six bytes of the number the subject comes to
  // 70.
  EXPECT_EQ(got[1].subject, ae.substr(0, 64) + " (2/2)");
}

// --help names every option on a line of its own, the manual page documents
// each, and a help that cannot be written is a failure.
TEST(PostTest, HelpListsEveryOptionAndFailsWhenItCannotBeWritten) {
  const Result help = Post({"--help"});
  ASSERT_EQ(help.code, 0);
  const std::string manual = kwtest::ReadFile(KW_SOURCE_DIR "/man/kwibbler-post.1.in");
  ASSERT_FALSE(manual.empty());
  for (const char* option :
       {"from", "orig", "to", "subject", "origin", "dest", "split", "max-bytes", "wait", "area",
        "fidoconfig", "crashmail", "create", "echotoss", "msgid-state", "help", "version"}) {
    SCOPED_TRACE(option);
    const std::string name = std::string("--") + option;
    // The space after the name keeps a longer option from counting, so "--origin" does not stand
    // in for "--orig".
    EXPECT_NE(help.out.find(name + " "), std::string::npos);
    std::string in_manual = "\\-\\-";  // "\-\-max\-bytes" in the page's source
    for (const char* c = option; *c != '\0'; ++c)
      in_manual += *c == '-' ? std::string("\\-") : std::string(1, *c);
    EXPECT_NE(manual.find(in_manual), std::string::npos);
  }
  // Abbreviations are taken; an ambiguous one is refused.
  EXPECT_EQ(Post({"--vers"}).out, "kwibbler-post " KW_VERSION "\n");
  // "--f" could be --from or --fidoconfig, while "--vers" above fits --version alone.
  EXPECT_EQ(Post({"--f", "x"}).code, kw::kPostBadInput);
  for (const char* arg : {"--help", "--version"}) {
    SCOPED_TRACE(arg);
    // The sink fails the way a closed standard output would. The error text has its own console,
    // so it can still be captured.
    const Result closed = Post({arg}, {}, -1, [](std::string_view) { return EBADF; });
    EXPECT_EQ(closed.code, kw::kPostBaseError);
    EXPECT_EQ(closed.err, "kwibbler-post: standard output - Bad file descriptor\n");
  }
}

// The MSGID lines of every message in a base.
std::vector<std::string> MsgIds(const std::string& id) {
  std::vector<std::string> ids;
  for (const Message& m : ReadBack(id)) {
    const std::size_t at = m.text.find("\x01MSGID: ");
    // A message without the line adds an empty string. Two of them would be equal, so they would
    // fail the check for distinct values and not go unnoticed.
    ids.push_back(at == std::string::npos ? "" : m.text.substr(at, m.text.find('\r', at) - at));
  }
  return ids;
}

// MSGIDs of one origin never repeat: posts in a row in one process, and
// eight programs posting at once, sharing one state file.
TEST(PostTest, MsgIdsOfPostsInARowAndOfConcurrentPostersAreAllDistinct) {
  kwtest::TempDir dir;
  ASSERT_TRUE(kwtest::WriteFile(dir / "t.txt", "text\n"));
  const std::string row = std::string("S") + (dir / "row");
  // Quick posts can fall into the same second, where a serial taken from a clock of whole seconds
  // alone would repeat.
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(Post({row, "--create", "--from", "K", "--orig", "2:5020/1", dir / "t.txt"}).code, 0);
  std::vector<std::string> ids = MsgIds(row);
  ASSERT_EQ(ids.size(), 30u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 30u);

  // The base is there before the posters start; each runs in a directory of
  // its own, where the runner keeps its output.
  const std::string busy = std::string("J") + (dir / "busy");
  // The first post uses the state file that the posters will use, so its MSGID takes part in the
  // comparison on equal terms.
  ASSERT_EQ(Post({busy, "--create", "--from", "K", "--orig", "2:5020/1", dir / "t.txt"},
                 {{"KWIBBLER_MSGID_STATE", dir / "state"}})
                .code,
            0);
  constexpr int kPosters = 8, kEach = 50;
  std::vector<pid_t> posters;
  for (int p = 0; p < kPosters; ++p) {
    const std::string cwd = dir / ("poster" + std::to_string(p));
    ASSERT_EQ(::mkdir(cwd.c_str(), 0700), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < kEach; ++i) {
        // Each message is posted by a fresh process, so nothing in memory can keep the serials
        // apart; the state file is what the posters have in common.
        const kwtest::ProgramResult r = kwtest::RunProgram(
            KW_POST_BINARY, {busy, "--from", "K", "--orig", "2:5020/1", dir / "t.txt"}, cwd, "",
            {{"KWIBBLER_MSGID_STATE", dir / "state"}});
        // A failed check in a child would not reach the result of the parent, so failures are
        // counted here and passed on by the exit status.
        failed += r.code != 0;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    posters.push_back(pid);
  }
  // All posters are waited for before the base is read, or late messages would be missing from the
  // count.
  for (const pid_t pid : posters) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ids = MsgIds(busy);
  // Eight posters with 50 messages each and the first post make 401. The count shows that no
  // message was lost while several programs wrote, and the next check that no serial came twice.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kPosters * kEach + 1));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

// "@D@" in a text stands for the test's directory.
std::string InDir(std::string text, const std::string& dir) {
  // The search goes on from the start of the inserted text, so dir itself must not contain "@D@",
  // or the loop would not end.
  for (std::size_t at = text.find("@D@"); at != std::string::npos; at = text.find("@D@", at))
    text.replace(at, 3, dir);
  return text;
}

// --area finds the base through the tosser's configuration; echomail stored
// there is announced in the echo toss log.
TEST(PostTest, AreasOfTheTossersConfigurationAndTheEchoTossLog) {
  // A row gives the extra arguments and what they must lead to: the exit code, a piece of the
  // error text, the base that got the message and the log that was written. An empty base also
  // means that no base may have been made.
  const struct {
    const char* what;
    std::vector<std::string> args;  // after --from, --orig and the text
    bool fidoconfig_env;            // $FIDOCONFIG names the fidoconfig
    int code;
    const char* err;   // a part of the error line
    const char* base;  // the base holding the message; empty: none stored
    const char* log;   // the log and what it holds; empty: no log written
    const char* log_text;
    // clang-format off
  } cases[] = {
      {"a tag in another case, the config's EchoTossLog",
       {"--area", "stats", "--fidoconfig", "@D@/config"}, false,
       0, "", "J@D@/stats", "echotoss.log", "STATS\n"},
      {"the config of $FIDOCONFIG", {"--area", "Sq.Area"}, true,
       0, "", "S@D@/sq", "echotoss.log", "SQ.AREA\n"},
      {"--echotoss over EchoTossLog", {"--area", "STATS", "--echotoss", "@D@/other.log"}, true,
       0, "", "J@D@/stats", "other.log", "STATS\n"},
      {"a local area tells no tosser", {"--area", "LOCAL"}, true,
       0, "", "M@D@/local", "", ""},
      {"a netmail area with --dest", {"--area", "netmail", "--dest", "2:5020/9"}, true,
       0, "", "S@D@/netmail", "", ""},
      {"crashmail's areas", {"--area", "stats", "--crashmail", "@D@/prefs"}, false,
       0, "", "J@D@/cm", "", ""},
      {"crashmail with --echotoss",
       {"--area", "stats", "--crashmail", "@D@/prefs", "--echotoss", "@D@/cm.log"}, false,
       0, "", "J@D@/cm", "cm.log", "STATS\n"},
      {"an unknown tag", {"--area", "NOPE"}, true,
       2, "no area NOPE in @D@/config", "", "", ""},
      {"a netmail area without --dest", {"--area", "NETMAIL"}, true,
       2, "area NETMAIL is a netmail area: --dest is required", "", "", ""},
      {"--dest into an echo area", {"--area", "STATS", "--dest", "2:5020/9"}, true,
       2, "area STATS is not a netmail area", "", "", ""},
      {"a configuration that is not there", {"--area", "STATS", "--fidoconfig", "@D@/none"}, false,
       2, "@D@/none", "", "", ""},
      {"an echo toss log that cannot be written",
       {"--area", "STATS", "--echotoss", "@D@/no/dir/log"}, true,
       2, "echo toss log @D@/no/dir/log - No such file or directory", "", "", ""},
      {"--echotoss without --area", {"S@D@/sq", "--echotoss", "@D@/x.log"}, false,
       1, "--echotoss needs --area", "", "", ""},
      {"--area and a base id, which is then a second file", {"S@D@/sq", "--area", "STATS"}, true,
       1, "more than one file: \"S@D@/sq\"", "", "", ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new directory, so bases and logs found afterwards come from its own run.
    kwtest::TempDir dir;
    const std::string d = dir.path();
    ASSERT_TRUE(kwtest::WriteFile(dir / "t.txt", "weekly figures\n"));
    ASSERT_TRUE(
        kwtest::WriteFile(dir / "config", InDir("EchoTossLog @D@/echotoss.log\n"
                                                "NetmailArea NETMAIL @D@/netmail -b Squish\n"
                                                "EchoArea STATS @D@/stats -b Jam\n"
                                                "EchoArea SQ.AREA @D@/sq -b Squish\n"
                                                "LocalArea LOCAL @D@/local -b Msg\n",
                                                d)));
    // The tag STATS leads to another base here than in the fidoconfig, cm and not stats, so the
    // place of the message tells which configuration was read.
    ASSERT_TRUE(kwtest::WriteFile(dir / "prefs", InDir("NETMAIL NETMAIL 2:5020/1 JAM @D@/nm\n"
                                                       "AREA STATS 2:5020/1 JAM @D@/cm\n",
                                                       d)));
    // The text comes first, so with --area a base id taken from the table is a second file and is
    // refused. --create is needed because none of the areas has a base yet.
    std::vector<std::string> args{"--create", "--from", "K", "--orig", "2:5020/1", dir / "t.txt"};
    for (const std::string& a : c.args)
      args.push_back(InDir(a, d));
    EnvMap env;
    if (c.fidoconfig_env) env["FIDOCONFIG"] = dir / "config";
    const Result r = Post(args, env);
    EXPECT_EQ(r.code, c.code) << r.err;
    // For rows with no expected error the search is for an empty string and always succeeds; those
    // rows rest on the exit code and the stored message.
    EXPECT_NE(r.err.find(InDir(c.err, d)), std::string::npos) << r.err;
    if (*c.base != '\0') {
      EXPECT_EQ(ReadBack(InDir(c.base, d)).size(), 1u);
    }
    // The three logs are looked at in each case, so an entry written to the wrong one is caught as
    // well as a missing one. An empty name in the table equals none of them, which demands that no
    // log exists.
    for (const char* log : {"echotoss.log", "other.log", "cm.log"}) {
      SCOPED_TRACE(log);
      const bool written = std::string(c.log) == log;
      EXPECT_EQ(kwtest::FileExists(dir / log), written);
      if (written) {
        EXPECT_EQ(kwtest::ReadFile(dir / log), c.log_text);
      }
    }
    if (*c.base == '\0') {
      // A refused run must leave no base behind in spite of --create. For the toss log that cannot
      // be written, this means that the trouble has to be noticed before the message is stored.
      for (const char* file : {"stats.jhr", "sq.sqd", "netmail.sqd", "cm.jhr", "local"})
        EXPECT_FALSE(kwtest::FileExists(dir / file)) << file;
    }
  }
}

// A store that fails at any write says so on one line naming the base,
// with the base's reason (and the system's, when the base has it), never
// "no error".
TEST(PostTest, AFailedStoreNamesTheBaseAndItsReason) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    kwtest::TempDir dir;
    ASSERT_TRUE(kwtest::WriteFile(dir / "t.txt", "text\n"));
    const std::string id = BaseId(f, dir);
    ASSERT_EQ(Post({id, "--create", "--from", "K", "--orig", "2:5020/1", dir / "t.txt"}).code, 0);
    kwtest::FaultFileSystem fs;
    // The replacement serves the whole process, so it must be taken out again before fs goes out
    // of scope at the end of the round.
    kw::platform::SetFileSystem(&fs);
    bool fired = true;
    int failures = 0;
    // Each round lets the fault strike one step later, so it moves through the whole store. The
    // loop ends with the first run that finishes before its fault is due; the limit of 100 stops a
    // run that never gets that far.
    for (int64_t nth = 1; fired && nth < 100; ++nth) {
      SCOPED_TRACE(nth);
      fs.Arm(kwtest::FaultFileSystem::Fault::kFail, nth, ENOSPC);
      // The same base is used in all rounds, so each run also starts from whatever the failed run
      // before it left behind.
      const Result r = Post({id, "--from", "K", "--orig", "2:5020/1", dir / "t.txt"});
      fired = fs.fired();
      // A fault can strike and the post still succeed; such a round has no error line to check.
      if (r.code == 0) continue;
      ++failures;
      EXPECT_EQ(r.code, kw::kPostBaseError);
      EXPECT_EQ(r.err.rfind("kwibbler-post: " + id + " - ", 0), 0u) << r.err;
      // A single line end means that the reason fits on one line and no second message follows.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.find("no error"), std::string::npos) << r.err;
    }
    kw::platform::SetFileSystem(nullptr);
    // The last round must have run without its fault, or some later step was never tried.
    EXPECT_FALSE(fired) << "the store never got past its faults";
    // At least one fault must have made a post fail, or the checks inside the loop would never
    // have run.
    EXPECT_GT(failures, 0);
  }
}

// A MSGID state that cannot be kept is a warning beside the stored message,
// with the reason.
TEST(PostTest, AMsgIdStateThatCannotBeKeptIsAWarning) {
  kwtest::TempDir dir;
  ASSERT_TRUE(kwtest::WriteFile(dir / "t.txt", "text\n"));
  ASSERT_TRUE(kwtest::WriteFile(dir / "plain", "a file, not a directory"));
  const std::string id = std::string("S") + (dir / "base");
  // Post puts a usable state file into the environment, so the warning about this path shows that
  // --msgid-state goes before the variable.
  const Result r = Post({id, "--create", "--from", "K", "--orig", "2:5020/1", "--msgid-state",
                         dir / "plain/msgid", dir / "t.txt"});
  EXPECT_EQ(r.code, 0);
  // The path leads through a plain file, so the system's reason is "Not a directory" whoever runs
  // the test. The text is compared whole, so nothing else may be reported.
  EXPECT_EQ(r.err, "kwibbler-post: MSGID state " + (dir / "plain/msgid") +
                       " - Not a directory; serials kept apart by the clock alone\n");
  // The message is stored all the same, in keeping with the exit code of 0.
  EXPECT_EQ(ReadBack(id).size(), 1u);
}

}  // namespace
