// SquishBase: the index file - reading and writing its records, the search
// for a message number, navigation over the index, and the place of a new
// record and the removal of a deleted message's record.
#include <algorithm>
#include <limits>
#include <vector>

#include "msgbase/errors.h"
#include "msgbase/files.h"
#include "msgbase/le.h"
#include "squish/squish_base.h"

namespace kw {

namespace {

// Records per read of the index search: as many as one stream Read moves;
// the index is also moved in pieces of that many records.
constexpr int32_t kSearchChunkRecords = kMaxTransfer / SquishIndexRecord::kSize;
constexpr std::size_t kIndexChunk = kSearchChunkRecords * SquishIndexRecord::kSize;

}  // namespace

void SquishBase::ReadIndexRecord(SquishIndexRecord& rec, int64_t pos) {
  uint8_t buf[SquishIndexRecord::kSize];
  if (index_file_->Status() != StreamOk) index_file_->Reset();
  index_file_->Seek64(pos);
  index_file_->Read(buf, sizeof buf);
  rec.Decode(buf);
}

void SquishBase::WriteIndexRecord(const SquishIndexRecord& rec, int64_t pos) {
  uint8_t buf[SquishIndexRecord::kSize];
  rec.Encode(buf);
  if (!SaveBeforeWrite(true, pos, sizeof buf)) return;
  if (index_file_->Status() != StreamOk) index_file_->Reset();
  index_file_->Seek64(pos);
  index_file_->Write(buf, sizeof buf);
  if (index_file_->Status() != StreamOk) NoteWriteFailure(*index_file_);
}

// Reads the index from its start in pieces of whole records; the result is
// that of reading record by record. A failed index stream finds nothing.
bool SquishBase::FindIndexRecord(bool at_or_above, int64_t& pos, SquishIndexRecord& rec,
                                 int32_t key) {
  index_file_->Seek(0);
  int64_t count = index_file_->GetSize64() / SquishIndexRecord::kSize;
  pos = 0;
  std::vector<uint8_t> buf;
  while (count > 0) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, kSearchChunkRecords));
    buf.resize(static_cast<std::size_t>(n) * SquishIndexRecord::kSize);
    index_file_->Read(buf.data(), static_cast<uint16_t>(buf.size()));
    // Only the number is looked at; the record found, or the last one read,
    // is decoded whole.
    const uint8_t* p = buf.data();
    for (int32_t i = 0; i < n; ++i, p += SquishIndexRecord::kSize) {
      const auto num = static_cast<int32_t>(LoadU32(p + SquishIndexRecord::kIndexNumOffset));
      if (num == key || (at_or_above && num >= key)) {
        rec.Decode(p);
        return true;
      }
      pos += SquishIndexRecord::kSize;
    }
    count -= n;
    if (count == 0) rec.Decode(p - SquishIndexRecord::kSize);
  }
  return false;
}

bool SquishBase::MsgExists(int32_t n) {
  if (!index_file_) return false;
  int64_t pos = 0;
  SquishIndexRecord rec;
  return FindIndexRecord(false, pos, rec, n);
}

void SquishBase::SeekMsg(int32_t n) {
  if (index_file_ && FindIndexRecord(true, index_pos_, cur_index_, n)) {
    SetMsgNum(static_cast<int32_t>(cur_index_.IndexNum));
  } else {
    NoPosition();
  }
}

void SquishBase::NextMsg() {
  const int64_t next = index_pos_ + SquishIndexRecord::kSize;
  StepTo(next, index_file_ && index_file_->GetSize64() > next);
}

void SquishBase::PrevMsg() {
  const int64_t prev = index_pos_ - SquishIndexRecord::kSize;
  StepTo(prev, index_file_ && prev >= 0);
}

// To the index record at pos when there is one, else to no message.
void SquishBase::StepTo(int64_t pos, bool there) {
  if (!there) {
    NoPosition();
    return;
  }
  index_pos_ = pos;
  ReadIndexRecord(cur_index_, index_pos_);
  SetMsgNum(static_cast<int32_t>(cur_index_.IndexNum));
}

void SquishBase::NoPosition() {
  SetMsgNum(0);
  index_pos_ = 0;
}

