// The JAM message base layout: the records of the header (.jhr), index
// (.jdx) and last-read (.jlr) files, the subfield kinds with the control line
// each becomes in a loaded text and its place there, the name CRC and the
// map from the library's attribute bits to JAM bits. All integers are
// little-endian; dates are seconds since 1970 on the local clock.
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
// Data is given whole, however long; the header fields that hold library
// strings (names, subject) cut it to 255 bytes where they take it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

inline constexpr std::size_t kJamFixedHeaderSize = 76;
// The subfield area a message keeps in memory without growing: most
// messages' subfields fit it, and a longer area is read or built whole.
inline constexpr std::size_t kJamSubfieldArea = 16384;
// The most bytes of subfields one message can have: SubfieldLen is 32 bits.
inline constexpr std::size_t kJamMaxSubfieldLen = 0xFFFFFFFF;
inline constexpr uint8_t kJamSignature[4] = {'J', 'A', 'M', 0};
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

// The record of message number BaseMsgNum + k lies at byte k * kSize.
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

// Where a subfield's line stands in a loaded text: among the control lines
// before the body, or after the body, first the Via lines, then the SEEN-BY
// lines, then the PATH lines (kJamTrailer, in that order).
enum class JamLinePlace : uint8_t { kLeading, kVia, kSeenBy, kPath };
inline constexpr std::size_t kJamLinePlaces = static_cast<std::size_t>(JamLinePlace::kPath) + 1;
inline constexpr JamLinePlace kJamTrailer[] = {JamLinePlace::kVia, JamLinePlace::kSeenBy,
                                               JamLinePlace::kPath};

// A text line that begins with prefix: stored as a subfield of kind holding
// the rest of the line, or dropped when there is no kind (the INTL, FMPT and
// TOPT lines, whose addresses reach the address subfields). A subfield of
// kind is loaded as the line prefix + data at place.
struct JamLineRule {
  std::string_view prefix;
  std::optional<uint16_t> kind;
  JamLinePlace place;
};

// One row per line prefix. A text line takes the first row it begins with,
// so the rows of the INTL, FMPT and TOPT lines and the one of every other
// control line come last.
inline constexpr JamLineRule kJamLineRules[] = {
    {"\x01MSGID: ", MsgIdField, JamLinePlace::kLeading},
    {"\x01REPLY: ", ReplyField, JamLinePlace::kLeading},
    {"\x01PID: ", PidField, JamLinePlace::kLeading},
    {"\x01"
     "FLAGS: ",
     FlagsField, JamLinePlace::kLeading},
    {"\x01Via ", ViaField, JamLinePlace::kVia},
    {"SEEN-BY: ", SeenByField, JamLinePlace::kSeenBy},
    {"\x01PATH: ", PathField, JamLinePlace::kPath},
    {"\x01INTL", std::nullopt, JamLinePlace::kLeading},
    {"\x01"
     "FMPT",
     std::nullopt, JamLinePlace::kLeading},
    {"\x01TOPT", std::nullopt, JamLinePlace::kLeading},
    {"\x01", KludgeField, JamLinePlace::kLeading},
};

// The rule of the lines a subfield of this kind becomes; nullptr for kinds
// that give no line. Inline: loading looks up every subfield.
constexpr const JamLineRule* JamRuleForKind(uint16_t kind) {
  for (const JamLineRule& r : kJamLineRules) {
    if (r.kind == kind) return &r;
  }
  return nullptr;
}

// The rule a text line is stored by: the first whose prefix the line begins
// with (case-sensitive); nullptr for a line that stays in the body.
const JamLineRule* JamRuleForLine(std::string_view line);

// CRC-32 (reflected 0xEDB88320, start 0xFFFFFFFF, not inverted) over the
// ASCII-lower-cased characters of s, at most 255 of them.
uint32_t NameCrc(std::string_view s);

// Replaces one library attribute bit by its JAM bit; false for any value
// without one (unmapped bits, 0, combinations). Testing and setting an
// attribute both go through it.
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

// Builds a subfield list in area[0, capacity) in the order of Add, or in a
// vector that grows up to the largest SubfieldLen. A subfield that does not
// fit is not written, and neither is any after it: Overflowed tells the
// caller to refuse the whole list.
class JamSubfieldWriter {
 public:
  JamSubfieldWriter(uint8_t* area, std::size_t capacity) : area_(area), capacity_(capacity) {}
  // Appends to out (which it clears first).
  explicit JamSubfieldWriter(std::vector<uint8_t>& out)
      : capacity_(kJamMaxSubfieldLen), grow_(&out) {
    out.clear();
  }

  void Add(uint16_t kind, std::string_view data);
  bool Overflowed() const { return overflow_; }
  // The bytes written so far.
  std::size_t Size() const { return size_; }

 private:
  uint8_t* area_ = nullptr;
  std::size_t capacity_;
  std::vector<uint8_t>* grow_ = nullptr;
  std::size_t size_ = 0;
  bool overflow_ = false;
};

}  // namespace kw
