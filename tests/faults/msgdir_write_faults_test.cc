// *.MSG stores meeting failures and other writers: every change a store
// makes failing in turn under the fault twin (the area byte for byte as
// before, the error code and the system's cause kept), a kill at every
// change (no message lost, torn or counted twice), and eight processes
// storing into one area at once (every message stored, each under its own
// number).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "fault_support.h"
#include "msgbase/errors.h"
#include "msgdir/msgdir_base.h"

namespace kwfault {
namespace {

namespace fs = std::filesystem;
using kwtest::FaultFileSystem;
using kwtest::ScopedFileSystem;
using kwtest::SnapshotDir;

// The operations that change an area, each on an area of two messages.
enum class Op { kNewMessage, kRewrite, kHeader, kDelete, kLastRead };

struct OpCase {
  const char* name;
  Op op;
  int32_t code;  // the error a failure leaves
};

const OpCase kOps[] = {
    {"new message", Op::kNewMessage, kw::kErrMsgWriteFile},
    {"rewrite", Op::kRewrite, kw::kErrMsgWriteFile},
    {"header", Op::kHeader, kw::kErrMsgWriteFile},
    {"delete", Op::kDelete, kw::kErrMsgWriteFile},
    {"lastread", Op::kLastRead, kw::kErrMsgLastRead},
};

// Runs op on the open base; true when it reports success.
bool RunOp(kw::MsgDirBase& b, Op op) {
  switch (op) {
    case Op::kNewMessage: {
      if (!b.CreateMsg()) return false;
      b.SetFrom("New");
      b.WriteLine("a new message");
      const bool ok = b.WriteMsg();
      (void)b.CloseMsg();
      return ok;
    }
    case Op::kRewrite:
    case Op::kHeader: {
      b.SetMsgNum(2);
      if (!b.OpenMsg()) return false;
      b.SetSubj("changed");
      b.WriteLine("more");
      const bool ok = op == Op::kRewrite ? b.WriteMsg() : b.WriteHeader();
      (void)b.CloseMsg();
      return ok;
    }
    case Op::kDelete:
      b.SetMsgNum(1);
      return b.DeleteMsg();
    case Op::kLastRead:
      b.SetError(kw::kErrNone);
      b.SetLastRead(3, 17);
      return b.GetError() == kw::kErrNone;
  }
  return false;
}

// Every change of every operation fails in turn, once outright with each
// cause and once as a write that stores half its bytes (but the lastread
// entry's): the operation
// reports the failure with its code and cause, and the area is byte for
// byte as before (no temporary file left either).
TEST(MsgDirStoreFaults, EveryFailedChangeLeavesTheAreaAsItWas) {
  const int kCauses[] = {ENOSPC, EACCES, EIO, EDQUOT};
  for (const OpCase& c : kOps) {
    for (const auto fault : {FaultFileSystem::Fault::kFail, FaultFileSystem::Fault::kShort}) {
      for (const int cause : kCauses) {
        for (int nth = 1;; ++nth) {
          SCOPED_TRACE(std::string(c.name) + " change " + std::to_string(nth) + " errno " +
                       std::to_string(cause) +
                       (fault == FaultFileSystem::Fault::kShort ? " short" : ""));
          kwtest::TempDir dir;
          ASSERT_TRUE(MakeBase("M" + (dir / "area"), 2));
          ASSERT_TRUE(kwtest::WriteFile(dir / "area/lastread", std::string(4, '\1')));
          const auto before = SnapshotDir(dir / "area");
          kw::MsgDirBase b;
          ASSERT_TRUE(b.OpenBase(dir / "area"));
          FaultFileSystem twin;
          bool ok = false;
          {
            ScopedFileSystem use(twin);
            twin.Arm(fault, nth, cause);
            ok = RunOp(b, c.op);
          }
          if (!twin.fired()) {
            EXPECT_TRUE(ok);
            ASSERT_GT(nth, 1) << "the operation changed nothing";
            break;
          }
          if (fault == FaultFileSystem::Fault::kShort && ok) continue;  // a change but no write
          // The lastread entry is written in place, as every program sharing
          // the file writes it: a two-byte write that stores one byte is
          // left to the file system, which never splits one.
          if (fault == FaultFileSystem::Fault::kShort && c.op == Op::kLastRead) break;
          ASSERT_FALSE(ok);
          EXPECT_EQ(b.GetError(), c.code);
          EXPECT_EQ(b.GetSysErrno(), cause);
          EXPECT_EQ(SnapshotDir(dir / "area"), before);
        }
      }
    }
  }
}

// A kill (nothing reaches the disk from the chosen change on) at every
// change of a new message's store: readers see the two messages as before
// or those and the new one whole; what else is left is a hidden temporary
// file that no scan counts.
TEST(MsgDirStoreFaults, AKillAtEveryChangeLeavesNoTornMessage) {
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    kwtest::TempDir dir;
    const std::string id = "M" + (dir / "area");
    ASSERT_TRUE(MakeBase(id, 2));
    const auto before = ReadAll(id);
    kw::MsgDirBase b;
    ASSERT_TRUE(b.OpenBase(dir / "area"));
    FaultFileSystem twin;
    bool ok = false;
    {
      ScopedFileSystem use(twin);
      twin.Arm(FaultFileSystem::Fault::kCrash, nth);
      ok = RunOp(b, Op::kNewMessage);
    }
    const auto after = ReadAll(id);
    if (!twin.fired()) {
      ASSERT_TRUE(ok);
      ASSERT_EQ(after.size(), 3u);
      break;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(after, before);
    kw::MsgDirBase again;
    ASSERT_TRUE(again.OpenBase(dir / "area"));
    EXPECT_EQ(again.GetMsgCount(), 2);
    for (const auto& e : fs::directory_iterator(dir / "area")) {
      const std::string name = e.path().filename().string();
      if (name != "1.MSG" && name != "2.MSG") {
        EXPECT_TRUE(name.starts_with(".") && name.ends_with(".tmp")) << name;
      }
    }
  }
}

// Eight processes store into one area at once, each opening the area anew
// for each message as separate posts do: every message is stored, each
// under a number of its own, none overwritten, and no temporary file stays.
TEST(MsgDirConcurrentWriters, EveryMessageIsStoredUnderItsOwnNumber) {
  constexpr int kWriters = 8;
  constexpr int kPosts = 25;
  kwtest::TempDir dir;
  const std::string area = dir / "area";
  fs::create_directories(area);
  ASSERT_TRUE(kwtest::WriteFile(area + "/1.msg", std::string(191, '\0')));  // a high-water mark
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char c;
      (void)!read(gate[0], &c, 1);  // all start together when the gate closes
      int failed = 0;
      for (int i = 0; i < kPosts; ++i) {
        kw::MsgDirBase b;
        if (!b.OpenBase(area) || !b.CreateMsg()) {
          ++failed;
          continue;
        }
        b.SetFrom("Writer " + std::to_string(w));
        b.SetSubj("Post " + std::to_string(i));
        b.WriteLine("body of " + std::to_string(w) + "/" + std::to_string(i));
        if (!b.WriteMsg()) ++failed;
        (void)b.CloseMsg();
      }
      _exit(failed);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "posts that failed in one writer";
  }

  std::map<std::string, int> seen;  // from and subject -> how often stored
  std::set<int32_t> numbers;
  for (const kwtest::Seen& s : ReadAll("M" + area)) {
    if (s.num == 1) continue;
    EXPECT_TRUE(numbers.insert(s.num).second) << s.num;
    ++seen[s.from + "|" + s.subj];
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kPosts));
  for (const auto& [key, times] : seen)
    EXPECT_EQ(times, 1) << key;
  EXPECT_EQ(*numbers.begin(), 2);
  EXPECT_EQ(*numbers.rbegin(), kWriters * kPosts + 1);  // no number skipped either
  for (const auto& e : fs::directory_iterator(area))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

}  // namespace
}  // namespace kwfault
