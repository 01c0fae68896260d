// Squish records at their byte offsets, the name hash, stamps, the date text
// and the attribute map.
#include "squish/squish_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/le.h"
#include "msgbase/message_base.h"

namespace kw {
namespace {

// One expected integer in an encoded record: a byte offset, a width in bytes and the value the
// loader should give there.
struct Field {
  int offset;
  int width;
  uint32_t value;
};

// Reads the raw bytes through LoadU16 and LoadU32, not through a Decode, so a mistake made alike
// in Encode and Decode still shows up. Any width other than 2 is read as four bytes, and every
// offset plus width must lie inside the vector.
void ExpectFields(const std::vector<uint8_t>& bytes, const std::vector<Field>& fields) {
  for (const Field& f : fields) {
    // A two-byte field is widened without its sign, so a stored -1 has to be listed as 0xFFFF, not
    // as 0xFFFFFFFF.
    const uint32_t got =
        f.width == 2 ? LoadU16(bytes.data() + f.offset) : LoadU32(bytes.data() + f.offset);
    EXPECT_EQ(got, f.value) << "offset " << f.offset;
  }
}

// Every byte of the numeric values is different, so swapped fields, a shifted offset or a wrong
// byte order cannot pass unnoticed.
TEST(SquishFormat, BaseHeaderFieldsAtTheirOffsets) {
  SquishBaseHeader h;
  h.HeaderSize = 0x0102;
  h.Reserved1 = 0x0304;
  h.MessageCount = 0x05060708;
  h.HighMessage = 0x090A0B0C;
  h.SkipCount = 0x11121314;
  h.HighWater = 0x15161718;
  h.NextMsgNum = 0x191A1B1C;
  std::strcpy(h.BaseName, "AREA");
  h.FirstFrame = 0x21222324;
  h.LastFrame = 0x25262728;
  h.FirstFree = 0x292A2B2C;
  h.LastFree = 0x31323334;
  h.EndOfData = 0x35363738;
  h.MaxMessages = 0x393A3B3C;
  h.KeepDays = 0x4142;
  h.FrameHeaderSize = 0x4344;
  // The first and last elements pin both ends of the reserved area: 132 + 123 = 255, the last byte
  // of the 256-byte header.
  h.Reserved2[0] = 0x51;
  h.Reserved2[123] = 0x52;
  std::vector<uint8_t> b(SquishBaseHeader::kSize, 0xEE);
  h.Encode(b.data());
  ExpectFields(b, {{0, 2, 0x0102},
                   {2, 2, 0x0304},
                   {4, 4, 0x05060708},
                   {8, 4, 0x090A0B0C},
                   {12, 4, 0x11121314},
                   {16, 4, 0x15161718},
                   {20, 4, 0x191A1B1C},
                   {104, 4, 0x21222324},
                   {108, 4, 0x25262728},
                   {112, 4, 0x292A2B2C},
                   {116, 4, 0x31323334},
                   {120, 4, 0x35363738},
                   {124, 4, 0x393A3B3C},
                   {128, 2, 0x4142},
                   {130, 2, 0x4344}});
  // Five bytes are compared so that the terminating NUL counts too.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 24), 5), std::string("AREA\0", 5));
  EXPECT_EQ(b[132], 0x51);
  EXPECT_EQ(b[255], 0x52);

  SquishBaseHeader back;
  back.Decode(b.data());
  // This buffer starts as zeros while b started as 0xEE. A byte that Encode skipped would
  // therefore differ between the two, as would a field that Decode lost.
  std::vector<uint8_t> again(SquishBaseHeader::kSize);
  back.Encode(again.data());
  EXPECT_EQ(again, b);
}

TEST(SquishFormat, NewBaseHeader) {
  const SquishBaseHeader h = SquishBaseHeader::NewBase("/mail/area");
  std::vector<uint8_t> b(SquishBaseHeader::kSize, 0xEE);
  h.Encode(b.data());
  // Whatever is not set below must be encoded as zero, including the frame links, the counts and
  // the rest of the name field after its ten characters.
  std::vector<uint8_t> want(SquishBaseHeader::kSize, 0);
  StoreU16(&want[0], 256);
  StoreU32(&want[20], 1);
  std::memcpy(&want[24], "/mail/area", 10);
  // The end of data equals the header size, 256, because a new base has no frames yet.
  StoreU32(&want[120], 256);
  StoreU32(&want[124], 65535);
  StoreU16(&want[128], 32767);
  StoreU16(&want[130], 28);
  EXPECT_EQ(b, want);

  const std::string long_name(100, 'x');
  const SquishBaseHeader cut = SquishBaseHeader::NewBase(long_name);
  // The name field runs from offset 24 to 104, which is 80 bytes: 79 characters and the NUL that
  // this string conversion relies on.
  EXPECT_EQ(std::string(cut.BaseName), std::string(79, 'x'));
}

TEST(SquishFormat, FrameHeaderAndIndexRecordFields) {
  SquishFrameHeader f;
  f.FrameId = kSqFrameId;
  f.NextFrame = 0x11121314;
  f.PrevFrame = 0x21222324;
  f.FrameLength = 0x31323334;
  f.MsgLength = 0x41424344;
  f.ControlLength = 0x51525354;
  f.FrameType = 0x6162;
  f.Reserved = 0x7172;
  std::vector<uint8_t> b(SquishFrameHeader::kSize);
  f.Encode(b.data());
  ExpectFields(b, {{0, 4, 0xAFAE4453},
                   {4, 4, 0x11121314},
                   {8, 4, 0x21222324},
                   {12, 4, 0x31323334},
                   {16, 4, 0x41424344},
                   {20, 4, 0x51525354},
                   {24, 2, 0x6162},
                   {26, 2, 0x7172}});
  EXPECT_EQ(b[0], 0x53);  // little-endian on disk
  SquishFrameHeader fb;
  fb.Decode(b.data());
  EXPECT_EQ(fb.MsgLength, f.MsgLength);
  EXPECT_EQ(fb.Reserved, f.Reserved);

  SquishIndexRecord r{256, 7, 0x682C};
  std::vector<uint8_t> ib(SquishIndexRecord::kSize);
  r.Encode(ib.data());
  ExpectFields(ib, {{0, 4, 256}, {4, 4, 7}, {8, 4, 0x682C}});
  SquishIndexRecord rb;
  rb.Decode(ib.data());
  EXPECT_EQ(rb.IndexNum, 7u);
}

TEST(SquishFormat, MsgHeaderFields) {
  SquishMsgHeader m;
  m.MsgAttr = 0x00020001;
  std::strcpy(m.FromName, "Sender");
  std::strcpy(m.ToName, "All");
  std::strcpy(m.Subject, "Subj");
  m.OrigAddr = {2, 5020, 1, 3};
  // Negative parts check the sign both ways: -4 is stored as 0xFFFC at offset 162 and must decode
  // to -4 again, not to 65532.
  m.DestAddr = {-1, -2, -3, -4};
  m.WrittenStamp = {0x2675, 0x70A3};
  m.ArrivedStamp = {0x1111, 0x2222};
  // Stored as a 16-bit two's complement value: 65536 - 60 = 65476, or 0xFFC4.
  m.UtcOffset = -60;
  m.Reserved[0] = 0x99;
  m.StoredMsgNum = 42;
  std::strcpy(m.FtsDate, "21 Mar 99  14:05:06");
  std::vector<uint8_t> b(SquishMsgHeader::kSize);
  m.Encode(b.data());
  // Reads up to the first NUL, so a text field that lost its terminator would run on into the next
  // one.
  auto text_at = [&](int off) { return std::string(reinterpret_cast<const char*>(&b[off])); };
  ExpectFields(b, {{0, 4, 0x00020001},
                   {148, 2, 2},
                   {150, 2, 5020},
                   {152, 2, 1},
                   {154, 2, 3},
                   {156, 2, 0xFFFF},
                   {162, 2, 0xFFFC},
                   {164, 2, 0x2675},
                   {166, 2, 0x70A3},
                   {168, 2, 0x1111},
                   {170, 2, 0x2222},
                   {172, 2, 0xFFC4},
                   {214, 4, 42}});
  EXPECT_EQ(text_at(4), "Sender");
  EXPECT_EQ(text_at(40), "All");
  EXPECT_EQ(text_at(76), "Subj");
  EXPECT_EQ(text_at(218), "21 Mar 99  14:05:06");
  EXPECT_EQ(b[174], 0x99);

  SquishMsgHeader back;
  back.Decode(b.data());
  EXPECT_EQ(back.DestAddr, m.DestAddr);
  EXPECT_EQ(back.UtcOffset, -60);
  std::vector<uint8_t> again(SquishMsgHeader::kSize);
  back.Encode(again.data());
  EXPECT_EQ(again, b);
}

TEST(SquishFormat, NameHash) {
  struct Case {
    const char* name;
    uint32_t hash;
  };
  // Case is folded for ASCII, so "All" and "ALL" agree. For "abc" the value grows by 16 per
  // character: 0x61, then 0x610 + 0x62 = 0x672, then 0x6720 + 0x63 = 0x6783. "All Users" is long
  // enough to push bits past the top of 32.
  const Case cases[] = {
      {"", 0},
      {"abc", 0x00006783},
      {"All", 0x0000682C},
      {"ALL", 0x0000682C},
      {"All Users", 0x2E7CFCB3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NameHash(c.name), c.hash) << c.name;
  // High bytes: the result never has bit 31, and non-ASCII letters are not folded.
  EXPECT_EQ(NameHash(std::string(40, '\xFF')) & 0x80000000u, 0u);
  EXPECT_NE(NameHash("\xC4"), NameHash("\xE4"));
}

TEST(SquishFormat, StampAndDateText) {
  DateTimeRec dt;
  dt.Day = 21;
  dt.Month = 3;
  dt.Year = 1999;
  dt.Hour = 14;
  dt.Min = 5;
  dt.Sec = 7;
  SquishStamp s;
  s.FromDateTime(dt);
  // The date word packs (1999 - 1980) * 512 + 3 * 32 + 21 = 0x2675.
  EXPECT_EQ(s.Date, 0x2675);
  // The time word packs 14 * 2048 + 5 * 32 + 7 / 2 = 0x70A3. Seconds are kept in steps of two, so
  // 7 is stored as 3 and comes back as 6 below.
  EXPECT_EQ(s.Time, 0x70A3);
  uint8_t b[4];
  s.Encode(b);
  EXPECT_EQ(LoadU16(b), 0x2675);  // date word first

  DateTimeRec back;
  // A stamp has no hundredths, and ToDateTime must leave the caller's value alone.
  back.Sec100 = 55;
  s.ToDateTime(back);
  EXPECT_EQ(back.Hour, 14);
  EXPECT_EQ(back.Min, 5);
  EXPECT_EQ(back.Sec, 6);
  EXPECT_EQ(back.Sec100, 55);
  EXPECT_EQ(FtsDateText(back), "21 Mar 99  14:05:06");

  DateTimeRec odd;
  odd.Day = 1;
  // A month outside 1 to 12 must give a placeholder of the same width, not an index past the month
  // names.
  odd.Month = 13;
  odd.Year = 2107;
  EXPECT_EQ(FtsDateText(odd), "01 ??? 10  00:00:00");
}

TEST(SquishFormat, AttributeMap) {
  struct Case {
    uint32_t attr;
    uint32_t bit;
  };
  // The map takes exactly one attribute at a time. One without a Squish bit, a combination such as
  // private with crash, and zero all give 0, so a whole mask has to be converted attribute by
  // attribute.
  const Case cases[] = {
      {AttrPrivate, 0x1},
      {AttrCrash, 0x2},
      {AttrReceived, 0x4},
      {AttrSent, 0x8},
      {AttrFileAttach, 0x10},
      {AttrInTransit, 0x20},
      {AttrOrphan, 0x40},
      {AttrKillSent, 0x80},
      {AttrLocal, 0x100},
      {AttrHold, 0x200},
      {AttrFileRequest, 0x800},
      {AttrReceiptRequest, 0x1000},
      {AttrAuditRequest, 0x4000},
      {AttrScanned, 0x10000},
      {AttrIsReceipt, 0},
      {AttrUpdateRequest, 0},
      {AttrTypeEcho, 0},
      {AttrPrivate | AttrCrash, 0},
      {0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SquishAttrBit(c.attr), c.bit) << std::hex << c.attr;
}

}  // namespace
}  // namespace kw
