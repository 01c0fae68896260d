// Reading fidoconfig files: the area lines (their base type and path),
// EchoAreaDefaults, AreaGroup and AreaGroupDefaults, and the one bad and one
// dupe area.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "areas/area_config.h"
#include "areas/fidoconfig_reader.h"

namespace kw::areas::fidoconfig {
namespace {

// Area options whose next word is their value.
bool TakesValue(std::string_view option) {
  static constexpr std::string_view kWithValue[] = {
      "b", "p", "$m", "a", "lr", "lw", "dupecheck", "dupehistory", "scan", "g", "fperm", "fowner"};
  for (std::string_view o : kWithValue) {
    if (option == o) return true;
  }
  return false;
}

// What the options of an area or defaults line say about its base.
struct BaseOptions {
  BaseFormat format = BaseFormat::kSquish;
  bool passthrough = false;
  std::string bad_type;  // a -b value that names no base type
  bool missing_type = false;
};

// -b TYPE. A passthrough area keeps no base, whatever -b says after it; of
// the types that name no base the first is kept for the warning.
void ApplyBaseType(std::string_view type, BaseOptions& opts) {
  if (opts.passthrough) return;
  if (EqualNoCase(type, "squish")) {
    opts.format = BaseFormat::kSquish;
  } else if (EqualNoCase(type, "jam")) {
    opts.format = BaseFormat::kJam;
  } else if (EqualNoCase(type, "msg")) {
    opts.format = BaseFormat::kMsg;
  } else if (opts.bad_type.empty()) {
    opts.bad_type = type;
  }
}

// Moves i to the last word of the description after -d at i: a quoted
// description runs to the word that ends in a quote.
void SkipDescription(const std::vector<std::string_view>& words, std::size_t& i) {
  bool quoted = false;
  while (++i < words.size()) {
    const std::string_view d = words[i];
    if (!quoted && d.front() == '"') {
      quoted = true;
      if (d.size() == 1) continue;
    }
    if (!quoted || d.back() == '"') break;
  }
}

// Walks the options from words[i] on. Descriptions (-d "two words") and the
// values of options are passed over so that their words are never taken as
// options themselves.
// On an EchoAreaDefaults line (defaults_line) the word "passthrough" counts
// wherever it stands.
void ApplyOptions(const std::vector<std::string_view>& words, std::size_t i, BaseOptions& opts,
                  bool defaults_line) {
  for (; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (defaults_line && EqualNoCase(word, "passthrough")) opts.passthrough = true;
    if (word.size() < 2 || word[0] != '-') continue;
    const std::string option = LowerAscii(word.substr(1));
    if (option == "pass") {
      opts.passthrough = true;
    } else if (option == "b") {
      if (i + 1 >= words.size()) {
        opts.missing_type = true;
        return;
      }
      ApplyBaseType(words[++i], opts);
    } else if (option == "d") {
      SkipDescription(words, i);
    } else if (TakesValue(option)) {
      ++i;
    }
  }
}

}  // namespace

// The area lines and EchoAreaDefaults; every other keyword configures
// something else and is passed over.
void Reader::KeywordLine(const std::string& keyword, const std::vector<std::string_view>& words,
                         const std::string& file, int line) {
  struct AreaKeyword {
    std::string_view keyword;
    AreaKind kind;
    bool use_defaults;  // EchoAreaDefaults applies
  };
  static constexpr AreaKeyword kAreaKeywords[] = {
      {"echoarea", AreaKind::kEcho, true},    {"netmailarea", AreaKind::kNetmail, false},
      {"netarea", AreaKind::kNetmail, false}, {"localarea", AreaKind::kLocal, false},
      {"badarea", AreaKind::kBad, true},      {"dupearea", AreaKind::kDupe, true},
  };
  for (const AreaKeyword& k : kAreaKeywords) {
    if (keyword != k.keyword) continue;
    if (k.kind == AreaKind::kBad || k.kind == AreaKind::kDupe)
      ReplaceSingleArea(k.kind, file, line);
    AreaLine(k.kind, k.use_defaults, words, file, line);
    return;
  }
  if (keyword == "echoareadefaults") DefaultsLine(words, file, line);
  if (keyword == "areagroup") GroupLine(words, file, line);
  if (keyword == "areagroupdefaults") GroupDefaultsLine(words, file, line);
}

// The tosser keeps one bad area and one dupe area: a second BadArea or
// DupeArea line replaces the first, which is named in a warning.
void Reader::ReplaceSingleArea(AreaKind kind, const std::string& file, int line) {
  std::optional<Note>& seen = kind == AreaKind::kBad ? bad_line_ : dupe_line_;
  if (seen) {
    const std::string keyword = kind == AreaKind::kBad ? "BadArea" : "DupeArea";
    Warn(file, line,
         keyword + " again: this one replaces the one at " + seen->file + ":" +
             std::to_string(seen->line));
    std::erase_if(result_.areas, [&](const Area& a) { return a.kind == kind; });
  }
  seen = Note{file, line, ""};
}

// The options of a template line from words[first] on, over base; its
// name for the warning about a base type it cannot use.
Template Reader::TemplateFrom(const std::vector<std::string_view>& words, std::size_t first,
                              Template base, const std::string& what, const std::string& file,
                              int line) {
  BaseOptions opts;
  opts.format = base.format.value_or(BaseFormat::kSquish);
  opts.passthrough = base.passthrough;
  ApplyOptions(words, first, opts, true);
  if (!opts.bad_type.empty())
    Warn(file, line, "unknown base type \"" + opts.bad_type + "\" after -b in " + what);
  base.format = opts.format;
  base.passthrough = opts.passthrough;
  return base;
}

void Reader::DefaultsLine(const std::vector<std::string_view>& words, const std::string& file,
                          int line) {
  // Every EchoAreaDefaults line starts over from Msg, the empty one and
  // "off" included.
  echo_defaults_ = Template{BaseFormat::kMsg, false};
  if (words.size() < 2 || LowerAscii(words[1]).starts_with("off")) return;
  echo_defaults_ = TemplateFrom(words, 1, echo_defaults_, "EchoAreaDefaults", file, line);
}

Group* Reader::FindGroup(std::string_view name) {
  for (Group& g : groups_) {
    if (EqualNoCase(g.name, name)) return &g;
  }
  return nullptr;
}

// AreaGroup NAME PATTERN...: patterns separated by blanks or commas; a
// second line of the same name adds its patterns.
void Reader::GroupLine(const std::vector<std::string_view>& words, const std::string& file,
                       int line) {
  if (words.size() < 3) {
    Warn(file, line, "AreaGroup needs a name and tag patterns; line skipped");
    return;
  }
  Group* group = FindGroup(words[1]);
  if (group == nullptr) {
    groups_.push_back({std::string(words[1]), {}, {}});
    group = &groups_.back();
  }
  for (std::size_t i = 2; i < words.size(); ++i) {
    std::string_view w = words[i];
    while (!w.empty()) {
      const std::size_t comma = std::min(w.find(','), w.size());
      if (comma > 0) group->patterns.emplace_back(w.substr(0, comma));
      w.remove_prefix(std::min(comma + 1, w.size()));
    }
  }
}

// AreaGroupDefaults NAME OPTIONS: the group's template is the
// EchoAreaDefaults in force on this line with these options over it; a
// later line for the same group starts over in the same way.
void Reader::GroupDefaultsLine(const std::vector<std::string_view>& words, const std::string& file,
                               int line) {
  if (words.size() < 3) {
    Warn(file, line, "AreaGroupDefaults needs a group name and options; line skipped");
    return;
  }
  Group* group = FindGroup(words[1]);
  if (group == nullptr) {
    Warn(file, line,
         "AreaGroupDefaults for group " + std::string(words[1]) +
             ", which no AreaGroup line before it defines; line skipped");
    return;
  }
  group->defaults = echo_defaults_;
  if (LowerAscii(words[2]).starts_with("off")) return;
  group->defaults = TemplateFrom(words, 2, echo_defaults_, "AreaGroupDefaults", file, line);
}

// The template of an area that takes defaults: that of the first group
// (in the order of their AreaGroup lines) with a pattern matching the
// name as written on the line, quotes included, else EchoAreaDefaults.
Template Reader::TemplateFor(std::string_view name) const {
  for (const Group& g : groups_) {
    for (const std::string& pattern : g.patterns) {
      if (GlobMatch(pattern, name)) return g.defaults;
    }
  }
  return echo_defaults_;
}

void Reader::AreaLine(AreaKind kind, bool use_defaults, const std::vector<std::string_view>& words,
                      const std::string& file, int line) {
  if (words.size() < 2) {
    Warn(file, line, std::string(words.front()) + " without an area name");
    return;
  }
  std::string_view tag = words[1];
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"')
    tag = tag.substr(1, tag.size() - 2);
  const std::string name(tag);

  BaseOptions opts;
  if (use_defaults) {
    const Template t = TemplateFor(words[1]);
    opts.format = t.format.value_or(BaseFormat::kSquish);
    opts.passthrough = t.passthrough;
  }
  std::size_t i = 2;
  std::string path;
  if (i < words.size() && EqualNoCase(words[i], "passthrough")) {
    opts.passthrough = true;
    ++i;
  } else if (i < words.size() && words[i].find('/') != std::string_view::npos) {
    path = words[i];
    ++i;
  } else if (!opts.passthrough) {
    Warn(file, line, "no base path for area " + name + " (a path holds a \"/\"); area left out");
    return;
  }
  ApplyOptions(words, i, opts, false);
  if (opts.missing_type) {
    Warn(file, line, "-b without a base type; area " + name + " left out");
    return;
  }
  if (!opts.bad_type.empty()) {
    Warn(file, line,
         "unknown base type \"" + opts.bad_type + "\" after -b; area " + name + " left out");
    return;
  }
  if (opts.passthrough) return;
  result_.areas.push_back({name, kind, opts.format, path, file, line});
}

}  // namespace kw::areas::fidoconfig
