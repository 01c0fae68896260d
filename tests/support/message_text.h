// The text of a loaded message as one string, read through the MessageBase
// text operations in pieces the 16-bit count allows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "msgbase/message_base.h"

namespace kwtest {

// The whole text of the loaded message; the text position is left at its
// end. A base without a text gives "<no text>", so that it never passes for
// an empty one.
inline std::string TextOf(kw::MessageBase& b) {
  if (b.GetText() == nullptr) return "<no text>";
  std::string out(static_cast<std::size_t>(b.GetTextSize()), '\0');
  b.SeekText(0);
  std::size_t done = 0;
  while (done < out.size()) {
    const auto n = static_cast<uint16_t>(std::min<std::size_t>(out.size() - done, 60000));
    b.ReadText(out.data() + done, n);
    done += n;
  }
  return out;
}

}  // namespace kwtest
