// The JAM writer against what real sysops' directories hold and what goes
// wrong while it writes: creation over what is left of a base (missing
// files, empty files, links, FIFOs), eight first posts at once into an
// absent base, a creation and first posts cut off at every change they make
// to the disk, stores whose writes fail (every file must come back byte for
// byte), and a base that a tosser keeps (deleted messages keep their index
// records, the header counts only the others), which a post must extend
// without renumbering.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "fault_support.h"
#include "jam/jam_base.h"
#include "lock_holder.h"
#include "msgbase/errors.h"
#include "msgbase/le.h"
#include "msgbase/write_lock.h"

namespace kwfault {
namespace {

namespace fs = std::filesystem;
using Fault = kwtest::FaultFileSystem::Fault;
using kwtest::ReadFile;
using kwtest::TempDir;
using kwtest::WriteFile;

// The bytes of every file under dir, by name.
std::map<std::string, std::string> DirBytes(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) out[e.path().filename().string()] = ReadFile(e.path().string());
  }
  return out;
}

uint32_t HeaderCount(const std::string& base) {
  const std::string jhr = ReadFile(base + ".jhr");
  return jhr.size() < 16 ? 0xFFFFFFFF
                         : kw::LoadU32(reinterpret_cast<const uint8_t*>(jhr.data()) + 12);
}

std::size_t IndexRecords(const std::string& base) {
  return ReadFile(base + ".jdx").size() / 8;
}

// What kwibbler-post does with one message: open the base, create it when
// its header file is absent, store, close. The error code of a failure, or
// 0.
int32_t Post(const std::string& base, const std::string& subject, const std::string& body) {
  kw::JamBase b;
  if (!b.OpenBase(base)) {
    if (b.GetError() != kw::kErrJamAbsentJhr) return b.GetError();
    if (!b.CreateBase(base)) return b.GetError();
  }
  if (!b.CreateMsg()) return b.GetError();
  b.SetFrom("Sysop");
  b.SetTo("All");
  b.SetSubj(subject);
  b.WriteLine("\x01TID: kwtest 1");
  kw::WriteFully(*b.GetText(), body.data(), body.size());
  if (!b.WriteMsg()) return b.GetError();
  b.CloseMsg();
  b.CloseBase();
  return 0;
}

