// Reading crashmail prefs files.
#include "areas/crashmail_config.h"

#include <string_view>
#include <vector>

namespace kw::areas {
namespace {

// The next word from pos on, as crashmail splits its lines; false at the end
// of the line. A quoted word may be empty.
bool NextWord(std::string_view line, std::size_t& pos, std::string& word) {
  word.clear();
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
    ++pos;
  bool quoted = false;
  if (pos < line.size() && line[pos] == '"') {
    quoted = true;
    ++pos;
  }
  while (pos < line.size()) {
    const char ch = line[pos];
    if (quoted ? ch == '"' : (ch == ' ' || ch == '\t')) break;
    if (ch == '\\' && pos + 1 < line.size()) ++pos;
    word.push_back(line[pos++]);
  }
  if (pos < line.size()) ++pos;  // the blank or quote that ended the word
  return quoted || !word.empty();
}

// DEFAULT and DEFAULT_<groups> name the templates crashmail copies for new
// areas.
bool IsTemplate(std::string_view tag) {
  return EqualNoCase(tag, "DEFAULT") ||
         (tag.size() >= 8 && EqualNoCase(tag.substr(0, 8), "DEFAULT_"));
}

// NETMAIL and LOCALAREA lines say the kind; an AREA line is the bad-mail
// area when its tag is BAD, else an echo area.
AreaKind KindOf(const std::string& keyword, std::string_view tag) {
  if (keyword == "netmail") return AreaKind::kNetmail;
  if (keyword == "localarea") return AreaKind::kLocal;
  return EqualNoCase(tag, "BAD") ? AreaKind::kBad : AreaKind::kEcho;
}

bool FormatOf(std::string_view type, BaseFormat& format) {
  if (EqualNoCase(type, "JAM")) {
    format = BaseFormat::kJam;
  } else if (EqualNoCase(type, "MSG")) {
    format = BaseFormat::kMsg;
  } else {
    return false;
  }
  return true;
}

// The rest of an area line from pos on, "<tag> <aka> [MSG|JAM <path>]",
// into area (whose file and line are set). True when the area stores into a
// base. What leaves an area out is a warning, except for a template and a
// passthrough echo area.
bool ParseArea(std::string_view line, std::size_t pos, const std::string& keyword_as_written,
               Area& area, std::vector<Note>& warnings) {
  const auto warn = [&](const std::string& text) {
    warnings.push_back({area.file, area.line, text});
    return false;
  };
  if (!NextWord(line, pos, area.tag)) return warn(keyword_as_written + " without a tag");
  std::string aka;
  if (!NextWord(line, pos, aka)) return warn("no address for area " + area.tag + "; area left out");
  if (IsTemplate(area.tag)) return false;
  area.kind = KindOf(LowerAscii(keyword_as_written), area.tag);
  std::string type;
  if (!NextWord(line, pos, type)) {
    if (area.kind == AreaKind::kEcho) return false;  // passthrough
    return warn("area " + area.tag + " has no base, which crashmail does not allow");
  }
  if (!FormatOf(type, area.format))
    return warn("unknown base type \"" + type + "\" for area " + area.tag + "; area left out");
  if (!NextWord(line, pos, area.path) || area.path.empty())
    return warn("no base path for area " + area.tag + "; area left out");
  return true;
}

// An area line read, and whether it is an area that stores into a base.
struct Pending {
  Area area;
  bool usable = false;
};

// Every area line of bytes in order. An UNCONFIRMED line takes back the area
// line above it, so whether an area counts is known only at the next area
// line. False with result.error set past the line limit.
bool ReadAreaLines(const std::string& path, std::string_view bytes, int64_t max_lines,
                   std::vector<Pending>& pending, ConfigResult& result) {
  int number = 0;
  std::size_t start = 0;
  std::string_view line;
  std::string word;
  while (NextLine(bytes, start, line)) {
    if (++number > max_lines) {
      result.error = Note{path, number, TooManyLinesText(max_lines)};
      return false;
    }
    std::size_t pos = 0;
    if (!NextWord(line, pos, word) || word.starts_with(';')) continue;
    const std::string keyword = LowerAscii(word);
    if (keyword == "unconfirmed") {
      if (!pending.empty()) pending.back().usable = false;
    } else if (keyword == "area" || keyword == "netmail" || keyword == "localarea") {
      Pending& p = pending.emplace_back();
      p.area.file = path;
      p.area.line = number;
      p.usable = ParseArea(line, pos, word, p.area, result.warnings);
    }
  }
  return true;
}

}  // namespace

ConfigResult ReadCrashmailConfig(const std::string& path, const ReadLimits& limits) {
  ConfigResult result;
  std::string bytes;
  int err = 0;
  if (!ReadConfigFile(path, limits.max_bytes, bytes, err)) {
    result.error =
        Note{path, 0, "cannot read the configuration: " + ReadErrorText(err, limits.max_bytes)};
    return result;
  }
  std::vector<Pending> pending;
  if (!ReadAreaLines(path, bytes, limits.max_lines, pending, result)) return result;
  for (Pending& p : pending) {
    if (p.usable) result.areas.push_back(std::move(p.area));
  }
  return result;
}

}  // namespace kw::areas
