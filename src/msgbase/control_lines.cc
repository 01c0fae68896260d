// The message text as lines, and the control lines in it: finding, replacing,
// deleting and inserting them, the origin and destination addresses of the
// MSGID, INTL, FMPT and TOPT lines, and the origin line.
//
// Line model: a line ends at a CR or a LF; a LF right after that end belongs
// to it (CR LF and LF LF are one end each, LF CR two). A control line starts
// with the byte 1 and is found by its leading characters, case-sensitively.
//
// A NUL byte inside a line ends the text returned for that line; the bytes
// after it, up to the line end, are skipped like bytes beyond the buffer, so
// the NUL never moves a line boundary.
//
// Scans of a MemoryStream text (every loaded message) run over its bytes in
// place: the address scans and the search for a name that starts with the
// byte 1 look only at the first line and at lines that start with the byte
// 1, found with memchr. A byte 1 other than the first byte of the text
// starts a line exactly when the byte before it is a CR or a LF. Results,
// the stream position afterwards and the remembered line positions are
// those of the line-by-line walk, which serves every other stream.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <typeinfo>

#include "msgbase/address.h"
#include "msgbase/fast_parse.h"
#include "msgbase/message_base.h"
#include "msgbase/text.h"
#include "msgbase/text_scan.h"

namespace kw {

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr char kControl = 1;
constexpr int32_t kChunk = 256;
constexpr uint16_t kStringLine = 256;  // ReadLine: at most 255 characters
constexpr uint16_t kKludgeLine = 255;  // FindKludge: at most 254 characters
constexpr uint16_t kWideLine = 16384;  // SetKludge, DelKludge, KludgeEndPos

constexpr std::string_view kMsgId = "\x01MSGID:";
constexpr std::string_view kIntl = "\x01INTL";
constexpr std::string_view kFmpt =
    "\x01"
    "FMPT";
constexpr std::string_view kTopt = "\x01TOPT";
constexpr std::size_t kOriginWidth = 79;

// Reads the line that starts at pos (where the stream stands), storing at
// most max_len - 1 characters and a NUL in buf. The stream is left at the
// returned position: just after the line end, or at size. With max_len 0
// buf is not touched at all.
int32_t ReadLineAt(StreamBase& s, int32_t pos, int32_t size, char* buf, uint16_t max_len) {
  const std::size_t limit = max_len > 0 ? max_len - 1u : 0;
  std::size_t len = 0;
  bool ended = max_len == 0;  // nothing more is stored (NUL seen or no room)
  uint8_t chunk[kChunk];
  while (pos < size) {
    const int32_t n = std::min(kChunk, size - pos);
    s.Read(chunk, static_cast<uint16_t>(n));
    int32_t body = 0;
    while (body < n && chunk[body] != kCr && chunk[body] != kLf)
      ++body;
    if (!ended && len < limit) {
      std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(body), limit - len);
      if (const void* nul = std::memchr(chunk, 0, take)) {
        take = static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - chunk);
        ended = true;
      }
      std::memcpy(buf + len, chunk, take);
      len += take;
    }
    if (body < n) {
      int32_t next = pos + body + 1;
      int32_t stream_pos = pos + n;
      if (next < size) {
        uint8_t after = 0;
        if (body + 1 < n) {
          after = chunk[body + 1];
        } else {
          s.Read(&after, 1);
          ++stream_pos;
        }
        if (after == kLf) ++next;
      }
      if (stream_pos != next) s.Seek(next);
      pos = next;
      break;
    }
    pos += n;
  }
  if (max_len > 0) buf[len] = '\0';
  return pos;
}

// Calls f(line_start, next_line_start) for each line from the start of the
// text, with the line in buf, until f returns false or the text ends.
template <typename F>
void ForEachLine(StreamBase& s, char* buf, uint16_t max_len, F f) {
  s.Seek(0);
  const int32_t size = s.GetSize();
  int32_t pos = 0;
  while (pos < size) {
    const int32_t start = pos;
    pos = ReadLineAt(s, pos, size, buf, max_len);
    if (!f(start, pos)) return;
  }
}

