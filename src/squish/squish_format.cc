// Squish file records: field-by-field little-endian encoding, the name hash,
// the date stamp and text, and the attribute map.
#include "squish/squish_format.h"

#include "msgbase/message_base.h"
#include "msgbase/record_fields.h"

namespace kw {

namespace {

// Each record's fields are listed once, with their byte offsets, in a
// ForEachField overload; decoding and encoding walk the same list. An
// address is four i16 (zone, net, node, point); a date stamp and an address
// inside a record are encoded by their own lists (SquishLoader,
// SquishStorer).
template <typename R, typename F>
requires RecordIs<R, FtnAddress>
void ForEachField(R& r, F f) {
  f(0, r.Zone);
  f(2, r.Net);
  f(4, r.Node);
  f(6, r.Point);
}

template <typename R, typename F>
requires RecordIs<R, SquishStamp>
void ForEachField(R& r, F f) {
  f(0, r.Date);
  f(2, r.Time);
}

template <typename R, typename F>
requires RecordIs<R, SquishBaseHeader>
void ForEachField(R& r, F f) {
  f(0, r.HeaderSize);
  f(2, r.Reserved1);
  f(4, r.MessageCount);
  f(8, r.HighMessage);
  f(12, r.SkipCount);
  f(16, r.HighWater);
  f(20, r.NextMsgNum);
  f(24, r.BaseName);
  f(104, r.FirstFrame);
  f(108, r.LastFrame);
  f(112, r.FirstFree);
  f(116, r.LastFree);
  f(120, r.EndOfData);
  f(124, r.MaxMessages);
  f(128, r.KeepDays);
  f(130, r.FrameHeaderSize);
  f(132, r.Reserved2);
}

template <typename R, typename F>
requires RecordIs<R, SquishFrameHeader>
void ForEachField(R& r, F f) {
  f(0, r.FrameId);
  f(4, r.NextFrame);
  f(8, r.PrevFrame);
  f(12, r.FrameLength);
  f(16, r.MsgLength);
  f(20, r.ControlLength);
  f(24, r.FrameType);
  f(26, r.Reserved);
}

template <typename R, typename F>
requires RecordIs<R, SquishMsgHeader>
void ForEachField(R& r, F f) {
  f(0, r.MsgAttr);
  f(4, r.FromName);
  f(40, r.ToName);
  f(76, r.Subject);
  f(148, r.OrigAddr);
  f(156, r.DestAddr);
  f(164, r.WrittenStamp);
  f(168, r.ArrivedStamp);
  f(172, r.UtcOffset);
  f(174, r.Reserved);
  f(214, r.StoredMsgNum);
  f(218, r.FtsDate);
}

template <typename R, typename F>
requires RecordIs<R, SquishIndexRecord>
void ForEachField(R& r, F f) {
  f(0, r.FrameOffset);
  f(SquishIndexRecord::kIndexNumOffset, r.IndexNum);
  f(8, r.ToHash);
}

// FieldLoader and FieldStorer, plus the records nested in a Squish record.
struct SquishLoader : FieldLoader {
  using FieldLoader::operator();
  void operator()(std::size_t at, FtnAddress& v) const { ForEachField(v, SquishLoader{{p + at}}); }
  void operator()(std::size_t at, SquishStamp& v) const { ForEachField(v, SquishLoader{{p + at}}); }
};

struct SquishStorer : FieldStorer {
  using FieldStorer::operator();
  void operator()(std::size_t at, const FtnAddress& v) const {
    ForEachField(v, SquishStorer{{p + at}});
  }
  void operator()(std::size_t at, const SquishStamp& v) const {
    ForEachField(v, SquishStorer{{p + at}});
  }
};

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

// Decimal text of v in exactly two characters: a leading "0" for one digit,
// the first two characters of a longer text.
std::string ExactlyTwoDigits(int v) {
  std::string s = IntToStr(v);
  if (s.size() == 1) return "0" + s;
  return s.substr(0, 2);
}

}  // namespace

void SquishStamp::Decode(const uint8_t* p) {
  ForEachField(*this, SquishLoader{{p}});
}

void SquishStamp::Encode(uint8_t* p) const {
  ForEachField(*this, SquishStorer{{p}});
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
  ForEachField(*this, SquishLoader{{p}});
}

void SquishBaseHeader::Encode(uint8_t* p) const {
  ForEachField(*this, SquishStorer{{p}});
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
  ForEachField(*this, SquishLoader{{p}});
}

void SquishFrameHeader::Encode(uint8_t* p) const {
  ForEachField(*this, SquishStorer{{p}});
}

void SquishMsgHeader::Decode(const uint8_t* p) {
  ForEachField(*this, SquishLoader{{p}});
}

void SquishMsgHeader::Encode(uint8_t* p) const {
  ForEachField(*this, SquishStorer{{p}});
}

void SquishIndexRecord::Decode(const uint8_t* p) {
  ForEachField(*this, SquishLoader{{p}});
}

void SquishIndexRecord::Encode(uint8_t* p) const {
  ForEachField(*this, SquishStorer{{p}});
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
