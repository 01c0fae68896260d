// Tests of MsgDirBase on real directories: the scan and navigation, loading
// messages of every length, header fields, addresses, writing, creating,
// deleting, last-read and the read-only open. Message files are built byte
// by byte (msg_file.h), independently of MsgHeader::Encode.
#include "msgdir/msgdir_base.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "message_text.h"
#include "msgbase/errors.h"
#include "msg_file.h"
#include "test_files.h"

namespace kw {
namespace {

using kwtest::FileExists;
using kwtest::ReadFile;
using kwtest::SnapshotDir;
using kwtest::TempDir;
using kwtest::TextOf;
using kwtest::WriteFile;

using Fields = kwtest::MsgFields;

// A whole message file: header, text, terminating NUL.
std::string MsgFile(const Fields& f, const std::string& text) {
  // The trailing NUL is added as a one-character string because a "\0" literal would append
  // nothing. A file is thus the header, the text and one more byte.
  return kwtest::MsgHeaderBytes(f) + text + std::string(1, '\0');
}

// Starts from SeekMsg(1), so the list begins at the lowest number present, and follows NextMsg
// until HasMsg turns false. An area without messages gives an empty list. The base is left past
// its last message; a test that goes on must seek again.
std::vector<int32_t> WalkForward(MessageBase& base) {
  std::vector<int32_t> nums;
  base.SeekMsg(1);
  while (base.HasMsg()) {
    nums.push_back(base.GetMsgNum());
    base.NextMsg();
  }
  return nums;
}

TEST(MsgDirScanTest, SparseNumbersNavigateInOrder) {
  TempDir dir;
  // Neither creation order nor name order is numeric here ("10.MSG" sorts before "3.MSG" as text),
  // so the result 3, 7, 10 can come only from ordering by number.
  for (const char* name : {"3.MSG", "10.MSG", "7.MSG"})
    WriteFile(dir / name, MsgFile({}, ""));
  MsgDirBase base;
  ASSERT_TRUE(base.OpenBase(dir.path()));
  EXPECT_TRUE(base.IsOpen());
  EXPECT_EQ(base.GetMsgCount(), 3);
  EXPECT_EQ(base.GetHighMsg(), 10);
  EXPECT_EQ(WalkForward(base), (std::vector<int32_t>{3, 7, 10}));
  EXPECT_FALSE(base.HasMsg());

  // No message has number 8, so SeekMsg moves up to the next one there is, 10.
  base.SeekMsg(8);
  EXPECT_EQ(base.GetMsgNum(), 10);
  base.PrevMsg();
  EXPECT_EQ(base.GetMsgNum(), 7);
  base.PrevMsg();
  EXPECT_EQ(base.GetMsgNum(), 3);
  // Stepping back from the lowest message leaves the number at 0, which stands for no message.
  base.PrevMsg();
  EXPECT_EQ(base.GetMsgNum(), 0);
  // A position here is the message number itself, not an index: 7 is the second of three messages
  // and still reads back as 7.
  base.SetMsgPos(7);
  EXPECT_EQ(base.GetMsgPos(), 7);
  EXPECT_FALSE(base.MsgExists(-1));
  EXPECT_FALSE(base.MsgExists(0));
  EXPECT_FALSE(base.MsgExists(8));
}

// NextMsg and PrevMsg from every kind of starting point, against a search
// of the list of numbers the files carry. The areas put numbers next to one
// another, around 61440 and 65536, and at the top of the 32-bit range.
TEST(MsgDirScanTest, NavigationMatchesASearchOfTheFileNumbers) {
  const std::vector<std::vector<int32_t>> areas = {
      {1},
      {7, 8},
      {8, 15, 16, 17},
      {0, 2, 9},
      {61439},
      {1, 61439, 70000},
      {5, 63, 64, 65, 1000, 1007, 1008, 30000, 61432, 61433, 61438},
      {61439, 61440, 61441, 65535, 65536, 2147483646, 2147483647},
      {2, 2147483647}};
  // Each area is written to its own directory, and the base's answers are compared with plain
  // linear searches over the same numbers.
  for (const auto& nums : areas) {
    TempDir dir;
    for (int32_t n : nums)
      WriteFile(dir / (std::to_string(n) + ".MSG"), MsgFile({}, ""));
    MsgDirBase base;
    ASSERT_TRUE(base.OpenBase(dir.path()));
    const int32_t high = base.GetHighMsg();
    // A file numbered 0 is no message, so the area 0, 2, 9 is expected to hold 2 and 9. The 64-bit
    // type lets these values be compared with starts beyond the 32-bit range.
    std::vector<int64_t> present;
    for (int32_t n : nums)
      if (n >= 1) present.push_back(n);
    std::sort(present.begin(), present.end());
    // Fixed starts cover a negative number, zero and both sides of 61440. The sum high + 1 is
    // formed in 64 bits because high is 2147483647 in two of the areas, where a 32-bit sum would
    // overflow.
    std::vector<int64_t> starts = {-5,        0, 1, 61439, 61440, 61441, high, int64_t{high} + 1,
                                   2147483647};
    // Nine numbers to either side of every file's number give starts on the message, in the gaps
    // next to it and, for low numbers, below zero.
    for (int32_t n : nums)
      for (int32_t d = -9; d <= 9; ++d)
        starts.push_back(int64_t{n} + d);
    for (int64_t s : starts) {
      // SetMsgNum takes a 32-bit number, so starts past its top are dropped; negative ones stay in
      // the test.
      if (s > INT32_MAX) continue;
      const auto start = static_cast<int32_t>(s);
      EXPECT_EQ(base.MsgExists(start), std::binary_search(present.begin(), present.end(), s))
          << start;
      // The expected next message is the first one above start, or 0 if none follows. In the area
      // 8, 15, 16, 17, a start of 9 gives 15 and a start of 17 gives 0.
      int32_t next = 0;
      for (int64_t n : present)
        if (n > start && n <= high) {
          next = static_cast<int32_t>(n);
          break;
        }
      // The list ascends, so the last assignment leaves the largest number below start. In the
      // area 8, 15, 16, 17, a start of 15 gives 8, a start of 8 gives 0 and a start of 18 gives
      // 17.
      int32_t prev = 0;
      for (int64_t n : present)
        if (n < start) prev = static_cast<int32_t>(n);
      // SetMsgNum takes the number as it is, even where no message exists, so navigation can start
      // from a gap. It is set again before PrevMsg because NextMsg has moved it.
      base.SetMsgNum(start);
      base.NextMsg();
      EXPECT_EQ(base.GetMsgNum(), next) << "next from " << start << " in area " << nums.size();
      base.SetMsgNum(start);
      base.PrevMsg();
      EXPECT_EQ(base.GetMsgNum(), prev) << "prev from " << start << " in area " << nums.size();
    }
  }
}

// Two things are checked apart: which names the scan counts, and which of the counted numbers can
// be opened. A name with leading zeros or in hexadecimal passes the first and fails the second.
TEST(MsgDirScanTest, NamesCountByTheirNumberText) {
  TempDir dir;
  struct Entry {
    const char* name;
    bool opens;  // OpenMsg of its number succeeds
  };
  const Entry files[] = {
      {"1.msg", true},      // lower case: found and opened by this name
      {"5.Msg", true},      // mixed case
      {"0012.MSG", false},  // counts as 12, but 12.MSG does not exist
      {"$10.MSG", false},   // hexadecimal: 16, likewise not openable
      {"0.MSG", false},     {"x.MSG", false},    {"-4.MSG", false},   {"readme.txt", false},
      {"2.MSG.bak", false}, {"70000.MSG", true}, {"61440.MSG", true}, {"61439.MSG", true},
  };
  // Each text carries its own file's name, so a later OpenMsg shows which file was really read.
  for (const Entry& e : files)
    WriteFile(dir / e.name, MsgFile({}, std::string("T") + e.name));
  // A directory is no message even when its name fits; 20 must be missing from the walk below.
  std::filesystem::create_directory(dir / "20.MSG");

  MsgDirBase base;
  ASSERT_TRUE(base.OpenBase(dir.path()));
  // 0012.MSG appears as 12 and $10.MSG as 16. Zero, a negative number, a name without a number and
  // a wrong ending are left out.
  EXPECT_EQ(WalkForward(base), (std::vector<int32_t>{1, 5, 12, 16, 61439, 61440, 70000}));
  EXPECT_EQ(base.GetMsgCount(), 7);
  EXPECT_EQ(base.GetHighMsg(), 70000);

  struct Open {
    int32_t num;
    bool ok;
    std::string text;
  };
  const Open opens[] = {
      {1, true, "T1.msg"},
      {5, true, "T5.Msg"},
      {12, false, ""},
      {16, false, ""},
      {61439, true, "T61439.MSG"},
      {20, false, ""},
      {61440, true, "T61440.MSG"},
      {70000, true, "T70000.MSG"},
  };
  for (const Open& o : opens) {
    base.SetMsgNum(o.num);
    EXPECT_EQ(base.OpenMsg(), o.ok) << o.num;
    if (o.ok) {
      EXPECT_EQ(TextOf(base), o.text);
      EXPECT_TRUE(base.CloseMsg());
    } else {
      // The error tells the two failures apart. 12 and 16 are known from the scan but have no file
      // to open under the plain name, while 20 was never counted.
      EXPECT_EQ(base.GetError(), base.MsgExists(o.num) ? kErrMsgCreateStream : kErrMsgNotFound);
    }
  }
}

// Needs a file system that tells letter case apart, since 1.msg and 1.MSG must be two files.
TEST(MsgDirScanTest, TwoNamesForOneNumberCountTwiceAndTheExactNameWins) {
  TempDir dir;
  WriteFile(dir / "1.msg", MsgFile({}, "lower"));
  WriteFile(dir / "1.MSG", MsgFile({}, "exact"));
  WriteFile(dir / "01.MSG", MsgFile({}, "zero"));
  MsgDirBase base;
  ASSERT_TRUE(base.OpenBase(dir.path() + "/"));
  // The count goes by files, the walk by numbers: three files share number 1, so the count is 3
  // and the walk stops once. Code must not take the count for the number of steps NextMsg makes.
  EXPECT_EQ(base.GetMsgCount(), 3);
  EXPECT_EQ(WalkForward(base), (std::vector<int32_t>{1}));
  base.SeekMsg(1);
  ASSERT_TRUE(base.OpenMsg());
  EXPECT_EQ(TextOf(base), "exact");
}

// A missing directory is one of the MessageBase contract's cases
// (tests/formats).
TEST(MsgDirScanTest, FileInPlaceOfTheDirectoryAndEmptyBase) {
  TempDir dir;
  MsgDirBase base;
  WriteFile(dir / "file", "x");
  EXPECT_FALSE(base.OpenBase(dir / "file"));
  // BaseExists needs no message in the directory, and it answers here before the base has been
  // opened.
  EXPECT_TRUE(base.BaseExists(dir.path()));

  ASSERT_TRUE(base.OpenBase(dir.path()));
  EXPECT_EQ(base.GetMsgCount(), 0);
  // With nothing to land on, SeekMsg leaves no current message. OpenMsg then fails as not found,
  // and CloseMsg reports that there is nothing to close.
  base.SeekMsg(1);
  EXPECT_FALSE(base.HasMsg());
  EXPECT_FALSE(base.OpenMsg());
  EXPECT_EQ(base.GetError(), kErrMsgNotFound);
  EXPECT_FALSE(base.CloseMsg());
  EXPECT_EQ(base.GetError(), kErrMsgAlreadyClosed);
}

TEST(MsgDirScanTest, PathsGetOneSeparatorAndAreNotCut) {
  MsgDirBase root;
  ASSERT_TRUE(root.OpenBase(""));  // the root directory
  std::string path;
  root.GetPath(path);
  EXPECT_EQ(path, "/");

  TempDir dir;
  // The two names alone make 301 characters with their separator, so a path held to 255 would lose
  // its end. Each name by itself stays short enough for common file systems.
  const std::string deep = dir / (std::string(150, 'a') + "/" + std::string(150, 'b'));
  std::filesystem::create_directories(deep);
  WriteFile(deep + "/2.MSG", MsgFile({}, "deep"));
  for (const std::string& p : {deep, deep + "/"}) {
    MsgDirBase base;
    ASSERT_TRUE(base.OpenBase(p));
    base.SeekMsg(1);
    // The file is number 2, so finding it from SeekMsg(1) shows that the scan reached the deep
    // directory, not just that the open succeeded.
    ASSERT_EQ(base.GetMsgNum(), 2);
    ASSERT_TRUE(base.OpenMsg());
    EXPECT_EQ(TextOf(base), "deep");
  }
}

// A path in another letter case than the directory's (as in a list written
// on a system without case): the listing and every load find the same
// files, so the scan never counts messages it then cannot read.
TEST(MsgDirScanTest, ADirectoryNamedInAnotherCaseListsAndLoadsItsFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Area");
  WriteFile(dir / "Area/1.MSG", MsgFile({}, "one"));
  WriteFile(dir / "Area/2.msg", MsgFile({}, "\x01TID: Two 1\rtwo"));
  // Neither spelling matches the directory on disk, and the second also ends in a separator.
  for (const std::string& path : {dir / "AREA", dir / "area/"}) {
    SCOPED_TRACE(path);
    MsgDirBase base;
    ASSERT_TRUE(base.OpenBase(path));
    EXPECT_EQ(WalkForward(base), (std::vector<int32_t>{1, 2}));
    base.SeekMsg(1);
    ASSERT_TRUE(base.OpenMsg());
    EXPECT_EQ(TextOf(base), "one");
    EXPECT_TRUE(base.CloseMsg());
    base.NextMsg();
    FtnAddress orig;
    std::string line;
    bool found = false;
    // ScanMsg works on the current message without an OpenMsg before it. The line comes back with
    // its leading \x01 and without the carriage return that ended it.
    ASSERT_TRUE(base.ScanMsg("\x01TID:", orig, line, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(line, "\x01TID: Two 1");
  }
}

// Written through a path in another letter case, an area changes in its own
// directory: a new message, a rewritten one, a deletion and the last-read
// file all land there, and no second directory appears.
TEST(MsgDirWriteTest, ADirectoryNamedInAnotherCaseIsWrittenWhereItIsRead) {
  // The base is opened by the wrong spelling for every change, then the disk is checked by listing
  // it from the parent directory.
  for (const std::string name : {"AREA", "area/"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::filesystem::create_directory(dir / "Area");
    WriteFile(dir / "Area/1.MSG", MsgFile({}, "one"));
    WriteFile(dir / "Area/2.MSG", MsgFile({}, "two"));
    {
      MsgDirBase base;
      ASSERT_TRUE(base.OpenBase(dir / name));
      // Messages 1 and 2 exist, so the new one becomes 3.
      ASSERT_TRUE(base.CreateMsg()) << base.GetSysErrno();
      base.WriteLine("three");
      ASSERT_TRUE(base.WriteMsg()) << base.GetSysErrno();
      ASSERT_TRUE(base.CloseMsg());
      base.SeekMsg(1);
      ASSERT_TRUE(base.OpenMsg());
      base.SetSubj("changed");
      ASSERT_TRUE(base.WriteMsg()) << base.GetSysErrno();
      ASSERT_TRUE(base.CloseMsg());
      base.SeekMsg(2);
      ASSERT_TRUE(base.DeleteMsg()) << base.GetSysErrno();
      base.SetLastRead(0, 3);
      EXPECT_EQ(base.GetError(), kErrNone);
    }
    // The listing is recursive from the parent, so a second directory made under the spelling used
    // for opening would show up as an extra name. Sorting is needed because directory iteration
    // has no fixed order.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      names.push_back(std::filesystem::relative(e.path(), dir.path()).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Area", "Area/1.MSG", "Area/3.MSG",
                                               "Area/lastread"}));
    // Opening again by the true spelling proves that the changes are on disk and not just in the
    // first object.
    MsgDirBase base;
    ASSERT_TRUE(base.OpenBase(dir / "Area"));
    EXPECT_EQ(WalkForward(base), (std::vector<int32_t>{1, 3}));
    base.SeekMsg(1);
    ASSERT_TRUE(base.OpenMsg());
    std::string subject;
    base.GetSubj(subject);
    EXPECT_EQ(subject, "changed");
    EXPECT_EQ(base.GetLastRead(0), 3);
  }
}

TEST(MsgDirOpenTest, FilesOfAnyLength) {
  Fields f;
  f.subject = "Subj";
  const std::string header = kwtest::MsgHeaderBytes(f);
  struct Case {
    std::string bytes;
    std::string subject;
    std::string text;
  };
  // A file shorter than the 190-byte header still opens, but nothing of its header is used: in the
  // 150-byte case the subject at offset 72 is there in full and yet reads back empty. Past the
  // header the last byte is taken for the terminator, so "ab" gives the text "a".
  const Case cases[] = {
      {"", "", ""},
      {header.substr(0, 150), "", ""},  // short header: zero-filled
      {header.substr(0, 189), "", ""},
      {header, "Subj", ""},
      {header + "Z", "Subj", ""},  // the last byte is dropped whatever it is
      {header + "ab", "Subj", "a"},
      {header + std::string("line\r\0", 6), "Subj", "line\r"},
      {header + std::string(100000, 'q') + '\0', "Subj", std::string(100000, 'q')},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "1.MSG", c.bytes);
    MsgDirBase base;
    ASSERT_TRUE(base.OpenBase(dir.path()));
    base.SeekMsg(1);
    ASSERT_TRUE(base.OpenMsg()) << c.bytes.size();
    std::string s;
    base.GetSubj(s);
    EXPECT_EQ(s, c.subject) << c.bytes.size();
    // Comparing inside EXPECT_TRUE keeps the 100,000-character text out of a failure message.
    EXPECT_TRUE(TextOf(base) == c.text) << c.bytes.size();
    // The text position stands at the end of the text.
    EXPECT_EQ(base.GetText()->GetPos(), static_cast<int32_t>(c.text.size()));
  }
}

TEST(MsgDirOpenTest, HeaderFieldsAndAttributes) {
  TempDir dir;
  Fields f;
  // The 36 characters fill the field completely, so reading goes on to the NUL after "Bob" in the
  // next field, giving 39 characters. GetTo still finds "Bob" alone.
  f.from = std::string(36, 'F');  // no NUL: runs on into ToName
  f.to = "Bob";
  f.subject = "About";
  f.times_read = 0;
  // The same stamp that SampleDate packs to in the write test. The low five bits of its upper
  // half, 0x8884, hold 4, which doubles to second 8, while the written date is read with its odd
  // second 9.
  f.date_arrived = 0x88842C65;
  f.attr = 0x0801;
  WriteFile(dir / "1.MSG", MsgFile(f, ""));
  MsgDirBase base;
  ASSERT_TRUE(base.OpenBase(dir.path()));
  base.SeekMsg(1);
  ASSERT_TRUE(base.OpenMsg());
  std::string s;
  base.GetFrom(s);
  EXPECT_EQ(s, std::string(36, 'F') + "Bob");
  base.GetTo(s);
  EXPECT_EQ(s, "Bob");
  base.GetSubj(s);
  EXPECT_EQ(s, "About");
  DateTimeRec dt;
  base.GetDateWritten(dt);
  EXPECT_EQ(dt.Year, 2002);
  EXPECT_EQ(dt.Sec, 9);
  base.GetDateArrived(dt);
  EXPECT_EQ(dt.Sec, 8);  // stamps keep seconds halved
  EXPECT_EQ(dt.Min, 4);

  EXPECT_TRUE(base.TestAttr(AttrPrivate));
  EXPECT_TRUE(base.TestAttr(AttrFileRequest));
  EXPECT_FALSE(base.TestAttr(AttrCrash));
  // Two attributes combined do not match although both are set; they have to be tested one at a
  // time.
  EXPECT_FALSE(base.TestAttr(AttrPrivate | AttrFileRequest));
  base.SetAttr(AttrScanned, true);
  base.SetAttr(AttrPrivate, false);
  base.SetAttr(AttrUpdateRequest, true);
  // Starting from 0x0801, clearing private leaves 0x0800 and the update request adds 0x8000.
  // Setting AttrScanned leaves no bit in this header.
  EXPECT_EQ(base.Header().Attr, 0x8800);

  EXPECT_FALSE(base.IsRead());
  // The read state is kept in TimesRead: setting it takes the counter from 0 to 1, and clearing it
  // takes the counter back to 0.
  base.SetRead(true);
  EXPECT_TRUE(base.IsRead());
  EXPECT_EQ(base.Header().TimesRead, 1);
  base.SetRead(false);
  EXPECT_EQ(base.Header().TimesRead, 0);
}

TEST(MsgDirOpenTest, AddressesFromHeaderAndControlLines) {
  struct Case {
    const char* text;
    FtnAddress orig;
    FtnAddress dest;
  };
  // The header holds net and node, 50/1 and 60/9, and control lines add to or replace them. MSGID
  // replaces the origin alone. INTL names the destination first, then the origin, with FMPT and
  // TOPT giving their points. Without a zone, or with zone 0, the result has zone 2. The literal
  // is split before FMPT because F is a hexadecimal digit and would be read as part of \x01.
  const Case cases[] = {
      {"Body\r", {2, 50, 1, 0}, {2, 60, 9, 0}},
      {"\x01MSGID: 1:2/3.4 abcd\rBody\r", {1, 2, 3, 4}, {2, 60, 9, 0}},
      {"\x01INTL 3:60/9 3:50/1\r\x01"
       "FMPT 7\r\x01TOPT 8\r",
       {3, 50, 1, 7},
       {3, 60, 9, 8}},
      {"\x01MSGID: 0:5/6 abcd\r", {2, 5, 6, 0}, {2, 60, 9, 0}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Fields f;
    f.orig_net = 50;
    f.orig_node = 1;
    f.dest_net = 60;
    f.dest_node = 9;
    WriteFile(dir / "1.MSG", MsgFile(f, c.text));
    MsgDirBase base;
    ASSERT_TRUE(base.OpenBase(dir.path()));
    base.SeekMsg(1);
    ASSERT_TRUE(base.OpenMsg());
    // Filled with 9s, so a part that the getter left unset would show up in the comparison.
    FtnAddress o{9, 9, 9, 9}, d{9, 9, 9, 9};
    base.GetOrigAddr(o);
    EXPECT_EQ(o, c.orig) << c.text;
    base.GetDestAddr(d);
    EXPECT_EQ(d, c.dest) << c.text;
    // The combined getter must agree with the two single ones in every case.
    FtnAddress o2, d2;
    base.GetAddrs(o2, d2);
    EXPECT_EQ(o2, c.orig) << c.text;
    EXPECT_EQ(d2, c.dest) << c.text;
  }
}

TEST(MsgDirOpenTest, OpenMsgHeaderKeepsOnlyTheLeadingControlLines) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Reading stops at the first ordinary line after control lines, so the TID below the body is
  // dropped. One ordinary line at the very top is passed over whatever it says; with two, nothing
  // is kept. Line ends come out as a carriage return, also where the file has a line feed.
  const Case cases[] = {
      {"\x01MSGID: 2:50/1 1\r\x01PID: p\rBody\r\x01TID: t\r", "\x01MSGID: 2:50/1 1\r\x01PID: p\r"},
      {"AREA:X\r\x01PID: p\rBody\r", "\x01PID: p\r"},  // one leading line skipped
      {"Body\r\x01PID: p\r", "\x01PID: p\r"},
      {"Body\rMore\r\x01PID: p\r", ""},
      {"\x01PID: p\n\x01TID: t\r\n", "\x01PID: p\r\x01TID: t\r"},
      {"\x01PID: p", "\x01PID: p\r"},  // the terminating NUL ends the line
      {"", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "1.MSG", MsgFile({}, c.text));
    MsgDirBase base;
    ASSERT_TRUE(base.OpenBase(dir.path()));
    base.SeekMsg(1);
    ASSERT_TRUE(base.OpenMsgHeader());
    EXPECT_EQ(base.GetTextPos(), base.GetTextSize());
    EXPECT_EQ(TextOf(base), c.want) << c.text;
    std::string from;
    base.GetFrom(from);
    EXPECT_EQ(from, "Alice");
  }
  TempDir dir;
  // 100 bytes are less than a header, yet the message opens, with empty text.
  WriteFile(dir / "1.MSG", std::string(100, 'x'));
  MsgDirBase base;
  ASSERT_TRUE(base.OpenBase(dir.path()));
  base.SeekMsg(1);
  ASSERT_TRUE(base.OpenMsgHeader());
  EXPECT_EQ(TextOf(base), "");
}

// The second is odd on purpose: the date text keeps 9, while the packed stamps can hold only even
// seconds and keep 8.
DateTimeRec SampleDate() {
  DateTimeRec dt;
  dt.Year = 2002;
  dt.Month = 3;
  dt.Day = 5;
  dt.Hour = 17;
  dt.Min = 4;
  dt.Sec = 9;
  return dt;
}

TEST(MsgDirWriteTest, CreateWriteAndReadBack) {
  TempDir dir;
  MsgDirBase base;
  // The parent directory "new" does not exist either, so CreateBase has to make both levels.
  ASSERT_TRUE(base.CreateBase(dir / "new/area"));
  EXPECT_TRUE(base.IsOpen());
  ASSERT_TRUE(base.CreateMsg());
  EXPECT_EQ(base.GetMsgNum(), 1);
  EXPECT_EQ(base.GetMsgCount(), 1);
  const std::string file = dir / "new/area/1.MSG";
  EXPECT_EQ(ReadFile(file), "");
  DateTimeRec now;
  // CreateMsg fills in the current date as the written date; SampleDate replaces it below so that
  // the stored bytes can be predicted.
  base.GetDateWritten(now);
  EXPECT_GE(now.Year, 2020);

  // Longer than the 36-byte field: 35 characters and a NUL are stored.
  base.SetFrom(std::string(40, 'A'));
  base.SetTo("Bob");
  base.SetSubj("Subject");
  base.SetDateWritten(SampleDate());
  base.SetDateArrived(SampleDate());
  base.SetAttr(AttrPrivate, true);
  base.SetAttr(AttrFileRequest, true);
  base.SetAddrs({2, 50, 1, 0}, {2, 60, 9, 0}, true);
  // Moves to the end first, so that "Hello" follows any text already there instead of overwriting
  // it.
  base.SeekText(base.GetTextSize());
  base.WriteLine("Hello");
  const std::string text = TextOf(base);
  ASSERT_TRUE(base.WriteMsg());

  const std::string bytes = ReadFile(file);
  ASSERT_EQ(bytes.size(), 190 + text.size() + 1);
  EXPECT_EQ(bytes.back(), '\0');
  // From here the file is compared at fixed offsets, without MsgHeader, so that an error made
  // alike in encoding and decoding cannot hide.
  EXPECT_EQ(bytes.substr(0, 36), std::string(35, 'A') + '\0');
  EXPECT_EQ(bytes.substr(36, 4), std::string("Bob\0", 4));
  // Twenty bytes with two blanks between date and time, the final NUL included.
  EXPECT_EQ(bytes.substr(144, 20), std::string("05 Mar 02  17:04:09\0", 20));
  // Two equal stamps, written and arrived, each 0x88842C65 with its low byte first. Second 9 has
  // become 8 in both.
  EXPECT_EQ(bytes.substr(176, 8), "\x65\x2C\x84\x88\x65\x2C\x84\x88");
  // Five 16-bit values, low byte first: destination node 9, origin node 1, a zero, origin net 0x32
  // = 50 and destination net 0x3C = 60. The order is node before net, with the destination node
  // first.
  EXPECT_EQ(bytes.substr(166, 10), std::string("\x09\0\x01\0\0\0\x32\0\x3C\0", 10));
  // Private 0x0001 and file request 0x0800 together, low byte first.
  EXPECT_EQ(bytes.substr(186, 2), std::string("\x01\x08", 2));
  EXPECT_EQ(bytes.substr(190, text.size()), text);
  // Copied before CloseMsg, for comparison with the header that a second base reads from disk.
  const MsgHeader written = base.Header();
  ASSERT_TRUE(base.CloseMsg());

  MsgDirBase again;
  ASSERT_TRUE(again.OpenBase(dir / "new/area"));
  again.SeekMsg(1);
  ASSERT_TRUE(again.OpenMsg());
  // The headers are compared in encoded form, as the 190 bytes that go to disk, so padding inside
  // the struct plays no part.
  uint8_t a[MsgHeader::kSize], b[MsgHeader::kSize];
  written.Encode(a);
  again.Header().Encode(b);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(TextOf(again), text);
  FtnAddress orig;
  again.GetOrigAddr(orig);
  EXPECT_EQ(orig, (FtnAddress{2, 50, 1, 0}));

  // A shorter text leaves no old bytes behind.
  again.SeekText(0);
  // Cuts the text at the current position, 0. WriteLine then stores "x" and a carriage return, so
  // the file shrinks to 190 + 2 + 1 = 193 bytes.
  again.TruncateText();
  again.WriteLine("x");
  ASSERT_TRUE(again.WriteMsg());
  EXPECT_EQ(ReadFile(file).size(), 190u + 2 + 1);

  // WriteHeader changes the header only.
  again.SetSubj("New");
  ASSERT_TRUE(again.WriteHeader());
  // Size and text must be as before, with the subject at offset 72 replaced.
  const std::string after = ReadFile(file);
  EXPECT_EQ(after.size(), 190u + 2 + 1);
  EXPECT_EQ(after.substr(72, 4), std::string("New\0", 4));
  EXPECT_EQ(after.substr(190), std::string("x\r\0", 3));
}

// Lines of every length that matters are stored and read back whole: around
// the 255 of a line operation, the 16384 of the header line reader and the
// 65535 of one transfer, and the 20,000 bytes of a long pasted line.
TEST(MsgDirWriteTest, LongLinesAreStoredWhole) {
  const std::size_t kLengths[] = {0,     1,     255,   256,   1024,  1025,  16383,
                                  16384, 16385, 20000, 65535, 65536, 200000};
  for (const std::size_t len : kLengths) {
    SCOPED_TRACE(len);
    TempDir dir;
    std::string line(len, 'x');
    // The letters repeat every 26 characters and the 40,000-byte pieces are no multiple of that,
    // so a piece stored in the wrong place changes the text.
    for (std::size_t i = 0; i < len; ++i)
      line[i] = static_cast<char>('a' + i % 26);
    const std::string text = "before\r" + line + "\rafter\r";
    {
      MsgDirBase base;
      ASSERT_TRUE(base.OpenBase(dir.path()));
      ASSERT_TRUE(base.CreateMsg());
      // WriteText takes a 16-bit length, so longer text has to go in pieces, with each call
      // continuing where the last one ended. For the 200,000 line the text has 200,014 bytes: five
      // pieces of 40,000 and one of 14.
      for (std::size_t at = 0; at < text.size(); at += 40000) {
        const std::size_t n = std::min<std::size_t>(40000, text.size() - at);
        base.WriteText(text.data() + at, static_cast<uint16_t>(n));
      }
      ASSERT_TRUE(base.WriteMsg());
    }
    EXPECT_EQ(ReadFile(dir / "1.MSG").size(), 190 + text.size() + 1);
    MsgDirBase again;
    ASSERT_TRUE(again.OpenBase(dir.path()));
    again.SeekMsg(1);
    ASSERT_TRUE(again.OpenMsg());
    EXPECT_EQ(TextOf(again), text);
  }
}

TEST(MsgDirWriteTest, CreateMsgNumbersAfterTheHighestNumber) {
  TempDir dir;
  WriteFile(dir / "4.msg", MsgFile({}, "four"));
  WriteFile(dir / "70000.MSG", MsgFile({}, ""));
  MsgDirBase base;
  ASSERT_TRUE(base.OpenBase(dir.path()));
  ASSERT_TRUE(base.CreateMsg());
  // The new number follows the highest, 70000; the gap after 4 is not filled.
  EXPECT_EQ(base.GetMsgNum(), 70001);
  EXPECT_EQ(base.GetHighMsg(), 70001);
  // The message counts from CreateMsg on, before it has a file.
  EXPECT_EQ(base.GetMsgCount(), 3);
  // The file gets its name only once the message is stored.
  EXPECT_FALSE(FileExists(dir / "70001.MSG"));
  base.WriteLine("new");
  ASSERT_TRUE(base.WriteMsg());
  EXPECT_TRUE(FileExists(dir / "70001.MSG"));
  EXPECT_TRUE(base.CloseMsg());
  // CloseMsg keeps the current number, so this opens 70001 again, now from the file.
  ASSERT_TRUE(base.OpenMsg());
  EXPECT_EQ(TextOf(base), "new\r");
  EXPECT_TRUE(base.CloseMsg());
  base.SeekMsg(5);
  EXPECT_EQ(base.GetMsgNum(), 70000);
  base.NextMsg();
  EXPECT_EQ(base.GetMsgNum(), 70001);
}

// New message files follow the spelling most of the area's files use, so a
// Linux tosser that only looks for N.msg sees what the library wrote.
TEST(MsgDirWriteTest, NewFilesFollowTheAreasLetterCase) {
  struct Case {
    std::vector<std::string> existing;
    std::string created;
  } cases[] = {
      {{}, "1.MSG"},
      {{"2.msg"}, "3.msg"},
      {{"2.MSG"}, "3.MSG"},
      {{"2.msg", "3.msg", "4.MSG"}, "5.msg"},
      {{"2.msg", "3.MSG"}, "4.MSG"},
      {{"2.Msg"}, "3.MSG"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& name : c.existing)
      WriteFile(dir / name, MsgFile({}, "x"));
    MsgDirBase base;
    ASSERT_TRUE(base.OpenBase(dir.path()));
    ASSERT_TRUE(base.CreateMsg());
    // The number is kept so that the same message can be selected again after it is closed.
    const int32_t n = base.GetMsgNum();
    base.WriteLine("new");
    ASSERT_TRUE(base.WriteMsg());
    ASSERT_TRUE(base.CloseMsg());
    EXPECT_TRUE(FileExists(dir / c.created)) << c.created;
    // The new message reads back through its own spelling.
    base.SetMsgNum(n);
    ASSERT_TRUE(base.OpenMsg()) << c.created;
    std::string line;
    base.ReadLine(line);
    EXPECT_EQ(line, "new");
    EXPECT_TRUE(base.CloseMsg());
  }
}

// A new message's file appears whole under its name, and never in place of
// a file another program stored under that number after CreateMsg (in
// either letter case): the message moves up to the next free number. Files
// left under temporary names are no messages.
TEST(MsgDirWriteTest, ANewFileNeverReplacesOneStoredMeanwhile) {
  for (const std::string other : {"2.MSG", "2.msg"}) {
    TempDir dir;
    WriteFile(dir / "1.MSG", MsgFile({}, "one"));
    // Lies in the area from the start but is neither counted nor, as the listing at the end shows,
    // removed.
    WriteFile(dir / ".7-0.tmp", MsgFile({}, "left by a crash"));
    MsgDirBase base;
    ASSERT_TRUE(base.OpenBase(dir.path()));
    EXPECT_EQ(base.GetMsgCount(), 1);
    ASSERT_TRUE(base.CreateMsg());
    ASSERT_EQ(base.GetMsgNum(), 2);
    EXPECT_FALSE(FileExists(dir / "2.MSG"));
    const std::string theirs = MsgFile({}, "stored by another program");
    // Number 2 is already given to the open message but has no file yet, so another program can
    // still take it.
    WriteFile(dir / other, theirs);
    base.WriteLine("mine");
    EXPECT_TRUE(base.WriteMsg()) << other;
    // The number may change during WriteMsg; a caller that remembered 2 from CreateMsg must ask
    // again after storing.
    EXPECT_EQ(base.GetMsgNum(), 3);
    EXPECT_EQ(base.GetHighMsg(), 3);
    // The other program's file joins the count: 1, theirs and the new 3.
    EXPECT_EQ(base.GetMsgCount(), 3);
    EXPECT_EQ(ReadFile(dir / other), theirs) << other;
    ASSERT_TRUE(base.CloseMsg());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".7-0.tmp", "1.MSG", other, "3.MSG"}));
    base.SetMsgNum(3);
    ASSERT_TRUE(base.OpenMsg());
    EXPECT_EQ(TextOf(base), "mine\r");
  }
}

