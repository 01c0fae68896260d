// Tests of FileFinder and the file-system helpers on real directories.
#include "msgbase/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <set>
#include <string>

#include "test_files.h"

namespace kw {
namespace {

// Collects the names of one whole search. FindFirst already delivers the first match, so the loop
// body runs before FindNext is called, and FindClose is reached even when nothing matched.
std::set<std::string> FindAll(const std::string& pattern, uint32_t attr) {
  std::set<std::string> names;
  FileFinder finder;
  for (bool ok = finder.FindFirst(pattern, attr); ok; ok = finder.FindNext()) {
    // A set would silently swallow a name delivered twice, so the result of the insert is checked.
    EXPECT_TRUE(names.insert(finder.Name).second) << finder.Name;
  }
  finder.FindClose();
  return names;
}

class FileFinderTest : public testing::Test {
 protected:
  // The names differ in case, extension and leading dot so that each pattern can pick out a
  // different subset. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    for (const char* name : {"1.msg", "2.MSG", "10.Msg", "readme.txt", "noext", ".hidden"}) {
      ASSERT_TRUE(kwtest::WriteFile(dir_ / name, "x"));
    }
    ASSERT_EQ(::mkdir((dir_ / "Sub").c_str(), 0777), 0);
    ASSERT_TRUE(kwtest::WriteFile(dir_ / "Sub/inner.msg", "y"));
    // A FIFO is neither a regular file nor a directory; the tests expect it to carry kAttrSystem.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.msg").c_str(), 0600), 0);
  }
  kwtest::TempDir dir_;
};

