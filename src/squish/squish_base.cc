// SquishBase: opening, index navigation, loading and storing messages, the
// frame chains and the last-read file.
//
// Choices made where damaged bases or unusual calls would otherwise do harm:
// - A control line longer than 16383 characters is cut there when loaded
//   (the rest of it, up to the next byte 1, is dropped). Storing therefore
//   refuses a message with a longer leading control line (false, "(sq) data
//   problems", nothing written) instead of storing what would read back cut.
//   Body lines of any length are stored and read whole.
// - The text area of a loaded message ends at the end of the data file,
//   however much MsgLength claims (its last byte is dropped as always);
//   nothing past the file is invented or allocated.
// - Before a frame is placed at the end of the data file and before it is
//   written, the data stream's failed status (from a short read of a damaged
//   neighbour, say) is cleared; a frame never lands inside the base header.
// - The first-fit walk of the free chain stops after as many steps as the
//   data file could hold frames, and at the first frame that is not a
//   readable free frame: a looping or damaged free chain never makes a store
//   endless or reuse a live message's frame.
// - Neighbour frames are linked only when they carry the frame id, so a
//   damaged link never overwrites 28 bytes of some message's contents.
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
// - CreateBase never empties, replaces or writes through an existing file
//   (see CreateFiles): over a whole base it opens that base; over an
//   incomplete one it fails, nothing changed.
// - Base files that are directories, FIFOs or sockets are refused at open;
//   a base with a device for a file, or a data file shorter than the base
//   header, opens for reading only and refuses every write.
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
// - CloseBase writes the base header only when it changed, so reading a base
//   leaves its files untouched.
// - GetFrom, GetTo and GetSubj read no further than their field: a name that
//   fills all of its bytes without a NUL is returned whole and never runs on
//   into the next field.
// - A user number without an entry of its own (negative, or with an entry
//   beyond 2 GiB) reads as 0 and is never stored: a seek clamped to 0 would
//   read or overwrite user 0's pointer instead.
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
#include "squish/squish_base.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

#include "msgbase/errors.h"
#include "msgbase/files.h"
#include "msgbase/le.h"
#include "msgbase/text.h"
#include "msgbase/text_scan.h"
#include "platform/fs.h"

namespace kw {

namespace {

constexpr uint32_t kShare = ShareDenyWrite;
constexpr int32_t kLineBufSize = 16384;
constexpr int32_t kCopyChunk = 32768;
// Records per read of the index search: as many as one stream Read moves;
// the index is also moved in pieces of that many records.
constexpr int32_t kSearchChunkRecords = kMaxTransfer / SquishIndexRecord::kSize;
constexpr std::size_t kIndexChunk = kSearchChunkRecords * SquishIndexRecord::kSize;

std::string FieldToStr(const char* p, std::size_t n) {
  std::size_t len = 0;
  while (len < n && p[len] != '\0')
    ++len;
  return std::string(p, len);
}

void SetField(char* dst, std::size_t dst_size, const std::string& s, std::size_t max_chars) {
  StrPCopy(dst, dst_size, std::string_view(s).substr(0, max_chars));
}

// The largest size the data and index files may reach by a store: frame
// offsets and EndOfData are 32-bit fields.
constexpr int64_t kMaxFileSize = 0xFFFFFFFF;

bool FitsOffset(uint32_t pos) {
  return pos >= static_cast<uint32_t>(kSqBaseHeaderSize);
}

// Writes count bytes in pieces that a stream Write can take.
void WriteAll(StreamBase& s, const uint8_t* p, std::size_t count) {
  WriteFully(s, p, count);
}

// Copies in pieces of up to 32768 bytes through buf, which grows as needed
// and is kept by the caller for the next copy.
void CopyStream(StreamBase& dst, StreamBase& src, int64_t count, std::vector<uint8_t>& buf) {
  const auto need = static_cast<std::size_t>(std::min<int64_t>(count, kCopyChunk));
  if (buf.size() < need) buf.resize(need);
  while (count > 0) {
    const auto n = static_cast<uint16_t>(std::min<int64_t>(count, kCopyChunk));
    src.Read(buf.data(), n);
    dst.Write(buf.data(), n);
    count -= n;
  }
}

// The control area as text lines, split at every byte 1: each line is its
// bytes up to the next byte 1 without NULs, at most 16383 of them, ended by
// a CR; a line that would be empty is no line.
void ControlAreaLines(std::string_view area, std::string& lines) {
  lines.clear();
  constexpr std::size_t kLineMax = kLineBufSize - 1;
  std::size_t line_len = 0;
  const char* c = area.data();
  const std::size_t size = area.size();
  std::size_t i = 0;
  while (i < size) {
    const void* mark = std::memchr(c + i, 0x01, size - i);
    const std::size_t end =
        mark != nullptr ? static_cast<std::size_t>(static_cast<const char*>(mark) - c) : size;
    while (i < end) {
      const void* nul = std::memchr(c + i, 0, end - i);
      const std::size_t stop =
          nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - c) : end;
      const std::size_t take = std::min(stop - i, kLineMax - line_len);
      lines.append(c + i, take);
      line_len += take;
      i = nul != nullptr ? stop + 1 : stop;
    }
    if (end == size) break;
    if (line_len > 0) lines.push_back('\r');
    lines.push_back('\x01');
    line_len = 1;
    i = end + 1;
  }
  if (line_len > 0) lines.push_back('\r');
}

}  // namespace

