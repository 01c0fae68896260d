// *.MSG reading when files are not what the scan saw: files removed during
// a walk (skipped, and at no cost of a directory listing), files that are
// there but cannot be read (a distinct error with its cause and the file's
// path), and files that are not ordinary files (refused unread, never
// waited on; never written into).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console_capture.h"
#include "descriptor_limit.h"
#include "fault_fs.h"
#include "fault_support.h"
#include "message_text.h"
#include "msgbase/errors.h"
#include "msgdir/msgdir_base.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "stats/run.h"

namespace kwfault {
namespace {

namespace fs = std::filesystem;
using kw::platform::Access;

std::string Trimmed(std::string p) {
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  return p;
}

// Passes everything to the real file system, counts directory listings, and
// makes opens of one path fail (open_errno) or reads of it fail
// (read_errno).
class ReadTwin final : public kwtest::PassThroughFileSystem {
 public:
  std::string path;
  int open_errno = 0;
  int read_errno = 0;
  int list_errno = 0;  // listings of path past the first list_after fail with it
  int list_after = 0;
  int listings = 0;

  int Open(const std::string& p, Access a, int& err) override {
    if (p == path && open_errno != 0) {
      err = open_errno;
      return -1;
    }
    const int fd = real().Open(p, a, err);
    if (p == path) bad_fd_ = fd;
    return fd;
  }
  void Close(int fd) override {
    if (fd == bad_fd_) bad_fd_ = -1;
    real().Close(fd);
  }
  std::size_t Read(int fd, void* buf, std::size_t count, int& err) override {
    if (fd == bad_fd_ && read_errno != 0) {
      err = read_errno;
      return 0;
    }
    return real().Read(fd, buf, count, err);
  }
  std::size_t ReadAt(int fd, void* buf, std::size_t count, int64_t offset, int& err) override {
    if (fd == bad_fd_ && read_errno != 0) {
      err = read_errno;
      return 0;
    }
    return real().ReadAt(fd, buf, count, offset, err);
  }
  void* OpenDir(const std::string& p, int& err) override {
    ++listings;
    if (list_errno != 0 && Trimmed(p) == Trimmed(path) && list_after-- <= 0) {
      err = list_errno;
      return nullptr;
    }
    return real().OpenDir(p, err);
  }

 private:
  int bad_fd_ = -1;
};

// The three ways a walk loads a message.
enum class Load { kOpenMsg, kOpenMsgHeader, kScanMsg };

bool LoadCurrent(kw::MsgDirBase& b, Load how) {
  switch (how) {
    case Load::kOpenMsg:
      return b.OpenMsg() && b.CloseMsg();
    case Load::kOpenMsgHeader:
      return b.OpenMsgHeader() && b.CloseMsg();
    case Load::kScanMsg: {
      kw::FtnAddress orig;
      std::string line;
      bool found = false;
      return b.ScanMsg("\x01TID:", orig, line, found);
    }
  }
  return false;
}

constexpr Load kLoads[] = {Load::kOpenMsg, Load::kOpenMsgHeader, Load::kScanMsg};

struct WalkResult {
  std::vector<int32_t> loaded;
  std::vector<int32_t> failed;
  std::set<int32_t> codes;
  std::set<int> causes;
};

WalkResult Walk(kw::MsgDirBase& b, Load how) {
  WalkResult r;
  for (b.SeekMsg(1); b.HasMsg(); b.NextMsg()) {
    if (LoadCurrent(b, how)) {
      r.loaded.push_back(b.GetMsgNum());
    } else {
      r.failed.push_back(b.GetMsgNum());
      r.codes.insert(b.GetError());
      r.causes.insert(b.GetSysErrno());
    }
  }
  return r;
}

// kwibbler over args on threads threads (one base read in ranges of one
// message), its consoles captured: the exit code and standard error.
struct ToolRun {
  int code = -1;
  std::string err;
};

ToolRun RunKwibblerCaptured(const std::vector<std::string>& args, int threads) {
  kwtest::Capture out, err;
  kw::platform::Console out_con(out.Sink(), {false, false});
  kw::platform::Console err_con(err.Sink(), {false, false});
  kw::RunIo io;
  io.out = &out_con;
  io.err = &err_con;
  io.threads = threads;
  io.split_from = 1;
  io.range_messages = 1;
  const int code = kw::RunKwibbler(args, io);
  return {code, err.bytes};
}

// Files removed after the scan, in lower and upper case names: the walk
// reports the others and goes on, each removed one fails as a message no
// longer there (ENOENT), and none of it lists the directory again.
TEST(MsgDirVanishedFiles, TheWalkSkipsThemWithoutListingTheDirectory) {
  for (const Load how : kLoads) {
    for (const bool read_only : {true, false}) {
      SCOPED_TRACE(static_cast<int>(how) * 2 + read_only);
      kwtest::TempDir dir;
      ASSERT_TRUE(MakeBase("M" + (dir / "area"), 6));
      fs::rename(dir / "area/4.MSG", dir / "area/4.msg");
      kw::MsgDirBase b;
      b.SetReadOnly(read_only);
      ASSERT_TRUE(b.OpenBase(dir / "area"));
      fs::remove(dir / "area/2.MSG");
      fs::remove(dir / "area/4.msg");
      fs::remove(dir / "area/6.MSG");
      ReadTwin twin;
      kwtest::ScopedFileSystem use(twin);
      const WalkResult r = Walk(b, how);
      EXPECT_EQ(r.loaded, (std::vector<int32_t>{1, 3, 5}));
      EXPECT_EQ(r.failed, (std::vector<int32_t>{2, 4, 6}));
      EXPECT_EQ(r.codes, std::set<int32_t>{kw::kErrMsgCreateStream});
      EXPECT_EQ(r.causes, std::set<int>{ENOENT});
      EXPECT_EQ(twin.listings, 0);
    }
  }
}

// Passes everything to the real file system, except that the file at path
// ends after its first limit bytes for every read (as a file another
// program cuts after it was opened), while its size stays the one the
// open saw.
class ShortTwin final : public kwtest::PassThroughFileSystem {
 public:
  std::string path;
  std::size_t limit = 0;

