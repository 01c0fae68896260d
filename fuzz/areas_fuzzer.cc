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
#include "areas/areas_run.h"
#include "areas/base_lookup.h"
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
  // Byte 0 bit 2 reads the configuration for another tosser than hpt.
  const std::string_view module = (data[0] & 2) != 0 ? "htick" : kw::areas::kDefaultModule;
  const kw::areas::EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "D") return scratch.path();
    return std::nullopt;
  };
  const kw::areas::ConfigResult result =
      crashmail ? kw::areas::ReadCrashmailConfig(main_file, limits)
                : kw::areas::ReadFidoConfig(main_file, env, limits, module);
  Check(!result.error || result.areas.empty(), "areas beside an error");
  const std::string_view pattern = files[0].substr(0, files[0].find('\n'));
  // The existence check over the areas inside the scratch directory (the
  // rest of the file system is not the input's), with its listing cache.
  kw::areas::BaseLookup lookup;
  std::size_t bad = 0, dupe = 0;
  for (const kw::areas::Area& area : result.areas) {
    Check(area.line > 0 && !area.file.empty(), "area without its place");
    Check(!area.path.empty(), "area without a path");
    (void)kw::areas::GlobMatch(pattern, area.tag);
    Check(kw::areas::DisplayWidth(area.tag) <= area.tag.size(), "wider than its bytes");
    bad += area.kind == kw::areas::AreaKind::kBad;
    dupe += area.kind == kw::areas::AreaKind::kDupe;
    std::string looked_for;
    if (area.path.starts_with(scratch.path() + "/")) (void)lookup.BaseExists(area, looked_for);
  }
  Check(crashmail || (bad <= 1 && dupe <= 1), "more than one bad or dupe area");
  return 0;
}
