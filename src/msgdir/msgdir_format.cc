// The *.MSG header record and its date texts.
#include "msgdir/msgdir_format.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "msgbase/le.h"
#include "msgbase/message_base.h"

namespace kw {

namespace {

constexpr int kFromOffset = 0;
constexpr int kToOffset = 36;
constexpr int kSubjectOffset = 72;
constexpr int kDateTimeOffset = 144;

// At least two digits, a leading zero when needed.
std::string TwoDigits(int v) {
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
  std::memcpy(FromName, p + kFromOffset, sizeof FromName);
  std::memcpy(ToName, p + kToOffset, sizeof ToName);
  std::memcpy(Subject, p + kSubjectOffset, sizeof Subject);
  std::memcpy(DateTime, p + kDateTimeOffset, sizeof DateTime);
  TimesRead = LoadU16(p + 164);
  DestNode = LoadI16(p + 166);
  OrigNode = LoadI16(p + 168);
  Cost = LoadU16(p + 170);
  OrigNet = LoadI16(p + 172);
  DestNet = LoadI16(p + 174);
  DateWritten = LoadU32(p + 176);
  DateArrived = LoadU32(p + 180);
  ReplyTo = LoadU16(p + 184);
  Attr = LoadU16(p + 186);
  NextReply = LoadU16(p + 188);
}

void MsgHeader::Encode(uint8_t* p) const {
  std::memcpy(p + kFromOffset, FromName, sizeof FromName);
  std::memcpy(p + kToOffset, ToName, sizeof ToName);
  std::memcpy(p + kSubjectOffset, Subject, sizeof Subject);
  std::memcpy(p + kDateTimeOffset, DateTime, sizeof DateTime);
  StoreU16(p + 164, TimesRead);
  StoreI16(p + 166, DestNode);
  StoreI16(p + 168, OrigNode);
  StoreU16(p + 170, Cost);
  StoreI16(p + 172, OrigNet);
  StoreI16(p + 174, DestNet);
  StoreU32(p + 176, DateWritten);
  StoreU32(p + 180, DateArrived);
  StoreU16(p + 184, ReplyTo);
  StoreU16(p + 186, Attr);
  StoreU16(p + 188, NextReply);
}

std::string MsgHeaderText(const MsgHeader& h, MsgTextField field) {
  uint8_t raw[MsgHeader::kSize];
  h.Encode(raw);
  int offset = kFromOffset;
  switch (field) {
    case MsgTextField::kFrom:
      offset = kFromOffset;
      break;
    case MsgTextField::kTo:
      offset = kToOffset;
      break;
    case MsgTextField::kSubject:
      offset = kSubjectOffset;
      break;
    case MsgTextField::kDateTime:
      offset = kDateTimeOffset;
      break;
  }
  const uint8_t* start = raw + offset;
  const uint8_t* end = raw + MsgHeader::kSize;
  const uint8_t* nul = std::find(start, end, uint8_t{0});
  std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(nul - start), kMaxStr);
  return std::string(reinterpret_cast<const char*>(start), len);
}

void SetMsgHeaderText(MsgHeader& h, MsgTextField field, std::string_view s) {
  uint8_t* dst = h.FromName;
  std::size_t max_chars = 35;
  switch (field) {
    case MsgTextField::kFrom:
      dst = h.FromName;
      max_chars = 35;
      break;
    case MsgTextField::kTo:
      dst = h.ToName;
      max_chars = 35;
      break;
    case MsgTextField::kSubject:
      dst = h.Subject;
      max_chars = 71;
      break;
    case MsgTextField::kDateTime:
      dst = h.DateTime;
      max_chars = 19;
      break;
  }
  std::size_t n = std::min(s.size(), max_chars);
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}

uint16_t MapMsgAttr(uint32_t attr) {
  switch (attr) {
    case AttrPrivate:
    case AttrCrash:
    case AttrReceived:
    case AttrSent:
    case AttrFileAttach:
    case AttrInTransit:
    case AttrOrphan:
    case AttrKillSent:
    case AttrLocal:
    case AttrHold:
      return static_cast<uint16_t>(attr);
    case AttrFileRequest:
    case AttrReceiptRequest:
    case AttrIsReceipt:
    case AttrAuditRequest:
    case AttrUpdateRequest:
      return static_cast<uint16_t>(attr << 1);
    default:
      return 0;
  }
}

// Numbers out of their ranges still get at least two digits; the text is cut
// to the 19 characters the field holds, so it always ends in a NUL.
std::string FormatMsgDate(const DateTimeRec& dt) {
  std::string s = TwoDigits(dt.Day) + " " + MonthName(dt.Month) + " " +
                  TwoDigits(YearTo2(dt.Year)) + "  " + TwoDigits(dt.Hour) + ":" +
                  TwoDigits(dt.Min) + ":" + TwoDigits(dt.Sec);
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