  int Open(const std::string& p, Access a, int& err) override {
    const int fd = real().Open(p, a, err);
    if (p == path) cut_fd_ = fd;
    return fd;
  }
  void Close(int fd) override {
    if (fd == cut_fd_) cut_fd_ = -1;
    real().Close(fd);
  }
  std::size_t ReadAt(int fd, void* buf, std::size_t count, int64_t offset, int& err) override {
    if (fd == cut_fd_) count = Cut(count, offset);
    return real().ReadAt(fd, buf, count, offset, err);
  }
  std::size_t Read(int fd, void* buf, std::size_t count, int& err) override {
    if (fd == cut_fd_) {
      const off_t at = ::lseek(fd, 0, SEEK_CUR);
      if (at >= 0) count = Cut(count, at);
    }
    return real().Read(fd, buf, count, err);
  }

 private:
  std::size_t Cut(std::size_t count, int64_t offset) const {
    const auto lim = static_cast<int64_t>(limit);
    return offset >= lim ? 0 : std::min<std::size_t>(count, static_cast<std::size_t>(lim - offset));
  }
  int cut_fd_ = -1;
};

// A message file that holds fewer bytes when read than its size said at the
// open: the header is zeros and the text empty when the header itself is
// cut, and otherwise the text keeps every whole 1024-byte piece before the
// cut and reads zeros from there on; the scan, the full load and the text
// the scan hands over agree, in read-only and read-write opens.
TEST(MsgDirShortFiles, AFileCutAfterItsOpenReadsAsTheStreamReadsIt) {
  constexpr std::size_t kHead = 190;
  std::string text;
  for (int i = 0; text.size() < 3000; ++i)
    text += "line " + std::to_string(i) + "\r";
  text.resize(3000);
  for (const std::size_t cut :
       {std::size_t{0}, std::size_t{100}, kHead - 1, kHead, kHead + 1, kHead + 1023, kHead + 1024,
        kHead + 1500, kHead + 2999, kHead + 3000, kHead + 3001}) {
    for (const bool read_only : {true, false}) {
      SCOPED_TRACE(std::to_string(cut) + (read_only ? " read-only" : " read-write"));
      kwtest::TempDir dir;
      ASSERT_TRUE(MakeBase("M" + (dir / "area"), 1));
      std::string bytes = kwtest::ReadFile(dir / "area/1.MSG");
      ASSERT_GE(bytes.size(), kHead);
      const std::string header = bytes.substr(0, kHead);
      ASSERT_TRUE(kwtest::WriteFile(dir / "area/1.MSG", header + text + std::string(1, '\0')));
      std::string want;
      if (cut >= kHead) {
        const std::size_t whole =
            cut - kHead >= text.size() ? text.size() : (cut - kHead) / 1024 * 1024;
        want = text.substr(0, whole) + std::string(text.size() - whole, '\0');
      }
      ShortTwin twin;
      twin.path = dir / "area/1.MSG";
      twin.limit = cut;
      kwtest::ScopedFileSystem use(twin);
      kw::MsgDirBase b;
      b.SetReadOnly(read_only);
      ASSERT_TRUE(b.OpenBase(dir / "area"));
      b.SeekMsg(1);
      kw::FtnAddress orig;
      std::string line;
      bool found = false;
      kw::ScanFields fields;
      ASSERT_TRUE(b.ScanMsgFields("\x01TID:", orig, line, found, fields));
      std::string joined;
      EXPECT_EQ(std::string(fields.JoinText(joined)), want);
      EXPECT_EQ(fields.subject.empty(), cut < kHead);
      ASSERT_TRUE(b.OpenMsg());
      EXPECT_EQ(kwtest::TextOf(b), want);
      std::string subject;
      b.GetSubj(subject);
      EXPECT_EQ(subject, std::string(fields.subject));
      EXPECT_TRUE(b.CloseMsg());
    }
  }
}

// The listing and the loads of an area are the same whether the area's
// directory is held open (the real file system) or every file goes by path
// (another file system installed): links to files count, dangling links,
// links to directories, hidden names and directories do not, and every
// message reads the same.
TEST(MsgDirListing, TheDirectoryHeldOpenListsAndReadsAsThePathsDo) {
  kwtest::TempDir dir;
  const std::string area = dir / "area";
  ASSERT_TRUE(MakeBase("M" + area, 4));
  fs::rename(area + "/2.MSG", area + "/2.msg");
  fs::rename(area + "/4.MSG", dir / "elsewhere.MSG");
  fs::create_symlink(dir / "elsewhere.MSG", area + "/4.MSG");
  fs::create_symlink(dir / "gone.MSG", area + "/5.MSG");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "sub", area + "/6.MSG");
  fs::create_directory(area + "/7.MSG");
  ASSERT_TRUE(kwtest::WriteFile(area + "/.8.MSG", kwtest::ReadFile(area + "/1.MSG")));
  std::map<bool, std::vector<std::string>> texts;
  std::map<bool, std::vector<int32_t>> numbers;
  std::map<bool, int32_t> counts;
  for (const bool by_path : {false, true}) {
    SCOPED_TRACE(by_path);
    kwtest::PassThroughFileSystem twin;
    std::optional<kwtest::ScopedFileSystem> use;
    if (by_path) use.emplace(twin);
    kw::MsgDirBase b;
    b.SetReadOnly(true);
    ASSERT_TRUE(b.OpenBase(area));
    counts[by_path] = b.GetMsgCount();
    for (b.SeekMsg(1); b.HasMsg(); b.NextMsg()) {
      numbers[by_path].push_back(b.GetMsgNum());
      ASSERT_TRUE(b.OpenMsg()) << b.GetMsgNum();
      texts[by_path].push_back(kwtest::TextOf(b));
      EXPECT_TRUE(b.CloseMsg());
      kw::FtnAddress orig;
      std::string line;
      bool found = false;
      kw::ScanFields fields;
      ASSERT_TRUE(b.ScanMsgFields("\x01TID:", orig, line, found, fields));
      std::string joined;
      EXPECT_EQ(std::string(fields.JoinText(joined)), texts[by_path].back());
    }
  }
  EXPECT_EQ(numbers[false], (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(counts[false], 4);
  EXPECT_EQ(numbers[true], numbers[false]);
  EXPECT_EQ(counts[true], counts[false]);
  EXPECT_EQ(texts[true], texts[false]);
}

// An area whose listing fails once its directory was found is not an empty
// area: the open (and the creation over it) fails with the cause, and
// kwibbler names it and ends with an error.
TEST(MsgDirListing, ADirectoryThatCannotBeListedFailsTheOpen) {
  kwtest::TempDir dir;
  const std::string area = dir / "area";
  ASSERT_TRUE(MakeBase("M" + area, 3));
  ReadTwin twin;
  twin.path = area;
  twin.list_errno = EIO;
  kwtest::ScopedFileSystem use(twin);
  for (const bool create : {false, true}) {
    kw::MsgDirBase b;
    twin.list_after = 1;  // the look for the directory lists it first
    EXPECT_FALSE(create ? b.CreateBase(area) : b.OpenBase(area)) << create;
    EXPECT_EQ(b.GetError(), kw::kErrMsgReadFile);
    EXPECT_EQ(b.GetSysErrno(), EIO);
  }
  twin.list_after = 1;
  const std::string report = dir / "report";
  const ToolRun run = RunKwibblerCaptured({"M" + area, "/O:" + report}, 1);
  EXPECT_NE(run.code, 0);
  EXPECT_NE(run.err.find("M" + area + " - (msg) can't read message file\n"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(report));
  twin.list_errno = 0;
  kw::MsgDirBase b;
  ASSERT_TRUE(b.OpenBase(area));
  EXPECT_EQ(b.GetMsgCount(), 3);
}

// At the descriptor limit: with one descriptor free (the one the held
// directory takes) every message still reads, by each way of loading; with
// none the open fails with that cause.
TEST(MsgDirListing, OneFreeDescriptorReadsTheWholeArea) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "descriptor limits and the leak checker";
#endif
  kwtest::TempDir dir;
  const std::string area = dir / "area";
  ASSERT_TRUE(MakeBase("M" + area, 5));
  for (const Load how : kLoads) {
    SCOPED_TRACE(static_cast<int>(how));
    kw::MsgDirBase b;
    b.SetReadOnly(true);
    WalkResult r;
    {
      kwtest::DescriptorLimit limit(1);
      ASSERT_TRUE(limit.ok());
      ASSERT_TRUE(b.OpenBase(area));
      r = Walk(b, how);
    }
    EXPECT_EQ(r.loaded, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(r.failed, std::vector<int32_t>{});
  }
  kw::MsgDirBase b;
  bool opened = true;
  {
    kwtest::DescriptorLimit limit(0);
    ASSERT_TRUE(limit.ok());
    opened = b.OpenBase(area);
  }
  EXPECT_FALSE(opened);
  EXPECT_EQ(b.GetSysErrno(), EMFILE);
}

// A file that is there but cannot be opened or read fails with its own code
// and the system's cause, names itself through MsgFilePath, and the walk
// reads the rest.
TEST(MsgDirUnreadableFiles, FailWithTheirCauseAndTheWalkGoesOn) {
  struct Case {
    const char* name;
    int open_errno;
    int read_errno;
  };
  const Case cases[] = {
      {"open refused", EACCES, 0},
      {"open I/O error", EIO, 0},
      {"read I/O error", 0, EIO},
  };
  for (const Case& c : cases) {
    for (const Load how : kLoads) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(how)));
      kwtest::TempDir dir;
      ASSERT_TRUE(MakeBase("M" + (dir / "area"), 3));
      fs::rename(dir / "area/2.MSG", dir / "area/2.msg");
      kw::MsgDirBase b;
      b.SetReadOnly(true);
      ASSERT_TRUE(b.OpenBase(dir / "area"));
      ReadTwin twin;
      twin.path = dir / "area/2.msg";
      twin.open_errno = c.open_errno;
      twin.read_errno = c.read_errno;
      kwtest::ScopedFileSystem use(twin);
      const WalkResult r = Walk(b, how);
      EXPECT_EQ(r.loaded, (std::vector<int32_t>{1, 3}));
      EXPECT_EQ(r.failed, (std::vector<int32_t>{2}));
      EXPECT_EQ(r.codes, std::set<int32_t>{kw::kErrMsgReadFile});
      EXPECT_EQ(r.causes, std::set<int>{c.open_errno != 0 ? c.open_errno : c.read_errno});
      EXPECT_EQ(b.MsgFilePath(2), dir / "area/2.msg");
      EXPECT_EQ(b.GetText(), nullptr);
    }
  }
}

// kwibbler names a message the system would not let it read, once, on
// standard error, and reports the rest; one that vanished says nothing.
// One thread, and ranges of one message on four threads, say the same.
TEST(MsgDirUnreadableFiles, KwibblerNamesThemAndReportsTheRest) {
  kwtest::TempDir dir;
  ASSERT_TRUE(MakeBase("M" + (dir / "area"), 4));
  fs::rename(dir / "area/2.MSG", dir / "area/2.msg");
  const std::string id = "M" + (dir / "area");
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    ReadTwin twin;
    twin.path = dir / "area/2.msg";
    twin.open_errno = EACCES;
    kwtest::ScopedFileSystem use(twin);
    const std::string report = dir / ("report" + std::to_string(threads));
    const ToolRun run = RunKwibblerCaptured({id, "/O:" + report}, threads);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, id + " message 2 not read - (msg) can't read message file (" +
                           std::strerror(EACCES) + ")\n");
    EXPECT_TRUE(fs::exists(report));
  }
}

