// MsgDirBase: opening and closing a directory base, listing its *.MSG
// files, moving between their numbers and reading a message. The header
// fields are in msgdir_fields.cc, storing, creating and deleting messages in
// msgdir_store.cc, the "lastread" file in msgdir_last_read.cc.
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
#include "msgdir/msgdir_files.h"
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

}  // namespace

using msgdir::CanonicalName;
using msgdir::CauseOf;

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
    GiveScanFields(*out, out->from_buf, out->to_buf, out->subject_buf, len);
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

}  // namespace kw
