// MessageBase: shared state, navigation by message number, area flags, the
// error state and the raw text operations. The line model is in
// text_lines.h/.cc, the control lines in control_lines.cc, the addresses in
// text_addresses.cc and the statistics scan in text_scan.cc.
//
// The text operations need a loaded message. Without one (Text null) they
// change nothing: reads deliver zero bytes or empty lines, positions and
// sizes are 0 and TextEnd is true, so a caller's read loop still ends.
#include "msgbase/message_base.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kw {

MessageBase::MessageBase() = default;

MessageBase::MessageBase(StreamBase& borrowed_text) : text_(&borrowed_text) {}

MessageBase::~MessageBase() = default;

int32_t MessageBase::GetMsgNum() {
  return msg_num_;
}

void MessageBase::SeekMsg(int32_t n) {
  msg_num_ = n == std::numeric_limits<int32_t>::min() ? n : n - 1;
  NextMsg();
}

// Every number up to the next existing one is tried in turn; the comparisons
// are written so that no number overflows at the ends of the range.
void MessageBase::NextMsg() {
  do {
    if (msg_num_ >= GetHighMsg()) {
      msg_num_ = 0;
      return;
    }
    ++msg_num_;
  } while (!MsgExists(msg_num_));
}

void MessageBase::PrevMsg() {
  do {
    if (msg_num_ <= 1) {
      msg_num_ = 0;
      return;
    }
    --msg_num_;
  } while (!MsgExists(msg_num_));
}

bool MessageBase::HasMsg() {
  return msg_num_ != 0;
}

bool MessageBase::ScanMsg(const std::string& name, FtnAddress& orig, std::string& line,
                          bool& found) {
  if (!OpenMsg()) return false;
  GetOrigAddr(orig);
  found = FindKludge(name, line);
  CloseMsg();
  return true;
}

bool MessageBase::ScanMsgFields(const std::string& name, FtnAddress& orig, std::string& line,
                                bool& found, ScanFields& out) {
  if (!OpenMsg()) return false;
  GetOrigAddr(orig);
  found = FindKludge(name, line);
  GetFrom(out.from_buf);
  GetTo(out.to_buf);
  GetSubj(out.subject_buf);
  out.from = out.from_buf;
  out.to = out.to_buf;
  out.subject = out.subject_buf;
  GetDateWritten(out.written);
  // The text is copied out: CloseMsg lets go of it.
  const int32_t size = GetTextSize();
  out.text_buf.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (size > 0) {
    SeekText(0);
    constexpr int32_t kPiece = 0x8000;
    for (int32_t done = 0; done < size; done += kPiece)
      ReadText(out.text_buf.data() + done, static_cast<uint16_t>(std::min(kPiece, size - done)));
  }
  out.text[0] = out.text_buf;
  out.text_parts = 1;
  CloseMsg();
  return true;
}

WalkPlan MessageBase::GetWalkPlan() {
  return WalkPlan{};
}

bool MessageBase::TextEnd() {
  return GetTextPos() == GetTextSize();
}

void MessageBase::SeekText(int32_t pos) {
  if (text_ != nullptr) text_->Seek(pos);
}

int32_t MessageBase::GetTextPos() {
  return text_ != nullptr ? text_->GetPos() : 0;
}

int32_t MessageBase::GetTextSize() {
  return text_ != nullptr ? text_->GetSize() : 0;
}

void MessageBase::TruncateText() {
  if (text_ != nullptr) text_->Truncate();
}

void MessageBase::ReadText(void* buf, uint16_t count) {
  if (text_ != nullptr) {
    text_->Read(buf, count);
  } else if (count > 0) {
    std::memset(buf, 0, count);
  }
}

void MessageBase::WriteText(const void* buf, uint16_t count) {
  if (text_ != nullptr) text_->Write(buf, count);
}

StreamBase* MessageBase::GetText() {
  return text_;
}

void MessageBase::SetFlag(uint32_t mask, bool on) {
  if (on) {
    flags_ |= mask;
  } else {
    flags_ &= ~mask;
  }
}

bool MessageBase::TestFlag(uint32_t mask) {
  return (flags_ & mask) == mask;
}

void MessageBase::SetAreaType(uint8_t kind) {
  SetFlag(kFlagNetmail, kind == 0);
  SetFlag(kFlagEchomail, kind == 1);
  SetFlag(kFlagLocal, kind == 2);
}

// Replacing the text disposes an owned stream (a MemoryStream is kept,
// cleared, for NewText); a borrowed one is only let go.
void MessageBase::SetText(std::unique_ptr<StreamBase> stream) {
  const StreamBase* old = owned_text_.get();
  if (!spare_text_ && dynamic_cast<const MemoryStream*>(old) != nullptr) {
    spare_text_.reset(static_cast<MemoryStream*>(owned_text_.release()));
    spare_text_->Clear();
  }
  owned_text_ = std::move(stream);
  text_ = owned_text_.get();
}

std::unique_ptr<MemoryStream> MessageBase::NewText() {
  if (spare_text_) return std::move(spare_text_);
  return NewMemoryStream();
}

void MessageBase::SetError(int32_t code) {
  error_ = code;
  sys_errno_ = 0;
}

int32_t MessageBase::GetError() {
  return error_;
}

void MessageBase::SetOpen(bool on) {
  opened_ = on;
}

bool MessageBase::IsOpen() {
  return opened_;
}

void MessageBase::SetMsgNum(int32_t n) {
  msg_num_ = n;
}

void MessageBase::SetPath(const std::string& path) {
  path_ = Cut255(path);
}

void MessageBase::GetPath(std::string& path) {
  path = path_;
}

bool MessageBase::IsRead() {
  return false;
}

void MessageBase::SetRead(bool) {}

void MessageBase::StampDates() {
  DateTimeRec now;
  GetNow(now);
  SetDateWritten(now);
  SetDateArrived(now);
}

}  // namespace kw
