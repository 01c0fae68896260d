// Squish message base files: the records of the data file ("sqd"), the index
// file ("sqi") and the last-read file ("sql"), the constants checked when
// reading them, the date stamp, the attribute map and the name hash.
//
// Data file: a 256-byte SquishBaseHeader, then frames. A frame is a 28-byte
// SquishFrameHeader followed by FrameLength bytes of body; it is addressed by
// the offset of its header, 0 meaning "no frame". Each frame is in one of two
// doubly linked chains: the message chain (FirstFrame..LastFrame, in order of
// creation) or the free chain (FirstFree..LastFree, in order of freeing). A
// message frame's body is a 238-byte SquishMsgHeader, ControlLength bytes of
// control information (control lines each starting with byte 1, no line ends,
// a final NUL when this library writes it), then the text with one final NUL;
// MsgLength counts all of that, FrameLength the capacity.
//
// Index file: one 12-byte SquishIndexRecord per message in ascending number
// order, no header. Last-read file: one u32 per user number, no header.
// Everything is little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/address.h"
#include "msgbase/text.h"

namespace kw {

// The extensions of a base's files, added to its path and a dot: the data
// file, the index file and the last-read file.
inline constexpr const char* kSqExtData = "sqd";
inline constexpr const char* kSqExtIndex = "sqi";
inline constexpr const char* kSqExtLastRead = "sql";

inline constexpr int32_t kSqBaseHeaderSize = 256;
inline constexpr int32_t kSqFrameHeaderSize = 28;
inline constexpr int32_t kSqMsgHeaderSize = 238;
inline constexpr int32_t kSqIndexRecordSize = 12;
inline constexpr int32_t kSqLastReadSize = 4;
inline constexpr uint32_t kSqFrameId = 0xAFAE4453;
inline constexpr uint32_t kSqMaxControlLength = 65519;
inline constexpr uint16_t FrameTypeMessage = 0;
inline constexpr uint16_t FrameTypeFree = 1;
inline constexpr std::size_t kSqNameChars = 35;
inline constexpr std::size_t kSqSubjectChars = 71;
inline constexpr std::size_t kSqBaseNameChars = 79;

// MsgAttr bits. SquishNumValid is the whole MsgAttr of a created message and
// SquishRead the read marker; the others are the counterparts of library
// attributes (SquishAttrBit). Bits without a name are carried unchanged.
inline constexpr uint32_t SquishPrivate = 0x00000001;
inline constexpr uint32_t SquishCrash = 0x00000002;
inline constexpr uint32_t SquishReceived = 0x00000004;
inline constexpr uint32_t SquishSent = 0x00000008;
inline constexpr uint32_t SquishFileAttach = 0x00000010;
inline constexpr uint32_t SquishInTransit = 0x00000020;
inline constexpr uint32_t SquishOrphan = 0x00000040;
inline constexpr uint32_t SquishKillSent = 0x00000080;
inline constexpr uint32_t SquishLocal = 0x00000100;
inline constexpr uint32_t SquishHold = 0x00000200;
inline constexpr uint32_t SquishFileRequest = 0x00000800;
inline constexpr uint32_t SquishReceiptRequest = 0x00001000;
inline constexpr uint32_t SquishAuditRequest = 0x00004000;
inline constexpr uint32_t SquishScanned = 0x00010000;
inline constexpr uint32_t SquishNumValid = 0x00020000;
inline constexpr uint32_t SquishRead = 0x00080000;

// Two u16: the date word first, then the time word (the two words of
// PackDosTime exchanged).
struct SquishStamp {
  static constexpr int kSize = 4;
  uint16_t Date = 0;
  uint16_t Time = 0;

  void Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
  void FromDateTime(const DateTimeRec& dt);
  // Sets Hour, Min, Sec (always even), Day, Month, Year; Sec100 is kept.
  void ToDateTime(DateTimeRec& dt) const;
};

struct SquishBaseHeader {
  static constexpr int kSize = kSqBaseHeaderSize;
  uint16_t HeaderSize = 0;
  uint16_t Reserved1 = 0;
  uint32_t MessageCount = 0;
  uint32_t HighMessage = 0;
  uint32_t SkipCount = 0;
  uint32_t HighWater = 0;
  uint32_t NextMsgNum = 0;
  char BaseName[kSqBaseNameChars + 1] = {};
  uint32_t FirstFrame = 0;
  uint32_t LastFrame = 0;
  uint32_t FirstFree = 0;
  uint32_t LastFree = 0;
  uint32_t EndOfData = 0;
  uint32_t MaxMessages = 0;
  uint16_t KeepDays = 0;
  uint16_t FrameHeaderSize = 0;
  uint8_t Reserved2[124] = {};

  void Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
  // The header of a new, empty base whose path (without the trailing dot)
  // is base_name.
  static SquishBaseHeader NewBase(std::string_view base_name);
};

struct SquishFrameHeader {
  static constexpr int kSize = kSqFrameHeaderSize;
  uint32_t FrameId = 0;
  uint32_t NextFrame = 0;
  uint32_t PrevFrame = 0;
  uint32_t FrameLength = 0;
  uint32_t MsgLength = 0;
  uint32_t ControlLength = 0;
  uint16_t FrameType = 0;
  uint16_t Reserved = 0;

  void Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};

struct SquishMsgHeader {
  static constexpr int kSize = kSqMsgHeaderSize;
  uint32_t MsgAttr = 0;
  char FromName[kSqNameChars + 1] = {};
  char ToName[kSqNameChars + 1] = {};
  char Subject[kSqSubjectChars + 1] = {};
  FtnAddress OrigAddr;
  FtnAddress DestAddr;
  SquishStamp WrittenStamp;
  SquishStamp ArrivedStamp;
  int16_t UtcOffset = 0;
  uint8_t Reserved[40] = {};
  uint32_t StoredMsgNum = 0;
  char FtsDate[20] = {};

  void Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};

struct SquishIndexRecord {
  static constexpr int kSize = kSqIndexRecordSize;
  // Where IndexNum lies in the record, for searches that decode only it.
  static constexpr int kIndexNumOffset = 4;
  uint32_t FrameOffset = 0;
  uint32_t IndexNum = 0;
  uint32_t ToHash = 0;

  void Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};

// 31-bit hash of a to-name, case-insensitive for A-Z. The step combines with
// "or" and keeps the high nibble; stored hashes depend on exactly this.
uint32_t NameHash(std::string_view name);

// The 19-character date text of FtsDate ("21 Mar 99  14:05:06").
std::string FtsDateText(const DateTimeRec& dt);

// The MsgAttr bit of one library attribute bit; 0 when it has none (an
// unmapped bit, 0, or several bits at once).
uint32_t SquishAttrBit(uint32_t attr);

}  // namespace kw
