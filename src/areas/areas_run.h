// kwibbler-areas: the list of base identifiers from a tosser's
// configuration, one per line in configuration order, for "kwibbler L".
// main() only hands over the arguments and the environment and writes what
// the run collected; the run itself writes no file.
#pragma once

#include <string>
#include <vector>

#include "areas/area_config.h"

namespace kw::areas {

inline constexpr char kAreasUsage[] =
    "usage: kwibbler-areas [--fidoconfig FILE | --crashmail FILE] "
    "[--kind echo,netmail,local,bad,dupe]\n"
    "                      [--include GLOB]... [--exclude GLOB]... [--all] [--table]\n";

// The configuration read without a file option: $FIDOCONFIG, else this.
inline constexpr char kDefaultFidoConfig[] = "/etc/fido/config";

// args without the program name. out and err receive the bytes for standard
// output and standard error. Returns the exit code: 0 done (also when areas
// were left out), 2 the configuration could not be read, 3 usage.
int RunAreas(const std::vector<std::string>& args, const EnvLookup& env, std::string& out,
             std::string& err);

}  // namespace kw::areas
