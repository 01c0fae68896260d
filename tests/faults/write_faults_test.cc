// Writing operations of the three formats meeting failing writes: a file size
// limit (RLIMIT_FSIZE in a child process), a full device, a read-only
// directory and files removed after the base was opened. Each must end in a
// clean failure: false and the format's code, no crash, and the messages
// stored before still readable.
//
// A full device is met in two ways, since mounting a small file system needs
// privileges a test cannot count on: a base file that is a link to /dev/full
// (every write fails with ENOSPC), and RLIMIT_FSIZE, under which a write
// stores what fits and then fails (EFBIG, with SIGXFSZ ignored), as on a
// device that fills up in the middle of a store. Read-only directories and
// files are tested in a child that gives up root's rights first, since root
// ignores permissions; the tests skip where no unprivileged user can reach
// the test directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "fault_support.h"
#include "msgbase/stream.h"

namespace kwfault {
namespace {

namespace fs = std::filesystem;

class WriteFaults : public ::testing::TestWithParam<Format> {};

INSTANTIATE_TEST_SUITE_P(Formats, WriteFaults, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A store that needs every file to grow, under a limit of the largest file's
// present size.
TEST_P(WriteFaults, NewMessageBeyondTheFileSizeLimit) {
  const Format f = GetParam();
  kwtest::TempDir dir;
  const std::string id = BaseId(f, dir);
  ASSERT_TRUE(MakeBase(id, 2));
  const auto before = ReadAll(id);
  ASSERT_EQ(before.size(), 2u);
  const int64_t limit = LargestFile(dir.path());

  const int rc = InChild([&] {
    CHILD_CHECK(LimitFileSize(limit));
    std::unique_ptr<kw::MessageBase> b;
    CHILD_CHECK(kw::OpenBaseById(id, b));
    const bool stored = StoreMessage(*b, "Big", "kwtest 2", kw::FtnAddress{2, 5020, 9, 0}, 200);
    CHILD_CHECK(!stored);
    if (f.write_error != 0) CHILD_CHECK(b->GetError() == f.write_error);
    (void)kw::CloseBaseById(b);
    return 0;
  });
  ASSERT_EQ(rc, 0);

  const auto after = ReadAll(id);
  if (f.kind == 'M') {
    // The new message has a file of its own; the old ones are untouched.
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
  } else {
    EXPECT_EQ(after, before);
  }
  // The base still takes a message once there is room.
  std::unique_ptr<kw::MessageBase> b;
  ASSERT_TRUE(kw::OpenBaseById(id, b));
  EXPECT_TRUE(StoreMessage(*b, "Later", "kwtest 3", kw::FtnAddress{2, 5020, 10, 0}, 2));
  EXPECT_TRUE(kw::CloseBaseById(b));
  const auto last = ReadAll(id);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back().from, "Later");
}

// Rewriting a message with a longer text under the same limit fails with
// the format's code. JAM writes the new text and header before the index
// record that points at them, and Squish frees the old frame only after the
// new one is written and indexed, so the old message stays as it was; a
// *.MSG file is rewritten in place, so there only the others are sure to stay.
TEST_P(WriteFaults, LongerRewriteBeyondTheFileSizeLimit) {
  const Format f = GetParam();
  kwtest::TempDir dir;
  const std::string id = BaseId(f, dir);
  ASSERT_TRUE(MakeBase(id, 2));
  const auto before = ReadAll(id);
  const int64_t limit = LargestFile(dir.path());

  const int rc = InChild([&] {
    CHILD_CHECK(LimitFileSize(limit));
    std::unique_ptr<kw::MessageBase> b;
    CHILD_CHECK(kw::OpenBaseById(id, b));
    b->SeekMsg(1);
    CHILD_CHECK(b->HasMsg() && b->OpenMsg());
    b->SeekText(b->GetTextSize());
    for (int i = 0; i < 200; ++i)
      b->WriteLine(std::string(60, 'x'));
    CHILD_CHECK(!b->WriteMsg());
    if (f.write_error != 0) CHILD_CHECK(b->GetError() == f.write_error);
    (void)b->CloseMsg();
    (void)kw::CloseBaseById(b);
    return 0;
  });
  ASSERT_EQ(rc, 0);
  const auto after = ReadAll(id);
  if (f.kind != 'M') {
    EXPECT_EQ(after, before);
  } else {
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), before.back());
  }
}