// A real mode-000 file, where the process is not root (root reads it).
TEST(MsgDirUnreadableFiles, AModeZeroFileOutsideRoot) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads a mode-000 file";
  kwtest::TempDir dir;
  ASSERT_TRUE(MakeBase("M" + (dir / "area"), 2));
  ASSERT_EQ(chmod((dir / "area/1.MSG").c_str(), 0), 0);
  kw::MsgDirBase b;
  b.SetReadOnly(true);
  ASSERT_TRUE(b.OpenBase(dir / "area"));
  const WalkResult r = Walk(b, Load::kScanMsg);
  EXPECT_EQ(r.loaded, (std::vector<int32_t>{2}));
  EXPECT_EQ(r.codes, std::set<int32_t>{kw::kErrMsgReadFile});
  EXPECT_EQ(r.causes, std::set<int>{EACCES});
}

// What can stand in an area in place of an ordinary file.
enum class Special { kFifo, kDirectory, kDevice };

void MakeSpecial(Special s, const std::string& path) {
  switch (s) {
    case Special::kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
      break;
    case Special::kDirectory:
      ASSERT_TRUE(fs::create_directory(path));
      break;
    case Special::kDevice:
      fs::create_symlink("/dev/null", path);
      break;
  }
}

const struct {
  const char* name;
  Special kind;
  int cause;  // what reading or writing it gives
} kSpecials[] = {
    {"FIFO", Special::kFifo, EINVAL},
    {"directory", Special::kDirectory, EISDIR},
    {"device", Special::kDevice, EINVAL},
};

