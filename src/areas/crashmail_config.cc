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

struct Pending {
  Area area;
  bool usable = false;  // stores into a base
};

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
  int number = 0;
  std::size_t start = 0;
  std::string_view line;
  std::string word;
  while (NextLine(bytes, start, line)) {
    if (++number > limits.max_lines) {
      result.error = Note{path, number, TooManyLinesText(limits.max_lines)};
      return result;
    }
    std::size_t pos = 0;
    if (!NextWord(line, pos, word) || (!word.empty() && word.front() == ';')) continue;
    const std::string keyword = LowerAscii(word);
    if (keyword == "unconfirmed") {
      // It belongs to the last area line above it.
      if (!pending.empty()) pending.back().usable = false;
      continue;
    }
    if (keyword != "area" && keyword != "netmail" && keyword != "localarea") continue;

    pending.emplace_back();
    Area& area = pending.back().area;
    area.file = path;
    area.line = number;
    if (!NextWord(line, pos, area.tag)) {
      result.warnings.push_back({path, number, word + " without a tag"});
      continue;
    }
    std::string aka;
    if (!NextWord(line, pos, aka)) {
      result.warnings.push_back(
          {path, number, "no address for area " + area.tag + "; area left out"});
      continue;
    }
    const bool is_template =
        EqualNoCase(area.tag, "DEFAULT") ||
        (area.tag.size() >= 8 && EqualNoCase(std::string_view(area.tag).substr(0, 8), "DEFAULT_"));
    if (is_template) continue;
    if (keyword == "netmail") {
      area.kind = AreaKind::kNetmail;
    } else if (keyword == "localarea") {
      area.kind = AreaKind::kLocal;
    } else if (EqualNoCase(area.tag, "BAD")) {
      area.kind = AreaKind::kBad;
    } else {
      area.kind = AreaKind::kEcho;
    }
    std::string type;
    if (!NextWord(line, pos, type)) {
      if (area.kind != AreaKind::kEcho) {
        result.warnings.push_back(
            {path, number, "area " + area.tag + " has no base, which crashmail does not allow"});
      }
      continue;  // passthrough
    }
    if (EqualNoCase(type, "JAM")) {
      area.format = BaseFormat::kJam;
    } else if (EqualNoCase(type, "MSG")) {
      area.format = BaseFormat::kMsg;
    } else {
      result.warnings.push_back(
          {path, number,
           "unknown base type \"" + type + "\" for area " + area.tag + "; area left out"});
      continue;
    }
    if (!NextWord(line, pos, area.path) || area.path.empty()) {
      result.warnings.push_back(
          {path, number, "no base path for area " + area.tag + "; area left out"});
      continue;
    }
    pending.back().usable = true;
  }
  for (Pending& p : pending) {
    if (p.usable) result.areas.push_back(std::move(p.area));
  }
  return result;
}

}  // namespace kw::areas
