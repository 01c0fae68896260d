// kwibbler: statistics of one control line per origin address over FidoNet
// message bases. Answers --help and --version, and hands every other command
// line, the standard streams and the thread count (KWIBBLER_THREADS) to the
// run.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/fs.h"
#include "stats/command_line.h"
#include "stats/run.h"
#include "stats/sys_error.h"

namespace {

// Writes the lines to standard output; a failed write is shown on standard
// error like any other failure of the console.
int ShowInfo(const std::vector<std::string>& lines, kw::platform::Console& out,
             kw::platform::Console& err) {
  for (const std::string& line : lines) {
    out.Write(line);
    out.EndLine();
  }
  out.Finish();
  const int write_errno = out.TakeError();
  if (write_errno == 0) return kw::kExitReport;
  const int code = kw::platform::DosErrorFromErrno(write_errno, true);
  err.Write("standard output - " + kw::SysErrorText(static_cast<int16_t>(code)) + " (" +
            std::to_string(code) + ")");
  err.EndLine();
  err.Finish();
  return kw::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto out = kw::platform::Console::ForFd(1);
  auto err = kw::platform::Console::ForFd(2);
  switch (kw::RequestedInfo(args)) {
    case kw::InfoRequest::kHelp: {
      std::vector<std::string> lines;
      for (const char* const* line = kw::kHelpLines; *line != nullptr; ++line)
        lines.emplace_back(*line);
      return ShowInfo(lines, *out, *err);
    }
    case kw::InfoRequest::kVersion:
      return ShowInfo({kw::VersionLine()}, *out, *err);
    case kw::InfoRequest::kNone:
      break;
  }
  kw::RunIo io;
  io.out = out.get();
  io.err = err.get();
  io.stdin_terminal = kw::platform::IsTerminalFd(0);
  io.threads =
      kw::ThreadCount(std::getenv("KWIBBLER_THREADS"), std::thread::hardware_concurrency());
  return kw::RunKwibbler(args, io);
}
