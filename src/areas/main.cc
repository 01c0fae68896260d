// kwibbler-areas: prints the base identifiers of a tosser's configuration.
// Hands the arguments and the environment to the run and writes its output.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "areas/areas_run.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const kw::areas::EnvLookup env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  std::string out, err;
  const int code = kw::areas::RunAreas(args, env, out, err);
  int e = 0;
  const bool written = kw::platform::WriteFull(1, out.data(), out.size(), e) == out.size();
  (void)kw::platform::WriteFull(2, err.data(), err.size(), e);
  return written || code != 0 ? code : 2;
}
