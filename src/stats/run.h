// One run of kwibbler from the banner to the exit code: options, base reading,
// report passes, progress row and the two ends of a run. main() only hands the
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
// "Kwibblerworks/LNX v1.1", the name and version that open the banner.
std::string VersionLine();
// "Kwibblerworks/LNX v1.1 - FidoNet base statistics by the kwibbler developers"
std::string BannerLine();

struct RunIo {
  // The process's standard output and standard error consoles.
  platform::Console* out = nullptr;
  platform::Console* err = nullptr;
  // Read for an empty list path, written for an empty report path.
  int stdin_fd = 0;
  int stdout_fd = 1;
  // Standard input is a terminal: a list read from it gets a prompt line.
  bool stdin_terminal = false;
  // The threads that read the bases of a list, or the ranges of one large
  // base; 1 reads everything on the calling thread. Report, console text and
  // exit code are the same for every count.
  int threads = 1;
  // A base read alone is split into ranges when it holds split_from messages
  // or more: ranges of range_messages message numbers (index records where
  // the base's walk goes by position), or with 0 twice as many ranges as
  // threads. With 0, a base whose every further open costs about a read of
  // it (a directory listed on each open) is read on one thread; a range
  // size set here cuts it too. Tests make small ranges of small bases with
  // these.
  int32_t split_from = 32768;
  int32_t range_messages = 0;
};

// The thread count for a KWIBBLER_THREADS value (null when unset): a decimal
// number from 1 to 1024 is taken as it is; anything else (unset, empty, 0, a
// word) gives hardware, the processor count, or 1 when that is unknown (0).
int ThreadCount(const char* value, unsigned hardware);

// Process exit codes.
inline constexpr int kExitReport = 0;    // the report was written
inline constexpr int kExitUnopened = 1;  // a base could not be opened; no report
inline constexpr int kExitFailure = 2;   // a failure shown with its error line
inline constexpr int kExitUsage = 3;     // no arguments

// args are the command-line arguments without the program name. Returns one
// of the exit codes above.
int RunKwibbler(const std::vector<std::string>& args, const RunIo& io);

}  // namespace kw
