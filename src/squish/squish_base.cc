// SquishBase: opening and closing a base, loading a message and reading and
// setting its fields, and the last-read file. Creating a base is in
// squish_create.cc, the index and navigation in squish_index.cc, the frame
// chains in squish_frames.cc and storing and deleting in squish_store.cc.
//
// Choices made where damaged bases or unusual calls would otherwise do harm:
// - A control line longer than 16383 characters is cut there when loaded
//   (the rest of it, up to the next byte 1, is dropped). Storing therefore
//   refuses a message with a longer leading control line (false, "(sq) data
//   problems", nothing written) instead of storing what would read back cut.
//   Body lines of any length are stored and read whole.
// - The text area of a loaded message ends at the end of the data file,
//   however much MsgLength claims (its last byte is dropped as always);
//   nothing past the file is invented or allocated.
// - Base files that are directories, FIFOs or sockets are refused at open;
//   a base with a device for a file, or a data file shorter than the base
//   header, opens for reading only and refuses every write.
// - CloseBase writes the base header only when it changed, so reading a base
//   leaves its files untouched.
// - GetFrom, GetTo and GetSubj read no further than their field: a name that
//   fills all of its bytes without a NUL is returned whole and never runs on
//   into the next field.
// - A user number without an entry of its own (negative, or with an entry
//   beyond 2 GiB) reads as 0 and is never stored: a seek clamped to 0 would
//   read or overwrite user 0's pointer instead.
#include "squish/squish_base.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "msgbase/errors.h"
#include "msgbase/files.h"
#include "msgbase/le.h"
#include "msgbase/text.h"
#include "msgbase/text_scan.h"
#include "platform/fs.h"
#include "squish/squish_io.h"

