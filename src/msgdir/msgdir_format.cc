// The *.MSG header record and its date texts.
#include "msgdir/msgdir_format.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "msgbase/message_base.h"
#include "msgbase/record_fields.h"

namespace kw {

namespace {

// Byte offsets of the text fields, which are also set in place.
constexpr int kFromOffset = 0;
constexpr int kToOffset = 36;
constexpr int kSubjectOffset = 72;
constexpr int kDateTimeOffset = 144;

// The header's fields are listed once, with their byte offsets;
// decoding and encoding walk the same list.
template <typename R, typename F>
requires RecordIs<R, MsgHeader>
void ForEachField(R& r, F f) {
  f(kFromOffset, r.FromName);
  f(kToOffset, r.ToName);
  f(kSubjectOffset, r.Subject);
  f(kDateTimeOffset, r.DateTime);
  f(164, r.TimesRead);
  f(166, r.DestNode);
  f(168, r.OrigNode);
  f(170, r.Cost);
  f(172, r.OrigNet);
  f(174, r.DestNet);
  f(176, r.DateWritten);
  f(180, r.DateArrived);
  f(184, r.ReplyTo);
  f(186, r.Attr);
  f(188, r.NextReply);
  static_assert(188 + 2 == MsgHeader::kSize);
}

// The library attributes a header stores, each with its stored bit. The
// stored 0x0400 is unused; from the file request on, the stored bits sit
// one place above the library's.
struct AttrBit {
  uint32_t attr;
  uint16_t stored;
};
constexpr AttrBit kAttrBits[] = {
    {AttrPrivate, kMsgAttrPrivate},
    {AttrCrash, kMsgAttrCrash},
    {AttrReceived, kMsgAttrReceived},
    {AttrSent, kMsgAttrSent},
    {AttrFileAttach, kMsgAttrFileAttach},
    {AttrInTransit, kMsgAttrInTransit},
    {AttrOrphan, kMsgAttrOrphan},
    {AttrKillSent, kMsgAttrKillSent},
    {AttrLocal, kMsgAttrLocal},
    {AttrHold, kMsgAttrHold},
    {AttrFileRequest, kMsgAttrFileRequest},
    {AttrReceiptRequest, kMsgAttrReceiptRequest},
    {AttrIsReceipt, kMsgAttrIsReceipt},
    {AttrAuditRequest, kMsgAttrAuditRequest},
    {AttrUpdateRequest, kMsgAttrUpdateRequest},
};

// Where each text field starts in the record, and the most characters a
// store puts in it (one byte is left for the NUL).
struct TextPlace {
  int offset;
  std::size_t max_chars;
};
constexpr TextPlace PlaceOf(MsgTextField field) {
  switch (field) {
    case MsgTextField::kTo:
      return {kToOffset, 35};
    case MsgTextField::kSubject:
      return {kSubjectOffset, 71};
    case MsgTextField::kDateTime:
      return {kDateTimeOffset, kMsgDateLength};
    case MsgTextField::kFrom:
      break;
  }
  return {kFromOffset, 35};
}

// At least two digits, a leading zero when needed.
std::string AtLeastTwoDigits(int v) {
  std::string s = IntToStr(v);
  if (v >= 0 && s.size() < 2) s.insert(0, 1, '0');
  return s;
}

int16_t LaxNumber(std::string_view text) {
  int16_t f = 0;
  StrToInt16Lax(text, f);
  return f;
}

}  // namespace

void MsgHeader::Decode(const uint8_t* p) {
  ForEachField(*this, FieldLoader{p});
}

void MsgHeader::Encode(uint8_t* p) const {
  ForEachField(*this, FieldStorer{p});
}

std::string MsgHeaderText(const MsgHeader& h, MsgTextField field) {
  uint8_t raw[MsgHeader::kSize];
  h.Encode(raw);
  const uint8_t* start = raw + PlaceOf(field).offset;
  const uint8_t* end = raw + MsgHeader::kSize;
  const uint8_t* nul = std::find(start, end, uint8_t{0});
  std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(nul - start), kMaxStr);
  return std::string(reinterpret_cast<const char*>(start), len);
}