// Each case runs in a child with an alarm, so that a wait on a FIFO fails
// the test instead of hanging it.
int Bounded(const std::function<int()>& fn) {
  return InChild([&] {
    alarm(20);
    return fn();
  });
}

// A FIFO, directory or device under a message's name: the scan does not
// count it, a new message steps over its number (it is never written into),
// and one put in place of a message after the scan is refused unread, in a
// read-write open too (where a FIFO open for reading and writing would
// otherwise wait forever for data).
TEST(MsgDirSpecialFiles, AreNeitherCountedNorReadNorWritten) {
  for (const auto& s : kSpecials) {
    SCOPED_TRACE(s.name);
    kwtest::TempDir dir;
    const std::string area = dir / "area";
    ASSERT_TRUE(MakeBase("M" + area, 2));
    MakeSpecial(s.kind, area + "/3.MSG");
    const int rc = Bounded([&] {
      kw::MsgDirBase b;
      CHILD_CHECK(b.OpenBase(area));
      CHILD_CHECK(b.GetMsgCount() == 2 && b.GetHighMsg() == 2);
      CHILD_CHECK(b.CreateMsg());
      b.WriteLine("new");
      CHILD_CHECK(b.WriteMsg());
      CHILD_CHECK(b.GetMsgNum() == 4);
      CHILD_CHECK(b.CloseMsg());
      // 1.MSG turned into the same kind of file after the scan.
      fs::remove(area + "/1.MSG");
      MakeSpecial(s.kind, area + "/1.MSG");
      for (const Load how : kLoads) {
        b.SetMsgNum(1);
        CHILD_CHECK(!LoadCurrent(b, how));
        CHILD_CHECK(b.GetError() == kw::kErrMsgReadFile);
        CHILD_CHECK(b.GetSysErrno() == s.cause);
      }
      return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(fs::exists(fs::symlink_status(area + "/3.MSG")));
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(area + "/3.MSG")));
    if (s.kind == Special::kDirectory) {
      EXPECT_TRUE(fs::is_empty(area + "/3.MSG"));
    }
    EXPECT_EQ(kwtest::ReadAll("M" + area).size(), 2u);  // 2.MSG and the new 4.MSG
  }
}