// Writes in place at offsets past the limit (message headers and frames lie
// beyond the first bytes of each file): WriteHeader reports the failure, and
// so does a Squish DeleteMsg, which relinks frames. A JAM deletion writes
// only an index record and the base header, and a *.MSG one removes a file,
// so neither meets this limit.
TEST_P(WriteFaults, InPlaceWritesPastTheFileSizeLimit) {
  const Format f = GetParam();
  kwtest::TempDir dir;
  const std::string id = BaseId(f, dir);
  ASSERT_TRUE(MakeBase(id, 2));
  const auto before = ReadAll(id);
  const int64_t limit = f.kind == 'J' ? 1024 : f.kind == 'S' ? 256 : 100;

  const int rc = InChild([&] {
    CHILD_CHECK(LimitFileSize(limit));
    std::unique_ptr<kw::MessageBase> b;
    CHILD_CHECK(kw::OpenBaseById(id, b));
    b->SeekMsg(2);
    CHILD_CHECK(b->HasMsg() && b->OpenMsgHeader());
    b->SetAttr(kw::AttrReceived, true);
    CHILD_CHECK(!b->WriteHeader());
    if (f.write_error != 0) CHILD_CHECK(b->GetError() == f.write_error);
    (void)b->CloseMsg();
    if (f.kind == 'S') {
      b->SetError(0);
      b->SeekMsg(2);
      CHILD_CHECK(!b->DeleteMsg());
      CHILD_CHECK(b->GetError() == f.write_error);
    }
    (void)kw::CloseBaseById(b);
    return 0;
  });
  ASSERT_EQ(rc, 0);
  const auto after = ReadAll(id);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0], before[0]);
}

// The whole limit: not one byte may be written. Nothing crashes whatever the
// operation, and what was stored before stays readable.
TEST_P(WriteFaults, EveryWritingOperationUnderAZeroLimit) {
  const Format f = GetParam();
  kwtest::TempDir dir;
  const std::string id = BaseId(f, dir);
  ASSERT_TRUE(MakeBase(id, 3));
  const auto before = ReadAll(id);

  const int rc = InChild([&] {
    CHILD_CHECK(LimitFileSize(0));
    std::unique_ptr<kw::MessageBase> b;
    if (!kw::OpenBaseById(id, b)) return 0;  // a clean refusal is fine too
    CHILD_CHECK(!StoreMessage(*b, "New", "kwtest 2", kw::FtnAddress{2, 5020, 9, 0}, 3));
    b->SeekMsg(1);
    if (b->HasMsg() && b->OpenMsg()) {
      b->SetSubj("changed");
      CHILD_CHECK(!b->WriteMsg());
      CHILD_CHECK(!b->WriteHeader());
      (void)b->CloseMsg();
    }
    b->SeekMsg(2);
    if (f.kind != 'M') CHILD_CHECK(!b->DeleteMsg());
    b->SetLastRead(0, 3);
    b->SetLastRead(40, 1);
    (void)kw::CloseBaseById(b);
    return 0;
  });
  ASSERT_EQ(rc, 0);
  const auto after = ReadAll(id);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[1], before[1]);
}

