// The write lock of JAM and Squish bases: while another process holds it,
// every writing operation waits the configured time and then fails with the
// format's "locked" code and nothing written; a lock let go during the wait
// lets the store through; and two writers of one base lose nothing of each
// other's messages.
#include "msgbase/write_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "msgbase/errors.h"
#include "opener/opener.h"
#include "test_files.h"

namespace {

struct Format {
  const char* name;
  char letter;
  const char* lock_file;  // the file whose first byte is locked
  int32_t locked_code;
};

const Format kFormats[] = {
    {"jam", 'J', "base.jhr", kw::kErrJamLocked},
    {"squish", 'S', "base.sqd", kw::kErrSqLocked},
};

// Restores the default wait after each test.
class WriteLockTest : public ::testing::Test {
 protected:
  void TearDown() override { kw::SetWriteLockWait(kw::kDefaultWriteLockWait); }
};

std::string Id(const Format& f, const kwtest::TempDir& dir) {
  return std::string(1, f.letter) + (dir / "base");
}

void AddMessage(kw::MessageBase& base, const std::string& from, const std::string& body) {
  ASSERT_TRUE(base.CreateMsg());
  base.SetFrom(from);
  base.SetTo("All");
  base.SetSubj("subject");
  base.WriteLine(body);
  ASSERT_TRUE(base.WriteMsg()) << base.GetError();
}

void MakeBase(const Format& f, const kwtest::TempDir& dir) {
  std::unique_ptr<kw::MessageBase> base;
  ASSERT_TRUE(kw::NewBaseById(Id(f, dir), base));
  std::string path = dir / "base";
  ASSERT_TRUE(base->CreateBase(path));
  AddMessage(*base, "First", "one");
  base->SetLastRead(1, 1);
  base->CloseBase();
}

// Every body line of every message, in base order.
std::vector<std::string> Bodies(const Format& f, const kwtest::TempDir& dir) {
  std::vector<std::string> out;
  std::unique_ptr<kw::MessageBase> base;
  if (!kw::OpenBaseById(Id(f, dir), base, true)) return out;
  for (base->SeekMsg(1); base->HasMsg(); base->NextMsg()) {
    if (!base->OpenMsg()) continue;
    std::string line;
    while (!base->TextEnd()) {
      base->ReadLine(line);
      if (!line.empty()) out.push_back(line);
    }
    base->CloseMsg();
  }
  kw::CloseBaseById(base);
  return out;
}

TEST_F(WriteLockTest, EveryWriteWaitsThenFailsWithNothingWritten) {
  struct Op {
    const char* name;
    std::function<bool(kw::MessageBase&)> run;
  };
  const Op ops[] = {
      {"WriteMsg of a new message",
       [](kw::MessageBase& b) {
         EXPECT_TRUE(b.CreateMsg());
         b.WriteLine("two");
         return b.WriteMsg();
       }},
      {"WriteMsg of a loaded message", [](kw::MessageBase& b) { return b.WriteMsg(); }},
      {"WriteHeader",
       [](kw::MessageBase& b) {
         b.SetAttr(kw::AttrPrivate, true);
         return b.WriteHeader();
       }},
      {"DeleteMsg", [](kw::MessageBase& b) { return b.DeleteMsg(); }},
      {"SetLastRead",
       [](kw::MessageBase& b) {
         b.SetLastRead(1, 7);
         return b.GetError() == 0;
       }},
      {"CloseBase after CreateMsg",
       [](kw::MessageBase& b) {
         EXPECT_TRUE(b.CreateMsg());
         b.CloseBase();
         return b.GetError() == 0;
       }},
  };
  for (const Format& f : kFormats) {
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(f.name) + ": " + op.name);
      // A JAM base's counts reach its header with each store, so its close
      // writes nothing and has no lock to wait for.
      if (f.letter == 'J' && std::string(op.name) == "CloseBase after CreateMsg") continue;
      kwtest::TempDir dir;
      MakeBase(f, dir);
      std::unique_ptr<kw::MessageBase> base;
      ASSERT_TRUE(kw::OpenBaseById(Id(f, dir), base));
      base->SeekMsg(1);
      ASSERT_TRUE(base->OpenMsg());
      const auto before = kwtest::SnapshotDir(dir.path());

      kwtest::LockHolder holder(dir / f.lock_file);
      ASSERT_TRUE(holder.locked());
      kw::SetWriteLockWait(300);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(op.run(*base));
      const auto waited = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(base->GetError(), f.locked_code);
      EXPECT_GE(waited, std::chrono::milliseconds(290));
      EXPECT_LT(waited, std::chrono::milliseconds(3000));
      EXPECT_EQ(kwtest::SnapshotDir(dir.path()), before);

      holder.Release();
      base.reset();
      EXPECT_EQ(Bodies(f, dir), std::vector<std::string>{"one"});
    }
  }
}

TEST_F(WriteLockTest, ALockLetGoDuringTheWaitLetsTheStoreThrough) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    kwtest::TempDir dir;
    MakeBase(f, dir);
    std::unique_ptr<kw::MessageBase> base;
    ASSERT_TRUE(kw::OpenBaseById(Id(f, dir), base));
    kw::SetWriteLockWait(5000);
    const auto start = std::chrono::steady_clock::now();
    {
      kwtest::LockHolder holder(dir / f.lock_file, 400);
      ASSERT_TRUE(holder.locked());
      AddMessage(*base, "Second", "two");
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(kw::CloseBaseById(base));
    EXPECT_EQ(Bodies(f, dir), (std::vector<std::string>{"one", "two"}));
  }
}

// Two objects writing one base, as two programs would: each store goes after
// what the other stored, whatever each object saw when it opened.
TEST_F(WriteLockTest, InterleavedWritersKeepEachOthersMessages) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    kwtest::TempDir dir;
    MakeBase(f, dir);
    std::unique_ptr<kw::MessageBase> a;
    std::unique_ptr<kw::MessageBase> b;
    ASSERT_TRUE(kw::OpenBaseById(Id(f, dir), a));
    ASSERT_TRUE(kw::OpenBaseById(Id(f, dir), b));
    ASSERT_TRUE(a->CreateMsg());
    a->SetFrom("A");
    a->WriteLine("from a");
    AddMessage(*b, "B", "from b 1");
    ASSERT_TRUE(a->WriteMsg());
    AddMessage(*b, "B", "from b 2");
    AddMessage(*a, "A", "from a 2");
    ASSERT_TRUE(kw::CloseBaseById(b));
    ASSERT_TRUE(kw::CloseBaseById(a));

    EXPECT_EQ(Bodies(f, dir),
              (std::vector<std::string>{"one", "from b 1", "from a", "from b 2", "from a 2"}));
    std::unique_ptr<kw::MessageBase> check;
    ASSERT_TRUE(kw::OpenBaseById(Id(f, dir), check, true));
    EXPECT_EQ(check->GetMsgCount(), 5);
    kw::CloseBaseById(check);
  }
}

}  // namespace
