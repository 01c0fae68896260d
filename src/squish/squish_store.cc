// SquishBase: creating, storing, rewriting the header of and deleting
// messages, with the undo of a failed store.
//
// Choices made where damaged bases or unusual calls would otherwise do harm:
// - A control line longer than 16383 characters is cut there when loaded
//   (the rest of it, up to the next byte 1, is dropped). Storing therefore
//   refuses a message with a longer leading control line (false, "(sq) data
//   problems", nothing written) instead of storing what would read back cut.
//   Body lines of any length are stored and read whole.
// - A created message is no longer new once stored: a second WriteMsg
//   rewrites it instead of linking it behind itself.
// - Leading control lines needing more than 65519 bytes (with the final NUL)
//   are refused (false, "(sq) data problems", nothing written): such a frame
//   could not be read back.
// - A failed write makes WriteMsg, WriteHeader and DeleteMsg return false
//   with "(sq) data problems" (and the system's reason, GetSysErrno). A
//   WriteMsg or WriteHeader that fails puts back every byte it wrote and
//   cuts the files to their old sizes, so the base is as before, counts
//   included; a created message whose store fails is no longer counted.
// - Under the write lock, a store first counts the index records: a header
//   count that differs (left by a store cut off between its header and its
//   index write) is set to the records again, so no difference outlives the
//   next store. Nothing is renumbered, moved or compacted, at open or ever.
// - No store writes over a readable message. Every WriteMsg writes a whole
//   frame in a free frame that holds it or at the end of the data file, and
//   only then links it into the message chain, writes the base header (for
//   a new message, so that its number is taken for good) and writes the
//   index record that makes it readable; a rewritten message's old frame
//   goes to the free chain after that. A store cut off at any write leaves
//   the message as it was or complete, and at worst a frame that is lost
//   space until the base is packed. A message that would still fit its
//   frame therefore moves too; its old frame is the next one reused.
// - WriteMsg and WriteHeader store only the message loaded or created while
//   its number is still current and it has not been deleted since ("(sq)
//   msg is not exists" otherwise, nothing changed): after SetMsgNum, a
//   SeekMsg elsewhere or a DeleteMsg they would write one message's fields
//   into another's record.
// - DeleteMsg removes the index record of the current number, wherever the
//   index position was left ("(sq) msg is not exists" when there is none,
//   nothing changed), and touches the chains only when the message's frame
//   is a readable message frame. The later records move down in one write
//   where they fit (5461 records) that also puts a zero record in the last
//   place, so a walk cut off before the truncation ends there; CreateMsg
//   puts its record over such a zero record.
// - WriteHeader clears a failed status left on the data stream, so a header
//   it reports stored is stored; a message without a stored frame (made by
//   CreateMsg and not yet written) is refused, never written over the base
//   header.
// - Read-only bases and bases that are not open refuse every write: false
//   with "(sq) data problems" ("(sq) can't create SQD" for CreateBase).
// - Every operation that writes (WriteMsg, WriteHeader, DeleteMsg,
//   SetLastRead and the base header write of CloseBase; CreateBase writes
//   only a file no other program sees before it is whole) holds the
//   write lock on the first byte of the .sqd file (write_lock.h) while it
//   writes, and fails with "(sq) base is locked by another program", nothing
//   written, when the lock stays busy. Under the lock the base header is read
//   again; when another program changed it, its chains and counts are taken
//   over (plus the counts of a message created here and not yet stored, which
//   is then numbered and indexed after the messages on disk), and a loaded
//   message's frame links are read again.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "msgbase/errors.h"
#include "msgbase/files.h"
#include "msgbase/le.h"
#include "msgbase/text.h"
#include "squish/squish_base.h"
#include "squish/squish_io.h"

