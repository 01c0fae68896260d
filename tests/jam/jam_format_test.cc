// The JAM records' byte layout, the name CRC, the attribute map, the line
// rules of the subfield kinds, the subfield walk over damaged lists and the
// subfield writer.
#include "jam/jam_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "msgbase/le.h"
#include "msgbase/message_base.h"

namespace kw {
namespace {

// Distinct values go into the fields, Encode writes them, and the bytes are read back at fixed
// offsets, so a swapped or shifted field shows up as a wrong number instead of cancelling out in a
// round trip.
TEST(JamRecords, FieldsSitAtTheirOffsets) {
  JamMsgHeader h;
  // Four bytes are copied from a three-letter literal, so the terminating zero is part of the
  // signature.
  std::memcpy(h.Signature, "JAM", 4);
  h.Revision = 0x0102;
  h.ReservedWord = 0x0304;
  // The pointers stand in stored order, because the check below derives each offset from the
  // index: entry i lies at 8 + 4 * i, after the signature and the two 16-bit words. A field added
  // or moved in the record must move here too.
  uint32_t* fields[] = {&h.SubfieldLen,  &h.TimesRead,     &h.MsgIdCrc,     &h.ReplyCrc,
                        &h.ReplyTo,      &h.Reply1st,      &h.ReplyNext,    &h.DateWritten,
                        &h.DateReceived, &h.DateProcessed, &h.HeaderMsgNum, &h.Attribute,
                        &h.Attribute2,   &h.TextOffset,    &h.TextLength,   &h.PasswordCrc,
                        &h.Cost};
  for (std::size_t i = 0; i < std::size(fields); ++i)
    *fields[i] = 0x80000000u + static_cast<uint32_t>(i);
  uint8_t buf[JamMsgHeader::kSize];
  h.Encode(buf);
  EXPECT_EQ(0, std::memcmp(buf, "JAM", 4));
  EXPECT_EQ(0x0102, LoadU16(buf + 4));
  EXPECT_EQ(0x0304, LoadU16(buf + 6));
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(0x80000000u + i, LoadU32(buf + 8 + 4 * i)) << "field " << i;
  }
  // Attribute is entry 11 of the list above, and 8 + 4 * 11 = 52.
  EXPECT_EQ(52u, JamMsgHeader::kAttributeOffset);
  JamMsgHeader back;
  back.Decode(buf);
  EXPECT_EQ(back.Cost, h.Cost);
  EXPECT_EQ(back.Attribute, h.Attribute);
  EXPECT_EQ(back.ReservedWord, h.ReservedWord);

  JamBaseHeader b;
  std::memcpy(b.Signature, "JAM", 4);
  b.DateCreated = 1;
  b.ModCounter = 2;
  // The top bit is set, so the count has to survive as an unsigned 32-bit value.
  b.MsgCount = 0xFFFFFF81;
  b.PasswordCrc = 4;
  b.BaseMsgNum = 100;
  // The last reserved byte: the array starts at 24, after BaseMsgNum at 20, and 24 + 999 = 1023 is
  // the final byte of the header.
  b.Reserved[999] = 0xAB;
  uint8_t base[JamBaseHeader::kSize];
  b.Encode(base);
  EXPECT_EQ(2u, LoadU32(base + 8));
  EXPECT_EQ(0xFFFFFF81u, LoadU32(base + 12));
  EXPECT_EQ(100u, LoadU32(base + 20));
  EXPECT_EQ(0xAB, base[1023]);
  JamBaseHeader b2;
  b2.Decode(base);
  EXPECT_EQ(b2.MsgCount, b.MsgCount);
  EXPECT_EQ(b2.Reserved[999], 0xAB);

  JamSubfield s{2000, 7, 0x01020304};
  uint8_t sb[JamSubfield::kSize];
  s.Encode(sb);
  EXPECT_EQ(2000, LoadU16(sb));
  EXPECT_EQ(7, LoadU16(sb + 2));
  EXPECT_EQ(0x01020304u, LoadU32(sb + 4));

  // Only the second word holds the empty marker. IsEmpty must be true although the first word
  // looks like an ordinary value.
  JamIndexRecord r{0x11223344, kJamEmptyRecord};
  uint8_t rb[JamIndexRecord::kSize];
  r.Encode(rb);
  EXPECT_EQ(0x11223344u, LoadU32(rb));
  JamIndexRecord r2;
  r2.Decode(rb);
  EXPECT_TRUE(r2.IsEmpty());

