// SquishBase: the Squish implementation of MessageBase. Navigation walks the
// index file record by record (a position is a byte offset in the index);
// a loaded message's control information is split into text lines at every
// byte 1; storing writes every message to a frame of its own, first-fit from
// the free chain or appended at the end of the data file, before anything
// points at it, so that no interrupted store leaves a message half written.
//
// Large bases: frame offsets are the unsigned 32-bit numbers they are, so
// the data file is read up to 4 GiB - 1 (a frame that starts below that mark
// is read whole, also where it runs past it), and the index file is read to
// its end. A store that would append a frame ending beyond 4 GiB - 1, or an
// index record beyond it, is refused with "(sq) data problems" before
// anything is written; a message from CreateMsg refused so is no longer
// counted (the base header is as before it) and cannot be written again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "msgbase/stream.h"
#include "msgbase/write_lock.h"
#include "squish/squish_format.h"

namespace kw {

class SquishBase final : public MessageBase {
 public:
  ~SquishBase() override;

  bool OpenBase(const std::string& path) override;
  bool CreateBase(const std::string& path) override;
  bool BaseExists(const std::string& path) override;
  void CloseBase() override;
  bool MsgExists(int32_t n) override;
  void SeekMsg(int32_t n) override;
  void NextMsg() override;
  void PrevMsg() override;
  bool HasMsg() override;
  // The byte offset of the current index record; -1 for a record at 2 GiB
  // of the index or beyond, which no position value can hold (SetMsgPos
  // takes -1 as no record).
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
  bool TestAttr(uint32_t attr) override;
  void SetAttr(uint32_t attr, bool on) override;
  void GetDateWritten(DateTimeRec& dt) override;
  void GetDateArrived(DateTimeRec& dt) override;
  void SetDateWritten(const DateTimeRec& dt) override;
  void SetDateArrived(const DateTimeRec& dt) override;
  bool WriteMsg() override;
  bool WriteHeader() override;
  bool CreateMsg() override;
  bool DeleteMsg() override;
  int32_t GetLastRead(int32_t user) override;
  void SetLastRead(int32_t user, int32_t value) override;
  bool IsRead() override;
  void SetRead(bool on) override;
  bool ScanMsg(const std::string& name, FtnAddress& orig, std::string& line, bool& found) override;
  WalkPlan GetWalkPlan() override;
  // ScanMsg's path with the fields read from the message header and the
  // text from the scan buffer (squish_scan.cc).
  bool ScanMsgFields(const std::string& name, FtnAddress& orig, std::string& line, bool& found,
                     ScanFields& out) override;

  // Path := path with a "." appended unless it ends in one; the file names
  // are Path + kSqExtData, kSqExtIndex and kSqExtLastRead (squish_format.h).
  virtual void SetBaseName(const std::string& path);

  // The in-memory records, for tests and tools that inspect a base.
  const SquishBaseHeader& BaseHeader() const { return base_hdr_; }
  const SquishFrameHeader& CurrentFrame() const { return cur_frame_; }
  const SquishIndexRecord& CurrentIndex() const { return cur_index_; }
  const SquishMsgHeader& MsgHeader() const { return msg_hdr_; }
  uint32_t FramePos() const { return frame_pos_; }

 private:
  // ScanMsg and ScanMsgFields (out null: ScanMsg).
  bool ScanStored(const std::string& name, FtnAddress& orig, std::string& line, bool& found,
                  ScanFields* out);
  // Loading up to the text: the frame and message headers and the control
  // area, its lines in lines_buf_; false with the error code as OpenMsg
  // fails. BodyCount: the body bytes that follow.
  bool LoadFrame();
  bool ReadMessageHeaders();
  int64_t BodyCount();
  bool LoadMsg(bool with_body);

  // Storing a message, step by step (WriteMsg). StoredText: the leading
  // control lines joined and ended by a NUL, where the body starts in the
  // text, its length, and the MsgLength of the frame.
  struct StoredText {
    std::string control;
    int32_t body_start = 0;
    int64_t body_len = 0;
    int64_t msg_len = 0;
  };
  enum class Placement { kReused, kAppended, kRefused, kFailed };
  // MessageBase::LoadedIsCurrent, with kErrSqMsgNotExists set when false.
  [[nodiscard]] bool LoadedIsCurrent();
  bool StoreMsg();
  bool SplitControlArea(StoredText& stored);
  bool LineEndsAt(int32_t pos);
  Placement PlaceFrame(int64_t msg_len);
  uint32_t FindFreeFrame(int64_t data_size, SquishFrameHeader& f);
  void SetFrameFields(uint32_t control_length);
  void SetStoredHeaderFields();
  void WriteFrame(const StoredText& stored, bool appended);
  void LinkFrame();
  void ReleaseFrame(SquishFrameHeader& hdr, uint32_t pos);
  bool RefuseStore(const SquishFrameHeader& old);
  void ReconcileCounts();
  void ForgetNewMessage();
  // Undoing a failed store: StartUndo notes the file sizes, SaveBeforeWrite
  // keeps the bytes a write is about to replace, UndoWrites puts them back.
  [[nodiscard]] bool StartUndo();
  void StopUndo();
  [[nodiscard]] bool SaveBeforeWrite(bool index, int64_t pos, int64_t count);
  void UndoWrites();
  void NoteWriteFailure(const FileStream& f);
  // True, or false with "(sq) data problems" when a write failed.
  bool WriteResult();

