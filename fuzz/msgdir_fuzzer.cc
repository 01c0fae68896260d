// Fuzz harness for the *.MSG base: the input becomes a directory of message
// files (and perhaps a "lastread" file) that is opened and walked with every
// reading operation, and on a read-write open also written to.
//
// Segments: "name\0bytes" gives a file of that name; a segment without a NUL
// is message file number i + 1 of the segment list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace {

std::string SafeName(std::string_view name) {
  std::string out(name.substr(0, 64));
  for (char& c : out) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (out.empty() || out == "." || out == "..") return "";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  auto& scratch = kwfuzz::Scratch::Get();
  scratch.Clear();
  const std::string area = scratch / "area";
  std::filesystem::create_directory(area);

  const auto segments =
      kwfuzz::SplitSegments(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  for (std::size_t i = 0; i < segments.size() && i < 64; ++i) {
    std::string_view seg = segments[i];
    std::string name;
    const std::size_t nul = seg.find('\0');
    if (nul == std::string_view::npos) {
      name = std::to_string(i + 1) + ((options & kwfuzz::kOptUpperNames) ? ".MSG" : ".msg");
    } else {
      name = SafeName(seg.substr(0, nul));
      seg.remove_prefix(nul + 1);
    }
    if (!name.empty()) (void)scratch.Write("area/" + name, seg);
  }
  kwfuzz::RunBase("M" + area, options);
  return 0;
}
