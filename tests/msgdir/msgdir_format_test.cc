// Tests of the stored *.MSG header record, its text fields, the date texts
// and the attribute mapping.
#include "msgdir/msgdir_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/message_base.h"

namespace kw {
namespace {

// 190 header bytes with a distinct value in every integer field.
std::vector<uint8_t> SampleHeaderBytes() {
  // The zero fill supplies the NUL after each text: the copies below leave it out, so "Alice" ends
  // at byte 5 and the date's 19 characters end at byte 163, the last of its 20-byte field.
  std::vector<uint8_t> b(MsgHeader::kSize, 0);
  std::memcpy(&b[0], "Alice", 5);
  std::memcpy(&b[36], "Bob", 3);
  std::memcpy(&b[72], "Hello", 5);
  std::memcpy(&b[144], "05 Mar 02  17:04:09", 19);
  // Low byte first: 0x34, 0x12 is 0x1234, and 0x65, 0x2C, 0x84, 0x88 is 0x88842C65. Spelling out
  // bytes keeps the expected layout independent of the host's byte order.
  const uint8_t ints[] = {
      0x03, 0x00,              // 164 TimesRead 3
      0xFF, 0xFF,              // 166 DestNode -1
      0x01, 0x00,              // 168 OrigNode 1
      0x34, 0x12,              // 170 Cost 0x1234
      0x32, 0x00,              // 172 OrigNet 50
      0x00, 0x80,              // 174 DestNet -32768
      0x65, 0x2C, 0x84, 0x88,  // 176 DateWritten
      0x01, 0x02, 0x03, 0x04,  // 180 DateArrived
      0x07, 0x00,              // 184 ReplyTo 7
      0x01, 0x08,              // 186 Attr 0x0801
      0x09, 0x00,              // 188 NextReply 9
  };
  // The table's 26 bytes fill 164 to 189, exactly up to the end of the 190-byte record; one more
  // entry would write past the vector.
  std::memcpy(&b[164], ints, sizeof ints);
  return b;
}

TEST(MsgHeaderTest, DecodesEveryFieldAndEncodesTheSameBytes) {
  const std::vector<uint8_t> bytes = SampleHeaderBytes();
  MsgHeader h;
  h.Decode(bytes.data());
  EXPECT_EQ(MsgHeaderText(h, MsgTextField::kFrom), "Alice");
  EXPECT_EQ(MsgHeaderText(h, MsgTextField::kTo), "Bob");
  EXPECT_EQ(MsgHeaderText(h, MsgTextField::kSubject), "Hello");
  EXPECT_EQ(MsgHeaderText(h, MsgTextField::kDateTime), "05 Mar 02  17:04:09");
  EXPECT_EQ(h.TimesRead, 3);
  // Bytes FF FF must come out as -1, not 65535, which pins the field as signed; DestNet's 00 80
  // does the same with -32768.
  EXPECT_EQ(h.DestNode, -1);
  EXPECT_EQ(h.OrigNode, 1);
  EXPECT_EQ(h.Cost, 0x1234);
  EXPECT_EQ(h.OrigNet, 50);
  EXPECT_EQ(h.DestNet, -32768);
  EXPECT_EQ(h.DateWritten, 0x88842C65u);
  EXPECT_EQ(h.DateArrived, 0x04030201u);
  EXPECT_EQ(h.ReplyTo, 7);
  EXPECT_EQ(h.Attr, 0x0801);
  EXPECT_EQ(h.NextReply, 9);

  // Filled with 0xAA because most sample bytes are zero: a byte that Encode skipped would go
  // unnoticed in a zeroed buffer.
  std::vector<uint8_t> out(MsgHeader::kSize, 0xAA);
  h.Encode(out.data());
  EXPECT_EQ(out, bytes);
}

TEST(MsgHeaderTest, TextFieldsWithoutNulRunOnButStayInsideTheHeader) {
  std::vector<uint8_t> bytes(MsgHeader::kSize, 'x');
  std::memcpy(&bytes[36], "Bob", 4);  // ToName ends in a NUL
  MsgHeader h;
  h.Decode(bytes.data());
  // FromName's 36 bytes hold no NUL, so the read goes on into ToName and stops at the NUL after
  // "Bob".
  EXPECT_EQ(MsgHeaderText(h, MsgTextField::kFrom), std::string(36, 'x') + "Bob");
  // No NUL follows Subject at all, so the end of the header is the limit: 190 - 72 = 118
  // characters, and 46 for the date.
  EXPECT_EQ(MsgHeaderText(h, MsgTextField::kSubject), std::string(190 - 72, 'x'));
  EXPECT_EQ(MsgHeaderText(h, MsgTextField::kDateTime), std::string(190 - 144, 'x'));
}

TEST(MsgHeaderTest, SetTextCutsAndKeepsTheRestOfTheField) {
  MsgHeader h;
  // The 'z' filling shows which bytes SetMsgHeaderText leaves alone.
  std::memset(h.FromName, 'z', sizeof h.FromName);
  std::memset(h.Subject, 'z', sizeof h.Subject);
  SetMsgHeaderText(h, MsgTextField::kFrom, "Al");
  // Text and one NUL are written, and the old 'z' at index 3 survives. The explicit length 4 is
  // needed because the literal has a NUL inside.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.FromName), 4), std::string("Al\0z", 4));
  SetMsgHeaderText(h, MsgTextField::kFrom, std::string(50, 'A'));
  // The last of the 36 bytes is kept for the NUL, so 50 characters are cut to 35; the 72-byte
  // Subject likewise keeps 71.
  EXPECT_EQ(MsgHeaderText(h, MsgTextField::kFrom), std::string(35, 'A'));
  EXPECT_EQ(h.FromName[35], 0);
  SetMsgHeaderText(h, MsgTextField::kSubject, std::string(100, 'S'));
  EXPECT_EQ(MsgHeaderText(h, MsgTextField::kSubject), std::string(71, 'S'));
}

TEST(MsgAttrTest, MapsSingleLibraryBits) {
  struct Case {
    uint32_t attr;
    uint16_t stored;
  };
  // A value with two bits set maps to 0, not to the combined bits: AttrPrivate | AttrCrash does
  // not give 0x0003. Several attributes therefore have to be mapped one at a time.
  const Case cases[] = {
      {AttrPrivate, 0x0001},
      {AttrCrash, 0x0002},
      {AttrReceived, 0x0004},
      {AttrSent, 0x0008},
      {AttrFileAttach, 0x0010},
      {AttrInTransit, 0x0020},
      {AttrOrphan, 0x0040},
      {AttrKillSent, 0x0080},
      {AttrLocal, 0x0100},
      {AttrHold, 0x0200},
      {AttrFileRequest, 0x0800},
      {AttrReceiptRequest, 0x1000},
      {AttrIsReceipt, 0x2000},
      {AttrAuditRequest, 0x4000},
      {AttrUpdateRequest, 0x8000},
      {AttrScanned, 0},
      {AttrTypeLocal, 0},
      {AttrTypeEcho, 0},
      {AttrTypeNet, 0},
      {0, 0},
      {AttrPrivate | AttrCrash, 0},
      {0x0400u | 0x10000u, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MapMsgAttr(c.attr), c.stored) << std::hex << c.attr;
}

// Arguments run from year to second, while the texts put the day first. Sec100 is not set here.
DateTimeRec Dt(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
  DateTimeRec dt;
  dt.Year = y;
  dt.Month = mo;
  dt.Day = d;
  dt.Hour = h;
  dt.Min = mi;
  dt.Sec = s;
  return dt;
}

TEST(MsgDateTest, ReadsTheFourFormsAndZerosForAnythingElse) {
  struct Case {
    const char* text;
    DateTimeRec want;
  };
  // Two-digit years split between 70 and 71: "70" reads as 2070, "71" as 1971. A missing year
  // reads as 0 and so becomes 2000, which is why even the empty text gives that year.
  const Case cases[] = {
      {"05 Mar 02  17:04:09", Dt(2002, 3, 5, 17, 4, 9)},
      {"05 Mar 99 17:04:09", Dt(1999, 3, 5, 17, 4, 9)},
      {"Tue  5 Mar 02 17:04", Dt(2002, 3, 5, 17, 4, 0)},
      {"05-03-71 17:04:09", Dt(1971, 3, 5, 17, 4, 9)},
      {"", Dt(2000, 0, 0, 0, 0, 0)},
      {"garbage here", Dt(2000, 0, 0, 0, 0, 0)},
      // Month names in any case; an unknown one reads as 0.
      {"31 dec 70  23:59:58", Dt(2070, 12, 31, 23, 59, 58)},
      {"01 Foo 85  01:02:03", Dt(1985, 0, 1, 1, 2, 3)},
      // Short texts: what is there is read, the rest is 0.
      {"05 Mar", Dt(2000, 3, 5, 0, 0, 0)},
      {"1-", Dt(2000, 0, 0, 0, 0, 0)},
      // Bad numbers read as 0.
      {"xx Mar 02  aa:04:09", Dt(2002, 3, 0, 0, 4, 9)},
      // Seconds end at a blank.
      {"05 Mar 02  17:04:09 UTC", Dt(2002, 3, 5, 17, 4, 9)},
  };
  for (const Case& c : cases) {
    DateTimeRec dt;
    dt.Sec100 = 55;
    ParseMsgDate(c.text, dt);
    EXPECT_EQ(dt, c.want) << '"' << c.text << '"';
  }
}

TEST(MsgDateTest, WritesNineteenCharactersThatReadBack) {
  EXPECT_EQ(FormatMsgDate(Dt(2002, 3, 5, 17, 4, 9)), "05 Mar 02  17:04:09");
  EXPECT_EQ(FormatMsgDate(Dt(1999, 12, 31, 0, 0, 0)), "31 Dec 99  00:00:00");
  DateTimeRec back;
  // Reading back works for years 1971 to 2070, since the text keeps two year digits.
  ParseMsgDate(FormatMsgDate(Dt(2002, 3, 5, 17, 4, 9)), back);
  EXPECT_EQ(back, Dt(2002, 3, 5, 17, 4, 9));
  // Out-of-range values never make the text longer than the field.
  EXPECT_EQ(FormatMsgDate(Dt(2002, 13, 100, 123, 4, 9)), "100 ??? 02  123:04:");
}

}  // namespace
}  // namespace kw