// What a base file's name stands for on disk: nothing, an ordinary file (of
// that size), a device, or something else (a directory, FIFO, socket, or
// with follow false a symbolic link); kUnknown when it cannot be examined.
SquishBase::FileProbe SquishBase::ProbeFile(const std::string& name, bool follow) {
  platform::FileInfo info;
  int err = 0;
  const std::string os = platform::ResolveCase(name);
  if (!platform::CurrentFileSystem().Stat(os, follow, info, err)) {
    if (err == ENOENT) return {FileKind::kAbsent, 0, 0};
    return {FileKind::kUnknown, 0, err};
  }
  if (info.is_dir || info.is_fifo) return {FileKind::kOther, 0, 0};
  if (info.is_special) return {FileKind::kDevice, 0, 0};
  return {FileKind::kRegular, info.size, 0};
}

SquishBase::~SquishBase() {
  SquishBase::CloseMsg();
  SquishBase::CloseBase();
}

void SquishBase::SetBaseName(const std::string& path) {
  if (!path.empty() && path.back() == '.') {
    SetPath(path);
  } else {
    SetPath(path + ".");
  }
}

bool SquishBase::BaseExists(const std::string& path) {
  SetBaseName(path);
  return FileExists(path_ + "sqd") && FileExists(path_ + "sqi");
}

bool SquishBase::OpenBase(const std::string& path) {
  if (IsOpen()) CloseBase();
  SetBaseName(path);
  if (!FileExists(path_ + "sqd")) {
    SetError(kErrSqAbsentSqd);
    return false;
  }
  if (!FileExists(path_ + "sqi")) {
    SetError(kErrSqAbsentSqi);
    return false;
  }
  if (OpenFiles()) {
    SetOpen(true);
    return true;
  }
  DropFiles();
  return false;
}

