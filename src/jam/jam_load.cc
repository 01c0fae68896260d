// JamBase: loading a stored message as text - its header, subfields and
// text, with the control lines and trailer the library's model carries.
#include <algorithm>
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

}  // namespace

bool JamBase::LoadStored(int64_t& text_offset, int32_t& text_length) {
  ForgetLoaded();
  if (!header_file_) return Refuse(kErrJamStream);
  ResetFiles();
  created_ = false;
  if (!ReadCurrentIndexRecord() || !ReadHeader() || !LocateText(text_offset, text_length))
    return false;
  TakeSubfields();
  return true;
}

bool JamBase::ReadCurrentIndexRecord() {
  const int64_t k = static_cast<int64_t>(GetMsgNum()) - BaseNum();
  if (k < 0 || !ReadIndexRecord(k, index_rec_)) return Refuse(kErrJamStream);
  index_pos_ = k * kIndexRecordSize;
  return true;
}

// The fixed header and the subfield area at the index record's offset. A
// message whose header carries the deleted bit is absent.
bool JamBase::ReadHeader() {
  const int64_t header_size = header_file_->GetSize64();
  const int64_t offset = index_rec_.HeaderOffset;
  if (index_rec_.IsEmpty() || header_size < 0 || offset > header_size ||
      header_size - offset < static_cast<int64_t>(JamMsgHeader::kSize))
    return Refuse(kErrJamHeaderLocation);
  header_pos_ = offset;
  uint8_t fixed[JamMsgHeader::kSize];
  header_file_->Seek64(header_pos_);
  header_file_->Read(fixed, sizeof fixed);
  if (header_file_->Status() != StreamOk) return Refuse(kErrJamStream);
  msg_header_.Decode(fixed);
  if (!ReadSubfieldArea(static_cast<std::size_t>(header_size - offset) - JamMsgHeader::kSize))
    return false;
  if ((msg_header_.Attribute & kJamDeletedBit) != 0) return Refuse(kErrJamHeaderLocation);
  return true;
}

// At most SubfieldLen bytes and the room left in the file, so the buffer
// never grows beyond what the file holds.
bool JamBase::ReadSubfieldArea(std::size_t room) {
  subfield_bytes_ = std::min<std::size_t>(msg_header_.SubfieldLen, room);
  if (subfields_.size() < subfield_bytes_) subfields_.resize(subfield_bytes_);
  if (subfield_bytes_ > 0) ReadFully(*header_file_, subfields_.data(), subfield_bytes_, kChunk);
  if (header_file_->Status() == StreamOk) return true;
  subfield_bytes_ = 0;
  return Refuse(kErrJamStream);
}

bool JamBase::LocateText(int64_t& text_offset, int32_t& text_length) {
  const int64_t text_size = text_file_->GetSize64();
  text_offset = msg_header_.TextOffset;
  if (text_size < 0 || text_offset > text_size) return Refuse(kErrJamDataLocation);
  // A text running past the end of the text file is cut at its end.
  text_length = static_cast<int32_t>(
      std::min<int64_t>({msg_header_.TextLength, text_size - text_offset, INT32_MAX}));
  return true;
}

// TakeHeaderField and TakeLineField run for every subfield loaded, so they
// are inline in the walk of TakeSubfields. TakeHeaderField is false for a
// kind that is no header field; a later subfield overwrites what an earlier
// one of the same field stored.
inline bool JamBase::TakeHeaderField(uint16_t kind, std::string_view data) {
  switch (kind) {
    case OrigAddrField:
      (void)ParseAddr(data, msg_record_.OrigAddr);
      return true;
    case DestAddrField:
      (void)ParseAddr(data, msg_record_.DestAddr);
      return true;
    case SenderNameField:
      msg_record_.FromName = data.substr(0, kMaxStr);
      return true;
    case ReceiverNameField:
      msg_record_.ToName = data.substr(0, kMaxStr);
      return true;
    case SubjectField:
      msg_record_.Subject = data.substr(0, kMaxStr);
      return true;
    case AttachField:
      if (TestAttr(AttrFileAttach)) msg_record_.Subject = data.substr(0, kMaxStr);
      return true;
    case RequestField:
      if (TestAttr(AttrFileRequest)) msg_record_.Subject = data.substr(0, kMaxStr);
      return true;
    default:
      return false;
  }
}

