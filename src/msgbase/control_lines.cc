// The control lines of a message text: finding, replacing, deleting and
// inserting them, and where the control block ends.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "msgbase/message_base.h"
#include "msgbase/text.h"
#include "msgbase/text_lines.h"

namespace kw {

using namespace lines;

namespace {

// Where a search of a text for a control line ends: found, or the last line
// of the text, where the line walk stops; that line's stored text, its start
// and the start of the line after it.
struct ControlLineHit {
  bool found = false;
  std::string_view line;
  std::size_t start = 0;
  std::size_t next = 0;
};

// The last line of the non-empty text t, walking on from the line at from.
ControlLineHit LastLine(std::string_view t, std::size_t from, std::size_t limit) {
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
ControlLineHit FindControlLine(std::string_view t, std::string_view name, std::size_t limit) {
  const ControlName wanted(name, limit);
  ControlLineHit hit;
  // The first line is visited whatever it starts with; it can match only
  // when it starts with the byte 1 too.
  const std::size_t last = ForEachControlStart(t, [&](std::size_t p) {
    hit.found = wanted.MatchesAt(t, p);
    if (hit.found) hit.line = StoredLine(t, p, limit);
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
  const ControlLineHit hit = FindControlLine(t, name, max_len - 1u);
  std::memcpy(buf, hit.line.data(), hit.line.size());
  buf[hit.line.size()] = '\0';
  kludge_start_ = static_cast<int32_t>(hit.start);
  if (hit.found) kludge_next_ = static_cast<int32_t>(hit.next);
  text_->Seek(static_cast<int32_t>(hit.found ? hit.next : t.size()));
  return hit.found;
}

bool MessageBase::WalkForKludge(const char* name, std::size_t n, char* buf, uint16_t max_len) {
  bool found = false;
  const ControlName wanted(std::string_view(name, n), max_len > 0 ? max_len - 1u : 0u);
  ForEachLine(*text_, buf, max_len, [&](int32_t start, int32_t next) {
    kludge_start_ = start;
    // With max_len 0 nothing is stored, and only the empty name matches.
    if (wanted.Matches(max_len > 0 ? std::string_view(buf, StrLen(buf)) : std::string_view())) {
      kludge_next_ = next;
      found = true;
    }
    return !found;
  });
  return found;
}

bool MessageBase::FindKludge(const std::string& name, std::string& line) {
  char buf[kControlLine + 1];
  std::string cut;
  const bool found = FindKludgeP(AsText(name, cut), buf, kControlLine);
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

}  // namespace kw
