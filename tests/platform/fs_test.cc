// Tests of the Linux file-system layer: case lookup, path expansion,
// wildcards, DOS times, transfers that are interrupted or partial, and the
// errno mapping.
#include "platform/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <set>
#include <string>
#include <thread>

#include "lock_holder.h"
#include "test_files.h"

namespace kw::platform {
namespace {

// Checks the file-system layer against real files, pipes and a second process, and its conversions
// of paths, patterns, times and errno values against tables. The file calls report failure by
// their return value and leave an errno value in err, which the DosError functions turn into a DOS
// code. Opening, removing and making directories match names without regard to case, so a test can
// ask for another spelling than the one on disk. Descriptors that were opened are handed back with
// CloseFile, and a lock is tried on an open descriptor.
TEST(ResolveCaseTest, FindsOtherSpellingsDeterministically) {
  kwtest::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "Echo").c_str(), 0777), 0);
  // BASE.JDX and Base.jdx both match a request for base.JDX and neither matches exactly. "A"
  // (0x41) sorts before "a" (0x61), so BASE.JDX wins whatever order the directory is read in. The
  // set needs a file system that tells case apart.
  for (const char* name : {"Echo/base.jhr", "Echo/BASE.JDX", "Echo/Base.jdx", "Echo/1.msg",
                           "Echo/dup.txt", "Echo/DUP.TXT"}) {
    ASSERT_TRUE(kwtest::WriteFile(dir / name, "x"));
  }
  struct Case {
    std::string ask;
    std::string want;
  };
  const Case cases[] = {
      {"Echo/base.jhr", "Echo/base.jhr"},  // exact
      {"ECHO/BASE.JHR", "Echo/base.jhr"},  // every component
      {"echo\\1.MSG", "Echo/1.msg"},       // backslashes
      {"echo/base.JDX", "Echo/BASE.JDX"},  // lowest in byte order
      {"Echo/DUP.TXT", "Echo/DUP.TXT"},    // exact wins over the others
      {"Echo/dup.txt", "Echo/dup.txt"},
      {"ECHO/new.jlr", "Echo/new.jlr"},  // missing name keeps its spelling
      {"nodir/BASE.JHR", "nodir/BASE.JHR"},
      {"ECHO/./BASE.JHR", "Echo/./base.jhr"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolveCase(dir / c.ask), dir / c.want) << c.ask;
  EXPECT_EQ(ResolveCase(""), "");
}

