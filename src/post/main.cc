// kwibbler-post: posts a text into a message base as one or more messages.
// Hands the arguments and the standard streams to the run.
#include <string>
#include <vector>

#include "platform/console.h"
#include "post/post.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto out = kw::platform::Console::ForFd(1);
  auto err = kw::platform::Console::ForFd(2);
  kw::PostIo io;
  io.out = out.get();
  io.err = err.get();
  const int code = kw::RunPost(args, io);
  out->Finish();
  err->Finish();
  return code;
}
