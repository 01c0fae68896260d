// JamBase: the writing operations - creating and storing messages (with the
// undo of a failed store), rewriting a header, deleting, and index records.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "jam/jam_base.h"
#include "jam/jam_io.h"
#include "msgbase/errors.h"
#include "msgbase/fast_parse.h"
#include "msgbase/files.h"
#include "msgbase/le.h"
#include "platform/fs.h"

namespace kw {

namespace {

using namespace jam_detail;

// The largest size a file of the base may reach by a store: every offset
// into it, and its size, must fit the 32-bit fields that record them.
constexpr int64_t kMaxFileSize = 0xFFFFFFFF;

}  // namespace

bool JamBase::CreateMsg() {
  if (!Writable()) return false;
  ResetFiles();
  // The new record goes after the last whole one, over a partial tail.
  const int64_t index_size = index_file_->GetSize64();
  index_pos_ = index_size < 0 ? -1 : WholeRecords(index_size) * kIndexRecordSize;
  records_ = WholeRecords(index_size) + 1;
  created_ = true;
  SetMsgNum(ClampToInt32(records_ + BaseNum()));
  StartNewMessage();
  DateTimeRec now;
  GetNow(now);
  SetDateWritten(now);
  SetText(NewMemoryStream());
  StampDates();
  MarkLoaded();
  return true;
}

// An empty message numbered one below the current number: no stored
// header, no subfields, no MSGID, REPLY or password CRC.
void JamBase::StartNewMessage() {
  msg_header_ = JamMsgHeader{};
  std::memcpy(msg_header_.Signature, kJamSignature, sizeof kJamSignature);
  msg_header_.Revision = 1;
  msg_header_.MsgIdCrc = 0xFFFFFFFF;
  msg_header_.ReplyCrc = 0xFFFFFFFF;
  msg_header_.PasswordCrc = 0xFFFFFFFF;
  msg_header_.HeaderMsgNum = static_cast<uint32_t>(GetMsgNum() - 1);
  header_pos_ = -1;
  subfield_bytes_ = 0;
  msg_record_ = MsgRecordT{};
  index_rec_.ToNameCrc = 0xFFFFFFFF;
}

// A message as WriteMsg stores it, built apart from the current one, which
// takes it over only once it is stored: a failed store changes nothing.
struct JamBase::Outgoing {
  FtnAddress orig;
  FtnAddress dest;
  std::vector<uint8_t> area;  // the subfields
  std::unique_ptr<MemoryStream> body = NewMemoryStream();
  JamMsgHeader header;
  JamIndexRecord record;
  int64_t index_pos = 0;
  int64_t header_pos = 0;
  int64_t text_pos = 0;
  int64_t index_size = 0;
  bool new_record = false;  // the record is added, not rewritten
  JamBaseHeader base;       // the base header after the store
};

// A store, in this order, each step only after the one before it landed:
//  1. the message header and its subfields at the end of the header file;
//  2. the text at the end of the text file;
//  3. the index record (the store's commit: from here the message is
//     there);
//  4. the base header's counts.
// A failing step puts back what the steps before it wrote: the files are
// cut back to their sizes and the bytes overwritten are written again, so
// a failed store leaves every file as it was. A store cut off between steps
// 3 and 4 (a kill, a power cut) leaves the message stored and the count one
// short; the next store sets the count right (CountBeforeStore).
bool JamBase::WriteMsg() {
  if (!MayStore()) return false;
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return false;
  ResetFiles();
  if (!RefreshBaseHeader()) return Refuse(kErrJamStream);
  Outgoing out;
  if (!PlaceMessage(out) || !EncodeMessage(out) || !FindRoom(out)) return false;
  if (!StoreOutgoing(out)) return false;
  TakeOutgoing(out);
  return true;
}

// A message from CreateMsg whose store was refused (no stored header, no
// longer counted) stays refused.
bool JamBase::MayStore() {
  if (!Writable()) return false;
  if (GetText() == nullptr || (header_pos_ < 0 && !created_)) return Refuse(kErrJamStream);
  return LoadedIsCurrent() || Refuse(kErrJamHeaderLocation);
}

// Where the record goes: a loaded message keeps its own; a new message goes
// after the records on disk now, which another writer may have added since
// CreateMsg, and is numbered by its place.
bool JamBase::PlaceMessage(Outgoing& out) {
  out.index_size = index_file_->GetSize64();
  if (out.index_size < 0) return Refuse(kErrJamStream);
  out.header = msg_header_;
  if (header_pos_ >= 0) {
    if (index_pos_ < 0) return Refuse(kErrJamStream);
    out.index_pos = index_pos_;
    return true;
  }
  const int64_t k = WholeRecords(out.index_size);
  out.index_pos = k * kIndexRecordSize;
  out.new_record = true;
  out.header.HeaderMsgNum = static_cast<uint32_t>(BaseNum() + k);
  SetMsgNum(ClampToInt32(BaseNum() + k + 1));
  MarkLoaded();
  return true;
}

// The subfields and the body.
bool JamBase::EncodeMessage(Outgoing& out) {
  GetAddrs(out.orig, out.dest);
  JamSubfieldWriter subfields(out.area);
  AddHeaderSubfields(subfields, out);
  SplitText(subfields, out);
  return !subfields.Overflowed() || Refuse(kErrJamStream);
}

void JamBase::AddHeaderSubfields(JamSubfieldWriter& w, const Outgoing& out) {
  const FtnAddress zero{};
  w.Add(SenderNameField, msg_record_.FromName);
  w.Add(OrigAddrField, AddrToStr4D(out.orig));
  w.Add(ReceiverNameField, msg_record_.ToName);
  w.Add(DestAddrField, AddrToStr4D(CompareAddr(out.dest, zero) == 0 ? out.orig : out.dest));
  if (!msg_record_.Subject.empty()) w.Add(SubjectField, msg_record_.Subject);
  if (TestAttr(AttrFileAttach)) w.Add(AttachField, msg_record_.Subject);
  if (TestAttr(AttrFileRequest)) w.Add(RequestField, msg_record_.Subject);
}

// Each line of the text that has a rule becomes its subfield, whole, or is
// dropped; every other line goes to the body whole, ended by a CR. Lines end
// at a CR or an LF, and an LF right after that end belongs to it; a NUL
// ends what is kept of a line (the line rules of ReadLineP, without its
// limit on the length).
void JamBase::SplitText(JamSubfieldWriter& w, Outgoing& out) {
  std::string& text = scan_scratch_;
  text.resize(static_cast<std::size_t>(std::max(GetTextSize(), 0)));
  SeekText(0);
  if (!text.empty()) ReadFully(*text_, text.data(), text.size());
  const std::string_view t = text;
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t end = t.find_first_of(std::string_view("\r\n", 2), pos);
    if (end == std::string_view::npos) end = t.size();
    std::string_view line = t.substr(pos, end - pos);
    line = line.substr(0, line.find('\0'));
    pos = end + 1;
    if (pos < t.size() && t[pos] == '\n') ++pos;
    const JamLineRule* rule = JamRuleForLine(line);
    if (rule == nullptr) {
      WriteFully(*out.body, line.data(), line.size());
      out.body->Write("\r", 1);
      continue;
    }
    if (!rule->kind) continue;
    const std::string_view rest = line.substr(rule->prefix.size());
    w.Add(*rule->kind, rest);
    if (*rule->kind == MsgIdField) out.header.MsgIdCrc = NameCrc(rest);
    if (*rule->kind == ReplyField) out.header.ReplyCrc = NameCrc(rest);
  }
  SeekText(GetTextSize());
  if (text.size() > kScanKeep) std::string().swap(text);
}