// Both files of an existing base opened and its header read; false with the
// error code as OpenBase fails. A base file that is a directory, FIFO or
// socket is refused before anything is opened (a FIFO would block the first
// read for good); a base with a device for a file is opened for reading
// only, every write refused before anything is written (a message "stored"
// into /dev/null would be lost with success, one into /dev/full would leave
// the other files changed). A data
// file too short to hold the base header is opened for reading only: every
// write is refused ("(sq) base header problems" from CreateMsg), since a
// store would put a header of zeros and a frame over whatever the file
// holds.
bool SquishBase::OpenFiles() {
  data_file_.reset();
  index_file_.reset();
  const FileProbe data = ProbeFile(path_ + "sqd", /*follow=*/true);
  if (data.kind != FileKind::kRegular && data.kind != FileKind::kDevice) {
    SetError(kErrSqOpenSqd);
    SetSysErrno(data.err);
    return false;
  }
  const FileProbe index = ProbeFile(path_ + "sqi", /*follow=*/true);
  if (index.kind != FileKind::kRegular && index.kind != FileKind::kDevice) {
    SetError(kErrSqOpenSqi);
    SetSysErrno(index.err);
    return false;
  }
  header_whole_ = data.size >= kSqBaseHeaderSize;
  plain_files_ = data.kind == FileKind::kRegular && index.kind == FileKind::kRegular;
  const uint32_t access = IsReadOnly() ? OpenRead : OpenReadWrite;
  data_file_ = NewFileStream(kShare | access, path_ + "sqd");
  if (!data_file_ || data_file_->Status() != StreamOk) {
    SetError(kErrSqOpenSqd);
    if (data_file_) SetSysErrno(data_file_->LastErrno());
    return false;
  }
  index_file_ = NewFileStream(kShare | access, path_ + "sqi");
  if (!index_file_ || index_file_->Status() != StreamOk) {
    SetError(kErrSqOpenSqi);
    if (index_file_) SetSysErrno(index_file_->LastErrno());
    return false;
  }
  data_file_->Read(disk_hdr_.data(), SquishBaseHeader::kSize);
  base_hdr_.Decode(disk_hdr_.data());
  return true;
}

bool SquishBase::CreateBase(const std::string& path) {
  if (IsReadOnly()) {
    SetError(kErrSqCreateSqd);
    return false;
  }
  if (IsOpen()) CloseBase();
  SetBaseName(path);
  ForceDirs(ExtractDir(path));
  if (CreateFiles()) {
    SetOpen(true);
    return true;
  }
  DropFiles();
  return false;
}

// Creating never empties, truncates or replaces a file, and never writes
// through a symbolic link. The base comes into being in this order:
//   1. the index file, created empty and exclusively (an empty index that is
//      already there is taken as it is: it holds no message);
//   2. the data file's header, written to a new file of a name of its own
//      in the same directory (Path + "sqd-new-" and a random number);
//   3. that file renamed to the data file's name, never replacing one.
// The data file is the mark that the base exists, and it appears whole, in
// one rename, after the index is there. A creation cut off anywhere leaves
// no base (at most an empty index file and a data file under its temporary
// name, 256 bytes that hold no message, which no later creation touches) or
// the whole empty base. The next creation goes on from an empty index alone.
// When the rename finds a data file in place, another program created the
// base meanwhile, and that base is opened; so is a whole base found at the
// start. A base found incomplete (an index with records but no data file, a
// data file without its index, a data file without a whole header) or with
// a file that is not an ordinary one is refused, nothing changed.
bool SquishBase::CreateFiles() {
  data_file_.reset();
  index_file_.reset();
  const std::string sqd = path_ + "sqd";
  const std::string sqi = path_ + "sqi";
  for (int round = 0; round < 8; ++round) {
    // The index is looked at first: it is made before the data file, and
    // records only ever follow the data file, so an index seen with records
    // and a data file seen missing after it is an incomplete base, not
    // another creator's work in progress.
    FileProbe index = ProbeFile(sqi, /*follow=*/false);
    const FileProbe data = ProbeFile(sqd, /*follow=*/false);
    if (data.kind == FileKind::kRegular && index.kind == FileKind::kAbsent)
      index = ProbeFile(sqi, /*follow=*/false);  // both made between the looks
    if (data.kind != FileKind::kAbsent && data.kind != FileKind::kRegular) {
      SetError(kErrSqCreateSqd);
      SetSysErrno(data.err);
      return false;
    }
    if (index.kind != FileKind::kAbsent && index.kind != FileKind::kRegular) {
      SetError(kErrSqCreateSqi);
      SetSysErrno(index.err);
      return false;
    }
    if (data.kind == FileKind::kRegular) {
      if (index.kind == FileKind::kAbsent) {
        SetError(kErrSqAbsentSqi);
        return false;
      }
      if (data.size < kSqBaseHeaderSize) {
        SetError(kErrSqBaseHeader);
        return false;
      }
      return OpenFiles();
    }
    if (index.kind == FileKind::kRegular && index.size != 0) {
      SetError(kErrSqAbsentSqd);
      return false;
    }
    if (index.kind == FileKind::kAbsent) {
      auto made = NewExclusiveFileStream(sqi);
      if (made->Status() != StreamOk) {
        if (made->LastErrno() == EEXIST) continue;  // made meanwhile: look again
        SetError(kErrSqCreateSqi);
        SetSysErrno(made->LastErrno());
        return false;
      }
    }
    int err = 0;
    const PlaceResult placed = PlaceDataFile(sqd, err);
    if (placed == PlaceResult::kFailed) {
      SetError(kErrSqCreateSqd);
      SetSysErrno(err);
      return false;
    }
    // Placed here or by another creator: either way the base is whole now.
  }
  SetError(kErrSqCreateSqd);
  return false;
}

