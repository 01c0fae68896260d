// kwibbler-areas: the list of base identifiers from a tosser's
// configuration, one per line in configuration order, for "kwibbler L".
// main() only hands over the arguments and the environment and writes what
// the run collected; the run itself writes no file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "areas/area_config.h"

namespace kw::areas {

inline constexpr char kAreasUsage[] =
    "usage: kwibbler-areas [--fidoconfig FILE | --crashmail FILE] [--module NAME]\n"
    "                      [--kind echo,netmail,local,bad,dupe] [--include GLOB]...\n"
    "                      [--exclude GLOB]... [--all] [--table] [--verbose|--quiet]\n";

// The text of --help: the usage, one line for each option, the default
// configuration and the exit codes.
std::string AreasHelp();

// The columns text takes in --table: UTF-8 code points, two for the wide
// characters of East Asian scripts, none for combining accents; a byte that
// is not part of well-formed UTF-8 (a tag in a DOS code page) is one column.
std::size_t DisplayWidth(std::string_view text);

// args without the program name. out and err receive the bytes for standard
// output and standard error; the option parser's own messages about an
// unknown option or a missing value go straight to standard error, before
// err. Returns the exit code: 0 done (also when areas were left out because
// their bases do not exist), 1 no area selected, 2 the configuration could
// not be found or read, 3 usage.
int RunAreas(const std::vector<std::string>& args, const EnvLookup& env, std::string& out,
             std::string& err);

}  // namespace kw::areas
