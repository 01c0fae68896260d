// Streams: the one abstraction through which the library reads and writes
// files and message texts. A FileStream is a disk file: unbuffered (one
// system call per operation), except that one opened with OpenRead on an
// ordinary file reads through a buffer (see stream.cc). A MemoryStream holds
// a message text in a chain of blocks of at most 8192 bytes. Failures never
// throw: a FileStream keeps a sticky negative Status until Reset, so a caller
// can run several operations and test once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace kw {

// Stream status codes.
enum : int32_t {
  StreamOk = 0,
  StreamError = -1,       // the operating system refused a request
  StreamInitError = -2,   // the file cannot be opened or created
  StreamReadError = -3,   // a read returned fewer bytes than asked
  StreamWriteError = -4,  // a write stored fewer bytes than asked
};

// Mode word of NewFileStream: access value in the low byte, sharing byte in
// the high byte.
enum : uint32_t {
  OpenCreate = 0x01,     // create or truncate; read and write
  OpenReadWrite = 0x02,  // existing file, read and write
  OpenRead = 0x04,       // existing file, read only
  OpenWrite = 0x08,      // existing file, write only

  ShareCompat = 0x0000,
  ShareDenyAll = 0x1000,
  ShareDenyWrite = 0x2000,
  ShareDenyRead = 0x3000,
  ShareDenyNone = 0x4000,
};

class StreamBase {
 public:
  virtual ~StreamBase() = default;

  // Copies count bytes from src's position to this stream's position through
  // a 1024-byte buffer; count <= 0 copies nothing.
  virtual void CopyFrom(StreamBase& src, int32_t count);
  virtual void Read(void* buf, uint16_t count) = 0;
  virtual void Write(const void* buf, uint16_t count) = 0;
  virtual void Seek(int32_t pos) = 0;
  virtual int32_t GetPos() = 0;
  virtual int32_t GetSize() = 0;
  virtual void Flush() = 0;
  virtual void Truncate() = 0;  // cut the stream at the current position
  virtual void Reset() = 0;     // clear Status

  // Positions and sizes as 64-bit numbers, for the files of a base that grow
  // past 2 GiB. A FileStream addresses the whole file with them, and its
  // 32-bit forms give 2147483647 for a position or size beyond that. A
  // MemoryStream never holds 2 GiB: its 64-bit forms are the 32-bit ones
  // (a position beyond the 32-bit range is taken as the nearest end of it).
  virtual void Seek64(int64_t pos);
  virtual int64_t GetPos64();
  virtual int64_t GetSize64();

  int32_t Status() const { return status_; }
  uint32_t Mode() const { return mode_; }
  const std::string& Name() const { return name_; }

 protected:
  StreamBase() = default;
  StreamBase(uint32_t mode, std::string name);
  StreamBase(const StreamBase&) = delete;
  StreamBase& operator=(const StreamBase&) = delete;

  int32_t status_ = StreamOk;
  uint32_t mode_ = 0;
  std::string name_;
};

class FileStream final : public StreamBase {
 public:
  ~FileStream() override;
  void Read(void* buf, uint16_t count) override;
  void Write(const void* buf, uint16_t count) override;
  void Seek(int32_t pos) override;
  int32_t GetPos() override;
  int32_t GetSize() override;
  void Flush() override;
  void Truncate() override;
  void Reset() override;
  void Seek64(int64_t pos) override;
  int64_t GetPos64() override;
  int64_t GetSize64() override;

  // The operating system's reason for the last failure of this stream (an
  // errno value, 0 when none), for callers that report file errors.
  int LastErrno() const { return last_errno_; }

  // The write lock on the file's first byte (WriteLock in write_lock.h takes
  // it with its bounded wait). One attempt, never blocking: true when taken;
  // otherwise busy says whether another holder has it. Nested takes count, and
  // only the last UnlockFirstByte releases the lock.
  [[nodiscard]] bool TryLockFirstByte(bool& busy);
  void UnlockFirstByte();

  // The n bytes at the position in place, for a reader that only looks at
  // them: on a read-only ordinary file whose Status is StreamOk, when the n
  // bytes lie in the file and fit the read window, p points at them in the
  // window (valid until the next operation on the stream) and the position
  // moves past them, as Read would. False otherwise, with nothing changed:
  // the caller then reads the bytes with Read, which reports a failure.
  [[nodiscard]] bool View(std::size_t n, const char*& p);

 private:
  friend std::unique_ptr<FileStream> NewFileStream(uint32_t mode, const std::string& name);
  friend std::unique_ptr<FileStream> NewExclusiveFileStream(const std::string& name);
  friend std::unique_ptr<FileStream> NewRegularFileStream(uint32_t mode, const std::string& name,
                                                          bool resolve_case);
  friend std::unique_ptr<FileStream> AdoptRegularFile(uint32_t mode, const std::string& name,
                                                      int fd, int64_t size);
  FileStream(uint32_t mode, std::string name);
  void Fail(int32_t status, int err);
  std::size_t ReadBuffered(uint8_t* out, std::size_t want, int& err);
  std::size_t WindowLimit() const;
  bool FillWindowAt(int64_t at, std::size_t n);

