// SquishBase::ScanMsg: the statistics scan of one message without a Text
// stream.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "msgbase/text_scan.h"
#include "squish/squish_base.h"
#include "squish/squish_io.h"

namespace kw {

using namespace squish_detail;

namespace {

// A header field as GetFrom, GetTo and GetSubj give it: up to its first NUL.
std::string_view FieldView(const char* p, std::size_t n) {
  std::size_t len = 0;
  while (len < n && p[len] != '\0')
    ++len;
  return std::string_view(p, len);
}

// The most line starts ControlLinesWithStarts keeps.
constexpr std::size_t kKeptStarts = 64;

// PutControlLines, byte for byte the same output, keeping the starts of
// the lines made (its first byte and every byte 1 it writes) in starts
// while they are every line start of the output: known turns false when the
// area holds a CR or a LF (which start further lines) or more than
// kKeptStarts lines are made. Eight bytes that hold no byte below 14 (no
// NUL, byte 1, CR or LF) are copied at a time.
std::size_t ControlLinesWithStarts(std::string_view area, char* out, std::size_t* starts,
                                   std::size_t& count, bool& known) {
  constexpr auto kLineMax = static_cast<std::size_t>(kLineBufSize - 1);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const char* c = area.data();
  const std::size_t size = area.size();
  char* o = out;
  std::size_t line_len = 0;
  count = 0;
  known = true;
  auto one = [&](char b) {
    if (b == '\x01') {
      if (line_len > 0) *o++ = '\r';
      const auto at = static_cast<std::size_t>(o - out);
      if (at > 0 || count == 0) {
        if (count < kKeptStarts) {
          starts[count++] = at;
        } else {
          known = false;
        }
      }
      *o++ = '\x01';
      line_len = 1;
      return;
    }
    if (b == '\0') return;
    if (b == '\r' || b == '\n') known = false;
    if (line_len < kLineMax) {
      if (o == out) starts[count++] = 0;
      *o++ = b;
      ++line_len;
    }
  };
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, c + i, 8);
    if (o != out && line_len + 8 <= kLineMax && ((w - kOnes * 14) & ~w & kHighs) == 0) {
      std::memcpy(o, c + i, 8);
      o += 8;
      line_len += 8;
      continue;
    }
    for (std::size_t k = 0; k < 8; ++k)
      one(c[i + k]);
  }
  for (; i < size; ++i)
    one(c[i]);
  if (line_len > 0) *o++ = '\r';
  return static_cast<std::size_t>(o - out);
}

}  // namespace

std::size_t squish_detail::PutControlLines(std::string_view area, char* out) {
  char* o = out;
  std::size_t line_len = 0;
  const char* c = area.data();
  const std::size_t size = area.size();
  constexpr auto kLineMax = static_cast<std::size_t>(kLineBufSize - 1);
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
      std::memcpy(o, c + i, take);
      o += take;
      line_len += take;
      i = nul != nullptr ? stop + 1 : stop;
    }
    if (end == size) break;
    if (line_len > 0) *o++ = '\r';
    *o++ = '\x01';
    line_len = 1;
    i = end + 1;
  }
  if (line_len > 0) *o++ = '\r';
  return static_cast<std::size_t>(o - out);
}

bool SquishBase::ScanMsg(const std::string& name, FtnAddress& orig, std::string& line,
                         bool& found) {
  return ScanStored(name, orig, line, found, nullptr);
}

bool SquishBase::ScanMsgFields(const std::string& name, FtnAddress& orig, std::string& line,
                               bool& found, ScanFields& out) {
  if (!ScanNameFits(name)) return MessageBase::ScanMsgFields(name, orig, line, found, out);
  return ScanStored(name, orig, line, found, &out);
}

// The control lines and the body in one buffer, read as OpenMsg reads them
// (the body in the same pieces), scanned without a Text stream. A name that
// does not start with the byte 1 takes the general path.
// With out, the header's names, subject and date and the text (which is
// the text loading gives) go there too.
bool SquishBase::ScanStored(const std::string& name, FtnAddress& orig, std::string& line,
                            bool& found, ScanFields* out) {
  if (!ScanNameFits(name)) return MessageBase::ScanMsg(name, orig, line, found);
  CloseMsg();
  // LoadFrame, with the control lines written straight into the scan
  // buffer.
  ForgetLoaded();
  if (!data_file_ || !ReadMessageHeaders()) return false;
  const uint32_t control_length = cur_frame_.ControlLength;
  if (control_buf_.size() < control_length) control_buf_.resize(control_length);
  if (control_length > 0)
    data_file_->Read(control_buf_.data(), static_cast<uint16_t>(control_length));
  lines_buf_.clear();
  // scan_text_ keeps its size (up to kScanKeep), so no byte of it is
  // cleared or allocated again from message to message.
  std::string& buf = scan_text_;
  int64_t count = BodyCount();
  const std::size_t need =
      2 * static_cast<std::size_t>(control_length) + 1 + static_cast<std::size_t>(count);
  if (buf.size() < need) buf.resize(need);
  const std::string_view area(reinterpret_cast<const char*>(control_buf_.data()), control_length);
  std::size_t starts[kKeptStarts];
  std::size_t start_count = 0;
  bool starts_known = false;
  std::size_t len = out == nullptr
                        ? ControlLinesWithStarts(area, buf.data(), starts, start_count, starts_known)
                        : PutControlLines(area, buf.data());
  const char* body = nullptr;
  if (out == nullptr && count > 0 && data_file_->View(static_cast<std::size_t>(count), body)) {
    // The body is scanned where it lies in the data file's read window,
    // after the control lines: these end with a CR, so no line runs from
    // them into the body. The fields take the body read into the buffer
    // below, in one piece with the control lines: as measured, giving it in
    // place as a second piece saves nothing there.
    TextPieces pieces;
    pieces.part[0] = std::string_view(buf.data(), len);
    pieces.part[1] = std::string_view(body, static_cast<std::size_t>(count));
    pieces.count = 2;
    if (starts_known) {
      pieces.starts = starts;
      pieces.start_count = start_count;
    }
    if (PiecesJoinAtLines(pieces)) {
      is_new_ = false;
      ClearAddr(orig);
      ScanPieces(pieces, name, orig, line, found);
      ScanDone();
      MarkLoaded();
      return true;
    }
    std::memcpy(buf.data() + len, body, static_cast<std::size_t>(count));
    len += static_cast<std::size_t>(count);
    count = 0;
  }
  while (count > 0) {
    const auto n = static_cast<uint16_t>(std::min<int64_t>(count, kCopyChunk));
    data_file_->Read(buf.data() + len, n);
    len += n;
    count -= n;
  }
  is_new_ = false;
  ClearAddr(orig);
  ScanText(std::string_view(buf.data(), len), name, orig, line, found);
  if (out != nullptr) {
    GiveScanFields(*out, FieldView(msg_hdr_.FromName, sizeof msg_hdr_.FromName),
                   FieldView(msg_hdr_.ToName, sizeof msg_hdr_.ToName),
                   FieldView(msg_hdr_.Subject, sizeof msg_hdr_.Subject),
                   {std::string_view(buf.data(), len)});
  }
  ScanDone();
  MarkLoaded();
  return true;
}

}  // namespace kw