// The whole text of a MemoryStream, in place when it lies in one block,
// else copied into scratch; false for any other stream.
bool TextBytes(StreamBase& s, std::string& scratch, std::string_view& text) {
  // MemoryStream is final: comparing the dynamic type is exact and cheaper
  // than a cast.
  if (typeid(s) != typeid(MemoryStream)) return false;
  auto* m = static_cast<MemoryStream*>(&s);
  const int32_t size = m->Size();
  if (const uint8_t* p = m->Contiguous()) {
    text = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(size));
    return true;
  }
  scratch.resize(static_cast<std::size_t>(std::max(size, 0)));
  m->Seek(0);
  ReadFully(*m, scratch.data(), scratch.size());
  text = scratch;
  return true;
}

// The end of the line that starts at start (its CR or LF, or the size) and
// the start of the next line.
struct LineSpan {
  std::size_t end;
  std::size_t next;
};

LineSpan SpanAt(std::string_view t, std::size_t start) {
  const std::size_t size = t.size();
  std::size_t end = size;
  if (const void* cr = std::memchr(t.data() + start, kCr, size - start))
    end = static_cast<std::size_t>(static_cast<const char*>(cr) - t.data());
  if (const void* lf = std::memchr(t.data() + start, kLf, end - start))
    end = static_cast<std::size_t>(static_cast<const char*>(lf) - t.data());
  std::size_t next = end < size ? end + 1 : size;
  if (end < size && next < size && static_cast<uint8_t>(t[next]) == kLf) ++next;
  return {end, next};
}

// What ReadLineAt stores of the line [start, end): at most limit bytes, up
// to the first NUL.
std::string_view LineText(std::string_view t, std::size_t start, std::size_t end,
                          std::size_t limit) {
  std::string_view line = t.substr(start, std::min(end - start, limit));
  const std::size_t nul = line.find('\0');
  return nul == std::string_view::npos ? line : line.substr(0, nul);
}