// A lastread that is a FIFO, directory or device: reading gives 0, writing
// is refused before any byte is written, both with kErrMsgLastRead and the
// cause, and neither waits.
TEST(MsgDirSpecialFiles, LastReadThatIsNoOrdinaryFileIsRefused) {
  for (const auto& s : kSpecials) {
    SCOPED_TRACE(s.name);
    kwtest::TempDir dir;
    const std::string area = dir / "area";
    ASSERT_TRUE(MakeBase("M" + area, 1));
    MakeSpecial(s.kind, area + "/lastread");
    const int rc = Bounded([&] {
      kw::MsgDirBase b;
      CHILD_CHECK(b.OpenBase(area));
      CHILD_CHECK(b.GetLastRead(0) == 0);
      CHILD_CHECK(b.GetError() == kw::kErrMsgLastRead);
      CHILD_CHECK(b.GetSysErrno() == s.cause);
      b.SetError(kw::kErrNone);
      b.SetLastRead(0, 7);
      CHILD_CHECK(b.GetError() == kw::kErrMsgLastRead);
      CHILD_CHECK(b.GetSysErrno() == s.cause);
      return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(area + "/lastread")));
    if (s.kind == Special::kDirectory) {
      EXPECT_TRUE(fs::is_empty(area + "/lastread"));
    }
  }
}

}  // namespace
}  // namespace kwfault
