// The origin and destination addresses of a message text (its MSGID, INTL,
// FMPT and TOPT lines) and the origin line.
#include <charconv>
#include <string>
#include <string_view>

#include "msgbase/address.h"
#include "msgbase/fast_parse.h"
#include "msgbase/message_base.h"
#include "msgbase/text.h"
#include "msgbase/text_lines.h"

namespace kw {

using namespace lines;

namespace lines {

void AppendAddr(std::string& out, const FtnAddress& a) {
  char buf[8];
  auto put = [&](int16_t v) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
  };
  put(a.Zone);
  out += ':';
  put(a.Net);
  out += '/';
  put(a.Node);
  if (a.Point != 0) {
    out += '.';
    put(a.Point);
  }
}

// A netmail address line applied to a: INTL's word intl_word gives zone,
// net and node, the point line (point_name) the point.
void NetmailPartsFromLine(std::string_view line, int intl_word, std::string_view point_name,
                          FtnAddress& a) {
  if (line.starts_with(kIntl)) {
    const int16_t point = a.Point;
    (void)ParseAddr(SpaceWord(line, intl_word), a);
    a.Point = point;
  } else if (line.starts_with(point_name)) {
    StrToInt16Lax(SpaceWord(line, 2), a.Point);
  }
}

void OrigFromLine(std::string_view line, FtnAddress& a) {
  if (line.empty() || line[0] != kControl) return;
  if (line.starts_with(kMsgId)) (void)ParseAddr(SpaceWord(line, 2), a);
  NetmailPartsFromLine(line, 3, kFmpt, a);
}

}  // namespace lines

namespace {

constexpr std::size_t kOriginWidth = 79;

// The control lines of a netmail message that carry its addresses: INTL
// with both, and the point line (FMPT or TOPT, point_name) with point, or
// none for point 0.
void SetNetmailLines(MessageBase& b, const FtnAddress& dest, const FtnAddress& orig,
                     std::string_view point_name, int16_t point) {
  b.SetKludge(std::string(kIntl),
              std::string(kIntl) + " " + AddrToStr3D(dest) + " " + AddrToStr3D(orig));
  const std::string name(point_name);
  if (point == 0) {
    b.DelKludge(name);
  } else {
    b.SetKludge(name, name + " " + IntToStr(point));
  }
}

}  // namespace

void MessageBase::ScanOrigKludge(const std::string& line, FtnAddress& a) {
  OrigFromLine(line, a);
}

void MessageBase::ScanDestKludge(const std::string& line, FtnAddress& a) {
  if (line.empty() || line[0] != kControl) return;
  NetmailPartsFromLine(line, 2, kTopt, a);
}

// Every line of the text is read; the first one and every control line are
// scanned, in text order, so the last line that sets a part of an address
// wins.
namespace {

// Runs scan(line) over the first line and every control line of a
// MemoryStream text, leaving the stream where the line walk would; false
// for any other stream.
template <typename F>
bool ScanTextInPlace(StreamBase& s, F scan) {
  std::string scratch;
  std::string_view t;
  if (!TextBytes(s, scratch, t)) return false;
  std::string line;
  constexpr std::size_t kLimit = kStringLine - 1u;
  ForEachControlStart(t, [&](std::size_t p) {
    line.assign(StoredLine(t, p, kLimit));
    scan(line);
    return true;
  });
  s.Seek(static_cast<int32_t>(t.size()));
  return true;
}

}  // namespace

// A stored line starts with one of the names exactly when the text does at
// the line's start, as no name holds a line end or a NUL and each is far
// shorter than the stored 255 bytes; the other lines change nothing, so
// only these are cut out of the text, and in place.
bool MessageBase::ScanOrigInPlace(FtnAddress& a) {
  if (text_ == nullptr) return false;
  std::string_view t;
  if (!TextBytes(*text_, scratch_text_, t)) return false;
  constexpr std::size_t kLimit = kStringLine - 1u;
  ForEachControlStart(t, [&](std::size_t p) {
    if (OrigLineAt(t.substr(p))) OrigFromLine(StoredLine(t, p, kLimit), a);
    return true;
  });
  text_->Seek(static_cast<int32_t>(t.size()));
  return true;
}