namespace kw {

namespace {

using namespace squish_detail;

}  // namespace

bool SquishBase::CreateMsg() {
  if (!Writable()) {
    SetError(opened_ && !IsReadOnly() && !header_whole_ ? kErrSqBaseHeader : kErrSqData);
    return false;
  }
  index_file_->Reset();
  const int64_t index_size = index_file_->GetSize64();
  if (index_size < 0) {
    index_file_->Reset();
    SetError(kErrSqData);
    return false;
  }
  const int64_t record_pos = NewRecordPos(index_size);
  msg_hdr_ = SquishMsgHeader{};
  cur_frame_ = SquishFrameHeader{};
  cur_index_ = SquishIndexRecord{};
  const uint32_t number = base_hdr_.NextMsgNum;
  SetMsgNum(static_cast<int32_t>(number));
  msg_hdr_.StoredMsgNum = number;
  base_hdr_.NextMsgNum += 1;
  base_hdr_.MessageCount += 1;
  base_hdr_.HighMessage += 1;
  cur_frame_.FrameId = kSqFrameId;
  frame_pos_ = 0;
  msg_hdr_.MsgAttr = SquishNumValid;
  cur_index_.IndexNum = number;
  index_pos_ = record_pos;
  SetText(NewMemoryStream());
  StampDates();
  is_new_ = true;
  MarkLoaded();
  return true;
}

// A message that is neither new nor has a frame (one from CreateMsg whose
// store was refused) has nowhere to go and is refused again.
//
// Every store writes a frame of its own, so that no crash can leave a message
// half old and half new: a stored message moves to a free frame or to the end
// of the file, and its old frame goes to the free chain only once the new one
// is written and indexed. Its place in the message chain is taken over by the
// new frame.
bool SquishBase::WriteMsg() {
  if (StoreMsg()) return true;
  // A created message whose store failed or was refused is no longer
  // counted, so that closing the base changes nothing either.
  if (is_new_) ForgetNewMessage();
  is_new_ = false;
  return false;
}

bool SquishBase::StoreMsg() {
  if (!Writable() || text_ == nullptr || (!is_new_ && frame_pos_ == 0)) {
    SetError(kErrSqData);
    return false;
  }
  if (!LoadedIsCurrent()) return false;
  WriteLock lock(data_file_.get());
  if (!Locked(lock)) return false;
  RefreshBaseHeader();
  ReconcileCounts();
  if (is_new_) {
    // The place of the new record is taken again under the lock: the index
    // may have grown since CreateMsg even where the base header did not
    // change meanwhile (another writer had written its header, not yet its
    // record), and the old place would overwrite that writer's record.
    index_file_->Reset();
    const int64_t index_size = index_file_->GetSize64();
    if (index_size >= 0) index_pos_ = NewRecordPos(index_size);
    index_file_->Reset();
  }
  write_failed_ = false;
  StoredText stored;
  if (!SplitControlArea(stored)) return false;

  SquishFrameHeader old = cur_frame_;
  const uint32_t old_pos = frame_pos_;
  const SquishIndexRecord old_index = cur_index_;
  const SquishBaseHeader old_hdr = base_hdr_;
  const bool free_old = !is_new_;
  if (!StartUndo()) {
    SetError(kErrSqData);
    return false;
  }
  const Placement place = PlaceFrame(stored.msg_len);
  if (place == Placement::kRefused) {
    StopUndo();
    return RefuseStore(old);
  }
  if (place == Placement::kFailed) {
    StopUndo();
    return false;
  }
  SetFrameFields(static_cast<uint32_t>(stored.control.size()));
  SetStoredHeaderFields();
  WriteFrame(stored, place == Placement::kAppended);
  if (!write_failed_) LinkFrame();
  if (!write_failed_ && free_old) ReleaseFrame(old, old_pos);
  if (!write_failed_) WriteBaseHeaderIfChanged();
  if (write_failed_) {
    // Every byte written by this store is put back and the files cut to
    // their old sizes, so a failed store changes nothing. Where even that
    // fails (the disk is gone), what landed is what an interrupted store
    // leaves (see LinkFrame), and the next store sets the counts right.
    const int saved_errno = failed_errno_;
    UndoWrites();
    frame_pos_ = old_pos;
    cur_frame_ = old;
    cur_index_ = old_index;
    base_hdr_ = old_hdr;
    SetError(kErrSqData);
    SetSysErrno(saved_errno);
    return false;
  }
  StopUndo();
  is_new_ = false;
  return true;
}

// A base whose header counts another number of messages than its index
// holds records (left so by a store or delete that was cut off between its
// header write and its index write, or by another program) gets the count
// of its records again (plus the created message about to be stored), so
// that a difference never outlives the next store. A zero record at the end
// of the index is no message.
void SquishBase::ReconcileCounts() {
  index_file_->Reset();
  const int64_t index_size = index_file_->GetSize64();
  if (index_size < 0) {
    index_file_->Reset();
    return;
  }
  const int64_t records = NewRecordPos(index_size) / SquishIndexRecord::kSize;
  if (records > std::numeric_limits<uint32_t>::max() - 1) return;
  const auto want = static_cast<uint32_t>(records + (is_new_ ? 1 : 0));
  if (base_hdr_.MessageCount == want) return;
  base_hdr_.HighMessage += want - base_hdr_.MessageCount;
  base_hdr_.MessageCount = want;
}

// A created message that is not stored is no longer counted.
void SquishBase::ForgetNewMessage() {
  base_hdr_.MessageCount -= 1;
  base_hdr_.HighMessage -= 1;
  if (base_hdr_.NextMsgNum == cur_index_.IndexNum + 1) base_hdr_.NextMsgNum -= 1;
}

// The undo record of one store: the old bytes of every place it writes, and
// the sizes the files had; false (nothing to be written then) when a size
// cannot be had.
bool SquishBase::StartUndo() {
  undo_.clear();
  undo_on_ = true;
  undo_hdr_ = disk_hdr_;
  failed_errno_ = 0;
  data_file_->Reset();
  index_file_->Reset();
  undo_data_size_ = data_file_->GetSize64();
  undo_index_size_ = index_file_->GetSize64();
  data_file_->Reset();
  index_file_->Reset();
  if (undo_data_size_ >= 0 && undo_index_size_ >= 0) return true;
  StopUndo();
  return false;
}

void SquishBase::StopUndo() {
  undo_on_ = false;
  undo_.clear();
}

// Before count bytes at pos of the data file (or of the index) are written:
// those of them that lie inside the file as it was are kept. A store whose
// old bytes cannot be read is not made.
bool SquishBase::SaveBeforeWrite(bool index, int64_t pos, int64_t count) {
  if (!undo_on_) return true;
  const int64_t old_size = index ? undo_index_size_ : undo_data_size_;
  const int64_t end = std::min(pos + count, old_size);
  if (pos < 0 || pos >= end) return true;
  FileStream& f = index ? *index_file_ : *data_file_;
  SavedBytes saved{index, pos, std::vector<uint8_t>(static_cast<std::size_t>(end - pos))};
  f.Reset();
  f.Seek64(pos);
  ReadFully(f, saved.bytes.data(), saved.bytes.size());
  if (f.Status() != StreamOk) {
    NoteWriteFailure(f);
    f.Reset();
    return false;
  }
  undo_.push_back(std::move(saved));
  return true;
}

void SquishBase::NoteWriteFailure(const FileStream& f) {
  write_failed_ = true;
  if (failed_errno_ == 0) failed_errno_ = f.LastErrno();
}

// The kept bytes written back, the last write first, and both files cut to
// their old sizes.
void SquishBase::UndoWrites() {
  undo_on_ = false;
  bool restored = true;
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    FileStream& f = it->index ? *index_file_ : *data_file_;
    f.Reset();
    f.Seek64(it->pos);
    WriteFully(f, it->bytes.data(), it->bytes.size());
    restored = restored && f.Status() == StreamOk;
  }
  for (FileStream* f : {data_file_.get(), index_file_.get()}) {
    const int64_t old_size = f == data_file_.get() ? undo_data_size_ : undo_index_size_;
    f->Reset();
    const int64_t now = f->GetSize64();
    if (old_size >= 0 && now > old_size) {
      f->Seek64(old_size);
      f->Truncate();
    }
    restored = restored && f->Status() == StreamOk;
    f->Reset();
  }
  undo_.clear();
  if (restored) disk_hdr_ = undo_hdr_;
}