// A number for a temporary name: random where the system gives randomness
// (std::random_device may throw, say without a free descriptor), else from
// the clock. A name that exists already is simply not taken, so the number
// needs no more than to differ from one creator to the next most of the time.
uint64_t SquishBase::TempNumber() {
  static uint64_t sequence = 0;
  uint64_t n =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
      (++sequence * 0x9E3779B97F4A7C15ull);
  try {
    std::random_device random;
    n ^= (static_cast<uint64_t>(random()) << 32) ^ random();
  } catch (...) {
    // the clock and the sequence it is
  }
  return n;
}

// Steps 2 and 3 of the creation: the header in a file of its own, renamed to
// sqd without replacing anything. kTaken when another data file was there
// first; the temporary file is removed in every case but success.
SquishBase::PlaceResult SquishBase::PlaceDataFile(const std::string& sqd, int& err) {
  std::unique_ptr<FileStream> temp;
  std::string temp_name;
  for (int tries = 0; tries < 8; ++tries) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(TempNumber()));
    temp_name = path_ + "sqd-new-" + suffix;
    temp = NewExclusiveFileStream(temp_name);
    if (temp->Status() == StreamOk || temp->LastErrno() != EEXIST) break;
  }
  if (temp->Status() != StreamOk) {
    err = temp->LastErrno();
    return PlaceResult::kFailed;
  }
  base_hdr_ = SquishBaseHeader::NewBase(std::string_view(path_).substr(0, path_.size() - 1));
  base_hdr_.Encode(disk_hdr_.data());
  temp->Write(disk_hdr_.data(), SquishBaseHeader::kSize);
  temp->Flush();
  const bool written = temp->Status() == StreamOk;
  err = temp->LastErrno();
  temp.reset();
  int remove_err = 0;
  if (!written) {
    (void)platform::RemoveFile(temp_name, remove_err);
    return PlaceResult::kFailed;
  }
  if (platform::RenameFile(temp_name, sqd, /*replace=*/false, err)) return PlaceResult::kPlaced;
  (void)platform::RemoveFile(temp_name, remove_err);
  if (err == EEXIST) return PlaceResult::kTaken;
  return PlaceResult::kFailed;
}

// After a failed open or creation: no files and no path.
void SquishBase::DropFiles() {
  data_file_.reset();
  index_file_.reset();
  SetPath("");
}

void SquishBase::CloseBase() {
  if (!IsOpen()) return;
  SetOpen(false);
  if (!IsReadOnly() && data_file_) {
    std::array<uint8_t, SquishBaseHeader::kSize> now{};
    base_hdr_.Encode(now.data());
    if (now != disk_hdr_) {
      WriteLock lock(data_file_.get());
      if (Locked(lock)) {
        RefreshBaseHeader();
        WriteBaseHeader();
      }
    }
  }
  data_file_.reset();
  index_file_.reset();
}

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

