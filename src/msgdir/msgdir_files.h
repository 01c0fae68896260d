// What the source files of MsgDirBase share: the name a message number is
// written under and the cause of a failed stream. Not installed.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/stream.h"
#include "msgbase/text.h"
#include "msgdir/msgdir_format.h"

namespace kw::msgdir {

inline std::string CanonicalName(int32_t n) {
  return IntToStr(n) + kMsgExtension;
}

// The errno of a failed stream, or fallback when the stream holds none.
inline int CauseOf(const FileStream& f, int fallback) {
  return f.LastErrno() != 0 ? f.LastErrno() : fallback;
}

}  // namespace kw::msgdir
