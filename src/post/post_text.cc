// kwibbler-post's text: read from a file or standard input up to the byte
// limit, checked, and cut at line ends into the bodies of the messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs.h"
#include "post/post_internal.h"

namespace kw::post_detail {

namespace {

bool FromStdin(const Options& o) {
  return !o.file || o.file->empty() || *o.file == "-";
}

// What errors about the text name.
std::string SourceName(const Options& o) {
  return FromStdin(o) ? std::string("standard input") : *o.file;
}

// The text of fd, at most max_bytes bytes; false with err set on a read
// error, or with too_long set when there is more.
bool ReadAllFd(int fd, int64_t max_bytes, std::string& out, int& err, bool& too_long) {
  char buf[65536];
  for (;;) {
    const std::size_t n = platform::ReadFull(fd, buf, sizeof buf, err);
    if (static_cast<int64_t>(out.size() + n) > max_bytes) {
      too_long = true;
      return false;
    }
    out.append(buf, n);
    if (err != 0) return false;
    if (n < sizeof buf) return true;
  }
}

// The file opened for reading, or -1 with err set. The open blocks, as
// reading standard input does, so that a FIFO is read once its writer
// comes; a directory is refused with EISDIR (opening one succeeds and only
// the read would fail).
int OpenTextFile(const std::string& path, int& err) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Empty on success, else the error text.
std::string ReadInput(const Options& o, int stdin_fd, std::string& text) {
  int err = 0;
  bool too_long = false;
  const int fd = FromStdin(o) ? stdin_fd : OpenTextFile(*o.file, err);
  const bool read_ok = fd >= 0 && ReadAllFd(fd, o.max_bytes, text, err, too_long);
  if (!FromStdin(o) && fd >= 0) ::close(fd);
  if (too_long)
    return SourceName(o) + " - longer than " + std::to_string(o.max_bytes) + " bytes (--max-bytes)";
  if (!read_ok) return SourceName(o) + " - " + std::strerror(err != 0 ? err : EIO);
  return {};
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    if (end > start && text[end - 1] == '\r' && end < text.size()) --end;
    lines.push_back(text.substr(start, end - start));
    start = next;
  }
  return lines;
}

// Consecutive lines, a new body begun before a line that would take the
// current one past max_bytes (each line counted with its CR).
std::vector<Body> SplitParts(const std::vector<std::string>& lines, int max_bytes) {
  std::vector<Body> parts(1);
  std::size_t bytes = 0;
  for (const std::string& line : lines) {
    const std::size_t need = line.size() + 1;
    if (!parts.back().empty() && bytes + need > static_cast<std::size_t>(max_bytes)) {
      parts.emplace_back();
      bytes = 0;
    }
    parts.back().push_back(line);
    bytes += need;
  }
  return parts;
}

bool IsBlankLine(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

std::string ReadBodies(const Options& o, int stdin_fd, std::vector<Body>& bodies) {
  std::string text;
  if (std::string bad = ReadInput(o, stdin_fd, text); !bad.empty()) return bad;
  const std::vector<std::string> lines = SplitLines(text);
  if (std::all_of(lines.begin(), lines.end(), IsBlankLine))
    return SourceName(o) + " - the text is empty";
  // A NUL ends the text of a *.MSG message and a line of the others.
  if (text.find('\0') != std::string::npos) return SourceName(o) + " - the text holds a NUL byte";
  bodies = SplitParts(lines, o.split);
  return {};
}

}  // namespace kw::post_detail
