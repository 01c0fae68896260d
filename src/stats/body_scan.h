// The body and quote bytes of a message text, and its charset word: what
// the report kinds take from each text, in one pass over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kw {

// What one pass over a message's text finds: the bytes of the body lines
// and of those among them that quote, and the charset word of the first
// CHRS line (else of the first CHARSET line; empty without either). Lines
// end at CR (an LF after it belongs to the line end); control lines (byte 1
// first), SEEN-BY lines, tear lines ("---" alone or followed by a blank)
// and origin lines (" * Origin:") are no body lines. A quoting line has a
// '>' among its first 10 bytes. Line ends are not counted.
struct BodyFigures {
  int64_t body = 0;
  int64_t quoted = 0;
  std::string_view charset;  // a piece of the text
};
BodyFigures ReadBody(std::string_view text);

// ReadBody of the text that the count pieces at parts make when joined,
// without joining them where each piece but the last is empty or ends with
// a CR (no line runs from one into the next); otherwise they are joined in
// join, which the charset word may then lie in. The pieces whose bits are
// set in bodiless (see ScanFields::bodiless) are then passed over.
BodyFigures ReadBodyOfPieces(const std::string_view* parts, std::size_t count, std::string& join,
                             uint8_t bodiless = 0);

// The first word of a CHRS or CHARSET line's value ("CP866 2" gives
// "CP866"); empty for an empty value.
std::string_view CharsetWord(std::string_view line_value);

// The ways ReadBody can take: a search for each line's end (any processor),
// or the line ends of 64-byte blocks found at once, with SSE2 or AVX2 where
// the processor has them. ReadBody takes the fastest one at hand; a way the
// processor lacks falls back to the searches. All give the same figures.
enum class BodyScanner { kLines, kSse2, kAvx2 };
BodyFigures ReadBodyWith(std::string_view text, BodyScanner scanner);
BodyFigures ReadBodyOfPiecesWith(const std::string_view* parts, std::size_t count,
                                 std::string& join, BodyScanner scanner, uint8_t bodiless = 0);

}  // namespace kw
