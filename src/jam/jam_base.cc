// JamBase: opening and closing a JAM base, numbering, loading a message as
// text, and the writing operations.
#include "jam/jam_base.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <typeinfo>

#include "msgbase/errors.h"
#include "msgbase/fast_parse.h"
#include "msgbase/files.h"
#include "msgbase/le.h"

namespace kw {

namespace {

constexpr const char* kExtHeader = "jhr";
constexpr const char* kExtIndex = "jdx";
constexpr const char* kExtText = "jdt";
constexpr const char* kExtLastRead = "jlr";

constexpr uint32_t kModeOpen = OpenReadWrite | ShareDenyWrite;
constexpr uint32_t kModeOpenRead = OpenRead | ShareDenyWrite;
constexpr uint32_t kModeCreate = OpenCreate | ShareDenyWrite;

// Largest piece a stream moves in one Read or Write, kept a multiple of the
// index and last-read record sizes.
constexpr std::size_t kChunk = 65520;

// The largest size a file of the base may reach by a store: every offset
// into it, and its size, must fit the 32-bit fields that record them.
constexpr int64_t kMaxFileSize = 0xFFFFFFFF;

std::string DottedPath(const std::string& path) {
  if (!path.empty() && path.back() == '.') return path;
  return path + ".";
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX - 1));
}

// Reads the whole stream from position 0 in pieces; false on a failed read.
bool ReadAll(StreamBase& s, std::vector<uint8_t>& out) {
  s.Seek(0);
  const int64_t size = s.GetSize64();
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t n = std::min(kChunk, out.size() - done);
    s.Read(out.data() + done, static_cast<uint16_t>(n));
    done += n;
  }
  return s.Status() == kStreamOk;
}

void WriteAll(StreamBase& s, const uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t n = std::min(kChunk, size - done);
    s.Write(data + done, static_cast<uint16_t>(n));
    done += n;
  }
}

}  // namespace

JamBase::JamBase() {
  SetPath("");
  SetMsgNum(0);
}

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
  memory_index_.clear();
  memory_index_.shrink_to_fit();
  use_memory_index_ = false;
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

void JamBase::RefreshBaseHeader() {
  uint8_t buf[JamBaseHeader::kSize];
  header_file_->Reset();
  header_file_->Seek(0);
  header_file_->Read(buf, sizeof buf);
  if (header_file_->Status() != kStreamOk) {
    header_file_->Reset();
    return;
  }
  JamBaseHeader now;
  now.Decode(buf);
  now.MsgCount += base_header_.MsgCount - disk_header_.MsgCount;
  now.ModCounter += base_header_.ModCounter - disk_header_.ModCounter;
  base_header_ = now;
  disk_header_.Decode(buf);
}

void JamBase::StoreBaseHeader() {
  uint8_t buf[JamBaseHeader::kSize];
  base_header_.Encode(buf);
  header_file_->Reset();
  header_file_->Seek(0);
  header_file_->Write(buf, sizeof buf);
  if (header_file_->Status() == kStreamOk) disk_header_ = base_header_;
}