  // Creating: where the new message's index record goes (CreateMsg).
  int64_t NewRecordPos(int64_t index_size);

  // Deleting a message, step by step (DeleteMsg).
  bool FindCurrentRecord(int64_t index_size, SquishIndexRecord& rec);
  bool UnlinkMessageFrame();
  void RemoveIndexRecord(int64_t index_size);
  std::vector<uint8_t> ReadIndexTail(int64_t from, int64_t index_size);

  // Index navigation: StepTo the record at pos when there is one, else
  // NoPosition (no message, position 0).
  void StepTo(int64_t pos, bool there);
  void NoPosition();
  void ReadIndexRecord(SquishIndexRecord& rec, int64_t pos);
  void WriteIndexRecord(const SquishIndexRecord& rec, int64_t pos);
  bool FindIndexRecord(bool at_or_above, int64_t& pos, SquishIndexRecord& rec, int32_t key);
  bool ReadFrameHeader(SquishFrameHeader& hdr, uint32_t pos);
  // A failed write sets write_failed_ (and, for a frame header, "(sq) data
  // problems").
  void WriteFrameHeader(const SquishFrameHeader& hdr, uint32_t pos);
  void WriteBaseHeader();
  void WriteBaseHeaderIfChanged();
  bool ReadLinkable(SquishFrameHeader& hdr, uint32_t pos);
  void AttachPrev(uint32_t a, uint32_t pos, SquishFrameHeader& hdr);
  void AttachNext(uint32_t a, uint32_t pos, SquishFrameHeader& hdr);
  static void FixChainEnds(uint32_t a, uint32_t& tail, uint32_t& head,
                           const SquishFrameHeader& hdr);
  void UnlinkFrame(const SquishFrameHeader& hdr, uint32_t& tail, uint32_t& head);
  bool Writable() const;
  // CreateBase's files and header; OpenFiles opens an existing base's files
  // and reads its header; DropFiles after a failed open or create.
  bool CreateFiles();
  bool OpenFiles();
  void DropFiles();
  enum class FileKind { kAbsent, kRegular, kDevice, kOther, kUnknown };
  struct FileProbe {
    FileKind kind = FileKind::kAbsent;
    int64_t size = 0;
    int err = 0;  // why it could not be examined (kUnknown)
  };
  static FileProbe ProbeFile(const std::string& name, bool follow);
  enum class PlaceResult { kPlaced, kTaken, kFailed };
  PlaceResult PlaceDataFile(const std::string& sqd, int& err);
  static uint64_t TempNumber();
  // Write lock helpers: Locked sets "(sq) base is locked by another program"
  // when lock is not held; RefreshBaseHeader runs under the lock.
  [[nodiscard]] bool Locked(const WriteLock& lock);
  void RefreshBaseHeader();
  void FollowChangedHeader();

  SquishIndexRecord cur_index_;
  SquishFrameHeader cur_frame_;
  uint32_t frame_pos_ = 0;
  bool is_new_ = false;
  SquishBaseHeader base_hdr_;
  SquishMsgHeader msg_hdr_;
  int64_t index_pos_ = 0;
  std::unique_ptr<FileStream> data_file_;
  std::unique_ptr<FileStream> index_file_;
  // The base header as last read from or written to the data file; CloseBase
  // writes only when the in-memory copy differs.
  std::array<uint8_t, SquishBaseHeader::kSize> disk_hdr_{};
  bool write_failed_ = false;
  // The data file held a whole base header when opened; writes need one.
  bool header_whole_ = true;
  // Both files were ordinary files when opened (not devices); writes need it.
  bool plain_files_ = true;
  int failed_errno_ = 0;  // the system's reason for the first failed write
  // The undo record of the store in progress (StartUndo to UndoWrites).
  struct SavedBytes {
    bool index = false;
    int64_t pos = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<SavedBytes> undo_;
  bool undo_on_ = false;
  int64_t undo_data_size_ = 0;
  int64_t undo_index_size_ = 0;
  std::array<uint8_t, SquishBaseHeader::kSize> undo_hdr_{};
  // Loading: the control area as read, its lines, and the copy buffer.
  std::vector<uint8_t> control_buf_;
  std::string lines_buf_;
  std::vector<uint8_t> copy_buf_;
};

}  // namespace kw
