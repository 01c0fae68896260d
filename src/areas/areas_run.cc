// Options, selection of areas, the existence rule per format, and the two
// forms of output (identifiers or a table).
#include "areas/areas_run.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "areas/base_lookup.h"
#include "areas/config_source.h"
#include "areas/getopt_args.h"

namespace kw::areas {
namespace {

constexpr char kProgram[] = "kwibbler-areas";
constexpr std::size_t kMaxIdentifier = 255;  // the longest list line kwibbler reads whole

enum class Noise { kQuiet, kNormal, kVerbose };

struct AreasOptions {
  enum class Source { kDefault, kFidoConfig, kCrashmail } source = Source::kDefault;
  std::string file;
  std::string module = kDefaultModule;
  std::array<bool, 5> kinds = {true, true, true, true, true};
  bool kinds_given = false;  // kinds then holds only the kinds --kind named
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  bool all = false;
  bool table = false;
  Noise noise = Noise::kNormal;
  bool help = false;
  bool version = false;
};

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

// --fidoconfig FILE or --crashmail FILE; either may be repeated (the last
// file counts), but not mixed.
bool SetSource(AreasOptions::Source source, const char* file, AreasOptions& opts,
               std::string& error) {
  if (opts.source != AreasOptions::Source::kDefault && opts.source != source) {
    error = "--fidoconfig and --crashmail exclude each other";
    return false;
  }
  opts.source = source;
  opts.file = file;
  return true;
}

enum LongOnly : int {
  kFidoConfigOpt = 256,
  kCrashmailOpt,
  kModuleOpt,
  kKindOpt,
  kIncludeOpt,
  kExcludeOpt,
  kAllOpt,
  kTableOpt,
  kVerboseOpt,
  kQuietOpt,
  kVersionOpt,
};

constexpr option kLongOptions[] = {
    {"fidoconfig", required_argument, nullptr, kFidoConfigOpt},
    {"crashmail", required_argument, nullptr, kCrashmailOpt},
    {"module", required_argument, nullptr, kModuleOpt},
    {"kind", required_argument, nullptr, kKindOpt},
    {"include", required_argument, nullptr, kIncludeOpt},
    {"exclude", required_argument, nullptr, kExcludeOpt},
    {"all", no_argument, nullptr, kAllOpt},
    {"table", no_argument, nullptr, kTableOpt},
    {"verbose", no_argument, nullptr, kVerboseOpt},
    {"quiet", no_argument, nullptr, kQuietOpt},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOpt},
    {nullptr, 0, nullptr, 0},
};

// One option from getopt_long; false with error set for a value it cannot
// take.
bool TakeOption(int c, const char* value, AreasOptions& opts, std::string& error) {
  switch (c) {
    case kFidoConfigOpt:
      return SetSource(AreasOptions::Source::kFidoConfig, value, opts, error);
    case kCrashmailOpt:
      return SetSource(AreasOptions::Source::kCrashmail, value, opts, error);
    case kModuleOpt:
      opts.module = value;
      return true;
    case kKindOpt:
      // The first --kind replaces the default of every kind, later ones add
      // to it.
      if (!opts.kinds_given) opts.kinds.fill(false);
      opts.kinds_given = true;
      return AddKinds(value, opts.kinds, error);
    case kIncludeOpt:
      opts.include.emplace_back(value);
      return true;
    case kExcludeOpt:
      opts.exclude.emplace_back(value);
      return true;
    case kAllOpt:
      opts.all = true;
      return true;
    case kTableOpt:
      opts.table = true;
      return true;
    case kVerboseOpt:
      opts.noise = Noise::kVerbose;
      return true;
    case kQuietOpt:
      opts.noise = Noise::kQuiet;
      return true;
    case 'h':
      opts.help = true;
      return true;
    case kVersionOpt:
      opts.version = true;
      return true;
    default:
      return false;  // getopt_long has said why on standard error
  }
}

// The C library's getopt_long: long options may be abbreviated while they
// stay unambiguous, take "--name VALUE" or "--name=VALUE", and "--" ends
// the options. kwibbler-areas takes no operands.
bool ParseArgs(const std::vector<std::string>& args, AreasOptions& opts, std::string& error) {
  GetoptArgs argv(kProgram, args);
  for (;;) {
    const int c = getopt_long(argv.argc(), argv.argv(), "h", kLongOptions, nullptr);
    if (c == -1) break;
    if (!TakeOption(c, optarg, opts, error)) return false;
  }
  if (optind < argv.argc()) {
    error = "unexpected argument \"" + std::string(argv.argv()[optind]) + "\"";
    return false;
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

std::string Where(const Note& note) {
  return note.line > 0 ? note.file + ":" + std::to_string(note.line) : note.file;
}

// One line of standard error.
void Say(std::string& err, const std::string& text) {
  err += std::string(kProgram) + ": " + text + "\n";
}

// Without a file option: the file $FIDOCONFIG names, else the first husky
// default that exists. false with error set when there is none.
bool ChooseSource(const AreasOptions& opts, const EnvLookup& env, ConfigSource& source,
                  std::string& error) {
  source.module = opts.module;
  source.file = opts.file;
  source.kind = opts.source == AreasOptions::Source::kCrashmail ? ConfigSource::Kind::kCrashmail
                                                                : ConfigSource::Kind::kFidoConfig;
  if (opts.source != AreasOptions::Source::kDefault) return true;
  return FindDefaultFidoConfig(env, source.file, error);
}

// The configuration's areas; false when it could not be read. Its error
// goes to err, and so do its warnings unless --quiet.
bool ReadConfig(const ConfigSource& source, const EnvLookup& env, Noise noise,
                std::vector<Area>& areas, std::string& err) {
  ConfigResult config = ReadAreas(source, env);
  if (noise != Noise::kQuiet) {
    for (const Note& w : config.warnings)
      Say(err, Where(w) + ": warning: " + w.text);
  }
  if (config.error) {
    Say(err, Where(*config.error) + ": error: " + config.error->text);
    return false;
  }
  areas = std::move(config.areas);
  return true;
}

// Whether code point cp takes two columns on a terminal: the wide and
// full-width blocks of East Asian scripts and the pictographs.
bool IsWide(uint32_t cp) {
  constexpr std::pair<uint32_t, uint32_t> kWide[] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
      {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
      {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
  };
  return std::any_of(std::begin(kWide), std::end(kWide),
                     [&](const auto& r) { return cp >= r.first && cp <= r.second; });
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 0;
    uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      ++width;
      ++i;
      continue;
    }
    if (!(cp >= 0x300 && cp <= 0x36F)) width += IsWide(cp) ? 2 : 1;
    i += len;
  }
  return width;
}

namespace {

std::string Table(const std::vector<std::array<std::string, 5>>& rows) {
  std::array<std::size_t, 5> width{};
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c)
      width[c] = std::max(width[c], DisplayWidth(row[c]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line.append(width[c] - DisplayWidth(row[c]) + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

// --table: every selected area, its base there or not.
std::string AreaTable(const std::vector<const Area*>& areas, BaseLookup& lookup) {
  std::vector<std::array<std::string, 5>> rows = {{"TAG", "KIND", "FORMAT", "EXISTS", "PATH"}};
  for (const Area* area : areas) {
    std::string looked_for;
    const bool exists = lookup.BaseExists(*area, looked_for);
    rows.push_back({area->tag, std::string(KindName(area->kind)),
                    std::string(FormatName(area->format)), exists ? "yes" : "no", area->path});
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

// The identifiers of the selected areas, one a line. An area a list cannot
// hold is a warning; without --all an area whose base is not there yet is
// left out, each one named with --verbose, all of them counted on one line
// otherwise.
void ListIdentifiers(const std::vector<const Area*>& areas, const AreasOptions& opts,
                     BaseLookup& lookup, std::string& out, std::string& err) {
  std::size_t missing = 0;
  for (const Area* area : areas) {
    const std::string id = FormatLetter(area->format) + area->path;
    if (const std::string why = Unlistable(*area, id); !why.empty()) {
      if (opts.noise != Noise::kQuiet) Say(err, why);
      continue;
    }
    std::string looked_for;
    if (opts.all || lookup.BaseExists(*area, looked_for)) {
      out += id + "\n";
      continue;
    }
    ++missing;
    if (opts.noise == Noise::kVerbose) {
      Say(err, "area " + area->tag +
                   " left out: " + (DescriptionOf(area->format).directory ? "directory " : "") +
                   looked_for + " does not exist (no message has arrived yet)");
    }
  }
  if (missing > 0 && opts.noise == Noise::kNormal) {
    Say(err, std::to_string(missing) + (missing == 1 ? " area" : " areas") +
                 " left out: no base yet (no message has arrived); --verbose names them");
  }
}

}  // namespace

std::string AreasHelp() {
  std::string defaults;
  for (const char* file : kDefaultFidoConfigs) {
    if (!defaults.empty())
      defaults += defaults.size() + std::string_view(file).size() > 70 &&
                          defaults.find('\n') == std::string::npos
                      ? ",\n"
                      : ", ";
    defaults += file;
  }
  return std::string(kAreasUsage) +
         "Print the base identifiers of the areas a tosser's configuration defines, one a\n"
         "line, for \"kwibbler L\"; by default only areas whose base exists.\n"
         "\n"
         "      --fidoconfig FILE  read this husky fidoconfig\n"
         "      --crashmail FILE   read this crashmail configuration instead\n"
         "      --module NAME      [module] of a fidoconfig: the tosser (default hpt)\n"
         "      --kind LIST        only kinds echo,netmail,local,bad,dupe (default all)\n"
         "      --include GLOB     only areas whose tag matches GLOB (may be repeated)\n"
         "      --exclude GLOB     leave out areas whose tag matches (may be repeated)\n"
         "      --all              also areas whose base does not exist yet\n"
         "      --table            tag, kind, format, existence and path in columns\n"
         "      --verbose          name each area left out (default: count them)\n"
         "      --quiet            no warnings and no count of areas left out\n"
         "  -h, --help             print this help and exit\n"
         "      --version          print the version and exit\n"
         "\n"
         "GLOB is a shell pattern over the whole tag, letters in either case. Without a\n"
         "file option the fidoconfig is $FIDOCONFIG, else the first that exists of\n" +
         defaults +
         ".\n"
         "Exit status: 0 listed, 1 no area selected, 2 the configuration could not be\n"
         "found or read, 3 usage error.\n";
}

int RunAreas(const std::vector<std::string>& args, const EnvLookup& env, std::string& out,
             std::string& err) {
  AreasOptions opts;
  std::string error;
  if (!ParseArgs(args, opts, error)) {
    if (!error.empty()) Say(err, error);
    err += "Try 'kwibbler-areas --help' for more information.\n";
    return 3;
  }
  if (opts.help) {
    out += AreasHelp();
    return 0;
  }
  if (opts.version) {
    out += std::string(kProgram) + " " KW_VERSION "\n";
    return 0;
  }
  ConfigSource source;
  if (!ChooseSource(opts, env, source, error)) {
    Say(err, error);
    return 2;
  }
  std::vector<Area> areas;
  if (!ReadConfig(source, env, opts.noise, areas, err)) return 2;
  std::vector<const Area*> selected;
  for (const Area& area : areas) {
    if (Selected(area, opts)) selected.push_back(&area);
  }
  if (selected.empty()) {
    // An empty list would make an empty report: a typo in --include must
    // fail the job, not post nothing as the week's statistics.
    if (areas.empty()) {
      Say(err, "no area selected: " + source.file + " defines no area with a base");
    } else {
      Say(err, "no area selected: none of the " + std::to_string(areas.size()) +
                   (areas.size() == 1 ? " area" : " areas") + " with a base in " + source.file +
                   " is of the kinds and tags asked for (--kind, --include, --exclude)");
    }
    return 1;
  }
  BaseLookup lookup;
  if (opts.table) {
    out += AreaTable(selected, lookup);
  } else {
    ListIdentifiers(selected, opts, lookup, out, err);
  }
  return 0;
}

}  // namespace kw::areas