bool JamBase::OpenBase(const std::string& path) {
  if (header_file_) CloseBase();
  const std::string p = DottedPath(path);
  SetPath(p);
  if (!FileExists(p + kExtHeader)) {
    SetError(kErrJamAbsentJhr);
    return false;
  }
  if (!FileExists(p + kExtIndex)) {
    SetError(kErrJamAbsentJdx);
    return false;
  }
  if (!FileExists(p + kExtText)) {
    SetError(kErrJamAbsentJdt);
    return false;
  }
  DropFiles();
  header_pos_ = -1;
  created_ = false;
  const uint32_t mode = IsReadOnly() ? kModeOpenRead : kModeOpen;
  struct Step {
    std::unique_ptr<FileStream>* file;
    const char* ext;
    int32_t error;
  };
  const Step steps[] = {{&header_file_, kExtHeader, kErrJamOpenJhr},
                        {&index_file_, kExtIndex, kErrJamOpenJdx},
                        {&text_file_, kExtText, kErrJamOpenJdt}};
  for (const Step& s : steps) {
    *s.file = NewFileStream(mode, p + s.ext);
    if (!*s.file || (*s.file)->Status() != kStreamOk) {
      SetPath("");
      return Fail(s.error);
    }
  }
  if (IsReadOnly()) {
    // A missing last-read file is not created; lookups then find nothing.
    last_read_file_ = NewFileStream(OpenRead | ShareCompat, p + kExtLastRead);
    if (last_read_file_ && last_read_file_->Status() != kStreamOk) last_read_file_.reset();
  } else {
    last_read_file_ = NewFileStream(OpenReadWrite | ShareCompat, p + kExtLastRead);
    if (!last_read_file_ || last_read_file_->Status() != kStreamOk) {
      last_read_file_ = NewFileStream(OpenCreate | ShareCompat, p + kExtLastRead);
      if (!last_read_file_ || last_read_file_->Status() != kStreamOk) {
        SetPath("");
        return Fail(kErrJamCreateJlr);
      }
    }
  }

  uint8_t buf[JamBaseHeader::kSize];
  header_file_->Seek(0);
  header_file_->Read(buf, sizeof buf);
  base_header_.Decode(buf);
  disk_header_ = base_header_;
  header_file_->Reset();

  const int64_t index_size = index_file_->GetSize64();
  const int64_t records = index_size < 0 ? 0 : index_size / 8;
  if (records != Count()) {
    if (IsReadOnly()) {
      CompactInMemory();
    } else {
      // Compacted on disk only under the lock; a base another writer holds
      // locked is compacted by a later open instead.
      WriteLock lock(header_file_.get());
      if (lock.Held()) {
        RefreshBaseHeader();
        const int64_t size_now = index_file_->GetSize64();
        if ((size_now < 0 ? 0 : size_now / 8) != Count() && CompactIndex()) StoreBaseHeader();
      }
    }
  }
  ResetFiles();
  SetOpen(true);
  return true;
}

bool JamBase::CompactIndex() {
  std::vector<uint8_t> bytes;
  if (!ReadAll(*index_file_, bytes)) {
    index_file_->Reset();
    return false;
  }
  std::size_t kept = 0;
  const std::size_t records = bytes.size() / JamIndexRecord::kSize;
  for (std::size_t i = 0; i < records; ++i) {
    const uint8_t* rec = bytes.data() + i * JamIndexRecord::kSize;
    if (LoadU32(rec + 4) == kJamEmptyRecord) continue;
    std::memmove(bytes.data() + kept * JamIndexRecord::kSize, rec, JamIndexRecord::kSize);
    ++kept;
  }
  base_header_.MsgCount = static_cast<uint32_t>(kept);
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
  return index_file_->Status() == kStreamOk;
}

void JamBase::CompactInMemory() {
  std::vector<uint8_t> bytes;
  bool ok = ReadAll(*index_file_, bytes);
  index_file_->Reset();
  memory_index_.clear();
  if (ok) {
    const std::size_t records = bytes.size() / JamIndexRecord::kSize;
    for (std::size_t i = 0; i < records; ++i) {
      JamIndexRecord rec;
      rec.Decode(bytes.data() + i * JamIndexRecord::kSize);
      if (!rec.IsEmpty()) memory_index_.push_back(rec);
    }
  }
  memory_index_.shrink_to_fit();
  use_memory_index_ = true;
  base_header_.MsgCount = static_cast<uint32_t>(memory_index_.size());
}

