// What every format's MessageBase does alike, run once per format: a failed
// open of a base that lacks a file, a message stored and read back, a
// deletion, last-read pointers kept per user, and a read-only open that
// refuses every change and leaves the files as they were. What only one
// format does (its bytes on disk, its numbering) is tested beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats.h"
#include "msgbase/errors.h"
#include "msgbase/message_base.h"
#include "opener/opener.h"
#include "test_files.h"

namespace kwtest {
namespace {

namespace fs = std::filesystem;

// A file of the base removed before the open, and the code the open leaves.
struct Missing {
  std::vector<std::string> remove;  // suffixes of the base path; "" the path itself
  int32_t error;
};

// What the contract expects of one format beyond the shared table.
struct Contract {
  Format format;
  std::vector<Missing> missing;
  const char* path_suffix;  // GetPath is the base path and this
  // Codes a read-only base leaves after a refused CreateMsg and CreateBase;
  // 0 where the format leaves none of its own.
  int32_t read_only_create_msg_error;
  int32_t read_only_create_base_error;
};

const Contract kContracts[] = {
    {kFormats[0],
     {{{".jhr"}, kw::kErrJamAbsentJhr},
      {{".jdx"}, kw::kErrJamAbsentJdx},
      {{".jdt"}, kw::kErrJamAbsentJdt}},
     ".",
     0,
     0},
    {kFormats[1],
     {{{".sqd", ".sqi"}, kw::kErrSqAbsentSqd},
      {{".sqd"}, kw::kErrSqAbsentSqd},
      {{".sqi"}, kw::kErrSqAbsentSqi}},
     ".",
     kw::kErrSqData,
     kw::kErrSqCreateSqd},
    {kFormats[2], {{{""}, kw::kErrMsgWrongPath}}, "/", 0, 0},
};

void PrintTo(const Contract& c, std::ostream* os) {
  *os << c.format.name;
}

class MessageBaseContract : public ::testing::TestWithParam<Contract> {
 protected:
  // A base object of the format, not open.
  std::unique_ptr<kw::MessageBase> NewBase() const {
    std::unique_ptr<kw::MessageBase> b;
    EXPECT_TRUE(kw::NewBaseById(std::string(1, GetParam().format.kind), b));
    return b;
  }
  std::string Path() const { return dir_ / GetParam().format.base_name; }
  std::string Id() const { return BaseId(GetParam().format, dir_); }

  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Formats, MessageBaseContract, ::testing::ValuesIn(kContracts),
                         [](const auto& info) { return std::string(info.param.format.name); });

// Opening a base that lacks one of its files fails with the format's code
// and leaves the object closed, naming the base it looked for.
TEST_P(MessageBaseContract, OpenFailsWhereAFileIsMissing) {
  for (const Missing& m : GetParam().missing) {
    TempDir dir;
    const std::string path = dir / GetParam().format.base_name;
    ASSERT_TRUE(MakeBase(std::string(1, GetParam().format.kind) + path, 1));
    for (const std::string& suffix : m.remove)
      fs::remove_all(path + suffix);
    const auto b = NewBase();
    EXPECT_FALSE(b->BaseExists(path)) << m.remove[0];
    EXPECT_FALSE(b->OpenBase(path)) << m.remove[0];
    EXPECT_EQ(b->GetError(), m.error) << m.remove[0];
    EXPECT_FALSE(b->IsOpen()) << m.remove[0];
    std::string got;
    b->GetPath(got);
    EXPECT_EQ(got, path + GetParam().path_suffix) << m.remove[0];
  }
}

// A message stored with its header fields, control lines and body reads
// back the same from a new open; WriteHeader then changes fixed header
// fields and leaves the text alone.
TEST_P(MessageBaseContract, StoredMessageReadsBack) {
  const std::string path = dir_ / "new/deeper/area";
  const kw::DateTimeRec written{12, 30, 8, 0, 2, 3, 2024};
  const kw::DateTimeRec rewritten{7, 5, 40, 0, 9, 11, 2025};
  const std::string text = "\x01MSGID: 2:50/1 0000abcd\r\x01TID: kwtest 1\rHello\rWorld\r";
  {
    const auto b = NewBase();
    ASSERT_TRUE(b->CreateBase(path));
    EXPECT_TRUE(b->IsOpen());
    ASSERT_TRUE(b->CreateMsg());
    b->SetFrom("Alice");
    b->SetTo("Bob");
    b->SetSubj("Subject");
    b->SetDateWritten(written);
    b->SetAttr(kw::AttrPrivate, true);
    b->WriteText(text.data(), static_cast<uint16_t>(text.size()));
    ASSERT_TRUE(b->WriteMsg());
    EXPECT_EQ(b->GetMsgCount(), 1);
    (void)b->CloseMsg();
    b->CloseBase();
  }
  const std::string id = std::string(1, GetParam().format.kind) + path;
  std::unique_ptr<kw::MessageBase> b;
  ASSERT_TRUE(kw::OpenBaseById(id, b));
  EXPECT_EQ(b->GetMsgCount(), 1);
  b->SeekMsg(1);
  ASSERT_TRUE(b->HasMsg());
  const int32_t num = b->GetMsgNum();
  ASSERT_TRUE(b->OpenMsg());
  std::string s;
  b->GetFrom(s);
  EXPECT_EQ(s, "Alice");
  b->GetTo(s);
  EXPECT_EQ(s, "Bob");
  b->GetSubj(s);
  EXPECT_EQ(s, "Subject");
  kw::DateTimeRec dt;
  b->GetDateWritten(dt);
  EXPECT_EQ(dt, written);
  EXPECT_TRUE(b->TestAttr(kw::AttrPrivate));
  EXPECT_FALSE(b->TestAttr(kw::AttrReceived));
  EXPECT_EQ(TextOf(*b), text);
  kw::FtnAddress orig;
  b->GetOrigAddr(orig);
  EXPECT_EQ(orig, (kw::FtnAddress{2, 50, 1, 0}));
  EXPECT_TRUE(b->FindKludge("\x01TID:", s));
  EXPECT_EQ(s, "\x01TID: kwtest 1");

  b->SetAttr(kw::AttrReceived, true);
  b->SetDateWritten(rewritten);
  ASSERT_TRUE(b->WriteHeader());
  (void)b->CloseMsg();
  ASSERT_TRUE(kw::CloseBaseById(b));

  ASSERT_TRUE(kw::OpenBaseById(id, b, /*read_only=*/true));
  b->SeekMsg(num);
  ASSERT_EQ(b->GetMsgNum(), num);
  ASSERT_TRUE(b->OpenMsg());
  b->GetDateWritten(dt);
  EXPECT_EQ(dt, rewritten);
  EXPECT_TRUE(b->TestAttr(kw::AttrReceived));
  EXPECT_TRUE(b->TestAttr(kw::AttrPrivate));
  EXPECT_EQ(TextOf(*b), text);
  (void)kw::CloseBaseById(b);
}

// Deleting the message in the middle of three: the walk, the count and a
// new open see the other two; numbers outside the base delete nothing.
TEST_P(MessageBaseContract, DeletedMessageIsGone) {
  ASSERT_TRUE(MakeBase(Id(), 3));
  const auto before = ReadAll(Id());
  ASSERT_EQ(before.size(), 3u);
  std::unique_ptr<kw::MessageBase> b;
  ASSERT_TRUE(kw::OpenBaseById(Id(), b));
  b->SetMsgNum(before[1].num);
  ASSERT_TRUE(b->DeleteMsg());
  EXPECT_EQ(b->GetMsgCount(), 2);
  std::vector<std::string> from;
  for (b->SeekMsg(1); b->HasMsg(); b->NextMsg()) {
    ASSERT_TRUE(b->OpenMsg());
    from.emplace_back();
    b->GetFrom(from.back());
  }
  EXPECT_EQ(from, (std::vector<std::string>{"Sysop 1", "Sysop 3"}));

  const auto files = SnapshotDir(dir_.path());
  for (int32_t n : {0, -5, b->GetHighMsg() + 1, b->GetHighMsg() + 10}) {
    b->SetMsgNum(n);
    EXPECT_FALSE(b->DeleteMsg()) << n;
    EXPECT_EQ(b->GetMsgCount(), 2) << n;
  }
  EXPECT_EQ(SnapshotDir(dir_.path()), files);
  ASSERT_TRUE(kw::CloseBaseById(b));

  const auto after = ReadAll(Id());
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].from, "Sysop 1");
  EXPECT_EQ(after[1].from, "Sysop 3");
  EXPECT_EQ(after[1].text, before[2].text);
}

