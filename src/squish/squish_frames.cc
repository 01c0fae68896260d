// SquishBase: the frames of the data file - frame and base headers, the
// message and free chains, following another program's changes under the
// write lock, and placing, writing and linking the frame of a stored
// message.
//
// Choices made where damaged bases would otherwise do harm:
// - Before a frame is placed at the end of the data file and before it is
//   written, the data stream's failed status (from a short read of a damaged
//   neighbour, say) is cleared; a frame never lands inside the base header.
// - The first-fit walk of the free chain stops after as many steps as the
//   data file could hold frames, and at the first frame that is not a
//   readable free frame: a looping or damaged free chain never makes a store
//   endless or reuse a live message's frame.
// - Neighbour frames are linked only when they carry the frame id, so a
//   damaged link never overwrites 28 bytes of some message's contents.
#include <algorithm>
#include <vector>

#include "msgbase/errors.h"
#include "msgbase/files.h"
#include "msgbase/le.h"
#include "squish/squish_base.h"
#include "squish/squish_io.h"

namespace kw {

namespace {

using namespace squish_detail;

// The largest size the data and index files may reach by a store: frame
// offsets and EndOfData are 32-bit fields.
constexpr int64_t kMaxFileSize = 0xFFFFFFFF;

}  // namespace

bool SquishBase::ReadFrameHeader(SquishFrameHeader& hdr, uint32_t pos) {
  data_file_->Reset();
  if (pos == 0) return false;
  data_file_->Seek64(pos);
  if (data_file_->Status() != StreamOk) {
    SetError(kErrSqData);
    return false;
  }
  uint8_t buf[SquishFrameHeader::kSize];
  data_file_->Read(buf, sizeof buf);
  hdr.Decode(buf);
  if (data_file_->Status() != StreamOk) {
    SetError(kErrSqData);
    return false;
  }
  return true;
}

bool SquishBase::ReadLinkable(SquishFrameHeader& hdr, uint32_t pos) {
  return FitsOffset(pos) && ReadFrameHeader(hdr, pos) && hdr.FrameId == kSqFrameId;
}

void SquishBase::WriteFrameHeader(const SquishFrameHeader& hdr, uint32_t pos) {
  if (FitsOffset(pos) && !SaveBeforeWrite(false, pos, SquishFrameHeader::kSize)) return;
  data_file_->Reset();
  if (FitsOffset(pos)) {
    data_file_->Seek64(pos);
    if (data_file_->Status() == StreamOk) {
      uint8_t buf[SquishFrameHeader::kSize];
      hdr.Encode(buf);
      data_file_->Write(buf, sizeof buf);
      if (data_file_->Status() == StreamOk) return;
    }
  }
  SetError(kErrSqData);
  NoteWriteFailure(*data_file_);
}

void SquishBase::WriteBaseHeader() {
  std::array<uint8_t, SquishBaseHeader::kSize> buf{};
  base_hdr_.Encode(buf.data());
  if (!SaveBeforeWrite(false, 0, SquishBaseHeader::kSize)) return;
  data_file_->Reset();
  data_file_->Seek(0);
  data_file_->Write(buf.data(), SquishBaseHeader::kSize);
  if (data_file_->Status() != StreamOk) {
    NoteWriteFailure(*data_file_);
    return;
  }
  disk_hdr_ = buf;
}

void SquishBase::WriteBaseHeaderIfChanged() {
  std::array<uint8_t, SquishBaseHeader::kSize> now{};
  base_hdr_.Encode(now.data());
  if (now != disk_hdr_) WriteBaseHeader();
}

void SquishBase::AttachPrev(uint32_t a, uint32_t pos, SquishFrameHeader& hdr) {
  SquishFrameHeader tmp;
  if (ReadLinkable(tmp, pos)) {
    tmp.NextFrame = a;
    hdr.PrevFrame = pos;
    WriteFrameHeader(tmp, pos);
  } else {
    hdr.PrevFrame = 0;
  }
}

void SquishBase::AttachNext(uint32_t a, uint32_t pos, SquishFrameHeader& hdr) {
  SquishFrameHeader tmp;
  if (ReadLinkable(tmp, pos)) {
    tmp.PrevFrame = a;
    hdr.NextFrame = pos;
    WriteFrameHeader(tmp, pos);
  } else {
    hdr.NextFrame = 0;
  }
}

void SquishBase::FixChainEnds(uint32_t a, uint32_t& tail, uint32_t& head,
                              const SquishFrameHeader& hdr) {
  if (hdr.NextFrame == 0) tail = a;
  if (hdr.PrevFrame == 0) head = a;
}

void SquishBase::UnlinkFrame(const SquishFrameHeader& hdr, uint32_t& tail, uint32_t& head) {
  SquishFrameHeader tmp;
  if (ReadLinkable(tmp, hdr.PrevFrame)) {
    AttachNext(hdr.PrevFrame, hdr.NextFrame, tmp);
    WriteFrameHeader(tmp, hdr.PrevFrame);
  } else {
    head = hdr.NextFrame;
  }
  if (ReadLinkable(tmp, hdr.NextFrame)) {
    AttachPrev(hdr.NextFrame, hdr.PrevFrame, tmp);
    WriteFrameHeader(tmp, hdr.NextFrame);
  } else {
    tail = hdr.PrevFrame;
  }
}

bool SquishBase::Locked(const WriteLock& lock) {
  if (!lock.Held()) SetError(kErrSqLocked);
  return lock.Held();
}

void SquishBase::RefreshBaseHeader() {
  std::array<uint8_t, SquishBaseHeader::kSize> now{};
  data_file_->Reset();
  data_file_->Seek(0);
  data_file_->Read(now.data(), SquishBaseHeader::kSize);
  if (data_file_->Status() != StreamOk) {
    data_file_->Reset();
    return;
  }
  if (now == disk_hdr_) return;
  SquishBaseHeader seen;
  seen.Decode(disk_hdr_.data());
  SquishBaseHeader hdr;
  hdr.Decode(now.data());
  hdr.MessageCount += base_hdr_.MessageCount - seen.MessageCount;
  hdr.HighMessage += base_hdr_.HighMessage - seen.HighMessage;
  hdr.NextMsgNum += base_hdr_.NextMsgNum - seen.NextMsgNum;
  base_hdr_ = hdr;
  disk_hdr_ = now;
  FollowChangedHeader();
}

// After another program changed the base header: a message created here and
// not yet stored takes the next number and the end of the index; a loaded
// message takes its frame's links as they are now.
void SquishBase::FollowChangedHeader() {
  if (is_new_) {
    const uint32_t number = base_hdr_.NextMsgNum - 1;
    SetMsgNum(static_cast<int32_t>(number));
    msg_hdr_.StoredMsgNum = number;
    cur_index_.IndexNum = number;
    index_file_->Reset();
    const int64_t index_size = index_file_->GetSize64();
    if (index_size >= 0) index_pos_ = index_size;
  } else if (frame_pos_ != 0) {
    SquishFrameHeader fresh;
    if (ReadFrameHeader(fresh, frame_pos_)) {
      cur_frame_.PrevFrame = fresh.PrevFrame;
      cur_frame_.NextFrame = fresh.NextFrame;
    }
  }
}

bool SquishBase::Writable() const {
  return opened_ && !IsReadOnly() && data_file_ && index_file_ && header_whole_ && plain_files_;
}

// The frame's lengths, its place at the end of the message chain for a new
// message, and where it goes: the first free frame that holds it (taken out
// of the free chain) or the end of the data file. Refused when the index
// record or an appended frame would end beyond the reach of 32-bit offsets.
SquishBase::Placement SquishBase::PlaceFrame(int64_t msg_len) {
  if (is_new_ && index_pos_ + SquishIndexRecord::kSize > kMaxFileSize) return Placement::kRefused;
  cur_frame_.MsgLength = static_cast<uint32_t>(msg_len);
  cur_frame_.FrameLength = cur_frame_.MsgLength;
  if (is_new_) {
    cur_frame_.PrevFrame = base_hdr_.LastFrame;
    cur_frame_.NextFrame = 0;
  }
  data_file_->Reset();
  const int64_t data_size = data_file_->GetSize64();
  if (data_size < 0) {
    data_file_->Reset();
    SetError(kErrSqData);
    return Placement::kFailed;
  }
  SquishFrameHeader f;
  const uint32_t free_pos = FindFreeFrame(data_size, f);
  if (free_pos != 0) {
    cur_frame_.FrameLength = f.FrameLength;
    UnlinkFrame(f, base_hdr_.LastFree, base_hdr_.FirstFree);
    frame_pos_ = free_pos;
    return Placement::kReused;
  }
  const int64_t end = std::max<int64_t>(data_size, kSqBaseHeaderSize);
  if (end + kSqFrameHeaderSize + msg_len > kMaxFileSize) return Placement::kRefused;
  frame_pos_ = static_cast<uint32_t>(end);
  return Placement::kAppended;
}

// First fit: the first frame of the free chain whose capacity (a signed
// number, as MsgLength) holds MsgLength, with its header in f; 0 when there
// is none. The walk stops at the first frame that is not a readable free
// frame, and after as many steps as the file could hold frames (each takes
// at least its 28-byte header), since a longer walk is a loop.
uint32_t SquishBase::FindFreeFrame(int64_t data_size, SquishFrameHeader& f) {
  int64_t steps_left = data_size / kSqFrameHeaderSize + 1;
  uint32_t pos = base_hdr_.FirstFree;
  while (pos != 0) {
    if (--steps_left < 0 || !ReadLinkable(f, pos) || f.FrameType != FrameTypeFree) return 0;
    if (static_cast<int32_t>(f.FrameLength) >= static_cast<int32_t>(cur_frame_.MsgLength)) {
      return pos;
    }
    pos = f.NextFrame;
  }
  return 0;
}

// The index record and the frame header of the placed frame, with the links
// it will have once its neighbours point at it (none to what is no frame).
void SquishBase::SetFrameFields(uint32_t control_length) {
  std::string to;
  GetTo(to);
  cur_index_.FrameOffset = frame_pos_;
  cur_index_.ToHash = NameHash(to);
  cur_frame_.FrameId = kSqFrameId;
  cur_frame_.ControlLength = control_length;
  cur_frame_.FrameType = FrameTypeMessage;
  cur_frame_.Reserved = 0;
  SquishFrameHeader probe;
  if (!ReadLinkable(probe, cur_frame_.NextFrame)) cur_frame_.NextFrame = 0;
  if (!ReadLinkable(probe, cur_frame_.PrevFrame)) cur_frame_.PrevFrame = 0;
}

// The message header fields rebuilt at every store: the addresses from the
// control lines, the UTC offset and the date text of the date written.
void SquishBase::SetStoredHeaderFields() {
  FtnAddress orig;
  FtnAddress dest;
  GetAddrs(orig, dest);
  msg_hdr_.OrigAddr = orig;
  msg_hdr_.DestAddr = dest;
  msg_hdr_.UtcOffset = 0;
  DateTimeRec written;
  GetDateWritten(written);
  StrPCopy(msg_hdr_.FtsDate, sizeof msg_hdr_.FtsDate, FtsDateText(written));
}

// The whole frame at frame_pos_: both headers, the control information, the
// body and its final NUL. A frame added at the end moves EndOfData.
void SquishBase::WriteFrame(const StoredText& stored, bool appended) {
  std::array<uint8_t, SquishFrameHeader::kSize + SquishMsgHeader::kSize> head{};
  cur_frame_.Encode(head.data());
  msg_hdr_.Encode(head.data() + SquishFrameHeader::kSize);
  text_->Seek(stored.body_start);
  if (!SaveBeforeWrite(false, frame_pos_, int64_t{SquishFrameHeader::kSize} + stored.msg_len))
    return;
  data_file_->Reset();
  data_file_->Seek64(frame_pos_);
  WriteAll(*data_file_, head.data(), head.size());
  WriteAll(*data_file_, reinterpret_cast<const uint8_t*>(stored.control.data()),
           stored.control.size());
  CopyStream(*data_file_, *text_, stored.body_len, copy_buf_);
  const uint8_t nul = 0;
  data_file_->Write(&nul, 1);
  if (data_file_->Status() != StreamOk) NoteWriteFailure(*data_file_);
  if (appended) {
    data_file_->Reset();
    base_hdr_.EndOfData = static_cast<uint32_t>(data_file_->GetSize64());
  }
}

// The written frame joins the message chain; then the base header (for a new
// message, so that its number is never handed out again) and last the index
// record that makes the message readable.
//
// Why this order: the count in the base header and the record in the index
// live in two files, so no single write changes both, and some cut leaves
// them one apart. Header first, index last makes that cut the harmless one:
// the number is taken for good (an index record written first under an old
// NextMsgNum would be handed out again by the next store: two messages of
// one number), the message is simply not there, and the next store, which
// counts the records under the lock (ReconcileCounts), puts the count right.
// A cut before the header leaves an unread frame at the end of the chain's
// last message, which the next new message links over. A cut before the
// chain link leaves only bytes past the end of the data, never read.
void SquishBase::LinkFrame() {
  const uint32_t pos = frame_pos_;
  AttachNext(pos, cur_frame_.NextFrame, cur_frame_);
  AttachPrev(pos, cur_frame_.PrevFrame, cur_frame_);
  FixChainEnds(pos, base_hdr_.LastFrame, base_hdr_.FirstFrame, cur_frame_);
  if (is_new_) WriteBaseHeader();
  if (!write_failed_) WriteIndexRecord(cur_index_, index_pos_);
}

// The frame at pos, whose header hdr is, becomes the last of the free chain.
void SquishBase::ReleaseFrame(SquishFrameHeader& hdr, uint32_t pos) {
  hdr.NextFrame = 0;
  hdr.FrameType = FrameTypeFree;
  AttachPrev(pos, base_hdr_.LastFree, hdr);
  FixChainEnds(pos, base_hdr_.LastFree, base_hdr_.FirstFree, hdr);
  WriteFrameHeader(hdr, pos);
}

}  // namespace kw