namespace kw {

namespace {

using namespace squish_detail;

constexpr uint32_t kShare = ShareDenyWrite;

std::string FieldToStr(const char* p, std::size_t n) {
  std::size_t len = 0;
  while (len < n && p[len] != '\0')
    ++len;
  return std::string(p, len);
}

void SetField(char* dst, std::size_t dst_size, const std::string& s, std::size_t max_chars) {
  StrPCopy(dst, dst_size, std::string_view(s).substr(0, max_chars));
}

// The control area as text lines (PutControlLines).
void ControlAreaLines(std::string_view area, std::string& lines) {
  lines.resize(2 * area.size() + 1);
  lines.resize(PutControlLines(area, lines.data()));
}

}  // namespace

// What a base file's name stands for on disk: nothing, an ordinary file (of
// that size), a device, or something else (a directory, FIFO, socket, or
// with follow false a symbolic link); kUnknown when it cannot be examined.
SquishBase::FileProbe SquishBase::ProbeFile(const std::string& name, bool follow) {
  platform::FileInfo info;
  int err = 0;
  const std::string os = platform::ResolveCase(name);
  if (!platform::CurrentFileSystem().Stat(os, follow, info, err)) {
    if (err == ENOENT) return {FileKind::kAbsent, 0, 0};
    return {FileKind::kUnknown, 0, err};
  }
  if (info.is_dir || info.is_fifo) return {FileKind::kOther, 0, 0};
  if (info.is_special) return {FileKind::kDevice, 0, 0};
  return {FileKind::kRegular, info.size, 0};
}

SquishBase::~SquishBase() {
  SquishBase::CloseMsg();
  SquishBase::CloseBase();
}

void SquishBase::SetBaseName(const std::string& path) {
  if (!path.empty() && path.back() == '.') {
    SetPath(path);
  } else {
    SetPath(path + ".");
  }
}

bool SquishBase::BaseExists(const std::string& path) {
  SetBaseName(path);
  return FileExists(path_ + kSqExtData) && FileExists(path_ + kSqExtIndex);
}

bool SquishBase::OpenBase(const std::string& path) {
  if (IsOpen()) CloseBase();
  SetBaseName(path);
  if (!FileExists(path_ + kSqExtData)) {
    SetError(kErrSqAbsentSqd);
    return false;
  }
  if (!FileExists(path_ + kSqExtIndex)) {
    SetError(kErrSqAbsentSqi);
    return false;
  }
  if (OpenFiles()) {
    SetOpen(true);
    return true;
  }
  DropFiles();
  return false;
}

// Both files of an existing base opened and its header read; false with the
// error code as OpenBase fails. A base file that is a directory, FIFO or
// socket is refused before anything is opened (a FIFO would block the first
// read for good); a base with a device for a file is opened for reading
// only, every write refused before anything is written (a message "stored"
// into /dev/null would be lost with success, one into /dev/full would leave
// the other files changed). A data
// file too short to hold the base header is opened for reading only: every
// write is refused ("(sq) base header problems" from CreateMsg), since a
// store would put a header of zeros and a frame over whatever the file
// holds.
bool SquishBase::OpenFiles() {
  data_file_.reset();
  index_file_.reset();
  const FileProbe data = ProbeFile(path_ + kSqExtData, /*follow=*/true);
  if (data.kind != FileKind::kRegular && data.kind != FileKind::kDevice) {
    SetError(kErrSqOpenSqd);
    SetSysErrno(data.err);
    return false;
  }
  const FileProbe index = ProbeFile(path_ + kSqExtIndex, /*follow=*/true);
  if (index.kind != FileKind::kRegular && index.kind != FileKind::kDevice) {
    SetError(kErrSqOpenSqi);
    SetSysErrno(index.err);
    return false;
  }
  header_whole_ = data.size >= kSqBaseHeaderSize;
  plain_files_ = data.kind == FileKind::kRegular && index.kind == FileKind::kRegular;
  const uint32_t access = IsReadOnly() ? OpenRead : OpenReadWrite;
  data_file_ = NewFileStream(kShare | access, path_ + kSqExtData);
  if (!data_file_ || data_file_->Status() != StreamOk) {
    SetError(kErrSqOpenSqd);
    if (data_file_) SetSysErrno(data_file_->LastErrno());
    return false;
  }
  index_file_ = NewFileStream(kShare | access, path_ + kSqExtIndex);
  if (!index_file_ || index_file_->Status() != StreamOk) {
    SetError(kErrSqOpenSqi);
    if (index_file_) SetSysErrno(index_file_->LastErrno());
    return false;
  }
  data_file_->Read(disk_hdr_.data(), SquishBaseHeader::kSize);
  base_hdr_.Decode(disk_hdr_.data());
  return true;
}

// After a failed open or creation: no files and no path.
void SquishBase::DropFiles() {
  data_file_.reset();
  index_file_.reset();
  SetPath("");
}

void SquishBase::CloseBase() {
  if (!IsOpen()) return;
  SetOpen(false);
  if (!IsReadOnly() && data_file_) {
    std::array<uint8_t, SquishBaseHeader::kSize> now{};
    base_hdr_.Encode(now.data());
    if (now != disk_hdr_) {
      WriteLock lock(data_file_.get());
      if (Locked(lock)) {
        RefreshBaseHeader();
        WriteBaseHeader();
      }
    }
  }
  data_file_.reset();
  index_file_.reset();
}

// Loading up to the text: the headers, then the control area and its lines.
// The buffers are kept for the next message.
bool SquishBase::LoadFrame() {
  ForgetLoaded();
  if (!data_file_ || !ReadMessageHeaders()) return false;
  const uint32_t control_length = cur_frame_.ControlLength;
  if (control_buf_.size() < control_length) control_buf_.resize(control_length);
  if (control_length > 0)
    data_file_->Read(control_buf_.data(), static_cast<uint16_t>(control_length));
  ControlAreaLines(
      std::string_view(reinterpret_cast<const char*>(control_buf_.data()), control_length),
      lines_buf_);
  return true;
}

// The frame header at the current index record's offset and the message
// header after it. A frame that is not a message frame, or claims more
// control information than a frame can hold, is "(sq) grunged frame".
bool SquishBase::ReadMessageHeaders() {
  if (!ReadFrameHeader(cur_frame_, cur_index_.FrameOffset)) return false;
  frame_pos_ = cur_index_.FrameOffset;
  if (cur_frame_.FrameId != kSqFrameId || cur_frame_.FrameType != FrameTypeMessage) {
    SetError(kErrSqGrungedFrame);
    return false;
  }
  uint8_t mh[SquishMsgHeader::kSize];
  data_file_->Read(mh, sizeof mh);
  msg_hdr_.Decode(mh);
  if (cur_frame_.ControlLength > kSqMaxControlLength) {
    SetError(kErrSqGrungedFrame);
    return false;
  }
  return true;
}

// The text area without its last byte, cut at the end of the data file.
int64_t SquishBase::BodyCount() {
  int64_t count = static_cast<int64_t>(static_cast<int32_t>(cur_frame_.MsgLength)) -
                  kSqMsgHeaderSize - cur_frame_.ControlLength - 1;
  if (count <= 0) return 0;
  const int64_t here = data_file_->GetPos64();
  const int64_t size = data_file_->GetSize64();
  const int64_t in_file = (here < 0 || size < 0) ? 0 : size - here;
  return std::max<int64_t>(std::min(count + 1, in_file) - 1, 0);
}

bool SquishBase::LoadMsg(bool with_body) {
  CloseMsg();
  if (!LoadFrame()) return false;
  SetText(NewText());
  WriteAll(*text_, reinterpret_cast<const uint8_t*>(lines_buf_.data()), lines_buf_.size());
  if (with_body) {
    const int64_t count = BodyCount();
    if (count > 0) CopyStream(*text_, *data_file_, count, copy_buf_);
  }
  text_->Seek(0);
  is_new_ = false;
  MarkLoaded();
  return true;
}

bool SquishBase::OpenMsg() {
  return LoadMsg(true);
}

bool SquishBase::OpenMsgHeader() {
  return LoadMsg(false);
}

bool SquishBase::CloseMsg() {
  if (text_ == nullptr) return false;
  SetText(nullptr);
  return true;
}

int32_t SquishBase::GetHighMsg() {
  return static_cast<int32_t>(base_hdr_.NextMsgNum - 1u);
}

int32_t SquishBase::GetMsgCount() {
  return static_cast<int32_t>(base_hdr_.MessageCount);
}

void SquishBase::GetFrom(std::string& s) {
  s = FieldToStr(msg_hdr_.FromName, sizeof msg_hdr_.FromName);
}

void SquishBase::GetTo(std::string& s) {
  s = FieldToStr(msg_hdr_.ToName, sizeof msg_hdr_.ToName);
}

void SquishBase::GetSubj(std::string& s) {
  s = FieldToStr(msg_hdr_.Subject, sizeof msg_hdr_.Subject);
}

void SquishBase::GetOrigAddr(FtnAddress& a) {
  ClearedOrigAddr(a);
}

void SquishBase::GetDestAddr(FtnAddress& a) {
  ClearedDestAddr(a);
}

void SquishBase::GetAddrs(FtnAddress& orig, FtnAddress& dest) {
  ClearedAddrs(orig, dest);
}

void SquishBase::SetFrom(const std::string& s) {
  SetField(msg_hdr_.FromName, sizeof msg_hdr_.FromName, s, kSqNameChars);
}

void SquishBase::SetTo(const std::string& s) {
  SetField(msg_hdr_.ToName, sizeof msg_hdr_.ToName, s, kSqNameChars);
}

void SquishBase::SetSubj(const std::string& s) {
  SetField(msg_hdr_.Subject, sizeof msg_hdr_.Subject, s, kSqSubjectChars);
}

bool SquishBase::TestAttr(uint32_t attr) {
  const uint32_t bit = SquishAttrBit(attr);
  return bit != 0 && (msg_hdr_.MsgAttr & bit) != 0;
}

void SquishBase::SetAttr(uint32_t attr, bool on) {
  const uint32_t bit = SquishAttrBit(attr);
  if (bit == 0) return;
  if (on) {
    msg_hdr_.MsgAttr |= bit;
  } else {
    msg_hdr_.MsgAttr &= ~bit;
  }
}

void SquishBase::GetDateWritten(DateTimeRec& dt) {
  msg_hdr_.WrittenStamp.ToDateTime(dt);
}

void SquishBase::GetDateArrived(DateTimeRec& dt) {
  msg_hdr_.ArrivedStamp.ToDateTime(dt);
}

void SquishBase::SetDateWritten(const DateTimeRec& dt) {
  msg_hdr_.WrittenStamp.FromDateTime(dt);
}

void SquishBase::SetDateArrived(const DateTimeRec& dt) {
  msg_hdr_.ArrivedStamp.FromDateTime(dt);
}

bool SquishBase::IsRead() {
  return (msg_hdr_.MsgAttr & SquishRead) != 0;
}

void SquishBase::SetRead(bool on) {
  if (on) {
    msg_hdr_.MsgAttr |= SquishRead;
  } else {
    msg_hdr_.MsgAttr &= ~SquishRead;
  }
}

int32_t SquishBase::GetLastRead(int32_t user) {
  if (user < 0 || ProbeFile(path_ + kSqExtLastRead, /*follow=*/true).kind == FileKind::kOther)
    return 0;
  auto f = NewFileStream(kShare | OpenRead, path_ + kSqExtLastRead);
  if (!f || f->Status() != StreamOk) return 0;
  const int64_t offset = static_cast<int64_t>(user) * kSqLastReadSize;
  if (offset + kSqLastReadSize > f->GetSize()) return 0;
  uint8_t buf[kSqLastReadSize];
  f->Seek(static_cast<int32_t>(offset));
  f->Read(buf, sizeof buf);
  return LoadI32(buf);
}

// An existing last-read file that cannot be opened for writing is left
// alone: creating it anew would empty every other user's pointer.
void SquishBase::SetLastRead(int32_t user, int32_t value) {
  // Not for a base whose files refuse writes (a device, a cut header).
  if (IsReadOnly() || path_.empty() || user < 0 || !plain_files_ || !header_whole_) return;
  const int64_t offset = static_cast<int64_t>(user) * kSqLastReadSize;
  if (offset > std::numeric_limits<int32_t>::max() - kSqLastReadSize) return;
  WriteLock lock(data_file_.get());
  if (!Locked(lock)) return;
  const std::string name = path_ + kSqExtLastRead;
  // Only an ordinary file is written, and a missing one is created new.
  const FileKind kind = ProbeFile(name, /*follow=*/true).kind;
  if (kind != FileKind::kRegular && kind != FileKind::kAbsent) return;
  auto f = NewFileStream(kShare | OpenWrite, name);
  if (!f || f->Status() != StreamOk) {
    if (FileExists(name)) return;
    f = NewExclusiveFileStream(name);
    if (!f || f->Status() != StreamOk) return;
  }
  uint8_t buf[kSqLastReadSize];
  StoreI32(buf, value);
  f->Seek(static_cast<int32_t>(offset));
  f->Write(buf, sizeof buf);
}

}  // namespace kw