// The header and the text go at the ends of their files. A store that would
// take a file past the size its 32-bit offsets and lengths can record is
// refused; a message from CreateMsg refused so is no longer counted and can
// no longer be written.
bool JamBase::FindRoom(Outgoing& out) {
  out.header_pos = header_file_->GetSize64();
  out.text_pos = text_file_->GetSize64();
  if (out.header_pos < 0 || out.text_pos < 0) return Refuse(kErrJamStream);
  const int64_t index_end = out.index_pos + kIndexRecordSize;
  if (out.area.size() <= kJamMaxSubfieldLen &&
      out.header_pos + static_cast<int64_t>(JamMsgHeader::kSize + out.area.size()) <=
          kMaxFileSize &&
      out.text_pos + out.body->GetSize() <= kMaxFileSize &&
      (!out.new_record || index_end <= kMaxFileSize))
    return true;
  if (created_) {
    created_ = false;
    records_ -= 1;
  }
  return Refuse(kErrJamStream);
}

// The number of live messages among the index's records: records that are
// not empty and whose header does not carry the deleted bit. -1 when the
// index cannot be read.
int64_t JamBase::LiveRecords() {
  std::vector<uint8_t> bytes;
  if (!ReadAll(*index_file_, bytes)) {
    index_file_->Reset();
    return -1;
  }
  int64_t live = 0;
  for (std::size_t i = 0; i + JamIndexRecord::kSize <= bytes.size(); i += JamIndexRecord::kSize) {
    JamIndexRecord r;
    r.Decode(bytes.data() + i);
    if (!r.IsEmpty() && !IsMarkedDeleted(r.HeaderOffset)) ++live;
  }
  return live;
}