TEST(ExpandPathTest, MakesPathsAbsoluteAndRemovesDotsTextually) {
  char cwd_buf[4096];
  ASSERT_NE(::getcwd(cwd_buf, sizeof cwd_buf), nullptr);
  // In the root directory getcwd gives "/", and adding "/x/y" to it would make two slashes; an
  // empty prefix avoids that.
  const std::string cwd = std::string(cwd_buf) == "/" ? "" : cwd_buf;
  struct Case {
    std::string in;
    std::string want;
  };
  // The paths need not exist, as only their text is worked on. In "/a/../../b" the first ".."
  // removes "a" and the second finds nothing left to remove, so the result stays at the root as
  // "/b". A trailing slash is kept.
  const Case cases[] = {
      {"/", "/"},           {"/a/b", "/a/b"},        {"/a/b/", "/a/b/"}, {"\\a\\b\\", "/a/b/"},
      {"/a/../../b", "/b"}, {"/a/./b//c", "/a/b/c"}, {"/..", "/"},       {"x/y", cwd + "/x/y"},
      {"", cwd + "/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExpandPath(c.in), c.want) << c.in;
}

TEST(MatchWildcardTest, DosLikeAndCaseInsensitive) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // As in DOS, "*.*" also matches a name without a dot and "base.*" matches "base", yet "*.MSG"
  // does not match "msg". Each "?" takes exactly one character. For "*x" against "xxxx" the star
  // has to take three characters, so stopping at the first "x" would miss the match.
  const Case cases[] = {
      {"*.MSG", "1.msg", true},
      {"*.MSG", "1.msgx", false},
      {"*.MSG", "msg", false},
      {"*.*", "noext", true},
      {"*.*", ".hidden", true},
      {"*.*", "a.b.c", true},
      {"*", "", true},
      {"?", "", false},
      {"?.msg", "12.msg", false},
      {"??.msg", "12.MSG", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"base.*", "base", true},
      {"base.*", "base.jhr", true},
      {"base.*", "basex", false},
      {"LASTREAD", "lastread", true},
      {"", "x", false},
      {"*x", "xxxx", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

TEST(DosDateTimeTest, PacksLocalTimeAndClampsToTheDosRange) {
  struct tm tm = {};
  tm.tm_year = 2000 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  // With -1 mktime works out for itself whether summer time applies, so the expected clock fields
  // hold in the local time zone of the run.
  tm.tm_isdst = -1;
  const time_t t = ::mktime(&tm);
  // The date fills the upper 16 bits and the time the lower 16. Years count from 1980, so 2000 is
  // stored as 20; seconds count in steps of two, so 59 is stored as 29.
  EXPECT_EQ(DosDateTime(t),
            (((20u << 9) | (12u << 5) | 31u) << 16) | (23u << 11) | (59u << 5) | 29u);
  // The year has seven bits, so the range runs from 1980-01-01 00:00:00 to 2107-12-31 23:59:58.
  // Times outside it must stop at the nearer end and not wrap round. The values of 2^62 seconds
  // lie beyond the years that a struct tm can hold, so the clamp has to cope with a failed
  // conversion too.
  const uint32_t earliest = ((1u << 5) | 1u) << 16;
  const uint32_t latest = (((127u << 9) | (12u << 5) | 31u) << 16) | (23u << 11) | (59u << 5) | 29u;
  EXPECT_EQ(DosDateTime(0), earliest);
  EXPECT_EQ(DosDateTime(-(int64_t{1} << 62)), earliest);
  EXPECT_EQ(DosDateTime(int64_t{1} << 62), latest);
  EXPECT_EQ(DosDateTime(int64_t{5000000000}), latest);  // year 2128
}

TEST(DosErrorTest, MapsErrnoValues) {
  struct Case {
    int err;
    bool writing;
    int code;
  };
  // The direction matters for some values: ENOSPC is 101 when writing and 112 otherwise, while EIO
  // and EPROTO are 101 when writing and 100 when reading. EROFS gives 19 either way.
  const Case cases[] = {
      {0, false, 0},       {ENOENT, false, 2},   {ENOTDIR, false, 3}, {ENAMETOOLONG, true, 3},
      {EMFILE, false, 4},  {ENFILE, true, 4},    {EACCES, false, 5},  {EPERM, true, 5},
      {EISDIR, true, 5},   {EBADF, true, 6},     {EROFS, true, 19},   {EROFS, false, 19},
      {ENOSPC, true, 101}, {EFBIG, true, 101},   {EDQUOT, true, 101}, {ENOSPC, false, 112},
      {EEXIST, false, 80}, {EINVAL, false, 87},  {EBUSY, false, 32},  {EIO, false, 100},
      {EIO, true, 101},    {EPROTO, false, 100}, {EPROTO, true, 101},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromErrno(c.err, c.writing), c.code) << c.err << " " << c.writing;
  }
}

TEST(DosErrorTest, MissingFileIsTwoAndMissingDirectoryIsThree) {
  kwtest::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "Area").c_str(), 0777), 0);
  ASSERT_TRUE(kwtest::WriteFile(dir / "plain", "x"));
  // ENOENT alone does not tell whether the file or its directory is missing, so the path decides.
  // An existing directory, in another case or after a backslash too, gives 2; a missing one, or a
  // plain file in its place, gives 3. EACCES keeps its own code although nodir is missing.
  EXPECT_EQ(DosErrorForPath(ENOENT, dir / "Area/missing.out", true), 2);
  EXPECT_EQ(DosErrorForPath(ENOENT, dir / "AREA\\missing.out", true), 2);
  EXPECT_EQ(DosErrorForPath(ENOENT, dir / "nodir/missing.out", true), 3);
  EXPECT_EQ(DosErrorForPath(ENOENT, dir / "plain/missing.out", false), 3);
  EXPECT_EQ(DosErrorForPath(EACCES, dir / "nodir/x", false), 5);

  // The errno an actual open leaves behind.
  int err = 0;
  EXPECT_EQ(OpenFile(dir / "nodir/x.out", Access::kCreate, err), -1);
  EXPECT_EQ(DosErrorForPath(err, dir / "nodir/x.out", true), 3);
  EXPECT_EQ(OpenFile(dir / "Area/x.lst", Access::kRead, err), -1);
  EXPECT_EQ(DosErrorForPath(err, dir / "Area/x.lst", false), 2);
  // Going through a plain file as if it were a directory makes the system answer ENOTDIR, where
  // the missing directory above gave ENOENT; both must end as 3.
  EXPECT_EQ(OpenFile(dir / "plain/x", Access::kRead, err), -1);
  EXPECT_EQ(DosErrorForPath(err, dir / "plain/x", false), 3);
}

