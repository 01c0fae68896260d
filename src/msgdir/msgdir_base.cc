// MsgDirBase: opening and closing a directory base, listing its *.MSG
// files, moving between their numbers and reading a message. The header
// fields are in msgdir_fields.cc, storing, creating and deleting messages in
// msgdir_store.cc, the "lastread" file in msgdir_last_read.cc.
#include "msgdir/msgdir_base.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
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

bool HasMsgExtension(std::string_view name) {
  constexpr std::string_view kExt = kMsgExtension;
  return name.size() >= kExt.size() &&
         platform::EqualNoCase(name.substr(name.size() - kExt.size()), kExt);
}

// The message number a file name stands for: the number up to its first
// "." when the name ends in ".MSG" in any letter case; 0 for any other name.
int32_t MsgNumberOf(std::string_view name) {
  int32_t n = 0;
  if (!HasMsgExtension(name) || !StrToInt32(name.substr(0, name.find('.')), n) || n <= 0) return 0;
  return n;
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

namespace {

// Why a directory that is there cannot be listed (no rights, or no
// descriptor left to list it with).
int ListingCause(const std::string& dir) {
  platform::DirReader reader;
  int err = 0;
  return reader.Open(dir, err) ? EACCES : err;
}

}  // namespace

bool MsgDirBase::OpenBase(const std::string& path) {
  SetOpen(false);
  SetBasePath(path);
  if (!DirExists(path)) {
    platform::FileInfo info;
    int err = 0;
    const bool there = platform::StatPath(dir_, info, err);
    SetError(kErrMsgWrongPath);
    SetSysErrno(there ? (info.is_dir ? ListingCause(dir_) : ENOTDIR) : err);
    return false;
  }
  if (!ScanDirectory()) return false;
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
  if (!ScanDirectory()) return false;
  SetOpen(true);
  return true;
}

bool MsgDirBase::BaseExists(const std::string& path) {
  return DirExists(path);
}

void MsgDirBase::CloseBase() {
  SetPath("");
  dir_.clear();
  dir_handle_.Close();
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
bool MsgDirBase::ScanDirectory() {
  present_.clear();
  msg_total_ = 0;
  high_num_ = 0;
  names_.clear();
  lower_case_names_ = false;
  int lower_names = 0;
  int other_names = 0;
  // Numbers with a file named exactly IntToStr(n) + ".MSG".
  std::vector<int32_t> exact;

  // The directory is held open from here on: message files are opened in
  // it by name, without a walk along the whole path for each. Where it cannot
  // be, the handle lists and opens by path.
  int err = 0;
  (void)dir_handle_.Open(dir_, err);
  const auto take = [&](const std::string& name) {
    const int32_t n = MsgNumberOf(name);
    present_.push_back(n);
    ++msg_total_;
    if (n > high_num_) high_num_ = n;
    if (name.ends_with(".msg")) {
      ++lower_names;
    } else {
      ++other_names;
    }
    const std::string canonical = CanonicalName(n);
    if (name == canonical) {
      exact.push_back(n);
    } else if (platform::EqualNoCase(name, canonical)) {
      // Of several spellings the lowest in byte order, as the platform's
      // own case lookup picks; the exact name wins over all of them.
      auto it = names_.find(n);
      if (it == names_.end() || name < it->second) names_[n] = name;
    }
  };
  if (!dir_handle_.ListFiles([](std::string_view name) { return MsgNumberOf(name) > 0; }, take,
                             err)) {
    dir_handle_.Close();
    present_.clear();
    msg_total_ = 0;
    high_num_ = 0;
    names_.clear();
    SetError(kErrMsgReadFile);
    SetSysErrno(err);
    return false;
  }
  lower_case_names_ = lower_names > other_names;
  std::sort(present_.begin(), present_.end());
  present_.erase(std::unique(present_.begin(), present_.end()), present_.end());
  present_.shrink_to_fit();
  std::sort(exact.begin(), exact.end());
  std::erase_if(names_, [&exact](const auto& entry) {
    return std::binary_search(exact.begin(), exact.end(), entry.first);
  });
  return true;
}

std::string MsgDirBase::MsgFileName(int32_t n) const {
  return FilesDir() + MsgName(n);
}

const std::string& MsgDirBase::FilesDir() const {
  return dir_handle_.Path().empty() ? dir_ : dir_handle_.Path();
}

std::string MsgDirBase::MsgName(int32_t n) const {
  if (!names_.empty()) {
    auto it = names_.find(n);
    if (it != names_.end()) return it->second;
  }
  return CanonicalName(n);
}

// The name the scan listed, opened as it is: no letter-case lookup, which
// would list the whole directory again for a file that has gone since.
int MsgDirBase::OpenCurrentMsg(int32_t& n, int64_t& size) {
  n = GetMsgNum();
  if (!MsgExists(n)) {
    SetError(kErrMsgNotFound);
    return -1;
  }
  if (msg_file_) (void)CloseMsg();
  const platform::Access access =
      IsReadOnly() ? platform::Access::kRead : platform::Access::kReadWrite;
  int err = 0;
  int fd = dir_handle_.OpenRegularFile(MsgName(n), access, size, err);
  if (fd < 0 && (err == EMFILE || err == ENFILE) && dir_handle_.Held()) {
    // Out of descriptors, and the held directory may have the last one:
    // the area goes by path from here on, as where it could not be held.
    dir_handle_.LetGo();
    fd = dir_handle_.OpenRegularFile(MsgName(n), access, size, err);
  }
  if (fd < 0) {
    // A file that has gone since the scan is a message no longer there; any
    // other failure is a file the caller may want to name.
    SetError(err == ENOENT || err == ENOTDIR ? kErrMsgCreateStream : kErrMsgReadFile);
    SetSysErrno(err);
    return -1;
  }
  if (size - int64_t{MsgHeader::kSize} - 1 > MemoryStream::kMaxSize) {
    platform::CloseFile(fd);
    SetError(kErrMsgCreateStream);
    SetSysErrno(EFBIG);
    return -1;
  }
  return fd;
}

// Steps shared by OpenMsg and OpenMsgHeader: open the current
// message's file and read its header. A file shorter than the header leaves
// the stream failed and the header zero-filled.
bool MsgDirBase::OpenMsgFile(bool with_text) {
  int32_t n = 0;
  int64_t size = 0;
  const int fd = OpenCurrentMsg(n, size);
  if (fd < 0) return false;
  msg_file_ = AdoptRegularFile(IsReadOnly() ? OpenRead : OpenReadWrite, MsgFileName(n), fd, size);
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
  return FailRead(msg_file_ ? CauseOf(*msg_file_, EIO) : EIO);
}

bool MsgDirBase::FailRead(int err) {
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
  // OpenMsgFile and the reads of a stream, without the stream: the header
  // and the text (the file less its last byte) come in one read, the text
  // straight into the scan buffer, and the file is closed again at once.
  // The results are the stream's, to the byte, for files that change while
  // they are read too.
  int32_t n = 0;
  int64_t size = 0;
  const int fd = OpenCurrentMsg(n, size);
  if (fd < 0) return false;
  open_num_ = n;
  constexpr std::size_t kHead = MsgHeader::kSize;
  // scan_text_ keeps its size (up to kScanKeep), so no byte of it is
  // cleared or allocated again from message to message.
  std::string& buf = scan_text_;
  std::size_t len = size > int64_t{kHead} ? static_cast<std::size_t>(size) - kHead - 1 : 0;
  if (buf.size() < len) buf.resize(len);
  uint8_t raw[kHead];
  int err = 0;
  const std::size_t got = platform::ReadFullAt2(fd, raw, kHead, buf.data(), len, 0, err);
  platform::CloseFile(fd);
  if (got < kHead) {
    // A file shorter than the header is read as the zero-filled header
    // with no text.
    if (err != 0) return FailRead(err);
    std::memset(raw, 0, kHead);
    len = 0;
  }
  header_.Decode(raw);
  if (err != 0) return FailRead(err);
  if (len > 0 && got < kHead + len) {
    // The file shrank since it was opened: the stream's pieces of 1024
    // bytes read whole up to the first one that ran short, zeros from there.
    constexpr std::size_t kPiece = 1024;
    const std::size_t keep = (got - kHead) / kPiece * kPiece;
    std::memset(buf.data() + keep, 0, len - keep);
  }
  SetText(nullptr);
  ClearAddr(orig);
  orig.Net = header_.OrigNet;
  orig.Node = header_.OrigNode;
  ScanText(std::string_view(buf.data(), len), name, orig, line, found);
  if (out != nullptr) {
    GetFrom(out->from_buf);
    GetTo(out->to_buf);
    GetSubj(out->subject_buf);
    GiveScanFields(*out, out->from_buf, out->to_buf, out->subject_buf,
                   {std::string_view(buf.data(), len)});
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