inline void JamBase::TakeLineField(uint16_t kind, std::string_view data) {
  const JamLineRule* rule = JamRuleForKind(kind);
  if (rule == nullptr) return;
  line_fields_.push_back({rule, data});
  line_places_ |= PlaceBit(rule->place);
  place_bytes_[static_cast<std::size_t>(rule->place)] += rule->prefix.size() + data.size() + 1;
}

// The header fields and line fields of the last load, cleared field by
// field, so the strings keep their memory.
void JamBase::ClearLoadedFields() {
  msg_record_.OrigAddr = FtnAddress{};
  msg_record_.DestAddr = FtnAddress{};
  msg_record_.FromName.clear();
  msg_record_.ToName.clear();
  msg_record_.Subject.clear();
  line_fields_.clear();
  line_places_ = 0;
  std::fill(std::begin(place_bytes_), std::end(place_bytes_), 0);
}

// One walk takes the header fields and the subfields that become lines.
void JamBase::TakeSubfields() {
  ClearLoadedFields();
  JamSubfieldWalker walk(subfields_.data(), subfield_bytes_);
  uint16_t kind = 0;
  std::string_view data;
  while (walk.Next(kind, data)) {
    if (!TakeHeaderField(kind, data)) TakeLineField(kind, data);
  }
}

// The lines of the subfields of one place, in stored order, each whole and
// ended by a CR, written at out[len] (out grows when it must,
// and never shrinks); len moves past them.
void JamBase::AppendLines(std::string& out, std::size_t& len, JamLinePlace place) const {
  if ((line_places_ & PlaceBit(place)) == 0) return;
  const std::size_t total = place_bytes_[static_cast<std::size_t>(place)];
  if (out.size() < len + total) out.resize(len + total);
  char* p = out.data() + len;
  for (const LineField& f : line_fields_) {
    if (f.rule->place != place) continue;
    const std::string_view prefix = f.rule->prefix;
    std::memcpy(p, prefix.data(), prefix.size());
    std::memcpy(p + prefix.size(), f.data.data(), f.data.size());
    p += prefix.size() + f.data.size();
    *p++ = '\r';
  }
  len += total;
}

void JamBase::AppendTrailer(std::string& out, std::size_t& len) const {
  for (JamLinePlace place : kJamTrailer)
    AppendLines(out, len, place);
}

bool JamBase::LoadMessage(bool whole_text) {
  CloseMsg();
  int64_t text_offset = 0;
  int32_t text_length = 0;
  if (!LoadStored(text_offset, text_length)) return false;
  // The leading lines, and then the trailer, go to the text in one piece.
  SetText(NewText());
  std::size_t len = 0;
  AppendLines(line_bytes_, len, JamLinePlace::kLeading);
  WriteAll(*text_, reinterpret_cast<const uint8_t*>(line_bytes_.data()), len);
  if (whole_text) {
    text_file_->Seek64(text_offset);
    text_->CopyFrom(*text_file_, text_length);
    if (text_file_->Status() != StreamOk) {
      SetText(nullptr);
      return Refuse(kErrJamStream);
    }
    len = 0;
    AppendTrailer(line_bytes_, len);
    WriteAll(*text_, reinterpret_cast<const uint8_t*>(line_bytes_.data()), len);
  }
  if (msg_record_.OrigAddr.Zone != 0) SetOrigAddr(msg_record_.OrigAddr, false);
  if (msg_record_.DestAddr.Zone != 0) SetDestAddr(msg_record_.DestAddr);
  SeekText(0);
  MarkLoaded();
  return true;
}

}  // namespace kw