TEST(OpenFileTest, OpensWithoutCreatingAndRefusesDirectories) {
  kwtest::TempDir dir;
  int err = 0;
  // kCreate is left out because it would make the file; the check after the loop shows that the
  // other three did not.
  for (Access a : {Access::kRead, Access::kWrite, Access::kReadWrite}) {
    EXPECT_EQ(OpenFile(dir / "none", a, err), -1);
    EXPECT_EQ(err, ENOENT);
  }
  EXPECT_FALSE(kwtest::FileExists(dir / "none"));
  // Linux itself lets a directory be opened for reading, so EISDIR for kRead has to come from a
  // check in OpenFile.
  for (Access a : {Access::kRead, Access::kWrite, Access::kReadWrite, Access::kCreate}) {
    EXPECT_EQ(OpenFile(dir.path(), a, err), -1);
    EXPECT_EQ(err, EISDIR);
  }
}

// OpenRegularFile opens ordinary files only: a FIFO (with and without a
// reader on its other end), a device and a directory are refused at once
// in every access, and nothing is written into them. resolve_case false
// takes the name exactly as written.
TEST(OpenFileTest, OpenRegularFileRefusesEverythingButOrdinaryFiles) {
  kwtest::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  // A link to /dev/null provides a device in the test's directory without the privileges that
  // mknod asks for.
  ASSERT_EQ(symlink("/dev/null", (dir / "device").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "dir").c_str(), 0777), 0);
  kwtest::WriteFile(dir / "File", "data");
  const struct {
    std::string name;
    int err;
  } refused[] = {{"fifo", EINVAL}, {"device", EINVAL}, {"dir", EISDIR}};
  for (Access a : {Access::kRead, Access::kWrite, Access::kReadWrite}) {
    for (const auto& r : refused) {
      SCOPED_TRACE(r.name + " " + std::to_string(static_cast<int>(a)));
      int err = 0;
      EXPECT_EQ(OpenRegularFile(dir / r.name, a, err), -1);
      EXPECT_EQ(err, r.err);
    }
    // With a reader holding the FIFO open, a write-only open succeeds at the
    // system level and is refused all the same.
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets this end open at once; a blocking open would wait here for a writer that
    // never comes.
    ASSERT_GE(reader, 0);
    int err = 0;
    EXPECT_EQ(OpenRegularFile(dir / "fifo", a, err), -1);
    EXPECT_EQ(err, EINVAL);
    char c;
    // With no writer left, an empty FIFO reads as 0. A byte left behind would give 1, and a writer
    // still holding it open would give -1.
    EXPECT_EQ(::read(reader, &c, 1), 0);  // nothing was written into it
    ::close(reader);

    // The name on disk is "File", so this open succeeds only through the lookup in any case, and
    // the exact lookup that follows finds nothing.
    const int fd = OpenRegularFile(dir / "file", a, err);
    EXPECT_GE(fd, 0);
    CloseFile(fd);
    EXPECT_EQ(OpenRegularFile(dir / "file", a, err, /*resolve_case=*/false), -1);
    EXPECT_EQ(err, ENOENT);
  }
  // The file was opened for writing in two of the rounds, so unchanged contents show that opening
  // does not truncate it.
  EXPECT_EQ(kwtest::ReadFile(dir / "File"), "data");
}