// Loading up to the text: the headers, then the control area and its lines.
// The buffers are kept for the next message.
bool SquishBase::LoadFrame() {
  ForgetLoaded();
  if (!data_file_ || !ReadMessageHeaders()) return false;
  const uint32_t control_length = cur_frame_.ControlLength;
  if (control_buf_.size() < control_length) control_buf_.resize(control_length);
  if (control_length > 0)
    data_file_->Read(control_buf_.data(), static_cast<uint16_t>(control_length));
  ControlAreaLines(
      std::string_view(reinterpret_cast<const char*>(control_buf_.data()), control_length),
      lines_buf_);
  return true;
}

// The frame header at the current index record's offset and the message
// header after it. A frame that is not a message frame, or claims more
// control information than a frame can hold, is "(sq) grunged frame".
bool SquishBase::ReadMessageHeaders() {
  if (!ReadFrameHeader(cur_frame_, cur_index_.FrameOffset)) return false;
  frame_pos_ = cur_index_.FrameOffset;
  if (cur_frame_.FrameId != kSqFrameId || cur_frame_.FrameType != FrameTypeMessage) {
    SetError(kErrSqGrungedFrame);
    return false;
  }
  uint8_t mh[SquishMsgHeader::kSize];
  data_file_->Read(mh, sizeof mh);
  msg_hdr_.Decode(mh);
  if (cur_frame_.ControlLength > kSqMaxControlLength) {
    SetError(kErrSqGrungedFrame);
    return false;
  }
  return true;
}

// The text area without its last byte, cut at the end of the data file.
int64_t SquishBase::BodyCount() {
  int64_t count = static_cast<int64_t>(static_cast<int32_t>(cur_frame_.MsgLength)) -
                  kSqMsgHeaderSize - cur_frame_.ControlLength - 1;
  if (count <= 0) return 0;
  const int64_t here = data_file_->GetPos64();
  const int64_t size = data_file_->GetSize64();
  const int64_t in_file = (here < 0 || size < 0) ? 0 : size - here;
  return std::max<int64_t>(std::min(count + 1, in_file) - 1, 0);
}

bool SquishBase::LoadMsg(bool with_body) {
  CloseMsg();
  if (!LoadFrame()) return false;
  SetText(NewText());
  WriteAll(*text_, reinterpret_cast<const uint8_t*>(lines_buf_.data()), lines_buf_.size());
  if (with_body) {
    const int64_t count = BodyCount();
    if (count > 0) CopyStream(*text_, *data_file_, count, copy_buf_);
  }
  text_->Seek(0);
  is_new_ = false;
  MarkLoaded();
  return true;
}

bool SquishBase::OpenMsg() {
  return LoadMsg(true);
}

bool SquishBase::OpenMsgHeader() {
  return LoadMsg(false);
}

bool SquishBase::CloseMsg() {
  if (text_ == nullptr) return false;
  SetText(nullptr);
  return true;
}

int32_t SquishBase::GetHighMsg() {
  return static_cast<int32_t>(base_hdr_.NextMsgNum - 1u);
}

int32_t SquishBase::GetMsgCount() {
  return static_cast<int32_t>(base_hdr_.MessageCount);
}

void SquishBase::GetFrom(std::string& s) {
  s = FieldToStr(msg_hdr_.FromName, sizeof msg_hdr_.FromName);
}

void SquishBase::GetTo(std::string& s) {
  s = FieldToStr(msg_hdr_.ToName, sizeof msg_hdr_.ToName);
}

void SquishBase::GetSubj(std::string& s) {
  s = FieldToStr(msg_hdr_.Subject, sizeof msg_hdr_.Subject);
}

void SquishBase::GetOrigAddr(FtnAddress& a) {
  ClearedOrigAddr(a);
}

void SquishBase::GetDestAddr(FtnAddress& a) {
  ClearedDestAddr(a);
}

void SquishBase::GetAddrs(FtnAddress& orig, FtnAddress& dest) {
  ClearedAddrs(orig, dest);
}

