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
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  bool all = false;
  bool table = false;
  bool help = false;
  bool version = false;
};

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
bool OptionValue(const std::vector<std::string>& args, std::size_t& i, std::string_view name,
                 std::string& value, bool& matched, std::string& error) {
  const std::string& arg = args[i];
  matched = false;
  if (arg == name) {
    matched = true;
    if (i + 1 >= args.size()) {
      error = std::string(name) + " needs a value";
      return false;
    }
    value = args[++i];
    return true;
  }
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
      arg[name.size()] == '=') {
    matched = true;
    value = arg.substr(name.size() + 1);
  }
  return true;
}

bool ParseArgs(const std::vector<std::string>& args, AreasOptions& opts, std::string& error) {
  bool kinds_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--all") {
      opts.all = true;
      continue;
    }
    if (arg == "--table") {
      opts.table = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      opts.help = true;
      continue;
    }
    if (arg == "--version") {
      opts.version = true;
      continue;
    }
    std::string value;
    bool matched = false;
    for (const auto& [name, source] :
         {std::pair{"--fidoconfig", AreasOptions::Source::kFidoConfig},
          std::pair{"--crashmail", AreasOptions::Source::kCrashmail}}) {
      if (!OptionValue(args, i, name, value, matched, error)) return false;
      if (!matched) continue;
      if (opts.source != AreasOptions::Source::kDefault && opts.source != source) {
        error = "--fidoconfig and --crashmail exclude each other";
        return false;
      }
      opts.source = source;
      opts.file = value;
      break;
    }
    if (matched) continue;
    if (!OptionValue(args, i, "--kind", value, matched, error)) return false;
    if (matched) {
      if (!kinds_given) opts.kinds.fill(false);
      kinds_given = true;
      std::size_t start = 0;
      for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string name =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        AreaKind kind;
        if (!KindFromName(name, kind)) {
          error = "unknown kind \"" + name + "\" (kinds: echo, netmail, local, bad, dupe)";
          return false;
        }
        opts.kinds[static_cast<int>(kind)] = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      continue;
    }
    if (!OptionValue(args, i, "--include", value, matched, error)) return false;
    if (matched) {
      opts.include.push_back(value);
      continue;
    }
    if (!OptionValue(args, i, "--exclude", value, matched, error)) return false;
    if (matched) {
      opts.exclude.push_back(value);
      continue;
    }
    error = "unknown argument \"" + arg + "\"";
    return false;
  }
  return true;
}

bool Selected(const Area& area, const AreasOptions& opts) {
  if (!opts.kinds[static_cast<int>(area.kind)]) return false;
  if (!opts.include.empty() &&
      std::none_of(opts.include.begin(), opts.include.end(),
                   [&](const std::string& g) { return GlobMatch(g, area.tag); })) {
    return false;
  }
  return std::none_of(opts.exclude.begin(), opts.exclude.end(),
                      [&](const std::string& g) { return GlobMatch(g, area.tag); });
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

}  // namespace

int RunAreas(const std::vector<std::string>& args, const EnvLookup& env, std::string& out,
             std::string& err) {
  AreasOptions opts;
  std::string error;
  if (!ParseArgs(args, opts, error)) {
    err += std::string(kProgram) + ": " + error + "\n" + kAreasUsage;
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
  if (opts.source == AreasOptions::Source::kDefault) {
    opts.source = AreasOptions::Source::kFidoConfig;
    const std::optional<std::string> env_file = env ? env("FIDOCONFIG") : std::nullopt;
    opts.file = env_file && !env_file->empty() ? *env_file : kDefaultFidoConfig;
  }
  const ConfigResult config = opts.source == AreasOptions::Source::kCrashmail
                                  ? ReadCrashmailConfig(opts.file)
                                  : ReadFidoConfig(opts.file, env);
  for (const Note& w : config.warnings)
    err += std::string(kProgram) + ": " + Where(w) + ": warning: " + w.text + "\n";
  if (config.error) {
    err += std::string(kProgram) + ": " + Where(*config.error) + ": error: " + config.error->text +
           "\n";
    return 2;
  }

  std::vector<std::array<std::string, 5>> rows = {{"TAG", "KIND", "FORMAT", "EXISTS", "PATH"}};
  for (const Area& area : config.areas) {
    if (!Selected(area, opts)) continue;
    std::string looked_for;
    const bool exists = BaseExists(area, looked_for);
    if (opts.table) {
      rows.push_back({area.tag, std::string(KindName(area.kind)),
                      std::string(FormatName(area.format)), exists ? "yes" : "no", area.path});
      continue;
    }
    const std::string id = FormatLetter(area.format) + area.path;
    const std::string where = Where(Note{area.file, area.line, ""});
    if (id.find_first_of("\r\n") != std::string::npos) {
      err += std::string(kProgram) + ": " + where + ": warning: the path of area " + area.tag +
             " holds a line break, which a list of bases cannot; area left out\n";
      continue;
    }
    if (id.size() > kMaxIdentifier) {
      err += std::string(kProgram) + ": " + where + ": warning: the identifier of area " +
             area.tag +
             " is longer than 255 bytes, more than kwibbler reads of a list line; "
             "area left out\n";
      continue;
    }
    if (!exists && !opts.all) {
      err += std::string(kProgram) + ": area " + area.tag +
             " left out: " + (area.format == BaseFormat::kMsg ? "directory " : "") + looked_for +
             " does not exist (no message has arrived yet)\n";
      continue;
    }
    out += id + "\n";
  }
  if (opts.table) out += Table(rows);
  return 0;
}

}  // namespace kw::areas