// A device that is always full: the text file of a JAM base and the index
// file of a Squish base point at /dev/full (writes fail with ENOSPC; reads
// give zeros and the size is 0). The store fails with the format's code and
// the other files keep their bytes; JAM refuses to open such a base.
TEST(FullDevice, StoreIntoAFileOnAFullDevice) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct Case {
    Format format;
    const char* full_file;  // the file that becomes /dev/full
    const char* kept_file;  // a file that must keep its bytes
  };
  const Case cases[] = {
      {kFormats[0], "base.jdt", "base.jdx"},
      {kFormats[1], "base.sqi", "base.sql"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.name);
    kwtest::TempDir dir;
    const std::string id = BaseId(c.format, dir);
    ASSERT_TRUE(MakeBase(id, 2));
    std::unique_ptr<kw::MessageBase> b;
    ASSERT_TRUE(kw::OpenBaseById(id, b));
    b->SetLastRead(0, 1);  // the last-read file exists from here on
    (void)kw::CloseBaseById(b);
    fs::remove(dir / c.full_file);
    fs::create_symlink("/dev/full", dir / c.full_file);
    const std::string kept = kwtest::ReadFile(dir / c.kept_file);

    // JAM refuses a base file that is a device before it writes anything
    // (a full disk is met by the JAM writer tests through the fault twin).
    if (c.format.kind == 'J') {
      EXPECT_FALSE(kw::OpenBaseById(id, b));
      EXPECT_EQ(kw::OpenError, kw::kErrJamNotRegular);
      EXPECT_EQ(kwtest::ReadFile(dir / c.kept_file), kept);
      continue;
    }
    ASSERT_TRUE(kw::OpenBaseById(id, b));
    EXPECT_FALSE(StoreMessage(*b, "Full", "kwtest 2", kw::FtnAddress{2, 5020, 9, 0}, 3));
    EXPECT_EQ(b->GetError(), c.format.write_error);
    (void)kw::CloseBaseById(b);
    EXPECT_EQ(kwtest::ReadFile(dir / c.kept_file), kept);
  }
}

TEST(FullDevice, FileStreamReportsTheFailedWrite) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto s = kw::NewFileStream(kw::OpenWrite, "/dev/full");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Status(), kw::StreamOk);
  s->Write("abc", 3);
  const int32_t status = s->Status();
  EXPECT_LT(status, 0);
  EXPECT_EQ(s->LastErrno(), ENOSPC);
  s->Write("d", 1);  // sticky until Reset
  EXPECT_EQ(s->Status(), status);
}

// Gives the base's files the permissions `files` and makes the directory that
// holds them read-only; returns that directory. JAM and Squish keep their
// files in the test directory itself, *.MSG in the area below it.
std::string TakeAwayWriteRights(const Format& f, const kwtest::TempDir& dir, fs::perms files) {
  const std::string base_dir = f.kind == 'M' ? dir / f.base_name : dir.path();
  for (const auto& e : fs::directory_iterator(base_dir)) {
    if (e.is_regular_file()) fs::permissions(e.path(), files);
  }
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(base_dir, fs::perms(0555));
  return base_dir;
}

// A directory whose files may be written but in which nothing may be created
// (the user lacks write permission on the directory). Root ignores
// permissions, so the child gives up root's rights first.
TEST_P(WriteFaults, ReadOnlyDirectory) {
  const Format f = GetParam();
  kwtest::TempDir dir;
  const std::string id = BaseId(f, dir);
  ASSERT_TRUE(MakeBase(id, 2));
  const auto before = ReadAll(id);
  const std::string base_dir = TakeAwayWriteRights(f, dir, fs::perms(0666));

  const int rc = InChild([&] {
    if (!DropRoot() || access(base_dir.c_str(), R_OK | X_OK) != 0) return kCannotRun;
    std::unique_ptr<kw::MessageBase> b;
    if (kw::OpenBaseById(id, b)) {
      // Nothing new can be created; a new message needs a new *.MSG file,
      // and a deletion removes one.
      if (f.kind == 'M') {
        CHILD_CHECK(!StoreMessage(*b, "New", "kwtest 2", kw::FtnAddress{2, 5020, 9, 0}, 3));
        b->SeekMsg(1);
        CHILD_CHECK(b->HasMsg() && !b->DeleteMsg());
      }
      b->SetLastRead(0, 2);
      (void)kw::CloseBaseById(b);
    } else {
      CHILD_CHECK(b == nullptr);
    }
    // Reading never needs to create anything.
    CHILD_CHECK(ReadAll(id).size() == 2);
    return 0;
  });
  fs::permissions(base_dir, fs::perms(0755));
  if (rc == kCannotRun) GTEST_SKIP() << "no unprivileged user who can reach the test directory";
  ASSERT_EQ(rc, 0);
  const auto after = ReadAll(id);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
}