// Each user's last-read pointer is kept apart from the others' and outlives
// the open; users without one read 0.
TEST_P(MessageBaseContract, LastReadPointersPerUser) {
  ASSERT_TRUE(MakeBase(Id(), 1));
  std::unique_ptr<kw::MessageBase> b;
  ASSERT_TRUE(kw::OpenBaseById(Id(), b));
  for (int32_t user : {0, 1, 3, 7})
    EXPECT_EQ(b->GetLastRead(user), 0) << user;
  b->SetLastRead(3, 100);
  b->SetLastRead(1, 2);
  b->SetLastRead(3, 120);
  struct Case {
    int32_t user, value;
  };
  const Case cases[] = {{0, 0}, {1, 2}, {2, 0}, {3, 120}, {4, 0}, {-1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(b->GetLastRead(c.user), c.value) << c.user;
  ASSERT_TRUE(kw::CloseBaseById(b));
  ASSERT_TRUE(kw::OpenBaseById(Id(), b, /*read_only=*/true));
  for (const Case& c : cases)
    EXPECT_EQ(b->GetLastRead(c.user), c.value) << "reopened, user " << c.user;
  (void)kw::CloseBaseById(b);
}

// A read-only open of a base whose files may not be written reads it and
// refuses every change: nothing on disk differs afterwards, and the object
// stays open on its messages.
TEST_P(MessageBaseContract, ReadOnlyRefusesEveryChange) {
  ASSERT_TRUE(MakeBase(Id(), 2));
  const auto messages = ReadAll(Id());
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
    fs::permissions(e.path(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  const auto before = SnapshotDir(dir_.path());

  std::unique_ptr<kw::MessageBase> b;
  ASSERT_TRUE(kw::OpenBaseById(Id(), b, /*read_only=*/true));
  b->SeekMsg(messages[0].num);
  ASSERT_TRUE(b->OpenMsg());
  EXPECT_EQ(TextOf(*b), messages[0].text);
  b->SetSubj("changed");
  b->SeekText(0);
  b->WriteLine("changed");
  EXPECT_FALSE(b->WriteMsg());
  EXPECT_FALSE(b->WriteHeader());
  EXPECT_FALSE(b->DeleteMsg());
  EXPECT_FALSE(b->CreateMsg());
  if (GetParam().read_only_create_msg_error != 0) {
    EXPECT_EQ(b->GetError(), GetParam().read_only_create_msg_error);
  }
  EXPECT_EQ(b->GetMsgCount(), 2);
  EXPECT_EQ(b->GetMsgNum(), messages[0].num);
  b->SetLastRead(0, 5);
  b->SetLastRead(9, 99);
  EXPECT_TRUE(b->CloseMsg());
  const std::string other = dir_ / "other";
  for (const std::string& path : {Path(), other}) {
    EXPECT_FALSE(b->CreateBase(path)) << path;
    if (GetParam().read_only_create_base_error != 0) {
      EXPECT_EQ(b->GetError(), GetParam().read_only_create_base_error) << path;
    }
    EXPECT_TRUE(b->IsOpen()) << path;
  }
  (void)kw::CloseBaseById(b);

  EXPECT_EQ(SnapshotDir(dir_.path()), before);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(ReadAll(Id()), messages);
}

}  // namespace
}  // namespace kwtest