// Number and subject of every message the walk reaches, read-only.
std::vector<std::pair<int32_t, std::string>> Walked(const std::string& base) {
  std::vector<std::pair<int32_t, std::string>> out;
  kw::JamBase b;
  b.SetReadOnly(true);
  if (!b.OpenBase(base)) return out;
  for (b.SeekMsg(1); b.HasMsg(); b.NextMsg()) {
    std::string subj = "!";
    if (b.OpenMsgHeader()) b.GetSubj(subj);
    out.emplace_back(b.GetMsgNum(), subj);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Creation over what is there.

TEST(JamCreation, WhatIsThereDecides) {
  struct Case {
    const char* name;
    std::function<void(const std::string& base, const std::string& dir)> prepare;
    int32_t error;  // 0: the creation succeeds and gives an empty base
  };
  const auto two_messages = [](const std::string& base, const std::string&) {
    ASSERT_EQ(0, Post(base, "one", "1\r"));
    ASSERT_EQ(0, Post(base, "two", "2\r"));
  };
  const Case cases[] = {
      {"a base that lost its header file",
       [&](const std::string& base, const std::string& dir) {
         two_messages(base, dir);
         fs::remove(base + ".jhr");
       },
       kw::kErrJamIncomplete},
      {"a base that lost its index",
       [&](const std::string& base, const std::string& dir) {
         two_messages(base, dir);
         fs::remove(base + ".jdx");
       },
       kw::kErrJamIncomplete},
      {"empty files where the header must be",
       [](const std::string& base, const std::string&) {
         for (const char* ext : {".jhr", ".jdx", ".jdt"})
           ASSERT_TRUE(WriteFile(base + ext, ""));
       },
       kw::kErrJamIncomplete},
      {"a header file without the base header's signature",
       [](const std::string& base, const std::string&) {
         ASSERT_TRUE(WriteFile(base + ".jhr", std::string(1024, 'x')));
         for (const char* ext : {".jdx", ".jdt", ".jlr"})
           ASSERT_TRUE(WriteFile(base + ext, ""));
       },
       kw::kErrJamIncomplete},
      {"the text file a link to another file, no header file",
       [](const std::string& base, const std::string& dir) {
         ASSERT_TRUE(WriteFile(dir + "/precious", "keep me"));
         fs::create_symlink(dir + "/precious", base + ".jdt");
       },
       kw::kErrJamIncomplete},
      {"the index a dangling link, no header file",
       [](const std::string& base, const std::string& dir) {
         fs::create_symlink(dir + "/nowhere", base + ".jdx");
       },
       kw::kErrJamIncomplete},
      {"the text file a FIFO, no header file",
       [](const std::string& base, const std::string&) {
         ASSERT_EQ(0, mkfifo((base + ".jdt").c_str(), 0600));
       },
       kw::kErrJamIncomplete},
      {"what an interrupted creation leaves: empty files and a header never put in place",
       [](const std::string& base, const std::string&) {
         for (const char* ext : {".jdx", ".jdt"})
           ASSERT_TRUE(WriteFile(base + ext, ""));
         ASSERT_TRUE(WriteFile(base + ".jhr.new-0123456789abcdef", std::string(1024, '\0')));
       },
       0},
      {"nothing there", [](const std::string&, const std::string&) {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = dir / "area";
    c.prepare(base, dir.path());
    const auto before = DirBytes(dir.path());
    std::vector<std::string> names_before;
    for (const auto& e : fs::directory_iterator(dir.path()))
      names_before.push_back(e.path().filename().string());
    kw::JamBase b;
    const bool created = b.CreateBase(base);
    EXPECT_EQ(c.error == 0, created);
    if (c.error != 0) {
      EXPECT_EQ(c.error, b.GetError());
      EXPECT_FALSE(b.IsOpen());
      EXPECT_EQ(before, DirBytes(dir.path()));
      std::vector<std::string> names_after;
      for (const auto& e : fs::directory_iterator(dir.path()))
        names_after.push_back(e.path().filename().string());
      std::sort(names_before.begin(), names_before.end());
      std::sort(names_after.begin(), names_after.end());
      EXPECT_EQ(names_before, names_after);
      // The post stops at the same refusal.
      EXPECT_NE(0, Post(base, "x", "x\r"));
      EXPECT_EQ(before, DirBytes(dir.path()));
      continue;
    }
    EXPECT_EQ(0, b.GetMsgCount());
    b.CloseBase();
    for (const char* ext : {".jdx", ".jdt", ".jlr"})
      EXPECT_EQ("", ReadFile(base + ext)) << ext;
    EXPECT_EQ(1024u, ReadFile(base + ".jhr").size());
    EXPECT_EQ(0, Post(base, "first", "1\r"));
    EXPECT_EQ((std::vector<std::pair<int32_t, std::string>>{{1, "first"}}), Walked(base));
  }
}

// Base files that are no ordinary files are refused before anything is
// opened or written: a post neither waits on a FIFO nor appends to the
// other files.
TEST(JamCreation, FilesThatAreNoOrdinaryFilesAreRefused) {
  struct Case {
    const char* ext;
    std::function<void(const std::string& path)> make;
  };
  const Case cases[] = {
      {".jdt", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }},
      {".jdx", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }},
      {".jhr", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }},
      {".jlr", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }},
      {".jdt", [](const std::string& p) { fs::create_symlink("/dev/null", p); }},
      {".jdx", [](const std::string& p) { fs::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    TempDir dir;
    const std::string base = dir / "area";
    ASSERT_EQ(0, Post(base, "one", "1\r"));
    fs::remove(base + c.ext);
    c.make(base + c.ext);
    const auto before = DirBytes(dir.path());
    for (bool ro : {false, true}) {
      kw::JamBase b;
      b.SetReadOnly(ro);
      EXPECT_FALSE(b.OpenBase(base));
      EXPECT_EQ(kw::kErrJamNotRegular, b.GetError());
    }
    EXPECT_EQ(kw::kErrJamNotRegular, Post(base, "two", "2\r"));
    EXPECT_EQ(before, DirBytes(dir.path()));
  }
}

// Eight programs post the first message of an absent base at the same
// moment: one creates it, the others open that base and store into it
// under the lock; every message is stored once, numbered 1 to 8, and the
// header counts them all.
TEST(JamCreation, EightFirstPostsAtOnce) {
  constexpr int kPosters = 8;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    const std::string base = dir / "new/area";
    // A base created here first, so that the posters start from a process
    // that has created one (and share whatever state that left).
    ASSERT_EQ(0, Post(dir / "warm", "warm", "w\r"));
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    std::vector<pid_t> kids;
    for (int i = 0; i < kPosters; ++i) {
      std::fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(ready[1]);
        char go;
        (void)!read(ready[0], &go, 1);  // all start when the pipe closes
        const int32_t code =
            Post(base, "post " + std::to_string(i), "text " + std::to_string(i) + "\r");
        if (code != 0) std::fprintf(stderr, "post %d: %s\n", i, kw::ErrorText(code).c_str());
        std::fflush(stderr);
        _exit(code == 0 ? 0 : 1);
      }
      kids.push_back(pid);
    }
    close(ready[0]);
    close(ready[1]);
    int failed = 0;
    for (pid_t pid : kids) {
      int status = 0;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    EXPECT_EQ(0, failed);
    const auto walked = Walked(base);
    ASSERT_EQ(static_cast<std::size_t>(kPosters), walked.size());
    std::vector<std::string> subjects;
    for (std::size_t k = 0; k < walked.size(); ++k) {
      EXPECT_EQ(static_cast<int32_t>(k + 1), walked[k].first);
      subjects.push_back(walked[k].second);
    }
    std::sort(subjects.begin(), subjects.end());
    for (int i = 0; i < kPosters; ++i)
      EXPECT_EQ("post " + std::to_string(i), subjects[static_cast<std::size_t>(i)]);
    EXPECT_EQ(static_cast<uint32_t>(kPosters), HeaderCount(base));
    EXPECT_EQ(static_cast<std::size_t>(kPosters), IndexRecords(base));
  }
}

// ---------------------------------------------------------------------------
// Cut off and failing writes.

// Two first posts into an absent base, the disk effect stopped at each
// change in turn (a kill or a power cut there). Afterwards there is no base
// or a base that opens; every message in it is whole; the header counts its
// records, but for a cut at the very last write of a store (its count),
// which leaves the count one short until the next store sets it right; and
// a further post always succeeds.
TEST(JamCrashPoints, CreationAndFirstPosts) {
  int cuts = 0;
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    TempDir dir;
    const std::string base = dir / "area";
    kwtest::FaultFileSystem fault;
    bool fired = false;
    {
      kwtest::ScopedFileSystem installed(fault);
      fault.Arm(Fault::kCrash, n);
      (void)Post(base, "one", "1\r");
      (void)Post(base, "two", std::string(3000, 't') + "\r");
      fired = fault.fired();
    }
    if (!fired) break;
    ++cuts;
    const auto walked = Walked(base);
    if (!fs::exists(base + ".jhr")) {
      EXPECT_TRUE(walked.empty());
    } else {
      kw::JamBase b;
      ASSERT_TRUE(b.OpenBase(base)) << b.GetError();
      b.CloseBase();
      EXPECT_EQ(IndexRecords(base), walked.size());
      for (std::size_t k = 0; k < walked.size(); ++k)
        EXPECT_EQ((k == 0 ? "one" : "two"), walked[k].second);
      EXPECT_LE(IndexRecords(base) - HeaderCount(base), 1u);
    }
    ASSERT_EQ(0, Post(base, "after", "a\r"));
    EXPECT_EQ(IndexRecords(base), HeaderCount(base));
    EXPECT_EQ("after", Walked(base).back().second);
  }
  EXPECT_GT(cuts, 5);
}

