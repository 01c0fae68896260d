// Every writing operation of the three formats cut off at each change it
// makes to the disk, as a power cut or a kill would, and the base read back
// read-only afterwards. The rule: every message the operation does not
// address reads back exactly as before, and the one it addresses reads as it
// was before or as the uncut operation leaves it, never in between. The same
// cuts are then made into failing calls (EIO, ENOSPC, half a write stored)
// after which the library carries on, with the same rule for what it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fault_fs.h"
#include "fault_support.h"

namespace kwfault {
namespace {

namespace fs = std::filesystem;
using Fault = kwtest::FaultFileSystem::Fault;

// What a reader sees of one message, header fields included.
struct Message {
  std::string from, to, subj, orig, text;
  bool operator==(const Message&) const = default;
};

struct BaseState {
  bool opened = false;
  std::vector<std::pair<int32_t, Message>> messages;  // in walk order
  std::vector<int32_t> last_read;                     // users 0 to 2
};

BaseState ReadState(const std::string& id) {
  BaseState out;
  std::unique_ptr<kw::MessageBase> b;
  if (!kw::OpenBaseById(id, b, /*read_only=*/true)) return out;
  out.opened = true;
  for (b->SeekMsg(1); b->HasMsg(); b->NextMsg()) {
    if (!b->OpenMsg()) continue;
    Message m;
    b->GetFrom(m.from);
    b->GetTo(m.to);
    b->GetSubj(m.subj);
    kw::FtnAddress a;
    b->GetOrigAddr(a);
    m.orig = std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node);
    m.text = TextOf(*b);
    out.messages.emplace_back(b->GetMsgNum(), m);
    (void)b->CloseMsg();
  }
  for (int user = 0; user < 3; ++user)
    out.last_read.push_back(b->GetLastRead(user));
  (void)kw::CloseBaseById(b);
  return out;
}

std::string Body(std::size_t size, char fill) {
  std::string text;
  while (text.size() < size) {
    const std::size_t line = std::min<std::size_t>(size - text.size(), 70);
    text.append(line - 1, fill);
    text += '\r';
  }
  return text;
}

void PutText(kw::MessageBase& b, const std::string& text) {
  if (kw::StreamBase* t = b.GetText()) kw::WriteFully(*t, text.data(), text.size());
}

void Store(kw::MessageBase& b, int i, std::size_t size) {
  if (!b.CreateMsg()) return;
  b.SetFrom("Sysop " + std::to_string(i));
  b.SetTo("All");
  b.SetSubj("Subject " + std::to_string(i));
  // A fixed serial, so that every run stores the same bytes.
  b.AddKludge("\x01MSGID: 2:5020/" + std::to_string(i) + " 0000000" + std::to_string(i));
  b.SetOrigAddr(kw::FtnAddress{2, 5020, static_cast<int16_t>(i), 0}, false);
  b.AddKludge("\x01TID: kwtest " + std::to_string(i));
  PutText(b, Body(size, static_cast<char>('a' + i % 26)));
  (void)b.WriteMsg();
  (void)b.CloseMsg();
}

// Four messages of 5 bytes to 40 KB, and last-read pointers for users 0 to 2.
bool MakeFixture(const std::string& id) {
  kw::BaseKind kind;
  std::string path;
  kw::SplitBaseId(id, kind, path);
  if (kind == kw::kBaseMsgDir) fs::create_directories(path);
  std::unique_ptr<kw::MessageBase> b;
  if (!kw::NewBaseById(id, b) || !b->CreateBase(path)) return false;
  const std::size_t sizes[] = {5, 40000, 300, 2000};
  for (int i = 0; i < 4; ++i)
    Store(*b, i + 1, sizes[i]);
  for (int user = 0; user < 3; ++user)
    b->SetLastRead(user, 10 + user);
  return kw::CloseBaseById(b);
}

// Opens the base, runs fn on the second message (opened first when open is
// true) and closes the base.
void OnSecond(const std::string& id, bool open, const std::function<void(kw::MessageBase&)>& fn) {
  std::unique_ptr<kw::MessageBase> b;
  if (!kw::OpenBaseById(id, b)) return;
  b->SeekMsg(2);
  if (!open || b->OpenMsg()) fn(*b);
  (void)b->CloseMsg();
  (void)kw::CloseBaseById(b);
}

void Rewrite(const std::string& id, std::size_t size) {
  OnSecond(id, true, [&](kw::MessageBase& b) {
    b.SeekText(b.KludgeEndPos());
    b.TruncateText();
    PutText(b, Body(size, 'R'));
    b.SetSubj("Rewritten");
    (void)b.WriteMsg();
  });
}

struct Operation {
  const char* name;
  bool on_fixture;  // false: runs where no base exists yet
  std::function<void(const std::string& id)> run;
};

const Operation kOperations[] = {
    {"CreateBase", false,
     [](const std::string& id) {
       kw::BaseKind kind;
       std::string path;
       kw::SplitBaseId(id, kind, path);
       std::unique_ptr<kw::MessageBase> b;
       if (kw::NewBaseById(id, b) && b->CreateBase(path)) (void)kw::CloseBaseById(b);
     }},
    {"StoreSmall", true,
     [](const std::string& id) {
       std::unique_ptr<kw::MessageBase> b;
       if (!kw::OpenBaseById(id, b)) return;
       Store(*b, 5, 5);
       (void)kw::CloseBaseById(b);
     }},
    {"StoreLarge", true,
     [](const std::string& id) {
       std::unique_ptr<kw::MessageBase> b;
       if (!kw::OpenBaseById(id, b)) return;
       Store(*b, 5, 40000);
       (void)kw::CloseBaseById(b);
     }},
    {"RewriteLonger", true, [](const std::string& id) { Rewrite(id, 45000); }},
    {"RewriteShorter", true, [](const std::string& id) { Rewrite(id, 5); }},
    {"WriteHeader", true,
     [](const std::string& id) {
       OnSecond(id, true, [](kw::MessageBase& b) {
         b.SetSubj("New subject");
         b.SetFrom("New sender");
         (void)b.WriteHeader();
       });
     }},
    {"DeleteMsg", true,
     [](const std::string& id) {
       OnSecond(id, false, [](kw::MessageBase& b) { (void)b.DeleteMsg(); });
     }},
    {"SetLastRead", true,
     [](const std::string& id) {
       std::unique_ptr<kw::MessageBase> b;
       if (!kw::OpenBaseById(id, b)) return;
       b->SetLastRead(1, 99);
       (void)kw::CloseBaseById(b);
     }},
    {"CloseBase", true,
     [](const std::string& id) {
       // A created message that is never stored still changes the counters
       // the close writes.
       std::unique_ptr<kw::MessageBase> b;
       if (!kw::OpenBaseById(id, b)) return;
       if (b->CreateMsg()) (void)b->CloseMsg();
       (void)kw::CloseBaseById(b);
     }},
};

// Checks got against the states before and after the uncut operation;
// the text of each failure names what the rule forbids. Messages are told
// apart by what they hold, not by number, since JAM numbers the messages
// after a deleted one anew. With may_repeat, a message seen more than once
// counts as intact when every copy is as before.
void CheckState(const BaseState& before, const BaseState& after, const BaseState& got,
                const std::string& where, bool may_repeat = false) {
  if (!got.opened) {
    // Only a base that did not exist before may fail to open.
    EXPECT_FALSE(before.opened) << where << ": the base no longer opens";
    return;
  }
  const auto count = [](const BaseState& st, const Message& m) {
    return std::count_if(st.messages.begin(), st.messages.end(),
                         [&](const auto& e) { return e.second == m; });
  };
  for (const auto& [num, m] : before.messages) {
    if (count(after, m) == 0) continue;  // the one the operation addresses
    const auto n = count(got, m);
    EXPECT_TRUE(n == 1 || (n > 1 && may_repeat))
        << where << ": message " << num << (n == 0 ? " lost or damaged" : " repeated");
  }
  for (const auto& [num, m] : got.messages) {
    const bool known = count(before, m) > 0 || count(after, m) > 0;
    EXPECT_TRUE(known) << where << ": message " << num << " half-written";
    EXPECT_TRUE(count(got, m) == 1 || may_repeat || count(before, m) > 1)
        << where << ": message " << num << " seen twice";
  }
  const bool old_lr = got.last_read == before.last_read || !before.opened;
  EXPECT_TRUE(old_lr || got.last_read == after.last_read) << where << ": last-read pointers torn";
}

struct CrashCase {
  Format format;
  Operation op;
};

std::vector<CrashCase> AllCases() {
  std::vector<CrashCase> out;
  for (const Format& f : kFormats) {
    for (const Operation& op : kOperations)
      out.push_back({f, op});
  }
  return out;
}

void PrintTo(const CrashCase& c, std::ostream* os) {
  *os << c.format.name << "/" << c.op.name;
}

class CrashPoints : public ::testing::TestWithParam<CrashCase> {
 protected:
  // A fresh copy of the fixture (or nothing) in its own directory.
  std::string Prepare(const std::string& name) {
    const CrashCase& c = GetParam();
    const std::string work = dir_ / name;
    fs::remove_all(work);
    fs::create_directories(work);
    if (c.op.on_fixture) fs::copy(dir_ / "fixture", work, fs::copy_options::recursive);
    return std::string(1, c.format.kind) + work + "/" + c.format.base_name;
  }

