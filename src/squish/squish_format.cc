// Squish file records: field-by-field little-endian encoding, the name hash,
// the date stamp and text, and the attribute map.
#include "squish/squish_format.h"

#include <cstring>

#include "msgbase/le.h"
#include "msgbase/message_base.h"

namespace kw {

namespace {

void LoadText(char* dst, const uint8_t* p, std::size_t n) {
  std::memcpy(dst, p, n);
}

void StoreText(uint8_t* p, const char* src, std::size_t n) {
  std::memcpy(p, src, n);
}

void LoadAddr(FtnAddress& a, const uint8_t* p) {
  a.Zone = LoadI16(p);
  a.Net = LoadI16(p + 2);
  a.Node = LoadI16(p + 4);
  a.Point = LoadI16(p + 6);
}

void StoreAddr(uint8_t* p, const FtnAddress& a) {
  StoreI16(p, a.Zone);
  StoreI16(p + 2, a.Net);
  StoreI16(p + 4, a.Node);
  StoreI16(p + 6, a.Point);
}

// Decimal text of v in exactly two characters: a leading "0" for one digit,
// the first two characters of a longer text.
std::string TwoDigits(int v) {
  std::string s = IntToStr(v);
  if (s.size() == 1) return "0" + s;
  return s.substr(0, 2);
}

}  // namespace

void SquishStamp::Decode(const uint8_t* p) {
  Date = LoadU16(p);
  Time = LoadU16(p + 2);
}

void SquishStamp::Encode(uint8_t* p) const {
  StoreU16(p, Date);
  StoreU16(p + 2, Time);
}

void SquishStamp::FromDateTime(const DateTimeRec& dt) {
  uint16_t w[2] = {0, 0};
  PackDosTime(dt, w);
  Time = w[0];
  Date = w[1];
}

void SquishStamp::ToDateTime(DateTimeRec& dt) const {
  const uint16_t w[2] = {Time, Date};
  UnpackDosTime(w, dt);
}

void SquishBaseHeader::Decode(const uint8_t* p) {
  HeaderSize = LoadU16(p);
  Reserved1 = LoadU16(p + 2);
  MessageCount = LoadU32(p + 4);
  HighMessage = LoadU32(p + 8);
  SkipCount = LoadU32(p + 12);
  HighWater = LoadU32(p + 16);
  NextMsgNum = LoadU32(p + 20);
  LoadText(BaseName, p + 24, sizeof BaseName);
  FirstFrame = LoadU32(p + 104);
  LastFrame = LoadU32(p + 108);
  FirstFree = LoadU32(p + 112);
  LastFree = LoadU32(p + 116);
  EndOfData = LoadU32(p + 120);
  MaxMessages = LoadU32(p + 124);
  KeepDays = LoadU16(p + 128);
  FrameHeaderSize = LoadU16(p + 130);
  std::memcpy(Reserved2, p + 132, sizeof Reserved2);
}

void SquishBaseHeader::Encode(uint8_t* p) const {
  StoreU16(p, HeaderSize);
  StoreU16(p + 2, Reserved1);
  StoreU32(p + 4, MessageCount);
  StoreU32(p + 8, HighMessage);
  StoreU32(p + 12, SkipCount);
  StoreU32(p + 16, HighWater);
  StoreU32(p + 20, NextMsgNum);
  StoreText(p + 24, BaseName, sizeof BaseName);
  StoreU32(p + 104, FirstFrame);
  StoreU32(p + 108, LastFrame);
  StoreU32(p + 112, FirstFree);
  StoreU32(p + 116, LastFree);
  StoreU32(p + 120, EndOfData);
  StoreU32(p + 124, MaxMessages);
  StoreU16(p + 128, KeepDays);
  StoreU16(p + 130, FrameHeaderSize);
  std::memcpy(p + 132, Reserved2, sizeof Reserved2);
}

SquishBaseHeader SquishBaseHeader::NewBase(std::string_view base_name) {
  SquishBaseHeader h;
  h.HeaderSize = kSqBaseHeaderSize;
  h.NextMsgNum = 1;
  StrPCopy(h.BaseName, sizeof h.BaseName, base_name.substr(0, kSqBaseNameChars));
  h.EndOfData = kSqBaseHeaderSize;
  h.MaxMessages = 65535;
  h.KeepDays = 32767;
  h.FrameHeaderSize = kSqFrameHeaderSize;
  return h;
}

void SquishFrameHeader::Decode(const uint8_t* p) {
  FrameId = LoadU32(p);
  NextFrame = LoadU32(p + 4);
  PrevFrame = LoadU32(p + 8);
  FrameLength = LoadU32(p + 12);
  MsgLength = LoadU32(p + 16);
  ControlLength = LoadU32(p + 20);
  FrameType = LoadU16(p + 24);
  Reserved = LoadU16(p + 26);
}

void SquishFrameHeader::Encode(uint8_t* p) const {
  StoreU32(p, FrameId);
  StoreU32(p + 4, NextFrame);
  StoreU32(p + 8, PrevFrame);
  StoreU32(p + 12, FrameLength);
  StoreU32(p + 16, MsgLength);
  StoreU32(p + 20, ControlLength);
  StoreU16(p + 24, FrameType);
  StoreU16(p + 26, Reserved);
}

void SquishMsgHeader::Decode(const uint8_t* p) {
  MsgAttr = LoadU32(p);
  LoadText(FromName, p + 4, sizeof FromName);
  LoadText(ToName, p + 40, sizeof ToName);
  LoadText(Subject, p + 76, sizeof Subject);
  LoadAddr(OrigAddr, p + 148);
  LoadAddr(DestAddr, p + 156);
  WrittenStamp.Decode(p + 164);
  ArrivedStamp.Decode(p + 168);
  UtcOffset = LoadI16(p + 172);
  std::memcpy(Reserved, p + 174, sizeof Reserved);
  StoredMsgNum = LoadU32(p + 214);
  LoadText(FtsDate, p + 218, sizeof FtsDate);
}

void SquishMsgHeader::Encode(uint8_t* p) const {
  StoreU32(p, MsgAttr);
  StoreText(p + 4, FromName, sizeof FromName);
  StoreText(p + 40, ToName, sizeof ToName);
  StoreText(p + 76, Subject, sizeof Subject);
  StoreAddr(p + 148, OrigAddr);
  StoreAddr(p + 156, DestAddr);
  WrittenStamp.Encode(p + 164);
  ArrivedStamp.Encode(p + 168);
  StoreI16(p + 172, UtcOffset);
  std::memcpy(p + 174, Reserved, sizeof Reserved);
  StoreU32(p + 214, StoredMsgNum);
  StoreText(p + 218, FtsDate, sizeof FtsDate);
}

void SquishIndexRecord::Decode(const uint8_t* p) {
  FrameOffset = LoadU32(p);
  IndexNum = LoadU32(p + 4);
  ToHash = LoadU32(p + 8);
}

void SquishIndexRecord::Encode(uint8_t* p) const {
  StoreU32(p, FrameOffset);
  StoreU32(p + 4, IndexNum);
  StoreU32(p + 8, ToHash);
}

uint32_t NameHash(std::string_view name) {
  uint32_t h = 0;
  for (char c : name) {
    h = (h << 4) + static_cast<uint8_t>(LowerChar(c));
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h = h | (g >> 24) | g;
  }
  return h & 0x7FFFFFFFu;
}

std::string FtsDateText(const DateTimeRec& dt) {
  return TwoDigits(dt.Day) + " " + MonthName(dt.Month) + " " + TwoDigits(YearTo2(dt.Year)) + "  " +
         TwoDigits(dt.Hour) + ":" + TwoDigits(dt.Min) + ":" + TwoDigits(dt.Sec);
}

uint32_t SquishAttrBit(uint32_t attr) {
  switch (attr) {
    case AttrPrivate:
    case AttrCrash:
    case AttrReceived:
    case AttrSent:
    case AttrFileAttach:
    case AttrInTransit:
    case AttrOrphan:
    case AttrKillSent:
    case AttrLocal:
    case AttrHold:
      return attr;
    case AttrFileRequest:
      return 0x00000800;
    case AttrReceiptRequest:
      return 0x00001000;
    case AttrAuditRequest:
      return 0x00004000;
    case AttrScanned:
      return 0x00010000;
    default:
      return 0;
  }
}

}  // namespace kw
