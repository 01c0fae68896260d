// MsgDirBase: reading, writing, creating and deleting *.MSG files and the
// "lastread" file of a directory base.
#include "msgdir/msgdir_base.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <string_view>
#include <vector>

#include "msgbase/errors.h"
#include "msgbase/files.h"
#include "msgbase/le.h"
#include "msgbase/text.h"
#include "msgbase/text_scan.h"
#include "platform/ascii.h"
#include "platform/fs.h"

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

// How many taken numbers a new message steps over before its store gives up:
// far more than concurrent writers take in the moment between one's scan and
// its store.
constexpr int kPublishTries = 4096;

// The errno of a failed stream, or fallback when the stream holds none.
int CauseOf(const FileStream& f, int fallback) {
  return f.LastErrno() != 0 ? f.LastErrno() : fallback;
}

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
    platform::FileInfo info;
    int err = 0;
    const bool there = platform::StatPath(dir_, info, err);
    SetError(kErrMsgWrongPath);
    SetSysErrno(there ? (info.is_dir ? EACCES : ENOTDIR) : err);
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
  if (!DirExists(dir_)) {
    platform::FileInfo info;
    int err = 0;
    const bool there = platform::StatPath(dir_, info, err);
    SetError(kErrMsgWrongPath);
    SetSysErrno(there ? ENOTDIR : err);
    return false;
  }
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
  // The name the scan listed, opened as it is: no letter-case lookup, which
  // would list the whole directory again for a file that has gone since.
  msg_file_ = NewRegularFileStream(IsReadOnly() ? OpenRead : OpenReadWrite, MsgFileName(n),
                                   /*resolve_case=*/false);
  if (!msg_file_ || msg_file_->Status() != StreamOk) {
    const int err = msg_file_ ? msg_file_->LastErrno() : 0;
    msg_file_.reset();
    // A file that has gone since the scan is a message no longer there; any
    // other failure is a file the caller may want to name.
    SetError(err == ENOENT || err == ENOTDIR ? kErrMsgCreateStream : kErrMsgReadFile);
    SetSysErrno(err);
    return false;
  }
  const int64_t size = msg_file_->GetSize64();
  if (size < 0) return FailRead();
  if (size - int64_t{MsgHeader::kSize} - 1 > MemoryStream::kMaxSize) {
    msg_file_.reset();
    SetError(kErrMsgCreateStream);
    SetSysErrno(EFBIG);
    return false;
  }
  open_num_ = n;
  if (with_text) SetText(NewText());
  uint8_t raw[MsgHeader::kSize];
  msg_file_->Seek(0);
  msg_file_->Read(raw, MsgHeader::kSize);
  // A file shorter than the header is read as the zero-filled header; a read
  // the system refused is a file that could not be read.
  if (msg_file_->Status() == StreamError) return FailRead();
  header_.Decode(raw);
  return true;
}

bool MsgDirBase::FailRead() {
  const int err = msg_file_ ? CauseOf(*msg_file_, EIO) : EIO;
  msg_file_.reset();
  SetText(nullptr);
  SetError(kErrMsgReadFile);
  SetSysErrno(err);
  return false;
}

std::string MsgDirBase::MsgFilePath(int32_t n) const {
  return MsgFileName(n);
}

bool MsgDirBase::OpenMsg() {
  if (!OpenMsgFile(true)) return false;
  int64_t count = int64_t{msg_file_->GetSize()} - msg_file_->GetPos() - 1;
  if (count > 0) text_->CopyFrom(*msg_file_, static_cast<int32_t>(count));
  if (msg_file_->Status() == StreamError) return FailRead();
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
  if (msg_file_->Status() == StreamError) return FailRead();
  return true;
}

// The text read into a buffer in the pieces OpenMsg copies it in, and
// scanned there; the file is closed again at once. A name that does not
// start with the byte 1 takes the general path.
bool MsgDirBase::ScanMsg(const std::string& name, FtnAddress& orig, std::string& line,
                         bool& found) {
  return ScanStored(name, orig, line, found, nullptr);
}

bool MsgDirBase::ScanMsgFields(const std::string& name, FtnAddress& orig, std::string& line,
                               bool& found, ScanFields& out) {
  if (!ScanNameFits(name)) return MessageBase::ScanMsgFields(name, orig, line, found, out);
  return ScanStored(name, orig, line, found, &out);
}

