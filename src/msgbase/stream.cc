// Streams: the generic copy, the disk-file stream over the platform layer and
// the in-memory stream made of a chain of blocks.
//
// A FileStream opened with OpenRead on an ordinary file sees the file as it
// was when opened: its size is taken then, and reads are served from a
// window of up to 64 KiB filled by positioned reads, so that a scan makes
// one system call per window instead of one per field. Seeks and sizes need
// no system call. Bytes, Status, positions and sizes are those of the
// unbuffered stream (short reads at the end of the file included); only
// bytes another program appends or changes after the open go unseen. Every
// other FileStream (any other mode, FIFOs, devices) is unbuffered.
//
// FileStream positions are 64-bit: Seek64, GetPos64 and GetSize64 address
// the whole file, and Read and Write work at any position. The 32-bit forms
// are the same below 2 GiB; beyond it GetPos and GetSize give 2147483647.
//
// MemoryStream beyond the rules it shares with the other streams:
// - every byte between Size and Capacity reads as zero: new blocks are zeroed
//   and Truncate clears what it cuts off, so a gap left by writing past the
//   end reads as zeros, as it does in a file;
// - a Read that runs past the last block fills the rest of the caller's
//   buffer with zeros;
// - at a negative position a Read copies nothing (the buffer is zero-filled)
//   and a Write stores nothing; Truncate at a negative position cuts the
//   stream to length 0;
// - a Write that would end at or beyond 2147475456 bytes (the largest
//   capacity a signed 32-bit size can describe) stores nothing.
#include "msgbase/stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/fs.h"

