// ReportFile: create, buffered pieces, close.
#include "stats/report_file.h"

#include <cerrno>

#include "platform/fs.h"

namespace kw {

// Bytes gather in memory through Append and reach the descriptor only in Flush, which WritePiece
// calls at a size threshold and Close calls last. Until Create has succeeded and set open_, Append
// and Flush do nothing.
int32_t ReportFile::Create(const std::string& path, int stdout_fd) {
  if (path.empty()) {
    fd_ = stdout_fd;
    owned_ = false;
  } else {
    int err = 0;
    fd_ = platform::OpenFile(path, platform::Access::kCreate, err, /*resolve_case=*/false);
    if (fd_ < 0) return platform::DosErrorForPath(err, path, true);
    owned_ = true;
  }
  open_ = true;
  return 0;
}

void ReportFile::Append(std::string_view bytes) {
  if (open_) buffer_.append(bytes);
}

bool ReportFile::WritePiece() {
  if (buffer_.size() < kPiece) return true;
  const int32_t code = Flush();
  if (code == 0) return true;
  // The first failure code stays until TakeFailure fetches it; a later one does not replace it.
  if (pending_ == 0) pending_ = code;
  return false;
}

int32_t ReportFile::Flush() {
  if (!open_ || buffer_.empty()) return 0;
  int32_t code = 0;
  if (!failed_) {
    int err = 0;
    const std::size_t n = platform::WriteFull(fd_, buffer_.data(), buffer_.size(), err);
    if (err != 0 || n != buffer_.size()) {
      // A write that stores less without an error means the device is full.
      code = platform::DosErrorFromErrno(err != 0 ? err : ENOSPC, true);
      failed_ = true;
    }
  }
  // Cleared after a failed or skipped write too, so those bytes are dropped, not retried.
  buffer_.clear();
  return code;
}

void ReportFile::Close() {
  if (!open_) return;
  (void)Flush();
  if (owned_) platform::CloseFile(fd_);
  open_ = false;
  fd_ = -1;
}

}  // namespace kw
