// The report file: created (or standard output taken), filled through a
// buffer that is written in large pieces, and closed.
//
// A piece is written only where a writer asks for it (WritePiece), and the
// run checks the failure code right after, so that a failed write is always
// reported with the report path; Flush writes the rest at the normal end of
// a run, and a failure there is an error like any other, never a silently
// short report. After one failed write nothing more is written: a later
// piece would leave a hole in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kw {

class ReportFile {
 public:
  ReportFile() = default;
  ~ReportFile() { Close(); }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Creates (or truncates) path, or takes stdout_fd for an empty path.
  // Returns 0 or the failure code of the create.
  int32_t Create(const std::string& path, int stdout_fd);
  bool IsOpen() const { return open_; }

  // Appends bytes to the buffer (nothing when the file is not open).
  void Append(std::string_view bytes);
  // Writes the buffer when it holds a piece or more; false when that write
  // failed, its code then pending.
  [[nodiscard]] bool WritePiece();
  // Writes all of the buffer; returns 0 or the failure code (which is not
  // left pending).
  int32_t Flush();
  // The code of a failed WritePiece since the last call, or 0.
  int32_t TakeFailure() {
    const int32_t code = pending_;
    pending_ = 0;
    return code;
  }
  // Writes what is buffered (a failure is not reported) and closes the file.
  void Close();

  static constexpr std::size_t kPiece = 64 * 1024;

 private:
  bool open_ = false;
  int fd_ = -1;
  bool owned_ = false;
  bool failed_ = false;
  int32_t pending_ = 0;
  std::string buffer_;
};

}  // namespace kw