TEST(MsgDirWriteTest, WritingWithoutAnOpenMessageFails) {
  TempDir dir;
  MsgDirBase base;
  ASSERT_TRUE(base.OpenBase(dir.path()));
  EXPECT_FALSE(base.WriteMsg());
  EXPECT_EQ(base.GetError(), kErrMsgAlreadyClosed);
  // Clears the error left by WriteMsg, so that the next check sees the one WriteHeader sets.
  base.SetError(kErrNone);
  EXPECT_FALSE(base.WriteHeader());
  EXPECT_EQ(base.GetError(), kErrMsgAlreadyClosed);
}

// A directory that cannot be made is a failed CreateBase, with its cause,
// never an open base whose every store then fails; OpenBase of what is no
// directory says why as well.
TEST(MsgDirWriteTest, CreateBaseWhereNoDirectoryCanBeMade) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  // In the first case a plain file has the wanted name, in the second it stands where a parent
  // directory should be. Both end in ENOTDIR, while a path that is simply missing gives ENOENT
  // below.
  for (const std::string& path : {dir / "file", dir / "file/area"}) {
    SCOPED_TRACE(path);
    MsgDirBase base;
    EXPECT_FALSE(base.CreateBase(path));
    EXPECT_FALSE(base.IsOpen());
    EXPECT_EQ(base.GetError(), kErrMsgWrongPath);
    EXPECT_EQ(base.GetSysErrno(), ENOTDIR);
    EXPECT_FALSE(base.OpenBase(path));
    EXPECT_EQ(base.GetSysErrno(), ENOTDIR);
  }
  // The failed attempts must leave the file in the way untouched.
  EXPECT_EQ(ReadFile(dir / "file"), "x");
  MsgDirBase base;
  EXPECT_FALSE(base.OpenBase(dir / "missing"));
  EXPECT_EQ(base.GetError(), kErrMsgWrongPath);
  EXPECT_EQ(base.GetSysErrno(), ENOENT);
}

