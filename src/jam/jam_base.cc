// JamBase: opening and closing a JAM base, numbering, loading a message as
// text, and the writing operations.
#include "jam/jam_base.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <typeinfo>
#include <utility>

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

constexpr int64_t kIndexRecordSize = JamIndexRecord::kSize;

// The whole index records in an index file of this size (0 for an unknown
// size): a partial last record does not count.
int64_t WholeRecords(int64_t index_size) {
  return index_size < 0 ? 0 : index_size / kIndexRecordSize;
}

// A stream for the file, or nullptr when it could not be opened.
std::unique_ptr<FileStream> OpenedOrNull(uint32_t mode, const std::string& name) {
  auto f = NewFileStream(mode, name);
  if (f && f->Status() != StreamOk) f.reset();
  return f;
}

std::string DottedPath(const std::string& path) {
  if (!path.empty() && path.back() == '.') return path;
  return path + ".";
}

// A message number in the 32-bit range, at most INT32_MAX - 1: a walk by
// number steps one past GetHighMsg before it stops, and that step must still
// be a 32-bit number.
int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX - 1));
}

// Reads the whole stream from position 0 in pieces; false on a failed read.
bool ReadAll(StreamBase& s, std::vector<uint8_t>& out) {
  s.Seek(0);
  const int64_t size = s.GetSize64();
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  ReadFully(s, out.data(), out.size(), kChunk);
  return s.Status() == StreamOk;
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

void WriteAll(StreamBase& s, const uint8_t* data, std::size_t size) {
  WriteFully(s, data, size, kChunk);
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
  memory_index_.clear();
  memory_index_.shrink_to_fit();
  use_memory_index_ = false;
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

void JamBase::RefreshBaseHeader() {
  uint8_t buf[JamBaseHeader::kSize];
  header_file_->Reset();
  header_file_->Seek(0);
  header_file_->Read(buf, sizeof buf);
  if (header_file_->Status() != StreamOk) {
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
  if (header_file_->Status() == StreamOk) disk_header_ = base_header_;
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
  if (!OpenFiles(kOpen, IsReadOnly() ? kModeOpenRead : kModeOpen, p) ||
      !OpenLastRead(p + kExtLastRead)) {
    SetPath("");
    return false;
  }
  ReadBaseHeader();
  if (WholeRecords(index_file_->GetSize64()) != Count()) RepairIndex();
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
// with that file's error.
bool JamBase::OpenFiles(std::span<const FileStep> steps, uint32_t mode, const std::string& p) {
  for (const FileStep& s : steps) {
    this->*s.file = OpenedOrNull(mode, p + s.ext);
    if (!(this->*s.file)) return Fail(s.error);
  }
  return true;
}

// A read-only open does not create a missing last-read file (lookups then
// find nothing); a read-write open creates it, and fails when it cannot.
bool JamBase::OpenLastRead(const std::string& name) {
  if (IsReadOnly()) {
    last_read_file_ = OpenedOrNull(OpenRead | ShareCompat, name);
    return true;
  }
  last_read_file_ = OpenedOrNull(OpenReadWrite | ShareCompat, name);
  if (!last_read_file_) last_read_file_ = OpenedOrNull(OpenCreate | ShareCompat, name);
  return last_read_file_ != nullptr || Fail(kErrJamCreateJlr);
}

void JamBase::ReadBaseHeader() {
  uint8_t buf[JamBaseHeader::kSize];
  header_file_->Seek(0);
  header_file_->Read(buf, sizeof buf);
  base_header_.Decode(buf);
  disk_header_ = base_header_;
  header_file_->Reset();
}

// An index whose record count disagrees with MsgCount is compacted: in
// memory on a read-only open, else on disk, and there only under the lock
// (a base another writer holds locked is compacted by a later open instead).
void JamBase::RepairIndex() {
  if (IsReadOnly()) {
    CompactInMemory();
    return;
  }
  WriteLock lock(header_file_.get());
  if (!lock.Held()) return;
  RefreshBaseHeader();
  if (WholeRecords(index_file_->GetSize64()) != Count() && CompactIndex()) StoreBaseHeader();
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

void JamBase::CompactInMemory() {
  std::vector<uint8_t> bytes;
  const bool ok = ReadAll(*index_file_, bytes);
  index_file_->Reset();
  memory_index_.clear();
  const std::size_t kept = ok ? PackRecords(bytes) : 0;
  memory_index_.resize(kept);
  for (std::size_t i = 0; i < kept; ++i)
    memory_index_[i].Decode(bytes.data() + i * JamIndexRecord::kSize);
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
  ForgetLoaded();
  if (!header_file_) return Refuse(kErrJamStream);
  ResetFiles();
  created_ = false;
  if (!ReadCurrentIndexRecord() || !ReadHeader() || !LocateText(text_offset, text_length))
    return false;
  TakeSubfields();
  return true;
}

bool JamBase::ReadCurrentIndexRecord() {
  const int64_t k = static_cast<int64_t>(GetMsgNum()) - BaseNum();
  if (k < 0 || !ReadIndexRecord(k, index_rec_)) return Refuse(kErrJamStream);
  index_pos_ = k * kIndexRecordSize;
  return true;
}

// The fixed header and the subfield area at the index record's offset. A
// message whose header carries the deleted bit is absent.
bool JamBase::ReadHeader() {
  const int64_t header_size = header_file_->GetSize64();
  const int64_t offset = index_rec_.HeaderOffset;
  if (index_rec_.IsEmpty() || header_size < 0 || offset > header_size ||
      header_size - offset < static_cast<int64_t>(JamMsgHeader::kSize))
    return Refuse(kErrJamHeaderLocation);
  header_pos_ = offset;
  uint8_t fixed[JamMsgHeader::kSize];
  header_file_->Seek64(header_pos_);
  header_file_->Read(fixed, sizeof fixed);
  if (header_file_->Status() != StreamOk) return Refuse(kErrJamStream);
  msg_header_.Decode(fixed);
  if (!ReadSubfieldArea(static_cast<std::size_t>(header_size - offset) - JamMsgHeader::kSize))
    return false;
  if ((msg_header_.Attribute & kJamDeletedBit) != 0) return Refuse(kErrJamHeaderLocation);
  return true;
}

// At most SubfieldLen bytes, the area's size and the room left in the file.
bool JamBase::ReadSubfieldArea(std::size_t room) {
  subfield_bytes_ = std::min<std::size_t>({msg_header_.SubfieldLen, kJamSubfieldArea, room});
  if (subfield_bytes_ > 0) header_file_->Read(subfields_, static_cast<uint16_t>(subfield_bytes_));
  if (header_file_->Status() == StreamOk) return true;
  subfield_bytes_ = 0;
  return Refuse(kErrJamStream);
}

bool JamBase::LocateText(int64_t& text_offset, int32_t& text_length) {
  const int64_t text_size = text_file_->GetSize64();
  text_offset = msg_header_.TextOffset;
  if (text_size < 0 || text_offset > text_size) return Refuse(kErrJamDataLocation);
  // A text running past the end of the text file is cut at its end.
  text_length = static_cast<int32_t>(
      std::min<int64_t>({msg_header_.TextLength, text_size - text_offset, INT32_MAX}));
  return true;
}

// TakeHeaderField and TakeLineField run for every subfield loaded, so they
// are inline in the walk of TakeSubfields. TakeHeaderField is false for a
// kind that is no header field; a later subfield overwrites what an earlier
// one of the same field stored.
inline bool JamBase::TakeHeaderField(uint16_t kind, std::string_view data) {
  switch (kind) {
    case OrigAddrField:
      (void)ParseAddr(data, msg_record_.OrigAddr);
      return true;
    case DestAddrField:
      (void)ParseAddr(data, msg_record_.DestAddr);
      return true;
    case SenderNameField:
      msg_record_.FromName = data;
      return true;
    case ReceiverNameField:
      msg_record_.ToName = data;
      return true;
    case SubjectField:
      msg_record_.Subject = data;
      return true;
    case AttachField:
      if (TestAttr(AttrFileAttach)) msg_record_.Subject = data;
      return true;
    case RequestField:
      if (TestAttr(AttrFileRequest)) msg_record_.Subject = data;
      return true;
    default:
      return false;
  }
}

inline void JamBase::TakeLineField(uint16_t kind, std::string_view data) {
  const JamLineRule* rule = JamRuleForKind(kind);
  if (rule == nullptr) return;
  const std::string_view kept = data.substr(0, kMaxStr - rule->prefix.size());
  line_fields_.push_back({rule, kept});
  line_places_ |= PlaceBit(rule->place);
  place_bytes_[static_cast<std::size_t>(rule->place)] += rule->prefix.size() + kept.size() + 1;
}

// One walk takes the header fields and the subfields that become lines.
// Cleared field by field, so the strings keep their memory.
void JamBase::TakeSubfields() {
  msg_record_.OrigAddr = FtnAddress{};
  msg_record_.DestAddr = FtnAddress{};
  msg_record_.FromName.clear();
  msg_record_.ToName.clear();
  msg_record_.Subject.clear();
  line_fields_.clear();
  line_places_ = 0;
  std::fill(std::begin(place_bytes_), std::end(place_bytes_), 0);
  JamSubfieldWalker walk(subfields_, subfield_bytes_);
  uint16_t kind = 0;
  std::string_view data;
  while (walk.Next(kind, data)) {
    if (!TakeHeaderField(kind, data)) TakeLineField(kind, data);
  }
}

// The lines of the subfields of one place, in stored order, each cut to 255
// characters and ended by a CR, written at out[len] (out grows when it must,
// and never shrinks); len moves past them.
void JamBase::AppendLines(std::string& out, std::size_t& len, JamLinePlace place) const {
  if ((line_places_ & PlaceBit(place)) == 0) return;
  const std::size_t total = place_bytes_[static_cast<std::size_t>(place)];
  if (out.size() < len + total) out.resize(len + total);
  char* p = out.data() + len;
  for (const LineField& f : line_fields_) {
    if (f.rule->place != place) continue;
    const std::string_view prefix = f.rule->prefix;
    std::memcpy(p, prefix.data(), prefix.size());
    std::memcpy(p + prefix.size(), f.data.data(), f.data.size());
    p += prefix.size() + f.data.size();
    *p++ = '\r';
  }
  len += total;
}

void JamBase::AppendTrailer(std::string& out, std::size_t& len) const {
  for (JamLinePlace place : kJamTrailer)
    AppendLines(out, len, place);
}

bool JamBase::LoadMessage(bool whole_text) {
  CloseMsg();
  int64_t text_offset = 0;
  int32_t text_length = 0;
  if (!LoadStored(text_offset, text_length)) return false;
  // The leading lines, and then the trailer, go to the text in one piece.
  SetText(NewText());
  std::size_t len = 0;
  AppendLines(line_bytes_, len, JamLinePlace::kLeading);
  WriteAll(*text_, reinterpret_cast<const uint8_t*>(line_bytes_.data()), len);
  if (whole_text) {
    text_file_->Seek64(text_offset);
    text_->CopyFrom(*text_file_, text_length);
    if (text_file_->Status() != StreamOk) {
      SetText(nullptr);
      return Refuse(kErrJamStream);
    }
    len = 0;
    AppendTrailer(line_bytes_, len);
    WriteAll(*text_, reinterpret_cast<const uint8_t*>(line_bytes_.data()), len);
  }
  if (msg_record_.OrigAddr.Zone != 0) SetOrigAddr(msg_record_.OrigAddr, false);
  if (msg_record_.DestAddr.Zone != 0) SetDestAddr(msg_record_.DestAddr);
  SeekText(0);
  MarkLoaded();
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

// Exactly a JamBase: ScanOrigKludge is the shared one.
void JamBase::GetOrigAddr(FtnAddress& a) {
  ClearedOrigAddr(a, typeid(*this) == typeid(JamBase));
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

bool JamBase::CreateBase(const std::string& path) {
  if (IsReadOnly()) return Refuse(kErrJamCreateJhr);
  if (header_file_) CloseBase();
  const std::string p = DottedPath(path);
  SetPath(p);
  (void)ForceDirs(ExtractDir(path));
  DropFiles();
  header_pos_ = -1;
  created_ = false;
  static constexpr FileStep kCreate[] = {
      {&JamBase::header_file_, kExtHeader, kErrJamCreateJhr},
      {&JamBase::index_file_, kExtIndex, kErrJamCreateJdx},
      {&JamBase::text_file_, kExtText, kErrJamCreateJdt},
      {&JamBase::last_read_file_, kExtLastRead, kErrJamCreateJlr}};
  if (!OpenFiles(kCreate, kModeCreate, p)) return false;
  // The lock is released before Fail drops the file it is held on.
  bool written = false;
  {
    WriteLock lock(header_file_.get());
    if (!Locked(lock)) return Fail(kErrJamLocked);
    written = WriteNewBaseHeader();
  }
  if (!written) return Fail(kErrJamCreateJhr);
  disk_header_ = base_header_;
  ResetFiles();
  SetOpen(true);
  return true;
}

// The header of an empty base: created now, numbered from 1.
bool JamBase::WriteNewBaseHeader() {
  ResetFiles();
  base_header_ = JamBaseHeader{};
  std::memcpy(base_header_.Signature, kJamSignature, sizeof kJamSignature);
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
  return header_file_->Status() == StreamOk;
}

bool JamBase::CreateMsg() {
  if (!Writable()) return false;
  ResetFiles();
  base_header_.MsgCount += 1;
  SetMsgNum(ClampToInt32(Count() + BaseNum()));
  StartNewMessage();
  // The new record goes after the last whole one, over a partial tail.
  const int64_t index_size = index_file_->GetSize64();
  index_pos_ = index_size < 0 ? -1 : WholeRecords(index_size) * kIndexRecordSize;
  created_ = true;
  DateTimeRec now;
  GetNow(now);
  SetDateWritten(now);
  SetText(NewMemoryStream());
  StampDates();
  MarkLoaded();
  return true;
}

// An empty message numbered one below the current number: no stored
// header, no subfields, no MSGID, REPLY or password CRC.
void JamBase::StartNewMessage() {
  msg_header_ = JamMsgHeader{};
  std::memcpy(msg_header_.Signature, kJamSignature, sizeof kJamSignature);
  msg_header_.Revision = 1;
  msg_header_.MsgIdCrc = 0xFFFFFFFF;
  msg_header_.ReplyCrc = 0xFFFFFFFF;
  msg_header_.PasswordCrc = 0xFFFFFFFF;
  msg_header_.HeaderMsgNum = static_cast<uint32_t>(GetMsgNum() - 1);
  header_pos_ = -1;
  std::memset(subfields_, 0, sizeof subfields_);
  subfield_bytes_ = 0;
  msg_record_ = MsgRecordT{};
  index_rec_.ToNameCrc = 0xFFFFFFFF;
}

struct JamBase::Outgoing {
  FtnAddress orig;
  FtnAddress dest;
  std::vector<uint8_t> area = std::vector<uint8_t>(kJamSubfieldArea);
  std::size_t area_len = 0;
  std::unique_ptr<MemoryStream> body = NewMemoryStream();
  uint32_t msgid_crc = 0;
  uint32_t reply_crc = 0;
  int64_t header_pos = 0;
  int64_t text_pos = 0;
};

bool JamBase::WriteMsg() {
  if (!MayStore()) return false;
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return false;
  ResetFiles();
  RefreshBaseHeader();
  if (header_pos_ < 0) NumberNewMessage();
  Outgoing out;
  if (!EncodeMessage(out) || !FindRoom(out)) return false;
  TakeOutgoing(out);
  return WriteHeaderAndText(out) && CommitIndexRecord();
}

// A message from CreateMsg whose store was refused (no stored header, no
// longer counted) stays refused.
bool JamBase::MayStore() {
  if (!Writable()) return false;
  if (GetText() == nullptr || (header_pos_ < 0 && !created_)) return Refuse(kErrJamStream);
  return LoadedIsCurrent() || Refuse(kErrJamHeaderLocation);
}

// A new message goes after the records on disk now, which another writer
// may have added since CreateMsg, and is numbered by its place.
void JamBase::NumberNewMessage() {
  const int64_t index_size = index_file_->GetSize64();
  if (index_size < 0) return;
  const int64_t k = WholeRecords(index_size);
  index_pos_ = k * kIndexRecordSize;
  msg_header_.HeaderMsgNum = static_cast<uint32_t>(BaseNum() + k);
  SetMsgNum(ClampToInt32(BaseNum() + k + 1));
  MarkLoaded();
}

// The subfields (refused when they do not fit the area) and the body.
bool JamBase::EncodeMessage(Outgoing& out) {
  GetAddrs(out.orig, out.dest);
  out.msgid_crc = msg_header_.MsgIdCrc;
  out.reply_crc = msg_header_.ReplyCrc;
  JamSubfieldWriter subfields(out.area.data(), out.area.size());
  AddHeaderSubfields(subfields, out);
  SplitText(subfields, out);
  out.area_len = subfields.Size();
  return !subfields.Overflowed() || Refuse(kErrJamStream);
}

void JamBase::AddHeaderSubfields(JamSubfieldWriter& w, const Outgoing& out) {
  const FtnAddress zero{};
  w.Add(SenderNameField, msg_record_.FromName);
  w.Add(OrigAddrField, AddrToStr4D(out.orig));
  w.Add(ReceiverNameField, msg_record_.ToName);
  w.Add(DestAddrField, AddrToStr4D(CompareAddr(out.dest, zero) == 0 ? out.orig : out.dest));
  if (!msg_record_.Subject.empty()) w.Add(SubjectField, msg_record_.Subject);
  if (TestAttr(AttrFileAttach)) w.Add(AttachField, msg_record_.Subject);
  if (TestAttr(AttrFileRequest)) w.Add(RequestField, msg_record_.Subject);
}

// Each line of the text that has a rule becomes its subfield (cut to 255
// characters) or is dropped; every other line goes to the body whole,
// ended by a CR.
void JamBase::SplitText(JamSubfieldWriter& w, Outgoing& out) {
  std::vector<char> buf(kJamSubfieldArea);
  SeekText(0);
  while (!TextEnd()) {
    ReadLineP(buf.data(), static_cast<uint16_t>(buf.size()));
    const std::string_view whole(buf.data());
    const std::string_view line = whole.substr(0, kMaxStr);
    const JamLineRule* rule = JamRuleForLine(line);
    if (rule == nullptr) {
      out.body->Write(whole.data(), static_cast<uint16_t>(whole.size()));
      out.body->Write("\r", 1);
      continue;
    }
    if (!rule->kind) continue;
    const std::string_view rest = line.substr(rule->prefix.size());
    w.Add(*rule->kind, rest);
    if (*rule->kind == MsgIdField) out.msgid_crc = NameCrc(rest);
    if (*rule->kind == ReplyField) out.reply_crc = NameCrc(rest);
  }
}

// The header and the text go at the ends of their files. A store that would
// take a file past the size its 32-bit offsets can record is refused; a
// message from CreateMsg refused so is no longer counted and can no longer
// be written.
bool JamBase::FindRoom(Outgoing& out) {
  out.header_pos = header_file_->GetSize64();
  out.text_pos = text_file_->GetSize64();
  const int64_t index_size = index_file_->GetSize64();
  if (out.header_pos < 0 || out.text_pos < 0 || index_size < 0 || index_pos_ < 0)
    return Refuse(kErrJamStream);
  const int64_t index_end = index_pos_ + kIndexRecordSize;
  const bool new_record = index_end > index_size;
  if (out.header_pos + static_cast<int64_t>(JamMsgHeader::kSize + out.area_len) <= kMaxFileSize &&
      out.text_pos + out.body->GetSize() <= kMaxFileSize &&
      (!new_record || index_end <= kMaxFileSize))
    return true;
  if (created_) {
    base_header_.MsgCount -= 1;
    created_ = false;
  }
  return Refuse(kErrJamStream);
}

// The stored form becomes the current message's: header fields, subfield
// area and index record.
void JamBase::TakeOutgoing(const Outgoing& out) {
  msg_record_.OrigAddr = out.orig;
  msg_record_.DestAddr = out.dest;
  std::memcpy(subfields_, out.area.data(), out.area_len);
  subfield_bytes_ = out.area_len;
  msg_header_.SubfieldLen = static_cast<uint32_t>(out.area_len);
  msg_header_.MsgIdCrc = out.msgid_crc;
  msg_header_.ReplyCrc = out.reply_crc;
  SetAttr(AttrTypeEcho, TestFlag(kFlagEchomail));
  SetAttr(AttrTypeNet, TestFlag(kFlagNetmail));
  SetAttr(AttrTypeLocal, TestFlag(kFlagLocal));
  header_pos_ = out.header_pos;
  index_rec_.ToNameCrc = NameCrc(msg_record_.ToName);
  index_rec_.HeaderOffset = static_cast<uint32_t>(header_pos_);
  new_text_offset_ = out.text_pos;
  new_text_length_ = out.body->GetSize();
  msg_header_.TextOffset = static_cast<uint32_t>(new_text_offset_);
  msg_header_.TextLength = static_cast<uint32_t>(new_text_length_);
}

// Header and text go before the index record: an interrupted store leaves
// the record pointing at the old, complete message.
bool JamBase::WriteHeaderAndText(Outgoing& out) {
  std::vector<uint8_t> header(JamMsgHeader::kSize + out.area_len);
  msg_header_.Encode(header.data());
  std::memcpy(header.data() + JamMsgHeader::kSize, subfields_, out.area_len);
  header_file_->Seek64(header_pos_);
  WriteAll(*header_file_, header.data(), header.size());
  out.body->Seek(0);
  text_file_->Seek64(new_text_offset_);
  text_file_->CopyFrom(*out.body, new_text_length_);
  if (header_file_->Status() != StreamOk || text_file_->Status() != StreamOk)
    return Refuse(kErrJamStream);
  return true;
}

bool JamBase::CommitIndexRecord() {
  WriteIndexRecord();
  created_ = false;
  base_header_.ModCounter += 1;
  StoreBaseHeader();
  index_file_->Flush();
  header_file_->Flush();
  text_file_->Flush();
  if (last_read_file_) last_read_file_->Flush();
  return index_file_->Status() == StreamOk || Refuse(kErrJamStream);
}

void JamBase::WriteIndexRecord() {
  uint8_t rec[JamIndexRecord::kSize];
  index_rec_.Encode(rec);
  index_file_->Seek64(index_pos_);
  index_file_->Write(rec, sizeof rec);
}

bool JamBase::WriteHeader() {
  if (!Writable()) return false;
  if (header_pos_ < 0 || !LoadedIsCurrent()) return Refuse(kErrJamHeaderLocation);
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return false;
  header_file_->Reset();
  uint8_t buf[JamMsgHeader::kSize];
  msg_header_.Encode(buf);
  header_file_->Seek64(header_pos_);
  header_file_->Write(buf, sizeof buf);
  header_file_->Flush();
  return header_file_->Status() == StreamOk || Refuse(kErrJamStream);
}

bool JamBase::DeleteMsg() {
  if (!Writable()) return false;
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return false;
  ResetFiles();
  RefreshBaseHeader();
  const int64_t k = static_cast<int64_t>(GetMsgNum()) - BaseNum();
  if (k < 0 || k >= WholeRecords(index_file_->GetSize64())) return Refuse(kErrJamHeaderLocation);
  index_rec_.ToNameCrc = kJamEmptyRecord;
  index_rec_.HeaderOffset = kJamEmptyRecord;
  index_pos_ = k * kIndexRecordSize;
  WriteIndexRecord();
  if (index_file_->Status() != StreamOk) return Refuse(kErrJamStream);
  base_header_.MsgCount -= 1;
  if (LoadedIsCurrent()) ForgetLoaded();
  const bool compacted = CompactIndex();
  StoreBaseHeader();
  SetMsgNum(ClampToInt32(static_cast<int64_t>(GetMsgNum()) - 1));
  return compacted || Refuse(kErrJamStream);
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
// whole record.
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
  last_read_file_->Seek(static_cast<int32_t>(at * JamLastRead::kSize));
  last_read_file_->Write(buf, sizeof buf);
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
