// MsgDirBase: the message base over a directory of numbered *.MSG files and
// its "lastread" file. Opening scans the directory once into a sorted set of
// present numbers (every number from 1 to 2147483647 can be present, and the
// set holds only the numbers of the files found); a message is loaded by
// reading its file's 190-byte header and copying the rest of the file (less
// its last byte) into the Text stream.
//
// Names: the scan takes every ordinary file whose name ends in ".MSG" in any
// letter case and whose name up to its first "." is a number (StrToInt32)
// above 0. A message is opened by the name IntToStr(n) + ".MSG", or by the
// name the scan found when that differs from it only in letter case (1.msg),
// so 0012.MSG counts as message 12 but cannot be opened. New files follow the
// area: N.msg when more of the scanned message files are named in lower case
// (as Linux tossers write them, and only see them), N.MSG otherwise.
//
// A message file whose text is more than a text stream can hold (a file of
// more than 2147475646 bytes, 8 KiB short of 2 GiB, or larger) is not
// loaded: OpenMsg and OpenMsgHeader fail with "(msg) unable to create
// stream" (GetSysErrno EFBIG).
//
// The directory is held open from OpenBase to CloseBase (the spelling of
// its path on disk, found as for any path, so that an area named in another
// letter case reads the files its listing counts); the listing and every
// load go through it by file name, without a walk along the path for each
// file. Loading opens the name the scan listed exactly as it is, with no
// letter-case lookup, so a file removed since the scan costs one failed open
// (and no directory listing): OpenMsg, OpenMsgHeader and ScanMsg then fail
// with "(msg) unable to create stream" and GetSysErrno ENOENT, and a walk
// goes on with the next number. A file that is there but cannot be read
// (permission, an I/O error, a FIFO or device put in its place, which is
// refused unread) fails with kErrMsgReadFile and the cause in GetSysErrno;
// MsgFilePath names it.
//
// Stores: WriteMsg and WriteHeader write a whole new file under a temporary
// name (".N-K.tmp", which no scan takes for a message) and rename it into
// place, so a message file is always as it was or complete. A new message's
// name is taken only if no file holds it yet: one another program stored
// meanwhile is never replaced, and the new message takes the next number
// that is free instead (up to 4096 numbers on), which becomes its number
// (GetMsgNum) and the highest. A failed store removes its temporary file at
// once and sets kErrMsgWriteFile with the system's cause (ENOSPC, EACCES,
// ...) in GetSysErrno; only a process killed (or a disk that stops taking
// changes) in the middle of a store leaves its temporary file, hidden and
// never counted. This guards against the
// process being killed at any point; the file is not synced before the
// rename (as no tosser syncs its stores, and as the other formats do not),
// which keeps a store about as cheap as a write in place: a power cut may
// still lose what the system had not yet written. A message made by CreateMsg
// has no file under its name until WriteMsg stores it; one closed without
// WriteMsg leaves nothing. WriteMsg and WriteHeader store only the open
// message while its number is current, and WriteHeader only a stored one.
// A rewritten file is a new file: it gets the mode of a new file (0666 less
// the umask) and the writer as its owner.
//
// Read-only (SetReadOnly before OpenBase): files are opened with OpenRead
// only; CreateBase, WriteMsg, WriteHeader, CreateMsg and DeleteMsg return
// false (kErrMsgWriteFile) and SetLastRead does nothing, leaving every file
// as it was.
//
// Every failing operation leaves its error code, and GetSysErrno the
// system's reason where a file operation gave one. The lastread file must be
// an ordinary file: anything else is refused before any read or write;
// failures to read or write it leave kErrMsgLastRead.
//
// Paths: OpenBase appends "/" unless the path ends in "/" or "\"; the empty
// path is the root directory. No file locks are taken.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "msgdir/msgdir_format.h"
#include "platform/dir_fd.h"

namespace kw {

class MsgDirBase final : public MessageBase {
 public:
  // Zone given to an address whose zone is 0.
  static constexpr int16_t kDefaultZone = 2;

  MsgDirBase();
  ~MsgDirBase() override;

