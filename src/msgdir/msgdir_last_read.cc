// MsgDirBase: the "lastread" file, one 16-bit number per user.
#include <cerrno>
#include <climits>
#include <memory>
#include <string>

#include "msgbase/errors.h"
#include "msgbase/files.h"
#include "msgbase/le.h"
#include "msgdir/msgdir_base.h"
#include "msgdir/msgdir_files.h"

namespace kw {

using msgdir::CauseOf;

// Only an ordinary file is a lastread file: a FIFO or device in its place is
// refused unread (so nothing waits on it). A missing file is every user at 0
// and no failure; any other failure reads as 0 and leaves kErrMsgLastRead.
int32_t MsgDirBase::GetLastRead(int32_t user) {
  if (user < 0) return 0;
  std::unique_ptr<FileStream> f =
      NewRegularFileStream(OpenRead, FilesDir() + kLastReadName, /*resolve_case=*/true);
  if (!f) return 0;
  if (f->Status() != StreamOk) {
    if (f->LastErrno() != ENOENT && f->LastErrno() != ENOTDIR) {
      SetError(kErrMsgLastRead);
      SetSysErrno(CauseOf(*f, EIO));
    }
    return 0;
  }
  int64_t offset = int64_t{user} * 2;
  if (offset + 2 > f->GetSize()) return 0;
  uint8_t raw[2] = {0, 0};
  f->Seek(static_cast<int32_t>(offset));
  f->Read(raw, 2);
  if (f->Status() == StreamError) {
    SetError(kErrMsgLastRead);
    SetSysErrno(CauseOf(*f, EIO));
    return 0;
  }
  return LoadU16(raw);
}

// A missing file is made exclusively (one made by another program meanwhile
// is opened instead, never truncated); anything but an ordinary file is
// refused before any write. A failure leaves kErrMsgLastRead and its cause.
void MsgDirBase::SetLastRead(int32_t user, int32_t value) {
  if (IsReadOnly() || user < 0 || user > INT32_MAX / 2) return;
  std::string name = FilesDir() + kLastReadName;
  std::unique_ptr<FileStream> f = NewRegularFileStream(OpenWrite, name, /*resolve_case=*/true);
  if (!f) return;
  if (f->Status() != StreamOk && f->LastErrno() == ENOENT) {
    f = NewExclusiveFileStream(name);
    if (f->Status() != StreamOk && f->LastErrno() == EEXIST)
      f = NewRegularFileStream(OpenWrite, name, /*resolve_case=*/true);
  }
  if (f->Status() == StreamOk) {
    uint8_t raw[2];
    StoreU16(raw, static_cast<uint16_t>(value));
    f->Seek(user * 2);
    f->Write(raw, 2);
    if (f->Status() == StreamOk) return;
  }
  SetError(kErrMsgLastRead);
  SetSysErrno(CauseOf(*f, EIO));
}

}  // namespace kw
