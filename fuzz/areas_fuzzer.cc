// Fuzz harness for the tosser-configuration readers. One input is a set of
// configuration files: byte 0 bit 1 picks the crashmail reader (else husky
// fidoconfig), the rest is cut at every |KW|SEP| into files named 0, 1, 2 …
// in the scratch directory, and file 0 is read. [D] stands for the scratch
// directory, so "include [D]/1" reaches another file of the input; include
// loops, deep nesting and files included over and over must end in an error
// within the limits, never in a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "areas/area_config.h"
#include "areas/crashmail_config.h"
#include "areas/fidoconfig.h"
#include "fuzz_support.h"

using kwfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool crashmail = (data[0] & 1) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  kwfuzz::Scratch& scratch = kwfuzz::Scratch::Get();
  scratch.Clear();
  const auto files = kwfuzz::SplitSegments(bytes);
  // Device and kernel files (a terminal, a pipe left open) could block a
  // read; a configuration that names them is the sysop's own choice.
  for (const std::string_view dir : {"/dev", "/proc", "/sys"}) {
    if (bytes.find(dir) != std::string_view::npos) return 0;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!scratch.Write(std::to_string(i), files[i])) return 0;
  }
  // Smaller than the defaults, so that an input that reads a file thousands
  // of times costs milliseconds; the rules that stop it are the same.
  kw::areas::ReadLimits limits;
  limits.max_lines = 20000;
  limits.max_bytes = 1 << 20;
  const std::string main_file = scratch / "0";
  const kw::areas::EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "D") return scratch.path();
    return std::nullopt;
  };
  const kw::areas::ConfigResult result = crashmail
                                             ? kw::areas::ReadCrashmailConfig(main_file, limits)
                                             : kw::areas::ReadFidoConfig(main_file, env, limits);
  Check(!result.error || result.areas.empty(), "areas beside an error");
  const std::string_view pattern = files[0].substr(0, files[0].find('\n'));
  for (const kw::areas::Area& area : result.areas) {
    Check(area.line > 0 && !area.file.empty(), "area without its place");
    Check(!area.path.empty(), "area without a path");
    (void)kw::areas::GlobMatch(pattern, area.tag);
  }
  return 0;
}