// The header's MsgCount counts the live messages, as tossers keep it (one
// that leaves a deleted message's record in place counts only the others).
// Where it equals the records there is nothing to check; where it differs,
// the live messages are counted once, and a count that disagrees with them
// (a store cut off before its count was written, a damaged header) is set
// to their number. A count this object wrote or checked is not counted
// again while the base header and the index stay as it left them.
uint32_t JamBase::CountBeforeStore(int64_t records) {
  const uint32_t count = base_header_.MsgCount;
  if (count == records) return count;
  if (live_checked_ && live_count_ == count && live_mod_ == base_header_.ModCounter &&
      live_records_ == records)
    return count;
  const int64_t live = LiveRecords();
  return live < 0 ? count : static_cast<uint32_t>(live);
}

// Steps 1 to 4 of a store (see WriteMsg), each undone when a later one
// fails.
bool JamBase::StoreOutgoing(Outgoing& out) {
  out.header.SubfieldLen = static_cast<uint32_t>(out.area.size());
  out.header.TextOffset = static_cast<uint32_t>(out.text_pos);
  out.header.TextLength = static_cast<uint32_t>(out.body->GetSize());
  const uint32_t keep_attr = msg_header_.Attribute;
  SetAttr(AttrTypeEcho, TestFlag(kFlagEchomail));
  SetAttr(AttrTypeNet, TestFlag(kFlagNetmail));
  SetAttr(AttrTypeLocal, TestFlag(kFlagLocal));
  out.header.Attribute = msg_header_.Attribute;
  msg_header_.Attribute = keep_attr;
  out.record.ToNameCrc = NameCrc(msg_record_.ToName);
  out.record.HeaderOffset = static_cast<uint32_t>(out.header_pos);
  const int64_t records = WholeRecords(out.index_size);
  out.base = base_header_;
  out.base.ModCounter += 1;
  if (out.new_record) out.base.MsgCount = CountBeforeStore(records) + 1;

  // 1. The message header.
  std::vector<uint8_t> header(JamMsgHeader::kSize + out.area.size());
  out.header.Encode(header.data());
  if (!out.area.empty())
    std::memcpy(header.data() + JamMsgHeader::kSize, out.area.data(), out.area.size());
  header_file_->Seek64(out.header_pos);
  WriteAll(*header_file_, header.data(), header.size());
  if (header_file_->Status() != StreamOk) return UndoStore(out, *header_file_, 1, {});
  // 2. The text.
  out.body->Seek(0);
  text_file_->Seek64(out.text_pos);
  text_file_->CopyFrom(*out.body, out.body->GetSize());
  if (text_file_->Status() != StreamOk) return UndoStore(out, *text_file_, 2, {});
  // 3. The index record, the bytes it covers kept first.
  std::vector<uint8_t> old_record(static_cast<std::size_t>(
      std::clamp<int64_t>(out.index_size - out.index_pos, 0, kIndexRecordSize)));
  if (!old_record.empty()) {
    index_file_->Seek64(out.index_pos);
    index_file_->Read(old_record.data(), static_cast<uint16_t>(old_record.size()));
    if (index_file_->Status() != StreamOk) return UndoStore(out, *index_file_, 2, {});
  }
  uint8_t rec[JamIndexRecord::kSize];
  out.record.Encode(rec);
  index_file_->Seek64(out.index_pos);
  index_file_->Write(rec, sizeof rec);
  if (index_file_->Status() != StreamOk) return UndoStore(out, *index_file_, 3, old_record);
  // 4. The counts.
  const JamBaseHeader before = base_header_;
  base_header_ = out.base;
  if (!StoreBaseHeader()) {
    base_header_ = before;
    return UndoStore(out, *header_file_, 4, old_record);
  }
  index_file_->Flush();
  header_file_->Flush();
  text_file_->Flush();
  if (last_read_file_) last_read_file_->Flush();
  live_checked_ = true;
  live_count_ = out.base.MsgCount;
  live_mod_ = out.base.ModCounter;
  live_records_ = records + (out.new_record ? 1 : 0);
  return true;
}

