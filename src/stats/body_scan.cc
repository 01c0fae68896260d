// ReadBody: line by line with a search for each line's end, or with the
// line ends of 64-byte blocks as masks.
#include "stats/body_scan.h"

#include <bit>
#include <cstring>

#include "msgbase/message_base.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KW_BODY_SIMD 1
#endif

namespace kw {
namespace {

constexpr std::size_t kQuoteReach = 10;  // a quote's '>' lies among these first bytes

bool StartsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && std::memcmp(s.data(), p.data(), p.size()) == 0;
}

// A line the body does not count other than a control line: SEEN-BY, tear
// and origin lines. line is not empty.
bool IsTrailerLine(std::string_view line) {
  switch (line[0]) {
    case 'S':
      return StartsWith(line, "SEEN-BY:");
    case '-':
      return StartsWith(line, "---") && (line.size() == 3 || line[3] == ' ');
    case ' ':
      return StartsWith(line, " * Origin:");
    default:
      return false;
  }
}

// The charset words: the first CHRS line's wins over any CHARSET line.
struct CharsetLines {
  bool chrs = false;
  bool charset = false;
  // A control line (byte 1 first).
  void See(std::string_view line, std::string_view& word) {
    if (chrs) return;
    if (StartsWith(line, "\x01" "CHRS:")) {
      word = CharsetWord(line.substr(6));
      chrs = true;
    } else if (!charset && StartsWith(line, "\x01" "CHARSET:")) {
      word = CharsetWord(line.substr(9));
      charset = true;
    }
  }
};

// The figures of text added to f, cs holding what the text before it set.
void ReadBodyByLines(std::string_view text, BodyFigures& f, CharsetLines& cs) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '\n') {  // the LF of a CR LF line end
      ++pos;
      continue;
    }
    const std::size_t found = text.find('\r', pos);
    const std::size_t end = found == std::string_view::npos ? text.size() : found;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (line[0] == '\x01') {
      cs.See(line, f.charset);
      continue;
    }
    if (IsTrailerLine(line)) continue;
    const auto n = static_cast<int64_t>(line.size());
    f.body += n;
    if (line.substr(0, kQuoteReach).find('>') != std::string_view::npos) f.quoted += n;
  }
}

#if KW_BODY_SIMD

// The CRs among 64 bytes, as a mask (bit i: p[i]).
inline uint64_t CrMaskSse2(const char* p) {
  const __m128i cr = _mm_set1_epi8('\r');
  uint64_t m = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    m |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))))
         << (16 * i);
  }
  return m;
}

__attribute__((target("avx2"))) inline uint64_t CrMaskAvx2(const char* p) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, cr)))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, cr))))
             << 32;
}

// The first bytes of the lines the count takes at once: any but an LF and
// the first bytes of control, SEEN-BY and tear lines (a blank, which starts
// origin lines, is told apart by the byte after it).
struct PlainStart {
  bool is[256];
  constexpr PlainStart() : is() {
    for (bool& b : is)
      b = true;
    for (const char c : {'\n', '\x01', 'S', '-'})
      is[static_cast<unsigned char>(c)] = false;
  }
};
constexpr PlainStart kPlainStart;

// Whether one of the first min(size, 10) bytes of a line is '>', where the
// 16 bytes from the line's start lie within the text; one compare, no loop
// to leave early.
inline bool QuotesIn16(const char* line, std::size_t size) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
  const auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('>'))));
  const unsigned first = size < kQuoteReach ? (1u << size) - 1 : (1u << kQuoteReach) - 1;
  return (m & first) != 0;
}

