// Fuzz harness for the Squish base: the input's segments become the data,
// index and last-read files of one base (a file is absent when its segment
// is), which is opened and walked with every reading operation, and on a
// read-write open also written to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  auto& scratch = kwfuzz::Scratch::Get();
  scratch.Clear();
  const bool upper = (options & kwfuzz::kOptUpperNames) != 0;
  const char* const ext[] = {upper ? "SQD" : "sqd", upper ? "SQI" : "sqi", upper ? "SQL" : "sql"};
  const auto segments =
      kwfuzz::SplitSegments(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  for (std::size_t i = 0; i < segments.size() && i < 3; ++i) {
    (void)scratch.Write(std::string("base.") + ext[i], segments[i]);
  }
  kwfuzz::RunBase(std::string("S").append(scratch / "base"), options);
  return 0;
}