// Puts back what steps 1 to failed_step - 1 wrote, and what the failed step
// may have written in part; fails with "(jam) stream problems" and the
// reason the failing file gave.
bool JamBase::UndoStore(const Outgoing& out, FileStream& failed, int failed_step,
                        const std::vector<uint8_t>& old_record) {
  const int err = failed.LastErrno();
  ResetFiles();
  if (failed_step >= 4) (void)StoreBaseHeader();
  if (failed_step >= 3) {
    index_file_->Seek64(out.index_pos);
    if (!old_record.empty())
      index_file_->Write(old_record.data(), static_cast<uint16_t>(old_record.size()));
    index_file_->Seek64(out.index_size);
    index_file_->Truncate();
  }
  if (failed_step >= 2) {
    text_file_->Seek64(out.text_pos);
    text_file_->Truncate();
  }
  header_file_->Seek64(out.header_pos);
  header_file_->Truncate();
  ResetFiles();
  SetError(kErrJamStream);
  SetSysErrno(err);
  return false;
}

// The stored form becomes the current message's: header fields, subfield
// area and index record.
void JamBase::TakeOutgoing(const Outgoing& out) {
  msg_record_.OrigAddr = out.orig;
  msg_record_.DestAddr = out.dest;
  msg_header_ = out.header;
  subfields_ = out.area;
  subfield_bytes_ = out.area.size();
  header_pos_ = out.header_pos;
  index_pos_ = out.index_pos;
  index_rec_ = out.record;
  new_text_offset_ = out.text_pos;
  new_text_length_ = out.body->GetSize();
  if (out.new_record) {
    records_ = WholeRecords(out.index_size) + 1;
    created_ = false;
  }
}

bool JamBase::WriteHeader() {
  if (!Writable()) return false;
  if (header_pos_ < 0 || !LoadedIsCurrent()) return Refuse(kErrJamHeaderLocation);
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return false;
  header_file_->Reset();
  uint8_t old[JamMsgHeader::kSize];
  header_file_->Seek64(header_pos_);
  header_file_->Read(old, sizeof old);
  if (header_file_->Status() != StreamOk) {
    header_file_->Reset();
    return Refuse(kErrJamStream);
  }
  uint8_t buf[JamMsgHeader::kSize];
  msg_header_.Encode(buf);
  header_file_->Seek64(header_pos_);
  header_file_->Write(buf, sizeof buf);
  header_file_->Flush();
  if (header_file_->Status() == StreamOk) return true;
  // The fixed header as it was, over whatever part of the new one landed.
  const int err = header_file_->LastErrno();
  header_file_->Reset();
  header_file_->Seek64(header_pos_);
  header_file_->Write(old, sizeof old);
  header_file_->Reset();
  SetError(kErrJamStream);
  SetSysErrno(err);
  return false;
}

bool JamBase::DeleteMsg() {
  if (!Writable()) return false;
  WriteLock lock(header_file_.get());
  if (!Locked(lock)) return false;
  ResetFiles();
  if (!RefreshBaseHeader()) return Refuse(kErrJamStream);
  const int64_t k = static_cast<int64_t>(GetMsgNum()) - BaseNum();
  if (k < 0 || k >= WholeRecords(index_file_->GetSize64())) return Refuse(kErrJamHeaderLocation);
  index_rec_.ToNameCrc = kJamEmptyRecord;
  index_rec_.HeaderOffset = kJamEmptyRecord;
  index_pos_ = k * kIndexRecordSize;
  WriteIndexRecord();
  if (index_file_->Status() != StreamOk) return Refuse(kErrJamStream);
  base_header_.MsgCount -= 1;
  if (LoadedIsCurrent()) ForgetLoaded();
  const bool compacted = CompactIndex();
  if (created_) records_ += 1;
  const bool stored = StoreBaseHeader();
  live_checked_ = false;
  SetMsgNum(ClampToInt32(static_cast<int64_t>(GetMsgNum()) - 1));
  return (compacted && stored) || Refuse(kErrJamStream);
}

void JamBase::WriteIndexRecord() {
  uint8_t rec[JamIndexRecord::kSize];
  index_rec_.Encode(rec);
  index_file_->Seek64(index_pos_);
  index_file_->Write(rec, sizeof rec);
}

}  // namespace kw
