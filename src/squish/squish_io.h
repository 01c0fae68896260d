// Stream helpers and the control-line rule shared by the SquishBase source
// files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "msgbase/files.h"
#include "squish/squish_format.h"

namespace kw::squish_detail {

inline constexpr int32_t kLineBufSize = 16384;
inline constexpr int32_t kCopyChunk = 32768;

// Whether a frame offset lies past the base header (0 and smaller offsets
// never name a frame).
inline bool FitsOffset(uint32_t pos) {
  return pos >= static_cast<uint32_t>(kSqBaseHeaderSize);
}

// Writes count bytes in pieces that a stream Write can take.
inline void WriteAll(StreamBase& s, const uint8_t* p, std::size_t count) {
  WriteFully(s, p, count);
}

// Copies in pieces of up to 32768 bytes through buf, which grows as needed
// and is kept by the caller for the next copy.
inline void CopyStream(StreamBase& dst, StreamBase& src, int64_t count, std::vector<uint8_t>& buf) {
  const auto need = static_cast<std::size_t>(std::min<int64_t>(count, kCopyChunk));
  if (buf.size() < need) buf.resize(need);
  while (count > 0) {
    const auto n = static_cast<uint16_t>(std::min<int64_t>(count, kCopyChunk));
    src.Read(buf.data(), n);
    dst.Write(buf.data(), n);
    count -= n;
  }
}

// The lines loading makes of the control area: each byte 1 starts a line,
// NULs are dropped, a line is cut at kLineBufSize - 1 bytes and ends with a
// CR, and a line that would be empty is no line. Written at out, which must
// have room for 2 * area.size() + 1 bytes (every byte of the area gives at
// most one byte, a byte 1 at most two, the last line its CR); returns the
// bytes written. Loading and the statistics scan share it, so both see the
// same lines.
std::size_t PutControlLines(std::string_view area, char* out);

}  // namespace kw::squish_detail