// The lines of the text by its line ends, 64 bytes at a time: the CRs of a
// block as a mask whose bits are taken one by one, so that a short line
// costs a bit scan rather than a search of its own.
template <uint64_t (*kCrMask)(const char*)>
inline void ReadBodyByCrMasks(std::string_view text, BodyFigures& f, CharsetLines& cs) {
  const char* const d = text.data();
  const std::size_t n = text.size();
  // The line [s, e) of the text, e at a CR or at the end.
  const auto line = [&](std::size_t s, std::size_t e) {
    // Most lines (empty ones too) start with a byte that no uncounted line
    // starts with: they are counted at once, without a branch on whether
    // they quote.
    if (n - s >= 16) {
      const auto c = static_cast<unsigned char>(d[s]);
      if (kPlainStart.is[c] && !((c == ' ') & (d[s + 1] == '*'))) {
        const auto size = static_cast<int64_t>(e - s);
        f.body += size;
        f.quoted += QuotesIn16(d + s, e - s) ? size : 0;
        return;
      }
    }
    while (s < e && d[s] == '\n')  // the LF of a CR LF line end
      ++s;
    if (s == e) return;
    const std::string_view l(d + s, e - s);
    if (l[0] == '\x01') {
      cs.See(l, f.charset);
      return;
    }
    if (IsTrailerLine(l)) return;
    const auto size = static_cast<int64_t>(l.size());
    f.body += size;
    const bool quotes = n - s >= 16 ? QuotesIn16(l.data(), l.size())
                                    : l.substr(0, kQuoteReach).find('>') != std::string_view::npos;
    if (quotes) f.quoted += size;
  };
  std::size_t start = 0;
  for (std::size_t base = 0; base < n; base += 64) {
    uint64_t m = 0;
    const std::size_t avail = n - base;
    if (avail >= 64) {
      m = kCrMask(d + base);
    } else if (n >= 64) {
      // The last 64 bytes of the text, the ones before base shifted out.
      m = kCrMask(d + n - 64) >> (64 - avail);
    } else {
      char tail[64] = {};  // zeros are no CR
      std::memcpy(tail, d + base, avail);
      m = kCrMask(tail);
    }
    for (; m != 0; m &= m - 1) {
      const std::size_t e = base + static_cast<std::size_t>(std::countr_zero(m));
      line(start, e);
      start = e + 1;
    }
  }
  if (start < n) line(start, n);
}

// Each in a function of its own with everything inlined (flatten), the AVX2
// one compiled for AVX2.
__attribute__((flatten)) void ReadBodySse2(const std::string_view* parts, std::size_t count,
                                           BodyFigures& f, CharsetLines& cs) {
  for (std::size_t i = 0; i < count; ++i)
    ReadBodyByCrMasks<CrMaskSse2>(parts[i], f, cs);
}

__attribute__((target("avx2"), flatten)) void ReadBodyAvx2(const std::string_view* parts,
                                                           std::size_t count, BodyFigures& f,
                                                           CharsetLines& cs) {
  for (std::size_t i = 0; i < count; ++i)
    ReadBodyByCrMasks<CrMaskAvx2>(parts[i], f, cs);
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif  // KW_BODY_SIMD

}  // namespace

std::string_view CharsetWord(std::string_view v) {
  const std::size_t b = v.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  v.remove_prefix(b);
  return v.substr(0, v.find(' '));
}

namespace {

// The figures of the pieces, each of which but the last is empty or ends
// with a CR: the lines of their joined text are the lines of each piece.
BodyFigures ReadLinedPieces(const std::string_view* parts, std::size_t count, BodyScanner scanner,
                            uint8_t bodiless) {
  // The pieces left to read, the bodiless ones passed over.
  std::string_view kept[ScanFields::kTextParts];
  if (bodiless != 0 && count <= ScanFields::kTextParts) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if ((bodiless >> i & 1u) == 0) kept[n++] = parts[i];
    }
    parts = kept;
    count = n;
  }
  BodyFigures f;
  CharsetLines cs;
#if KW_BODY_SIMD
  if (scanner == BodyScanner::kAvx2 && HasAvx2()) {
    ReadBodyAvx2(parts, count, f, cs);
    return f;
  }
  if (scanner != BodyScanner::kLines) {
    ReadBodySse2(parts, count, f, cs);
    return f;
  }
#else
  (void)scanner;
#endif
  for (std::size_t i = 0; i < count; ++i)
    ReadBodyByLines(parts[i], f, cs);
  return f;
}

}  // namespace

BodyFigures ReadBodyWith(std::string_view text, BodyScanner scanner) {
  return ReadLinedPieces(&text, 1, scanner, 0);
}

BodyFigures ReadBody(std::string_view text) {
  return ReadBodyWith(text, BodyScanner::kAvx2);
}

BodyFigures ReadBodyOfPiecesWith(const std::string_view* parts, std::size_t count,
                                 std::string& join, BodyScanner scanner, uint8_t bodiless) {
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (!parts[i].empty() && parts[i].back() != '\r') {
      join.clear();
      for (std::size_t k = 0; k < count; ++k)
        join.append(parts[k]);
      return ReadBodyWith(join, scanner);
    }
  }
  return ReadLinedPieces(parts, count, scanner, bodiless);
}

BodyFigures ReadBodyOfPieces(const std::string_view* parts, std::size_t count, std::string& join,
                             uint8_t bodiless) {
  return ReadBodyOfPiecesWith(parts, count, join, BodyScanner::kAvx2, bodiless);
}

}  // namespace kw
