// Opening a message base by its identifier: a kind letter followed by the
// path ('J'/'j' JAM, 'M'/'m'/'F'/'f'/'*' a directory of *.MSG files,
// 'S'/'s' Squish). The one place that names the three formats.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/message_base.h"

namespace kw {

enum BaseKind : uint8_t {
  kBaseJam = 0,
  kBaseMsgDir = 1,
  kBaseSquish = 2,
  kBaseUnknown = 3,
};

// The library error code of the last failed open on the calling thread
// (0x100 when no object could be made for the identifier). Each thread has
// its own, so bases can be opened on several threads at once.
extern thread_local int32_t OpenError;

void SplitBaseId(const std::string& id, BaseKind& kind, std::string& path);
bool NewBaseById(const std::string& id, std::unique_ptr<MessageBase>& base);
// read_only: the base is opened for reading only (MessageBase::SetReadOnly).
bool OpenBaseById(const std::string& id, std::unique_ptr<MessageBase>& base,
                  bool read_only = false);
bool CloseBaseById(std::unique_ptr<MessageBase>& base);
bool FreeBase(std::unique_ptr<MessageBase>& base);

}  // namespace kw
