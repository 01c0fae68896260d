// MsgDirBase: reading, writing, creating and deleting *.MSG files and the
// "lastread" file of a directory base.
#include "msgdir/msgdir_base.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "msgbase/errors.h"
#include "msgbase/files.h"
#include "msgbase/le.h"
#include "msgbase/text.h"
#include "msgbase/text_scan.h"
#include "platform/ascii.h"

namespace kw {

namespace {

constexpr int kHeaderLineBuffer = 16384;

bool HasMsgExtension(const std::string& name) {
  static const std::string kExt = kMsgExtension;
  return name.size() >= kExt.size() &&
         platform::EqualNoCase(name.substr(name.size() - kExt.size()), kExt);
}

std::string CanonicalName(int32_t n) {
  return IntToStr(n) + kMsgExtension;
}

constexpr const char* kTempExtension = ".tmp";

}  // namespace

MsgDirBase::MsgDirBase() = default;

MsgDirBase::MsgDirBase(StreamBase& borrowed_file) : MessageBase(borrowed_file) {}

MsgDirBase::~MsgDirBase() {
  if (msg_file_) (void)CloseMsg();
  CloseBase();
}

void MsgDirBase::SetBasePath(const std::string& path) {
  dir_ = path;
  if (dir_.empty() || (dir_.back() != '/' && dir_.back() != '\\')) dir_ += '/';
  SetPath(dir_);
}

bool MsgDirBase::OpenBase(const std::string& path) {
  SetOpen(false);
  SetBasePath(path);
  if (!DirExists(path)) {
    SetError(kErrMsgWrongPath);
    return false;
  }
  ScanDirectory();
  SetOpen(true);
  return true;
}

bool MsgDirBase::CreateBase(const std::string& path) {
  if (IsReadOnly()) return false;
  SetOpen(false);
  SetBasePath(path);
  (void)ForceDirs(dir_);
  ScanDirectory();
  SetOpen(true);
  return true;
}

bool MsgDirBase::BaseExists(const std::string& path) {
  return DirExists(path);
}

void MsgDirBase::CloseBase() {
  SetPath("");
  dir_.clear();
  SetOpen(false);
}

bool MsgDirBase::MsgExists(int32_t n) {
  return n > 0 && std::binary_search(present_.begin(), present_.end(), n);
}

// The lowest present number above the current one (none beyond the highest
// number), and the highest below it.
void MsgDirBase::NextMsg() {
  const auto it = std::upper_bound(present_.begin(), present_.end(), std::max(msg_num_, 0));
  msg_num_ = it != present_.end() && *it <= GetHighMsg() ? *it : 0;
}

void MsgDirBase::PrevMsg() {
  const auto it = std::lower_bound(present_.begin(), present_.end(), msg_num_);
  msg_num_ = it != present_.begin() ? *(it - 1) : 0;
}

int32_t MsgDirBase::GetMsgPos() {
  return GetMsgNum();
}

void MsgDirBase::SetMsgPos(int32_t pos) {
  SetMsgNum(pos);
}

// The count follows the names, not the set: it rises and falls by one
// whether or not the number was already present.
void MsgDirBase::SetPresent(int32_t n) {
  if (n <= 0) return;
  const auto it = std::lower_bound(present_.begin(), present_.end(), n);
  if (it == present_.end() || *it != n) present_.insert(it, n);
  ++msg_total_;
}

void MsgDirBase::ClearPresent(int32_t n) {
  if (n <= 0) return;
  const auto it = std::lower_bound(present_.begin(), present_.end(), n);
  if (it != present_.end() && *it == n) present_.erase(it);
  --msg_total_;
}

// Every matching name counts, so two names for one number (1.MSG, 01.MSG)
// count twice.
void MsgDirBase::ScanDirectory() {
  present_.clear();
  msg_total_ = 0;
  high_num_ = 0;
  names_.clear();
  lower_case_names_ = false;
  int lower_names = 0;
  int other_names = 0;
  // Numbers with a file named exactly IntToStr(n) + ".MSG".
  std::vector<int32_t> exact;

  std::unique_ptr<FileFinder> finder = NewFileFinder();
  bool found = finder->FindFirst(dir_ + "*" + kMsgExtension, kAttrReadOnly | kAttrArchive);
  while (found) {
    const std::string& name = finder->Name;
    int32_t n = 0;
    if (HasMsgExtension(name) && StrToInt32(std::string_view(name).substr(0, name.find('.')), n) &&
        n > 0) {
      present_.push_back(n);
      ++msg_total_;
      if (n > high_num_) high_num_ = n;
      if (name.ends_with(".msg")) {
        ++lower_names;
      } else {
        ++other_names;
      }
      std::string canonical = CanonicalName(n);
      if (name == canonical) {
        exact.push_back(n);
      } else if (platform::EqualNoCase(name, canonical)) {
        // Of several spellings the lowest in byte order, as the platform's
        // own case lookup picks; the exact name wins over all of them.
        auto it = names_.find(n);
        if (it == names_.end() || name < it->second) names_[n] = name;
      }
    }
    found = finder->FindNext();
  }
  finder->FindClose();
  lower_case_names_ = lower_names > other_names;
  std::sort(present_.begin(), present_.end());
  present_.erase(std::unique(present_.begin(), present_.end()), present_.end());
  present_.shrink_to_fit();
  std::sort(exact.begin(), exact.end());
  std::erase_if(names_, [&exact](const auto& entry) {
    return std::binary_search(exact.begin(), exact.end(), entry.first);
  });
}

std::string MsgDirBase::MsgFileName(int32_t n) const {
  auto it = names_.find(n);
  return dir_ + (it != names_.end() ? it->second : CanonicalName(n));
}

// Steps shared by OpenMsg, OpenMsgHeader and ScanMsg: open the current
// message's file and read its header. A file shorter than the header leaves
// the stream failed and the header zero-filled.
bool MsgDirBase::OpenMsgFile(bool with_text) {
  int32_t n = GetMsgNum();
  if (!MsgExists(n)) {
    SetError(kErrMsgNotFound);
    return false;
  }
  if (msg_file_) (void)CloseMsg();
  msg_file_ = NewFileStream(IsReadOnly() ? OpenRead : OpenReadWrite, MsgFileName(n));
  if (!msg_file_ || msg_file_->Status() != StreamOk) {
    msg_file_.reset();
    SetError(kErrMsgCreateStream);
    return false;
  }
  if (msg_file_->GetSize64() - int64_t{MsgHeader::kSize} - 1 > MemoryStream::kMaxSize) {
    msg_file_.reset();
    SetError(kErrMsgCreateStream);
    return false;
  }
  open_num_ = n;
  if (with_text) SetText(NewText());
  uint8_t raw[MsgHeader::kSize];
  msg_file_->Seek(0);
  msg_file_->Read(raw, MsgHeader::kSize);
  header_.Decode(raw);
  return true;
}

bool MsgDirBase::OpenMsg() {
  if (!OpenMsgFile(true)) return false;
  int64_t count = int64_t{msg_file_->GetSize()} - msg_file_->GetPos() - 1;
  if (count > 0) text_->CopyFrom(*msg_file_, static_cast<int32_t>(count));
  text_->Seek(0);
  return true;
}

// The text receives the control lines at the head of the message (one
// other line before them is skipped), each ended by a CR, and no body.
bool MsgDirBase::OpenMsgHeader() {
  if (!OpenMsgFile(true)) return false;
  MsgDirBase reader(*msg_file_);
  std::vector<char> line(kHeaderLineBuffer);
  reader.ReadLineP(line.data(), kHeaderLineBuffer);
  if (line[0] == 1) WriteLineP(line.data());
  for (;;) {
    reader.ReadLineP(line.data(), kHeaderLineBuffer);
    if (line[0] != 1) break;
    WriteLineP(line.data());
  }
  return true;
}

// The text read into a buffer in the pieces OpenMsg copies it in, and
// scanned there; the file is closed again at once. Another type derived from
// MsgDirBase and a name that does not start with the byte 1 take the
// general path.
bool MsgDirBase::ScanMsg(const std::string& name, FtnAddress& orig, std::string& line,
                         bool& found) {
  if (typeid(*this) != typeid(MsgDirBase) || !ScanNameFits(name))
    return MessageBase::ScanMsg(name, orig, line, found);
  if (!OpenMsgFile(false)) return false;
  constexpr int64_t kPiece = 1024;
  int64_t count = int64_t{msg_file_->GetSize()} - msg_file_->GetPos() - 1;
  // scan_text_ keeps its size (up to kScanKeep), so no byte of it is
  // cleared or allocated again from message to message.
  std::string& buf = scan_text_;
  const auto len = static_cast<std::size_t>(std::max<int64_t>(count, 0));
  if (buf.size() < len) buf.resize(len);
  for (std::size_t at = 0; count > 0; at += kPiece, count -= kPiece)
    msg_file_->Read(buf.data() + at, static_cast<uint16_t>(std::min(count, kPiece)));
  (void)CloseMsg();
  ClearAddr(orig);
  orig.Net = header_.OrigNet;
  orig.Node = header_.OrigNode;
  ScanText(std::string_view(buf.data(), len), name, orig, line, found);
  ScanDone();
  if (orig.Zone == 0) orig.Zone = kDefaultZone;
  return true;
}

// A created message that was never stored leaves nothing behind: its
// temporary file goes and its number is no longer present.
bool MsgDirBase::CloseMsg() {
  if (!msg_file_) {
    SetError(kErrMsgAlreadyClosed);
    return false;
  }
  msg_file_.reset();
  if (!new_name_.empty()) {
    (void)EraseFile(temp_name_);
    ClearPresent(open_num_);
    new_name_.clear();
    temp_name_.clear();
  }
  SetText(nullptr);
  return true;
}

int32_t MsgDirBase::GetHighMsg() {
  return high_num_;
}

int32_t MsgDirBase::GetMsgCount() {
  return msg_total_;
}

void MsgDirBase::GetFrom(std::string& s) {
  s = MsgHeaderText(header_, MsgTextField::kFrom);
}

void MsgDirBase::GetTo(std::string& s) {
  s = MsgHeaderText(header_, MsgTextField::kTo);
}

void MsgDirBase::GetSubj(std::string& s) {
  s = MsgHeaderText(header_, MsgTextField::kSubject);
}

// Not the clear-then-scan rule of the other formats: a *.MSG header holds
// the net and node of both ends, which stand wherever no control line sets
// them, and a zone that nothing gives is the default zone.
void MsgDirBase::GetOrigAddr(FtnAddress& a) {
  ClearAddr(a);
  a.Net = header_.OrigNet;
  a.Node = header_.OrigNode;
  if (text_) MessageBase::GetOrigAddr(a);
  if (a.Zone == 0) a.Zone = kDefaultZone;
}

void MsgDirBase::GetDestAddr(FtnAddress& a) {
  ClearAddr(a);
  a.Net = header_.DestNet;
  a.Node = header_.DestNode;
  if (text_) MessageBase::GetDestAddr(a);
  if (a.Zone == 0) a.Zone = kDefaultZone;
}

void MsgDirBase::GetAddrs(FtnAddress& orig, FtnAddress& dest) {
  ClearAddr(orig);
  orig.Net = header_.OrigNet;
  orig.Node = header_.OrigNode;
  ClearAddr(dest);
  dest.Net = header_.DestNet;
  dest.Node = header_.DestNode;
  if (text_) MessageBase::GetAddrs(orig, dest);
  if (orig.Zone == 0) orig.Zone = kDefaultZone;
  if (dest.Zone == 0) dest.Zone = kDefaultZone;
}

void MsgDirBase::SetFrom(const std::string& s) {
  SetMsgHeaderText(header_, MsgTextField::kFrom, s);
}

void MsgDirBase::SetTo(const std::string& s) {
  SetMsgHeaderText(header_, MsgTextField::kTo, s);
}

void MsgDirBase::SetSubj(const std::string& s) {
  SetMsgHeaderText(header_, MsgTextField::kSubject, s);
}

void MsgDirBase::SetOrigAddr(const FtnAddress& a, bool new_serial) {
  if (text_) MessageBase::SetOrigAddr(a, new_serial);
  header_.OrigNet = a.Net;
  header_.OrigNode = a.Node;
}

void MsgDirBase::SetDestAddr(const FtnAddress& a) {
  if (text_) MessageBase::SetDestAddr(a);
  header_.DestNet = a.Net;
  header_.DestNode = a.Node;
}

void MsgDirBase::SetAddrs(const FtnAddress& orig, const FtnAddress& dest, bool new_serial) {
  if (text_) MessageBase::SetAddrs(orig, dest, new_serial);
  header_.OrigNet = orig.Net;
  header_.OrigNode = orig.Node;
  header_.DestNet = dest.Net;
  header_.DestNode = dest.Node;
}

bool MsgDirBase::TestAttr(uint32_t attr) {
  uint16_t m = MapMsgAttr(attr);
  return m != 0 && (header_.Attr & m) != 0;
}

void MsgDirBase::SetAttr(uint32_t attr, bool on) {
  uint16_t m = MapMsgAttr(attr);
  if (m == 0) return;
  if (on) {
    header_.Attr = static_cast<uint16_t>(header_.Attr | m);
  } else {
    header_.Attr = static_cast<uint16_t>(header_.Attr & ~m);
  }
}

void MsgDirBase::GetDateWritten(DateTimeRec& dt) {
  ParseMsgDate(MsgHeaderText(header_, MsgTextField::kDateTime), dt);
}

void MsgDirBase::GetDateArrived(DateTimeRec& dt) {
  UnpackStamp(header_.DateArrived, dt);
}

void MsgDirBase::SetDateWritten(const DateTimeRec& dt) {
  SetMsgHeaderText(header_, MsgTextField::kDateTime, FormatMsgDate(dt));
  header_.DateWritten = PackStamp(dt);
}

void MsgDirBase::SetDateArrived(const DateTimeRec& dt) {
  header_.DateArrived = PackStamp(dt);
}

// A store never changes a message file in place: the whole new file is
// written under a temporary name (see NewTempFile) and then renamed to its
// message name. A new message's name is taken only if no
// file holds it (another program may have stored that number meanwhile); a
// stored message's file is replaced whole. A crash at any point leaves the
// message as it was or complete, and at worst a temporary file, which no
// scan takes for a message. The file ends right after the text's NUL, so a
// shorter text leaves no old bytes behind. False when nothing is open, in
// read-only use, or when any step of the store failed; the message file is
// then as it was.
bool MsgDirBase::WriteMsg() {
  if (IsReadOnly() || !msg_file_ || !text_ || GetMsgNum() != open_num_) return false;
  uint8_t raw[MsgHeader::kSize];
  header_.Encode(raw);
  const auto put_text = [&](FileStream& out) {
    out.Write(raw, MsgHeader::kSize);
    text_->Seek(0);
    out.CopyFrom(*text_, text_->GetSize());
    const uint8_t nul = 0;
    out.Write(&nul, 1);
    return true;
  };
  if (!new_name_.empty()) {
    msg_file_->Reset();
    msg_file_->Seek(0);
    put_text(*msg_file_);
    msg_file_->Truncate();
    return PublishNewFile();
  }
  return ReplaceFile(put_text);
}

// Only a stored message has a header to rewrite: one made by CreateMsg is
// stored by WriteMsg first. A failure left from reading (a file shorter than
// the header) is not cleared here: nothing is written and the result is
// false.
bool MsgDirBase::WriteHeader() {
  if (IsReadOnly() || !msg_file_ || !new_name_.empty() || GetMsgNum() != open_num_) return false;
  if (msg_file_->Status() != StreamOk) return false;
  uint8_t raw[MsgHeader::kSize];
  header_.Encode(raw);
  const int32_t size = msg_file_->GetSize();
  if (size < MsgHeader::kSize) return false;
  return ReplaceFile([&](FileStream& out) {
    out.Write(raw, MsgHeader::kSize);
    msg_file_->Seek(MsgHeader::kSize);
    out.CopyFrom(*msg_file_, size - MsgHeader::kSize);
    return msg_file_->Status() == StreamOk;
  });
}

// Temporary names begin with a dot and do not end in ".MSG", so neither this
// library's scan nor a tosser's takes them for messages. The exclusive create
// keeps two writers from sharing one.
std::unique_ptr<FileStream> MsgDirBase::NewTempFile(std::string& name) const {
  constexpr int kTries = 100;
  std::unique_ptr<FileStream> f;
  for (int i = 0; i < kTries; ++i) {
    name = dir_ + "." + IntToStr(open_num_) + "-" + IntToStr(i) + kTempExtension;
    f = NewExclusiveFileStream(name);
    if (f->Status() == StreamOk || f->LastErrno() != EEXIST) break;
  }
  if (f && f->Status() != StreamOk) f.reset();
  return f;
}

bool MsgDirBase::PublishNewFile() {
  if (msg_file_->Status() != StreamOk || !MoveFile(temp_name_, new_name_, /*replace=*/false))
    return false;
  new_name_.clear();
  temp_name_.clear();
  return true;
}

bool MsgDirBase::ReplaceFile(const std::function<bool(FileStream&)>& fill) {
  if (!MsgExists(open_num_)) return false;  // deleted since it was opened
  std::string temp;
  std::unique_ptr<FileStream> out = NewTempFile(temp);
  if (!out) return false;
  const bool filled = fill(*out);
  if (!filled || out->Status() != StreamOk ||
      !MoveFile(temp, MsgFileName(open_num_), /*replace=*/true)) {
    out.reset();
    (void)EraseFile(temp);
    return false;
  }
  msg_file_ = std::move(out);
  return true;
}

bool MsgDirBase::CreateMsg() {
  // A file numbered 2147483647 leaves no number above it.
  if (IsReadOnly() || GetHighMsg() == INT32_MAX) return false;
  int32_t n = GetHighMsg() + 1;
  SetMsgNum(n);
  ++high_num_;
  SetPresent(n);
  names_.erase(n);
  if (msg_file_) (void)CloseMsg();
  std::string name = CanonicalName(n);
  if (lower_case_names_) {
    name = IntToStr(n) + ".msg";
    names_[n] = name;
  }
  open_num_ = n;
  msg_file_ = NewTempFile(temp_name_);
  if (!msg_file_) {
    temp_name_.clear();
    return false;
  }
  new_name_ = dir_ + name;
  SetText(NewMemoryStream());
  header_ = MsgHeader{};
  StampDates();
  return true;
}

bool MsgDirBase::DeleteMsg() {
  if (IsReadOnly()) return false;
  int32_t n = GetMsgNum();
  if (!MsgExists(n)) return false;
  if (!EraseFile(MsgFileName(n))) return false;
  ClearPresent(n);
  names_.erase(n);
  return true;
}

int32_t MsgDirBase::GetLastRead(int32_t user) {
  if (user < 0) return 0;
  std::unique_ptr<FileStream> f = NewFileStream(OpenRead, dir_ + kLastReadName);
  if (!f || f->Status() != StreamOk) return 0;
  int64_t offset = int64_t{user} * 2;
  if (offset + 2 > f->GetSize()) return 0;
  uint8_t raw[2] = {0, 0};
  f->Seek(static_cast<int32_t>(offset));
  f->Read(raw, 2);
  return LoadU16(raw);
}

void MsgDirBase::SetLastRead(int32_t user, int32_t value) {
  if (IsReadOnly() || user < 0 || user > INT32_MAX / 2) return;
  std::string name = dir_ + kLastReadName;
  std::unique_ptr<FileStream> f = NewFileStream(OpenWrite, name);
  if (!f || f->Status() != StreamOk) f = NewFileStream(OpenCreate, name);
  if (!f || f->Status() != StreamOk) return;
  uint8_t raw[2];
  StoreU16(raw, static_cast<uint16_t>(value));
  f->Seek(user * 2);
  f->Write(raw, 2);
}

bool MsgDirBase::IsRead() {
  return header_.TimesRead != 0;
}

void MsgDirBase::SetRead(bool on) {
  header_.TimesRead = on ? static_cast<uint16_t>(header_.TimesRead + 1) : uint16_t{0};
}

}  // namespace kw
