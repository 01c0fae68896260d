// The message text as lines: the line model's walks over a stream and over
// a memory text in place, and reading and writing whole lines.
#include "msgbase/text_lines.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "msgbase/message_base.h"
#include "msgbase/text.h"

namespace kw {
namespace lines {
namespace {

constexpr int32_t kChunk = 256;

}  // namespace

int32_t ReadLineAt(StreamBase& s, int32_t pos, int32_t size, char* buf, uint16_t max_len) {
  const std::size_t limit = max_len > 0 ? max_len - 1u : 0;
  std::size_t len = 0;
  bool ended = max_len == 0;  // nothing more is stored (NUL seen or no room)
  uint8_t chunk[kChunk];
  while (pos < size) {
    const int32_t n = std::min(kChunk, size - pos);
    s.Read(chunk, static_cast<uint16_t>(n));
    int32_t body = 0;
    while (body < n && chunk[body] != kCr && chunk[body] != kLf)
      ++body;
    // Once the buffer is full or a NUL was seen, the loop goes on reading without storing, because
    // the returned position must still lie past the real line end.
    if (!ended && len < limit) {
      std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(body), limit - len);
      if (const void* nul = std::memchr(chunk, 0, take)) {
        take = static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - chunk);
        ended = true;
      }
      std::memcpy(buf + len, chunk, take);
      len += take;
    }
    // For "ab\r\ncd" read from 0, body is 2, next becomes 4 after the CR LF and stream_pos is 6,
    // so the stream is moved back to 4.
    if (body < n) {
      int32_t next = pos + body + 1;
      int32_t stream_pos = pos + n;
      if (next < size) {
        uint8_t after = 0;
        if (body + 1 < n) {
          after = chunk[body + 1];
        } else {
          // The line end was the chunk's last byte, so a LF belonging to it shows only by reading
          // one byte more; stream_pos counts that byte for the seek test below.
          s.Read(&after, 1);
          ++stream_pos;
        }
        if (after == kLf) ++next;
      }
      if (stream_pos != next) s.Seek(next);
      pos = next;
      break;
    }
    pos += n;
  }
  if (max_len > 0) buf[len] = '\0';
  return pos;
}

// The view points into the stream's own block or into scratch, so it holds only while that storage
// stays unchanged. The copying path also moves the stream position.
bool TextBytes(StreamBase& s, std::string& scratch, std::string_view& text) {
  auto* m = dynamic_cast<MemoryStream*>(&s);
  if (m == nullptr) return false;
  const int32_t size = m->Size();
  if (const uint8_t* p = m->Contiguous()) {
    text = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(size));
    return true;
  }
  scratch.resize(static_cast<std::size_t>(std::max(size, 0)));
  m->Seek(0);
  ReadFully(*m, scratch.data(), scratch.size());
  text = scratch;
  return true;
}

void WriteLineTo(StreamBase& s, const char* p, std::size_t n) {
  WriteFully(s, p, n);
  const char cr = static_cast<char>(kCr);
  s.Write(&cr, 1);
}

void Splice(StreamBase& s, int32_t start, int32_t next, const char* line) {
  const int32_t size = s.GetSize();
  std::string tail;
  // The bytes from next on are saved before anything is written, since a line longer than the gap
  // would overwrite them.
  if (size > next) {
    tail.resize(static_cast<std::size_t>(size - next));
    s.Seek(next);
    ReadFully(s, tail.data(), tail.size());
  }
  s.Seek(start);
  if (line != nullptr) WriteLineTo(s, line, StrLen(line));
  WriteFully(s, tail.data(), tail.size());
  // The stream now stands just after the moved tail; when the new line is shorter than the gap,
  // old bytes remain beyond this point and are cut off.
  s.Truncate();
}

// The result points into s or cut, so both must stay alive and unchanged while it is used.
const char* AsText(const std::string& s, std::string& cut) {
  if (s.size() <= kMaxStr) return s.c_str();
  cut = s.substr(0, kMaxStr);
  return cut.c_str();
}

}  // namespace lines

using namespace lines;

void MessageBase::ReadLineP(char* buf, uint16_t max_len) {
  if (max_len > 0) buf[0] = '\0';
  if (text_ == nullptr) return;
  const int32_t pos = text_->GetPos();
  const int32_t size = text_->GetSize();
  if (pos < 0 || pos >= size) return;
  ReadLineAt(*text_, pos, size, buf, max_len);
}

void MessageBase::ReadLine(std::string& s) {
  char buf[kStringLine];
  ReadLineP(buf, kStringLine);
  s.assign(buf, StrLen(buf));
}

void MessageBase::WriteLineP(const char* p) {
  if (text_ != nullptr) WriteLineTo(*text_, p, StrLen(p));
}

void MessageBase::WriteLine(const std::string& s) {
  // The length comes from the string, so embedded NULs are written too, while WriteLineP stops at
  // the first.
  if (text_ != nullptr) WriteLineTo(*text_, s.data(), std::min(s.size(), kMaxStr));
}

}  // namespace kw
