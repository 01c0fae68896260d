// The stored *.MSG message: the 190-byte header record, its date texts and
// packed stamps, and the stored attribute bits.
//
// A base is a directory. Each message is one file named by its number and
// ".MSG" (written as IntToStr(n) + ".MSG"); it holds the header below, then
// the message text, then one terminating byte (a NUL when written here; it
// is dropped unread, whatever its value, when the file is read). Integers
// are little-endian:
//
//   0  FromName[36]   36 ToName[36]   72 Subject[72]   144 DateTime[20]
//   164 TimesRead  166 DestNode  168 OrigNode  170 Cost  172 OrigNet
//   174 DestNet  176 DateWritten (u32)  180 DateArrived (u32)
//   184 ReplyTo  186 Attr  188 NextReply
//
// Message numbers run from 1 to 2147483647: a file's name is read as a signed
// 32-bit number (StrToInt32), the type of a message number everywhere in the
// library, so no number above it can be named or created. The lastread
// entries are only 16 bits wide, as the file was laid out when areas were
// far smaller: a last-read number above 65535 is stored as its low 16 bits.
//
// The stamps hold the date in the low 16 bits and the time in the high 16
// bits (PackStamp). The file "lastread" in the same directory is an array of
// unsigned 16-bit last-read numbers, the entry of user u at offset 2 * u.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
inline constexpr std::size_t kMsgDateLength = 19;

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

enum class MsgTextField { kFrom, kTo, kSubject, kDateTime };

// The text of a field: its bytes up to the first NUL. A field without a NUL
// runs on into the following header bytes, never past the header's end; at
// most 255 characters.
std::string MsgHeaderText(const MsgHeader& h, MsgTextField field);
// Copies at most 35 (From, To), 71 (Subject) or 19 (DateTime) characters of
// s and a NUL into the start of the field; the field's other bytes stay.
void SetMsgHeaderText(MsgHeader& h, MsgTextField field, std::string_view s);

// Library attribute (one bit, AttrPrivate..AttrUpdateRequest) to its stored
// bit; 0 when the value is not mapped.
uint16_t MapMsgAttr(uint32_t attr);

// The 19-character written date text, e.g. "05 Mar 02  17:04:09".
std::string FormatMsgDate(const DateTimeRec& dt);
// Reads any of the four known date text forms; an unknown text gives all
// zeros with year 2000.
void ParseMsgDate(std::string_view text, DateTimeRec& dt);

}  // namespace kw
