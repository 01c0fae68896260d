// JamBase over real files: the fixture bases, numbering, compaction (on disk
// and in memory), the deleted bit, how subfields become lines, storing and
// reloading, deleting, last-read records, read-only use and damaged bases.
#include "jam/jam_base.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "jam/jam_format.h"
#include "message_text.h"
#include "msgbase/errors.h"
#include "msgbase/le.h"
#include "test_files.h"

namespace kw {
namespace {

using kwtest::ReadFile;
using kwtest::SnapshotDir;
using kwtest::TempDir;
using kwtest::TextOf;
using kwtest::WriteFile;

// One subfield as BuildBase lays it out: an 8-byte head made from kind, hi and the data's length,
// then the data. The length is not kept here because BuildBase takes it from data.size(), so a
// wrong length has to be patched in afterwards. hi comes last so that brace lists such as {2,
// "Alice"} can leave it at 0.
struct Sub {
  uint16_t kind;
  std::string data;
  uint16_t hi = 0;
};

// One message to be laid out on disk. The field order matters, because the tests build it from
// brace lists: Msg{subs, body, attr}.
struct Msg {
  std::vector<Sub> subs;
  std::string body;
  uint32_t attr = 0;
  bool empty_record = false;  // index record 0xFFFFFFFF, nothing stored
};

// Gives the four bytes of v as StoreU32 orders them, as a string to be joined to file contents.
// The length is passed explicitly, since a small number holds zero bytes that would otherwise end
// the string.
std::string U32(uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

// Writes name.jhr/.jdx/.jdt (and an empty .jlr unless told otherwise) under
// dir and returns the base path. MsgCount is the record count unless given.
std::string BuildBase(const TempDir& dir, const std::string& name, const std::vector<Msg>& msgs,
                      uint32_t base_num = 1, std::optional<uint32_t> msg_count = std::nullopt,
                      bool with_jlr = true) {
  // The header file starts with a zeroed 1024-byte base header, so the first message header of a
  // built base lands at offset 1024. Copying four bytes of "JAM" takes the closing NUL along as
  // part of the signature.
  std::string jhr(1024, '\0'), jdx, jdt;
  std::memcpy(jhr.data(), "JAM", 4);
  for (const Msg& m : msgs) {
    // An empty record takes an index slot but adds nothing to the other two files. The messages
    // after it still move up one number: with base number 1, {a, Empty, c} gives messages 1 and 3.
    if (m.empty_record) {
      jdx += U32(0xFFFFFFFF) + U32(0xFFFFFFFF);
      continue;
    }
    // The subfields are encoded ahead of the header, although they follow it on disk, because the
    // header has to state their total length.
    std::string area;
    for (const Sub& s : m.subs) {
      uint8_t head[8];
      JamSubfield{s.kind, s.hi, static_cast<uint32_t>(s.data.size())}.Encode(head);
      area.append(reinterpret_cast<char*>(head), 8);
      area += s.data;
    }
    JamMsgHeader h;
    std::memcpy(h.Signature, "JAM", 4);
    h.Revision = 1;
    h.SubfieldLen = static_cast<uint32_t>(area.size());
    h.Attribute = m.attr;
    // Taken before the body is appended, so it is the place where the body will start. After
    // Simple("a"), whose body "Body a\r" has 7 bytes, the next message gets TextOffset 7.
    h.TextOffset = static_cast<uint32_t>(jdt.size());
    h.TextLength = static_cast<uint32_t>(m.body.size());
    uint8_t hb[JamMsgHeader::kSize];
    h.Encode(hb);
    // The offset is the header file's size before this header is added, so this line must come
    // ahead of the appends below. The name CRC in the first half is left 0, so a test that needs a
    // real one has to store the message through JamBase.
    jdx += U32(0) + U32(static_cast<uint32_t>(jhr.size()));
    jhr.append(reinterpret_cast<char*>(hb), sizeof hb);
    jhr += area;
    jdt += m.body;
  }
  // The count at offset 12 defaults to the number of index records, empty ones included, which
  // makes header and index agree. Tests of a disagreeing count pass msg_count instead.
  StoreU32(reinterpret_cast<uint8_t*>(jhr.data()) + 12,
           msg_count ? *msg_count : static_cast<uint32_t>(jdx.size() / 8));
  StoreU32(reinterpret_cast<uint8_t*>(jhr.data()) + 20, base_num);
  const std::string base = dir / name;
  EXPECT_TRUE(WriteFile(base + ".jhr", jhr));
  EXPECT_TRUE(WriteFile(base + ".jdx", jdx));
  EXPECT_TRUE(WriteFile(base + ".jdt", jdt));
  // Left out on request, to show how an open treats a base without its last-read file.
  if (with_jlr) {
    EXPECT_TRUE(WriteFile(base + ".jlr", std::string()));
  }
  return base;
}

// A message that is an index record alone. The fields other than the flag are ignored by
// BuildBase.
Msg Empty() {
  Msg m;
  m.empty_record = true;
  return m;
}

// A plain message: sender, receiver, subject, a TID line and a body.
Msg Simple(const std::string& subject, uint32_t attr = 0) {
  // The kinds are sender (2), receiver (3), subject (6) and a control line (2000). For a
  // one-letter subject the subfields take 13 + 11 + 9 + 16 = 49 bytes, so after one such message
  // the next header starts at 1024 + 76 + 49 = 1149.
  return Msg{{{2, "Alice"}, {3, "Bob"}, {6, subject}, {2000, "TID: t " + subject}},
             "Body " + subject + "\r",
             attr};
}

// The bytes of every file under dir, by name.
std::map<std::string, std::string> DirBytes(const TempDir& dir) {
  // A map, so that comparing two results does not depend on the order in which the directory is
  // listed. A file added or removed makes the maps differ just as a changed byte does.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    out[e.path().filename().string()] = ReadFile(e.path().string());
  return out;
}

// Overwrites four bytes of a file by reading it, changing the copy and writing it all back. It
// returns void because the ASSERT macros need that, and a failed one leaves this helper alone: the
// calling test goes on with the file unpatched and the failure recorded.
void PatchU32(const std::string& path, std::size_t offset, uint32_t v) {
  std::string bytes = ReadFile(path);
  ASSERT_LE(offset + 4, bytes.size()) << path;
  StoreU32(reinterpret_cast<uint8_t*>(bytes.data()) + offset, v);
  ASSERT_TRUE(WriteFile(path, bytes));
}

// What loading one message gave. On success error stays 0, on failure the strings stay empty, so
// whole results can be compared with ==. Expected fills it from a brace list, so the order of the
// fields must not change.
struct Loaded {
  int32_t num = 0;
  bool ok = false;
  int32_t error = 0;
  std::string from, to, subj, text;
  bool operator==(const Loaded&) const = default;
};

// Used by the test library to print a mismatch. The text, sender and receiver are left out, so two
// results that differ in those alone print alike.
std::ostream& operator<<(std::ostream& os, const Loaded& l) {
  return os << "#" << l.num << (l.ok ? " ok " : " fail ") << l.error << " [" << l.subj << "]";
}

// The statistics tool's walk: every message HasMsg/NextMsg reaches, loaded.
std::vector<Loaded> Walk(MessageBase& b) {
  // Starts from number 1 whatever the base number is: SeekMsg moves on to the first message
  // present, for example 100 in a base that starts there.
  std::vector<Loaded> out;
  b.SeekMsg(1);
  while (b.HasMsg()) {
    Loaded l;
    l.num = b.GetMsgNum();
    l.ok = b.OpenMsg();
    if (l.ok) {
      b.GetFrom(l.from);
      b.GetTo(l.to);
      b.GetSubj(l.subj);
      l.text = TextOf(b);
      b.CloseMsg();
    } else {
      // Fetched straight after the failed load, so that the code belongs to this message and not
      // to a later call.
      l.error = b.GetError();
    }
    out.push_back(l);
    // Reached after a failed load too, so one damaged message does not end the walk and the
    // messages behind it are still checked.
    b.NextMsg();
  }
  return out;
}

// A message that failed to load keeps its place in the list as "!" and its error code, so one
// comparison checks both the order and the kind of failure.
std::vector<std::string> Subjects(const std::vector<Loaded>& msgs) {
  std::vector<std::string> out;
  for (const Loaded& l : msgs)
    out.push_back(l.ok ? l.subj : std::string("!").append(std::to_string(l.error)));
  return out;
}

// Failed loads are included, since Walk records the number before it tries to open the message.
std::vector<int32_t> Numbers(const std::vector<Loaded>& msgs) {
  std::vector<int32_t> out;
  for (const Loaded& l : msgs)
    out.push_back(l.num);
  return out;
}

// The header and subfields stored at a header-file offset.
struct Stored {
  // The header and the subfields come straight from the file's bytes, without going through
  // JamBase. The subfields keep their stored order, duplicates included.
  JamMsgHeader h;
  std::vector<std::pair<uint16_t, std::string>> subs;
};

// Checks what was written without relying on JamBase to read it back. The offset is one taken from
// the index, or 1024 for the first message of a new base.
Stored StoredAt(const std::string& jhr_path, uint32_t offset) {
  const std::string jhr = ReadFile(jhr_path);
  Stored s;
  EXPECT_LE(offset + JamMsgHeader::kSize, jhr.size());
  // The check above records a failure but does not stop, and ASSERT cannot be used in a function
  // that returns a value. Without this return, the decoding below would read past the end of the
  // string.
  if (offset + JamMsgHeader::kSize > jhr.size()) return s;
  const auto* p = reinterpret_cast<const uint8_t*>(jhr.data()) + offset;
  s.h.Decode(p);
  EXPECT_LE(offset + JamMsgHeader::kSize + s.h.SubfieldLen, jhr.size());
  // The walker gets no more than the bytes really present after the header (76 is the header's
  // size), so a SubfieldLen that is too large fails the check above without a read beyond the
  // buffer.
  JamSubfieldWalker walk(p + JamMsgHeader::kSize,
                         std::min<std::size_t>(s.h.SubfieldLen, jhr.size() - offset - 76));
  uint16_t kind;
  std::string_view data;
  // The data is copied into a string because the view points into jhr, which is gone once the
  // function returns.
  while (walk.Next(kind, data))
    s.subs.emplace_back(kind, std::string(data));
  return s;
}

// Decodes the index in 8-byte records. The division drops an incomplete tail, so 27 bytes give 3
// records.
std::vector<JamIndexRecord> IndexOf(const std::string& base) {
  const std::string jdx = ReadFile(base + ".jdx");
  std::vector<JamIndexRecord> out(jdx.size() / 8);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i].Decode(reinterpret_cast<const uint8_t*>(jdx.data()) + 8 * i);
  return out;
}

// Reads one number of the base header from the file as it is now. The tests use offset 8 for the
// modification counter, 12 for the message count, 16 for the password CRC and 20 for the base
// number. The file must reach at least offset + 4, since nothing here checks it.
uint32_t BaseField(const std::string& base, std::size_t offset) {
  return LoadU32(reinterpret_cast<const uint8_t*>(ReadFile(base + ".jhr").data()) + offset);
}

// Copies the four files of a fixture base into dir, so that a test can open it for writing without
// touching the originals.
std::string CopyFixture(const TempDir& dir, const std::string& name) {
  for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"}) {
    const std::string from = std::string(KW_FIXTURES_DIR) + "/jam/" + name + ext;
    EXPECT_TRUE(WriteFile(dir / (name + ext), ReadFile(from)));
  }
  return dir / name;
}

// ---------------------------------------------------------------------------
// The fixture bases that BBS software wrote.

struct FixtureMsg {
  const char* from;
  const char* to;
  const char* subj;
  const char* text;  // "\x01" lines first, then the body
};

// Pairs the name of each fixture base with its messages in number order. The list is built on
// first use and returned by reference, so the loops over it can bind to its parts.
const std::vector<std::pair<std::string, std::vector<FixtureMsg>>>& Fixtures() {
  static const std::vector<std::pair<std::string, std::vector<FixtureMsg>>> kFixtures = {
      {"general",
       {{"omnibrain", "Sysop", "Test", "\x01MSGID: 0:0/0 dd978833\rTest Mail\r"},
        {"omnibrain", "All", "Hello All", "\x01MSGID: 0:0/0 42db93a9\rHello World\r"},
        {"omnibrain", "omnibrain", "Re: Hello All",
         "\x01MSGID: 0:0/0 d20d2b14\r\x01REPLY: 0:0/0 42db93a9\rReply\r"},
        {"omnibrain", "omnibrain", "test",
         "\x01MSGID: 0:0/0 fd7bcfeb\rprivate message\r\r... Multitasking: Reading in the "
         "bathroom\r"}}},
      {"elebbs",
       {{"MIKE KRUEGER", "All", "Test",
         "\x01PID: EleBBS/DOS v0.09.g1\r\x01MSGID: 100:213/50.12 00afd000\rTestMail\r\r"},
        {"MIKE KRUEGER", "MIKE KRUEGER", "Test",
         "\x01PID: EleBBS/DOS v0.09.g1\r\x01MSGID: 100:213/50.12 00afd7d2\r\x01REPLY: "
         "100:213/50.12 00afd000\r* In a message originally to All, MIKE KRUEGER said:\r\r > "
         "TestMail\r\rPrivate Reply\r\r"},
        {"MIKE KRUEGER", "MIKE KRUEGER", "Test",
         "\x01PID: EleBBS/DOS v0.09.g1\r\x01MSGID: 100:213/50.12 00afdc73\r\x01REPLY: "
         "100:213/50.12 00afd000\r* In a message originally to All, MIKE KRUEGER said:\r\r > "
         "TestMail\r\rPublic reply\r\r"},
        {"MIKE KRUEGER", "MIKE KRUEGER", "Test",
         "\x01PID: EleBBS/DOS v0.09.g1\r\x01MSGID: 100:213/50.12 00aff24b\r\x01REPLY: "
         "100:213/50.12 00afdc73\rPublic reply 2\r\r"}}},
      {"ra",
       {{"Mike Krueger", "All", "TEST",
         "\x01PID: RA 2.62.1\r\x01MSGID: 1:2/3 66111aba\rTHIS IS A TEST\r"},
        {"Mike Krueger", "All", "tEST2", "\x01PID: RA 2.62.1\r\x01MSGID: 1:2/3 66111aca\rTEST2\r"},
        {"Mike Krueger", "SysOp", "Private",
         "\x01PID: RA 2.62.1\r\x01MSGID: 1:2/3 66111af4\rPrivate Message\r"}}},
  };
  return kFixtures;
}

// Numbers the messages from 1 without gaps and expects each to load, so it fits bases whose
// numbering starts at 1 and that hold no empty or deleted records.
std::vector<Loaded> Expected(const std::vector<FixtureMsg>& msgs) {
  std::vector<Loaded> out;
  int32_t n = 1;
  for (const FixtureMsg& m : msgs)
    out.push_back({n++, true, 0, m.from, m.to, m.subj, m.text});
  return out;
}

// Opens the fixtures where they lie instead of copying them, so the two snapshots also show that a
// read-only open writes nothing. The inner scope ends before the second snapshot, so that the
// object's destructor is covered as well. User 99 has no last-read record and reads 0.
TEST(JamFixtures, ReadCompletelyInPlaceReadOnly) {
  for (const auto& [name, msgs] : Fixtures()) {
    const std::string base = std::string(KW_FIXTURES_DIR) + "/jam/" + name;
    const auto before = SnapshotDir(std::string(KW_FIXTURES_DIR) + "/jam");
    {
      JamBase b;
      b.SetReadOnly(true);
      ASSERT_TRUE(b.OpenBase(base)) << name << " " << b.GetError();
      EXPECT_EQ(static_cast<int32_t>(msgs.size()), b.GetMsgCount()) << name;
      EXPECT_EQ(Expected(msgs), Walk(b)) << name;
      EXPECT_EQ(0, b.GetLastRead(99)) << name;
      b.CloseBase();
    }
    EXPECT_EQ(before, SnapshotDir(std::string(KW_FIXTURES_DIR) + "/jam")) << name;
  }
}

// The same messages must come out of a read-write open. The expected origins match the addresses
// in the MSGID lines, with the point written out even when it is 0: 1:2/3 becomes 1:2/3.0.
TEST(JamFixtures, ReadWriteCopyReadsTheSameAndOrigins) {
  const std::map<std::string, std::string> origins = {
      {"general", "0:0/0.0"}, {"elebbs", "100:213/50.12"}, {"ra", "1:2/3.0"}};
  const std::map<std::string, int32_t> last_read_user1 = {{"general", 2}, {"elebbs", 4}, {"ra", 0}};
  for (const auto& [name, msgs] : Fixtures()) {
    TempDir dir;
    const std::string base = CopyFixture(dir, name);
    JamBase b;
    ASSERT_TRUE(b.OpenBase(base)) << name;
    EXPECT_EQ(Expected(msgs), Walk(b)) << name;
    b.SeekMsg(1);
    ASSERT_TRUE(b.OpenMsg());
    FtnAddress orig;
    b.GetOrigAddr(orig);
    EXPECT_EQ(origins.at(name), AddrToStr4D(orig)) << name;
    EXPECT_EQ(last_read_user1.at(name), b.GetLastRead(1)) << name;
  }
}

// ---------------------------------------------------------------------------
// Opening, numbering, compaction.

// A base path names the files without their extensions; a missing file is
// one of the MessageBase contract's cases (tests/formats).
TEST(JamOpen, PathsWithoutExtensions) {
  TempDir dir;
  const std::string base = BuildBase(dir, "area", {Simple("a")});
  JamBase b;
  // A failed open leaves the object usable: the same one opens the base two lines below.
  EXPECT_FALSE(b.OpenBase(base + ".jhr"));  // looks for area.jhr.jhr
  EXPECT_EQ(kErrJamAbsentJhr, b.GetError());
  // A trailing dot is accepted and not doubled, so GetPath gives "area." here, the same form it
  // gives for a path without the dot.
  ASSERT_TRUE(b.OpenBase(base + "."));
  std::string path;
  b.GetPath(path);
  EXPECT_EQ(base + ".", path);
  EXPECT_EQ(1, b.GetMsgCount());
}

// Only the extensions change case; the base name keeps its own. Both BaseExists and OpenBase have
// to find the files by the other spelling.
TEST(JamOpen, UpperCaseExtensionsOpen) {
  TempDir dir;
  const std::string base = BuildBase(dir, "Area", {Simple("a")});
  for (const char* ext : {"jhr", "jdx", "jdt", "jlr"}) {
    std::string upper = ext;
    for (char& c : upper)
      c = static_cast<char>(c - 'a' + 'A');
    std::filesystem::rename(base + "." + ext, base + "." + upper);
  }
  JamBase b;
  b.SetReadOnly(true);
  ASSERT_TRUE(b.BaseExists(base));
  ASSERT_TRUE(b.OpenBase(base));
  EXPECT_EQ(std::vector<std::string>{"a"}, Subjects(Walk(b)));
}

// BaseExists wants the last-read file too, yet an open succeeds without it: read-only it leaves
// the file missing, read-write it creates an empty one. The read-only part has to run first,
// because the read-write open creates the file whose absence it tests.
TEST(JamOpen, LastReadFileMissing) {
  TempDir dir;
  const std::string base = BuildBase(dir, "area", {Simple("a")}, 1, std::nullopt, false);
  JamBase b;
  EXPECT_FALSE(b.BaseExists(base));
  {
    JamBase ro;
    ro.SetReadOnly(true);
    ASSERT_TRUE(ro.OpenBase(base));
    EXPECT_EQ(0, ro.GetLastRead(1));
    ro.CloseBase();
    EXPECT_FALSE(kwtest::FileExists(base + ".jlr"));
  }
  ASSERT_TRUE(b.OpenBase(base));
  b.CloseBase();
  EXPECT_EQ("", ReadFile(base + ".jlr"));
  EXPECT_TRUE(kwtest::FileExists(base + ".jlr"));
  EXPECT_TRUE(b.BaseExists(base));
}

// A message's number is the base number plus its position in the index. GetHighMsg is one past the
// last record, so base 100 with three records gives 100 to 102 and a high of 103.
TEST(JamNumbering, FromBaseMsgNum) {
  struct Case {
    uint32_t base_num;
    std::vector<Msg> msgs;
    std::vector<int32_t> walked;
    int32_t high;
  };
  // In the last case record 0 is number 5 and empty, record 1 is number 6. The walk sees 6 alone,
  // while the high is 5 + 2 = 7 and the count is 2.
  const Case cases[] = {
      {1, {}, {}, 1},
      {100, {Simple("a"), Simple("b"), Simple("c")}, {100, 101, 102}, 103},
      {1, {Simple("a"), Empty(), Simple("c")}, {1, 3}, 4},
      {5, {Empty(), Simple("b")}, {6}, 7},
  };
  for (const Case& c : cases) {
    for (bool ro : {false, true}) {
      TempDir dir;
      const std::string base = BuildBase(dir, "area", c.msgs, c.base_num);
      JamBase b;
      b.SetReadOnly(ro);
      ASSERT_TRUE(b.OpenBase(base));
      EXPECT_EQ(c.high, b.GetHighMsg()) << c.base_num;
      EXPECT_FALSE(b.MsgExists(static_cast<int32_t>(c.base_num) - 1));
      EXPECT_FALSE(b.MsgExists(c.high));
      EXPECT_EQ(c.walked, Numbers(Walk(b))) << c.base_num << " ro " << ro;
      // With nothing to find, SeekMsg leaves the current number at 0. Otherwise it stops at the
      // first message present, even if that lies far above 1.
      b.SeekMsg(1);
      EXPECT_EQ(c.walked.empty() ? 0 : c.walked.front(), b.GetMsgNum());
      // The count is that of the index records, so it can be larger than the number of messages a
      // walk reaches.
      EXPECT_EQ(static_cast<int32_t>(c.msgs.size()), b.GetMsgCount());
      b.CloseBase();
    }
  }
}

// Header and index both say two records here, so the failure comes from the empty record itself.
// SetMsgNum takes the number without checking that the message exists; the load then fails and
// leaves no text object. Opening for writing does not tidy the record away either.
TEST(JamNumbering, EmptyRecordInAConsistentIndexFailsToLoad) {
  TempDir dir;
  const std::string base = BuildBase(dir, "area", {Simple("a"), Empty()});
  const std::string index_before = ReadFile(base + ".jdx");
  JamBase b;
  ASSERT_TRUE(b.OpenBase(base));
  EXPECT_FALSE(b.MsgExists(2));
  b.SetMsgNum(2);
  EXPECT_FALSE(b.OpenMsg());
  EXPECT_EQ(kErrJamHeaderLocation, b.GetError());
  EXPECT_EQ(nullptr, b.GetText());
  b.CloseBase();
  EXPECT_EQ(index_before, ReadFile(base + ".jdx"));
}

// A header count that disagrees with the index, as tossers leave it (they
// keep a deleted message's record and count only the others) or as damage
// leaves it: neither open renumbers anything or changes a byte, and both
// walk the same numbers.
TEST(JamTosserBase, CountThatDisagreesIsReadAsItIs) {
  struct Case {
    const char* name;
    std::optional<uint32_t> msg_count;
  };
  const std::vector<Msg> msgs = {Simple("a"), Empty(), Simple("c"), Empty(), Simple("e")};
  // The counts stand for three situations: 3 is the number of live messages, 0xFFFFFF81 would be
  // -127 if read as a signed number, and 0 would hide the whole base if it were believed. Five
  // records have to be seen each time.
  for (const Case c :
       {Case{"live count", 3u}, Case{"garbage count", 0xFFFFFF81u}, Case{"zero count", 0u}}) {
    std::vector<Loaded> walks[2];
    for (bool ro : {false, true}) {
      TempDir dir;
      const std::string base = BuildBase(dir, "area", msgs, 1, c.msg_count);
      const auto before = SnapshotDir(dir.path());
      JamBase b;
      b.SetReadOnly(ro);
      ASSERT_TRUE(b.OpenBase(base));
      EXPECT_EQ(5, b.GetMsgCount()) << c.name;
      EXPECT_EQ(6, b.GetHighMsg()) << c.name;
      // The flag serves as the index: slot 0 holds the read-write walk and slot 1 the read-only
      // one, compared after the loop.
      walks[ro] = Walk(b);
      b.CloseBase();
      EXPECT_EQ(before, SnapshotDir(dir.path())) << c.name << " ro " << ro;
    }
    EXPECT_EQ(walks[0], walks[1]) << c.name;
    EXPECT_EQ((std::vector<int32_t>{1, 3, 5}), Numbers(walks[0])) << c.name;
    EXPECT_EQ((std::vector<std::string>{"a", "c", "e"}), Subjects(walks[0])) << c.name;
  }
}

// The top attribute bit marks a deleted message whose header, text and index record are still in
// place. Such a message keeps its number but is skipped in both directions: from 3, PrevMsg goes
// to 1. Loading it by number fails although its data could be read.
TEST(JamDeletedBit, MessagesMarkedByOtherSoftwareAreAbsent) {
  for (bool ro : {false, true}) {
    TempDir dir;
    const std::string base =
        BuildBase(dir, "area", {Simple("a"), Simple("b", 0x80000000u | 0x4), Simple("c")}, 1, 2u);
    JamBase b;
    b.SetReadOnly(ro);
    ASSERT_TRUE(b.OpenBase(base));
    EXPECT_EQ(3, b.GetMsgCount());  // the records stay; the count follows them
    EXPECT_FALSE(b.MsgExists(2));
    EXPECT_EQ((std::vector<int32_t>{1, 3}), Numbers(Walk(b))) << ro;
    b.SetMsgNum(2);
    EXPECT_FALSE(b.OpenMsg());
    b.SetMsgNum(3);
    b.PrevMsg();
    EXPECT_EQ(1, b.GetMsgNum());
  }
}

// ---------------------------------------------------------------------------
// From subfields to text.

TEST(JamReading, SubfieldsBecomeLinesInOrder) {
  // One stored message and the two texts it must turn into. OpenMsg gives the control lines, the
  // body and the trailers; OpenMsgHeader stops after the control lines, so a message with trailers
  // alone yields an empty text there.
  struct Case {
    const char* name;
    std::vector<Sub> subs;
    std::string body;
    uint8_t area_type;
    std::string want;         // OpenMsg
    std::string want_header;  // OpenMsgHeader
  };
  // Control lines keep their stored order, but trailers are regrouped as Via, SEEN-BY and PATH, so
  // a kind 2002 stored first comes out after the others. In the netmail case (area type 0),
  // destination 2:5020/2.7 and origin 2:5020/1.3 give INTL 2:5020/2 2:5020/1, FMPT 3 and TOPT 7:
  // the points leave the INTL line and get lines of their own.
  const Case cases[] = {
      {"leading lines in stored order",
       {{2000, "TID: x"}, {4, "2:1/2 1a2b3c4d"}},
       "Hi\r",
       1,
       "\x01TID: x\r\x01MSGID: 2:1/2 1a2b3c4d\rHi\r",
       "\x01TID: x\r\x01MSGID: 2:1/2 1a2b3c4d\r"},
      {"every leading kind, unknown kinds skipped, HiId ignored",
       {{2003, "PVT"},
        {10, "skip"},
        {5, "2:1/1 00000001"},
        {7, "Tool 1", 0x1234},
        {2004, "0200"},
        {2000, "CHRS: CP866 2"}},
       "",
       1,
       "\x01"
       "FLAGS: PVT\r\x01REPLY: 2:1/1 00000001\r\x01PID: Tool 1\r\x01"
       "CHRS: CP866 2\r",
       "\x01"
       "FLAGS: PVT\r\x01REPLY: 2:1/1 00000001\r\x01PID: Tool 1\r\x01"
       "CHRS: CP866 2\r"},
      {"trailers grouped by kind after the body",
       {{2002, "5020/1"},
        {2001, "5020/1 2"},
        {8, "2:5020/1 @20240101"},
        {2001, "5020/3"},
        {2002, "5020/3"},
        {8, "2:5020/3"}},
       "Body\r",
       1,
       "Body\r\x01Via 2:5020/1 @20240101\r\x01Via 2:5020/3\rSEEN-BY: 5020/1 2\rSEEN-BY: "
       "5020/3\r\x01PATH: 5020/1\r\x01PATH: 5020/3\r",
       ""},
      {"a body without a final CR runs into the first trailer",
       {{2001, "1/1"}},
       "end",
       1,
       "endSEEN-BY: 1/1\r",
       ""},
      {"MSGID rewritten with the kind-0 origin, serial kept",
       {{0, "2:5020/1.5"}, {4, "2:5020/9 1234abcd"}, {2000, "TID: t"}},
       "x\r",
       1,
       "\x01MSGID: 2:5020/1.5 1234abcd\r\x01TID: t\rx\r",
       "\x01MSGID: 2:5020/1.5 1234abcd\r\x01TID: t\r"},
      {"netmail: INTL, FMPT and TOPT from the address subfields",
       {{0, "2:5020/1.3"}, {1, "2:5020/2.7"}, {4, "2:5020/1.3 0000abcd"}},
       "x\r",
       0,
       "\x01MSGID: 2:5020/1.3 0000abcd\r\x01INTL 2:5020/2 2:5020/1\r\x01"
       "FMPT 3\r\x01TOPT "
       "7\rx\r",
       "\x01MSGID: 2:5020/1.3 0000abcd\r\x01INTL 2:5020/2 2:5020/1\r\x01"
       "FMPT 3\r\x01TOPT 7\r"},
      {"long subfield data whole",
       {{2000, std::string(20000, 'k')}},
       "",
       1,
       "\x01" + std::string(20000, 'k') + "\r",
       "\x01" + std::string(20000, 'k') + "\r"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string base = BuildBase(dir, "area", {Msg{c.subs, c.body}});
    JamBase b;
    b.SetReadOnly(true);
    // Set before the message is loaded, because the area type decides whether the address
    // subfields are turned into lines.
    b.SetAreaType(c.area_type);
    ASSERT_TRUE(b.OpenBase(base));
    b.SetMsgNum(1);
    ASSERT_TRUE(b.OpenMsg()) << c.name;
    EXPECT_EQ(0, b.GetTextPos()) << c.name;
    EXPECT_EQ(c.want, TextOf(b)) << c.name;
    // Opens the header of a message that is already open, so the check below also shows that the
    // earlier full text is replaced and not added to.
    ASSERT_TRUE(b.OpenMsgHeader()) << c.name;
    EXPECT_EQ(c.want_header, TextOf(b)) << c.name;
  }
}

// A message with an origin address but no MSGID gets one, placed after the stored control lines.
// Its serial is not known in advance, so the test checks the text on both sides of it and its
// length.
TEST(JamReading, KindZeroWithoutMsgIdAddsOne) {
  TempDir dir;
  const std::string base =
      BuildBase(dir, "area", {Msg{{{0, "2:5020/1"}, {2000, "TID: t"}}, "Body\r"}});
  JamBase b;
  b.SetAreaType(1);
  ASSERT_TRUE(b.OpenBase(base));
  b.SetMsgNum(1);
  ASSERT_TRUE(b.OpenMsg());
  const std::string text = TextOf(b);
  const std::string lead = "\x01TID: t\r\x01MSGID: 2:5020/1 ";
  // After the fixed start come 8 characters of serial, 1 CR and the 5 bytes of "Body\r".
  ASSERT_EQ(lead.size() + 8 + 1 + 5, text.size()) << text;
  EXPECT_EQ(lead, text.substr(0, lead.size()));
  EXPECT_EQ("\rBody\r", text.substr(lead.size() + 8));
  FtnAddress orig;
  b.GetOrigAddr(orig);
  EXPECT_EQ("2:5020/1.0", AddrToStr4D(orig));
}

// The attribute chooses the subfield that serves as the subject: 0x2000 takes kind 9 and 0x1000
// takes kind 11. With both set (0x3000) kind 11 wins. All three subfields are stored each time, so
// the attribute alone makes the difference.
TEST(JamReading, SubjectOfAttachAndRequest) {
  struct Case {
    uint32_t attr;
    const char* want;
  };
  const std::vector<Sub> subs = {{6, "Hello"}, {9, "FILE.ZIP"}, {11, "REQ.TXT"}};
  for (const Case c : {Case{0, "Hello"}, Case{0x2000, "FILE.ZIP"}, Case{0x1000, "REQ.TXT"},
                       Case{0x3000, "REQ.TXT"}}) {
    TempDir dir;
    const std::string base = BuildBase(dir, "area", {Msg{subs, "", c.attr}});
    JamBase b;
    ASSERT_TRUE(b.OpenBase(base));
    b.SetMsgNum(1);
    ASSERT_TRUE(b.OpenMsgHeader());
    std::string subj;
    b.GetSubj(subj);
    EXPECT_EQ(c.want, subj) << std::hex << c.attr;
    EXPECT_EQ(c.attr & 0x2000 ? true : false, b.TestAttr(AttrFileAttach));
    EXPECT_FALSE(b.TestAttr(AttrIsReceipt));
    EXPECT_FALSE(b.TestAttr(0x0003));
  }
}

// ---------------------------------------------------------------------------
// Damage: each mutator spoils message 2 of a three-message base; messages 1
// and 3 still read, and message 2 loads as stated or fails with the code.

TEST(JamDamage, OneSpoiledMessageLeavesTheRest) {
  // Message 2 has subfields of 13, 9, 16 and 11 bytes, in the order sender, subject, TID, SEEN-BY.
  // Several cases below compute offsets from these lengths, so changing its strings means changing
  // those sums.
  const std::vector<Msg> msgs = {
      Simple("a"), Msg{{{2, "Carol"}, {6, "b"}, {2000, "TID: t b"}, {2001, "1/1"}}, "Body b\r"},
      Simple("c")};
  struct Case {
    const char* name;
    std::function<void(const std::string& base, uint32_t hdr2)> spoil;
    // The subject expected for message 2.
    std::string subj2;  // "!" + code when message 2 fails
    // Left empty where the message fails, or where it loads but its exact text is not compared.
    std::string text2;  // checked when it loads
  };
  // Offsets within the 76-byte message header, added to the place where message 2's header starts.
  const uint32_t kSubLen = 8, kTextOff = 60, kTextLen = 64;
  // Offset 12 in the index is the header offset of the second record: 8 bytes for the first record
  // and 4 for the second one's name CRC.
  const Case cases[] = {
      {"header offset beyond the file",
       [](const std::string& base, uint32_t) { PatchU32(base + ".jdx", 12, 0x7FFFFFF0); },
       "!" + std::to_string(kErrJamHeaderLocation), ""},
      {"negative header offset",
       [](const std::string& base, uint32_t) { PatchU32(base + ".jdx", 12, 0x80000000); },
       "!" + std::to_string(kErrJamHeaderLocation), ""},
      {"fewer than 76 bytes left",
       [](const std::string& base, uint32_t) {
         // Points 40 bytes before the end of the file, so the offset itself is valid but a whole
         // 76-byte header no longer fits behind it.
         PatchU32(base + ".jdx", 12, static_cast<uint32_t>(ReadFile(base + ".jhr").size() - 40));
       },
       "!" + std::to_string(kErrJamHeaderLocation), ""},
      {"text offset beyond the text file",
       [=](const std::string& base, uint32_t h) { PatchU32(base + ".jhr", h + kTextOff, 100000); },
       "!" + std::to_string(kErrJamDataLocation), ""},
      {"negative text offset",
       [=](const std::string& base, uint32_t h) {
         // Read as a signed number this is -16. It must be refused and not taken as a place before
         // the file's start.
         PatchU32(base + ".jhr", h + kTextOff, 0xFFFFFFF0);
       },
       "!" + std::to_string(kErrJamDataLocation), ""},
      {"text length beyond the text file is cut at its end",
       [=](const std::string& base, uint32_t h) {
         // The text file holds three bodies of 7 bytes each and message 2 starts at 7. Cut at the
         // end of the file, its text is the remaining 14 bytes: its own body and that of message
         // 3.
         PatchU32(base + ".jhr", h + kTextLen, 0xFFFFFFFF);
       },
       "b", "\x01TID: t b\rBody b\rBody c\rSEEN-BY: 1/1\r"},
      {"SubfieldLen past the area and the file",
       [=](const std::string& base, uint32_t h) {
         // The message still loads with its subject. Its text is left unchecked, because the list
         // may now run on into the bytes of the next message.
         PatchU32(base + ".jhr", h + kSubLen, 0xFFFFFFFF);
       },
       "b", ""},
      {"SubfieldLen cuts the list after the subject",
       [=](const std::string& base, uint32_t h) {
         // 26 bytes hold the sender (13) and the subject (9) whole, then half of the third
         // subfield's head. The incomplete head ends the list, so the TID and SEEN-BY lines are
         // missing while the body stays.
         PatchU32(base + ".jhr", h + kSubLen, 8 + 5 + 8 + 1 + 4);
       },
       "b", "Body b\r"},
      {"a DataLen past SubfieldLen ends the walk",
       [=](const std::string& base, uint32_t h) {
         // Skips the 76-byte header, the 22 bytes of the first two subfields and the 4 bytes of
         // kind in the third, and so hits the third's DataLen. The two subfields before it still
         // count.
         PatchU32(base + ".jhr", h + 76 + 8 + 5 + 8 + 1 + 4, 5000);
       },
       "b", "Body b\r"},
      {"a wrapping DataLen ends the walk",
       [=](const std::string& base, uint32_t h) {
         // Changes the DataLen of the first subfield. Adding the 8-byte head to 0xFFFFFFFC in 32
         // bits wraps to 4, which would look like a short subfield that fits. The walk must end
         // there, before the subject, which is why the subject is expected empty.
         PatchU32(base + ".jhr", h + 76 + 4, 0xFFFFFFFC);
       },
       "", "Body b\r"},
      {"index of odd size",
       [](const std::string& base, uint32_t) {
         // 24 bytes of index become 27. The three extra bytes are no record, so the base reads as
         // if they were not there.
         WriteFile(base + ".jdx", ReadFile(base + ".jdx") + std::string("\x01\x02\x03", 3));
       },
       "b", "\x01TID: t b\rBody b\rSEEN-BY: 1/1\r"},
  };
  for (const Case& c : cases) {
    for (bool ro : {true, false}) {
      TempDir dir;
      const std::string base = BuildBase(dir, "area", msgs);
      // Read before the damage is done, since several of the mutators overwrite this very index
      // entry.
      const uint32_t hdr2 = IndexOf(base)[1].HeaderOffset;
      c.spoil(base, hdr2);
      JamBase b;
      b.SetReadOnly(ro);
      ASSERT_TRUE(b.OpenBase(base)) << c.name;
      const auto got = Walk(b);
      const std::vector<std::string> want = {"a", c.subj2, "c"};
      EXPECT_EQ(want, Subjects(got)) << c.name << " ro " << ro;
      // The size is tested first because the comparison above does not stop the test, and got[1]
      // may not exist if it failed.
      if (got.size() == 3 && got[1].ok && !c.text2.empty()) {
        EXPECT_EQ(c.text2, got[1].text) << c.name;
      }
    }
  }
}

// Every file of a small base cut at every length: opening and walking never
// crash and never yield more messages than the whole base.
TEST(JamDamage, EveryFileCutAtEveryLength) {
  // The cuts run from an empty file to one byte short of the whole. The open has to succeed at
  // every length, even with no base header left; what is lost shows up as missing or failing
  // messages.
  TempDir dir;
  const std::vector<Msg> msgs = {
      Simple("a"), Msg{{{0, "2:1/1"}, {4, "2:1/1 00000001"}, {2001, "1/1"}}, "b\r"}, Simple("c")};
  const std::string base = BuildBase(dir, "area", msgs);
  for (const char* ext : {".jhr", ".jdx", ".jdt"}) {
    const std::string whole = ReadFile(base + ext);
    for (std::size_t len = 0; len < whole.size(); ++len) {
      ASSERT_TRUE(WriteFile(base + ext, whole.substr(0, len)));
      JamBase b;
      // Read-only, so that an open cannot add to or change the files that the next length starts
      // from.
      b.SetReadOnly(true);
      ASSERT_TRUE(b.OpenBase(base));
      const auto got = Walk(b);
      EXPECT_LE(got.size(), 3u) << ext << " " << len;
    }
    // Put back before the next extension, so that a single file is damaged at a time.
    ASSERT_TRUE(WriteFile(base + ext, whole));
  }
}

// ---------------------------------------------------------------------------
// Writing.

TEST(JamWriting, CreateBaseAndFirstMessage) {
  // CreateBase makes the missing directories as well. A new base is a 1024-byte header file and
  // three empty files, with base number 1 and so a high of 1.
  TempDir dir;
  const std::string base = dir / "new/deeper/area";
  JamBase b;
  ASSERT_TRUE(b.CreateBase(base));
  EXPECT_TRUE(b.IsOpen());
  const std::string jhr = ReadFile(base + ".jhr");
  ASSERT_EQ(1024u, jhr.size());
  EXPECT_EQ(std::string("JAM\0", 4), jhr.substr(0, 4));
  EXPECT_EQ(0xFFFFFFFFu, BaseField(base, 16));
  EXPECT_EQ(1u, BaseField(base, 20));
  for (const char* ext : {".jdx", ".jdt", ".jlr"})
    EXPECT_EQ("", ReadFile(base + ext)) << ext;
  EXPECT_EQ(1, b.GetHighMsg());

  ASSERT_TRUE(b.CreateMsg());
  // After CreateMsg the current number is one past the new record, 2 on an empty base. The message
  // itself is stored as number 1, as HeaderMsgNum shows below.
  EXPECT_EQ(2, b.GetMsgNum());
  b.SetFrom("Alice");
  b.SetTo("Bob");
  b.WriteLine("Hello");
  ASSERT_TRUE(b.WriteMsg());
  const auto index = IndexOf(base);
  ASSERT_EQ(1u, index.size());
  // The first message header follows the 1024-byte base header directly.
  EXPECT_EQ(1024u, index[0].HeaderOffset);
  EXPECT_EQ(NameCrc("Bob"), index[0].ToNameCrc);
  EXPECT_EQ("Hello\r", ReadFile(base + ".jdt"));
  const Stored s = StoredAt(base + ".jhr", 1024);
  EXPECT_EQ(0u, s.h.TextOffset);
  EXPECT_EQ(6u, s.h.TextLength);
  EXPECT_EQ(1u, s.h.HeaderMsgNum);
  EXPECT_EQ(1, s.h.Revision);
  // The message has neither a MSGID nor a REPLY line, and a CRC that has nothing to cover is
  // stored as all ones, not 0.
  EXPECT_EQ(0xFFFFFFFFu, s.h.MsgIdCrc);
  EXPECT_EQ(0xFFFFFFFFu, s.h.ReplyCrc);
  EXPECT_EQ(0xFFFFFFFFu, s.h.PasswordCrc);
  b.CloseBase();
  // Checked after the close: one message counted at offset 12 and one modification at offset 8.
  EXPECT_EQ(1u, BaseField(base, 12));
  EXPECT_EQ(1u, BaseField(base, 8));

  // CreateBase on the existing base opens it as it stands.
  const auto stored = SnapshotDir(dir.path());
  ASSERT_TRUE(b.CreateBase(base));
  EXPECT_EQ(1, b.GetMsgCount());
  b.CloseBase();
  EXPECT_EQ(stored, SnapshotDir(dir.path()));
}

// The line rules: text written by the caller -> subfields after the fixed
// ones, the stored body, and the text seen after reloading.
TEST(JamWriting, LineRulesAndRoundTrip) {
  using Subs = std::vector<std::pair<uint16_t, std::string>>;
  struct Case {
    const char* name;
    std::string text;
    std::string subject;
    uint32_t attrs;  // library bits set before storing
    uint8_t area_type;
    Subs fixed;  // kinds 2, 0, 3, 1, 6, 9, 11
    Subs lines;  // the subfields the lines become
    std::string body;
    std::string reloaded;
  };
  // The order in which the fixed subfields are written: sender, origin, receiver, destination,
  // subject. The comparison below is by order as well. Addresses that nobody set are still stored,
  // as 0:0/0.0.
  const Subs kPlain = {{2, "Alice"}, {0, "0:0/0.0"}, {3, "Bob"}, {1, "0:0/0.0"}, {6, "Subj"}};
  // 304 bytes with the leading \x01, and therefore longer than a line whose length is held in one
  // byte.
  const std::string long_kludge = "\x01X: " + std::string(300, 'z');
  // In the INTL case the address lines vanish as subfields and live on in the fixed ones: origin
  // 2:5020/1 with FMPT 3 becomes 2:5020/1.3, destination 2:5020/2 with TOPT 4 becomes 2:5020/2.4.
  // A file attach stores its subject as kind 9, and also as kind 6 unless it is empty. In the NUL
  // case, the NUL drops the rest of its line up to the CR, and the final "d" gains a CR.
  const Case cases[] = {
      {"CR LF becomes CR", "one\r\ntwo\r\n", "Subj", 0, 1, kPlain, {}, "one\rtwo\r", "one\rtwo\r"},
      {"every rule",
       "\x01MSGID: 2:5020/1 0000abcd\r\x01REPLY: 2:5020/2 00001111\r\x01PID: P 1\r\x01"
       "FLAGS: DIR\r\x01TID: T 2\rBody\r\x01Via 2:5020/1\rSEEN-BY: 5020/1 2\r\x01PATH: 5020/1\r",
       "Subj",
       0,
       1,
       {{2, "Alice"}, {0, "2:5020/1.0"}, {3, "Bob"}, {1, "2:5020/1.0"}, {6, "Subj"}},
       {{4, "2:5020/1 0000abcd"},
        {5, "2:5020/2 00001111"},
        {7, "P 1"},
        {2003, "DIR"},
        {2000, "TID: T 2"},
        {8, "2:5020/1"},
        {2001, "5020/1 2"},
        {2002, "5020/1"}},
       "Body\r",
       "\x01MSGID: 2:5020/1 0000abcd\r\x01REPLY: 2:5020/2 00001111\r\x01PID: P 1\r\x01"
       "FLAGS: DIR\r\x01TID: T 2\rBody\r\x01Via 2:5020/1\rSEEN-BY: 5020/1 2\r\x01PATH: 5020/1\r"},
      {"SEEN-BY without a blank stays in the body",
       "SEEN-BY:5020/1\r",
       "Subj",
       0,
       1,
       kPlain,
       {},
       "SEEN-BY:5020/1\r",
       "SEEN-BY:5020/1\r"},
      {"INTL and FMPT dropped, origin from them",
       "\x01INTL 2:5020/2 2:5020/1\r\x01"
       "FMPT 3\r\x01TOPT 4\rx\r",
       "Subj",
       0,
       2,
       {{2, "Alice"}, {0, "2:5020/1.3"}, {3, "Bob"}, {1, "2:5020/2.4"}, {6, "Subj"}},
       {},
       "x\r",
       ""},
      {"empty subject, file attach",
       "x\r",
       "",
       AttrFileAttach,
       1,
       {{2, "Alice"}, {0, "0:0/0.0"}, {3, "Bob"}, {1, "0:0/0.0"}, {9, ""}},
       {},
       "x\r",
       "x\r"},
      {"attach and request",
       "x\r",
       "F.ZIP",
       AttrFileAttach,
       1,
       {{2, "Alice"}, {0, "0:0/0.0"}, {3, "Bob"}, {1, "0:0/0.0"}, {6, "F.ZIP"}, {9, "F.ZIP"}},
       {},
       "x\r",
       "x\r"},
      {"control line longer than 255 is kept whole",
       long_kludge + "\rx\r",
       "Subj",
       0,
       1,
       kPlain,
       {{2000, long_kludge.substr(1)}},
       "x\r",
       long_kludge + "\rx\r"},
      {"body line longer than 255 is kept whole",
       std::string(1000, 'b') + "\r",
       "Subj",
       0,
       1,
       kPlain,
       {},
       std::string(1000, 'b') + "\r",
       std::string(1000, 'b') + "\r"},
      {"a body line of 20,000 bytes, and one past the 16-bit transfer",
       std::string(20000, 'w') + "\r" + std::string(70000, 'v') + "\r",
       "Subj",
       0,
       1,
       kPlain,
       {},
       std::string(20000, 'w') + "\r" + std::string(70000, 'v') + "\r",
       std::string(20000, 'w') + "\r" + std::string(70000, 'v') + "\r"},
      {"a control line of 20,000 bytes",
       "\x01" + std::string(20000, 'c') + "\rSEEN-BY: " + std::string(20000, '1') + "\rx\r",
       "Subj",
       0,
       1,
       kPlain,
       {{2000, std::string(20000, 'c')}, {2001, std::string(20000, '1')}},
       "x\r",
       "\x01" + std::string(20000, 'c') + "\rx\rSEEN-BY: " + std::string(20000, '1') + "\r"},
      {"LF, CR LF and a NUL end lines as the line reader ends them",
       std::string("a\nb\r\n\nc\0dropped\rd", 17),
       "Subj",
       0,
       1,
       kPlain,
       {},
       "a\rb\r\rc\rd\r",
       "a\rb\r\rc\rd\r"},
      {"text without a final CR", "a\rb", "Subj", 0, 1, kPlain, {}, "a\rb\r", "a\rb\r"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string base = dir / "area";
    JamBase b;
    b.SetAreaType(c.area_type);
    ASSERT_TRUE(b.CreateBase(base));
    ASSERT_TRUE(b.CreateMsg());
    b.SetFrom("Alice");
    b.SetTo("Bob");
    b.SetSubj(c.subject);
    if (c.attrs) b.SetAttr(c.attrs, true);
    // WriteFully takes the whole length at once, where WriteText has a 16-bit count: one of the
    // cases holds a line of 70,000 bytes, more than the 65,535 such a count can express.
    WriteFully(*b.GetText(), c.text.data(), c.text.size());
    ASSERT_TRUE(b.WriteMsg()) << c.name;
    // Storing leaves the text position at the end of the text.
    EXPECT_EQ(b.GetTextSize(), b.GetTextPos()) << c.name;
    EXPECT_EQ(c.text, TextOf(b)) << c.name;  // the caller's text is untouched
    const Stored s = StoredAt(base + ".jhr", 1024);
    // On disk the fixed subfields come first, then those made from the text's lines in the order
    // the caller wrote them.
    Subs want = c.fixed;
    want.insert(want.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(want, s.subs) << c.name;
    EXPECT_EQ(c.body, ReadFile(base + ".jdt")) << c.name;
    // Area type 0 sets 0x2000000, 1 sets 0x1000000 and any other 0x800000. The mask 0x03800000
    // covers all three, so the check also fails if a second type bit is set.
    const uint32_t type_bit = c.area_type == 0   ? 0x2000000
                              : c.area_type == 1 ? 0x1000000
                                                 : 0x800000;
    EXPECT_EQ(type_bit, s.h.Attribute & 0x03800000) << c.name;
    // The header's two CRCs are taken over the subfield data as stored, without the \x01 and the
    // line's keyword.
    for (const auto& [kind, data] : c.lines) {
      if (kind == 4) {
        EXPECT_EQ(NameCrc(data), s.h.MsgIdCrc);
      }
      if (kind == 5) {
        EXPECT_EQ(NameCrc(data), s.h.ReplyCrc);
      }
    }
    b.CloseBase();
    if (c.reloaded.empty()) continue;
    // A second object reads the base from disk, so nothing the writing one kept in memory can make
    // the comparison pass.
    JamBase r;
    r.SetAreaType(c.area_type);
    ASSERT_TRUE(r.OpenBase(base));
    r.SetMsgNum(1);
    ASSERT_TRUE(r.OpenMsg()) << c.name;
    EXPECT_EQ(c.reloaded, TextOf(r)) << c.name;
  }
}

// Each rewrite appends a new header with its subfields and points the index record at it; the
// earlier copy stays in the file, no longer referenced. Number and count do not change.
TEST(JamWriting, RewritingKeepsNumberAndLeavesDeadCopies) {
  TempDir dir;
  const std::string base = BuildBase(dir, "area", {Simple("a"), Simple("b"), Simple("c")});
  const std::size_t jhr_size = ReadFile(base + ".jhr").size();
  JamBase b;
  ASSERT_TRUE(b.OpenBase(base));
  for (int round = 1; round <= 2; ++round) {
    b.SetMsgNum(2);
    ASSERT_TRUE(b.OpenMsg());
    b.SetSubj("b" + std::to_string(round));
    b.SetRead(true);
    ASSERT_TRUE(b.WriteMsg());
    EXPECT_EQ(2, b.GetMsgNum());
    EXPECT_EQ(3, b.GetMsgCount());
  }
  const auto index = IndexOf(base);
  ASSERT_EQ(3u, index.size());
  // The first rewrite goes to the old end of the file and the second behind it, so the offset is
  // strictly greater than the old size.
  EXPECT_LT(jhr_size, index[1].HeaderOffset);
  const Stored s = StoredAt(base + ".jhr", index[1].HeaderOffset);
  // 2 after two rounds: the second round loaded the copy written by the first and counted on from
  // there.
  EXPECT_EQ(2u, s.h.TimesRead);
  // The current copy ends exactly where the file ends, so nothing was written after it.
  EXPECT_EQ(index[1].HeaderOffset + 76 + s.h.SubfieldLen, ReadFile(base + ".jhr").size());
  EXPECT_EQ((std::vector<std::string>{"a", "b2", "c"}), Subjects(Walk(b)));
  b.SetMsgNum(2);
  ASSERT_TRUE(b.OpenMsg());
  EXPECT_EQ("\x01TID: t b\rBody b\r", TextOf(b));
  b.CloseBase();
  EXPECT_EQ(2u, BaseField(base, 8));  // ModCounter
}

// Unlike WriteMsg, WriteHeader appends nothing: the index stays the same byte for byte and the
// header file keeps its size.
TEST(JamWriting, WriteHeaderRewritesTheFixedPartInPlace) {
  TempDir dir;
  const std::string base = BuildBase(dir, "area", {Simple("a"), Simple("b")});
  const std::string jdx = ReadFile(base + ".jdx");
  const std::size_t jhr_size = ReadFile(base + ".jhr").size();
  JamBase b;
  ASSERT_TRUE(b.OpenBase(base));
  b.SetMsgNum(2);
  ASSERT_TRUE(b.OpenMsg());
  b.SetAttr(AttrReceived, true);
  b.SetAttr(AttrIsReceipt, true);  // no JAM bit: nothing changes
  DateTimeRec dt{12, 30, 0, 0, 2, 3, 2024};
  b.SetDateWritten(dt);
  ASSERT_TRUE(b.WriteHeader());
  EXPECT_EQ(jdx, ReadFile(base + ".jdx"));
  EXPECT_EQ(jhr_size, ReadFile(base + ".jhr").size());
  const Stored s = StoredAt(base + ".jhr", IndexOf(base)[1].HeaderOffset);
  // 0x8 is the received bit. Comparing the whole field shows that the receipt attribute added
  // nothing.
  EXPECT_EQ(0x8u, s.h.Attribute);
  EXPECT_EQ(static_cast<uint32_t>(DateTimeToUnix(dt)), s.h.DateWritten);
  b.SetMsgNum(2);
  ASSERT_TRUE(b.OpenMsgHeader());
  DateTimeRec back;
  b.GetDateWritten(back);
  EXPECT_EQ(dt, back);
  EXPECT_TRUE(b.TestAttr(AttrReceived));
}

// Deleting takes the record out of the index and the later messages each move down one: after 5 is
// deleted, the old 6 is number 5. The current number steps back to 4, so that NextMsg lands on the
// message that followed the deleted one and a loop does not skip it.
TEST(JamWriting, DeleteRenumbers) {
  TempDir dir;
  std::vector<Msg> msgs;
  for (int i = 1; i <= 10; ++i)
    msgs.push_back(Simple(std::to_string(i)));
  const std::string base = BuildBase(dir, "area", msgs);
  JamBase b;
  ASSERT_TRUE(b.OpenBase(base));
  b.SetMsgNum(5);
  ASSERT_TRUE(b.DeleteMsg());
  EXPECT_EQ(4, b.GetMsgNum());
  EXPECT_EQ(9, b.GetMsgCount());
  b.NextMsg();
  EXPECT_EQ(5, b.GetMsgNum());
  ASSERT_TRUE(b.OpenMsg());
  std::string subj;
  b.GetSubj(subj);
  EXPECT_EQ("6", subj);
  EXPECT_EQ(9u, IndexOf(base).size());

  const std::string jdx = ReadFile(base + ".jdx");
  // With nine messages left the high is 10, so 10 and 11 lie just above the range, 0 and -5 below
  // it. Number 10 was valid before the deletion.
  for (int32_t n : {0, 10, 11, -5}) {
    b.SetMsgNum(n);
    EXPECT_FALSE(b.DeleteMsg()) << n;
    EXPECT_EQ(jdx, ReadFile(base + ".jdx")) << n;
  }
  b.CloseBase();
  EXPECT_EQ(9u, BaseField(base, 12));
}

// The header's count changes only with a stored message: a CreateMsg that
// is never written leaves the base as it was.
TEST(JamWriting, CreateMsgWithoutWriteLeavesTheBase) {
  TempDir dir;
  const std::string base = BuildBase(dir, "area", {Simple("a")});
  const auto before = SnapshotDir(dir.path());
  {
    JamBase b;
    ASSERT_TRUE(b.OpenBase(base));
    ASSERT_TRUE(b.CreateMsg());
    // The unsaved message already counts in memory, giving a count of 2 and a current number of 3,
    // but MsgExists does not report it, since it has no stored header.
    EXPECT_EQ(2, b.GetMsgCount());
    EXPECT_EQ(3, b.GetMsgNum());
    EXPECT_FALSE(b.MsgExists(2));
  }
  EXPECT_EQ(before, SnapshotDir(dir.path()));
  JamBase b;
  ASSERT_TRUE(b.OpenBase(base));
  EXPECT_EQ(1, b.GetMsgCount());
}

// A text write that fails (the disk full) leaves the old message and every
// file as they were, for a rewrite and for a new message alike.
TEST(JamWriting, FailedTextWriteKeepsTheOldMessageReachable) {
  // The object b is declared after the fault file system is installed and so is destroyed before
  // it is removed: all of its file work, closing included, goes through the fault layer.
  TempDir dir;
  const std::string base = BuildBase(dir, "area", {Simple("a")});
  const auto before = DirBytes(dir);
  kwtest::FaultFileSystem fault;
  kwtest::ScopedFileSystem installed(fault);
  JamBase b;
  ASSERT_TRUE(b.OpenBase(base));
  b.SetMsgNum(1);
  ASSERT_TRUE(b.OpenMsgHeader());
  b.WriteLine("new text");
  // Armed directly before WriteMsg, so that file operations of the open and the load do not use up
  // the count.
  fault.Arm(kwtest::FaultFileSystem::Fault::kFail, 2, ENOSPC);  // 1 header, 2 text
  EXPECT_FALSE(b.WriteMsg());
  EXPECT_EQ(kErrJamStream, b.GetError());
  EXPECT_EQ(ENOSPC, b.GetSysErrno());
  // The header write had succeeded before the text write failed, yet all bytes and file lengths
  // match: a failed store must leave no trace of its first half.
  EXPECT_EQ(before, DirBytes(dir));
  ASSERT_TRUE(b.CreateMsg());
  b.WriteLine("another");
  fault.Arm(kwtest::FaultFileSystem::Fault::kFail, 2, ENOSPC);
  EXPECT_FALSE(b.WriteMsg());
  EXPECT_EQ(before, DirBytes(dir));
  b.CloseBase();
  EXPECT_EQ(before, DirBytes(dir));
  ASSERT_TRUE(b.OpenBase(base));
  EXPECT_EQ((std::vector<std::string>{"a"}), Subjects(Walk(b)));
}

// Subfields beyond the area a message keeps in memory are stored and read
// back whole.
TEST(JamWriting, LongSubfieldAreasAreStoredWhole) {
  // 100 subfields of 8 + 200 bytes make an area of 20,800 bytes. The digit changes from line to
  // line, so a line lost or swapped with its neighbour shows in the comparison.
  TempDir dir;
  const std::string base = dir / "area";
  JamBase b;
  ASSERT_TRUE(b.CreateBase(base));
  ASSERT_TRUE(b.CreateMsg());
  std::string seen_by;
  for (int i = 0; i < 100; ++i)
    seen_by += "SEEN-BY: " + std::string(200, static_cast<char>('0' + i % 10)) + "\r";
  WriteFully(*b.GetText(), seen_by.data(), seen_by.size());
  ASSERT_TRUE(b.WriteMsg());
  b.CloseBase();
  JamBase r;
  ASSERT_TRUE(r.OpenBase(base));
  r.SetMsgNum(1);
  ASSERT_TRUE(r.OpenMsg());
  EXPECT_EQ(seen_by, TextOf(r));
}

// A record is 16 bytes, the user number twice and then the value twice. Setting a user's value
// again overwrites the record in place; a new user is appended.
TEST(JamLastRead, RecordsByUserNumber) {
  TempDir dir;
  const std::string base = BuildBase(dir, "area", {Simple("a")});
  JamBase b;
  ASSERT_TRUE(b.OpenBase(base));
  EXPECT_EQ(0, b.GetLastRead(7));
  b.SetLastRead(7, 100);
  EXPECT_EQ(U32(7) + U32(7) + U32(100) + U32(100), ReadFile(base + ".jlr"));
  b.SetLastRead(7, 120);
  b.SetLastRead(9, 3);
  EXPECT_EQ(U32(7) + U32(7) + U32(120) + U32(120) + U32(9) + U32(9) + U32(3) + U32(3),
            ReadFile(base + ".jlr"));
  EXPECT_EQ(120, b.GetLastRead(7));
  EXPECT_EQ(3, b.GetLastRead(9));
  b.CloseBase();

  // Two records of one user: the first wins; a partial tail is ignored.
  WriteFile(base + ".jlr",
            U32(0) + U32(5) + U32(11) + U32(11) + U32(0) + U32(5) + U32(22) + U32(22) + "xyz");
  ASSERT_TRUE(b.OpenBase(base));
  // The first word of these records is 0 and the second is 5, so the lookup goes by the second
  // word. Of the two matching records the earlier one, with 11, is used.
  EXPECT_EQ(11, b.GetLastRead(5));
  b.SetLastRead(8, 4);
  // The file had two records and 3 stray bytes, 35 in all. The new record starts at 32, over the
  // stray bytes, which gives three whole records and keeps the file aligned.
  EXPECT_EQ(48u, ReadFile(base + ".jlr").size());
  EXPECT_EQ(4, b.GetLastRead(8));
}

// A read-only open of a base whose count disagrees with its index and that
// has no last-read file: neither the compaction in memory nor the refused
// writes reach the disk.
TEST(JamReadOnly, WritingRefusesAndNothingChanges) {
  // The header says 5 messages, the index has 2, and there is no last-read file: three things a
  // read-write open might be tempted to put right on disk.
  TempDir dir;
  const std::string base = BuildBase(dir, "area", {Simple("a"), Simple("b")}, 1, 5u, false);
  const auto before = SnapshotDir(dir.path());
  {
    JamBase b;
    b.SetReadOnly(true);
    ASSERT_TRUE(b.OpenBase(base));
    b.SetMsgNum(1);
    ASSERT_TRUE(b.OpenMsg());
    b.SetSubj("changed");
    EXPECT_FALSE(b.WriteMsg());
    EXPECT_FALSE(b.WriteHeader());
    EXPECT_FALSE(b.DeleteMsg());
    EXPECT_FALSE(b.CreateMsg());
    b.SetLastRead(1, 2);
    EXPECT_EQ(2, b.GetMsgCount());
    b.CloseBase();
    // The read-only setting outlasts CloseBase, so creating a new base through the same object is
    // refused too. The final snapshot confirms that no file of it appeared.
    EXPECT_FALSE(b.CreateBase(dir / "other"));
  }
  EXPECT_EQ(before, SnapshotDir(dir.path()));
}

}  // namespace
}  // namespace kw
