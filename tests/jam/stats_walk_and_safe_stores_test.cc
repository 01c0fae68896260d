// JamBase as the statistics run uses it (read-only open, the walk, OpenMsg,
// GetOrigAddr, FindKludge), and writing paths that must never damage
// messages already stored: a new message appended to an index whose last
// record is cut short, and WriteHeader when there is no stored header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jam/jam_base.h"
#include "jam/jam_format.h"
#include "msgbase/address.h"
#include "msgbase/errors.h"
#include "msgbase/le.h"
#include "test_files.h"

namespace kw {
namespace {

using kwtest::ReadFile;
using kwtest::TempDir;
using kwtest::WriteFile;

std::string U32(uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

// A base of messages with a subject subfield and a one-line body each;
// MsgCount is the record count. Returns the base path.
std::string SmallBase(const TempDir& dir, const std::vector<std::string>& subjects) {
  std::string jhr(1024, '\0'), jdx, jdt;
  std::memcpy(jhr.data(), "JAM", 4);
  for (const std::string& subj : subjects) {
    std::string area(8, '\0');
    JamSubfield{SubjectField, 0, static_cast<uint32_t>(subj.size())}.Encode(
        reinterpret_cast<uint8_t*>(area.data()));
    area += subj;
    JamMsgHeader h;
    std::memcpy(h.Signature, "JAM", 4);
    h.Revision = 1;
    h.SubfieldLen = static_cast<uint32_t>(area.size());
    h.TextOffset = static_cast<uint32_t>(jdt.size());
    const std::string body = "Body " + subj + "\r";
    h.TextLength = static_cast<uint32_t>(body.size());
    std::string fixed(JamMsgHeader::kSize, '\0');
    h.Encode(reinterpret_cast<uint8_t*>(fixed.data()));
    jdx += U32(0) + U32(static_cast<uint32_t>(jhr.size()));
    jhr += fixed + area;
    jdt += body;
  }
  StoreU32(reinterpret_cast<uint8_t*>(jhr.data()) + 12, static_cast<uint32_t>(subjects.size()));
  StoreU32(reinterpret_cast<uint8_t*>(jhr.data()) + 20, 1);
  const std::string base = dir / "area";
  EXPECT_TRUE(WriteFile(base + ".jhr", jhr));
  EXPECT_TRUE(WriteFile(base + ".jdx", jdx));
  EXPECT_TRUE(WriteFile(base + ".jdt", jdt));
  EXPECT_TRUE(WriteFile(base + ".jlr", std::string()));
  return base;
}

// Subjects and bodies of every message the walk reaches.
std::vector<std::string> WalkAll(JamBase& b) {
  std::vector<std::string> out;
  b.SeekMsg(1);
  while (b.HasMsg()) {
    std::string line = std::to_string(b.GetMsgNum()) + ":";
    if (b.OpenMsg()) {
      std::string subj;
      b.GetSubj(subj);
      std::string text(static_cast<std::size_t>(b.GetTextSize()), '\0');
      b.SeekText(0);
      if (!text.empty()) b.ReadText(text.data(), static_cast<uint16_t>(text.size()));
      line += subj + "|" + text;
      b.CloseMsg();
    } else {
      line += "!" + std::to_string(b.GetError());
    }
    out.push_back(line);
    b.NextMsg();
  }
  return out;
}

struct Sub {
  uint16_t kind;
  std::string data;
};

// One message per entry, each with the given subfields and a one-line body;
// attribute 0x80000000 marks a message deleted by other software.
std::string BaseWithSubfields(const TempDir& dir, const std::vector<std::vector<Sub>>& msgs,
                              uint32_t deleted_mask = 0) {
  std::string jhr(1024, '\0'), jdx, jdt;
  std::memcpy(jhr.data(), "JAM", 4);
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    std::string area;
    for (const Sub& sub : msgs[i]) {
      std::string head(8, '\0');
      JamSubfield{sub.kind, 0, static_cast<uint32_t>(sub.data.size())}.Encode(
          reinterpret_cast<uint8_t*>(head.data()));
      area += head + sub.data;
    }
    JamMsgHeader h;
    std::memcpy(h.Signature, "JAM", 4);
    h.SubfieldLen = static_cast<uint32_t>(area.size());
    h.Attribute = (deleted_mask >> i) & 1 ? kJamDeletedBit : 0;
    h.TextOffset = static_cast<uint32_t>(jdt.size());
    h.TextLength = 5;
    std::string fixed(JamMsgHeader::kSize, '\0');
    h.Encode(reinterpret_cast<uint8_t*>(fixed.data()));
    jdx += U32(0) + U32(static_cast<uint32_t>(jhr.size()));
    jhr += fixed + area;
    jdt += "Body\r";
  }
  StoreU32(reinterpret_cast<uint8_t*>(jhr.data()) + 12, static_cast<uint32_t>(msgs.size()));
  StoreU32(reinterpret_cast<uint8_t*>(jhr.data()) + 20, 1);
  const std::string base = dir / "area";
  EXPECT_TRUE(WriteFile(base + ".jhr", jhr));
  EXPECT_TRUE(WriteFile(base + ".jdx", jdx));
  EXPECT_TRUE(WriteFile(base + ".jdt", jdt));
  return base;
}

// What the statistics run takes from each message: the origin address as
// AddrToStr4D and the line FindKludge returns ("-" when there is none).
std::vector<std::string> StatsScan(MessageBase& b, const std::string& name) {
  std::vector<std::string> out;
  b.SeekMsg(1);
  while (b.HasMsg()) {
    if (b.OpenMsg()) {
      FtnAddress a{9, 9, 9, 9};
      b.GetOrigAddr(a);
      std::string value;
      if (!b.FindKludge(name, value)) value = "-";
      b.CloseMsg();
      out.push_back(std::to_string(b.GetMsgNum()) + " " + AddrToStr4D(a) + " " + value);
    }
    b.NextMsg();
  }
  return out;
}

// The origin comes from the control lines of the loaded text, in which the
// kind-0 subfield has rewritten (or added) the MSGID line; a later INTL or
// FMPT line still overrides its parts.
TEST(JamStatsWalk, OriginAndKludgeOfEachMessage) {
  struct Case {
    const char* name;
    std::vector<Sub> subs;
    std::string want;  // "<address> <line>"
  };
  const Case cases[] = {
      {"kind 0 rewrites the MSGID address",
       {{0, "2:5020/1.5"}, {4, "2:5020/9 1234abcd"}, {7, "Tosser 1"}},
       "2:5020/1.5 \x01PID: Tosser 1"},
      {"kind 0 of 0:0/0 leaves the MSGID",
       {{0, "0:0/0"}, {4, "2:5020/9 1234abcd"}},
       "2:5020/9.0 -"},
      {"kind 0 without MSGID adds one",
       {{0, "2:5020/1@fidonet"}, {2000, "PID: x"}},
       "2:5020/1.0 \x01PID: x"},
      {"nothing gives the empty address", {{2, "Alice"}, {7, "P"}}, "0:0/0.0 \x01PID: P"},
      {"an FMPT line after the MSGID sets the point",
       {{4, "2:5020/9 1"}, {2000, "FMPT 9"}, {0, "2:5020/1.5"}},
       "2:5020/1.9 -"},
      {"an INTL line before the added MSGID loses to it",
       {{2000, "INTL 2:5020/2 3:1/7"}, {0, "2:5020/1.5"}},
       "2:5020/1.5 -"},
      {"the first PID line counts, cut to 254 characters",
       {{7, std::string(300, 'p')}, {7, "second"}},
       "0:0/0.0 \x01PID: " + std::string(248, 'p')},
      {"PIDX is not PID", {{2000, "PIDX: no"}}, "0:0/0.0 -"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string base = BaseWithSubfields(dir, {c.subs});
    JamBase b;
    b.SetReadOnly(true);
    ASSERT_TRUE(b.OpenBase(base)) << c.name;
    EXPECT_EQ(std::vector<std::string>{"1 " + c.want}, StatsScan(b, "\x01PID:")) << c.name;
  }
}

// Deleted and empty positions are passed over; numbering is unchanged.
TEST(JamStatsWalk, WalkPassesOverDeletedMessages) {
  TempDir dir;
  const std::string base = BaseWithSubfields(
      dir, {{{0, "1:1/1"}}, {{0, "1:1/2"}}, {{0, "1:1/3"}}, {{0, "1:1/4"}}}, 0b0101);
  JamBase b;
  b.SetReadOnly(true);
  ASSERT_TRUE(b.OpenBase(base));
  EXPECT_EQ((std::vector<std::string>{"2 1:1/2.0 -", "4 1:1/4.0 -"}), StatsScan(b, "\x01TID:"));
}

// The partial last record of an index is ignored when reading; a message
// appended after it must land on a record boundary, where the walk finds it.
TEST(JamSafeStores, NewMessageAfterAPartialIndexRecordIsReachable) {
  for (const std::string& tail : {std::string("\x7f"), std::string(7, '\xff')}) {
    TempDir dir;
    const std::string base = SmallBase(dir, {"a", "b"});
    ASSERT_TRUE(WriteFile(base + ".jdx", ReadFile(base + ".jdx") + tail));
    const std::vector<std::string> want = {"1:a|Body a\r", "2:b|Body b\r", "3:new|new\r"};
    {
      JamBase b;
      ASSERT_TRUE(b.OpenBase(base));
      ASSERT_TRUE(b.CreateMsg());
      EXPECT_EQ(4, b.GetMsgNum());
      b.SetSubj("new");
      b.WriteLine("new");
      ASSERT_TRUE(b.WriteMsg());
      EXPECT_EQ(want, WalkAll(b)) << tail.size();
    }
    EXPECT_EQ(24u, ReadFile(base + ".jdx").size()) << tail.size();
    for (bool ro : {false, true}) {
      JamBase b;
      b.SetReadOnly(ro);
      ASSERT_TRUE(b.OpenBase(base));
      EXPECT_EQ(want, WalkAll(b)) << tail.size() << " ro " << ro;
    }
  }
}

// WriteHeader rewrites the fixed header of the loaded message where it is
// stored. When there is none (nothing loaded since the base was opened, or a
// message prepared by CreateMsg and not yet stored) it refuses and writes
// nothing, instead of overwriting the base header or another message's.
TEST(JamSafeStores, WriteHeaderWithoutAStoredHeaderRefuses) {
  struct Case {
    const char* name;
    bool load_first;  // OpenMsg of message 1 before anything else
    bool create;      // then CreateMsg
    bool reopen;      // then CloseBase and OpenBase of the same base
  };
  const Case cases[] = {
      {"nothing loaded", false, false, false},
      {"after CreateMsg", true, true, false},
      {"after reopening", true, false, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string base = SmallBase(dir, {"a", "b"});
    const std::string jhr = ReadFile(base + ".jhr");
    JamBase b;
    ASSERT_TRUE(b.OpenBase(base));
    if (c.load_first) {
      b.SetMsgNum(2);
      ASSERT_TRUE(b.OpenMsg());
    }
    if (c.create) {
      ASSERT_TRUE(b.CreateMsg());
    }
    if (c.reopen) {
      b.CloseBase();
      ASSERT_TRUE(b.OpenBase(base));
    }
    b.SetAttr(AttrPrivate, true);
    EXPECT_FALSE(b.WriteHeader()) << c.name;
    EXPECT_EQ(kErrJamHeaderLocation, b.GetError()) << c.name;
    EXPECT_TRUE(jhr == ReadFile(base + ".jhr")) << c.name;
    EXPECT_EQ((std::vector<std::string>{"1:a|Body a\r", "2:b|Body b\r"}), WalkAll(b)) << c.name;
  }
}

// Once a message is stored or loaded, WriteHeader works on it in place.
TEST(JamSafeStores, WriteHeaderAfterStoringOrLoading) {
  TempDir dir;
  const std::string base = SmallBase(dir, {"a"});
  JamBase b;
  ASSERT_TRUE(b.OpenBase(base));
  ASSERT_TRUE(b.CreateMsg());
  b.SetSubj("new");
  b.WriteLine("new");
  ASSERT_TRUE(b.WriteMsg());
  b.SetAttr(AttrPrivate, true);
  ASSERT_TRUE(b.WriteHeader());
  b.SetMsgNum(1);
  ASSERT_TRUE(b.OpenMsgHeader());
  b.SetAttr(AttrCrash, true);
  ASSERT_TRUE(b.WriteHeader());
  b.CloseBase();

  JamBase r;
  r.SetReadOnly(true);
  ASSERT_TRUE(r.OpenBase(base));
  EXPECT_EQ((std::vector<std::string>{"1:a|Body a\r", "2:new|new\r"}), WalkAll(r));
  r.SetMsgNum(1);
  ASSERT_TRUE(r.OpenMsgHeader());
  EXPECT_TRUE(r.TestAttr(AttrCrash));
  EXPECT_FALSE(r.TestAttr(AttrPrivate));
  r.SetMsgNum(2);
  ASSERT_TRUE(r.OpenMsgHeader());
  EXPECT_TRUE(r.TestAttr(AttrPrivate));
}

}  // namespace
}  // namespace kw