// With out, the header's names, subject and date and the text (the bytes
// OpenMsg gives Text) go there too.
bool MsgDirBase::ScanStored(const std::string& name, FtnAddress& orig, std::string& line,
                            bool& found, ScanFields* out) {
  if (!ScanNameFits(name)) return MessageBase::ScanMsg(name, orig, line, found);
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
  if (msg_file_->Status() == StreamError) return FailRead();
  (void)CloseMsg();
  ClearAddr(orig);
  orig.Net = header_.OrigNet;
  orig.Node = header_.OrigNode;
  ScanText(std::string_view(buf.data(), len), name, orig, line, found);
  if (out != nullptr) {
    GetFrom(out->from_buf);
    GetTo(out->to_buf);
    GetSubj(out->subject_buf);
    out->from = out->from_buf;
    out->to = out->to_buf;
    out->subject = out->subject_buf;
    GetDateWritten(out->written);
    out->text = std::string_view(buf.data(), len);
    // ScanDone lets go of a large buffer: the text is copied out first.
    if (buf.size() > kScanKeep) {
      out->text_buf.assign(out->text);
      out->text = out->text_buf;
    }
  }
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
    if (!temp_name_.empty()) (void)EraseFile(temp_name_);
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
// message name. A new message's name is taken only if no file holds it: when
// another program stored that number since the scan, the message moves up to
// the next free number (PublishNewFile), so that concurrent writers each keep
// their own message. A stored message's file is replaced whole. A kill at any
// point leaves the message as it was or complete, and at worst a temporary
// file, which no scan takes for a message. The file ends right after the
// text's NUL, so a shorter text leaves no old bytes behind. False when
// nothing is open, in read-only use, or when any step of the store failed:
// GetError says which (kErrMsgWriteFile with the system's cause in
// GetSysErrno for a failed write), the message file is as it was and the
// temporary file is gone.
bool MsgDirBase::WriteMsg() {
  if (!CanStore()) return false;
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
    if (temp_name_.empty()) {  // an earlier failed store removed it
      int err = 0;
      std::unique_ptr<FileStream> f = NewTempFile(temp_name_, err);
      if (!f) {
        temp_name_.clear();
        return FailWrite(err);
      }
      msg_file_ = std::move(f);
    }
    msg_file_->Reset();
    msg_file_->Seek(0);
    put_text(*msg_file_);
    msg_file_->Truncate();
    if (msg_file_->Status() != StreamOk) {
      const int err = CauseOf(*msg_file_, EIO);
      DropTemp();
      return FailWrite(err);
    }
    return PublishNewFile();
  }
  return ReplaceFile(put_text);
}

// Only a stored message has a header to rewrite: one made by CreateMsg is
// stored by WriteMsg first. A failure left from reading (a file shorter than
// the header) is not cleared here: nothing is written and the result is
// false.
bool MsgDirBase::WriteHeader() {
  if (!CanStore()) return false;
  if (!new_name_.empty() || msg_file_->Status() != StreamOk ||
      msg_file_->GetSize() < MsgHeader::kSize) {
    SetError(kErrMsgWriteFile);
    return false;
  }
  uint8_t raw[MsgHeader::kSize];
  header_.Encode(raw);
  const int32_t size = msg_file_->GetSize();
  return ReplaceFile([&](FileStream& out) {
    out.Write(raw, MsgHeader::kSize);
    msg_file_->Seek(MsgHeader::kSize);
    out.CopyFrom(*msg_file_, size - MsgHeader::kSize);
    return msg_file_->Status() == StreamOk;
  });
}

bool MsgDirBase::CanStore() {
  if (IsReadOnly()) {
    SetError(kErrMsgWriteFile);
    return false;
  }
  if (!msg_file_ || !text_) {
    SetError(kErrMsgAlreadyClosed);
    return false;
  }
  if (GetMsgNum() != open_num_) {
    SetError(kErrMsgNotFound);
    return false;
  }
  return true;
}

bool MsgDirBase::FailWrite(int err) {
  SetError(kErrMsgWriteFile);
  SetSysErrno(err);
  return false;
}

void MsgDirBase::DropTemp() {
  if (!temp_name_.empty()) (void)EraseFile(temp_name_);
  temp_name_.clear();
}