TEST(OpenFileTest, ReadOnlyFilesInReadOnlyDirectoriesOpenForReading) {
  kwtest::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "ro").c_str(), 0777), 0);
  ASSERT_TRUE(kwtest::WriteFile(dir / "ro/base.sqd", "SD"));
  ASSERT_EQ(::chmod((dir / "ro/base.sqd").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
  int err = 0;
  // Both parts of the path are in another case, so the directory must be searched as well as the
  // file opened, and neither may ask for write permission.
  const int fd = OpenFile(dir / "RO/BASE.SQD", Access::kRead, err);
  ASSERT_GE(fd, 0) << err;
  char buf[2];
  EXPECT_EQ(ReadFull(fd, buf, 2, err), 2u);
  EXPECT_EQ(std::string(buf, 2), "SD");
  CloseFile(fd);
  // Root passes permission checks, so the refusals are expected only for other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(OpenFile(dir / "ro/base.sqd", Access::kReadWrite, err), -1);
    EXPECT_EQ(DosErrorFromErrno(err, true), 5);
    EXPECT_EQ(OpenFile(dir / "ro/new.sqd", Access::kCreate, err), -1);
    EXPECT_EQ(DosErrorFromErrno(err, true), 5);
  }
}

// The handler has nothing to do but must exist: by default SIGALRM would end the process, and an
// ignored signal would not interrupt read.
extern "C" void IgnoreAlarm(int) {}

TEST(TransferTest, ReadFullWaitsThroughPartialWritesAndSignals) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  struct sigaction sa = {};
  sa.sa_handler = IgnoreAlarm;
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  struct sigaction old_sa;
  ASSERT_EQ(::sigaction(SIGALRM, &sa, &old_sa), 0);
  // A tick comes every 5 ms and a piece of data only after 30 ms, so several interruptions fall
  // into each wait.
  struct itimerval tick = {{0, 5000}, {0, 5000}};
  struct itimerval stop = {};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &tick, nullptr), 0);

  std::thread writer([&] {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);  // the reader takes the signals
    for (int i = 0; i < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      (void)!::write(fds[1], "abcde", 5);
    }
    ::close(fds[1]);
  });
  char buf[32] = {};
  // Starting at -1 shows that the 0 expected below was stored by the call.
  int err = -1;
  // The bytes come in pieces of five, so ReadFull has to go on after short reads as well as after
  // EINTR until it has fifteen.
  const std::size_t got = ReadFull(fds[0], buf, 15, err);
  EXPECT_EQ(got, 15u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(std::string(buf, 15), "abcdeabcdeabcde");
  // The writer closes after 20 bytes: the rest is end of file, not an error.
  EXPECT_EQ(ReadFull(fds[0], buf, 10, err), 5u);
  EXPECT_EQ(err, 0);
  writer.join();
  ::setitimer(ITIMER_REAL, &stop, nullptr);
  ::sigaction(SIGALRM, &old_sa, nullptr);
  ::close(fds[0]);
}

TEST(TransferTest, WriteFullMovesEverythingThroughASmallPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  (void)::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  // This is far more than the 4096 bytes asked for as the pipe's size, so WriteFull must wait for
  // the reader again and again. Without a reader running at the same time it would never return.
  const std::string data(200000, 'w');
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    int err = 0;
    std::size_t n;
    // A short last block is still appended; only a result of 0 ends the loop, and that comes once
    // the write end is closed.
    while ((n = ReadFull(fds[0], buf, sizeof buf, err)) > 0)
      got.append(buf, n);
  });
  int err = -1;
  EXPECT_EQ(WriteFull(fds[1], data.data(), data.size(), err), data.size());
  EXPECT_EQ(err, 0);
  ::close(fds[1]);
  // The write end is closed before the join, because the reader waits for end of file and the join
  // would otherwise never finish.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, data);
}

