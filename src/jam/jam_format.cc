// Field-by-field encoding of the JAM records, the name CRC, the subfield
// walk and the attribute map.
#include "jam/jam_format.h"

#include <algorithm>
#include <cstring>

#include "msgbase/le.h"
#include "msgbase/text.h"

namespace kw {

void JamBaseHeader::Decode(const uint8_t* p) {
  std::memcpy(Signature, p, 4);
  DateCreated = LoadU32(p + 4);
  ModCounter = LoadU32(p + 8);
  MsgCount = LoadU32(p + 12);
  PasswordCrc = LoadU32(p + 16);
  BaseMsgNum = LoadU32(p + 20);
  std::memcpy(Reserved, p + 24, sizeof Reserved);
}

void JamBaseHeader::Encode(uint8_t* p) const {
  std::memcpy(p, Signature, 4);
  StoreU32(p + 4, DateCreated);
  StoreU32(p + 8, ModCounter);
  StoreU32(p + 12, MsgCount);
  StoreU32(p + 16, PasswordCrc);
  StoreU32(p + 20, BaseMsgNum);
  std::memcpy(p + 24, Reserved, sizeof Reserved);
}

void JamMsgHeader::Decode(const uint8_t* p) {
  std::memcpy(Signature, p, 4);
  Revision = LoadU16(p + 4);
  ReservedWord = LoadU16(p + 6);
  SubfieldLen = LoadU32(p + 8);
  TimesRead = LoadU32(p + 12);
  MsgIdCrc = LoadU32(p + 16);
  ReplyCrc = LoadU32(p + 20);
  ReplyTo = LoadU32(p + 24);
  Reply1st = LoadU32(p + 28);
  ReplyNext = LoadU32(p + 32);
  DateWritten = LoadU32(p + 36);
  DateReceived = LoadU32(p + 40);
  DateProcessed = LoadU32(p + 44);
  HeaderMsgNum = LoadU32(p + 48);
  Attribute = LoadU32(p + 52);
  Attribute2 = LoadU32(p + 56);
  TextOffset = LoadU32(p + 60);
  TextLength = LoadU32(p + 64);
  PasswordCrc = LoadU32(p + 68);
  Cost = LoadU32(p + 72);
}

void JamMsgHeader::Encode(uint8_t* p) const {
  std::memcpy(p, Signature, 4);
  StoreU16(p + 4, Revision);
  StoreU16(p + 6, ReservedWord);
  StoreU32(p + 8, SubfieldLen);
  StoreU32(p + 12, TimesRead);
  StoreU32(p + 16, MsgIdCrc);
  StoreU32(p + 20, ReplyCrc);
  StoreU32(p + 24, ReplyTo);
  StoreU32(p + 28, Reply1st);
  StoreU32(p + 32, ReplyNext);
  StoreU32(p + 36, DateWritten);
  StoreU32(p + 40, DateReceived);
  StoreU32(p + 44, DateProcessed);
  StoreU32(p + 48, HeaderMsgNum);
  StoreU32(p + 52, Attribute);
  StoreU32(p + 56, Attribute2);
  StoreU32(p + 60, TextOffset);
  StoreU32(p + 64, TextLength);
  StoreU32(p + 68, PasswordCrc);
  StoreU32(p + 72, Cost);
}

void JamSubfield::Decode(const uint8_t* p) {
  LoId = LoadU16(p);
  HiId = LoadU16(p + 2);
  DataLen = LoadU32(p + 4);
}

void JamSubfield::Encode(uint8_t* p) const {
  StoreU16(p, LoId);
  StoreU16(p + 2, HiId);
  StoreU32(p + 4, DataLen);
}

void JamIndexRecord::Decode(const uint8_t* p) {
  ToNameCrc = LoadU32(p);
  HeaderOffset = LoadU32(p + 4);
}

void JamIndexRecord::Encode(uint8_t* p) const {
  StoreU32(p, ToNameCrc);
  StoreU32(p + 4, HeaderOffset);
}

void JamLastRead::Decode(const uint8_t* p) {
  UserCrc = LoadU32(p);
  UserId = LoadU32(p + 4);
  LastReadMsg = LoadU32(p + 8);
  HighReadMsg = LoadU32(p + 12);
}

void JamLastRead::Encode(uint8_t* p) const {
  StoreU32(p, UserCrc);
  StoreU32(p + 4, UserId);
  StoreU32(p + 8, LastReadMsg);
  StoreU32(p + 12, HighReadMsg);
}

std::string_view JamLinePrefix(uint16_t kind) {
  switch (kind) {
    case MsgIdField:
      return "\x01MSGID: ";
    case ReplyField:
      return "\x01REPLY: ";
    case PidField:
      return "\x01PID: ";
    case ViaField:
      return "\x01Via ";
    case KludgeField:
      return "\x01";
    case SeenByField:
      return "SEEN-BY: ";
    case PathField:
      return "\x01PATH: ";
    case FlagsField:
      return "\x01"
             "FLAGS: ";
    default:
      return {};
  }
}

uint32_t NameCrc(std::string_view s) {
  uint32_t c = 0xFFFFFFFF;
  for (char ch : s.substr(0, kMaxStr))
    c = Crc32Update(c, static_cast<uint8_t>(LowerChar(ch)));
  return c;
}

bool MapJamAttr(uint32_t& attr) {
  struct Pair {
    uint32_t lib;
    uint32_t jam;
  };
  static constexpr Pair kMap[] = {
      {0x0001, 0x00000004},     {0x0002, 0x00000100},     {0x0004, 0x00000008},
      {0x0008, 0x00000010},     {0x0010, 0x00002000},     {0x0020, 0x00000002},
      {0x0040, 0x00040000},     {0x0080, 0x00000020},     {0x0100, 0x00000001},
      {0x0200, 0x00000080},     {0x0400, 0x00001000},     {0x0800, 0x00010000},
      {0x2000, 0x00020000},     {0x00800000, 0x00800000}, {0x01000000, 0x01000000},
      {0x02000000, 0x02000000},
  };
  for (const Pair& p : kMap) {
    if (p.lib == attr) {
      attr = p.jam;
      return true;
    }
  }
  return false;
}

bool JamSubfieldWalker::Next(uint16_t& kind, std::string_view& data) {
  if (offset_ > limit_ || limit_ - offset_ < JamSubfield::kSize) return false;
  JamSubfield head;
  head.Decode(area_ + offset_);
  const std::size_t room = limit_ - offset_ - JamSubfield::kSize;
  if (head.DataLen > room) {
    offset_ = limit_;
    return false;
  }
  kind = head.LoId;
  const char* bytes = reinterpret_cast<const char*>(area_ + offset_ + JamSubfield::kSize);
  data = std::string_view(bytes, std::min<std::size_t>(head.DataLen, kMaxStr));
  offset_ += JamSubfield::kSize + head.DataLen;
  return true;
}

}  // namespace kw