namespace kw {
namespace {

constexpr int64_t kMaxPos = std::numeric_limits<int32_t>::max();
constexpr std::size_t kReadWindow = 64 * 1024;
// Windows start at a multiple of this, so a read a little before the last
// one (a header field, then the header) stays inside the window.
constexpr int64_t kWindowAlign = 4096;
// SetCapacity rounds a request up to the next multiple strictly above it; a
// request at or beyond this would need a capacity that does not fit.
constexpr int64_t kMemoryLimit = int64_t{MemoryStream::kMaxSize} + 1;

// SetReadWindowForTesting's size; 0 for the default.
std::atomic<std::size_t> g_window_limit{0};

void ZeroFill(void* buf, std::size_t count) {
  if (count > 0) std::memset(buf, 0, count);
}

}  // namespace

StreamBase::StreamBase(uint32_t mode, std::string name) : mode_(mode), name_(std::move(name)) {}

void StreamBase::Seek64(int64_t pos) {
  Seek(static_cast<int32_t>(std::clamp<int64_t>(pos, INT32_MIN, kMaxPos)));
}

int64_t StreamBase::GetPos64() {
  return GetPos();
}

int64_t StreamBase::GetSize64() {
  return GetSize();
}

void StreamBase::CopyFrom(StreamBase& src, int32_t count) {
  uint8_t buffer[1024];
  while (count > 0) {
    const auto n = static_cast<uint16_t>(std::min<int32_t>(count, sizeof buffer));
    src.Read(buffer, n);
    Write(buffer, n);
    count -= n;
  }
}

void ReadFully(StreamBase& s, void* buf, std::size_t count, std::size_t piece) {
  auto* p = static_cast<uint8_t*>(buf);
  while (count > 0) {
    const std::size_t n = std::min(count, piece);
    s.Read(p, static_cast<uint16_t>(n));
    p += n;
    count -= n;
  }
}

void WriteFully(StreamBase& s, const void* buf, std::size_t count, std::size_t piece) {
  const auto* p = static_cast<const uint8_t*>(buf);
  while (count > 0) {
    const std::size_t n = std::min(count, piece);
    s.Write(p, static_cast<uint16_t>(n));
    p += n;
    count -= n;
  }
}

// ---- FileStream

FileStream::FileStream(uint32_t mode, std::string name) : StreamBase(mode, std::move(name)) {}

FileStream::~FileStream() {
  platform::CloseFile(fd_);
}

void FileStream::Fail(int32_t status, int err) {
  status_ = status;
  last_errno_ = err;
}

void FileStream::Read(void* buf, uint16_t count) {
  if (status_ != StreamOk) {
    ZeroFill(buf, count);
    return;
  }
  if (count == 0) return;
  // The common case of a buffered read: the bytes lie in the window.
  if (buffered_ && pos_ >= buffer_start_ &&
      static_cast<uint64_t>(pos_ - buffer_start_) + count <= buffer_len_) {
    std::memcpy(buf, buffer_.get() + (pos_ - buffer_start_), count);
    pos_ += count;
    return;
  }
  int err = 0;
  const std::size_t got = buffered_ ? ReadBuffered(static_cast<uint8_t*>(buf), count, err)
                                    : platform::ReadFull(fd_, buf, count, err);
  pos_ += static_cast<int64_t>(got);
  if (err != 0) {
    Fail(StreamError, err);
  } else if (got < count) {
    Fail(StreamReadError, 0);
  } else {
    return;
  }
  ZeroFill(buf, count);
}

std::size_t FileStream::ReadBuffered(uint8_t* out, std::size_t want, int& err) {
  std::size_t got = 0;
  while (got < want) {
    const int64_t at = pos_ + static_cast<int64_t>(got);
    const int64_t window_end = buffer_start_ + static_cast<int64_t>(buffer_len_);
    if (at >= buffer_start_ && at < window_end) {
      const auto n = std::min(want - got, static_cast<std::size_t>(window_end - at));
      std::memcpy(out + got, buffer_.get() + (at - buffer_start_), n);
      got += n;
      continue;
    }
    if (at >= file_size_) break;
    if (!buffer_) {
      buffer_cap_ = static_cast<std::size_t>(std::min<int64_t>(file_size_, WindowLimit()));
      buffer_.reset(static_cast<uint8_t*>(::operator new[](buffer_cap_, std::align_val_t(kWindowPage))));
    }
    int64_t start =
        file_size_ <= static_cast<int64_t>(buffer_cap_)
            ? 0
            : std::min(at - at % kWindowAlign, file_size_ - static_cast<int64_t>(buffer_cap_));
    // A window smaller than the alignment (SetReadWindowForTesting) starts
    // at the byte wanted.
    if (start + static_cast<int64_t>(buffer_cap_) <= at) start = at;
    const auto len = static_cast<std::size_t>(std::min<int64_t>(buffer_cap_, file_size_ - start));
    buffer_start_ = start;
    buffer_len_ = platform::ReadFullAt(fd_, buffer_.get(), len, start, err);
    if (err != 0) {
      buffer_len_ = 0;
      break;
    }
    // The file shrank since the open: nothing more to read here.
    if (start + static_cast<int64_t>(buffer_len_) <= at) break;
  }
  return got;
}

std::size_t FileStream::WindowLimit() const {
  return window_limit_ != 0 ? window_limit_ : kReadWindow;
}

void SetReadWindowForTesting(std::size_t bytes) {
  g_window_limit.store(bytes, std::memory_order_relaxed);
}

// Fills the window so that it holds [at, at + n), which lies in the file
// and is at most the window's size: from the aligned start below at where
// the bytes then still fit, else from at; near the end of the file the
// window ends with the file. False when the read fails or comes back short
// (the window is then empty).
bool FileStream::FillWindowAt(int64_t at, std::size_t n) {
  if (!buffer_) {
    buffer_cap_ = static_cast<std::size_t>(std::min<int64_t>(file_size_, WindowLimit()));
    buffer_.reset(static_cast<uint8_t*>(::operator new[](buffer_cap_, std::align_val_t(kWindowPage))));
  }
  const auto cap = static_cast<int64_t>(buffer_cap_);
  int64_t start = std::min(at - at % kWindowAlign, file_size_ - cap);
  if (start < 0) start = 0;
  if (start + cap < at + static_cast<int64_t>(n)) start = at;
  const auto len = static_cast<std::size_t>(std::min<int64_t>(cap, file_size_ - start));
  int err = 0;
  buffer_start_ = start;
  buffer_len_ = platform::ReadFullAt(fd_, buffer_.get(), len, start, err);
  if (err != 0 || buffer_len_ < len) {
    buffer_len_ = 0;
    return false;
  }
  return true;
}

bool FileStream::View(std::size_t n, const char*& p) {
  if (n == 0 && status_ == StreamOk && buffered_) {
    p = "";
    return true;
  }
  if (!buffered_ || status_ != StreamOk || pos_ < 0 || pos_ > file_size_ ||
      n > static_cast<uint64_t>(file_size_ - pos_) || n > WindowLimit())
    return false;
  const bool inside = pos_ >= buffer_start_ &&
                      static_cast<uint64_t>(pos_ - buffer_start_) + n <= buffer_len_;
  if (!inside && !FillWindowAt(pos_, n)) return false;
  p = reinterpret_cast<const char*>(buffer_.get() + (pos_ - buffer_start_));
  pos_ += static_cast<int64_t>(n);
  return true;
}

void FileStream::Write(const void* buf, uint16_t count) {
  if (status_ != StreamOk || count == 0) return;
  int err = 0;
  const std::size_t put = platform::WriteFull(fd_, buf, count, err);
  pos_ += static_cast<int64_t>(put);
  if (put == count) return;
  // A write refused outright is the system's refusal; one that stored part of
  // the buffer stored fewer bytes than asked.
  Fail(put == 0 && err != 0 ? StreamError : StreamWriteError, err);
}

void FileStream::Seek(int32_t pos) {
  Seek64(pos);
}

void FileStream::Seek64(int64_t pos) {
  if (status_ != StreamOk) return;
  const int64_t target = pos < 0 ? 0 : pos;
  int err = 0;
  if (buffered_) {
    pos_ = target;
    return;
  }
  if (!platform::SeekFile(fd_, target, err)) {
    Fail(StreamError, err);
    return;
  }
  pos_ = target;
}

int32_t FileStream::GetPos() {
  return static_cast<int32_t>(std::min(GetPos64(), kMaxPos));
}

int64_t FileStream::GetPos64() {
  if (status_ != StreamOk) return -1;
  if (fd_ < 0) {
    Fail(StreamError, EBADF);
    return -1;
  }
  return pos_;
}

int32_t FileStream::GetSize() {
  return static_cast<int32_t>(std::min(GetSize64(), kMaxPos));
}

int64_t FileStream::GetSize64() {
  if (status_ != StreamOk) return -1;
  if (buffered_) return file_size_;
  int64_t size = 0;
  int err = 0;
  if (!platform::FileSize(fd_, size, err)) {
    Fail(StreamError, err);
    return -1;
  }
  return size;
}

void FileStream::Flush() {}

void FileStream::Truncate() {
  if (status_ != StreamOk) return;
  int err = 0;
  if (!platform::TruncateFile(fd_, pos_, err)) Fail(StreamError, err);
}

void FileStream::Reset() {
  status_ = StreamOk;
}

bool FileStream::TryLockFirstByte(bool& busy) {
  busy = false;
  if (lock_depth_ > 0) {
    ++lock_depth_;
    return true;
  }
  if (fd_ < 0) return false;
  int err = 0;
  switch (platform::TryLockFirstByte(fd_, err)) {
    case platform::LockResult::kLocked:
      lock_depth_ = 1;
      return true;
    case platform::LockResult::kBusy:
      busy = true;
      return false;
    case platform::LockResult::kFailed:
      break;
  }
  last_errno_ = err;
  return false;
}

void FileStream::UnlockFirstByte() {
  if (lock_depth_ == 0) return;
  if (--lock_depth_ == 0) platform::UnlockFirstByte(fd_);
}

namespace {

// The access that the low byte of a stream mode word asks for; false for a
// value that names none.
bool AccessOfMode(uint32_t mode, platform::Access& access) {
  switch (mode & 0xFF) {
    case OpenCreate:
      access = platform::Access::kCreate;
      return true;
    case OpenReadWrite:
      access = platform::Access::kReadWrite;
      return true;
    case OpenRead:
      access = platform::Access::kRead;
      return true;
    case OpenWrite:
      access = platform::Access::kWrite;
      return true;
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<FileStream> NewFileStream(uint32_t mode, const std::string& name) {
  platform::Access access;
  if (!AccessOfMode(mode, access)) return nullptr;
  std::unique_ptr<FileStream> stream(new FileStream(mode, name));
  int err = 0;
  stream->fd_ = platform::OpenFile(name, access, err);
  if (stream->fd_ < 0) {
    stream->Fail(StreamInitError, err);
  } else if (access == platform::Access::kRead) {
    stream->buffered_ = platform::RegularFileSize(stream->fd_, stream->file_size_);
    stream->window_limit_ = g_window_limit.load(std::memory_order_relaxed);
  }
  return stream;
}

std::unique_ptr<FileStream> NewExclusiveFileStream(const std::string& name) {
  std::unique_ptr<FileStream> stream(new FileStream(OpenCreate, name));
  int err = 0;
  stream->fd_ = platform::OpenFile(name, platform::Access::kCreateNew, err, /*resolve_case=*/false);
  if (stream->fd_ < 0) stream->Fail(StreamInitError, err);
  return stream;
}

std::unique_ptr<FileStream> NewRegularFileStream(uint32_t mode, const std::string& name,
                                                 bool resolve_case) {
  platform::Access access;
  if (!AccessOfMode(mode, access)) return nullptr;
  std::unique_ptr<FileStream> stream(new FileStream(mode, name));
  int err = 0;
  stream->fd_ = platform::OpenRegularFile(name, access, err, resolve_case);
  if (stream->fd_ < 0) {
    stream->Fail(StreamInitError, err);
  } else if (access == platform::Access::kRead) {
    stream->buffered_ = platform::RegularFileSize(stream->fd_, stream->file_size_);
    stream->window_limit_ = g_window_limit.load(std::memory_order_relaxed);
  }
  return stream;
}

std::unique_ptr<FileStream> AdoptRegularFile(uint32_t mode, const std::string& name, int fd,
                                             int64_t size) {
  std::unique_ptr<FileStream> stream(new FileStream(mode, name));
  stream->fd_ = fd;
  if ((mode & 0xFF) == OpenRead) {
    stream->buffered_ = true;
    stream->file_size_ = size;
  }
  return stream;
}

// ---- MemoryStream

MemoryStream::MemoryStream() : blocks_(std::make_unique<Block>()) {}

MemoryStream::~MemoryStream() {
  // Unlink iteratively so a long chain does not recurse through destructors.
  std::unique_ptr<Block> b = std::move(blocks_);
  while (b)
    b = std::move(b->next);
}

int MemoryStream::BlockCount() const {
  int n = 0;
  for (const Block* b = blocks_.get(); b != nullptr; b = b->next.get())
    ++n;
  return n;
}

int32_t MemoryStream::BlockSize(int index) const {
  if (index < 0) return -1;
  const Block* b = blocks_.get();
  for (int i = 0; b != nullptr && i < index; ++i)
    b = b->next.get();
  return b ? b->size : -1;
}

const uint8_t* MemoryStream::Contiguous() const {
  return size_ > 0 && size_ <= blocks_->size ? blocks_->data.get() : nullptr;
}

MemoryStream::Block* MemoryStream::LastBlock() {
  Block* b = blocks_.get();
  while (b->next)
    b = b->next.get();
  return b;
}

// A block keeps its memory when it shrinks or grows within it; the bytes it
// gives up are cleared, so everything past its size stays zero.
void MemoryStream::Resize(Block* b, int32_t size) {
  if (b->data && size <= b->allocated) {
    if (size < b->size)
      std::memset(b->data.get() + size, 0, static_cast<std::size_t>(b->size - size));
    b->size = size;
    return;
  }
  auto data = std::make_unique<uint8_t[]>(static_cast<std::size_t>(size));
  if (b->size > 0 && size > 0) std::memcpy(data.get(), b->data.get(), std::min(b->size, size));
  b->data = std::move(data);
  b->size = size;
  b->allocated = size;
}

void MemoryStream::Clear() {
  Block* first = blocks_.get();
  if (first->data && size_ > 0)
    std::memset(first->data.get(), 0, static_cast<std::size_t>(std::min(size_, first->size)));
  std::unique_ptr<Block> rest = std::move(first->next);
  while (rest)
    rest = std::move(rest->next);
  first->size = 0;
  position_ = 0;
  capacity_ = 0;
  size_ = 0;
}

void MemoryStream::SetCapacity(int32_t n) {
  if (n < 0) n = 0;
  n = (n / kBlockSize + 1) * kBlockSize;
  while (capacity_ < n) {
    Block* last = LastBlock();
    const int32_t d = std::min(n - capacity_, kBlockSize);
    if (last->size < d) {
      capacity_ += d - last->size;
      Resize(last, d);
    } else {
      auto block = std::make_unique<Block>();
      Resize(block.get(), d);
      last->next = std::move(block);
      capacity_ += d;
    }
  }
  while (capacity_ != n) {
    const int32_t e = capacity_ - n;
    Block* prev = nullptr;
    Block* last = blocks_.get();
    while (last->next) {
      prev = last;
      last = last->next.get();
    }
    if (e > last->size && prev != nullptr) {
      capacity_ -= last->size;
      prev->next.reset();
    } else {
      capacity_ -= std::min(e, last->size);
      Resize(last, last->size - std::min(e, last->size));
    }
  }
}

bool MemoryStream::Locate(int64_t pos, Block*& block, int32_t& offset) {
  if (pos < 0) return false;
  for (Block* b = blocks_.get(); b != nullptr; b = b->next.get()) {
    if (pos < b->size) {
      block = b;
      offset = static_cast<int32_t>(pos);
      return true;
    }
    pos -= b->size;
  }
  return false;
}

bool MemoryStream::Grow(int64_t end) {
  if (position_ < 0 || end >= kMemoryLimit) return false;
  if (end > capacity_) SetCapacity(static_cast<int32_t>(end));
  if (end > size_) size_ = static_cast<int32_t>(end);
  return true;
}

// The pieces of the generic copy, each read straight into the block that
// receives it when it lies within one: the same reads of src, the same bytes
// stored, one copy fewer.
void MemoryStream::CopyFrom(StreamBase& src, int32_t count) {
  if (count <= 0) return;
  if (!Grow(int64_t{position_} + count) || &src == this) {
    StreamBase::CopyFrom(src, count);
    return;
  }
  constexpr int32_t kPiece = 1024;
  while (count > 0) {
    const int32_t n = std::min(count, kPiece);
    Block* b = nullptr;
    int32_t off = 0;
    if (Locate(position_, b, off) && b->size - off >= n) {
      src.Read(b->data.get() + off, static_cast<uint16_t>(n));
      position_ += n;
    } else {
      StreamBase::CopyFrom(src, n);
    }
    count -= n;
  }
}

void MemoryStream::Read(void* buf, uint16_t count) {
  auto* out = static_cast<uint8_t*>(buf);
  std::size_t done = 0;
  Block* b = nullptr;
  int32_t off = 0;
  if (count > 0 && Locate(position_, b, off)) {
    while (b != nullptr && done < count) {
      const std::size_t n =
          std::min<std::size_t>(count - done, static_cast<std::size_t>(b->size - off));
      if (n > 0) std::memcpy(out + done, b->data.get() + off, n);
      done += n;
      off = 0;
      b = b->next.get();
    }
    position_ += static_cast<int32_t>(done);
  }
  if (done < count) ZeroFill(out + done, count - done);
}

void MemoryStream::Write(const void* buf, uint16_t count) {
  if (!Grow(int64_t{position_} + count) || count == 0) return;
  const auto* in = static_cast<const uint8_t*>(buf);
  std::size_t done = 0;
  Block* b = nullptr;
  int32_t off = 0;
  if (!Locate(position_, b, off)) return;
  while (b != nullptr && done < count) {
    const std::size_t n =
        std::min<std::size_t>(count - done, static_cast<std::size_t>(b->size - off));
    if (n > 0) std::memcpy(b->data.get() + off, in + done, n);
    done += n;
    off = 0;
    b = b->next.get();
  }
  position_ += static_cast<int32_t>(done);
}

void MemoryStream::Seek(int32_t pos) {
  position_ = pos;
}

int32_t MemoryStream::GetPos() {
  return position_;
}

int32_t MemoryStream::GetSize() {
  return size_;
}

void MemoryStream::Flush() {}

// Keeps every byte past the end zero, so later gaps read as zeros. Bytes at
// or past Size were never written, so only [cut, old Size) needs clearing.
void MemoryStream::Truncate() {
  const int32_t cut = std::max<int32_t>(position_, 0);
  int32_t left = size_ - cut;
  size_ = cut;
  SetCapacity(cut);
  Block* b = nullptr;
  int32_t off = 0;
  if (left > 0 && Locate(cut, b, off)) {
    while (b != nullptr && left > 0) {
      const int32_t n = std::min(left, b->size - off);
      if (n > 0) std::memset(b->data.get() + off, 0, static_cast<std::size_t>(n));
      left -= std::max(n, 0);
      off = 0;
      b = b->next.get();
    }
  }
}

void MemoryStream::Reset() {}

std::unique_ptr<MemoryStream> NewMemoryStream() {
  return std::make_unique<MemoryStream>();
}

}  // namespace kw
