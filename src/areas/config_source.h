// Which tosser configuration a program reads, and finding the default one:
// the one seam through which kwibbler-areas and kwibbler-post read areas.
#pragma once

#include <array>
#include <string>

#include "areas/area_config.h"
#include "areas/fidoconfig.h"

namespace kw::areas {

struct ConfigSource {
  enum class Kind { kFidoConfig, kCrashmail };
  Kind kind = Kind::kFidoConfig;
  std::string file;
  // A fidoconfig's [module]: the tosser whose reading of it counts.
  std::string module = kDefaultModule;
};

// Where a fidoconfig is looked for when neither an option nor $FIDOCONFIG
// names one, in this order: the places the husky tools are built and packaged
// to use.
inline constexpr std::array<const char*, 4> kDefaultFidoConfigs = {
    "/etc/ftn/config", "/etc/husky/config", "/etc/fido/config", "/usr/local/etc/fido/config"};

// The fidoconfig to read without a file option: $FIDOCONFIG when set and not
// empty, else the first of kDefaultFidoConfigs that exists. false with error
// set to a text for a person naming what was tried and how to choose.
[[nodiscard]] bool FindDefaultFidoConfig(const EnvLookup& env, std::string& file,
                                         std::string& error);

// The areas of the configuration source names.
ConfigResult ReadAreas(const ConfigSource& source, const EnvLookup& env);

}  // namespace kw::areas