// A store whose write fails at any of its changes, by an error, a full disk
// or half a write stored: false with "(jam) stream problems" and the reason,
// and every file byte for byte as before (counts included), whatever the
// store: a new message, a loaded one rewritten, its fixed header rewritten
// in place, a last-read pointer.
TEST(JamFailedStores, EveryFileAsBefore) {
  struct Op {
    const char* name;
    std::function<bool(kw::JamBase& b)> run;  // the result of the store
  };
  const Op ops[] = {
      {"new message",
       [](kw::JamBase& b) {
         if (!b.CreateMsg()) return false;
         b.SetSubj("three");
         b.WriteLine("\x01TID: kwtest 3");
         const std::string body(5000, 'n');
         kw::WriteFully(*b.GetText(), body.data(), body.size());
         return b.WriteMsg();
       }},
      {"loaded message rewritten",
       [](kw::JamBase& b) {
         b.SetMsgNum(1);
         if (!b.OpenMsg()) return false;
         b.SetSubj("changed");
         b.WriteLine("more text");
         return b.WriteMsg();
       }},
      {"fixed header rewritten",
       [](kw::JamBase& b) {
         b.SetMsgNum(2);
         if (!b.OpenMsgHeader()) return false;
         b.SetAttr(kw::AttrReceived, true);
         return b.WriteHeader();
       }},
      {"last-read pointer added",
       [](kw::JamBase& b) {
         b.SetLastRead(9, 2);
         return b.GetLastRead(9) == 2;
       }},
      {"last-read pointer changed",
       [](kw::JamBase& b) {
         b.SetLastRead(1, 2);
         return b.GetLastRead(1) == 2;
       }},
  };
  struct Kind {
    Fault fault;
    int error;
  };
  const Kind kinds[] = {{Fault::kFail, EIO}, {Fault::kFail, ENOSPC}, {Fault::kShort, ENOSPC}};
  for (const Op& op : ops) {
    for (const Kind& kind : kinds) {
      for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(std::string(op.name) + " change " + std::to_string(n) + " error " +
                     std::to_string(kind.error));
        TempDir dir;
        const std::string base = dir / "area";
        ASSERT_EQ(0, Post(base, "one", "1\r"));
        ASSERT_EQ(0, Post(base, "two", "2\r"));
        {
          kw::JamBase b;
          ASSERT_TRUE(b.OpenBase(base));
          b.SetLastRead(1, 1);
        }
        const auto before = DirBytes(dir.path());
        kwtest::FaultFileSystem fault;
        bool fired = false;
        bool stored = false;
        {
          kwtest::ScopedFileSystem installed(fault);
          kw::JamBase b;
          ASSERT_TRUE(b.OpenBase(base));
          fault.Arm(kind.fault, n, kind.error);
          stored = op.run(b);
          fired = fault.fired();
          if (fired) {
            EXPECT_EQ(kw::kErrJamStream, b.GetError());
            EXPECT_EQ(kind.error, b.GetSysErrno());
          }
        }
        if (!fired) {
          EXPECT_TRUE(stored);
          EXPECT_GT(n, 1);
          break;
        }
        EXPECT_FALSE(stored);
        EXPECT_EQ(before, DirBytes(dir.path()));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// A base a tosser keeps.

// Message 2 deleted the way tossers delete: its record left empty, or left
// pointing at a header with the deleted bit; either way the header counts
// the four others. A post adds message 6 and counts one more; messages 1
// and 3 to 5 keep their numbers, and nothing else changes.
TEST(JamTosserBase, APostExtendsItWithoutRenumbering) {
  struct Case {
    const char* name;
    bool empty_record;  // else the deleted bit
  };
  for (const Case c : {Case{"empty record", true}, Case{"deleted bit", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string base = dir / "area";
    for (int i = 1; i <= 5; ++i)
      ASSERT_EQ(0, Post(base, std::to_string(i), "b\r"));
    std::string jdx = ReadFile(base + ".jdx");
    std::string jhr = ReadFile(base + ".jhr");
    if (c.empty_record) {
      jdx.replace(8, 8, std::string(8, '\xFF'));
    } else {
      const uint32_t at = kw::LoadU32(reinterpret_cast<const uint8_t*>(jdx.data()) + 12);
      auto* attr = reinterpret_cast<uint8_t*>(jhr.data()) + at + kw::JamMsgHeader::kAttributeOffset;
      kw::StoreU32(attr, kw::LoadU32(attr) | kw::kJamDeletedBit);
    }
    kw::StoreU32(reinterpret_cast<uint8_t*>(jhr.data()) + 12, 4);
    ASSERT_TRUE(WriteFile(base + ".jdx", jdx));
    ASSERT_TRUE(WriteFile(base + ".jhr", jhr));
    const std::vector<std::pair<int32_t, std::string>> kept = {
        {1, "1"}, {3, "3"}, {4, "4"}, {5, "5"}};
    ASSERT_EQ(kept, Walked(base));

    ASSERT_EQ(0, Post(base, "new", "n\r"));
    auto want = kept;
    want.emplace_back(6, "new");
    EXPECT_EQ(want, Walked(base));
    EXPECT_EQ(5u, HeaderCount(base));
    EXPECT_EQ(6u, IndexRecords(base));
    const std::string after_jdx = ReadFile(base + ".jdx");
    EXPECT_EQ(jdx, after_jdx.substr(0, jdx.size()));
    const std::string after_jhr = ReadFile(base + ".jhr");
    EXPECT_EQ(jhr.substr(1024), after_jhr.substr(1024, jhr.size() - 1024));
    const uint32_t new_at = kw::LoadU32(reinterpret_cast<const uint8_t*>(after_jdx.data()) + 44);
    EXPECT_EQ(6u, kw::LoadU32(reinterpret_cast<const uint8_t*>(after_jhr.data()) + new_at + 48));

    // A count that disagrees with the live messages (a store cut off before
    // its count, or damage) is set right by the next store.
    kw::StoreU32(reinterpret_cast<uint8_t*>(jhr.data()) + 12, 77);
    std::string damaged = ReadFile(base + ".jhr");
    kw::StoreU32(reinterpret_cast<uint8_t*>(damaged.data()) + 12, 77);
    ASSERT_TRUE(WriteFile(base + ".jhr", damaged));
    ASSERT_EQ(0, Post(base, "newer", "n\r"));
    EXPECT_EQ(6u, HeaderCount(base));
    EXPECT_EQ(7, Walked(base).back().first);
  }
}

// The counts reach the header with each store, so a close writes nothing:
// after a CreateMsg never stored it neither waits for another program's lock
// nor changes a byte.
TEST(JamTosserBase, CloseWritesNothing) {
  TempDir dir;
  const std::string base = dir / "area";
  ASSERT_EQ(0, Post(base, "one", "1\r"));
  const auto before = DirBytes(dir.path());
  kw::JamBase b;
  ASSERT_TRUE(b.OpenBase(base));
  ASSERT_TRUE(b.CreateMsg());
  kwtest::LockHolder holder(base + ".jhr");
  ASSERT_TRUE(holder.locked());
  kw::SetWriteLockWait(2000);
  const auto start = std::chrono::steady_clock::now();
  b.CloseBase();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  kw::SetWriteLockWait(kw::kDefaultWriteLockWait);
  EXPECT_EQ(0, b.GetError());
  EXPECT_EQ(before, DirBytes(dir.path()));
}

}  // namespace
}  // namespace kwfault