// The attribute argument widens the search instead of narrowing it: plain files come back with
// each mask used here, while hidden, directory and system entries need their own bit. With
// kAttrDirectory the result is the five plain files plus ".", ".." and "Sub", but neither
// ".hidden" nor "pipe.msg".
TEST_F(FileFinderTest, PatternsAndAttributes) {
  using Names = std::set<std::string>;
  struct Case {
    std::string pattern;
    uint32_t attr;
    Names want;
  };
  const Names files = {"1.msg", "2.MSG", "10.Msg", "readme.txt", "noext"};
  Names all = files;
  all.insert({".", "..", ".hidden", "Sub", "pipe.msg"});
  const Case cases[] = {
      {"*.MSG", 0x21, {"1.msg", "2.MSG", "10.Msg"}},
      {"*.msg", kAttrAny, {"1.msg", "2.MSG", "10.Msg", "pipe.msg"}},
      {"?.msg", 0x21, {"1.msg", "2.MSG"}},
      {"*.*", 0x21, files},
      {"*", 0x21, files},
      {"*.*", kAttrAny, all},
      {"*.*",
       kAttrDirectory,
       {"1.msg", "2.MSG", "10.Msg", "readme.txt", "noext", ".", "..", "Sub"}},
      {"*.*", kAttrHidden, {"1.msg", "2.MSG", "10.Msg", "readme.txt", "noext", ".hidden"}},
      {"README.TXT", 0x21, {"readme.txt"}},
      {"*.t?t", 0x21, {"readme.txt"}},
      {"noext.*", 0x21, {"noext"}},
      {"1*", 0x21, {"1.msg", "10.Msg"}},
      {"nothing*", kAttrAny, {}},
      {"SUB", kAttrAny, {"Sub"}},
      {"SUB", 0x21, {}},
      {"sub/*.MSG", 0x21, {"inner.msg"}},
      {"sub\\*.MSG", 0x21, {"inner.msg"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindAll(dir_ / c.pattern, c.attr), c.want) << c.pattern << " " << c.attr;
  }
  // An empty name part and a missing directory both simply end the search at FindFirst.
  EXPECT_EQ(FindAll(dir_.path() + "/", kAttrAny), Names{});
  EXPECT_EQ(FindAll(dir_ / "missing/*.*", kAttrAny), Names{});
}

// Time is packed as a 16-bit date above a 16-bit time. Here 2021-03-04 05:06:09 gives the date 41
// * 512 + 3 * 32 + 4 = 21092 and the time 5 * 2048 + 6 * 32 + 4 = 10436.
TEST_F(FileFinderTest, FillsAttrTimeAndSize) {
  ASSERT_TRUE(kwtest::WriteFile(dir_ / "big.msg", std::string(1234, 'z')));
  struct tm tm = {};
  tm.tm_year = 2021 - 1900;
  // Months count from 0 in struct tm, so 2 is March, while the packed date below counts from 1.
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 5;
  tm.tm_min = 6;
  tm.tm_sec = 9;
  // With -1 mktime itself works out whether summer time applies; a wrong fixed value could shift
  // the hour.
  tm.tm_isdst = -1;
  const time_t when = ::mktime(&tm);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  // The time is set after the file is written, because writing would move it to the present again.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "big.msg").c_str(), times, 0), 0);

  FileFinder finder;
  ASSERT_TRUE(finder.FindFirst(dir_ / "BIG.MSG", 0x21));
  EXPECT_EQ(finder.Name, "big.msg");
  EXPECT_EQ(finder.Size, 1234u);
  EXPECT_EQ(finder.Attr, 0u);
  const uint32_t date = ((2021 - 1980) << 9) | (3 << 5) | 4;
  // Seconds are stored in steps of two, so 9 becomes 4 and the odd second is lost.
  const uint32_t time = (5 << 11) | (6 << 5) | (9 / 2);
  EXPECT_EQ(finder.Time, (date << 16) | time);
  EXPECT_FALSE(finder.FindNext());
  // A finished search must keep answering false, and a second FindClose must do no harm.
  EXPECT_FALSE(finder.FindNext());
  finder.FindClose();
  finder.FindClose();

  ASSERT_TRUE(finder.FindFirst(dir_ / "sub", kAttrAny));
  EXPECT_EQ(finder.Attr, kAttrDirectory);
  // The finder is used again without FindClose in between, so FindFirst must be able to replace a
  // search that is still open.
  ASSERT_TRUE(finder.FindFirst(dir_ / ".hidden", kAttrAny));
  EXPECT_EQ(finder.Attr, kAttrHidden);
  ASSERT_TRUE(finder.FindFirst(dir_ / "pipe.msg", kAttrAny));
  EXPECT_EQ(finder.Attr, kAttrSystem);
  finder.FindClose();
}

TEST_F(FileFinderTest, EntriesTheUserMayNotWriteAreReadOnly) {
  // Permission bits don't stop root from writing, so the file would not count as read-only there.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write everything";
  ASSERT_EQ(::chmod((dir_ / "1.msg").c_str(), 0444), 0);
  FileFinder finder;
  ASSERT_TRUE(finder.FindFirst(dir_ / "1.msg", 0x21));
  EXPECT_EQ(finder.Attr, kAttrReadOnly);
  ASSERT_TRUE(finder.FindFirst(dir_ / "2.msg", 0x21));
  EXPECT_EQ(finder.Attr, 0u);
}

// FileExists also accepts a directory, but not with a trailing separator; DirExists takes both
// forms. Only FileExists expands wildcards. Links are followed, so one whose target is missing
// exists for neither.
TEST(FileHelpersTest, DirExistsAndFileExists) {
  kwtest::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "Empty").c_str(), 0777), 0);
  ASSERT_TRUE(kwtest::WriteFile(dir / "file.jhr", ""));
  ASSERT_EQ(::symlink("nowhere", (dir / "dead.jdx").c_str()), 0);
  ASSERT_EQ(::symlink("file.jhr", (dir / "Link.jhr").c_str()), 0);
  struct Case {
    std::string path;
    bool dir_exists;
    bool file_exists;
  };
  const Case cases[] = {
      {dir / "Empty", true, true},
      {dir / "Empty/", true, false},
      {dir / "EMPTY", true, true},
      {dir / "empty\\", true, false},
      {dir / "missing", false, false},
      {dir / "file.jhr", false, true},
      {dir / "FILE.JHR", false, true},
      {dir / "file.jhr/", false, false},
      {"/", true, false},
      {dir / "dead.jdx", false, false},
      {dir / "link.JHR", false, true},
      {dir / "*.JHR", false, true},
      {dir / "emp?y", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirExists(c.path), c.dir_exists) << c.path;
    EXPECT_EQ(FileExists(c.path), c.file_exists) << c.path;
  }
}