bool SquishBase::LoadedIsCurrent() {
  if (MessageBase::LoadedIsCurrent()) return true;
  SetError(kErrSqMsgNotExists);
  return false;
}

bool SquishBase::WriteResult() {
  if (!write_failed_) return true;
  SetError(kErrSqData);
  return false;
}

// Leading control lines become the control information, joined and ended by
// one NUL; the body starts at the first line that is not one. Refused when
// the control information could not be read back or the frame would be
// longer than its signed length field holds.
bool SquishBase::SplitControlArea(StoredText& stored) {
  text_->Seek(0);
  bool body_found = false;
  std::vector<char> line(kLineBufSize);
  while (!TextEnd()) {
    stored.body_start = GetTextPos();
    ReadLineP(line.data(), kLineBufSize);
    if (line[0] != 0x01) {
      body_found = true;
      break;
    }
    const std::size_t len = std::strlen(line.data());
    if (len == kLineBufSize - 1 && !LineEndsAt(stored.body_start + static_cast<int32_t>(len))) {
      // Longer than a loaded control line may be: it would read back cut.
      SetError(kErrSqData);
      return false;
    }
    stored.control.append(line.data(), len);
  }
  if (!body_found) stored.body_start = GetTextPos();
  stored.control.push_back('\0');
  stored.body_len = static_cast<int64_t>(GetTextSize()) - stored.body_start;
  stored.msg_len =
      kSqMsgHeaderSize + static_cast<int64_t>(stored.control.size()) + stored.body_len + 1;
  if (stored.control.size() > kSqMaxControlLength || stored.body_len < 0 ||
      stored.msg_len > std::numeric_limits<int32_t>::max()) {
    SetError(kErrSqData);
    return false;
  }
  return true;
}

