// Finding and reading the tosser's configuration.
#include "areas/config_source.h"

#include <optional>

#include "areas/crashmail_config.h"
#include "areas/fidoconfig.h"
#include "platform/fs.h"

namespace kw::areas {

bool FindDefaultFidoConfig(const EnvLookup& env, std::string& file, std::string& error) {
  const std::optional<std::string> env_file = env ? env("FIDOCONFIG") : std::nullopt;
  // The value is taken without checking that the file exists, so a wrong name fails when the
  // configuration is read instead of falling back to the defaults.
  if (env_file && !env_file->empty()) {
    file = *env_file;
    return true;
  }
  std::string tried;
  for (const char* candidate : kDefaultFidoConfigs) {
    platform::FileInfo info;
    int err = 0;
    // A directory of that name is passed over and the search goes on.
    if (platform::StatPath(candidate, info, err) && !info.is_dir) {
      file = candidate;
      return true;
    }
    tried += tried.empty() ? candidate : std::string(", ") + candidate;
  }
  error = "no fidoconfig found (FIDOCONFIG is not set; tried " + tried +
          "); name one with --fidoconfig FILE or FIDOCONFIG=FILE, or use --crashmail FILE";
  return false;
}

ConfigResult ReadAreas(const ConfigSource& source, const EnvLookup& env) {
  // The environment and the module matter only to a fidoconfig; {} keeps the default read limits,
  // which the crashmail reader also gets by omission.
  return source.kind == ConfigSource::Kind::kCrashmail
             ? ReadCrashmailConfig(source.file)
             : ReadFidoConfig(source.file, env, {}, source.module);
}

}  // namespace kw::areas