bool JamBase::ReadIndexRecord(int64_t k, JamIndexRecord& rec) {
  if (k < 0) return false;
  if (use_memory_index_) {
    if (k >= static_cast<int64_t>(memory_index_.size())) return false;
    rec = memory_index_[static_cast<std::size_t>(k)];
    return true;
  }
  if (!index_file_) return false;
  index_file_->Reset();
  index_file_->Seek64(k * 8);
  uint8_t buf[JamIndexRecord::kSize];
  index_file_->Read(buf, sizeof buf);
  if (index_file_->Status() != kStreamOk) {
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
  const bool ok = header_file_->Status() == kStreamOk;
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

void JamBase::CloseBase() {
  if (!header_file_ || !index_file_ || !text_file_) return;
  CloseMsg();
  ResetFiles();
  uint8_t mem[JamBaseHeader::kSize];
  uint8_t disk[JamBaseHeader::kSize];
  base_header_.Encode(mem);
  disk_header_.Encode(disk);
  if (!IsReadOnly() && std::memcmp(mem, disk, sizeof mem) != 0) {
    WriteLock lock(header_file_.get());
    if (Locked(lock)) {
      RefreshBaseHeader();
      StoreBaseHeader();
    }
  }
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
  if (k < 0 || k >= Count()) return false;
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
  int64_t n = std::min<int64_t>(msg_num_, BaseNum() + Count());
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

bool JamBase::LoadStored(int64_t& text_offset, int32_t& text_length) {
  loaded_num_ = 0;
  if (!header_file_) {
    SetError(kErrJamStream);
    return false;
  }
  ResetFiles();

  created_ = false;
  const int64_t k = static_cast<int64_t>(GetMsgNum()) - BaseNum();
  if (k < 0 || !ReadIndexRecord(k, index_rec_)) {
    SetError(kErrJamStream);
    return false;
  }
  index_pos_ = k * 8;

  const int64_t header_size = header_file_->GetSize64();
  const int64_t offset = index_rec_.HeaderOffset;
  if (index_rec_.IsEmpty() || header_size < 0 || offset > header_size ||
      header_size - offset < static_cast<int64_t>(JamMsgHeader::kSize)) {
    SetError(kErrJamHeaderLocation);
    return false;
  }
  header_pos_ = offset;
  uint8_t fixed[JamMsgHeader::kSize];
  header_file_->Seek64(header_pos_);
  header_file_->Read(fixed, sizeof fixed);
  if (header_file_->Status() != kStreamOk) {
    SetError(kErrJamStream);
    return false;
  }
  msg_header_.Decode(fixed);
  const std::size_t room = static_cast<std::size_t>(header_size - offset) - JamMsgHeader::kSize;
  subfield_bytes_ = std::min<std::size_t>({msg_header_.SubfieldLen, kJamSubfieldArea, room});
  if (subfield_bytes_ > 0) header_file_->Read(subfields_, static_cast<uint16_t>(subfield_bytes_));
  if (header_file_->Status() != kStreamOk) {
    subfield_bytes_ = 0;
    SetError(kErrJamStream);
    return false;
  }
  if ((msg_header_.Attribute & kJamDeletedBit) != 0) {
    SetError(kErrJamHeaderLocation);
    return false;
  }

  const int64_t text_size = text_file_->GetSize64();
  text_offset = msg_header_.TextOffset;
  if (text_size < 0 || text_offset > text_size) {
    SetError(kErrJamDataLocation);
    return false;
  }
  // A text running past the end of the text file is cut at its end.
  text_length = static_cast<int32_t>(
      std::min<int64_t>({msg_header_.TextLength, text_size - text_offset, INT32_MAX}));

  // One walk takes the header fields and the subfields that become lines.
  // Cleared field by field, so the strings keep their memory.
  msg_record_.OrigAddr = FtnAddress{};
  msg_record_.DestAddr = FtnAddress{};
  msg_record_.FromName.clear();
  msg_record_.ToName.clear();
  msg_record_.Subject.clear();
  line_fields_.clear();
  line_groups_ = 0;
  std::fill(std::begin(group_bytes_), std::end(group_bytes_), 0);
  {
    JamSubfieldWalker walk(subfields_, subfield_bytes_);
    uint16_t kind = 0;
    std::string_view data;
    while (walk.Next(kind, data)) {
      switch (kind) {
        case OrigAddrField:
          (void)ParseAddr(data, msg_record_.OrigAddr);
          break;
        case DestAddrField:
          (void)ParseAddr(data, msg_record_.DestAddr);
          break;
        case SenderNameField:
          msg_record_.FromName = data;
          break;
        case ReceiverNameField:
          msg_record_.ToName = data;
          break;
        case SubjectField:
          msg_record_.Subject = data;
          break;
        case AttachField:
          if (TestAttr(AttrFileAttach)) msg_record_.Subject = data;
          break;
        case RequestField:
          if (TestAttr(AttrFileRequest)) msg_record_.Subject = data;
          break;
        default: {
          const std::string_view prefix = JamLinePrefix(kind);
          if (prefix.empty()) break;
          const LineGroup group = GroupOf(kind);
          const std::string_view kept = data.substr(0, kMaxStr - prefix.size());
          line_fields_.push_back({group, prefix, kept});
          line_groups_ |= GroupBit(group);
          group_bytes_[GroupIndex(group)] += prefix.size() + kept.size() + 1;
          break;
        }
      }
    }
  }
  return true;
}

JamBase::LineGroup JamBase::GroupOf(uint16_t kind) {
  switch (kind) {
    case ViaField:
    case SeenByField:
    case PathField:
      return static_cast<LineGroup>(kind);
    default:
      return LineGroup::kLeading;
  }
}

// The lines of the subfields of one group, in stored order, each cut to 255
// characters and ended by a CR, written at out[len] (out grows when it must,
// and never shrinks); len moves past them.
void JamBase::AppendLines(std::string& out, std::size_t& len, LineGroup group) const {
  if ((line_groups_ & GroupBit(group)) == 0) return;
  const std::size_t total = group_bytes_[GroupIndex(group)];
  if (out.size() < len + total) out.resize(len + total);
  char* p = out.data() + len;
  for (const LineField& f : line_fields_) {
    if (f.group != group) continue;
    std::memcpy(p, f.prefix.data(), f.prefix.size());
    std::memcpy(p + f.prefix.size(), f.data.data(), f.data.size());
    p += f.prefix.size() + f.data.size();
    *p++ = '\r';
  }
  len += total;
}

bool JamBase::LoadMessage(bool whole_text) {
  CloseMsg();
  int64_t text_offset = 0;
  int32_t text_length = 0;
  if (!LoadStored(text_offset, text_length)) return false;
  // Each group of lines is written to the text in one piece.
  SetText(NewText());
  std::size_t len = 0;
  AppendLines(line_bytes_, len, LineGroup::kLeading);
  WriteAll(*text_, reinterpret_cast<const uint8_t*>(line_bytes_.data()), len);
  if (whole_text) {
    text_file_->Seek64(text_offset);
    text_->CopyFrom(*text_file_, text_length);
    if (text_file_->Status() != kStreamOk) {
      SetText(nullptr);
      SetError(kErrJamStream);
      return false;
    }
    len = 0;
    for (LineGroup g : {LineGroup::kVia, LineGroup::kSeenBy, LineGroup::kPath})
      AppendLines(line_bytes_, len, g);
    WriteAll(*text_, reinterpret_cast<const uint8_t*>(line_bytes_.data()), len);
  }
  if (msg_record_.OrigAddr.Zone != 0) SetOrigAddr(msg_record_.OrigAddr, false);
  if (msg_record_.DestAddr.Zone != 0) SetDestAddr(msg_record_.DestAddr);
  SeekText(0);
  loaded_num_ = GetMsgNum();
  return true;
}

bool JamBase::CloseMsg() {
  if (GetText() == nullptr) return false;
  SetText(nullptr);
  return true;
}

int32_t JamBase::GetHighMsg() {
  return ClampToInt32(BaseNum() + Count());
}

int32_t JamBase::GetMsgCount() {
  return static_cast<int32_t>(base_header_.MsgCount);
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
  ClearAddr(a);
  // Exactly a JamBase: ScanOrigKludge is the shared one.
  if (typeid(*this) == typeid(JamBase) && ScanOrigInPlace(a)) return;
  MessageBase::GetOrigAddr(a);
}

void JamBase::GetDestAddr(FtnAddress& a) {
  ClearAddr(a);
  MessageBase::GetDestAddr(a);
}

void JamBase::GetAddrs(FtnAddress& orig, FtnAddress& dest) {
  ClearAddr(orig);
  ClearAddr(dest);
  MessageBase::GetAddrs(orig, dest);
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

bool JamBase::CreateBase(const std::string& path) {
  if (IsReadOnly()) {
    SetError(kErrJamCreateJhr);
    return false;
  }
  if (header_file_) CloseBase();
  const std::string p = DottedPath(path);
  SetPath(p);
  (void)ForceDirs(ExtractDir(path));
  DropFiles();
  header_pos_ = -1;
  created_ = false;
  struct Step {
    std::unique_ptr<FileStream>* file;
    const char* ext;
    int32_t error;
  };
  const Step steps[] = {{&header_file_, kExtHeader, kErrJamCreateJhr},
                        {&index_file_, kExtIndex, kErrJamCreateJdx},
                        {&text_file_, kExtText, kErrJamCreateJdt},
                        {&last_read_file_, kExtLastRead, kErrJamCreateJlr}};
  for (const Step& s : steps) {
    *s.file = NewFileStream(kModeCreate, p + s.ext);
    if (!*s.file || (*s.file)->Status() != kStreamOk) return Fail(s.error);
  }
  // The lock is released before Fail drops the file it is held on.
  bool written = false;
  {
    WriteLock lock(header_file_.get());
    if (!Locked(lock)) return Fail(kErrJamLocked);
    ResetFiles();
    base_header_ = JamBaseHeader{};
    std::memcpy(base_header_.Signature, "JAM", 4);
    DateTimeRec now;
    GetNow(now);
    base_header_.DateCreated = static_cast<uint32_t>(DateTimeToUnix(now));
    base_header_.PasswordCrc = 0xFFFFFFFF;
    base_header_.BaseMsgNum = 1;
    uint8_t buf[JamBaseHeader::kSize];
    base_header_.Encode(buf);
    header_file_->Seek(0);
    header_file_->Write(buf, sizeof buf);
    header_file_->Flush();
    written = header_file_->Status() == kStreamOk;
  }
  if (!written) return Fail(kErrJamCreateJhr);
  disk_header_ = base_header_;
  ResetFiles();
  SetOpen(true);
  return true;
}

bool JamBase::CreateMsg() {
  if (IsReadOnly() || !header_file_) {
    SetError(kErrJamStream);
    return false;
  }
  ResetFiles();
  base_header_.MsgCount += 1;
  SetMsgNum(ClampToInt32(Count() + BaseNum()));
  msg_header_ = JamMsgHeader{};
  header_pos_ = -1;
  std::memset(subfields_, 0, sizeof subfields_);
  subfield_bytes_ = 0;
  msg_record_ = MsgRecordT{};
  index_rec_.ToNameCrc = 0xFFFFFFFF;
  std::memcpy(msg_header_.Signature, "JAM", 4);
  msg_header_.Revision = 1;
  // The new record goes after the last whole one, over a partial tail.
  const int64_t index_size = index_file_->GetSize64();
  index_pos_ = index_size < 0 ? -1 : index_size - index_size % 8;
  created_ = true;
  msg_header_.MsgIdCrc = 0xFFFFFFFF;
  msg_header_.ReplyCrc = 0xFFFFFFFF;
  msg_header_.PasswordCrc = 0xFFFFFFFF;
  msg_header_.HeaderMsgNum = static_cast<uint32_t>(GetMsgNum() - 1);
  DateTimeRec now;
  GetNow(now);
  SetDateWritten(now);
  SetText(NewMemoryStream());
  StampDates();
  loaded_num_ = GetMsgNum();
  return true;
}

// A message from CreateMsg whose store was refused (no stored header, no
// longer counted) stays refused.
bool JamBase::WriteMsg() {
  if (IsReadOnly() || !header_file_ || GetText() == nullptr || (header_pos_ < 0 && !created_)) {
    SetError(kErrJamStream);
    return false;
  }
  if (loaded_num_ == 0 || loaded_num_ != GetMsgNum()) {
    SetError(kErrJamHeaderLocation);
    return false;
  }
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return false;
  ResetFiles();
  RefreshBaseHeader();
  if (header_pos_ < 0) {
    // A new message goes after the records on disk now, which another
    // writer may have added since CreateMsg, and is numbered by its place.
    const int64_t index_size = index_file_->GetSize64();
    if (index_size >= 0) {
      index_pos_ = index_size - index_size % 8;
      const int64_t number = BaseNum() + index_pos_ / 8;
      msg_header_.HeaderMsgNum = static_cast<uint32_t>(number);
      SetMsgNum(ClampToInt32(number + 1));
      loaded_num_ = GetMsgNum();
    }
  }

  // Subfields are built apart from the loaded area, so a message whose
  // subfields do not fit is refused without changing anything.
  std::vector<uint8_t> area(kJamSubfieldArea);
  std::size_t area_len = 0;
  bool overflow = false;
  auto add = [&](uint16_t kind, std::string_view data) {
    if (overflow) return;
    if (kJamSubfieldArea - area_len < JamSubfield::kSize + data.size()) {
      overflow = true;
      return;
    }
    JamSubfield head;
    head.LoId = kind;
    head.DataLen = static_cast<uint32_t>(data.size());
    head.Encode(area.data() + area_len);
    std::memcpy(area.data() + area_len + JamSubfield::kSize, data.data(), data.size());
    area_len += JamSubfield::kSize + data.size();
  };

  FtnAddress orig, dest;
  GetAddrs(orig, dest);
  const FtnAddress zero{};
  add(SenderNameField, msg_record_.FromName);
  add(OrigAddrField, AddrToStr4D(orig));
  add(ReceiverNameField, msg_record_.ToName);
  add(DestAddrField, AddrToStr4D(CompareAddr(dest, zero) == 0 ? orig : dest));
  if (!msg_record_.Subject.empty()) add(SubjectField, msg_record_.Subject);
  if (TestAttr(AttrFileAttach)) add(AttachField, msg_record_.Subject);
  if (TestAttr(AttrFileRequest)) add(RequestField, msg_record_.Subject);

  struct Rule {
    std::string_view prefix;
    int kind;  // -1: dropped
  };
  static constexpr Rule kRules[] = {
      {"\x01MSGID: ", MsgIdField},
      {"\x01REPLY: ", ReplyField},
      {"\x01PID: ", PidField},
      {"\x01"
       "FLAGS: ",
       FlagsField},
      {"\x01Via ", ViaField},
      {"SEEN-BY: ", SeenByField},
      {"\x01PATH: ", PathField},
      {"\x01INTL", -1},
      {"\x01"
       "FMPT",
       -1},
      {"\x01TOPT", -1},
      {"\x01", KludgeField},
  };
  uint32_t msgid_crc = msg_header_.MsgIdCrc;
  uint32_t reply_crc = msg_header_.ReplyCrc;
  auto body = NewMemoryStream();
  std::vector<char> buf(kJamSubfieldArea);
  SeekText(0);
  while (!TextEnd()) {
    ReadLineP(buf.data(), static_cast<uint16_t>(buf.size()));
    const std::string_view whole(buf.data());
    const std::string_view line = whole.substr(0, kMaxStr);
    const Rule* rule = nullptr;
    for (const Rule& r : kRules) {
      if (StartsWith(line, r.prefix)) {
        rule = &r;
        break;
      }
    }
    if (rule == nullptr) {
      body->Write(whole.data(), static_cast<uint16_t>(whole.size()));
      body->Write("\r", 1);
      continue;
    }
    if (rule->kind < 0) continue;
    const std::string_view rest = line.substr(rule->prefix.size());
    add(static_cast<uint16_t>(rule->kind), rest);
    if (rule->kind == MsgIdField) msgid_crc = NameCrc(rest);
    if (rule->kind == ReplyField) reply_crc = NameCrc(rest);
  }
  if (overflow) {
    SetError(kErrJamStream);
    return false;
  }

  const int64_t header_pos = header_file_->GetSize64();
  const int64_t text_pos = text_file_->GetSize64();
  const int64_t index_size = index_file_->GetSize64();
  if (header_pos < 0 || text_pos < 0 || index_size < 0 || index_pos_ < 0) {
    SetError(kErrJamStream);
    return false;
  }
  const bool new_record = index_pos_ + static_cast<int64_t>(JamIndexRecord::kSize) > index_size;
  if (header_pos + static_cast<int64_t>(JamMsgHeader::kSize + area_len) > kMaxFileSize ||
      text_pos + body->GetSize() > kMaxFileSize ||
      (new_record && index_pos_ + static_cast<int64_t>(JamIndexRecord::kSize) > kMaxFileSize)) {
    if (created_) {
      // The message CreateMsg counted is not stored: the count goes back,
      // and the message can no longer be written.
      base_header_.MsgCount -= 1;
      created_ = false;
    }
    SetError(kErrJamStream);
    return false;
  }

  msg_record_.OrigAddr = orig;
  msg_record_.DestAddr = dest;
  std::memcpy(subfields_, area.data(), area_len);
  subfield_bytes_ = area_len;
  msg_header_.SubfieldLen = static_cast<uint32_t>(area_len);
  msg_header_.MsgIdCrc = msgid_crc;
  msg_header_.ReplyCrc = reply_crc;
  SetAttr(AttrTypeEcho, TestFlag(kFlagEchomail));
  SetAttr(AttrTypeNet, TestFlag(kFlagNetmail));
  SetAttr(AttrTypeLocal, TestFlag(kFlagLocal));

  header_pos_ = header_pos;
  index_rec_.ToNameCrc = NameCrc(msg_record_.ToName);
  index_rec_.HeaderOffset = static_cast<uint32_t>(header_pos_);
  new_text_offset_ = text_pos;
  new_text_length_ = body->GetSize();
  msg_header_.TextOffset = static_cast<uint32_t>(new_text_offset_);
  msg_header_.TextLength = static_cast<uint32_t>(new_text_length_);

  // Header and text go first: an interrupted store leaves the index record
  // pointing at the old, complete message.
  std::vector<uint8_t> header(JamMsgHeader::kSize + area_len);
  msg_header_.Encode(header.data());
  std::memcpy(header.data() + JamMsgHeader::kSize, subfields_, area_len);
  header_file_->Seek64(header_pos_);
  WriteAll(*header_file_, header.data(), header.size());
  body->Seek(0);
  text_file_->Seek64(new_text_offset_);
  text_file_->CopyFrom(*body, new_text_length_);
  if (header_file_->Status() != kStreamOk || text_file_->Status() != kStreamOk) {
    SetError(kErrJamStream);
    return false;
  }
  uint8_t rec[JamIndexRecord::kSize];
  index_rec_.Encode(rec);
  index_file_->Seek64(index_pos_);
  index_file_->Write(rec, sizeof rec);
  created_ = false;
  base_header_.ModCounter += 1;
  StoreBaseHeader();
  index_file_->Flush();
  header_file_->Flush();
  text_file_->Flush();
  if (last_read_file_) last_read_file_->Flush();
  if (index_file_->Status() != kStreamOk) {
    SetError(kErrJamStream);
    return false;
  }
  return true;
}

bool JamBase::WriteHeader() {
  if (IsReadOnly() || !header_file_) {
    SetError(kErrJamStream);
    return false;
  }
  if (header_pos_ < 0 || loaded_num_ == 0 || loaded_num_ != GetMsgNum()) {
    SetError(kErrJamHeaderLocation);
    return false;
  }
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return false;
  header_file_->Reset();
  uint8_t buf[JamMsgHeader::kSize];
  msg_header_.Encode(buf);
  header_file_->Seek64(header_pos_);
  header_file_->Write(buf, sizeof buf);
  header_file_->Flush();
  if (header_file_->Status() != kStreamOk) {
    SetError(kErrJamStream);
    return false;
  }
  return true;
}

bool JamBase::DeleteMsg() {
  if (IsReadOnly() || !header_file_) {
    SetError(kErrJamStream);
    return false;
  }
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return false;
  ResetFiles();
  RefreshBaseHeader();
  const int64_t k = static_cast<int64_t>(GetMsgNum()) - BaseNum();
  const int64_t index_size = index_file_->GetSize64();
  if (k < 0 || index_size < 0 || k >= index_size / 8) {
    SetError(kErrJamHeaderLocation);
    return false;
  }
  index_rec_.ToNameCrc = kJamEmptyRecord;
  index_rec_.HeaderOffset = kJamEmptyRecord;
  index_pos_ = k * 8;
  uint8_t rec[JamIndexRecord::kSize];
  index_rec_.Encode(rec);
  index_file_->Seek64(index_pos_);
  index_file_->Write(rec, sizeof rec);
  if (index_file_->Status() != kStreamOk) {
    SetError(kErrJamStream);
    return false;
  }
  base_header_.MsgCount -= 1;
  if (GetMsgNum() == loaded_num_) loaded_num_ = 0;
  const bool compacted = CompactIndex();
  StoreBaseHeader();
  SetMsgNum(ClampToInt32(static_cast<int64_t>(GetMsgNum()) - 1));
  if (!compacted) {
    SetError(kErrJamStream);
    return false;
  }
  return true;
}

int32_t JamBase::GetLastRead(int32_t user) {
  if (!last_read_file_) return 0;
  ResetFiles();
  std::vector<uint8_t> bytes;
  if (!ReadAll(*last_read_file_, bytes)) {
    last_read_file_->Reset();
    return 0;
  }
  const std::size_t records = bytes.size() / JamLastRead::kSize;
  for (std::size_t i = 0; i < records; ++i) {
    JamLastRead r;
    r.Decode(bytes.data() + i * JamLastRead::kSize);
    if (r.UserId == static_cast<uint32_t>(user)) return static_cast<int32_t>(r.LastReadMsg);
  }
  return 0;
}

void JamBase::SetLastRead(int32_t user, int32_t value) {
  if (IsReadOnly() || !last_read_file_) return;
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return;
  ResetFiles();
  std::vector<uint8_t> bytes;
  if (!ReadAll(*last_read_file_, bytes)) {
    last_read_file_->Reset();
    return;
  }
  const std::size_t records = bytes.size() / JamLastRead::kSize;
  std::size_t at = records;
  JamLastRead r;
  for (std::size_t i = 0; i < records; ++i) {
    r.Decode(bytes.data() + i * JamLastRead::kSize);
    if (r.UserId == static_cast<uint32_t>(user)) {
      at = i;
      break;
    }
  }
  if (at == records) {
    r.UserCrc = static_cast<uint32_t>(user);
    r.UserId = static_cast<uint32_t>(user);
  }
  r.LastReadMsg = static_cast<uint32_t>(value);
  r.HighReadMsg = static_cast<uint32_t>(value);
  uint8_t buf[JamLastRead::kSize];
  r.Encode(buf);
  last_read_file_->Seek(static_cast<int32_t>(at * JamLastRead::kSize));
  last_read_file_->Write(buf, sizeof buf);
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