  int fd_ = -1;
  int last_errno_ = 0;
  int lock_depth_ = 0;
  int64_t pos_ = 0;  // the file offset, kept in step with every transfer
  // Read-only ordinary files: the size taken at open and a window of the
  // file's bytes [buffer_start_, buffer_start_ + buffer_len_).
  bool buffered_ = false;
  int64_t file_size_ = 0;
  // The window's bytes start on a page: the system copies a file's bytes
  // into it faster than to any place within a page.
  static constexpr std::size_t kWindowPage = 4096;
  struct FreeWindow {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(kWindowPage)); }
  };
  std::unique_ptr<uint8_t[], FreeWindow> buffer_;
  std::size_t buffer_cap_ = 0;
  int64_t buffer_start_ = 0;
  std::size_t buffer_len_ = 0;
  std::size_t window_limit_ = 0;  // 0: the default window size
};

class MemoryStream final : public StreamBase {
 public:
  static constexpr int32_t kBlockSize = 8192;
  // The most bytes a MemoryStream holds: its capacity, a multiple of the
  // block size above its size, must still fit a signed 32-bit number.
  static constexpr int32_t kMaxSize = (INT32_MAX / kBlockSize) * kBlockSize - 1;

  MemoryStream();
  ~MemoryStream() override;
  void CopyFrom(StreamBase& src, int32_t count) override;
  void Read(void* buf, uint16_t count) override;
  void Write(const void* buf, uint16_t count) override;
  void Seek(int32_t pos) override;
  int32_t GetPos() override;
  int32_t GetSize() override;
  void Flush() override;
  void Truncate() override;
  void Reset() override;  // Status never leaves 0; nothing to clear

  // The block chain, for callers and tests that look at its shape.
  int32_t Capacity() const { return capacity_; }
  int32_t Size() const { return size_; }
  int32_t Position() const { return position_; }
  int BlockCount() const;
  int32_t BlockSize(int index) const;  // -1 when index is out of range
  // The bytes [0, Size()) when they all lie in the first block, else null
  // (also null for an empty stream): lets a reader scan a text in place.
  const uint8_t* Contiguous() const;
  // Back to the state of a new stream, keeping the first block's memory for
  // the next text.
  void Clear();

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> data;
    int32_t size = 0;
    int32_t allocated = 0;  // bytes of data; those past size are zero
    std::unique_ptr<Block> next;
  };
  void SetCapacity(int32_t n);
  Block* LastBlock();
  static void Resize(Block* b, int32_t size);
  bool Locate(int64_t pos, Block*& block, int32_t& offset);
  bool Grow(int64_t end);

  std::unique_ptr<Block> blocks_;
  int32_t position_ = 0;
  int32_t capacity_ = 0;
  int32_t size_ = 0;
};

// null when the access value is not 1, 2, 4 or 8; otherwise always a stream,
// whose Status is StreamInitError when the file could not be opened.
std::unique_ptr<FileStream> NewFileStream(uint32_t mode, const std::string& name);
// A new file, read and write, that must not exist yet: Status is
// StreamInitError (LastErrno EEXIST) when a file of that name exists.
std::unique_ptr<FileStream> NewExclusiveFileStream(const std::string& name);
// As NewFileStream for an ordinary file only: a FIFO, socket, device or
// directory is refused before anything is read or written (StreamInitError,
// LastErrno EINVAL, or EISDIR for a directory). With resolve_case false the
// name is opened exactly as written, with no letter-case lookup: for names
// taken from a directory listing, whose absence then costs no second listing.
std::unique_ptr<FileStream> NewRegularFileStream(uint32_t mode, const std::string& name,
                                                 bool resolve_case);
std::unique_ptr<MemoryStream> NewMemoryStream();
// The stream NewRegularFileStream(mode, name, false) gives for the ordinary
// file that fd (opened with the access of mode, of size bytes at its open)
// is: the stream owns fd from here on. For files opened otherwise than by
// their path, such as by name in a directory held open.
std::unique_ptr<FileStream> AdoptRegularFile(uint32_t mode, const std::string& name, int fd,
                                             int64_t size);

// The most bytes the read window of each FileStream opened from now on
// holds (0: the default of 64 KiB), so that tests and fuzzing reach window
// boundaries with small files. Streams opened before keep theirs.
void SetReadWindowForTesting(std::size_t bytes);

// The most bytes one Read or Write moves: its count is 16 bits wide.
inline constexpr std::size_t kMaxTransfer = 65535;

// Read and Write of any number of bytes, as one call per piece of at most
// piece bytes (1 to kMaxTransfer). A caller that stores fixed-size records
// passes a multiple of the record size, so that no record is split between
// two calls. Failures are left in the stream's Status, as for one call.
void ReadFully(StreamBase& s, void* buf, std::size_t count, std::size_t piece = kMaxTransfer);
void WriteFully(StreamBase& s, const void* buf, std::size_t count,
                std::size_t piece = kMaxTransfer);

}  // namespace kw
