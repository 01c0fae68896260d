// What each writing operation does after each way of choosing a message, in
// every format. A base of three messages has message 3 loaded first; then
// one call (or a pair) chooses message 2 or makes a new one, and a writing
// operation follows. The rule under test: an operation acts on the message
// whose number is current, or refuses; a wrong call order never costs
// another message.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fault_support.h"

namespace kwfault {
namespace {

// The messages of a base by name ("1" for "Sysop 1", "new" for the one made
// here), since JAM numbers the messages after a deleted one anew.
struct Shown {
  std::string subj, text;
  bool priv = false;
  bool operator==(const Shown&) const = default;
};
using Msgs = std::map<std::string, Shown>;

Msgs ReadMap(const std::string& id) {
  Msgs out;
  std::unique_ptr<kw::MessageBase> b;
  if (!kw::OpenBaseById(id, b, /*read_only=*/true)) return out;
  for (b->SeekMsg(1); b->HasMsg(); b->NextMsg()) {
    if (!b->OpenMsg()) continue;
    std::string from;
    b->GetFrom(from);
    Shown s;
    b->GetSubj(s.subj);
    s.text = TextOf(*b);
    s.priv = b->TestAttr(kw::AttrPrivate);
    out[from == "Created" ? "new" : from.substr(from.rfind(' ') + 1)] = s;
    (void)b->CloseMsg();
  }
  (void)kw::CloseBaseById(b);
  return out;
}

// "-n" for each message gone, "~n" for each changed, "+n" for each new, in
// name order; empty when nothing changed.
std::string Diff(const Msgs& before, const Msgs& after) {
  std::map<std::string, char> marks;
  for (const auto& [n, s] : before) {
    auto it = after.find(n);
    if (it == after.end()) {
      marks[n] = '-';
    } else if (!(it->second == s)) {
      marks[n] = '~';
    }
  }
  for (const auto& [n, s] : after) {
    if (!before.count(n)) marks[n] = '+';
  }
  std::string out;
  for (const auto& [n, c] : marks)
    out += std::string(out.empty() ? "" : " ") + c + n;
  return out;
}

enum class Choose { kSetMsgNum, kSeekMsg, kOpenMsg, kCreateMsg, kDeleteMsg, kOpenThenDelete };
enum class Write { kWriteMsg, kWriteHeader, kDeleteMsg };

void DoChoose(kw::MessageBase& b, Choose c) {
  switch (c) {
    case Choose::kSetMsgNum:
      b.SetMsgNum(2);
      break;
    case Choose::kSeekMsg:
      b.SeekMsg(2);
      break;
    case Choose::kOpenMsg:
      b.SeekMsg(2);
      ASSERT_TRUE(b.OpenMsg());
      break;
    case Choose::kCreateMsg:
      ASSERT_TRUE(b.CreateMsg());
      b.SetFrom("Created");
      b.WriteLine("new text");
      break;
    case Choose::kDeleteMsg:
      b.SeekMsg(2);
      ASSERT_TRUE(b.DeleteMsg());
      break;
    case Choose::kOpenThenDelete:
      b.SeekMsg(2);
      ASSERT_TRUE(b.OpenMsg());
      ASSERT_TRUE(b.DeleteMsg());
      break;
  }
}

bool DoWrite(kw::MessageBase& b, Write w) {
  switch (w) {
    case Write::kWriteMsg:
      b.SetAttr(kw::AttrPrivate, true);
      return b.WriteMsg();
    case Write::kWriteHeader:
      b.SetAttr(kw::AttrPrivate, true);
      return b.WriteHeader();
    case Write::kDeleteMsg:
      return b.DeleteMsg();
  }
  return false;
}

struct Row {
  const char* name;
  Choose choose;
  Write write;
  // What the base shows afterwards (see Diff) and the operation's result,
  // for JAM, Squish and *.MSG.
  const char* diff[3];
  bool result[3];
};

// JAM's DeleteMsg makes the number below the deleted one current (so that
// NextMsg goes on after it); Squish and *.MSG keep the deleted number.
// clang-format off
const Row kRows[] = {
    {"SetMsgNum_WriteMsg", Choose::kSetMsgNum, Write::kWriteMsg, {"", "", ""}, {0, 0, 0}},
    {"SetMsgNum_WriteHeader", Choose::kSetMsgNum, Write::kWriteHeader, {"", "", ""}, {0, 0, 0}},
    {"SetMsgNum_DeleteMsg", Choose::kSetMsgNum, Write::kDeleteMsg, {"-2", "-2", "-2"}, {1, 1, 1}},
    {"SeekMsg_WriteMsg", Choose::kSeekMsg, Write::kWriteMsg, {"", "", ""}, {0, 0, 0}},
    {"SeekMsg_WriteHeader", Choose::kSeekMsg, Write::kWriteHeader, {"", "", ""}, {0, 0, 0}},
    {"SeekMsg_DeleteMsg", Choose::kSeekMsg, Write::kDeleteMsg, {"-2", "-2", "-2"}, {1, 1, 1}},
    {"OpenMsg_WriteMsg", Choose::kOpenMsg, Write::kWriteMsg, {"~2", "~2", "~2"}, {1, 1, 1}},
    {"OpenMsg_WriteHeader", Choose::kOpenMsg, Write::kWriteHeader, {"~2", "~2", "~2"}, {1, 1, 1}},
    {"OpenMsg_DeleteMsg", Choose::kOpenMsg, Write::kDeleteMsg, {"-2", "-2", "-2"}, {1, 1, 1}},
    {"CreateMsg_WriteMsg", Choose::kCreateMsg, Write::kWriteMsg, {"+new", "+new", "+new"}, {1, 1, 1}},
    {"CreateMsg_WriteHeader", Choose::kCreateMsg, Write::kWriteHeader, {"", "", ""}, {0, 0, 0}},
    {"CreateMsg_DeleteMsg", Choose::kCreateMsg, Write::kDeleteMsg, {"", "", ""}, {0, 0, 0}},
    {"DeleteMsg_WriteMsg", Choose::kDeleteMsg, Write::kWriteMsg, {"-2", "-2", "-2"}, {0, 0, 0}},
    {"DeleteMsg_WriteHeader", Choose::kDeleteMsg, Write::kWriteHeader, {"-2", "-2", "-2"}, {0, 0, 0}},
    {"DeleteMsg_DeleteMsg", Choose::kDeleteMsg, Write::kDeleteMsg, {"-1 -2", "-2", "-2"}, {1, 0, 0}},
    {"OpenAndDelete_WriteMsg", Choose::kOpenThenDelete, Write::kWriteMsg, {"-2", "-2", "-2"}, {0, 0, 0}},
    {"OpenAndDelete_WriteHeader", Choose::kOpenThenDelete, Write::kWriteHeader, {"-2", "-2", "-2"}, {0, 0, 0}},
};
// clang-format on

struct Case {
  Row row;
  int format;  // index into kFormats
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << kFormats[c.format].name << "/" << c.row.name;
}

std::vector<Case> AllCases() {
  std::vector<Case> out;
  for (const Row& r : kRows) {
    for (int f = 0; f < 3; ++f)
      out.push_back({r, f});
  }
  return out;
}

class CallOrder : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(All, CallOrder, ::testing::ValuesIn(AllCases()), [](const auto& info) {
  return std::string(kFormats[info.param.format].name) + "_" + info.param.row.name;
});

TEST_P(CallOrder, ActsOnTheCurrentNumberOrRefuses) {
  const Case& c = GetParam();
  const Format& f = kFormats[c.format];
  kwtest::TempDir dir;
  const std::string id = BaseId(f, dir);
  ASSERT_TRUE(MakeBase(id, 3));
  const Msgs before = ReadMap(id);
  ASSERT_EQ(before.size(), 3u);

  bool result = false;
  {
    std::unique_ptr<kw::MessageBase> b;
    ASSERT_TRUE(kw::OpenBaseById(id, b));
    b->SeekMsg(3);
    ASSERT_TRUE(b->OpenMsg());
    DoChoose(*b, c.row.choose);
    if (HasFatalFailure()) return;
    result = DoWrite(*b, c.row.write);
    (void)b->CloseMsg();
    (void)kw::CloseBaseById(b);
  }
  EXPECT_EQ(Diff(before, ReadMap(id)), c.row.diff[c.format]);
  EXPECT_EQ(result, c.row.result[c.format]);
}

}  // namespace
}  // namespace kwfault