// Whether the text has a line end (or its end) at pos; the text position is
// left where it was.
bool SquishBase::LineEndsAt(int32_t pos) {
  const int32_t here = GetTextPos();
  bool ends = pos >= GetTextSize();
  if (!ends) {
    uint8_t c = 0;
    text_->Seek(pos);
    text_->Read(&c, 1);
    ends = c == '\r' || c == '\n';
  }
  text_->Seek(here);
  return ends;
}

// Refused before anything is written: the frame and the message as they
// were, and a new message no longer counted in the base header.
bool SquishBase::RefuseStore(const SquishFrameHeader& old) {
  cur_frame_ = old;
  if (is_new_) {
    ForgetNewMessage();
    is_new_ = false;
  }
  SetError(kErrSqData);
  return false;
}

bool SquishBase::WriteHeader() {
  if (!Writable()) {
    SetError(kErrSqData);
    return false;
  }
  if (!LoadedIsCurrent()) return false;
  if (!FitsOffset(frame_pos_)) {
    SetError(kErrSqData);
    return false;
  }
  WriteLock lock(data_file_.get());
  if (!Locked(lock)) return false;
  uint8_t buf[SquishMsgHeader::kSize];
  msg_hdr_.Encode(buf);
  if (!StartUndo()) {
    SetError(kErrSqData);
    return false;
  }
  write_failed_ = false;
  if (SaveBeforeWrite(false, int64_t{frame_pos_} + kSqFrameHeaderSize, sizeof buf)) {
    data_file_->Reset();
    data_file_->Seek64(int64_t{frame_pos_} + kSqFrameHeaderSize);
    data_file_->Write(buf, sizeof buf);
    if (data_file_->Status() != StreamOk) NoteWriteFailure(*data_file_);
  }
  if (write_failed_) {
    // A torn header is put back as it was.
    const int saved_errno = failed_errno_;
    UndoWrites();
    SetError(kErrSqData);
    SetSysErrno(saved_errno);
    return false;
  }
  StopUndo();
  return true;
}

// The message deleted is the one whose number is current, wherever the
// navigation left the index position (SetMsgNum moves no position).
bool SquishBase::DeleteMsg() {
  if (!Writable()) {
    SetError(kErrSqData);
    return false;
  }
  WriteLock lock(data_file_.get());
  if (!Locked(lock)) return false;
  RefreshBaseHeader();
  write_failed_ = false;
  index_file_->Reset();
  const int64_t index_size = index_file_->GetSize64();
  SquishIndexRecord on_disk;
  if (!FindCurrentRecord(index_size, on_disk)) {
    index_file_->Reset();
    SetError(kErrSqMsgNotExists);
    return false;
  }
  if (!StartUndo()) {
    SetError(kErrSqData);
    return false;
  }
  const SquishBaseHeader old_hdr = base_hdr_;
  const SquishFrameHeader old_frame = cur_frame_;
  const uint32_t old_frame_pos = frame_pos_;
  cur_index_ = on_disk;
  if (MessageBase::LoadedIsCurrent()) ForgetLoaded();
  const bool in_chain = UnlinkMessageFrame();
  if (!write_failed_) RemoveIndexRecord(index_size);
  if (in_chain && !write_failed_) ReleaseFrame(cur_frame_, frame_pos_);
  base_hdr_.MessageCount -= 1;
  base_hdr_.HighMessage -= 1;
  if (!write_failed_) WriteBaseHeader();
  if (write_failed_) {
    // As a failed store: every byte back, the message where it was.
    const int saved_errno = failed_errno_;
    UndoWrites();
    base_hdr_ = old_hdr;
    cur_frame_ = old_frame;
    frame_pos_ = old_frame_pos;
    SetError(kErrSqData);
    SetSysErrno(saved_errno);
    return false;
  }
  StopUndo();
  index_pos_ -= SquishIndexRecord::kSize;
  return true;
}

// The deleted message's frame leaves the message chain when it is a readable
// message frame (true then); a damaged one is left where it is.
bool SquishBase::UnlinkMessageFrame() {
  const bool in_chain =
      ReadFrameHeader(cur_frame_, cur_index_.FrameOffset) && cur_frame_.FrameId == kSqFrameId &&
      cur_frame_.FrameType == FrameTypeMessage && FitsOffset(cur_index_.FrameOffset);
  frame_pos_ = cur_index_.FrameOffset;
  if (in_chain) UnlinkFrame(cur_frame_, base_hdr_.LastFrame, base_hdr_.FirstFrame);
  return in_chain;
}

}  // namespace kw
