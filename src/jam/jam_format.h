// The JAM message base layout: the records of the header (.jhr), index
// (.jdx) and last-read (.jlr) files, the subfield kinds with the control-line
// prefix each becomes in a loaded text, the name CRC and the map from the
// library's attribute bits to JAM bits. All integers are little-endian;
// dates are seconds since 1970 on the local clock.
//
// Header file: a 1024-byte JamBaseHeader, then message headers, each a
// 76-byte JamMsgHeader followed directly by SubfieldLen bytes of subfields
// (an 8-byte JamSubfield head and DataLen bytes of data, no padding).
// Index file: 8-byte JamIndexRecords; the record at byte 8*k belongs to
// message number BaseMsgNum + k, and HeaderOffset 0xFFFFFFFF marks an empty
// record. Text file: the message texts, each TextLength bytes at TextOffset.
// Last-read file: 16-byte JamLastRead records in no particular order.
//
// Damaged subfield lists are read with JamSubfieldWalker, which never looks
// outside the bytes it is given: the walk takes a subfield only when its
// head and all of its data lie inside min(SubfieldLen, bytes loaded, 16384),
// and stops at the first one that does not (that subfield and everything
// after it are dropped; a DataLen that would wrap the offset stops it too).
// Data longer than 255 bytes yields its first 255 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kw {

inline constexpr std::size_t kJamFixedHeaderSize = 76;
inline constexpr std::size_t kJamSubfieldArea = 16384;
inline constexpr std::size_t kJamHeaderBufSize = kJamFixedHeaderSize + kJamSubfieldArea;
inline constexpr uint32_t kJamEmptyRecord = 0xFFFFFFFF;
// Set in Attribute by other software for a deleted message whose index
// record it left in place; such a message counts as absent.
inline constexpr uint32_t kJamDeletedBit = 0x80000000;

struct JamBaseHeader {
  static constexpr std::size_t kSize = 1024;
  uint8_t Signature[4] = {};
  uint32_t DateCreated = 0;
  uint32_t ModCounter = 0;
  uint32_t MsgCount = 0;
  uint32_t PasswordCrc = 0;
  uint32_t BaseMsgNum = 0;
  uint8_t Reserved[1000] = {};

  void Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};

struct JamMsgHeader {
  static constexpr std::size_t kSize = kJamFixedHeaderSize;
  uint8_t Signature[4] = {};
  uint16_t Revision = 0;
  uint16_t ReservedWord = 0;
  uint32_t SubfieldLen = 0;
  uint32_t TimesRead = 0;
  uint32_t MsgIdCrc = 0;
  uint32_t ReplyCrc = 0;
  uint32_t ReplyTo = 0;
  uint32_t Reply1st = 0;
  uint32_t ReplyNext = 0;
  uint32_t DateWritten = 0;
  uint32_t DateReceived = 0;
  uint32_t DateProcessed = 0;
  uint32_t HeaderMsgNum = 0;
  uint32_t Attribute = 0;
  uint32_t Attribute2 = 0;
  uint32_t TextOffset = 0;
  uint32_t TextLength = 0;
  uint32_t PasswordCrc = 0;
  uint32_t Cost = 0;

  static constexpr std::size_t kAttributeOffset = 52;

  void Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};

// The 8-byte head of a subfield; DataLen bytes of data follow it.
struct JamSubfield {
  static constexpr std::size_t kSize = 8;
  uint16_t LoId = 0;
  uint16_t HiId = 0;
  uint32_t DataLen = 0;

  void Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};

struct JamIndexRecord {
  static constexpr std::size_t kSize = 8;
  uint32_t ToNameCrc = 0;
  uint32_t HeaderOffset = 0;

  bool IsEmpty() const { return HeaderOffset == kJamEmptyRecord; }
  void Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};

struct JamLastRead {
  static constexpr std::size_t kSize = 16;
  uint32_t UserCrc = 0;
  uint32_t UserId = 0;
  uint32_t LastReadMsg = 0;
  uint32_t HighReadMsg = 0;

  void Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};

// Subfield kinds the library knows; every other kind is skipped on reading
// and never written.
enum JamSubfieldKind : uint16_t {
  OrigAddrField = 0,
  DestAddrField = 1,
  SenderNameField = 2,
  ReceiverNameField = 3,
  MsgIdField = 4,
  ReplyField = 5,
  SubjectField = 6,
  PidField = 7,
  ViaField = 8,
  AttachField = 9,
  RequestField = 11,
  KludgeField = 2000,
  SeenByField = 2001,
  PathField = 2002,
  FlagsField = 2003,
};

// The text that precedes a subfield's data when it becomes a line of the
// loaded text ("\x01MSGID: " for kind 4, "SEEN-BY: " for 2001, ...); empty
// for kinds that give no line.
std::string_view JamLinePrefix(uint16_t kind);

// CRC-32 (reflected 0xEDB88320, start 0xFFFFFFFF, not inverted) over the
// ASCII-lower-cased characters of s, at most 255 of them.
uint32_t NameCrc(std::string_view s);

// Replaces one library attribute bit by its JAM bit; false for any value
// without one (unmapped bits, 0, combinations).
[[nodiscard]] bool MapJamAttr(uint32_t& attr);

// Walks the subfields in area[0, limit) in stored order; see the top of this
// file for how a damaged list ends the walk.
class JamSubfieldWalker {
 public:
  JamSubfieldWalker(const uint8_t* area, std::size_t limit) : area_(area), limit_(limit) {}

  // The next subfield's kind (LoId) and data; false at the end of the list.
  [[nodiscard]] bool Next(uint16_t& kind, std::string_view& data);

 private:
  const uint8_t* area_;
  std::size_t limit_;
  std::size_t offset_ = 0;
};

}  // namespace kw
