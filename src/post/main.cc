// kwibbler-post: posts a text into a message base as one or more messages.
// Hands the arguments and the standard streams to the run; whatever escapes
// it (memory running out) ends the run with exit 2 and a line, never an
// abort.
#include <unistd.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platform/console.h"
#include "post/post.h"

namespace {

// Written straight to the descriptor: after a failed allocation nothing
// that allocates again can be trusted.
int Abandon(const char* what) {
  const std::string line = std::string("kwibbler-post: ") + what + "\n";
  if (::write(2, line.data(), line.size()) < 0) return kw::kPostBaseError;
  return kw::kPostBaseError;
}

}  // namespace

int main(int argc, char** argv) {
  try {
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
  } catch (const std::bad_alloc&) {
    return Abandon("out of memory");
  } catch (const std::exception& e) {
    return Abandon(e.what());
  } catch (...) {
    return Abandon("unexpected failure");
  }
}
