// Field-by-field encoding of the JAM records, the line rules of the
// subfield kinds, the name CRC, the attribute map, and the subfield walk and
// writer.
#include "jam/jam_format.h"

#include <algorithm>
#include <cstring>

#include "msgbase/message_base.h"
#include "msgbase/record_fields.h"
#include "msgbase/text.h"

namespace kw {

namespace {

// Each record's fields are listed once, with their byte offsets, in a
// ForEachField overload; decoding and encoding walk the same list.
template <typename R, typename F>
requires RecordIs<R, JamBaseHeader>
void ForEachField(R& r, F f) {
  f(0, r.Signature);
  f(4, r.DateCreated);
  f(8, r.ModCounter);
  f(12, r.MsgCount);
  f(16, r.PasswordCrc);
  f(20, r.BaseMsgNum);
  // The 1000 reserved bytes from offset 24 end the record at 1024, which is kSize.
  f(24, r.Reserved);
}

// R is deduced as const JamMsgHeader when called from Encode and as plain JamMsgHeader from
// Decode, so one list serves both directions and an offset changed here moves the field for
// reading and writing alike.
template <typename R, typename F>
requires RecordIs<R, JamMsgHeader>
void ForEachField(R& r, F f) {
  f(0, r.Signature);
  f(4, r.Revision);
  f(6, r.ReservedWord);
  f(8, r.SubfieldLen);
  f(12, r.TimesRead);
  f(16, r.MsgIdCrc);
  f(20, r.ReplyCrc);
  f(24, r.ReplyTo);
  f(28, r.Reply1st);
  f(32, r.ReplyNext);
  f(36, r.DateWritten);
  f(40, r.DateReceived);
  f(44, r.DateProcessed);
  f(48, r.HeaderMsgNum);
  f(JamMsgHeader::kAttributeOffset, r.Attribute);
  f(56, r.Attribute2);
  f(60, r.TextOffset);
  f(64, r.TextLength);
  f(68, r.PasswordCrc);
  // Four bytes at offset 72 end the record at 76, where the subfields begin.
  f(72, r.Cost);
}

template <typename R, typename F>
requires RecordIs<R, JamSubfield>
void ForEachField(R& r, F f) {
  f(0, r.LoId);
  f(2, r.HiId);
  f(4, r.DataLen);
}

template <typename R, typename F>
requires RecordIs<R, JamIndexRecord>
void ForEachField(R& r, F f) {
  f(0, r.ToNameCrc);
  f(4, r.HeaderOffset);
}

template <typename R, typename F>
requires RecordIs<R, JamLastRead>
void ForEachField(R& r, F f) {
  f(0, r.UserCrc);
  f(4, r.UserId);
  f(8, r.LastReadMsg);
  f(12, r.HighReadMsg);
}

// One library attribute bit and the JAM bit it becomes; the two numberings are independent.
struct AttrPair {
  uint32_t lib;
  uint32_t jam;
};

constexpr AttrPair kAttrMap[] = {
    {AttrPrivate, 0x00000004},      {AttrCrash, 0x00000100},       {AttrReceived, 0x00000008},
    {AttrSent, 0x00000010},         {AttrFileAttach, 0x00002000},  {AttrInTransit, 0x00000002},
    {AttrOrphan, 0x00040000},       {AttrKillSent, 0x00000020},    {AttrLocal, 0x00000001},
    {AttrHold, 0x00000080},         {AttrFileRequest, 0x00001000}, {AttrReceiptRequest, 0x00010000},
    {AttrAuditRequest, 0x00020000}, {AttrTypeLocal, 0x00800000},   {AttrTypeEcho, 0x01000000},
    {AttrTypeNet, 0x02000000},
};

}  // namespace

// Reads from p without a length check, so the caller must supply kSize bytes; the signature is
// loaded but not compared here.
void JamBaseHeader::Decode(const uint8_t* p) {
  ForEachField(*this, FieldLoader{p});
}
void JamBaseHeader::Encode(uint8_t* p) const {
  ForEachField(*this, FieldStorer{p});
}

void JamMsgHeader::Decode(const uint8_t* p) {
  ForEachField(*this, FieldLoader{p});
}
void JamMsgHeader::Encode(uint8_t* p) const {
  ForEachField(*this, FieldStorer{p});
}

void JamSubfield::Decode(const uint8_t* p) {
  ForEachField(*this, FieldLoader{p});
}
void JamSubfield::Encode(uint8_t* p) const {
  ForEachField(*this, FieldStorer{p});
}

void JamIndexRecord::Decode(const uint8_t* p) {
  ForEachField(*this, FieldLoader{p});
}
void JamIndexRecord::Encode(uint8_t* p) const {
  ForEachField(*this, FieldStorer{p});
}

void JamLastRead::Decode(const uint8_t* p) {
  ForEachField(*this, FieldLoader{p});
}
void JamLastRead::Encode(uint8_t* p) const {
  ForEachField(*this, FieldStorer{p});
}

// The first matching row wins, so a line starting with byte 1 and "PID: " gets PidField, while one
// with "PID:" and no blank falls through to the last row and becomes a KludgeField.
const JamLineRule* JamRuleForLine(std::string_view line) {
  for (const JamLineRule& r : kJamLineRules) {
    if (line.starts_with(r.prefix)) return &r;
  }
  return nullptr;
}

// An empty name gives the start value 0xFFFFFFFF, and names that differ only in ASCII case give
// the same CRC.
uint32_t NameCrc(std::string_view s) {
  uint32_t c = 0xFFFFFFFF;
  for (char ch : s.substr(0, kMaxStr))
    c = Crc32Update(c, static_cast<uint8_t>(LowerChar(ch)));
  return c;
}

bool MapJamAttr(uint32_t& attr) {
  for (const AttrPair& p : kAttrMap) {
    if (p.lib == attr) {
      attr = p.jam;
      // Leaving at once matters: attr now holds a JAM bit, which a later row could match as a
      // library bit. When no row matches, attr keeps its value.
      return true;
    }
  }
  return false;
}

bool JamSubfieldWalker::Next(uint16_t& kind, std::string_view& data) {
  // The offset is compared first because the unsigned subtraction would wrap if it were past the
  // limit.
  if (offset_ > limit_ || limit_ - offset_ < JamSubfield::kSize) return false;
  JamSubfield head;
  head.Decode(area_ + offset_);
  const std::size_t room = limit_ - offset_ - JamSubfield::kSize;
  // Comparing with the room left avoids adding DataLen to the offset, which could wrap. With limit
  // 20 and offset 0 the room is 12, so a DataLen of 13 ends the walk; moving to the limit makes
  // later calls return false too.
  if (head.DataLen > room) {
    offset_ = limit_;
    return false;
  }
  kind = head.LoId;
  const char* bytes = reinterpret_cast<const char*>(area_ + offset_ + JamSubfield::kSize);
  // The view points into the area, so it is valid only while those bytes stay in place and
  // unchanged.
  data = std::string_view(bytes, head.DataLen);
  offset_ += JamSubfield::kSize + head.DataLen;
  return true;
}

void JamSubfieldWriter::Add(uint16_t kind, std::string_view data) {
  if (overflow_) return;
  // size_ never exceeds capacity_, so the subtraction cannot wrap. With 14 bytes left, 6 bytes of
  // data fit beside the 8-byte head and 7 do not.
  if (capacity_ - size_ < JamSubfield::kSize + data.size()) {
    overflow_ = true;
    return;
  }
  JamSubfield head;
  head.LoId = kind;
  head.DataLen = static_cast<uint32_t>(data.size());
  uint8_t* at = nullptr;
  if (grow_ != nullptr) {
    // Resizing may move the vector's storage, so the write position is taken afterwards.
    grow_->resize(size_ + JamSubfield::kSize + data.size());
    at = grow_->data() + size_;
  } else {
    at = area_ + size_;
  }
  head.Encode(at);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty()) std::memcpy(at + JamSubfield::kSize, data.data(), data.size());
  size_ += JamSubfield::kSize + data.size();
}

}  // namespace kw