// The name is matched without regard to case, as "2.MSG" removes "2.msg". A file already gone and
// a directory both give false, and the directory stays.
TEST(FileHelpersTest, EraseFileRemovesFilesOnly) {
  kwtest::TempDir dir;
  ASSERT_TRUE(kwtest::WriteFile(dir / "1.msg", "x"));
  ASSERT_TRUE(kwtest::WriteFile(dir / "2.msg", "x"));
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0777), 0);
  EXPECT_TRUE(EraseFile(dir / "1.msg"));
  EXPECT_FALSE(kwtest::FileExists(dir / "1.msg"));
  EXPECT_FALSE(EraseFile(dir / "1.msg"));
  EXPECT_TRUE(EraseFile(dir / "2.MSG"));
  EXPECT_FALSE(kwtest::FileExists(dir / "2.msg"));
  EXPECT_FALSE(EraseFile(dir / "sub"));
  EXPECT_TRUE(kwtest::FileExists(dir / "sub"));
}

// The return value is true even when nothing was made, so only the DirExists and FileExists checks
// tell what really happened.
TEST(FileHelpersTest, MakeDirCreatesOneLevelAndIgnoresFailures) {
  kwtest::TempDir dir;
  EXPECT_TRUE(MakeDir(dir / "a/"));
  EXPECT_TRUE(DirExists(dir / "a"));
  EXPECT_TRUE(MakeDir(dir / "a"));    // already there
  EXPECT_TRUE(MakeDir(dir / "x/y"));  // no parent
  EXPECT_FALSE(kwtest::FileExists(dir / "x"));
  EXPECT_TRUE(MakeDir(dir / "A\\b"));  // parent found in another case
  EXPECT_TRUE(DirExists(dir / "a/b"));
  // A second directory "A" beside "a" would mean the parent had been created anew instead of
  // found.
  EXPECT_FALSE(kwtest::FileExists(dir / "A"));
  EXPECT_TRUE(MakeDir("/"));
}

// As with MakeDir, true says nothing about success. The path is resolved before use, so
// "one/./two/../five" makes "one/five"; a plain file standing where a level is needed blocks the
// rest.
TEST(FileHelpersTest, ForceDirsCreatesEveryLevelAndAlwaysSucceeds) {
  kwtest::TempDir dir;
  EXPECT_TRUE(ForceDirs(dir / "one/two/three/"));
  EXPECT_TRUE(DirExists(dir / "one/two/three"));
  EXPECT_TRUE(ForceDirs(dir / "one\\two\\four"));
  EXPECT_TRUE(DirExists(dir / "one/two/four"));
  EXPECT_TRUE(ForceDirs(dir / "one/./two/../five"));
  EXPECT_TRUE(DirExists(dir / "one/five"));
  ASSERT_TRUE(kwtest::WriteFile(dir / "file", "x"));
  EXPECT_TRUE(ForceDirs(dir / "file/sub"));  // cannot be made
  EXPECT_FALSE(DirExists(dir / "file/sub"));
  EXPECT_TRUE(ForceDirs("/"));
}

// The result never ends in a separator, so a file in the root gives an empty string. Backslashes
// become slashes, "." and ".." and doubled slashes are resolved, and a relative path is placed
// under the current directory. "C:" is no drive but an ordinary directory name.
TEST(FileHelpersTest, ExtractDir) {
  char cwd_buf[4096];
  ASSERT_NE(::getcwd(cwd_buf, sizeof cwd_buf), nullptr);
  // When the tests run in the root, cwd is "/" and the table uses an empty string instead, so that
  // the joined path becomes "/C:/A" with one slash.
  const std::string cwd = cwd_buf;
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"/a/b.msg", "/a"},
      {"/a/b/", "/a/b"},
      {"/b.msg", ""},
      {"/", ""},
      {"\\a\\b.msg", "/a"},
      {"/a/./c/../b.msg", "/a"},
      {"//a//b.msg", "/a"},
      {"b.msg", cwd == "/" ? "" : cwd},
      {"C:\\A\\B.MSG", (cwd == "/" ? "" : cwd) + "/C:/A"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExtractDir(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace kw
