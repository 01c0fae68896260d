// The statistics scan over a message text held in memory in one piece: what
// GetOrigAddr and FindKludge give over the same bytes loaded as Text. The
// formats' ScanMsg fill such a buffer (control lines, body, trailer lines)
// instead of a Text stream and take both results in one walk over the lines
// that start with the byte 1.
#pragma once

#include <string>
#include <string_view>

#include "msgbase/address.h"

namespace kw {

// True when FindKludge(name) can be answered from the lines that start with
// the byte 1 alone: the name as FindKludge takes it (cut at 255 bytes and at
// a NUL) starts with that byte.
[[nodiscard]] bool ScanNameFits(const std::string& name);

// GetOrigAddr's scan of text t applied to orig (which holds what the format
// put there first), and found := FindKludge(name, line); line is set only
// when found. name must pass ScanNameFits.
void ScanText(std::string_view t, const std::string& name, FtnAddress& orig, std::string& line,
              bool& found);

// The same over the text that t becomes after SetOrigAddr(origin, false)
// outside a netmail area: the first MSGID line gets origin as its address
// and keeps its serial, or, without one, a new MSGID line goes where
// AddKludge puts it. The new line's serial is made only when it decides the
// result: when it is the line found, or when name reaches into it. scratch
// is the caller's, for building that line.
void ScanTextWithOrigin(std::string_view t, const FtnAddress& origin, const std::string& name,
                        FtnAddress& orig, std::string& line, bool& found, std::string& scratch);

// KludgeEndPos over the bytes t of a text: where AddKludge puts a line.
[[nodiscard]] std::size_t KludgeEndOf(std::string_view t);

// A text held as up to three consecutive pieces (for example lines made in
// a buffer, a body in a file's read window, more lines), scanned without
// joining them.
struct TextPieces {
  std::string_view part[3];
  std::size_t count = 0;
  // When not null: the starts of the lines of part[0] that the scan looks
  // at, which part[0] must make exact: its first byte and every byte 1 that
  // follows a CR or a LF, in order. The scan then takes them instead of
  // searching part[0].
  const std::size_t* starts = nullptr;
  std::size_t start_count = 0;
};

// True when every piece but the last is empty or ends with a CR or a LF:
// then no line runs from one piece into the next, and the scans below give
// what ScanText and ScanTextWithOrigin give over the joined text.
[[nodiscard]] bool PiecesJoinAtLines(const TextPieces& pieces);

// ScanText over the joined pieces, which must pass PiecesJoinAtLines.
void ScanPieces(const TextPieces& pieces, const std::string& name, FtnAddress& orig,
                std::string& line, bool& found);

// ScanTextWithOrigin over the joined pieces, which must pass
// PiecesJoinAtLines, when they hold a MSGID line; false, with nothing set,
// when they hold none (the caller then joins them and takes
// ScanTextWithOrigin).
[[nodiscard]] bool ScanPiecesWithOrigin(const TextPieces& pieces, const FtnAddress& origin,
                                        const std::string& name, FtnAddress& orig,
                                        std::string& line, bool& found, std::string& scratch);

}  // namespace kw
