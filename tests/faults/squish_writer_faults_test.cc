// The Squish writer under failing and vanishing disks and other writers: a
// store that fails leaves every byte as it was, a store or creation cut off
// at any change leaves a base the next post stores into with counts equal to
// the index records and one consistent frame chain, concurrent first posts
// all land in one base, and base files that are no files are refused
// before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "fault_support.h"
#include "msgbase/errors.h"
#include "squish/squish_base.h"
#include "squish/squish_format.h"

namespace kwfault {
namespace {

namespace fs = std::filesystem;
using Fault = kwtest::FaultFileSystem::Fault;
using kw::SquishBase;

std::vector<std::pair<std::string, std::string>> Files(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out.emplace_back(e.path().filename().string(),
                     e.is_regular_file() ? kwtest::ReadFile(e.path().string()) : "<not a file>");
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Body(int i, std::size_t size) {
  std::string text = "\x01MSGID: 2:5020/1 0000000" + std::to_string(i) + "\r";
  while (text.size() < size)
    text += std::string(60, static_cast<char>('a' + i % 26)) + "\r";
  return text;
}

// Stores message i on an open base.
bool Store(SquishBase& b, int i, std::size_t size = 100) {
  if (!b.CreateMsg()) return false;
  b.SetFrom("Sysop " + std::to_string(i));
  b.SetTo("All");
  b.SetSubj("Subject " + std::to_string(i));
  const std::string text = Body(i, size);
  kw::WriteFully(*b.GetText(), text.data(), text.size());
  const bool ok = b.WriteMsg();
  b.CloseMsg();
  return ok;
}

// What the post program does: open, or create when there is no data file;
// then one message, and the close.
bool Post(const std::string& path, int i, std::size_t size = 100) {
  SquishBase b;
  if (!b.OpenBase(path) && (b.GetError() != kw::kErrSqAbsentSqd || !b.CreateBase(path)))
    return false;
  const bool stored = Store(b, i, size);
  b.CloseBase();
  return stored;
}

// The base as a reader and a checker see it.
struct Shape {
  bool opened = false;
  uint32_t count = 0;
  uint32_t next_num = 0;
  std::vector<uint32_t> numbers;   // index order
  std::vector<std::string> texts;  // of the messages that load
  bool chain_ok = false;           // one consistent message chain
  std::string chain_fault;
};

Shape Look(const std::string& path) {
  Shape s;
  SquishBase b;
  b.SetReadOnly(true);
  s.opened = b.OpenBase(path);
  if (!s.opened) return s;
  s.count = b.BaseHeader().MessageCount;
  s.next_num = b.BaseHeader().NextMsgNum;
  const kw::SquishBaseHeader hdr = b.BaseHeader();
  for (b.SeekMsg(1); b.HasMsg(); b.NextMsg()) {
    if (b.OpenMsg()) s.texts.push_back(kwtest::TextOf(b));
  }
  b.CloseBase();
  const std::string sqd = kwtest::ReadFile(path + ".sqd");
  const std::string sqi = kwtest::ReadFile(path + ".sqi");
  std::set<uint32_t> indexed;
  for (std::size_t at = 0; at + 12 <= sqi.size(); at += 12) {
    kw::SquishIndexRecord rec;
    rec.Decode(reinterpret_cast<const uint8_t*>(sqi.data() + at));
    s.numbers.push_back(rec.IndexNum);
    indexed.insert(rec.FrameOffset);
  }
  // Forward from FirstFrame: every frame's PrevFrame is the one before, the
  // last is LastFrame, and every indexed frame is on the way.
  uint32_t prev = 0;
  uint32_t pos = hdr.FirstFrame;
  std::set<uint32_t> seen;
  while (pos != 0) {
    if (pos + 28 > sqd.size() || seen.count(pos) != 0) {
      s.chain_fault = "frame " + std::to_string(pos) + " outside the file or seen twice";
      return s;
    }
    kw::SquishFrameHeader f;
    f.Decode(reinterpret_cast<const uint8_t*>(sqd.data() + pos));
    if (f.FrameId != kw::kSqFrameId || f.PrevFrame != prev) {
      s.chain_fault =
          "frame " + std::to_string(pos) + " not linked back to " + std::to_string(prev);
      return s;
    }
    seen.insert(pos);
    prev = pos;
    pos = f.NextFrame;
  }
  if (prev != hdr.LastFrame) {
    s.chain_fault =
        "chain ends at " + std::to_string(prev) + ", LastFrame " + std::to_string(hdr.LastFrame);
    return s;
  }
  for (uint32_t off : indexed) {
    if (seen.count(off) == 0) {
      s.chain_fault = "indexed frame " + std::to_string(off) + " not in the chain";
      return s;
    }
  }
  s.chain_ok = true;
  return s;
}

// A base of 4 messages whose second one was deleted, so that its frame is
// free (60 lines: large enough for the messages stored into it).
void MakeFixture(const std::string& path) {
  SquishBase b;
  ASSERT_TRUE(b.CreateBase(path));
  for (int i = 1; i <= 4; ++i)
    ASSERT_TRUE(Store(b, i, i == 2 ? 4000 : 300));
  b.SeekMsg(2);
  ASSERT_TRUE(b.DeleteMsg());
  b.CloseBase();
}

struct Op {
  const char* name;
  bool on_fixture;
  std::function<bool(const std::string& path)> run;  // true: stored
  bool relinks_third = false;                        // moves or removes message 3 in the chain
};

bool Rewrite(const std::string& path, std::size_t size) {
  SquishBase b;
  if (!b.OpenBase(path)) return false;
  b.SeekMsg(3);
  bool ok = b.OpenMsg();
  if (ok) {
    b.SeekText(0);
    b.TruncateText();
    const std::string text = Body(9, size);
    kw::WriteFully(*b.GetText(), text.data(), text.size());
    ok = b.WriteMsg();
  }
  b.CloseBase();
  return ok;
}

const Op kOps[] = {
    {"creation and first post", false, [](const std::string& p) { return Post(p, 1); }},
    {"post appended", true, [](const std::string& p) { return Post(p, 5, 9000); }},
    {"post into a freed frame", true, [](const std::string& p) { return Post(p, 5, 1000); }},
    {"rewrite longer", true, [](const std::string& p) { return Rewrite(p, 6000); }, true},
    {"rewrite shorter", true, [](const std::string& p) { return Rewrite(p, 10); }, true},
    {"delete", true,
     [](const std::string& p) {
       SquishBase b;
       if (!b.OpenBase(p)) return false;
       b.SeekMsg(3);
       const bool ok = b.DeleteMsg();
       b.CloseBase();
       return ok;
     },
     true},
    {"header rewrite", true,
     [](const std::string& p) {
       SquishBase b;
       if (!b.OpenBase(p)) return false;
       b.SeekMsg(3);
       bool ok = b.OpenMsgHeader();
       b.SetSubj("Changed");
       ok = ok && b.WriteHeader();
       b.CloseBase();
       return ok;
     }},
};

class SquishWriterFaults : public ::testing::TestWithParam<Op> {
 protected:
  std::string Fresh() {
    fs::remove_all(dir_ / "w");
    fs::create_directories(dir_ / "w");
    if (GetParam().on_fixture) {
      for (const auto& e : fs::directory_iterator(dir_ / "fixture"))
        fs::copy(e.path(), dir_ / "w" / e.path().filename());
    }
    return dir_ / "w/area";
  }
  void SetUp() override {
    fs::create_directories(dir_ / "fixture");
    if (GetParam().on_fixture) MakeFixture(dir_ / "fixture/area");
  }
  kwtest::TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Squish, SquishWriterFaults, ::testing::ValuesIn(kOps),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

// A write that fails (or stores half its bytes) at any change: the store
// reports the failure and every file is as before. A failed creation leaves
// at most its empty index, which the next creation goes on from.
TEST_P(SquishWriterFaults, AFailedStoreLeavesEveryByteAsBefore) {
  struct Kind {
    Fault fault;
    int error;
  } const kinds[] = {{Fault::kFail, EIO}, {Fault::kFail, ENOSPC}, {Fault::kShort, ENOSPC}};
  for (const Kind& k : kinds) {
    for (int cut = 1;; ++cut) {
      SCOPED_TRACE("fault " + std::to_string(static_cast<int>(k.fault)) + " errno " +
                   std::to_string(k.error) + " at change " + std::to_string(cut));
      const std::string path = Fresh();
      const auto before = Files(dir_ / "w");
      kwtest::FaultFileSystem faults;
      bool stored = false;
      {
        kwtest::ScopedFileSystem installed(faults);
        faults.Arm(k.fault, cut, k.error);
        stored = GetParam().run(path);
      }
      if (!faults.fired()) {
        EXPECT_GT(cut, 1);
        break;
      }
      if (GetParam().on_fixture) {
        EXPECT_FALSE(stored);
        EXPECT_EQ(Files(dir_ / "w"), before);
      } else if (!stored) {
        // (A failed new directory for a directory that exists is no failure.)
        // Left: nothing, the empty index, or the whole empty base when the
        // store failed after the creation.
        const auto left = Files(dir_ / "w");
        const decltype(left) empty_index = {{"area.sqi", ""}};
        const Shape shape = Look(path);
        const bool empty_base = left.size() == 2 && left[0].second.size() == 256 && shape.opened &&
                                shape.count == 0 && shape.numbers.empty();
        EXPECT_TRUE(left.empty() || left == empty_index || empty_base);
        EXPECT_TRUE(Post(path, 2));
      }
      if (HasFailure()) return;
    }
  }
}

// Cut off at every change, as by a kill or a power cut: the base is absent or
// opens, its count is at most one above its records (the one cut between the
// header and the index write), no message it held is lost, and the next post
// stores into it and leaves count, records and chain in agreement.
TEST_P(SquishWriterFaults, ACutStoreLeavesABaseTheNextPostRepairs) {
  const Shape start = [&] {
    Fresh();
    return Look(dir_ / "w/area");
  }();
  int ahead = 0;
  for (int cut = 1;; ++cut) {
    SCOPED_TRACE("cut at change " + std::to_string(cut));
    const std::string path = Fresh();
    kwtest::FaultFileSystem faults;
    {
      kwtest::ScopedFileSystem installed(faults);
      faults.Arm(Fault::kCrash, cut);
      (void)GetParam().run(path);
    }
    if (!faults.fired()) break;
    const Shape cut_shape = Look(path);
    if (cut_shape.opened) {
      EXPECT_TRUE(cut_shape.count == cut_shape.numbers.size() ||
                  cut_shape.count == cut_shape.numbers.size() + 1)
          << cut_shape.count << " over " << cut_shape.numbers.size();
      if (cut_shape.count != cut_shape.numbers.size()) ++ahead;
    } else {
      EXPECT_FALSE(start.opened) << "the base no longer opens";
    }
    ASSERT_TRUE(Post(path, 7)) << "the next post fails";
    const Shape next = Look(path);
    EXPECT_EQ(next.count, next.numbers.size());
    // A rewritten or deleted message's neighbours' two links and its index
    // record are three writes: a cut between them leaves the chain out of
    // step around it (the message still reads, old or new, or is gone).
    const bool rewrite = GetParam().relinks_third;
    if (!rewrite) {
      EXPECT_TRUE(next.chain_ok) << next.chain_fault;
    }
    EXPECT_TRUE(std::is_sorted(next.numbers.begin(), next.numbers.end()));
    EXPECT_EQ(std::set<uint32_t>(next.numbers.begin(), next.numbers.end()).size(),
              next.numbers.size());
    EXPECT_GT(next.next_num, next.numbers.empty() ? 0 : next.numbers.back());
    EXPECT_EQ(next.texts.size(), next.numbers.size());
    for (const std::string& t : start.texts) {
      if (rewrite && t.find("00000003") != std::string::npos)
        continue;  // the message addressed, old or new
      EXPECT_NE(std::find(next.texts.begin(), next.texts.end(), t), next.texts.end())
          << "a message was lost";
    }
    EXPECT_NE(std::find(next.texts.begin(), next.texts.end(), Body(7, 100)), next.texts.end());
    if (HasFailure()) return;
  }
  // A store has one cut that leaves the count ahead (between its header and
  // its index write); a delete has its three last ones (index, freed frame,
  // header).
  EXPECT_LE(ahead, std::string(GetParam().name) == "delete" ? 3 : 1);
}

// Eight processes post into a base that does not exist yet, all at once:
// one base, holding all eight messages under eight numbers.
TEST(SquishConcurrentCreation, EightFirstPostsAllLandInOneBase) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    kwtest::TempDir dir;
    const std::string path = dir / "area";
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> kids;
    for (int i = 1; i <= 8; ++i) {
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        close(go[1]);
        char c;
        (void)!read(go[0], &c, 1);
        _exit(Post(path, i) ? 0 : 1);
      }
      kids.push_back(pid);
    }
    close(go[0]);
    close(go[1]);  // every child starts now
    for (pid_t pid : kids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Shape s = Look(path);
    ASSERT_TRUE(s.opened);
    EXPECT_EQ(s.numbers, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(s.count, 8u);
    EXPECT_EQ(s.texts.size(), 8u);
    EXPECT_TRUE(s.chain_ok) << s.chain_fault;
    for (int i = 1; i <= 8; ++i) {
      EXPECT_NE(std::find(s.texts.begin(), s.texts.end(), Body(i, 100)), s.texts.end()) << i;
    }
    if (HasFailure()) return;
  }
}

// A FIFO or a device in place of a base file: the post fails at once (never
// waits on the FIFO) and every other file keeps its bytes.
TEST(SquishSpecialFiles, APostIntoFifosAndDevicesFailsBeforeWriting) {
  struct Case {
    const char* name;
    const char* file;  // replaced in a whole base
    bool fifo;         // else a link to /dev/null
  };
  const Case cases[] = {
      {"FIFO as data file", "area.sqd", true},      {"FIFO as index", "area.sqi", true},
      {"FIFO as last-read file", "area.sql", true}, {"/dev/null as data file", "area.sqd", false},
      {"/dev/null as index", "area.sqi", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kwtest::TempDir dir;
    const std::string path = dir / "area";
    ASSERT_TRUE(Post(path, 1));
    fs::remove(dir / c.file);
    if (c.fifo) {
      ASSERT_EQ(mkfifo((dir / c.file).c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/null", dir / c.file);
    }
    const auto before = Files(dir.path());
    const bool last_read = std::string(c.file) == "area.sql";
    const int rc = InChild([&] {
      alarm(20);  // a wait on the FIFO ends the child with SIGALRM
      SquishBase b;
      if (!b.OpenBase(path)) return 2;
      b.SetLastRead(0, 5);
      CHILD_CHECK(b.GetLastRead(0) == 0);
      const bool stored = Store(b, 2);
      b.CloseBase();
      return stored ? 0 : 3;
    });
    // The last-read file is only skipped; the message itself is stored.
    // A FIFO is refused by the open, a device by the store.
    EXPECT_EQ(rc, last_read ? 0 : c.fifo ? 2 : 3);
    if (!last_read) {
      EXPECT_EQ(Files(dir.path()), before);
    }
  }
}

}  // namespace
}  // namespace kwfault
