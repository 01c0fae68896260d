// Area kinds and formats by name, reading configuration files, and the
// case-insensitive text helpers the readers share.
#include "areas/area_config.h"

#include <cerrno>
#include <system_error>

#include "platform/ascii.h"
#include "platform/fs.h"

namespace kw::areas {
namespace {

constexpr std::string_view kKindNames[] = {"echo", "netmail", "local", "bad", "dupe"};

// Matches one "[...]" set at pattern[p] (the "[") against ch. end receives
// the position after the set; false when the set is not closed, in which case
// the "[" is an ordinary character.
bool MatchSet(std::string_view pattern, std::size_t p, char ch, bool& matched, std::size_t& end) {
  std::size_t i = p + 1;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    char lo = pattern[i];
    if (lo == '\\' && i + 1 < pattern.size()) lo = pattern[++i];
    char hi = lo;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = pattern[i + 2];
      if (hi == '\\' && i + 3 < pattern.size()) {
        hi = pattern[i + 3];
        ++i;
      }
      i += 2;
    }
    const char c = platform::AsciiLower(ch);
    if ((c >= platform::AsciiLower(lo) && c <= platform::AsciiLower(hi)) || (ch >= lo && ch <= hi))
      hit = true;
    ++i;
  }
  if (i >= pattern.size()) return false;
  matched = hit != negate;
  end = i + 1;
  return true;
}

// Whether the pattern element at p matches ch; next is the position after it.
bool MatchOne(std::string_view pattern, std::size_t p, char ch, std::size_t& next) {
  const char pc = pattern[p];
  if (pc == '?') {
    next = p + 1;
    return true;
  }
  if (pc == '[') {
    bool matched = false;
    if (MatchSet(pattern, p, ch, matched, next)) return matched;
  }
  if (pc == '\\' && p + 1 < pattern.size()) {
    next = p + 2;
    return platform::AsciiLower(pattern[p + 1]) == platform::AsciiLower(ch);
  }
  next = p + 1;
  return platform::AsciiLower(pc) == platform::AsciiLower(ch);
}

}  // namespace

std::string_view KindName(AreaKind kind) {
  return kKindNames[static_cast<int>(kind)];
}

bool KindFromName(std::string_view name, AreaKind& kind) {
  for (int i = 0; i < 5; ++i) {
    if (EqualNoCase(name, kKindNames[i])) {
      kind = static_cast<AreaKind>(i);
      return true;
    }
  }
  return false;
}

const FormatDescription& DescriptionOf(BaseFormat format) {
  // Every BaseFormat is a kind letter of the table.
  return *FormatOfLetter(static_cast<char>(format));
}

std::string_view FormatName(BaseFormat format) {
  return DescriptionOf(format).name;
}

char FormatLetter(BaseFormat format) {
  return DescriptionOf(format).Letter();
}

bool ReadConfigFile(const std::string& path, int64_t max_bytes, std::string& bytes, int& err) {
  bytes.clear();
  err = 0;
  // The name as given: a configuration names its files exactly.
  const int fd = platform::OpenFile(path, platform::Access::kRead, err, /*resolve_case=*/false);
  if (fd < 0) return false;
  std::string piece(64 * 1024, '\0');
  for (;;) {
    const std::size_t n = platform::ReadFull(fd, piece.data(), piece.size(), err);
    bytes.append(piece, 0, n);
    if (err != 0) break;
    if (static_cast<int64_t>(bytes.size()) > max_bytes) {
      err = EFBIG;
      break;
    }
    if (n < piece.size()) break;
  }
  platform::CloseFile(fd);
  return err == 0;
}

std::string ReadErrorText(int err, int64_t max_bytes) {
  if (err == EFBIG) return "more than " + std::to_string(max_bytes) + " bytes of configuration";
  return std::generic_category().message(err);
}

bool NextLine(std::string_view bytes, std::size_t& pos, std::string_view& line) {
  if (pos >= bytes.size()) return false;
  std::size_t end = bytes.find('\n', pos);
  if (end == std::string_view::npos) end = bytes.size();
  line = bytes.substr(pos, end - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos = end + 1;
  return true;
}

std::string TooManyLinesText(int64_t max_lines) {
  return "more than " + std::to_string(max_lines) + " lines of configuration";
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    ch = platform::AsciiLower(ch);
  return out;
}

bool GlobMatch(std::string_view pattern, std::string_view text) {
  // The classic walk with one backtracking point: the last "*" seen and the
  // text position it has swallowed up to. Linear in practice, never
  // exponential.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    std::size_t next = 0;
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_t = t;
    } else if (p < pattern.size() && MatchOne(pattern, p, text[t], next)) {
      p = next;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace kw::areas