bool SquishBase::HasMsg() {
  return GetMsgNum() != 0;
}

int32_t SquishBase::GetMsgPos() {
  return index_pos_ <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(index_pos_) : -1;
}

// A negative position is no record (a seek would silently read the first).
void SquishBase::SetMsgPos(int32_t pos) {
  index_pos_ = pos;
  if (index_file_ && pos >= 0) {
    ReadIndexRecord(cur_index_, pos);
    if (index_file_->Status() == StreamOk) {
      SetMsgNum(static_cast<int32_t>(cur_index_.IndexNum));
      return;
    }
    index_file_->Reset();
  }
  NoPosition();
}

// Where a created message's index record goes: the end of the index, or the
// place of a zero record at the end, alone or behind a real one. That is what
// an interrupted DeleteMsg leaves before its truncation, and a walk would stop
// at it and never reach a record behind it.
int64_t SquishBase::NewRecordPos(int64_t index_size) {
  if (index_size < SquishIndexRecord::kSize) return index_size;
  SquishIndexRecord last;
  SquishIndexRecord before_last;
  before_last.IndexNum = 1;
  if (index_size >= 2 * SquishIndexRecord::kSize)
    ReadIndexRecord(before_last, index_size - 2 * SquishIndexRecord::kSize);
  ReadIndexRecord(last, index_size - SquishIndexRecord::kSize);
  const bool zero_last = index_file_->Status() == StreamOk && last.IndexNum == 0 &&
                         last.FrameOffset == 0 && before_last.IndexNum != 0;
  index_file_->Reset();
  return zero_last ? index_size - SquishIndexRecord::kSize : index_size;
}

// The index record of the current number: the one at the index position
// when it is there, else the one a search finds (the position moves to it).
bool SquishBase::FindCurrentRecord(int64_t index_size, SquishIndexRecord& rec) {
  if (GetMsgNum() <= 0) return false;
  if (index_pos_ >= 0 && index_pos_ + SquishIndexRecord::kSize <= index_size) {
    ReadIndexRecord(rec, index_pos_);
    if (index_file_->Status() == StreamOk && rec.IndexNum == static_cast<uint32_t>(GetMsgNum()))
      return true;
  }
  int64_t pos = 0;
  if (!FindIndexRecord(false, pos, rec, GetMsgNum()) || index_file_->Status() != StreamOk)
    return false;
  index_pos_ = pos;
  return true;
}

// Later records move one record towards the start. The last record's old
// place is overwritten with a zero record in the same write, so that until
// the truncation a reader's walk ends there instead of meeting the last
// message twice. A tail longer than one write can hold moves in pieces, in
// order, so an interruption between them repeats a record and never loses
// one.
void SquishBase::RemoveIndexRecord(int64_t index_size) {
  if (!SaveBeforeWrite(true, index_pos_, index_size - index_pos_)) return;
  std::vector<uint8_t> tail = ReadIndexTail(index_pos_ + SquishIndexRecord::kSize, index_size);
  tail.resize(tail.size() + SquishIndexRecord::kSize, 0);
  std::size_t done = 0;
  index_file_->Seek64(index_pos_);
  while (done < tail.size() && index_file_->Status() == StreamOk) {
    const auto n = static_cast<uint16_t>(std::min<std::size_t>(tail.size() - done, kIndexChunk));
    index_file_->Write(tail.data() + done, n);
    done += n;
  }
  index_file_->Seek64(index_size - SquishIndexRecord::kSize);
  index_file_->Truncate();
  if (index_file_->Status() != StreamOk) {
    NoteWriteFailure(*index_file_);
    index_file_->Reset();
  }
}

// The index records from the byte offset from up to index_size.
std::vector<uint8_t> SquishBase::ReadIndexTail(int64_t from, int64_t index_size) {
  std::vector<uint8_t> tail;
  if (from >= index_size) return tail;
  tail.resize(static_cast<std::size_t>(index_size - from));
  std::size_t done = 0;
  index_file_->Seek64(from);
  while (done < tail.size()) {
    const auto n = static_cast<uint16_t>(std::min<std::size_t>(tail.size() - done, kIndexChunk));
    index_file_->Read(tail.data() + done, n);
    done += n;
  }
  return tail;
}

}  // namespace kw