TEST(FileOpsTest, SeekSizeTruncateRemoveMakeDirectory) {
  kwtest::TempDir dir;
  int err = 0;
  const int fd = OpenFile(dir / "f.bin", Access::kCreate, err);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WriteFull(fd, "0123456789", 10, err), 10u);
  int64_t size = 0;
  ASSERT_TRUE(FileSize(fd, size, err));
  EXPECT_EQ(size, 10);
  ASSERT_TRUE(SeekFile(fd, 4, err));
  ASSERT_TRUE(TruncateFile(fd, 4, err));
  ASSERT_TRUE(FileSize(fd, size, err));
  EXPECT_EQ(size, 4);
  CloseFile(fd);
  EXPECT_FALSE(SeekFile(-1, 0, err));
  EXPECT_EQ(err, EBADF);

  EXPECT_TRUE(MakeDirectory(dir / "Sub", err));
  // On a file system that tells case apart, a bare mkdir would make SUB beside Sub. EEXIST shows
  // that the name is matched with the existing one first.
  EXPECT_FALSE(MakeDirectory(dir / "SUB", err));  // the same directory
  EXPECT_EQ(err, EEXIST);
  EXPECT_FALSE(RemoveFile(dir / "sub", err));
  // Linux answers EISDIR when asked to unlink a directory.
  EXPECT_EQ(err, EISDIR);
  EXPECT_TRUE(RemoveFile(dir / "F.BIN", err));
  EXPECT_FALSE(kwtest::FileExists(dir / "f.bin"));
}

// The lock other writers see: held against another process, kept when this
// process closes another descriptor of the same file, busy while another
// process holds it, and free again after UnlockFirstByte.
TEST(FirstByteLockTest, ExcludesOtherProcessesAndSurvivesUnrelatedCloses) {
  kwtest::TempDir dir;
  const std::string path = dir / "base.jhr";
  ASSERT_TRUE(kwtest::WriteFile(path, std::string(1024, '\0')));
  int err = 0;
  const int fd = OpenFile(path, Access::kReadWrite, err);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(TryLockFirstByte(fd, err), LockResult::kLocked);
  EXPECT_FALSE(kwtest::OtherProcessCanLock(path));

  // An ordinary fcntl lock belongs to the process and is dropped when the process closes any
  // descriptor of that file. Opening and closing a second descriptor shows that this lock is not
  // tied to the process in that way.
  const int other = OpenFile(path, Access::kRead, err);
  ASSERT_GE(other, 0);
  CloseFile(other);
  EXPECT_FALSE(kwtest::OtherProcessCanLock(path)) << "closing another descriptor let it go";

  UnlockFirstByte(fd);
  EXPECT_TRUE(kwtest::OtherProcessCanLock(path));

  {
    kwtest::LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    // A lock held elsewhere has a result of its own, so a caller can tell waiting and trying again
    // from giving up on an error.
    EXPECT_EQ(TryLockFirstByte(fd, err), LockResult::kBusy);
  }
  EXPECT_EQ(TryLockFirstByte(fd, err), LockResult::kLocked);
  CloseFile(fd);

  // An exclusive fcntl lock needs a descriptor open for writing, so a read-only one fails with
  // EBADF and is not reported as busy.
  const int read_only = OpenFile(path, Access::kRead, err);
  ASSERT_GE(read_only, 0);
  EXPECT_EQ(TryLockFirstByte(read_only, err), LockResult::kFailed);
  EXPECT_EQ(err, EBADF);
  CloseFile(read_only);
}

TEST(DirReaderTest, ListsDotEntriesAndStats) {
  kwtest::TempDir dir;
  ASSERT_TRUE(kwtest::WriteFile(dir / "a", "123"));
  DirReader reader;
  int err = 0;
  ASSERT_TRUE(reader.Open(dir.path(), err));
  std::set<std::string> names;
  std::string name;
  // Directory entries come in no fixed order, so they are gathered in a set before comparing.
  while (reader.Next(name))
    names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a"}));
  // Next goes on answering false at the end of the listing, and does so after Close too.
  EXPECT_FALSE(reader.Next(name));
  reader.Close();
  EXPECT_FALSE(reader.Next(name));
  EXPECT_FALSE(reader.Open(dir / "a", err));
  EXPECT_EQ(err, ENOTDIR);

  FileInfo info;
  ASSERT_TRUE(StatPath(dir / "a", info, err));
  EXPECT_FALSE(info.is_dir);
  EXPECT_EQ(info.size, 3);
  ASSERT_TRUE(StatPath(dir.path(), info, err));
  EXPECT_TRUE(info.is_dir);
  EXPECT_FALSE(StatPath(dir / "none", info, err));
  EXPECT_EQ(err, ENOENT);
}

}  // namespace
}  // namespace kw::platform