namespace {

// Applies scan to every line the address scans look at (the first line and
// every control line, in text order): in place over a loaded memory text, or
// line by line over any other stream.
template <typename F>
void ScanAddressLines(StreamBase& s, F scan) {
  if (ScanTextInPlace(s, scan)) return;
  char buf[kStringLine];
  std::string line;
  bool first = true;
  ForEachLine(s, buf, kStringLine, [&](int32_t, int32_t) {
    if (first || buf[0] == kControl) {
      line.assign(buf, StrLen(buf));
      scan(line);
    }
    first = false;
    return true;
  });
}

}  // namespace

void MessageBase::GetOrigAddr(FtnAddress& a) {
  if (text_ == nullptr) return;
  ScanAddressLines(*text_, [&](const std::string& line) { ScanOrigKludge(line, a); });
}

void MessageBase::GetDestAddr(FtnAddress& a) {
  if (text_ == nullptr) return;
  ScanAddressLines(*text_, [&](const std::string& line) { ScanDestKludge(line, a); });
}

void MessageBase::GetAddrs(FtnAddress& orig, FtnAddress& dest) {
  if (text_ == nullptr) return;
  ScanAddressLines(*text_, [&](const std::string& line) {
    ScanOrigKludge(line, orig);
    ScanDestKludge(line, dest);
  });
}

void MessageBase::ClearedOrigAddr(FtnAddress& a) {
  ClearAddr(a);
  if (ScanOrigInPlace(a)) return;
  MessageBase::GetOrigAddr(a);
}

void MessageBase::ClearedDestAddr(FtnAddress& a) {
  ClearAddr(a);
  MessageBase::GetDestAddr(a);
}

void MessageBase::ClearedAddrs(FtnAddress& orig, FtnAddress& dest) {
  ClearAddr(orig);
  ClearAddr(dest);
  MessageBase::GetAddrs(orig, dest);
}

// The new MSGID line is built in scratch strings of this object, as every
// loaded JAM message passes through here.
void MessageBase::SetOrigAddr(const FtnAddress& a, bool new_serial) {
  const std::string name(kMsgId);
  std::string& old = scratch_old_;
  std::string& line = scratch_line_;
  const bool keep = !new_serial && FindKludge(name, old);
  line.assign(name);
  line += ' ';
  AppendAddr(line, a);
  line += ' ';
  if (keep) {
    line += SpaceWord(old, 3);
  } else {
    // Without new_serial the line is made up for a loaded message.
    line += new_serial ? NewMsgIdSerial() : StandInMsgIdSerial();
  }
  // The search just made found the line SetKludge would find again; when
  // it holds the new line already, SetKludge would change nothing but the
  // position (the end of the text).
  std::string_view t;
  if (keep && line.size() <= kMaxStr && TextBytes(*text_, scratch_text_, t) &&
      kludge_next_ - kludge_start_ == static_cast<int64_t>(line.size()) + 1 &&
      t.substr(static_cast<std::size_t>(kludge_start_), line.size()) == line &&
      t[static_cast<std::size_t>(kludge_start_) + line.size()] == '\r') {
    text_->Seek(static_cast<int32_t>(t.size()));
    text_->Truncate();
  } else {
    SetKludge(name, line);
  }
  if (!TestFlag(kFlagNetmail)) return;
  FtnAddress dest;
  GetDestAddr(dest);
  SetNetmailLines(*this, dest, a, kFmpt, a.Point);
}

void MessageBase::SetDestAddr(const FtnAddress& a) {
  if (!TestFlag(kFlagNetmail)) return;
  FtnAddress orig;
  GetOrigAddr(orig);
  SetNetmailLines(*this, a, orig, kTopt, a.Point);
}

void MessageBase::SetAddrs(const FtnAddress& orig, const FtnAddress& dest, bool new_serial) {
  SetOrigAddr(orig, new_serial);
  SetDestAddr(dest);
}

// The text is cut so that the whole line stays within 79 characters.
void MessageBase::WriteOrigin(const FtnAddress& a, const std::string& text) {
  static constexpr std::size_t kLead = 11;  // " * Origin: "
  std::string s = " * Origin:  (" + AddrToStr(a) + ")";
  if (s.size() < kOriginWidth) s.insert(kLead, text, 0, kOriginWidth - s.size());
  WriteLine(s);
}

}  // namespace kw