  void SetUp() override {
    const CrashCase& c = GetParam();
    fs::create_directories(dir_ / "fixture");
    const std::string id =
        std::string(1, c.format.kind) + (dir_ / "fixture") + "/" + c.format.base_name;
    if (c.op.on_fixture) {
      ASSERT_TRUE(MakeFixture(id));
    }
    before_ = ReadState(id);
    const std::string done = Prepare("uncut");
    c.op.run(done);
    after_ = ReadState(done);
    ASSERT_TRUE(after_.opened);
  }

  // Runs the operation with the fault at each change in turn until one runs
  // to its end without meeting it; returns how many changes it made.
  int RunAllCuts(Fault fault, int error) {
    const CrashCase& c = GetParam();
    for (int cut = 1;; ++cut) {
      const std::string id = Prepare("cut" + std::to_string(cut));
      kwtest::FaultFileSystem faults;
      {
        kwtest::ScopedFileSystem installed(faults);
        faults.Arm(fault, cut, error);
        c.op.run(id);
      }
      if (!faults.fired()) return cut - 1;
      // A JAM or Squish delete moves the later index records down in place,
      // and a write torn in the middle of that move can leave one record
      // twice (never one lost).
      const bool may_repeat =
          fault == Fault::kShort && c.format.kind != 'M' && std::string(c.op.name) == "DeleteMsg";
      CheckState(before_, after_, ReadState(id),
                 std::string(c.op.name) + " cut at change " + std::to_string(cut), may_repeat);
      fs::remove_all(id.substr(1, id.rfind('/') - 1));
      if (HasFailure()) return cut;
    }
  }

