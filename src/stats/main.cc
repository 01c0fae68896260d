// kwibbler: statistics of one control line per origin address over FidoNet
// message bases. Hands the arguments and the standard streams to the run.
#include <string>
#include <vector>

#include "platform/console.h"
#include "stats/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  auto out = kw::platform::Console::ForFd(1);
  auto err = kw::platform::Console::ForFd(2);
  kw::RunIo io;
  io.out = out.get();
  io.err = err.get();
  return kw::RunKwibbler(args, io);
}
