// One run of kwibbler from the banner to the exit code: options, base scan,
// report passes, progress row and the one exit path. main() only hands the
// arguments and the process's standard streams to RunKwibbler.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"

namespace kw {

// The platform tag of the banner and the maker's notice that follows
// " v1.1".
inline constexpr char kPlatformTag[] = "LNX";
inline constexpr char kMakerNotice[] = " - FidoNet base statistics by the kwibbler developers";
// "Kwibblerworks/LNX v1.1 - FidoNet base statistics by the kwibbler developers"
std::string BannerLine();

struct RunIo {
  // The process's standard output and standard error consoles.
  platform::Console* out = nullptr;
  platform::Console* err = nullptr;
  // Read for an empty list path, written for an empty report path.
  int stdin_fd = 0;
  int stdout_fd = 1;
};

// args are the command-line arguments without the program name. Returns the
// process exit code: 0 normal end (also after a base that cannot be opened),
// 2 a failure reported with its error line, 3 no arguments.
int RunKwibbler(const std::vector<std::string>& args, const RunIo& io);

}  // namespace kw
