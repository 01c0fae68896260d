// The stored *.MSG message: the 190-byte header record, its date texts and
// packed stamps, the stored attribute bits and the "lastread" file layout.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/text.h"

namespace kw {

// Stored attribute bits of MsgHeader::Attr.
enum : uint16_t {
  kMsgAttrPrivate = 0x0001,
  kMsgAttrCrash = 0x0002,
  kMsgAttrReceived = 0x0004,
  kMsgAttrSent = 0x0008,
  kMsgAttrFileAttach = 0x0010,
  kMsgAttrInTransit = 0x0020,
  kMsgAttrOrphan = 0x0040,
  kMsgAttrKillSent = 0x0080,
  kMsgAttrLocal = 0x0100,
  kMsgAttrHold = 0x0200,
  kMsgAttrUnused = 0x0400,
  kMsgAttrFileRequest = 0x0800,
  kMsgAttrReceiptRequest = 0x1000,
  kMsgAttrIsReceipt = 0x2000,
  kMsgAttrAuditRequest = 0x4000,
  kMsgAttrUpdateRequest = 0x8000,
};

inline constexpr const char* kMsgExtension = ".MSG";
inline constexpr const char* kLastReadName = "lastread";

struct MsgHeader {
  static constexpr int kSize = 190;

  uint8_t FromName[36] = {};
  uint8_t ToName[36] = {};
  uint8_t Subject[72] = {};
  uint8_t DateTime[20] = {};
  uint16_t TimesRead = 0;
  int16_t DestNode = 0;
  int16_t OrigNode = 0;
  uint16_t Cost = 0;
  int16_t OrigNet = 0;
  int16_t DestNet = 0;
  uint32_t DateWritten = 0;
  uint32_t DateArrived = 0;
  uint16_t ReplyTo = 0;
  uint16_t Attr = 0;
  uint16_t NextReply = 0;

  void Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};

// Library attribute (one bit, AttrPrivate..AttrUpdateRequest) to its stored
// bit; 0 when the value is not mapped.
uint16_t MapMsgAttr(uint32_t attr);

// The 19-character written date text, e.g. "05 Mar 02  17:04:09".
std::string FormatMsgDate(const DateTimeRec& dt);
// Reads any of the four known date text forms; an unknown text gives all
// zeros with year 2000.
void ParseMsgDate(const std::string& text, DateTimeRec& dt);

}  // namespace kw
