// Opening a message base by its identifier: a kind letter followed by the
// path ('J'/'j' JAM, 'M'/'m'/'F'/'f'/'*' a directory of *.MSG files,
// 'S'/'s' Squish; the letters are those of opener/base_formats.h). The one
// place that makes the object of each format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/message_base.h"
#include "opener/base_formats.h"

namespace kw {

// The library error code of the last failed open (0x100 when no object could
// be made for the identifier).
extern int32_t OpenError;

void SplitBaseId(const std::string& id, BaseKind& kind, std::string& path);
bool NewBaseById(const std::string& id, std::unique_ptr<MessageBase>& base);
// read_only: the base is opened for reading only (MessageBase::SetReadOnly).
bool OpenBaseById(const std::string& id, std::unique_ptr<MessageBase>& base,
                  bool read_only = false);
// The same open with the code of a failure in error instead of OpenError,
// for callers on other threads: bases may be opened on several threads at
// once, OpenError is the calling program's.
bool OpenBaseById(const std::string& id, std::unique_ptr<MessageBase>& base, bool read_only,
                  int32_t& error);
bool CloseBaseById(std::unique_ptr<MessageBase>& base);
bool FreeBase(std::unique_ptr<MessageBase>& base);

}  // namespace kw