  kwtest::TempDir dir_;
  BaseState before_;
  BaseState after_;
};

INSTANTIATE_TEST_SUITE_P(All, CrashPoints, ::testing::ValuesIn(AllCases()), [](const auto& info) {
  return std::string(info.param.format.name) + "_" + info.param.op.name;
});

// A JAM close after a CreateMsg that is never stored changes nothing: the
// counts reach the header only with a stored message.
bool ChangesNothing(const CrashCase& c) {
  return c.format.kind == 'J' && std::string(c.op.name) == "CloseBase";
}

TEST_P(CrashPoints, CutAtEveryChange) {
  const int cuts = RunAllCuts(Fault::kCrash, EIO);
  if (ChangesNothing(GetParam())) {
    EXPECT_EQ(cuts, 0);
    EXPECT_EQ(after_.messages, before_.messages);
    return;
  }
  EXPECT_GT(cuts, 0);
  RecordProperty("cut_points", cuts);
}

TEST_P(CrashPoints, FailingCallsAtEveryChange) {
  struct {
    Fault fault;
    int error;
  } const kinds[] = {{Fault::kFail, EIO}, {Fault::kFail, ENOSPC}, {Fault::kShort, ENOSPC}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.fault == Fault::kShort ? "short write" : k.error == EIO ? "EIO" : "ENOSPC");
    const int cuts = RunAllCuts(k.fault, k.error);
    if (ChangesNothing(GetParam())) {
      EXPECT_EQ(cuts, 0);
    } else {
      EXPECT_GT(cuts, 0);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kwfault
