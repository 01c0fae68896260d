// MsgDirBase: storing a message (a temporary file renamed to its message
// name, a new one under the next free number), creating and deleting one.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "msgbase/errors.h"
#include "msgbase/files.h"
#include "msgbase/text.h"
#include "msgdir/msgdir_base.h"
#include "msgdir/msgdir_files.h"
#include "platform/fs.h"

namespace kw {

namespace {

constexpr const char* kTempExtension = ".tmp";

// How many taken numbers a new message steps over before its store gives up:
// far more than concurrent writers take in the moment between one's scan and
// its store.
constexpr int kPublishTries = 4096;

}  // namespace

using msgdir::CanonicalName;
using msgdir::CauseOf;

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
    name = FilesDir() + "." + IntToStr(open_num_) + "-" + IntToStr(i) + kTempExtension;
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
    new_name_ = FilesDir() + name;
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
  new_name_ = FilesDir() + name;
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

}  // namespace kw