  // False with kErrMsgWrongPath and the cause when there is no directory,
  // with kErrMsgReadFile and the cause when it cannot be listed.
  bool OpenBase(const std::string& path) override;
  // Makes the directory (and its parents) where it is missing; false with
  // kErrMsgWrongPath and the cause when there is still no directory, and as
  // OpenBase when it cannot be listed.
  bool CreateBase(const std::string& path) override;
  bool BaseExists(const std::string& path) override;
  void CloseBase() override;
  bool MsgExists(int32_t n) override;
  // The shared walk, taken straight from the set of present numbers, so
  // that sparse numbering (a file such as 2147483647.MSG) costs no step per
  // absent number.
  void NextMsg() override;
  void PrevMsg() override;
  int32_t GetMsgPos() override;
  void SetMsgPos(int32_t pos) override;
  bool OpenMsg() override;
  bool OpenMsgHeader() override;
  bool CloseMsg() override;
  int32_t GetHighMsg() override;
  int32_t GetMsgCount() override;
  void GetFrom(std::string& s) override;
  void GetTo(std::string& s) override;
  void GetSubj(std::string& s) override;
  void GetOrigAddr(FtnAddress& a) override;
  void GetDestAddr(FtnAddress& a) override;
  void GetAddrs(FtnAddress& orig, FtnAddress& dest) override;
  void SetFrom(const std::string& s) override;
  void SetTo(const std::string& s) override;
  void SetSubj(const std::string& s) override;
  void SetOrigAddr(const FtnAddress& a, bool new_serial) override;
  void SetDestAddr(const FtnAddress& a) override;
  void SetAddrs(const FtnAddress& orig, const FtnAddress& dest, bool new_serial) override;
  bool TestAttr(uint32_t attr) override;
  void SetAttr(uint32_t attr, bool on) override;
  void GetDateWritten(DateTimeRec& dt) override;
  void GetDateArrived(DateTimeRec& dt) override;
  void SetDateWritten(const DateTimeRec& dt) override;
  void SetDateArrived(const DateTimeRec& dt) override;
  [[nodiscard]] bool WriteMsg() override;
  [[nodiscard]] bool WriteHeader() override;
  // False (kErrMsgWriteFile, the cause in GetSysErrno) when the file cannot
  // be created, with the new number already current and counted (as the
  // directory would be after a retry); false with nothing changed when the
  // highest number is 2147483647.
  bool CreateMsg() override;
  bool DeleteMsg() override;
  // Users below 0 have no entry: 0, and nothing is written.
  int32_t GetLastRead(int32_t user) override;
  void SetLastRead(int32_t user, int32_t value) override;
  bool IsRead() override;
  void SetRead(bool on) override;
  bool ScanMsg(const std::string& name, FtnAddress& orig, std::string& line, bool& found) override;
  WalkPlan GetWalkPlan() override;
  // ScanMsg's path with the fields read from the header and the text from
  // the scan buffer.
  bool ScanMsgFields(const std::string& name, FtnAddress& orig, std::string& line, bool& found,
                     ScanFields& out) override;

  // The header of the current message, byte for byte as stored.
  const MsgHeader& Header() const { return header_; }

  // The path of message n's file as this base opens it: the directory and
  // the name the scan listed (or IntToStr(n) + ".MSG"). After OpenMsg,
  // OpenMsgHeader or ScanMsg failed with kErrMsgReadFile, the file of the
  // current message, MsgFilePath(GetMsgNum()), is there but could not be
  // read, and GetSysErrno gives the reason.
  std::string MsgFilePath(int32_t n) const;

 private:
  // ScanMsg and ScanMsgFields (out null: ScanMsg).
  bool ScanStored(const std::string& name, FtnAddress& orig, std::string& line, bool& found,
                  ScanFields* out);
  // A line reader over the open message file, which stays owned here.
  explicit MsgDirBase(StreamBase& borrowed_file);

  void SetBasePath(const std::string& path);
  // The directory the area's files are named in: the path with its letter
  // case resolved as the listing found it (an area named in another case
  // than its directory's is written where it is read), ending in "/".
  const std::string& FilesDir() const;
  // Lists the directory; false with kErrMsgReadFile and the cause when it
  // cannot be read (an area that reads as empty would be a report of none
  // of its messages, and a post would number its message 1).
  bool ScanDirectory();
  void SetPresent(int32_t n);
  void ClearPresent(int32_t n);
  // with_text: a new empty Text is set as well.
  bool OpenMsgFile(bool with_text);
  std::string MsgFileName(int32_t n) const;
  // The name (without directory) message n's file is opened by.
  std::string MsgName(int32_t n) const;
  // Closes the message open before and opens the current message's file
  // (number n) in the base directory as an ordinary file, with the base's
  // access: the descriptor and its size, or -1 with the error code and cause
  // set (no message of the current number: kErrMsgNotFound; a file gone
  // since the listing: kErrMsgCreateStream with ENOENT; one there but not to
  // be opened: kErrMsgReadFile).
  int OpenCurrentMsg(int32_t& n, int64_t& size);
  // A new, empty file with a temporary name in the base directory (its path
  // in name); null with the system's reason in err when none can be made.
  std::unique_ptr<FileStream> NewTempFile(std::string& name, int& err) const;
  // Gives the created message's temporary file its message name, or the
  // next free number's when another program took that one.
  bool PublishNewFile();
  // The checks every store starts with; false with the error code set.
  bool CanStore();
  // kErrMsgWriteFile with its cause err; false.
  bool FailWrite(int err);
  // The open message file could not be read: it is closed, and
  // kErrMsgReadFile is set with the stream's cause; false.
  bool FailRead();
  // The same with the cause err.
  bool FailRead(int err);
  // Removes the created message's temporary file, if it has one.
  void DropTemp();
  // Writes a whole new file for the open stored message with fill (false
  // when it could not read what it copies) and puts it in place of the old
  // one, which then becomes the open file.
  bool ReplaceFile(const std::function<bool(FileStream&)>& fill);

  std::string dir_;  // the base directory with its separator, not cut
  // The directory that was listed, held open: message files are listed and
  // opened in it by name.
  platform::DirHandle dir_handle_;
  // The present numbers, ascending, each once.
  std::vector<int32_t> present_;
  int32_t msg_total_ = 0;
  int32_t high_num_ = 0;
  std::unique_ptr<FileStream> msg_file_;
  MsgHeader header_;
  // Names found by the scan for numbers without a file named exactly
  // IntToStr(n) + ".MSG" but with one that differs only in case (1.msg).
  std::unordered_map<int32_t, std::string> names_;
  bool lower_case_names_ = false;  // new files are named N.msg
  // A message made by CreateMsg and not yet stored: the path it will take
  // and the temporary file (msg_file_) that holds it until then.
  std::string new_name_;
  std::string temp_name_;
  int32_t open_num_ = 0;  // the number of the open message file
};

}  // namespace kw
