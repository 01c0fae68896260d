// The text of a loaded message as one string, read from the MessageBase
// Text stream with ReadFully.
#pragma once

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
  kw::ReadFully(*b.GetText(), out.data(), out.size());
  return out;
}

}  // namespace kwtest
