// The opener: turns a base identifier (kind letter + path) into a MessageBase
// of the matching format, opens it, and closes and disposes it again.
#include "opener/opener.h"

#include "jam/jam_base.h"
#include "msgbase/errors.h"
#include "msgbase/text.h"
#include "msgdir/msgdir_base.h"
#include "squish/squish_base.h"

namespace kw {

int32_t OpenError = 0;

namespace {

BaseKind KindOf(char letter) {
  const FormatDescription* format = FormatOfLetter(letter);
  return format != nullptr ? format->kind : kBaseUnknown;
}

std::unique_ptr<MessageBase> NewBaseOfKind(BaseKind kind) {
  switch (kind) {
    case kBaseJam:
      return std::make_unique<JamBase>();
    case kBaseMsgDir:
      return std::make_unique<MsgDirBase>();
    case kBaseSquish:
      return std::make_unique<SquishBase>();
    case kBaseUnknown:
      break;
  }
  return nullptr;
}

}  // namespace

void SplitBaseId(const std::string& id, BaseKind& kind, std::string& path) {
  if (id.empty()) {
    kind = kBaseUnknown;
    return;
  }
  kind = KindOf(id[0]);
  path = Cut255(kind == kBaseUnknown ? std::string_view(id) : std::string_view(id).substr(1));
}

namespace {

// NewBaseById with the code in error instead of OpenError.
bool NewById(const std::string& id, std::unique_ptr<MessageBase>& base, int32_t& error) {
  base.reset();
  error = kErrOpenUnrecognizedId;
  if (id.empty()) return false;
  base = NewBaseOfKind(KindOf(id[0]));
  return base != nullptr;
}

}  // namespace

bool NewBaseById(const std::string& id, std::unique_ptr<MessageBase>& base) {
  return NewById(id, base, OpenError);
}

// OpenError is left at the unrecognised-id code after a successful open;
// it explains failures only.
bool OpenBaseById(const std::string& id, std::unique_ptr<MessageBase>& base, bool read_only) {
  return OpenBaseById(id, base, read_only, OpenError);
}

bool OpenBaseById(const std::string& id, std::unique_ptr<MessageBase>& base, bool read_only,
                  int32_t& error) {
  if (!NewById(id, base, error)) return false;
  BaseKind kind = kBaseUnknown;
  std::string path;
  SplitBaseId(id, kind, path);
  if (read_only) base->SetReadOnly(true);
  if (base->OpenBase(path)) return true;
  error = base->GetError();
  (void)FreeBase(base);
  return false;
}

bool CloseBaseById(std::unique_ptr<MessageBase>& base) {
  if (base == nullptr) return false;
  base->CloseBase();
  (void)FreeBase(base);
  return true;
}

bool FreeBase(std::unique_ptr<MessageBase>& base) {
  const bool had = base != nullptr;
  base.reset();
  return had;
}

}  // namespace kw