void SquishBase::SetFrom(const std::string& s) {
  SetField(msg_hdr_.FromName, sizeof msg_hdr_.FromName, s, kSqNameChars);
}

void SquishBase::SetTo(const std::string& s) {
  SetField(msg_hdr_.ToName, sizeof msg_hdr_.ToName, s, kSqNameChars);
}

void SquishBase::SetSubj(const std::string& s) {
  SetField(msg_hdr_.Subject, sizeof msg_hdr_.Subject, s, kSqSubjectChars);
}

bool SquishBase::TestAttr(uint32_t attr) {
  const uint32_t bit = SquishAttrBit(attr);
  return bit != 0 && (msg_hdr_.MsgAttr & bit) != 0;
}

void SquishBase::SetAttr(uint32_t attr, bool on) {
  const uint32_t bit = SquishAttrBit(attr);
  if (bit == 0) return;
  if (on) {
    msg_hdr_.MsgAttr |= bit;
  } else {
    msg_hdr_.MsgAttr &= ~bit;
  }
}

void SquishBase::GetDateWritten(DateTimeRec& dt) {
  msg_hdr_.WrittenStamp.ToDateTime(dt);
}

void SquishBase::GetDateArrived(DateTimeRec& dt) {
  msg_hdr_.ArrivedStamp.ToDateTime(dt);
}

void SquishBase::SetDateWritten(const DateTimeRec& dt) {
  msg_hdr_.WrittenStamp.FromDateTime(dt);
}

void SquishBase::SetDateArrived(const DateTimeRec& dt) {
  msg_hdr_.ArrivedStamp.FromDateTime(dt);
}

bool SquishBase::IsRead() {
  return (msg_hdr_.MsgAttr & SquishRead) != 0;
}

void SquishBase::SetRead(bool on) {
  if (on) {
    msg_hdr_.MsgAttr |= SquishRead;
  } else {
    msg_hdr_.MsgAttr &= ~SquishRead;
  }
}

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

int32_t SquishBase::GetLastRead(int32_t user) {
  if (user < 0 || ProbeFile(path_ + "sql", /*follow=*/true).kind == FileKind::kOther) return 0;
  auto f = NewFileStream(kShare | OpenRead, path_ + "sql");
  if (!f || f->Status() != StreamOk) return 0;
  const int64_t offset = static_cast<int64_t>(user) * kSqLastReadSize;
  if (offset + kSqLastReadSize > f->GetSize()) return 0;
  uint8_t buf[kSqLastReadSize];
  f->Seek(static_cast<int32_t>(offset));
  f->Read(buf, sizeof buf);
  return LoadI32(buf);
}

// An existing last-read file that cannot be opened for writing is left
// alone: creating it anew would empty every other user's pointer.
void SquishBase::SetLastRead(int32_t user, int32_t value) {
  // Not for a base whose files refuse writes (a device, a cut header).
  if (IsReadOnly() || path_.empty() || user < 0 || !plain_files_ || !header_whole_) return;
  const int64_t offset = static_cast<int64_t>(user) * kSqLastReadSize;
  if (offset > std::numeric_limits<int32_t>::max() - kSqLastReadSize) return;
  WriteLock lock(data_file_.get());
  if (!Locked(lock)) return;
  const std::string name = path_ + "sql";
  // Only an ordinary file is written, and a missing one is created new.
  const FileKind kind = ProbeFile(name, /*follow=*/true).kind;
  if (kind != FileKind::kRegular && kind != FileKind::kAbsent) return;
  auto f = NewFileStream(kShare | OpenWrite, name);
  if (!f || f->Status() != StreamOk) {
    if (FileExists(name)) return;
    f = NewExclusiveFileStream(name);
    if (!f || f->Status() != StreamOk) return;
  }
  uint8_t buf[kSqLastReadSize];
  StoreI32(buf, value);
  f->Seek(static_cast<int32_t>(offset));
  f->Write(buf, sizeof buf);
}

}  // namespace kw