  JamLastRead l{1, 2, 3, 4};
  uint8_t lb[JamLastRead::kSize];
  l.Encode(lb);
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(i + 1, LoadU32(lb + 4 * i));
}

TEST(JamNameCrc, LowersAsciiOnly) {
  // This is the bitwise complement of the usual CRC-32 of "abc", 0x352441C2: the register starts
  // as all ones and is not inverted at the end. A stock CRC-32 routine that does the final
  // inversion would not match.
  EXPECT_EQ(0xCADBBE3Du, NameCrc("abc"));
  EXPECT_EQ(0xCADBBE3Du, NameCrc("ABC"));
  EXPECT_EQ(0xFFFFFFFFu, NameCrc(""));
  EXPECT_EQ(NameCrc("sysop 1"), NameCrc("SysOp 1"));
  // Letters above 127 are hashed as they are.
  EXPECT_NE(NameCrc("\xC4"), NameCrc("\xE4"));
  // At most 255 characters count.
  EXPECT_EQ(NameCrc(std::string(255, 'x')), NameCrc(std::string(300, 'x')));
}

TEST(JamAttributeMap, OneLibraryBitAtATime) {
  // Each pair is the library bit and the JAM bit it turns into.
  const std::pair<uint32_t, uint32_t> mapped[] = {
      {AttrPrivate, 0x4},
      {AttrCrash, 0x100},
      {AttrReceived, 0x8},
      {AttrSent, 0x10},
      {AttrFileAttach, 0x2000},
      {AttrInTransit, 0x2},
      {AttrOrphan, 0x40000},
      {AttrKillSent, 0x20},
      {AttrLocal, 0x1},
      {AttrHold, 0x80},
      {AttrFileRequest, 0x1000},
      {AttrReceiptRequest, 0x10000},
      {AttrAuditRequest, 0x20000},
      {AttrTypeLocal, 0x800000},
      {AttrTypeEcho, 0x1000000},
      {AttrTypeNet, 0x2000000},
  };
  for (auto [lib, jam] : mapped) {
    // MapJamAttr replaces its argument with the JAM bit, so it works on a copy and lib stays
    // available for the failure message.
    uint32_t a = lib;
    EXPECT_TRUE(MapJamAttr(a)) << std::hex << lib;
    EXPECT_EQ(jam, a) << std::hex << lib;
  }
  // Zero and a value with two bits set are refused, as are single bits with no JAM counterpart.
  // Only the return value is checked here, not what is left in the argument.
  for (uint32_t lib : {0u, 0x0003u, uint32_t{AttrIsReceipt}, uint32_t{AttrUpdateRequest},
                       uint32_t{AttrScanned}, 0x80000000u}) {
    uint32_t a = lib;
    EXPECT_FALSE(MapJamAttr(a)) << std::hex << lib;
  }
}

TEST(JamLineRules, KindsBecomeLinesAtTheirPlace) {
  struct Case {
    uint16_t kind;
    std::string_view prefix;  // empty: no line
    JamLinePlace place;
  };
  // The FLAGS literal is split in two because a hex escape takes in every hex digit that follows,
  // and F is one: "\x01FLAGS" would not begin with the byte 1.
  const Case cases[] = {
      {MsgIdField, "\x01MSGID: ", JamLinePlace::kLeading},
      {ReplyField, "\x01REPLY: ", JamLinePlace::kLeading},
      {PidField, "\x01PID: ", JamLinePlace::kLeading},
      {KludgeField, "\x01", JamLinePlace::kLeading},
      {FlagsField,
       "\x01"
       "FLAGS: ",
       JamLinePlace::kLeading},
      {ViaField, "\x01Via ", JamLinePlace::kVia},
      {SeenByField, "SEEN-BY: ", JamLinePlace::kSeenBy},
      {PathField, "\x01PATH: ", JamLinePlace::kPath},
      {OrigAddrField, "", {}},
      {SenderNameField, "", {}},
      {SubjectField, "", {}},
      {AttachField, "", {}},
      {10, "", {}},
      {2004, "", {}},
      {0xFFFF, "", {}},
  };
  for (const Case& c : cases) {
    const JamLineRule* rule = JamRuleForKind(c.kind);
    if (c.prefix.empty()) {
      EXPECT_EQ(nullptr, rule) << c.kind;
      continue;
    }
    // ASSERT rather than EXPECT, since the lines after it dereference the rule.
    ASSERT_NE(nullptr, rule) << c.kind;
    EXPECT_EQ(c.prefix, rule->prefix) << c.kind;
    EXPECT_EQ(c.place, rule->place) << c.kind;
    EXPECT_EQ(c.kind, rule->kind) << c.kind;
  }
}

TEST(JamLineRules, LinesTakeTheFirstPrefixTheyBeginWith) {
  // Both markers are negative, so they cannot collide with a 16-bit subfield kind.
  constexpr int kBody = -1;
  constexpr int kDropped = -2;
  // Matching is exact in case and in the blank after the colon: "\x01MSGID:x" and "\x01msgid: "
  // miss the MSGID rule and fall through to the bare "\x01" rule. That rule therefore has to be
  // tried after the longer prefixes, or it would claim every control line.
  const std::pair<std::string_view, int> cases[] = {
      {"\x01MSGID: 2:5020/1 1234abcd", MsgIdField},
      {"\x01REPLY: 2:5020/1 1234abcd", ReplyField},
      {"\x01PID: X 1", PidField},
      {"\x01"
       "FLAGS: DIR",
       FlagsField},
      {"\x01Via 2:5020/1", ViaField},
      {"SEEN-BY: 5020/1", SeenByField},
      {"\x01PATH: 5020/1", PathField},
      {"\x01INTL 2:5020/2 2:5020/1", kDropped},
      {"\x01"
       "FMPT 3",
       kDropped},
      {"\x01TOPT 4", kDropped},
      {"\x01TID: T 1", KludgeField},
      {"\x01MSGID:x", KludgeField},
      {"\x01msgid: 2:5020/1 1", KludgeField},
      {"\x01", KludgeField},
      {"SEEN-BY:5020/1", kBody},
      {" \x01PID: X", kBody},
      {"", kBody},
  };
  for (const auto& [line, want] : cases) {
    const JamLineRule* rule = JamRuleForLine(line);
    // No rule means a body line; a rule without a kind means the line is recognised but dropped;
    // otherwise the rule's kind is the result.
    const int got = rule == nullptr ? kBody : rule->kind ? *rule->kind : kDropped;
    EXPECT_EQ(want, got) << line;
    if (rule != nullptr) {
      EXPECT_TRUE(line.starts_with(rule->prefix)) << line;
    }
  }
}

// Subfield list bytes: (LoId, HiId, DataLen, data) per entry.
std::vector<uint8_t> Area(
    const std::vector<std::tuple<uint16_t, uint16_t, uint32_t, std::string>>& subs) {
  std::vector<uint8_t> out;
  for (const auto& [lo, hi, len, data] : subs) {
    // The length is written as given and not taken from data, which lets a case build an entry
    // that claims more bytes than follow it.
    uint8_t head[8];
    JamSubfield{lo, hi, len}.Encode(head);
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

TEST(JamSubfieldWalker, StopsAtDamageWithoutReadingOutside) {
  // Longer than 255 bytes, so a walk that cut or miscounted long data would lose the entry after
  // it.
  const std::string long_data(300, 'q');
  struct Case {
    const char* name;
    std::vector<uint8_t> area;
    std::size_t limit;  // SIZE_MAX: the whole area
    std::vector<std::pair<uint16_t, std::string>> want;
  };
  // "head cut by limit" allows the first entry's 8 + 3 = 11 bytes plus 5 of the next 8-byte head.
  // In "wrapping length", 0xFFFFFFF8 + 8 is 0 in 32 bits, so a bounds check on that sum would
  // pass; the walk must end there and not resume at the intact entry behind it.
  const Case cases[] = {
      {"two whole",
       Area({{2, 0, 3, "Bob"}, {2000, 0, 6, "TID: x"}}),
       SIZE_MAX,
       {{2, "Bob"}, {2000, "TID: x"}}},
      {"HiId ignored", Area({{4, 0xFFFF, 1, "m"}}), SIZE_MAX, {{4, "m"}}},
      {"empty data", Area({{6, 0, 0, ""}}), SIZE_MAX, {{6, ""}}},
      {"limit 0", Area({{2, 0, 3, "Bob"}}), 0, {}},
      {"head cut by limit", Area({{2, 0, 3, "Bob"}, {3, 0, 2, "Al"}}), 11 + 5, {{2, "Bob"}}},
      {"data past limit", Area({{2, 0, 3, "Bob"}, {3, 0, 9, "Al"}}), SIZE_MAX, {{2, "Bob"}}},
      {"wrapping length", Area({{2, 0, 0xFFFFFFF8u, "Bob"}, {3, 0, 2, "Al"}}), SIZE_MAX, {}},
      {"long data whole",
       Area({{2000, 0, 300, long_data}, {3, 0, 2, "Al"}}),
       SIZE_MAX,
       {{2000, long_data}, {3, "Al"}}},
  };
  for (const Case& c : cases) {
    const std::size_t limit = c.limit == SIZE_MAX ? c.area.size() : c.limit;
    // A copy of exactly the bytes the walk may see, so ASan flags any read
    // beyond them.
    std::vector<uint8_t> bytes(c.area.begin(), c.area.begin() + static_cast<long>(limit));
    JamSubfieldWalker walk(bytes.data(), bytes.size());
    std::vector<std::pair<uint16_t, std::string>> got;
    uint16_t kind;
    std::string_view data;
    while (walk.Next(kind, data))
      got.emplace_back(kind, std::string(data));
    EXPECT_EQ(c.want, got) << c.name;
    // Once the walk has ended, a further call must still return false.
    EXPECT_FALSE(walk.Next(kind, data)) << c.name;
  }
}

TEST(JamSubfieldWriter, WritesWhatTheWalkReadsAndStopsWhenFull) {
  struct Case {
    const char* name;
    std::size_t capacity;
    std::vector<std::pair<uint16_t, std::string>> add;
    std::size_t kept;  // how many of add are written
  };
  // An entry takes 8 bytes plus its data. In the fourth case 20 bytes hold Bob's 11 and leave 9:
  // Alice needs 13 and is refused, and the empty entry, which would fit in 8, must be refused as
  // well, so the list stays a prefix of what was added.
  const Case cases[] = {
      {"three", 64, {{2, "Alice"}, {0, ""}, {2000, "TID: x"}}, 3},
      {"exactly full", 8 + 3 + 8 + 5, {{2, "Bob"}, {3, "Alice"}}, 2},
      {"one byte short", 8 + 3 + 8 + 4, {{2, "Bob"}, {3, "Alice"}}, 1},
      {"nothing after the first that does not fit",
       8 + 3 + 8 + 1,
       {{2, "Bob"}, {3, "Alice"}, {4, ""}},
       1},
      {"no room for a head", 7, {{4, ""}}, 0},
  };
  for (const Case& c : cases) {
    // Exactly the capacity, so ASan flags any write beyond it; not zeros,
    // so that HiId is seen written.
    std::vector<uint8_t> area(c.capacity, 0xAA);
    JamSubfieldWriter w(area.data(), area.size());
    for (const auto& [kind, data] : c.add)
      w.Add(kind, data);
    // Overflowed has to be true exactly when at least one entry was left out.
    EXPECT_EQ(c.kept < c.add.size(), w.Overflowed()) << c.name;
    std::vector<std::pair<uint16_t, std::string>> got;
    // The walk gets only the bytes the writer reports as used, so the 0xAA fill behind them is not
    // parsed as entries.
    JamSubfieldWalker walk(area.data(), w.Size());
    uint16_t kind;
    std::string_view data;
    while (walk.Next(kind, data))
      got.emplace_back(kind, std::string(data));
    const std::vector<std::pair<uint16_t, std::string>> want(
        c.add.begin(), c.add.begin() + static_cast<long>(c.kept));
    EXPECT_EQ(want, got) << c.name;
    // The expected size counts kept entries alone, so a refused Add must not advance Size, not
    // even by a head.
    std::size_t size = 0;
    for (const auto& kv : want)
      size += JamSubfield::kSize + kv.second.size();
    EXPECT_EQ(size, w.Size()) << c.name;
    // With nothing kept, the area still holds only the fill, and there is no HiId to look at.
    if (!want.empty()) {
      EXPECT_EQ(0, LoadU16(area.data() + 2)) << c.name;  // HiId
    }
  }
}

}  // namespace
}  // namespace kw
