// Squish file records: field-by-field little-endian encoding, the name hash,
// the date stamp and text, and the attribute map.
#include "squish/squish_format.h"

#include <cstring>

#include "msgbase/le.h"
#include "msgbase/message_base.h"

namespace kw {

namespace {

// Field offsets of the base header.
constexpr int kBhHeaderSize = 0;
constexpr int kBhReserved1 = 2;
constexpr int kBhMessageCount = 4;
constexpr int kBhHighMessage = 8;
constexpr int kBhSkipCount = 12;
constexpr int kBhHighWater = 16;
constexpr int kBhNextMsgNum = 20;
constexpr int kBhBaseName = 24;
constexpr int kBhFirstFrame = 104;
constexpr int kBhLastFrame = 108;
constexpr int kBhFirstFree = 112;
constexpr int kBhLastFree = 116;
constexpr int kBhEndOfData = 120;
constexpr int kBhMaxMessages = 124;
constexpr int kBhKeepDays = 128;
constexpr int kBhFrameHeaderSize = 130;
constexpr int kBhReserved2 = 132;

// Field offsets of the frame header.
constexpr int kFhFrameId = 0;
constexpr int kFhNextFrame = 4;
constexpr int kFhPrevFrame = 8;
constexpr int kFhFrameLength = 12;
constexpr int kFhMsgLength = 16;
constexpr int kFhControlLength = 20;
constexpr int kFhFrameType = 24;
constexpr int kFhReserved = 26;

// Field offsets of the message header.
constexpr int kMhMsgAttr = 0;
constexpr int kMhFromName = 4;
constexpr int kMhToName = 40;
constexpr int kMhSubject = 76;
constexpr int kMhOrigAddr = 148;
constexpr int kMhDestAddr = 156;
constexpr int kMhWrittenStamp = 164;
constexpr int kMhArrivedStamp = 168;
constexpr int kMhUtcOffset = 172;
constexpr int kMhReserved = 174;
constexpr int kMhStoredMsgNum = 214;
constexpr int kMhFtsDate = 218;

// Field offsets of the index record.
constexpr int kIrFrameOffset = 0;
constexpr int kIrIndexNum = SquishIndexRecord::kIndexNumOffset;
constexpr int kIrToHash = 8;

// Field offsets of an address: zone, net, node, point.
constexpr int kAddrZone = 0;
constexpr int kAddrNet = 2;
constexpr int kAddrNode = 4;
constexpr int kAddrPoint = 6;

// Field offsets of the date stamp.
constexpr int kStampDate = 0;
constexpr int kStampTime = 2;

// The library attributes that have a MsgAttr bit, each with its bit; TestAttr
// and SetAttr both go through it.
struct AttrPair {
  uint32_t attr;
  uint32_t bit;
};
constexpr AttrPair kAttrMap[] = {
    {AttrPrivate, SquishPrivate},
    {AttrCrash, SquishCrash},
    {AttrReceived, SquishReceived},
    {AttrSent, SquishSent},
    {AttrFileAttach, SquishFileAttach},
    {AttrInTransit, SquishInTransit},
    {AttrOrphan, SquishOrphan},
    {AttrKillSent, SquishKillSent},
    {AttrLocal, SquishLocal},
    {AttrHold, SquishHold},
    {AttrFileRequest, SquishFileRequest},
    {AttrReceiptRequest, SquishReceiptRequest},
    {AttrAuditRequest, SquishAuditRequest},
    {AttrScanned, SquishScanned},
};

void LoadText(char* dst, const uint8_t* p, std::size_t n) {
  std::memcpy(dst, p, n);
}

void StoreText(uint8_t* p, const char* src, std::size_t n) {
  std::memcpy(p, src, n);
}

void LoadAddr(FtnAddress& a, const uint8_t* p) {
  a.Zone = LoadI16(p + kAddrZone);
  a.Net = LoadI16(p + kAddrNet);
  a.Node = LoadI16(p + kAddrNode);
  a.Point = LoadI16(p + kAddrPoint);
}

void StoreAddr(uint8_t* p, const FtnAddress& a) {
  StoreI16(p + kAddrZone, a.Zone);
  StoreI16(p + kAddrNet, a.Net);
  StoreI16(p + kAddrNode, a.Node);
  StoreI16(p + kAddrPoint, a.Point);
}

// Decimal text of v in exactly two characters: a leading "0" for one digit,
// the first two characters of a longer text.
std::string ExactlyTwoDigits(int v) {
  std::string s = IntToStr(v);
  if (s.size() == 1) return "0" + s;
  return s.substr(0, 2);
}

}  // namespace

void SquishStamp::Decode(const uint8_t* p) {
  Date = LoadU16(p + kStampDate);
  Time = LoadU16(p + kStampTime);
}

void SquishStamp::Encode(uint8_t* p) const {
  StoreU16(p + kStampDate, Date);
  StoreU16(p + kStampTime, Time);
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
  HeaderSize = LoadU16(p + kBhHeaderSize);
  Reserved1 = LoadU16(p + kBhReserved1);
  MessageCount = LoadU32(p + kBhMessageCount);
  HighMessage = LoadU32(p + kBhHighMessage);
  SkipCount = LoadU32(p + kBhSkipCount);
  HighWater = LoadU32(p + kBhHighWater);
  NextMsgNum = LoadU32(p + kBhNextMsgNum);
  LoadText(BaseName, p + kBhBaseName, sizeof BaseName);
  FirstFrame = LoadU32(p + kBhFirstFrame);
  LastFrame = LoadU32(p + kBhLastFrame);
  FirstFree = LoadU32(p + kBhFirstFree);
  LastFree = LoadU32(p + kBhLastFree);
  EndOfData = LoadU32(p + kBhEndOfData);
  MaxMessages = LoadU32(p + kBhMaxMessages);
  KeepDays = LoadU16(p + kBhKeepDays);
  FrameHeaderSize = LoadU16(p + kBhFrameHeaderSize);
  std::memcpy(Reserved2, p + kBhReserved2, sizeof Reserved2);
}

void SquishBaseHeader::Encode(uint8_t* p) const {
  StoreU16(p + kBhHeaderSize, HeaderSize);
  StoreU16(p + kBhReserved1, Reserved1);
  StoreU32(p + kBhMessageCount, MessageCount);
  StoreU32(p + kBhHighMessage, HighMessage);
  StoreU32(p + kBhSkipCount, SkipCount);
  StoreU32(p + kBhHighWater, HighWater);
  StoreU32(p + kBhNextMsgNum, NextMsgNum);
  StoreText(p + kBhBaseName, BaseName, sizeof BaseName);
  StoreU32(p + kBhFirstFrame, FirstFrame);
  StoreU32(p + kBhLastFrame, LastFrame);
  StoreU32(p + kBhFirstFree, FirstFree);
  StoreU32(p + kBhLastFree, LastFree);
  StoreU32(p + kBhEndOfData, EndOfData);
  StoreU32(p + kBhMaxMessages, MaxMessages);
  StoreU16(p + kBhKeepDays, KeepDays);
  StoreU16(p + kBhFrameHeaderSize, FrameHeaderSize);
  std::memcpy(p + kBhReserved2, Reserved2, sizeof Reserved2);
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
  FrameId = LoadU32(p + kFhFrameId);
  NextFrame = LoadU32(p + kFhNextFrame);
  PrevFrame = LoadU32(p + kFhPrevFrame);
  FrameLength = LoadU32(p + kFhFrameLength);
  MsgLength = LoadU32(p + kFhMsgLength);
  ControlLength = LoadU32(p + kFhControlLength);
  FrameType = LoadU16(p + kFhFrameType);
  Reserved = LoadU16(p + kFhReserved);
}

void SquishFrameHeader::Encode(uint8_t* p) const {
  StoreU32(p + kFhFrameId, FrameId);
  StoreU32(p + kFhNextFrame, NextFrame);
  StoreU32(p + kFhPrevFrame, PrevFrame);
  StoreU32(p + kFhFrameLength, FrameLength);
  StoreU32(p + kFhMsgLength, MsgLength);
  StoreU32(p + kFhControlLength, ControlLength);
  StoreU16(p + kFhFrameType, FrameType);
  StoreU16(p + kFhReserved, Reserved);
}

void SquishMsgHeader::Decode(const uint8_t* p) {
  MsgAttr = LoadU32(p + kMhMsgAttr);
  LoadText(FromName, p + kMhFromName, sizeof FromName);
  LoadText(ToName, p + kMhToName, sizeof ToName);
  LoadText(Subject, p + kMhSubject, sizeof Subject);
  LoadAddr(OrigAddr, p + kMhOrigAddr);
  LoadAddr(DestAddr, p + kMhDestAddr);
  WrittenStamp.Decode(p + kMhWrittenStamp);
  ArrivedStamp.Decode(p + kMhArrivedStamp);
  UtcOffset = LoadI16(p + kMhUtcOffset);
  std::memcpy(Reserved, p + kMhReserved, sizeof Reserved);
  StoredMsgNum = LoadU32(p + kMhStoredMsgNum);
  LoadText(FtsDate, p + kMhFtsDate, sizeof FtsDate);
}

void SquishMsgHeader::Encode(uint8_t* p) const {
  StoreU32(p + kMhMsgAttr, MsgAttr);
  StoreText(p + kMhFromName, FromName, sizeof FromName);
  StoreText(p + kMhToName, ToName, sizeof ToName);
  StoreText(p + kMhSubject, Subject, sizeof Subject);
  StoreAddr(p + kMhOrigAddr, OrigAddr);
  StoreAddr(p + kMhDestAddr, DestAddr);
  WrittenStamp.Encode(p + kMhWrittenStamp);
  ArrivedStamp.Encode(p + kMhArrivedStamp);
  StoreI16(p + kMhUtcOffset, UtcOffset);
  std::memcpy(p + kMhReserved, Reserved, sizeof Reserved);
  StoreU32(p + kMhStoredMsgNum, StoredMsgNum);
  StoreText(p + kMhFtsDate, FtsDate, sizeof FtsDate);
}

void SquishIndexRecord::Decode(const uint8_t* p) {
  FrameOffset = LoadU32(p + kIrFrameOffset);
  IndexNum = LoadU32(p + kIrIndexNum);
  ToHash = LoadU32(p + kIrToHash);
}

void SquishIndexRecord::Encode(uint8_t* p) const {
  StoreU32(p + kIrFrameOffset, FrameOffset);
  StoreU32(p + kIrIndexNum, IndexNum);
  StoreU32(p + kIrToHash, ToHash);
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
  return ExactlyTwoDigits(dt.Day) + " " + MonthName(dt.Month) + " " +
         ExactlyTwoDigits(YearTo2(dt.Year)) + "  " + ExactlyTwoDigits(dt.Hour) + ":" +
         ExactlyTwoDigits(dt.Min) + ":" + ExactlyTwoDigits(dt.Sec);
}

uint32_t SquishAttrBit(uint32_t attr) {
  for (const AttrPair& m : kAttrMap) {
    if (m.attr == attr) return m.bit;
  }
  return 0;
}

}  // namespace kw
