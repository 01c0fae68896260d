// The pieces that the text lines, the control lines, the addresses and the
// text scan of a message share: the line model and its walks, over any
// stream and in place over the bytes of a memory text.
//
// Line model: a line ends at a CR or a LF; a LF right after that end belongs
// to it (CR LF and LF LF are one end each, LF CR two). A control line starts
// with the byte 1 and is found by its leading characters, case-sensitively.
//
// A NUL byte inside a line ends the text returned for that line; the bytes
// after it, up to the line end, are skipped like bytes beyond the buffer, so
// the NUL never moves a line boundary.
//
// Walks of a MemoryStream text (every loaded message) run over its bytes in
// place: they look only at the first line and at lines that start with the
// byte 1, found with memchr. A byte 1 other than the first byte of the text
// starts a line exactly when the byte before it is a CR or a LF. Results,
// the stream position afterwards and the remembered line positions are
// those of the line-by-line walk, which serves every other stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "msgbase/address.h"
#include "msgbase/stream.h"

namespace kw::lines {

inline constexpr uint8_t kCr = 13;
inline constexpr uint8_t kLf = 10;
inline constexpr char kControl = 1;
inline constexpr uint16_t kStringLine = 256;   // ReadLine: at most 255 characters
inline constexpr uint16_t kControlLine = 255;  // FindKludge: at most 254 characters
inline constexpr uint16_t kWideLine = 16384;   // SetKludge, DelKludge, KludgeEndPos

inline constexpr std::string_view kMsgId = "\x01MSGID:";
inline constexpr std::string_view kIntl = "\x01INTL";
inline constexpr std::string_view kFmpt =
    "\x01"
    "FMPT";
inline constexpr std::string_view kTopt = "\x01TOPT";

// Reads the line that starts at pos (where the stream stands), storing at
// most max_len - 1 characters and a NUL in buf. The stream is left at the
// returned position: just after the line end, or at size. With max_len 0
// buf is not touched at all.
int32_t ReadLineAt(StreamBase& s, int32_t pos, int32_t size, char* buf, uint16_t max_len);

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
[[nodiscard]] bool TextBytes(StreamBase& s, std::string& scratch, std::string_view& text);

// The end of the line that starts at start (its CR or LF, or the size) and
// the start of the next line.
struct LineSpan {
  std::size_t end;
  std::size_t next;
};

inline LineSpan SpanAt(std::string_view t, std::size_t start) {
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
inline std::string_view LineText(std::string_view t, std::size_t start, std::size_t end,
                                 std::size_t limit) {
  std::string_view line = t.substr(start, std::min(end - start, limit));
  const std::size_t nul = line.find('\0');
  return nul == std::string_view::npos ? line : line.substr(0, nul);
}

// The end of the line starting at start, looking no further than limit
// bytes for it when only the stored text is needed. Eight bytes are tested
// at a time for a CR or a LF.
inline std::size_t EndWithin(std::string_view t, std::size_t start, std::size_t limit) {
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

// LineText of the line at start, at most limit bytes.
inline std::string_view StoredLine(std::string_view t, std::size_t start, std::size_t limit) {
  return LineText(t, start, EndWithin(t, start, limit), limit);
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

// The name a control line is found by. A line matches it when the line's
// stored text (at most limit bytes, up to a NUL) starts with the name; the
// same test made on the text in place at the line's start is exact because
// a name that holds a line end or a NUL, or is longer than the limit,
// matches no line at all.
class ControlName {
 public:
  ControlName(std::string_view name, std::size_t limit)
      : name_(name),
        can_match_(name.size() <= limit &&
                   name.find_first_of(std::string_view("\r\n\0", 3)) == name.npos) {}

  std::string_view Text() const { return name_; }
  // The stored text of a line.
  bool Matches(std::string_view stored) const { return can_match_ && stored.starts_with(name_); }
  // The line of t that starts at p.
  bool MatchesAt(std::string_view t, std::size_t p) const {
    if (!can_match_ || p > t.size() || t.size() - p < name_.size()) return false;
    if (name_.empty()) return true;
    // Control lines share their first byte; the second tells most of them
    // apart without a call.
    if (name_.size() >= 2 && t[p + 1] != name_[1]) return false;
    return std::memcmp(t.data() + p, name_.data(), name_.size()) == 0;
  }

 private:
  std::string_view name_;
  bool can_match_;
};

// Writes the n bytes at p and a CR.
void WriteLineTo(StreamBase& s, const char* p, std::size_t n);

// Replaces the bytes [start, next) by line and a CR (nothing when line is
// null) and closes the gap or moves the rest of the text behind it.
void Splice(StreamBase& s, int32_t start, int32_t next, const char* line);

// A library string as a NUL-terminated text: at most 255 bytes, ending at
// an embedded NUL if there is one.
const char* AsText(const std::string& s, std::string& cut);

// Appends AddrToStr(a): Z:N/F, and .P for a point.
void AppendAddr(std::string& out, const FtnAddress& a);

// What ScanOrigKludge does with one line.
void OrigFromLine(std::string_view line, FtnAddress& a);

// Whether the text at the start of a line begins one of the control lines
// that set parts of the origin address (MSGID, INTL, FMPT).
inline bool OrigLineAt(std::string_view rest) {
  return rest.starts_with(kMsgId) || rest.starts_with(kIntl) || rest.starts_with(kFmpt);
}

}  // namespace kw::lines