// Read-only files in a read-only directory: a read-write open fails cleanly
// (no object is left), a read-only open reads everything.
TEST_P(WriteFaults, ReadOnlyFiles) {
  const Format f = GetParam();
  kwtest::TempDir dir;
  const std::string id = BaseId(f, dir);
  ASSERT_TRUE(MakeBase(id, 2));
  const auto before = ReadAll(id);
  const std::string base_dir = TakeAwayWriteRights(f, dir, fs::perms(0444));
  const auto snapshot = kwtest::SnapshotDir(dir.path());

  const int rc = InChild([&] {
    if (!DropRoot() || access(base_dir.c_str(), R_OK | X_OK) != 0) return kCannotRun;
    std::unique_ptr<kw::MessageBase> b;
    if (kw::OpenBaseById(id, b)) {
      CHILD_CHECK(!StoreMessage(*b, "New", "kwtest 2", kw::FtnAddress{2, 5020, 9, 0}, 3));
      b->SeekMsg(1);
      CHILD_CHECK(b->HasMsg());
      if (f.kind != 'M') CHILD_CHECK(!b->DeleteMsg());
      (void)kw::CloseBaseById(b);
    } else {
      CHILD_CHECK(b == nullptr);
    }
    CHILD_CHECK(ReadAll(id) == before);
    return 0;
  });
  fs::permissions(base_dir, fs::perms(0755));
  if (rc == kCannotRun) GTEST_SKIP() << "no unprivileged user who can reach the test directory";
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(kwtest::SnapshotDir(dir.path()), snapshot);
}

// A *.MSG file removed by another program between the directory scan at
// open and the load: that message fails to load with "(msg) unable to
// create stream", cannot be written or deleted, and the others still read.
TEST(RemovedFiles, MsgFileRemovedAfterTheScan) {
  kwtest::TempDir dir;
  const std::string id = BaseId(kFormats[2], dir);
  ASSERT_TRUE(MakeBase(id, 3));
  const auto before = ReadAll(id);
  ASSERT_EQ(before.size(), 3u);

  std::unique_ptr<kw::MessageBase> b;
  ASSERT_TRUE(kw::OpenBaseById(id, b));
  ASSERT_TRUE(fs::remove(dir / "area/2.MSG"));
  std::vector<int32_t> loaded;
  for (b->SeekMsg(1); b->HasMsg(); b->NextMsg()) {
    if (b->OpenMsg()) {
      loaded.push_back(b->GetMsgNum());
      (void)b->CloseMsg();
    } else {
      EXPECT_EQ(b->GetMsgNum(), 2);
      EXPECT_EQ(b->GetError(), kw::kErrMsgCreateStream);
      EXPECT_FALSE(b->WriteMsg());
      EXPECT_FALSE(b->WriteHeader());
      EXPECT_FALSE(b->DeleteMsg());
    }
  }
  EXPECT_EQ(loaded, (std::vector<int32_t>{1, 3}));
  EXPECT_TRUE(kw::CloseBaseById(b));
}

// Files of a JAM or Squish base unlinked while the base is open: the open
// descriptors keep the data, so every message still loads and closing
// writes into the unlinked files without harm.
TEST(RemovedFiles, BaseFilesUnlinkedWhileOpen) {
  for (const Format& f : {kFormats[0], kFormats[1]}) {
    SCOPED_TRACE(f.name);
    kwtest::TempDir dir;
    const std::string id = BaseId(f, dir);
    ASSERT_TRUE(MakeBase(id, 3));
    const auto before = ReadAll(id);
    std::unique_ptr<kw::MessageBase> b;
    ASSERT_TRUE(kw::OpenBaseById(id, b, /*read_only=*/false));
    for (const auto& e : fs::directory_iterator(dir.path()))
      fs::remove(e.path());
    int loaded = 0;
    for (b->SeekMsg(1); b->HasMsg(); b->NextMsg()) {
      if (b->OpenMsg()) ++loaded;
      (void)b->CloseMsg();
    }
    EXPECT_EQ(loaded, 3);
    b->SetLastRead(0, 2);
    (void)kw::CloseBaseById(b);
    EXPECT_TRUE(ReadAll(id).empty());
  }
}

}  // namespace
}  // namespace kwfault
