// Fuzz harness for the whole statistics run: the input becomes a JAM base, a
// Squish base and a *.MSG area, named in a list file together with a base
// that does not exist, and kwibbler runs over the list with the type string
// and control-line name the input gives. The run must end with exit code 0,
// 1 (a base could not be opened) or 2 whatever the bases hold, and each
// base's scan must give, message by message, what the general load of the
// message gives, and the same figures for the report kinds.
//
// Segments: options (byte 0: bit 0 terminal consoles, bit 1 a single base
// instead of the list, bit 2 that base is the Squish one, bit 3 a missing
// base at the end of the list; bytes 1..8 the type string), the control-line name,
// the four JAM files, the three Squish files, then *.MSG files 1, 2, ...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_figures.h"
#include "fuzz_support.h"
#include "platform/console.h"
#include "stats/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto seg =
      kwfuzz::SplitSegments(std::string_view(reinterpret_cast<const char*>(data), size));
  auto part = [&seg](std::size_t i) { return i < seg.size() ? seg[i] : std::string_view(); };
  auto& scratch = kwfuzz::Scratch::Get();
  scratch.Clear();

  const std::string_view opts = part(0);
  const uint8_t flags = opts.empty() ? 0 : static_cast<uint8_t>(opts[0]);
  const std::string types(opts.substr(opts.empty() ? 0 : 1, 8));
  const std::string kludge(part(1).substr(0, 32));

  const char* const jam_ext[] = {"jhr", "jdx", "jdt", "jlr"};
  for (std::size_t i = 0; i < 4 && 2 + i < seg.size(); ++i)
    (void)scratch.Write(std::string("jam.") + jam_ext[i], seg[2 + i]);
  const char* const sq_ext[] = {"sqd", "sqi", "sql"};
  for (std::size_t i = 0; i < 3 && 6 + i < seg.size(); ++i)
    (void)scratch.Write(std::string("sq.") + sq_ext[i], seg[6 + i]);
  std::filesystem::create_directory(scratch / "area");
  for (std::size_t i = 9; i < seg.size() && i < 9 + 32; ++i)
    (void)scratch.Write("area/" + std::to_string(i - 8) + ".MSG", seg[i]);

  // A base that cannot be opened ends the run there (exit code 1, no
  // report), so it is in the list only when bit 3 asks for it.
  std::string list =
      "J" + (scratch / "jam") + "\r\nS" + (scratch / "sq") + "\r\nM" + (scratch / "area") + "\r\n";
  if (flags & 8) list += "J" + (scratch / "missing") + "\r\n";
  (void)scratch.Write("list", list);

  std::vector<std::string> args;
  if (flags & 2) {
    args.push_back(flags & 4 ? "S" + (scratch / "sq") : "J" + (scratch / "jam"));
  } else {
    args.push_back("L" + (scratch / "list"));
  }
  args.push_back("/T:" + types);
  args.push_back("/K:" + kludge);
  args.push_back("/O:" + (scratch / "report"));

  const kw::platform::TerminalKind kind{(flags & 1) != 0, (flags & 1) != 0};
  auto sink = [](std::string_view) { return 0; };
  kw::platform::Console out(sink, kind);
  kw::platform::Console err(sink, kind);
  kw::RunIo io;
  io.out = &out;
  io.err = &err;
  const int code = kw::RunKwibbler(args, io);
  if (code != 0 && code != 1 && code != 2) {
    std::fprintf(stderr, "exit code %d\n", code);
    std::abort();
  }
  // The scan the run took must be the general load, message by message, for
  // the run's control-line name and the same name without its colon.
  const std::string name = std::string(1, '\x01').append(kludge);
  for (const char* base : {"Jjam", "Ssq", "Marea"})
    kwfuzz::CheckScanPaths(std::string(1, base[0]).append(scratch / (base + 1)),
                           {name + ":", name}, kwfuzz::SameBodyFigures);
  return 0;
}