// The end of the line starting at start, looking no further than limit
// bytes for it when only the stored text is needed. Eight bytes are tested
// at a time for a CR or a LF.
std::size_t EndWithin(std::string_view t, std::size_t start, std::size_t limit) {
  const std::size_t stop = std::min(t.size(), start + std::min(limit, t.size()));
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  std::size_t i = start;
  for (; i + 8 <= stop; i += 8) {
    uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    const uint64_t cr = w ^ (kOnes * kCr);
    const uint64_t lf = w ^ (kOnes * kLf);
    if ((((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHighs) break;
  }
  while (i < stop && t[i] != '\r' && t[i] != '\n')
    ++i;
  return i;
}

// Calls f(start) for the first line and for every later line that starts
// with the byte 1, in text order, until f returns false. Returns the start
// of the last line visited (0 when none).
template <typename F>
std::size_t ForEachControlStart(std::string_view t, F f) {
  if (t.empty()) return 0;
  std::size_t p = 0;
  std::size_t last = 0;
  const char* data = t.data();
  for (;;) {
    last = p;
    if (!f(p)) return last;
    std::size_t from = p + 1;
    for (;;) {
      if (from >= t.size()) return last;
      const void* hit = std::memchr(data + from, kControl, t.size() - from);
      if (hit == nullptr) return last;
      p = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      if (p > 0 && (data[p - 1] == '\r' || data[p - 1] == '\n')) break;
      from = p + 1;
    }
  }
}

void WriteLineTo(StreamBase& s, const char* p, std::size_t n) {
  WriteFully(s, p, n);
  const char cr = static_cast<char>(kCr);
  s.Write(&cr, 1);
}

// Replaces the bytes [start, next) by line and a CR (nothing when line is
// null) and closes the gap or moves the rest of the text behind it.
void Splice(StreamBase& s, int32_t start, int32_t next, const char* line) {
  const int32_t size = s.GetSize();
  std::string tail;
  if (size > next) {
    tail.resize(static_cast<std::size_t>(size - next));
    s.Seek(next);
    ReadFully(s, tail.data(), tail.size());
  }
  s.Seek(start);
  if (line != nullptr) WriteLineTo(s, line, StrLen(line));
  WriteFully(s, tail.data(), tail.size());
  s.Truncate();
}

// Appends AddrToStr(a): Z:N/F, and .P for a point.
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

// A library string as a NUL-terminated text: at most 255 bytes, ending at
// an embedded NUL if there is one.
const char* AsText(const std::string& s, std::string& cut) {
  if (s.size() <= kMaxStr) return s.c_str();
  cut = s.substr(0, kMaxStr);
  return cut.c_str();
}

}  // namespace

void MessageBase::ReadLineP(char* buf, uint16_t max_len) {
  if (max_len > 0) buf[0] = '\0';
  if (text_ == nullptr) return;
  const int32_t pos = text_->GetPos();
  const int32_t size = text_->GetSize();
  if (pos < 0 || pos >= size) return;
  ReadLineAt(*text_, pos, size, buf, max_len);
}

void MessageBase::ReadLine(std::string& s) {
  char buf[kStringLine];
  ReadLineP(buf, kStringLine);
  s.assign(buf, StrLen(buf));
}

void MessageBase::WriteLineP(const char* p) {
  if (text_ != nullptr) WriteLineTo(*text_, p, StrLen(p));
}

void MessageBase::WriteLine(const std::string& s) {
  if (text_ != nullptr) WriteLineTo(*text_, s.data(), std::min(s.size(), kMaxStr));
}

namespace {

// Where a search of a text for a control line ends: found, or the last line
// of the text, where the line walk stops; that line's stored text, its start
// and the start of the line after it.
struct KludgeHit {
  bool found = false;
  std::string_view line;
  std::size_t start = 0;
  std::size_t next = 0;
};

// Whether a name can start a line stored in at most limit bytes: not when
// it holds a line end or is longer than that.
bool NameCanMatch(std::string_view name, std::size_t limit) {
  return name.size() <= limit && name.find_first_of(std::string_view("\r\n", 2)) == name.npos;
}

// The last line of the non-empty text t, walking on from the line at from.
KludgeHit LastLine(std::string_view t, std::size_t from, std::size_t limit) {
  std::size_t start = from;
  LineSpan span = SpanAt(t, start);
  while (span.next < t.size()) {
    start = span.next;
    span = SpanAt(t, start);
  }
  return {false, LineText(t, start, span.end, limit), start, span.next};
}

// The first line of the non-empty text t whose stored text (at most limit
// bytes) starts with name, which starts with the byte 1; else the last line.
KludgeHit FindControlLine(std::string_view t, std::string_view name, std::size_t limit) {
  // A stored line starts with the name when its first bytes are the name's.
  const bool can_match = NameCanMatch(name, limit);
  KludgeHit hit;
  // The first line is visited whatever it starts with; it can match only
  // when it starts with the byte 1 too.
  const std::size_t last = ForEachControlStart(t, [&](std::size_t p) {
    hit.found = can_match && t.substr(p).starts_with(name);
    if (hit.found) hit.line = LineText(t, p, EndWithin(t, p, limit), limit);
    return !hit.found;
  });
  if (!hit.found) return LastLine(t, last, limit);
  hit.start = last;
  hit.next = SpanAt(t, last).next;
  return hit;
}

}  // namespace

// A name that starts with the byte 1 is searched for over a memory text in
// place; any other name, or any other stream, is walked line by line. Both
// leave the same results: the line found or, when none is, the last line
// in buf; kludge_start_ at that line; kludge_next_ after the line found.
bool MessageBase::FindKludgeP(const char* name, char* buf, uint16_t max_len) {
  if (max_len > 0) buf[0] = '\0';
  if (text_ == nullptr) return false;
  const std::size_t n = StrLen(name);
  std::string scratch;
  std::string_view t;
  if (n > 0 && name[0] == kControl && max_len > 0 && TextBytes(*text_, scratch, t))
    return FindKludgeIn(t, std::string_view(name, n), buf, max_len);
  return WalkForKludge(name, n, buf, max_len);
}

bool MessageBase::FindKludgeIn(std::string_view t, std::string_view name, char* buf,
                               uint16_t max_len) {
  if (t.empty()) {
    text_->Seek(0);
    return false;
  }
  const KludgeHit hit = FindControlLine(t, name, max_len - 1u);
  std::memcpy(buf, hit.line.data(), hit.line.size());
  buf[hit.line.size()] = '\0';
  kludge_start_ = static_cast<int32_t>(hit.start);
  if (hit.found) kludge_next_ = static_cast<int32_t>(hit.next);
  text_->Seek(static_cast<int32_t>(hit.found ? hit.next : t.size()));
  return hit.found;
}

bool MessageBase::WalkForKludge(const char* name, std::size_t n, char* buf, uint16_t max_len) {
  bool found = false;
  ForEachLine(*text_, buf, max_len, [&](int32_t start, int32_t next) {
    kludge_start_ = start;
    if (n == 0 || (max_len > 0 && std::strncmp(buf, name, n) == 0)) {
      kludge_next_ = next;
      found = true;
    }
    return !found;
  });
  return found;
}

bool MessageBase::FindKludge(const std::string& name, std::string& line) {
  char buf[kKludgeLine + 1];
  std::string cut;
  const bool found = FindKludgeP(AsText(name, cut), buf, kKludgeLine);
  line.assign(buf, StrLen(buf));
  return found;
}

void MessageBase::SetKludgeP(const char* name, const char* line) {
  if (text_ == nullptr) return;
  char buf[kWideLine];
  if (FindKludgeP(name, buf, kWideLine)) {
    // Rewriting a line with its own bytes (a loaded JAM message gets its
    // MSGID line set again) changes nothing but what the splice would leave:
    // the position at the end and the stream cut there.
    std::string scratch;
    std::string_view t;
    const std::size_t len = StrLen(line);
    const auto start = static_cast<std::size_t>(kludge_start_);
    if (TextBytes(*text_, scratch, t) &&
        kludge_next_ - kludge_start_ == static_cast<int64_t>(len) + 1 &&
        t.substr(start, len) == std::string_view(line, len) && t[start + len] == '\r') {
      text_->Seek(static_cast<int32_t>(t.size()));
      text_->Truncate();
      return;
    }
    Splice(*text_, kludge_start_, kludge_next_, line);
  } else {
    AddKludgeP(line);
  }
}

void MessageBase::SetKludge(const std::string& name, const std::string& line) {
  std::string name_cut;
  std::string line_cut;
  SetKludgeP(AsText(name, name_cut), AsText(line, line_cut));
}

void MessageBase::DelKludgeP(const char* name) {
  if (text_ == nullptr) return;
  char buf[kWideLine];
  if (FindKludgeP(name, buf, kWideLine)) Splice(*text_, kludge_start_, kludge_next_, nullptr);
}

void MessageBase::DelKludge(const std::string& name) {
  std::string cut;
  DelKludgeP(AsText(name, cut));
}

// When the text ends inside the control block without a line end, the last
// line is closed with a CR first, so the new line does not run into it.
void MessageBase::AddKludgeP(const char* line) {
  if (text_ == nullptr) return;
  const int32_t p = KludgeEndPos();
  if (p == text_->GetSize()) {
    if (p > 0) {
      uint8_t last = 0;
      text_->Seek(p - 1);
      text_->Read(&last, 1);
      if (last != kCr && last != kLf) {
        const char cr = static_cast<char>(kCr);
        text_->Write(&cr, 1);
      }
    }
    text_->Seek(text_->GetSize());
    WriteLineP(line);
  } else {
    Splice(*text_, p, p, line);
  }
}

void MessageBase::AddKludge(const std::string& line) {
  std::string cut;
  AddKludgeP(AsText(line, cut));
}

// After the control block; after the one leading line when the block follows
// it; at the end when the text ends inside the block; else at 0.
int32_t MessageBase::KludgeEndPos() {
  if (text_ == nullptr) return 0;
  char buf[kWideLine];
  int32_t result = text_->GetSize();
  bool seen_control = false;
  int leading = 0;
  ForEachLine(*text_, buf, kWideLine, [&](int32_t start, int32_t) {
    if (buf[0] == kControl) {
      seen_control = true;
    } else if (seen_control) {
      result = start;
      return false;
    } else if (++leading > 1) {
      return false;
    }
    return true;
  });
  return seen_control ? result : 0;
}

namespace {

// What ScanOrigKludge does with one line.
void ScanOrigLine(std::string_view line, FtnAddress& a) {
  if (line.empty() || line[0] != kControl) return;
  if (line.starts_with(kMsgId)) (void)ParseAddr(SpaceWord(line, 2), a);
  if (line.starts_with(kIntl)) {
    const int16_t point = a.Point;
    (void)ParseAddr(SpaceWord(line, 3), a);
    a.Point = point;
  } else if (line.starts_with(kFmpt)) {
    StrToInt16Lax(SpaceWord(line, 2), a.Point);
  }
}

}  // namespace

void MessageBase::ScanOrigKludge(const std::string& line, FtnAddress& a) {
  ScanOrigLine(line, a);
}

void MessageBase::ScanDestKludge(const std::string& line, FtnAddress& a) {
  if (line.empty() || line[0] != kControl) return;
  if (line.starts_with(kIntl)) {
    const int16_t point = a.Point;
    (void)ParseAddr(SpaceWord(line, 2), a);
    a.Point = point;
  } else if (line.starts_with(kTopt)) {
    StrToInt16Lax(SpaceWord(line, 2), a.Point);
  }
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
    line.assign(LineText(t, p, EndWithin(t, p, kLimit), kLimit));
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
    const std::string_view rest = t.substr(p);
    if (rest.starts_with(kMsgId) || rest.starts_with(kIntl) || rest.starts_with(kFmpt))
      ScanOrigLine(LineText(t, p, EndWithin(t, p, kLimit), kLimit), a);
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

void MessageBase::ClearedOrigAddr(FtnAddress& a, bool shared_scan) {
  ClearAddr(a);
  if (shared_scan && ScanOrigInPlace(a)) return;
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
  SetKludge(std::string(kIntl),
            std::string(kIntl) + " " + AddrToStr3D(dest) + " " + AddrToStr3D(a));
  if (a.Point == 0) {
    DelKludge(std::string(kFmpt));
  } else {
    SetKludge(std::string(kFmpt), std::string(kFmpt) + " " + IntToStr(a.Point));
  }
}

void MessageBase::SetDestAddr(const FtnAddress& a) {
  if (!TestFlag(kFlagNetmail)) return;
  FtnAddress orig;
  GetOrigAddr(orig);
  SetKludge(std::string(kIntl),
            std::string(kIntl) + " " + AddrToStr3D(a) + " " + AddrToStr3D(orig));
  if (a.Point == 0) {
    DelKludge(std::string(kTopt));
  } else {
    SetKludge(std::string(kTopt), std::string(kTopt) + " " + IntToStr(a.Point));
  }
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

// ---- The statistics scan over a text in memory

namespace {

// FindKludge's name: cut at 255 bytes, then at a NUL.
std::string_view KludgeName(const std::string& name) {
  const std::string_view cut = std::string_view(name).substr(0, kMaxStr);
  return cut.substr(0, std::min(cut.size(), cut.find('\0')));
}

// A MSGID line that stands in the text in place of the control line starting
// at `at` (replace), or before the lines starting at or after `at`. Its
// address, the text of origin, reads back as origin in all four parts, so
// no line before it changes the address; text is set only when the name may
// match the line.
struct ExtraLine {
  bool active = false;
  bool replace = false;
  std::size_t at = 0;
  FtnAddress origin;
  bool may_match = false;
  std::string_view text;  // the line without its end, at most 255 bytes
};

// The origin scan and the search for name over the control lines of t in
// text order, with extra in its place; found_extra tells that the line
// found is extra (line is then left alone).
void ScanLines(std::string_view t, const ExtraLine& extra, std::string_view name, FtnAddress& orig,
               std::string& line, bool& found, bool& found_extra) {
  constexpr std::size_t kOrigLimit = kStringLine - 1u;
  constexpr std::size_t kFindLimit = kKludgeLine - 1u;
  const bool can_match = NameCanMatch(name, kFindLimit);
  found = false;
  found_extra = false;
  bool extra_done = !extra.active;
  auto apply_extra = [&] {
    extra_done = true;
    orig = extra.origin;
    if (!found && can_match && extra.may_match && extra.text.starts_with(name)) {
      found = true;
      found_extra = true;
    }
  };
  ForEachControlStart(t, [&](std::size_t p) {
    if (!extra_done && p >= extra.at) {
      apply_extra();
      if (extra.replace && p == extra.at) return true;
    }
    if (t[p] != kControl) return true;
    const std::string_view rest = t.substr(p);
    if (!found && can_match && rest.starts_with(name)) {
      found = true;
      line.assign(LineText(t, p, EndWithin(t, p, kFindLimit), kFindLimit));
    }
    if (extra_done &&
        (rest.starts_with(kMsgId) || rest.starts_with(kIntl) || rest.starts_with(kFmpt)))
      ScanOrigLine(LineText(t, p, EndWithin(t, p, kOrigLimit), kOrigLimit), orig);
    return true;
  });
  if (!extra_done) apply_extra();
}

// KludgeEndPos over t.
std::size_t KludgeEndIn(std::string_view t) {
  std::size_t result = t.size();
  bool seen_control = false;
  int leading = 0;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const std::size_t start = pos;
    pos = SpanAt(t, start).next;
    if (t[start] == kControl) {
      seen_control = true;
    } else if (seen_control) {
      result = start;
      break;
    } else if (++leading > 1) {
      break;
    }
  }
  return seen_control ? result : 0;
}

}  // namespace

bool ScanNameFits(const std::string& name) {
  const std::string_view n = KludgeName(name);
  return !n.empty() && n[0] == kControl;
}

void ScanText(std::string_view t, const std::string& name, FtnAddress& orig, std::string& line,
              bool& found) {
  bool found_extra = false;
  ScanLines(t, ExtraLine{}, KludgeName(name), orig, line, found, found_extra);
}

// SetOrigAddr's new line: "\x01MSGID: ", the address, a space and the old
// line's third word or a new serial, cut to 255 bytes. It is built only when
// the name may match it; a line added without a serial yet holds a stand-in
// of the same length, which the search tests only when the name ends before
// the serial.
void ScanTextWithOrigin(std::string_view t, const FtnAddress& origin, const std::string& name,
                        FtnAddress& orig, std::string& line, bool& found, std::string& scratch) {
  constexpr std::size_t kFindLimit = kKludgeLine - 1u;
  constexpr std::string_view kLead = "\x01MSGID: ";
  constexpr std::string_view kStandIn = "00000000";
  std::size_t msgid = std::string_view::npos;
  ForEachControlStart(t, [&](std::size_t p) {
    if (!t.substr(p).starts_with(kMsgId)) return true;
    msgid = p;
    return false;
  });
  ExtraLine extra;
  extra.active = true;
  extra.origin = origin;
  extra.replace = msgid != std::string_view::npos;
  extra.at = extra.replace ? msgid : KludgeEndIn(t);
  const std::string_view wanted = KludgeName(name);
  extra.may_match = wanted.starts_with(kLead) || kLead.starts_with(wanted);
  std::string& new_line = scratch;
  bool stand_in = false;
  if (extra.may_match) {
    new_line.assign(kLead);
    AppendAddr(new_line, origin);
    new_line += ' ';
    if (extra.replace) {
      new_line += SpaceWord(LineText(t, msgid, EndWithin(t, msgid, kFindLimit), kFindLimit), 3);
    } else {
      stand_in = wanted.size() <= new_line.size() || !wanted.starts_with(new_line);
      new_line += stand_in ? kStandIn : std::string_view(StandInMsgIdSerial());
    }
    if (new_line.size() > kMaxStr) new_line.resize(kMaxStr);
    extra.text = new_line;
  }
  bool found_extra = false;
  ScanLines(t, extra, wanted, orig, line, found, found_extra);
  if (!found_extra) return;
  if (stand_in)
    new_line.replace(new_line.size() - kStandIn.size(), kStandIn.size(), StandInMsgIdSerial());
  line.assign(new_line, 0, std::min(new_line.size(), kFindLimit));
}

}  // namespace kw
