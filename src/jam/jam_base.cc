// JamBase: opening and closing a JAM base, numbering, reading and setting a
// loaded message's fields, and the last-read file. Loading a message as text
// is in jam_load.cc, creating a base in jam_create.cc and the writing
// operations in jam_store.cc.
#include "jam/jam_base.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "jam/jam_io.h"
#include "msgbase/errors.h"
#include "msgbase/fast_parse.h"
#include "msgbase/files.h"
#include "msgbase/le.h"
#include "platform/fs.h"

namespace kw {

namespace {

using namespace jam_detail;

constexpr uint32_t kModeOpen = OpenReadWrite | ShareDenyWrite;
constexpr uint32_t kModeOpenRead = OpenRead | ShareDenyWrite;

// A stream for the file, or nullptr when it could not be opened.
std::unique_ptr<FileStream> OpenedOrNull(uint32_t mode, const std::string& name) {
  auto f = NewFileStream(mode, name);
  if (f && f->Status() != StreamOk) f.reset();
  return f;
}

// Moves the non-empty whole records of an index file's bytes to their
// front, in order; returns how many there are.
std::size_t PackRecords(std::vector<uint8_t>& bytes) {
  std::size_t kept = 0;
  const std::size_t records = bytes.size() / JamIndexRecord::kSize;
  for (std::size_t i = 0; i < records; ++i) {
    const uint8_t* rec = bytes.data() + i * JamIndexRecord::kSize;
    JamIndexRecord r;
    r.Decode(rec);
    if (r.IsEmpty()) continue;
    std::memmove(bytes.data() + kept * JamIndexRecord::kSize, rec, JamIndexRecord::kSize);
    ++kept;
  }
  return kept;
}

// The place of the first whole record of this user in a last-read file's
// bytes, with that record in r; the number of whole records when there is
// none.
std::size_t FindUser(const std::vector<uint8_t>& bytes, int32_t user, JamLastRead& r) {
  const std::size_t records = bytes.size() / JamLastRead::kSize;
  for (std::size_t i = 0; i < records; ++i) {
    r.Decode(bytes.data() + i * JamLastRead::kSize);
    if (r.UserId == static_cast<uint32_t>(user)) return i;
  }
  return records;
}

// Whether name (letter case resolved, links followed) is an ordinary file or
// absent: FIFOs, devices and directories are not. Tested before a file is
// opened, so that nothing waits on a FIFO or touches a device.
bool OrdinaryOrAbsent(const std::string& name) {
  platform::FileInfo info;
  int err = 0;
  if (!platform::StatPath(platform::ResolveCase(name), info, err)) return true;
  return !info.is_dir && !info.is_special;
}

}  // namespace

JamBase::~JamBase() {
  CloseMsg();
  CloseBase();
}

void JamBase::ResetFiles() {
  if (index_file_) index_file_->Reset();
  if (text_file_) text_file_->Reset();
  if (header_file_) header_file_->Reset();
  if (last_read_file_) last_read_file_->Reset();
}

void JamBase::DropFiles() {
  text_file_.reset();
  index_file_.reset();
  header_file_.reset();
  last_read_file_.reset();
  records_ = 0;
  live_checked_ = false;
}

bool JamBase::Refuse(int32_t code) {
  SetError(code);
  return false;
}

bool JamBase::Writable() {
  return (!IsReadOnly() && header_file_) || Refuse(kErrJamStream);
}

bool JamBase::Fail(int32_t code) {
  SetError(code);
  DropFiles();
  return false;
}

bool JamBase::Locked(const WriteLock& lock) {
  if (!lock.Held()) SetError(kErrJamLocked);
  return lock.Held();
}

// The base header and the number of index records as they are on disk now
// (a message from CreateMsg not yet stored counts as one more record).
// False, nothing changed, when the header cannot be read whole.
bool JamBase::RefreshBaseHeader() {
  uint8_t buf[JamBaseHeader::kSize];
  header_file_->Reset();
  header_file_->Seek(0);
  header_file_->Read(buf, sizeof buf);
  const int64_t index_size = index_file_->GetSize64();
  if (header_file_->Status() != StreamOk || index_size < 0) {
    ResetFiles();
    return false;
  }
  base_header_.Decode(buf);
  records_ = WholeRecords(index_size) + (created_ ? 1 : 0);
  return true;
}

bool JamBase::StoreBaseHeader() {
  uint8_t buf[JamBaseHeader::kSize];
  base_header_.Encode(buf);
  header_file_->Reset();
  header_file_->Seek(0);
  header_file_->Write(buf, sizeof buf);
  return header_file_->Status() == StreamOk;
}

bool JamBase::OpenBase(const std::string& path) {
  if (header_file_) CloseBase();
  const std::string p = DottedPath(path);
  SetPath(p);
  if (!FilesPresent(p)) return false;
  DropFiles();
  header_pos_ = -1;
  created_ = false;
  static constexpr FileStep kOpen[] = {{&JamBase::header_file_, kExtHeader, kErrJamOpenJhr},
                                       {&JamBase::index_file_, kExtIndex, kErrJamOpenJdx},
                                       {&JamBase::text_file_, kExtText, kErrJamOpenJdt}};
  if (!OpenFiles(kOpen, IsReadOnly() ? kModeOpenRead : kModeOpen, p) || !ReadBaseHeader() ||
      !OpenLastRead(p + kExtLastRead)) {
    SetPath("");
    return false;
  }
  records_ = WholeRecords(index_file_->GetSize64());
  ResetFiles();
  SetOpen(true);
  return true;
}

bool JamBase::FilesPresent(const std::string& p) {
  static constexpr std::pair<const char*, int32_t> kNeeded[] = {
      {kExtHeader, kErrJamAbsentJhr}, {kExtIndex, kErrJamAbsentJdx}, {kExtText, kErrJamAbsentJdt}};
  for (const auto& [ext, error] : kNeeded) {
    if (!FileExists(p + ext)) return Refuse(error);
  }
  return true;
}

// Opens each file in turn; at the first that fails, every file is dropped
// with that file's error. A file that is no ordinary file is not opened.
bool JamBase::OpenFiles(std::span<const FileStep> steps, uint32_t mode, const std::string& p) {
  for (const FileStep& s : steps) {
    if (!OrdinaryOrAbsent(p + s.ext)) return Fail(kErrJamNotRegular);
    this->*s.file = OpenedOrNull(mode, p + s.ext);
    if (!(this->*s.file)) return Fail(s.error);
  }
  return true;
}

// A read-only open does not create a missing last-read file (lookups then
// find nothing); a read-write open creates it, as a new file that follows no
// link and replaces nothing, and fails when it cannot.
bool JamBase::OpenLastRead(const std::string& name) {
  if (!OrdinaryOrAbsent(name)) return Fail(kErrJamNotRegular);
  if (IsReadOnly()) {
    last_read_file_ = OpenedOrNull(OpenRead | ShareCompat, name);
    return true;
  }
  last_read_file_ = OpenedOrNull(OpenReadWrite | ShareCompat, name);
  if (!last_read_file_ && Examine(name) == OnDisk::kAbsent) {
    last_read_file_ = NewExclusiveFileStream(name);
    if (last_read_file_->Status() != StreamOk) {
      // Made by another program a moment ago: open that one.
      last_read_file_ = OpenedOrNull(OpenReadWrite | ShareCompat, name);
    }
  }
  return last_read_file_ != nullptr || Fail(kErrJamCreateJlr);
}

// A read-write open needs the whole base header with its signature: a
// header file shorter than that (an empty one, say) would have the first
// message header stored where the base header belongs. A read-only open
// takes what there is (a short file reads as zeros).
bool JamBase::ReadBaseHeader() {
  uint8_t buf[JamBaseHeader::kSize];
  header_file_->Seek(0);
  header_file_->Read(buf, sizeof buf);
  const bool whole = header_file_->Status() == StreamOk;
  base_header_.Decode(buf);
  header_file_->Reset();
  if (IsReadOnly() || (whole && std::memcmp(buf, kJamSignature, sizeof kJamSignature) == 0))
    return true;
  return Fail(kErrJamIncomplete);
}

bool JamBase::CompactIndex() {
  std::vector<uint8_t> bytes;
  if (!ReadAll(*index_file_, bytes)) {
    index_file_->Reset();
    return false;
  }
  const std::size_t records = bytes.size() / JamIndexRecord::kSize;
  const std::size_t kept = PackRecords(bytes);
  base_header_.MsgCount = static_cast<uint32_t>(kept);
  records_ = static_cast<int64_t>(kept);
  // The places the kept records leave at the end are written as empty
  // records in the same pass, so that until the truncation a reader finds
  // them absent instead of finding the last messages twice.
  if (records > kept) {
    std::memset(bytes.data() + kept * JamIndexRecord::kSize, 0xFF,
                (records - kept) * JamIndexRecord::kSize);
  }
  index_file_->Seek(0);
  WriteAll(*index_file_, bytes.data(), records * JamIndexRecord::kSize);
  index_file_->Seek(static_cast<int32_t>(kept * JamIndexRecord::kSize));
  index_file_->Truncate();
  index_file_->Flush();
  return index_file_->Status() == StreamOk;
}

bool JamBase::ReadIndexRecord(int64_t k, JamIndexRecord& rec) {
  if (k < 0 || !index_file_) return false;
  index_file_->Reset();
  index_file_->Seek64(k * kIndexRecordSize);
  uint8_t buf[JamIndexRecord::kSize];
  index_file_->Read(buf, sizeof buf);
  if (index_file_->Status() != StreamOk) {
    index_file_->Reset();
    return false;
  }
  rec.Decode(buf);
  return true;
}

bool JamBase::IsMarkedDeleted(uint32_t header_offset) {
  const int64_t at = static_cast<int64_t>(header_offset) + JamMsgHeader::kAttributeOffset;
  header_file_->Reset();
  header_file_->Seek64(at);
  uint8_t buf[4];
  header_file_->Read(buf, sizeof buf);
  const bool ok = header_file_->Status() == StreamOk;
  header_file_->Reset();
  return ok && (LoadU32(buf) & kJamDeletedBit) != 0;
}

bool JamBase::BaseExists(const std::string& path) {
  const std::string p = DottedPath(path);
  for (const char* ext : {kExtHeader, kExtIndex, kExtText, kExtLastRead}) {
    if (!FileExists(p + ext)) return false;
  }
  return true;
}

// Every change reached the files when it was made, the base header's
// counts included, so closing writes nothing.
void JamBase::CloseBase() {
  if (!header_file_ || !index_file_ || !text_file_) return;
  CloseMsg();
  ResetFiles();
  created_ = false;
  header_file_->Flush();
  index_file_->Flush();
  text_file_->Flush();
  if (last_read_file_) last_read_file_->Flush();
  DropFiles();
  SetOpen(false);
}

bool JamBase::MsgExists(int32_t n) {
  if (!header_file_) return false;
  const int64_t k = static_cast<int64_t>(n) - BaseNum();
  if (k < 0 || k >= records_) return false;
  JamIndexRecord rec;
  if (!ReadIndexRecord(k, rec) || rec.IsEmpty()) return false;
  return !IsMarkedDeleted(rec.HeaderOffset);
}

void JamBase::NextMsg() {
  const int64_t before_first = BaseNum() - 1;
  if (msg_num_ < before_first) {
    // No number below the high mark has a record: the walk ends.
    if (before_first >= GetHighMsg()) {
      msg_num_ = 0;
      return;
    }
    msg_num_ = static_cast<int32_t>(before_first);
  }
  MessageBase::NextMsg();
}

void JamBase::PrevMsg() {
  const int64_t first = std::max<int64_t>(BaseNum(), 1);
  int64_t n = std::min<int64_t>(msg_num_, BaseNum() + records_);
  while (n > first) {
    --n;
    if (MsgExists(static_cast<int32_t>(n))) {
      msg_num_ = static_cast<int32_t>(n);
      return;
    }
  }
  msg_num_ = 0;
}

int32_t JamBase::GetMsgPos() {
  return GetMsgNum();
}

void JamBase::SetMsgPos(int32_t pos) {
  SetMsgNum(pos);
}

bool JamBase::OpenMsg() {
  return LoadMessage(true);
}

bool JamBase::OpenMsgHeader() {
  return LoadMessage(false);
}

bool JamBase::CloseMsg() {
  if (GetText() == nullptr) return false;
  SetText(nullptr);
  return true;
}

int32_t JamBase::GetHighMsg() {
  return ClampToInt32(BaseNum() + records_);
}

// The index records, the places message numbers run over (the header's
// MsgCount may count only the undeleted messages among them).
int32_t JamBase::GetMsgCount() {
  return static_cast<int32_t>(std::min<int64_t>(records_, INT32_MAX));
}

void JamBase::GetFrom(std::string& s) {
  s = msg_record_.FromName;
}
void JamBase::GetTo(std::string& s) {
  s = msg_record_.ToName;
}
void JamBase::GetSubj(std::string& s) {
  s = msg_record_.Subject;
}

void JamBase::GetOrigAddr(FtnAddress& a) {
  ClearedOrigAddr(a);
}

void JamBase::GetDestAddr(FtnAddress& a) {
  ClearedDestAddr(a);
}

void JamBase::GetAddrs(FtnAddress& orig, FtnAddress& dest) {
  ClearedAddrs(orig, dest);
}

void JamBase::SetFrom(const std::string& s) {
  msg_record_.FromName = Cut255(s);
}
void JamBase::SetTo(const std::string& s) {
  msg_record_.ToName = Cut255(s);
}
void JamBase::SetSubj(const std::string& s) {
  msg_record_.Subject = Cut255(s);
}

bool JamBase::TestAttr(uint32_t attr) {
  if (!MapJamAttr(attr)) return false;
  return (msg_header_.Attribute & attr) != 0;
}

void JamBase::SetAttr(uint32_t attr, bool on) {
  if (!MapJamAttr(attr)) return;
  if (on) {
    msg_header_.Attribute |= attr;
  } else {
    msg_header_.Attribute &= ~attr;
  }
}

void JamBase::GetDateWritten(DateTimeRec& dt) {
  UnixToDateTime(static_cast<int32_t>(msg_header_.DateWritten), dt);
}

void JamBase::GetDateArrived(DateTimeRec& dt) {
  UnixToDateTime(static_cast<int32_t>(msg_header_.DateProcessed), dt);
}

void JamBase::SetDateWritten(const DateTimeRec& dt) {
  msg_header_.DateWritten = static_cast<uint32_t>(DateTimeToUnix(dt));
}

void JamBase::SetDateArrived(const DateTimeRec& dt) {
  msg_header_.DateProcessed = static_cast<uint32_t>(DateTimeToUnix(dt));
}

int32_t JamBase::GetLastRead(int32_t user) {
  if (!last_read_file_) return 0;
  ResetFiles();
  std::vector<uint8_t> bytes;
  if (!ReadLastReads(bytes)) return 0;
  JamLastRead r;
  return FindUser(bytes, user, r) < bytes.size() / JamLastRead::kSize
             ? static_cast<int32_t>(r.LastReadMsg)
             : 0;
}

// The user's record is rewritten where it stands, or added after the last
// whole record. A write that fails puts the file back as it was.
void JamBase::SetLastRead(int32_t user, int32_t value) {
  if (IsReadOnly() || !last_read_file_) return;
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return;
  ResetFiles();
  std::vector<uint8_t> bytes;
  if (!ReadLastReads(bytes)) return;
  JamLastRead r;
  const std::size_t at = FindUser(bytes, user, r);
  if (at == bytes.size() / JamLastRead::kSize) {
    r.UserCrc = static_cast<uint32_t>(user);
    r.UserId = static_cast<uint32_t>(user);
  }
  r.LastReadMsg = static_cast<uint32_t>(value);
  r.HighReadMsg = static_cast<uint32_t>(value);
  uint8_t buf[JamLastRead::kSize];
  r.Encode(buf);
  const int64_t pos = static_cast<int64_t>(at * JamLastRead::kSize);
  last_read_file_->Seek64(pos);
  last_read_file_->Write(buf, sizeof buf);
  if (last_read_file_->Status() == StreamOk) return;
  const int err = last_read_file_->LastErrno();
  last_read_file_->Reset();
  const std::size_t old =
      std::min(bytes.size() - static_cast<std::size_t>(pos), JamLastRead::kSize);
  last_read_file_->Seek64(pos);
  if (old > 0) last_read_file_->Write(bytes.data() + pos, static_cast<uint16_t>(old));
  last_read_file_->Seek64(static_cast<int64_t>(bytes.size()));
  last_read_file_->Truncate();
  last_read_file_->Reset();
  SetError(kErrJamStream);
  SetSysErrno(err);
}

bool JamBase::ReadLastReads(std::vector<uint8_t>& bytes) {
  if (ReadAll(*last_read_file_, bytes)) return true;
  last_read_file_->Reset();
  return false;
}

bool JamBase::IsRead() {
  return msg_header_.TimesRead != 0;
}

void JamBase::SetRead(bool on) {
  if (on) {
    msg_header_.TimesRead += 1;
  } else {
    msg_header_.TimesRead = 0;
  }
}

}  // namespace kw