TEST(MsgDirWriteTest, WriteHeaderAfterAShortReadFailsAndWritesNothing) {
  TempDir dir;
  WriteFile(dir / "1.MSG", std::string(150, 'x'));
  MsgDirBase base;
  ASSERT_TRUE(base.OpenBase(dir.path()));
  base.SeekMsg(1);
  // The file is 40 bytes short of a header. OpenMsg accepts it, but the short read is remembered,
  // and WriteHeader refuses because of it.
  ASSERT_TRUE(base.OpenMsg());
  base.SetSubj("S");
  EXPECT_FALSE(base.WriteHeader());
  EXPECT_EQ(ReadFile(dir / "1.MSG"), std::string(150, 'x'));
  // WriteMsg clears the failure left by the read and stores the message.
  EXPECT_TRUE(base.WriteMsg());
  // 190 header bytes, no text and the terminating NUL: WriteMsg writes the whole message, so it
  // does not depend on what was read.
  EXPECT_EQ(ReadFile(dir / "1.MSG").size(), 191u);
}

// Runs body in a child whose files may not grow beyond limit bytes and
// returns the child's exit status.
template <typename Body>
int RunWithFileSizeLimit(rlim_t limit, Body body) {
  // The limit applies to the whole process, so it is set in a child to keep the remaining tests
  // free of it.
  pid_t pid = fork();
  if (pid == 0) {
    // By default this signal ends a process that writes past the limit. Ignored, it lets the write
    // fail with an error that the base can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    // _exit leaves at once, without running the exit handlers or flushing the stream buffers
    // copied from the parent.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 100 means that the child did not exit normally; it lies outside the codes the body returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(MsgDirWriteTest, AFailedWriteIsReported) {
  TempDir dir;
  WriteFile(dir / "1.MSG", MsgFile({}, "short"));
  const std::string before = ReadFile(dir / "1.MSG");
  // Expectations that fail in the child would not reach the parent, so each step has its own exit
  // code, and 0 means that both oversized writes were refused. The file starts at 190 + 5 + 1 =
  // 196 bytes, under the limit of 300.
  const int rc = RunWithFileSizeLimit(300, [&] {
    MsgDirBase base;
    if (!base.OpenBase(dir.path())) return 10;
    base.SeekMsg(1);
    if (!base.OpenMsg()) return 11;
    base.SeekText(base.GetTextSize());
    std::string big(500, 'b');
    base.WriteText(big.data(), static_cast<uint16_t>(big.size()));
    if (base.WriteMsg()) return 12;  // must fail: the file may not reach 696 bytes
    // A failed store must not block the next message. This one would need 190 + 500 + 1 = 691
    // bytes and has to fail as well.
    if (!base.CreateMsg()) return 13;
    base.WriteText(big.data(), static_cast<uint16_t>(big.size()));
    if (base.WriteMsg()) return 14;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(MsgDirWriteTest, DeleteMsg) {
  TempDir dir;
  WriteFile(dir / "1.msg", MsgFile({}, ""));
  WriteFile(dir / "2.MSG", MsgFile({}, ""));
  WriteFile(dir / "0012.MSG", MsgFile({}, ""));
  MsgDirBase base;
  ASSERT_TRUE(base.OpenBase(dir.path()));
  EXPECT_EQ(base.GetMsgCount(), 3);

  // Stored in lower case; deletion has to find the file under its real spelling.
  base.SetMsgNum(1);
  EXPECT_TRUE(base.DeleteMsg());
  EXPECT_FALSE(FileExists(dir / "1.msg"));
  EXPECT_FALSE(base.MsgExists(1));
  // The current number stays on the deleted message, so a second DeleteMsg fails instead of
  // removing the next one.
  EXPECT_EQ(base.GetMsgNum(), 1);
  EXPECT_EQ(base.GetMsgCount(), 2);
  EXPECT_FALSE(base.DeleteMsg());  // no longer present

  base.SetMsgNum(12);  // present, but 12.MSG does not exist
  // A failed deletion must leave both the file and the scanned number in place.
  EXPECT_FALSE(base.DeleteMsg());
  EXPECT_TRUE(FileExists(dir / "0012.MSG"));
  EXPECT_TRUE(base.MsgExists(12));

  EXPECT_EQ(WalkForward(base), (std::vector<int32_t>{2, 12}));
}

TEST(MsgDirLastReadTest, ReadsAndWritesEntries) {
  // Three 16-bit entries, low byte first: 1, 2 and 65535. The explicit length is needed because
  // the bytes contain NULs.
  const std::string six("\x01\x00\x02\x00\xFF\xFF", 6);
  struct Case {
    std::string file;  // "lastread" bytes; "-" for no file
    int32_t user;
    int32_t want;
  };
  // User n's entry is the two bytes at offset 2n. A missing file, an entry past the end, an entry
  // with just one of its bytes and a negative user read as 0. The largest user number checks an
  // offset that no longer fits in 32 bits.
  const Case reads[] = {
      {six, 0, 1},  {six, 1, 2},          {six, 2, 65535},      {six, 3, 0},
      {"-", 0, 0},  {"", 0, 0},           {six + "\x07", 3, 0},  // odd length
      {six, -1, 0}, {six, 2147483647, 0},
  };
  for (const Case& c : reads) {
    TempDir dir;
    if (c.file != "-") WriteFile(dir / "lastread", c.file);
    MsgDirBase base;
    ASSERT_TRUE(base.OpenBase(dir.path()));
    EXPECT_EQ(base.GetLastRead(c.user), c.want) << c.file.size() << " " << c.user;
  }

  TempDir dir;
  MsgDirBase base;
  ASSERT_TRUE(base.OpenBase(dir.path()));
  base.SetLastRead(1, 0x12345);  // no file yet: created; low 16 bits stored
  // 0x12345 is cut to 0x2345 and stored as 45 23 at offset 2; user 0, who had no entry, gets
  // zeros.
  EXPECT_EQ(ReadFile(dir / "lastread"), std::string("\0\0\x45\x23", 4));
  WriteFile(dir / "lastread", six);
  // User 3's entry starts at offset 6, exactly the end of the file, so it is appended without a
  // gap.
  base.SetLastRead(3, 17);
  EXPECT_EQ(ReadFile(dir / "lastread"), six + std::string("\x11\0", 2));
  EXPECT_EQ(base.GetLastRead(3), 17);
  WriteFile(dir / "lastread", six);
  // User 5's entry starts at offset 10, so users 3 and 4 are filled with zeros.
  base.SetLastRead(5, 1);
  EXPECT_EQ(ReadFile(dir / "lastread"), six + std::string("\0\0\0\0\x01\0", 6));
  // A negative user writes nothing; entry 0 still holds 1.
  base.SetLastRead(-1, 9);
  EXPECT_EQ(base.GetLastRead(0), 1);
}

// Everything a reader can see of a base, message by message.
std::vector<std::string> ReadEverything(MsgDirBase& base) {
  // The first string holds the count and the highest number, the last one the last-read values,
  // with one string per message between them. Two bases show the same content when the lists are
  // equal.
  std::vector<std::string> out;
  out.push_back(std::to_string(base.GetMsgCount()) + "/" + std::to_string(base.GetHighMsg()));
  for (base.SeekMsg(1); base.HasMsg(); base.NextMsg()) {
    std::string line = std::to_string(base.GetMsgNum()) + ":";
    if (base.OpenMsg()) {
      std::string from, subj;
      base.GetFrom(from);
      base.GetSubj(subj);
      FtnAddress a;
      base.GetOrigAddr(a);
      std::string tid;
      bool has_tid = base.FindKludge("\x01TID:", tid);
      line += from + "|" + subj + "|" + AddrToStr4D(a) + "|" + (has_tid ? tid : "-") + "|" +
              TextOf(base);
      (void)base.CloseMsg();
    } else {
      // A message that cannot be opened leaves its error code, so the comparison covers failures
      // too.
      line += "error " + std::to_string(base.GetError());
    }
    // Tried even when OpenMsg failed. Its text is added after another bar, and if it fails too the
    // line simply ends earlier.
    if (base.OpenMsgHeader()) {
      line += "|" + TextOf(base);
      (void)base.CloseMsg();
    }
    out.push_back(line);
  }
  out.push_back(std::to_string(base.GetLastRead(0)) + "," + std::to_string(base.GetLastRead(1)));
  return out;
}

TEST(MsgDirReadOnlyTest, ReadsLikeReadWriteAndChangesNothing) {
  TempDir dir;
  Fields f;
  f.orig_net = 50;
  f.orig_node = 1;
  // The files cover both letter cases, control lines at the top and after an AREA line, a file
  // shorter than a header, a number that can be listed but not opened, and a last-read file of odd
  // length.
  WriteFile(dir / "1.MSG", MsgFile(f, "\x01MSGID: 2:5/6 1\r\x01TID: tosser 1.0\rBody\r"));
  WriteFile(dir / "3.msg", MsgFile(f, "AREA:X\r\x01TID: other\r"));
  WriteFile(dir / "4.MSG", std::string(150, 'x'));
  WriteFile(dir / "0007.MSG", MsgFile(f, ""));
  WriteFile(dir / "lastread", std::string("\x03\0\x04", 3));

  MsgDirBase rw;
  ASSERT_TRUE(rw.OpenBase(dir.path()));
  const std::vector<std::string> want = ReadEverything(rw);
  // One string for the counts, four for the messages and one for last-read.
  ASSERT_EQ(want.size(), 6u);

  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::filesystem::permissions(
        e.path(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  }
  // Without write permission no file can be made or removed here. Execute permission stays, as the
  // files could not be reached without it.
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Taken after the permissions are changed, so that a difference at the end can only come from
  // the operations below.
  const auto before = SnapshotDir(dir.path());

  MsgDirBase ro;
  // Set before OpenBase, so the open itself already runs in read-only mode.
  ro.SetReadOnly(true);
  ASSERT_TRUE(ro.OpenBase(dir.path()));
  EXPECT_EQ(ReadEverything(ro), want);

  ro.SeekMsg(1);
  ASSERT_TRUE(ro.OpenMsg());
  // Changes to the message in memory are accepted; it is storing them that fails.
  ro.SetSubj("changed");
  ro.SeekText(0);
  ro.WriteLine("changed");
  EXPECT_FALSE(ro.WriteMsg());
  EXPECT_FALSE(ro.WriteHeader());
  EXPECT_FALSE(ro.DeleteMsg());
  EXPECT_FALSE(ro.CreateMsg());
  // The refused CreateMsg and DeleteMsg leave the count at 4 and the current number at 1.
  EXPECT_EQ(ro.GetMsgCount(), 4);
  EXPECT_EQ(ro.GetMsgNum(), 1);
  // User 0 has an entry that would be overwritten, while user 9 lies past the end and would make
  // the file grow. Neither may happen.
  ro.SetLastRead(0, 99);
  ro.SetLastRead(9, 99);
  // A refused CreateBase does not close the base that is open, and its message can still be closed
  // normally.
  EXPECT_FALSE(ro.CreateBase(dir / "sub"));
  EXPECT_TRUE(ro.IsOpen());
  EXPECT_TRUE(ro.CloseMsg());

  EXPECT_EQ(SnapshotDir(dir.path()), before);
  EXPECT_FALSE(FileExists(dir / "sub"));
  EXPECT_FALSE(FileExists(dir / "5.MSG"));
}

}  // namespace
}  // namespace kw