// Temporary names begin with a dot and do not end in ".MSG", so neither this
// library's scan nor a tosser's takes them for messages. The exclusive create
// keeps two writers from sharing one.
std::unique_ptr<FileStream> MsgDirBase::NewTempFile(std::string& name, int& err) const {
  constexpr int kTries = 100;
  std::unique_ptr<FileStream> f;
  err = 0;
  for (int i = 0; i < kTries; ++i) {
    name = dir_ + "." + IntToStr(open_num_) + "-" + IntToStr(i) + kTempExtension;
    f = NewExclusiveFileStream(name);
    if (f->Status() == StreamOk || f->LastErrno() != EEXIST) break;
  }
  if (f && f->Status() != StreamOk) {
    err = CauseOf(*f, EIO);
    f.reset();
  }
  return f;
}

// The rename never replaces a file (in any letter case). A taken number is
// another program's new message: it stays present, and this one moves to
// the number above it.
bool MsgDirBase::PublishNewFile() {
  for (int tries = 0; tries < kPublishTries; ++tries) {
    int err = 0;
    if (platform::RenameFile(temp_name_, new_name_, /*replace=*/false, err)) {
      new_name_.clear();
      temp_name_.clear();
      return true;
    }
    if (err != EEXIST || open_num_ == INT32_MAX) {
      DropTemp();
      return FailWrite(err);
    }
    const int32_t n = open_num_ + 1;
    SetPresent(n);
    high_num_ = std::max(high_num_, n);
    open_num_ = n;
    SetMsgNum(n);
    names_.erase(n);
    std::string name = CanonicalName(n);
    if (lower_case_names_) {
      name = IntToStr(n) + ".msg";
      names_[n] = name;
    }
    new_name_ = dir_ + name;
  }
  DropTemp();
  return FailWrite(EEXIST);
}

bool MsgDirBase::ReplaceFile(const std::function<bool(FileStream&)>& fill) {
  if (!MsgExists(open_num_)) {  // deleted since it was opened
    SetError(kErrMsgNotFound);
    return false;
  }
  std::string temp;
  int err = 0;
  std::unique_ptr<FileStream> out = NewTempFile(temp, err);
  if (!out) return FailWrite(err);
  int32_t code = kErrMsgWriteFile;
  if (!fill(*out)) {
    code = kErrMsgReadFile;
    err = CauseOf(*msg_file_, EIO);
  } else if (out->Status() != StreamOk) {
    err = CauseOf(*out, EIO);
  } else if (platform::RenameFile(temp, MsgFileName(open_num_), /*replace=*/true, err)) {
    msg_file_ = std::move(out);
    return true;
  }
  out.reset();
  (void)EraseFile(temp);
  SetError(code);
  SetSysErrno(err);
  return false;
}

bool MsgDirBase::CreateMsg() {
  if (IsReadOnly()) {
    SetError(kErrMsgWriteFile);
    return false;
  }
  // A file numbered 2147483647 leaves no number above it.
  if (GetHighMsg() == INT32_MAX) {
    SetError(kErrMsgWriteFile);
    SetSysErrno(EEXIST);
    return false;
  }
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
  int err = 0;
  msg_file_ = NewTempFile(temp_name_, err);
  if (!msg_file_) {
    temp_name_.clear();
    return FailWrite(err);
  }
  new_name_ = dir_ + name;
  SetText(NewMemoryStream());
  header_ = MsgHeader{};
  StampDates();
  return true;
}

bool MsgDirBase::DeleteMsg() {
  if (IsReadOnly()) {
    SetError(kErrMsgWriteFile);
    return false;
  }
  int32_t n = GetMsgNum();
  if (!MsgExists(n)) {
    SetError(kErrMsgNotFound);
    return false;
  }
  int err = 0;
  if (!platform::RemoveFile(MsgFileName(n), err)) return FailWrite(err);
  ClearPresent(n);
  names_.erase(n);
  return true;
}

// Only an ordinary file is a lastread file: a FIFO or device in its place is
// refused unread (so nothing waits on it). A missing file is every user at 0
// and no failure; any other failure reads as 0 and leaves kErrMsgLastRead.
int32_t MsgDirBase::GetLastRead(int32_t user) {
  if (user < 0) return 0;
  std::unique_ptr<FileStream> f =
      NewRegularFileStream(OpenRead, dir_ + kLastReadName, /*resolve_case=*/true);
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
  std::string name = dir_ + kLastReadName;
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

bool MsgDirBase::IsRead() {
  return header_.TimesRead != 0;
}

void MsgDirBase::SetRead(bool on) {
  header_.TimesRead = on ? static_cast<uint16_t>(header_.TimesRead + 1) : uint16_t{0};
}

}  // namespace kw
