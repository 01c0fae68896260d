// Test support: a console sink that keeps what the program sends, and from
// its fail_from-th send on (1 the first, 0 never) fails every send with EIO
// and keeps nothing, as a console whose terminal or pipe went away.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace kwtest {

struct Capture {
  std::string bytes;
  int fail_from = 0;
  int sends = 0;
  kw::platform::Console::Sink Sink() {
    return [this](std::string_view b) {
      if (fail_from > 0 && ++sends >= fail_from) return EIO;
      bytes.append(b);
      return 0;
    };
  }
};

}  // namespace kwtest
