// Options, selection of areas, the existence rule per format, and the two
// forms of output (identifiers or a table).
#include "areas/areas_run.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "areas/crashmail_config.h"
#include "areas/fidoconfig.h"
#include "platform/fs.h"

namespace kw::areas {
namespace {

constexpr char kProgram[] = "kwibbler-areas";
constexpr std::size_t kMaxIdentifier = 255;  // the longest list line kwibbler reads whole

struct AreasOptions {
  enum class Source { kDefault, kFidoConfig, kCrashmail } source = Source::kDefault;
  std::string file;
  std::array<bool, 5> kinds = {true, true, true, true, true};
  bool kinds_given = false;  // kinds then holds only the kinds --kind named
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  bool all = false;
  bool table = false;
  bool help = false;
  bool version = false;
};

// What offering an argument to one option gave.
enum class Took { kNo, kYes, kError };

// args[i] as "--name VALUE" (moving i to the value) or "--name=VALUE".
Took TakeValue(const std::vector<std::string>& args, std::size_t& i, std::string_view name,
               std::string& value, std::string& error) {
  const std::string_view arg = args[i];
  if (arg == name) {
    if (i + 1 >= args.size()) {
      error = std::string(name) + " needs a value";
      return Took::kError;
    }
    value = args[++i];
    return Took::kYes;
  }
  if (arg.size() <= name.size() || !arg.starts_with(name) || arg[name.size()] != '=')
    return Took::kNo;
  value = arg.substr(name.size() + 1);
  return Took::kYes;
}

// The options without a value.
Took TakeFlag(const std::string& arg, AreasOptions& opts) {
  constexpr std::pair<std::string_view, bool AreasOptions::*> kFlags[] = {
      {"--all", &AreasOptions::all},         {"--table", &AreasOptions::table},
      {"--help", &AreasOptions::help},       {"-h", &AreasOptions::help},
      {"--version", &AreasOptions::version},
  };
  for (const auto& [name, member] : kFlags) {
    if (arg != name) continue;
    opts.*member = true;
    return Took::kYes;
  }
  return Took::kNo;
}

// --fidoconfig FILE or --crashmail FILE; either may be repeated (the last
// file counts), but not mixed.
Took TakeSource(const std::vector<std::string>& args, std::size_t& i, AreasOptions& opts,
                std::string& error) {
  for (const auto& [name, source] : {std::pair{"--fidoconfig", AreasOptions::Source::kFidoConfig},
                                     std::pair{"--crashmail", AreasOptions::Source::kCrashmail}}) {
    std::string value;
    const Took took = TakeValue(args, i, name, value, error);
    if (took == Took::kNo) continue;
    if (took == Took::kError) return took;
    if (opts.source != AreasOptions::Source::kDefault && opts.source != source) {
      error = "--fidoconfig and --crashmail exclude each other";
      return Took::kError;
    }
    opts.source = source;
    opts.file = value;
    return Took::kYes;
  }
  return Took::kNo;
}

// A comma-separated list of kind names, each one added to kinds.
bool AddKinds(const std::string& list, std::array<bool, 5>& kinds, std::string& error) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string name =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    AreaKind kind;
    if (!KindFromName(name, kind)) {
      error = "unknown kind \"" + name + "\" (kinds: echo, netmail, local, bad, dupe)";
      return false;
    }
    kinds[static_cast<int>(kind)] = true;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// --kind LIST: the first one replaces the default of every kind, later ones
// add to it.
Took TakeKinds(const std::vector<std::string>& args, std::size_t& i, AreasOptions& opts,
               std::string& error) {
  std::string value;
  const Took took = TakeValue(args, i, "--kind", value, error);
  if (took != Took::kYes) return took;
  if (!opts.kinds_given) opts.kinds.fill(false);
  opts.kinds_given = true;
  return AddKinds(value, opts.kinds, error) ? Took::kYes : Took::kError;
}

// --include GLOB or --exclude GLOB, added to globs.
Took TakeGlob(const std::vector<std::string>& args, std::size_t& i, std::string_view name,
              std::vector<std::string>& globs, std::string& error) {
  std::string value;
  const Took took = TakeValue(args, i, name, value, error);
  if (took == Took::kYes) globs.push_back(value);
  return took;
}

// Each argument is offered to the options in turn; a value option's value
// may look like an option ("--crashmail --all" names a file "--all").
bool ParseArgs(const std::vector<std::string>& args, AreasOptions& opts, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    Took took = TakeFlag(args[i], opts);
    if (took == Took::kNo) took = TakeSource(args, i, opts, error);
    if (took == Took::kNo) took = TakeKinds(args, i, opts, error);
    if (took == Took::kNo) took = TakeGlob(args, i, "--include", opts.include, error);
    if (took == Took::kNo) took = TakeGlob(args, i, "--exclude", opts.exclude, error);
    if (took == Took::kNo) error = "unknown argument \"" + args[i] + "\"";
    if (took != Took::kYes) return false;
  }
  return true;
}

bool MatchesAny(const std::vector<std::string>& globs, const std::string& tag) {
  return std::any_of(globs.begin(), globs.end(),
                     [&](const std::string& g) { return GlobMatch(g, tag); });
}

// The kind is asked for, the tag matches an --include (when there is one)
// and no --exclude.
bool Selected(const Area& area, const AreasOptions& opts) {
  return opts.kinds[static_cast<int>(area.kind)] &&
         (opts.include.empty() || MatchesAny(opts.include, area.tag)) &&
         !MatchesAny(opts.exclude, area.tag);
}

// The file or directory whose presence means the base exists: the JAM
// header file and the Squish data file in any letter case, as the library
// finds them, or the directory of a *.MSG area.
bool BaseExists(const Area& area, std::string& looked_for) {
  looked_for = area.path;
  if (area.format == BaseFormat::kJam) looked_for += ".jhr";
  if (area.format == BaseFormat::kSquish) looked_for += ".sqd";
  platform::FileInfo info;
  int err = 0;
  if (!platform::StatPath(platform::ResolveCase(looked_for), info, err)) return false;
  return area.format == BaseFormat::kMsg ? info.is_dir : !info.is_dir && !info.is_special;
}

std::string Where(const Note& note) {
  return note.line > 0 ? note.file + ":" + std::to_string(note.line) : note.file;
}

// One line of standard error.
void Say(std::string& err, const std::string& text) {
  err += std::string(kProgram) + ": " + text + "\n";
}

// Without a file option: the file $FIDOCONFIG names, else the usual place.
void ChooseDefaultConfig(AreasOptions& opts, const EnvLookup& env) {
  if (opts.source != AreasOptions::Source::kDefault) return;
  opts.source = AreasOptions::Source::kFidoConfig;
  const std::optional<std::string> env_file = env ? env("FIDOCONFIG") : std::nullopt;
  opts.file = env_file && !env_file->empty() ? *env_file : kDefaultFidoConfig;
}

// The configuration's areas; false when it could not be read. Its warnings
// and error go to err.
bool ReadConfig(const AreasOptions& opts, const EnvLookup& env, std::vector<Area>& areas,
                std::string& err) {
  ConfigResult config = opts.source == AreasOptions::Source::kCrashmail
                            ? ReadCrashmailConfig(opts.file)
                            : ReadFidoConfig(opts.file, env);
  for (const Note& w : config.warnings)
    Say(err, Where(w) + ": warning: " + w.text);
  if (config.error) {
    Say(err, Where(*config.error) + ": error: " + config.error->text);
    return false;
  }
  areas = std::move(config.areas);
  return true;
}

std::string Table(const std::vector<std::array<std::string, 5>>& rows) {
  std::array<std::size_t, 5> width{};
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c)
      width[c] = std::max(width[c], row[c].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line.append(width[c] - row[c].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

// --table: every selected area, its base there or not.
std::string AreaTable(const std::vector<Area>& areas, const AreasOptions& opts) {
  std::vector<std::array<std::string, 5>> rows = {{"TAG", "KIND", "FORMAT", "EXISTS", "PATH"}};
  for (const Area& area : areas) {
    if (!Selected(area, opts)) continue;
    std::string looked_for;
    const bool exists = BaseExists(area, looked_for);
    rows.push_back({area.tag, std::string(KindName(area.kind)),
                    std::string(FormatName(area.format)), exists ? "yes" : "no", area.path});
  }
  return Table(rows);
}

// Why area cannot be a line of a list of bases, or empty when it can.
std::string Unlistable(const Area& area, const std::string& id) {
  const std::string where = Where(Note{area.file, area.line, ""});
  if (id.find_first_of("\r\n") != std::string::npos) {
    return where + ": warning: the path of area " + area.tag +
           " holds a line break, which a list of bases cannot; area left out";
  }
  if (id.size() > kMaxIdentifier) {
    return where + ": warning: the identifier of area " + area.tag +
           " is longer than 255 bytes, more than kwibbler reads of a list line; area left out";
  }
  return {};
}

// The identifiers of the selected areas, one a line, each area left out
// named on err: one a list cannot hold, and without --all one whose base is
// not there yet.
void ListIdentifiers(const std::vector<Area>& areas, const AreasOptions& opts, std::string& out,
                     std::string& err) {
  for (const Area& area : areas) {
    if (!Selected(area, opts)) continue;
    std::string looked_for;
    const bool exists = BaseExists(area, looked_for);
    const std::string id = FormatLetter(area.format) + area.path;
    if (const std::string why = Unlistable(area, id); !why.empty()) {
      Say(err, why);
    } else if (!exists && !opts.all) {
      Say(err, "area " + area.tag +
                   " left out: " + (area.format == BaseFormat::kMsg ? "directory " : "") +
                   looked_for + " does not exist (no message has arrived yet)");
    } else {
      out += id + "\n";
    }
  }
}

}  // namespace

int RunAreas(const std::vector<std::string>& args, const EnvLookup& env, std::string& out,
             std::string& err) {
  AreasOptions opts;
  std::string error;
  if (!ParseArgs(args, opts, error)) {
    Say(err, error);
    err += kAreasUsage;
    return 3;
  }
  if (opts.help) {
    out += kAreasUsage;
    return 0;
  }
  if (opts.version) {
    out += std::string(kProgram) + " " KW_VERSION "\n";
    return 0;
  }
  ChooseDefaultConfig(opts, env);
  std::vector<Area> areas;
  if (!ReadConfig(opts, env, areas, err)) return 2;
  if (opts.table) {
    out += AreaTable(areas, opts);
  } else {
    ListIdentifiers(areas, opts, out, err);
  }
  return 0;
}

}  // namespace kw::areas
