// The statistics scan over a message text in memory: the origin address and
// one control line in one walk over the lines that start with the byte 1.
#include "msgbase/text_scan.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "msgbase/fast_parse.h"
#include "msgbase/message_base.h"
#include "msgbase/text.h"
#include "msgbase/text_lines.h"

namespace kw {

using namespace lines;

namespace {

// FindKludge's name: cut at 255 bytes, then at a NUL.
std::string_view FindName(const std::string& name) {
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

// The origin scan and the search for name over the control lines of a text
// in text order, with extra in its place; found_extra tells that the line
// found is extra (line is then left alone). walk(f) calls f(piece, at, pos)
// for the text's control starts as ForEachControlStart gives them: pos in
// the whole text, at the same start in piece, a part of the text holding
// the whole line (so that the line's stored text and its leading
// characters read the same in piece as in the whole text).
template <typename Walk>
void ScanLines(Walk walk, const ExtraLine& extra, std::string_view name, FtnAddress& orig,
               std::string& line, bool& found, bool& found_extra) {
  constexpr std::size_t kOrigLimit = kStringLine - 1u;
  constexpr std::size_t kFindLimit = kControlLine - 1u;
  const ControlName wanted(name, kFindLimit);
  found = false;
  found_extra = false;
  bool extra_done = !extra.active;
  auto apply_extra = [&] {
    extra_done = true;
    orig = extra.origin;
    if (!found && extra.may_match && wanted.Matches(extra.text)) {
      found = true;
      found_extra = true;
    }
  };
  walk([&](std::string_view t, std::size_t p, std::size_t pos) {
    if (!extra_done && pos >= extra.at) {
      apply_extra();
      if (extra.replace && pos == extra.at) return true;
    }
    if (t[p] != kControl) return true;
    if (!found && wanted.MatchesAt(t, p)) {
      found = true;
      line.assign(StoredLine(t, p, kFindLimit));
    }
    if (extra_done && OrigLineAt(t.substr(p))) OrigFromLine(StoredLine(t, p, kOrigLimit), orig);
    return true;
  });
  if (!extra_done) apply_extra();
}

// The walk of ScanLines over one text.
struct WholeWalk {
  std::string_view t;
  template <typename F>
  void operator()(F f) const {
    ForEachControlStart(t, [&](std::size_t p) { return f(t, p, p); });
  }
};

// The walk of ScanLines over pieces that meet PiecesJoinAtLines: each
// piece's control starts, and the first line of the first piece that holds
// a byte; a later piece's first byte starts a line of the whole text (the
// piece before ends a line), which the walk of the whole text visits when
// it is the byte 1.
struct PieceWalk {
  const TextPieces& pieces;
  template <typename F>
  void operator()(F f) const {
    std::size_t base = 0;
    bool first = true;
    for (std::size_t i = 0; i < pieces.count; ++i) {
      const std::string_view t = pieces.part[i];
      if (t.empty()) continue;
      const bool skip_start = !first && t[0] != kControl;
      first = false;
      bool stopped = false;
      if (i == 0 && pieces.starts != nullptr) {
        for (std::size_t k = 0; k < pieces.start_count; ++k) {
          if (!f(t, pieces.starts[k], pieces.starts[k])) return;
        }
        base += t.size();
        continue;
      }
      ForEachControlStart(t, [&](std::size_t p) {
        if (p == 0 && skip_start) return true;
        if (f(t, p, base + p)) return true;
        stopped = true;
        return false;
      });
      if (stopped) return;
      base += t.size();
    }
  }
};

// KludgeEndPos over t.
std::size_t ControlBlockEnd(std::string_view t) {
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

std::size_t KludgeEndOf(std::string_view t) {
  return ControlBlockEnd(t);
}

bool ScanNameFits(const std::string& name) {
  const std::string_view n = FindName(name);
  return !n.empty() && n[0] == kControl;
}

void ScanText(std::string_view t, const std::string& name, FtnAddress& orig, std::string& line,
              bool& found) {
  bool found_extra = false;
  ScanLines(WholeWalk{t}, ExtraLine{}, FindName(name), orig, line, found, found_extra);
}

namespace {

// ScanTextWithOrigin over the text that walk visits; block_end()
// gives ControlBlockEnd of the text, or npos when it cannot, which makes
// this return false before any result is set.
template <typename Walk, typename BlockEnd>
bool ScanWithOrigin(Walk walk, BlockEnd block_end, const FtnAddress& origin,
                    const std::string& name, FtnAddress& orig, std::string& line, bool& found,
                    std::string& scratch) {
  constexpr std::size_t kFindLimit = kControlLine - 1u;
  constexpr std::string_view kLead = "\x01MSGID: ";
  constexpr std::string_view kStandIn = "00000000";
  std::size_t msgid = std::string_view::npos;
  std::string_view msgid_piece;
  std::size_t msgid_at = 0;
  walk([&](std::string_view t, std::size_t p, std::size_t pos) {
    if (!t.substr(p).starts_with(kMsgId)) return true;
    msgid = pos;
    msgid_piece = t;
    msgid_at = p;
    return false;
  });
  ExtraLine extra;
  extra.active = true;
  extra.origin = origin;
  extra.replace = msgid != std::string_view::npos;
  extra.at = extra.replace ? msgid : block_end();
  if (extra.at == std::string_view::npos) return false;
  const std::string_view wanted = FindName(name);
  extra.may_match = wanted.starts_with(kLead) || kLead.starts_with(wanted);
  std::string& new_line = scratch;
  bool stand_in = false;
  if (extra.may_match) {
    new_line.assign(kLead);
    AppendAddr(new_line, origin);
    new_line += ' ';
    if (extra.replace) {
      new_line += SpaceWord(StoredLine(msgid_piece, msgid_at, kFindLimit), 3);
    } else {
      stand_in = wanted.size() <= new_line.size() || !wanted.starts_with(new_line);
      new_line += stand_in ? kStandIn : std::string_view(StandInMsgIdSerial());
    }
    if (new_line.size() > kMaxStr) new_line.resize(kMaxStr);
    extra.text = new_line;
  }
  bool found_extra = false;
  ScanLines(walk, extra, wanted, orig, line, found, found_extra);
  if (!found_extra) return true;
  if (stand_in)
    new_line.replace(new_line.size() - kStandIn.size(), kStandIn.size(), StandInMsgIdSerial());
  line.assign(new_line, 0, std::min(new_line.size(), kFindLimit));
  return true;
}

}  // namespace

// SetOrigAddr's new line: "\x01MSGID: ", the address, a space and the old
// line's third word or a new serial, cut to 255 bytes. It is built only when
// the name may match it; a line added without a serial yet holds a stand-in
// of the same length, which the search tests only when the name ends before
// the serial.
void ScanTextWithOrigin(std::string_view t, const FtnAddress& origin, const std::string& name,
                        FtnAddress& orig, std::string& line, bool& found, std::string& scratch) {
  (void)ScanWithOrigin(
      WholeWalk{t}, [t] { return ControlBlockEnd(t); }, origin, name, orig, line, found,
      scratch);
}

bool PiecesJoinAtLines(const TextPieces& pieces) {
  for (std::size_t i = 0; i + 1 < pieces.count; ++i) {
    const std::string_view t = pieces.part[i];
    if (!t.empty() && t.back() != '\r' && t.back() != '\n') return false;
  }
  return true;
}

void ScanPieces(const TextPieces& pieces, const std::string& name, FtnAddress& orig,
                std::string& line, bool& found) {
  bool found_extra = false;
  ScanLines(PieceWalk{pieces}, ExtraLine{}, FindName(name), orig, line, found, found_extra);
}

bool ScanPiecesWithOrigin(const TextPieces& pieces, const FtnAddress& origin,
                          const std::string& name, FtnAddress& orig, std::string& line,
                          bool& found, std::string& scratch) {
  return ScanWithOrigin(
      PieceWalk{pieces}, [] { return std::string_view::npos; }, origin, name, orig, line, found,
      scratch);
}

}  // namespace kw
