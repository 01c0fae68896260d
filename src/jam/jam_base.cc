// JamBase: opening and closing a JAM base, numbering, loading a message as
// text, and the writing operations.
#include "jam/jam_base.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>

#include "msgbase/errors.h"
#include "msgbase/fast_parse.h"
#include "msgbase/files.h"
#include "msgbase/le.h"
#include "platform/fs.h"

namespace kw {

namespace {

constexpr const char* kExtHeader = "jhr";
constexpr const char* kExtIndex = "jdx";
constexpr const char* kExtText = "jdt";
constexpr const char* kExtLastRead = "jlr";

constexpr uint32_t kModeOpen = OpenReadWrite | ShareDenyWrite;
constexpr uint32_t kModeOpenRead = OpenRead | ShareDenyWrite;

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

// What a name of the base is on disk, letter case resolved. A symbolic link
// is kOther, whatever it points to.
enum class OnDisk { kAbsent, kEmptyFile, kOther };

OnDisk Examine(const std::string& name) {
  platform::FileInfo info;
  int err = 0;
  if (!platform::CurrentFileSystem().Stat(platform::ResolveCase(name), /*follow=*/false, info, err))
    return err == ENOENT || err == ENOTDIR ? OnDisk::kAbsent : OnDisk::kOther;
  return !info.is_dir && !info.is_special && info.size == 0 ? OnDisk::kEmptyFile : OnDisk::kOther;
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

// A name for a new header file beside the base, that no other creator picks:
// drawn afresh each time, so that processes forked from one another do not
// draw the same.
std::string TemporaryName(const std::string& final_name) {
  std::random_device rd;
  const uint64_t tag =
      (static_cast<uint64_t>(rd()) << 32 | rd()) ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(tag));
  return final_name + ".new-" + text;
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

// At most SubfieldLen bytes and the room left in the file, so the buffer
// never grows beyond what the file holds.
bool JamBase::ReadSubfieldArea(std::size_t room) {
  subfield_bytes_ = std::min<std::size_t>(msg_header_.SubfieldLen, room);
  if (subfields_.size() < subfield_bytes_) subfields_.resize(subfield_bytes_);
  if (subfield_bytes_ > 0) ReadFully(*header_file_, subfields_.data(), subfield_bytes_, kChunk);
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
      msg_record_.FromName = data.substr(0, kMaxStr);
      return true;
    case ReceiverNameField:
      msg_record_.ToName = data.substr(0, kMaxStr);
      return true;
    case SubjectField:
      msg_record_.Subject = data.substr(0, kMaxStr);
      return true;
    case AttachField:
      if (TestAttr(AttrFileAttach)) msg_record_.Subject = data.substr(0, kMaxStr);
      return true;
    case RequestField:
      if (TestAttr(AttrFileRequest)) msg_record_.Subject = data.substr(0, kMaxStr);
      return true;
    default:
      return false;
  }
}

inline void JamBase::TakeLineField(uint16_t kind, std::string_view data) {
  const JamLineRule* rule = JamRuleForKind(kind);
  if (rule == nullptr) return;
  line_fields_.push_back({rule, data});
  line_places_ |= PlaceBit(rule->place);
  place_bytes_[static_cast<std::size_t>(rule->place)] += rule->prefix.size() + data.size() + 1;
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
  JamSubfieldWalker walk(subfields_.data(), subfield_bytes_);
  uint16_t kind = 0;
  std::string_view data;
  while (walk.Next(kind, data)) {
    if (!TakeHeaderField(kind, data)) TakeLineField(kind, data);
  }
}

// The lines of the subfields of one place, in stored order, each whole and
// ended by a CR, written at out[len] (out grows when it must,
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

// Creating a base. The .jhr file marks a base as there: the header file is
// written whole under a name of its own beside the base, the other three
// files are made, empty, as new files that follow no link, and then the
// header file is put in place under its name by a rename that replaces
// nothing. So a creation cut
// off at any point leaves either no .jhr (no base) or a whole empty base.
//
// What an interrupted creation leaves, and how the next one treats it:
//  - .jdx, .jdt, .jlr present as empty ordinary files (no links) without a
//    .jhr: they hold no message, and the next creation takes them over as
//    they are;
//  - a file "<base>.jhr.new-<16 hex digits>": a header that never went in
//    place; no base file is ever read under that name, and it is left
//    alone (it may be another creator's, on its way in place).
// Anything else beside a missing .jhr (a file with bytes in it, a link, a
// FIFO or device) may be what is left of a real base: the creation is
// refused with "(jam) incomplete base" and nothing is touched. Where a .jhr
// is there already (another creator was first, a moment ago or long ago),
// the base is opened as it stands, and refused the same way when it is not
// whole.
bool JamBase::CreateBase(const std::string& path) {
  if (IsReadOnly()) return Refuse(kErrJamCreateJhr);
  if (header_file_) CloseBase();
  const std::string p = DottedPath(path);
  SetPath(p);
  (void)ForceDirs(ExtractDir(path));
  DropFiles();
  header_pos_ = -1;
  created_ = false;
  const std::string header_name = p + kExtHeader;
  if (Examine(header_name) != OnDisk::kAbsent) return OpenCreated(p);
  const std::string temp = TemporaryName(header_name);
  if (!WriteHeaderFile(temp) || !MakeEmptyFiles(p) || !PlaceHeaderFile(temp, header_name)) {
    (void)EraseFile(temp);
    // Another creator may have put its base in place meanwhile.
    if (Examine(header_name) != OnDisk::kAbsent) return OpenCreated(p);
    return false;
  }
  return OpenCreated(p);
}

// The base in place, opened; a base with a header file (or a link where it
// belongs) but without its other files is incomplete.
bool JamBase::OpenCreated(const std::string& p) {
  if (OpenBase(p)) return true;
  const int32_t code = GetError();
  if (code == kErrJamAbsentJhr || code == kErrJamAbsentJdx || code == kErrJamAbsentJdt)
    SetError(kErrJamIncomplete);
  SetPath(p);
  return false;
}

// The index, text and last-read files, each an empty ordinary file: made
// when absent, taken as they are when a creation cut off or running beside
// this one made them. Nothing is made unless all three may be.
bool JamBase::MakeEmptyFiles(const std::string& p) {
  static constexpr std::pair<const char*, int32_t> kFiles[] = {{kExtIndex, kErrJamCreateJdx},
                                                               {kExtText, kErrJamCreateJdt},
                                                               {kExtLastRead, kErrJamCreateJlr}};
  for (const auto& [ext, error] : kFiles) {
    if (Examine(p + ext) == OnDisk::kOther) return Refuse(kErrJamIncomplete);
  }
  for (const auto& [ext, error] : kFiles) {
    const std::string name = p + ext;
    if (Examine(name) == OnDisk::kEmptyFile) continue;
    auto f = NewExclusiveFileStream(name);
    if (f->Status() == StreamOk) continue;
    const int err = f->LastErrno();
    if (err == EEXIST && Examine(name) == OnDisk::kEmptyFile) continue;
    if (err == EEXIST) return Refuse(kErrJamIncomplete);
    SetError(error);
    SetSysErrno(err);
    return false;
  }
  return true;
}

// The header of an empty base, created now and numbered from 1, as the new
// file temp.
bool JamBase::WriteHeaderFile(const std::string& temp) {
  auto f = NewExclusiveFileStream(temp);
  if (f->Status() == StreamOk) {
    JamBaseHeader h;
    std::memcpy(h.Signature, kJamSignature, sizeof kJamSignature);
    DateTimeRec now;
    GetNow(now);
    h.DateCreated = static_cast<uint32_t>(DateTimeToUnix(now));
    h.PasswordCrc = 0xFFFFFFFF;
    h.BaseMsgNum = 1;
    uint8_t buf[JamBaseHeader::kSize];
    h.Encode(buf);
    f->Write(buf, sizeof buf);
    if (f->Status() == StreamOk) return true;
  }
  SetError(kErrJamCreateJhr);
  SetSysErrno(f->LastErrno());
  return false;
}

// temp renamed to the .jhr, replacing none; true also when another
// creator's .jhr was there first.
bool JamBase::PlaceHeaderFile(const std::string& temp, const std::string& header_name) {
  if (MoveFile(temp, header_name, /*replace=*/false)) return true;
  if (Examine(header_name) != OnDisk::kAbsent) return true;
  return Refuse(kErrJamCreateJhr);
}

bool JamBase::CreateMsg() {
  if (!Writable()) return false;
  ResetFiles();
  // The new record goes after the last whole one, over a partial tail.
  const int64_t index_size = index_file_->GetSize64();
  index_pos_ = index_size < 0 ? -1 : WholeRecords(index_size) * kIndexRecordSize;
  records_ = WholeRecords(index_size) + 1;
  created_ = true;
  SetMsgNum(ClampToInt32(records_ + BaseNum()));
  StartNewMessage();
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
  subfield_bytes_ = 0;
  msg_record_ = MsgRecordT{};
  index_rec_.ToNameCrc = 0xFFFFFFFF;
}

// A message as WriteMsg stores it, built apart from the current one, which
// takes it over only once it is stored: a failed store changes nothing.
struct JamBase::Outgoing {
  FtnAddress orig;
  FtnAddress dest;
  std::vector<uint8_t> area;  // the subfields
  std::unique_ptr<MemoryStream> body = NewMemoryStream();
  JamMsgHeader header;
  JamIndexRecord record;
  int64_t index_pos = 0;
  int64_t header_pos = 0;
  int64_t text_pos = 0;
  int64_t index_size = 0;
  bool new_record = false;  // the record is added, not rewritten
  JamBaseHeader base;       // the base header after the store
};

// A store, in this order, each step only after the one before it landed:
//  1. the message header and its subfields at the end of the header file;
//  2. the text at the end of the text file;
//  3. the index record (the store's commit: from here the message is
//     there);
//  4. the base header's counts.
// A failing step puts back what the steps before it wrote: the files are
// cut back to their sizes and the bytes overwritten are written again, so
// a failed store leaves every file as it was. A store cut off between steps
// 3 and 4 (a kill, a power cut) leaves the message stored and the count one
// short; the next store sets the count right (CountBeforeStore).
bool JamBase::WriteMsg() {
  if (!MayStore()) return false;
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return false;
  ResetFiles();
  if (!RefreshBaseHeader()) return Refuse(kErrJamStream);
  Outgoing out;
  if (!PlaceMessage(out) || !EncodeMessage(out) || !FindRoom(out)) return false;
  if (!StoreOutgoing(out)) return false;
  TakeOutgoing(out);
  return true;
}

// A message from CreateMsg whose store was refused (no stored header, no
// longer counted) stays refused.
bool JamBase::MayStore() {
  if (!Writable()) return false;
  if (GetText() == nullptr || (header_pos_ < 0 && !created_)) return Refuse(kErrJamStream);
  return LoadedIsCurrent() || Refuse(kErrJamHeaderLocation);
}

// Where the record goes: a loaded message keeps its own; a new message goes
// after the records on disk now, which another writer may have added since
// CreateMsg, and is numbered by its place.
bool JamBase::PlaceMessage(Outgoing& out) {
  out.index_size = index_file_->GetSize64();
  if (out.index_size < 0) return Refuse(kErrJamStream);
  out.header = msg_header_;
  if (header_pos_ >= 0) {
    if (index_pos_ < 0) return Refuse(kErrJamStream);
    out.index_pos = index_pos_;
    return true;
  }
  const int64_t k = WholeRecords(out.index_size);
  out.index_pos = k * kIndexRecordSize;
  out.new_record = true;
  out.header.HeaderMsgNum = static_cast<uint32_t>(BaseNum() + k);
  SetMsgNum(ClampToInt32(BaseNum() + k + 1));
  MarkLoaded();
  return true;
}

// The subfields and the body.
bool JamBase::EncodeMessage(Outgoing& out) {
  GetAddrs(out.orig, out.dest);
  JamSubfieldWriter subfields(out.area);
  AddHeaderSubfields(subfields, out);
  SplitText(subfields, out);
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

// Each line of the text that has a rule becomes its subfield, whole, or is
// dropped; every other line goes to the body whole, ended by a CR. Lines end
// at a CR or an LF, and an LF right after that end belongs to it; a NUL
// ends what is kept of a line (the line rules of ReadLineP, without its
// limit on the length).
void JamBase::SplitText(JamSubfieldWriter& w, Outgoing& out) {
  std::string& text = scan_scratch_;
  text.resize(static_cast<std::size_t>(std::max(GetTextSize(), 0)));
  SeekText(0);
  if (!text.empty()) ReadFully(*text_, text.data(), text.size());
  const std::string_view t = text;
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t end = t.find_first_of(std::string_view("\r\n", 2), pos);
    if (end == std::string_view::npos) end = t.size();
    std::string_view line = t.substr(pos, end - pos);
    line = line.substr(0, line.find('\0'));
    pos = end + 1;
    if (pos < t.size() && t[pos] == '\n') ++pos;
    const JamLineRule* rule = JamRuleForLine(line);
    if (rule == nullptr) {
      WriteFully(*out.body, line.data(), line.size());
      out.body->Write("\r", 1);
      continue;
    }
    if (!rule->kind) continue;
    const std::string_view rest = line.substr(rule->prefix.size());
    w.Add(*rule->kind, rest);
    if (*rule->kind == MsgIdField) out.header.MsgIdCrc = NameCrc(rest);
    if (*rule->kind == ReplyField) out.header.ReplyCrc = NameCrc(rest);
  }
  SeekText(GetTextSize());
  if (text.size() > kScanKeep) std::string().swap(text);
}

// The header and the text go at the ends of their files. A store that would
// take a file past the size its 32-bit offsets and lengths can record is
// refused; a message from CreateMsg refused so is no longer counted and can
// no longer be written.
bool JamBase::FindRoom(Outgoing& out) {
  out.header_pos = header_file_->GetSize64();
  out.text_pos = text_file_->GetSize64();
  if (out.header_pos < 0 || out.text_pos < 0) return Refuse(kErrJamStream);
  const int64_t index_end = out.index_pos + kIndexRecordSize;
  if (out.area.size() <= kJamMaxSubfieldLen &&
      out.header_pos + static_cast<int64_t>(JamMsgHeader::kSize + out.area.size()) <=
          kMaxFileSize &&
      out.text_pos + out.body->GetSize() <= kMaxFileSize &&
      (!out.new_record || index_end <= kMaxFileSize))
    return true;
  if (created_) {
    created_ = false;
    records_ -= 1;
  }
  return Refuse(kErrJamStream);
}

// The number of live messages among the index's records: records that are
// not empty and whose header does not carry the deleted bit. -1 when the
// index cannot be read.
int64_t JamBase::LiveRecords() {
  std::vector<uint8_t> bytes;
  if (!ReadAll(*index_file_, bytes)) {
    index_file_->Reset();
    return -1;
  }
  int64_t live = 0;
  for (std::size_t i = 0; i + JamIndexRecord::kSize <= bytes.size(); i += JamIndexRecord::kSize) {
    JamIndexRecord r;
    r.Decode(bytes.data() + i);
    if (!r.IsEmpty() && !IsMarkedDeleted(r.HeaderOffset)) ++live;
  }
  return live;
}

// The header's MsgCount counts the live messages, as tossers keep it (one
// that leaves a deleted message's record in place counts only the others).
// Where it equals the records there is nothing to check; where it differs,
// the live messages are counted once, and a count that disagrees with them
// (a store cut off before its count was written, a damaged header) is set
// to their number. A count this object wrote or checked is not counted
// again while the base header and the index stay as it left them.
uint32_t JamBase::CountBeforeStore(int64_t records) {
  const uint32_t count = base_header_.MsgCount;
  if (count == records) return count;
  if (live_checked_ && live_count_ == count && live_mod_ == base_header_.ModCounter &&
      live_records_ == records)
    return count;
  const int64_t live = LiveRecords();
  return live < 0 ? count : static_cast<uint32_t>(live);
}

// Steps 1 to 4 of a store (see WriteMsg), each undone when a later one
// fails.
bool JamBase::StoreOutgoing(Outgoing& out) {
  out.header.SubfieldLen = static_cast<uint32_t>(out.area.size());
  out.header.TextOffset = static_cast<uint32_t>(out.text_pos);
  out.header.TextLength = static_cast<uint32_t>(out.body->GetSize());
  const uint32_t keep_attr = msg_header_.Attribute;
  SetAttr(AttrTypeEcho, TestFlag(kFlagEchomail));
  SetAttr(AttrTypeNet, TestFlag(kFlagNetmail));
  SetAttr(AttrTypeLocal, TestFlag(kFlagLocal));
  out.header.Attribute = msg_header_.Attribute;
  msg_header_.Attribute = keep_attr;
  out.record.ToNameCrc = NameCrc(msg_record_.ToName);
  out.record.HeaderOffset = static_cast<uint32_t>(out.header_pos);
  const int64_t records = WholeRecords(out.index_size);
  out.base = base_header_;
  out.base.ModCounter += 1;
  if (out.new_record) out.base.MsgCount = CountBeforeStore(records) + 1;

  // 1. The message header.
  std::vector<uint8_t> header(JamMsgHeader::kSize + out.area.size());
  out.header.Encode(header.data());
  if (!out.area.empty())
    std::memcpy(header.data() + JamMsgHeader::kSize, out.area.data(), out.area.size());
  header_file_->Seek64(out.header_pos);
  WriteAll(*header_file_, header.data(), header.size());
  if (header_file_->Status() != StreamOk) return UndoStore(out, *header_file_, 1, {});
  // 2. The text.
  out.body->Seek(0);
  text_file_->Seek64(out.text_pos);
  text_file_->CopyFrom(*out.body, out.body->GetSize());
  if (text_file_->Status() != StreamOk) return UndoStore(out, *text_file_, 2, {});
  // 3. The index record, the bytes it covers kept first.
  std::vector<uint8_t> old_record(static_cast<std::size_t>(
      std::clamp<int64_t>(out.index_size - out.index_pos, 0, kIndexRecordSize)));
  if (!old_record.empty()) {
    index_file_->Seek64(out.index_pos);
    index_file_->Read(old_record.data(), static_cast<uint16_t>(old_record.size()));
    if (index_file_->Status() != StreamOk) return UndoStore(out, *index_file_, 2, {});
  }
  uint8_t rec[JamIndexRecord::kSize];
  out.record.Encode(rec);
  index_file_->Seek64(out.index_pos);
  index_file_->Write(rec, sizeof rec);
  if (index_file_->Status() != StreamOk) return UndoStore(out, *index_file_, 3, old_record);
  // 4. The counts.
  const JamBaseHeader before = base_header_;
  base_header_ = out.base;
  if (!StoreBaseHeader()) {
    base_header_ = before;
    return UndoStore(out, *header_file_, 4, old_record);
  }
  index_file_->Flush();
  header_file_->Flush();
  text_file_->Flush();
  if (last_read_file_) last_read_file_->Flush();
  live_checked_ = true;
  live_count_ = out.base.MsgCount;
  live_mod_ = out.base.ModCounter;
  live_records_ = records + (out.new_record ? 1 : 0);
  return true;
}

// Puts back what steps 1 to failed_step - 1 wrote, and what the failed step
// may have written in part; fails with "(jam) stream problems" and the
// reason the failing file gave.
bool JamBase::UndoStore(const Outgoing& out, FileStream& failed, int failed_step,
                        const std::vector<uint8_t>& old_record) {
  const int err = failed.LastErrno();
  ResetFiles();
  if (failed_step >= 4) (void)StoreBaseHeader();
  if (failed_step >= 3) {
    index_file_->Seek64(out.index_pos);
    if (!old_record.empty())
      index_file_->Write(old_record.data(), static_cast<uint16_t>(old_record.size()));
    index_file_->Seek64(out.index_size);
    index_file_->Truncate();
  }
  if (failed_step >= 2) {
    text_file_->Seek64(out.text_pos);
    text_file_->Truncate();
  }
  header_file_->Seek64(out.header_pos);
  header_file_->Truncate();
  ResetFiles();
  SetError(kErrJamStream);
  SetSysErrno(err);
  return false;
}

// The stored form becomes the current message's: header fields, subfield
// area and index record.
void JamBase::TakeOutgoing(const Outgoing& out) {
  msg_record_.OrigAddr = out.orig;
  msg_record_.DestAddr = out.dest;
  msg_header_ = out.header;
  subfields_ = out.area;
  subfield_bytes_ = out.area.size();
  header_pos_ = out.header_pos;
  index_pos_ = out.index_pos;
  index_rec_ = out.record;
  new_text_offset_ = out.text_pos;
  new_text_length_ = out.body->GetSize();
  if (out.new_record) {
    records_ = WholeRecords(out.index_size) + 1;
    created_ = false;
  }
}

bool JamBase::WriteHeader() {
  if (!Writable()) return false;
  if (header_pos_ < 0 || !LoadedIsCurrent()) return Refuse(kErrJamHeaderLocation);
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return false;
  header_file_->Reset();
  uint8_t old[JamMsgHeader::kSize];
  header_file_->Seek64(header_pos_);
  header_file_->Read(old, sizeof old);
  if (header_file_->Status() != StreamOk) {
    header_file_->Reset();
    return Refuse(kErrJamStream);
  }
  uint8_t buf[JamMsgHeader::kSize];
  msg_header_.Encode(buf);
  header_file_->Seek64(header_pos_);
  header_file_->Write(buf, sizeof buf);
  header_file_->Flush();
  if (header_file_->Status() == StreamOk) return true;
  // The fixed header as it was, over whatever part of the new one landed.
  const int err = header_file_->LastErrno();
  header_file_->Reset();
  header_file_->Seek64(header_pos_);
  header_file_->Write(old, sizeof old);
  header_file_->Reset();
  SetError(kErrJamStream);
  SetSysErrno(err);
  return false;
}

bool JamBase::DeleteMsg() {
  if (!Writable()) return false;
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return false;
  ResetFiles();
  if (!RefreshBaseHeader()) return Refuse(kErrJamStream);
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
  if (created_) records_ += 1;
  const bool stored = StoreBaseHeader();
  live_checked_ = false;
  SetMsgNum(ClampToInt32(static_cast<int64_t>(GetMsgNum()) - 1));
  return (compacted && stored) || Refuse(kErrJamStream);
}

void JamBase::WriteIndexRecord() {
  uint8_t rec[JamIndexRecord::kSize];
  index_rec_.Encode(rec);
  index_file_->Seek64(index_pos_);
  index_file_->Write(rec, sizeof rec);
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