// The field is set in the record's bytes, which then become the header
// again: every other byte, the field's own past the new NUL included, stays.
void SetMsgHeaderText(MsgHeader& h, MsgTextField field, std::string_view s) {
  const TextPlace place = PlaceOf(field);
  uint8_t raw[MsgHeader::kSize];
  h.Encode(raw);
  const std::size_t n = std::min(s.size(), place.max_chars);
  std::memcpy(raw + place.offset, s.data(), n);
  raw[place.offset + static_cast<int>(n)] = 0;
  h.Decode(raw);
}

uint16_t MapMsgAttr(uint32_t attr) {
  for (const AttrBit& b : kAttrBits) {
    if (b.attr == attr) return b.stored;
  }
  return 0;
}

// Numbers out of their ranges still get at least two digits; the text is cut
// to the 19 characters the field holds, so it always ends in a NUL.
std::string FormatMsgDate(const DateTimeRec& dt) {
  std::string s = AtLeastTwoDigits(dt.Day) + " " + MonthName(dt.Month) + " " +
                  AtLeastTwoDigits(YearTo2(dt.Year)) + "  " + AtLeastTwoDigits(dt.Hour) + ":" +
                  AtLeastTwoDigits(dt.Min) + ":" + AtLeastTwoDigits(dt.Sec);
  if (s.size() > kMsgDateLength) s.resize(kMsgDateLength);
  return s;
}

void ParseMsgDate(std::string_view text, DateTimeRec& dt) {
  dt = DateTimeRec{};
  auto at = [&](std::size_t pos1) -> char {  // 1-based; NUL past the end
    return pos1 >= 1 && pos1 <= text.size() ? text[pos1 - 1] : '\0';
  };
  auto drop = [&](std::string_view s, std::size_t n) {
    return n >= s.size() ? std::string_view() : s.substr(n);
  };
  int16_t year2 = 0;
  if (at(3) == ' ') {
    dt.Day = static_cast<uint16_t>(LaxNumber(ExtractWord(" ", text, 1)));
    dt.Month = static_cast<uint16_t>(MonthFromName(ExtractWord(" ", text, 2)));
    year2 = LaxNumber(ExtractWord(" ", text, 3));
    std::string_view time = drop(text, at(11) == ' ' ? 11 : 10);
    dt.Hour = static_cast<uint16_t>(LaxNumber(ExtractWord(":", time, 1)));
    dt.Min = static_cast<uint16_t>(LaxNumber(ExtractWord(":", time, 2)));
    dt.Sec = static_cast<uint16_t>(LaxNumber(ExtractWord(": ", time, 3)));
  } else if (at(4) == ' ') {
    std::string_view rest = drop(text, 4);
    dt.Day = static_cast<uint16_t>(LaxNumber(ExtractWord(" ", rest, 1)));
    dt.Month = static_cast<uint16_t>(MonthFromName(ExtractWord(" ", rest, 2)));
    year2 = LaxNumber(ExtractWord(" ", rest, 3));
    std::string_view time = drop(rest, 10);
    dt.Hour = static_cast<uint16_t>(LaxNumber(ExtractWord(":", time, 1)));
    dt.Min = static_cast<uint16_t>(LaxNumber(ExtractWord(":", time, 2)));
  } else if (at(3) == '-') {
    std::string s(text);
    std::replace(s.begin(), s.end(), '-', ' ');
    std::replace(s.begin(), s.end(), ':', ' ');
    dt.Day = static_cast<uint16_t>(LaxNumber(ExtractWord(" ", s, 1)));
    dt.Month = static_cast<uint16_t>(LaxNumber(ExtractWord(" ", s, 2)));
    year2 = LaxNumber(ExtractWord(" ", s, 3));
    dt.Hour = static_cast<uint16_t>(LaxNumber(ExtractWord(" ", s, 4)));
    dt.Min = static_cast<uint16_t>(LaxNumber(ExtractWord(" ", s, 5)));
    dt.Sec = static_cast<uint16_t>(LaxNumber(ExtractWord(" ", s, 6)));
  }
  dt.Year = static_cast<uint16_t>(Year2To4(year2));
}

}  // namespace kw
