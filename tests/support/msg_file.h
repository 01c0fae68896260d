// *.MSG files built byte by byte for tests, independently of the library's
// own header encoder: the 190-byte header with its fields at their offsets,
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kwtest {

inline void Put16(std::string& b, std::size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

inline void Put32(std::string& b, std::size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

struct MsgFields {
  std::string from = "Alice";
  std::string to = "Bob";
  std::string subject = "Hi";
  std::string date = "05 Mar 02  17:04:09";
  uint16_t times_read = 0;
  int16_t dest_node = 0;
  int16_t orig_node = 0;
  int16_t orig_net = 0;
  int16_t dest_net = 0;
  uint32_t date_written = 0;
  uint32_t date_arrived = 0;
  uint16_t attr = 0;
};

// The 190 header bytes of a stored message.
inline std::string MsgHeaderBytes(const MsgFields& f) {
  std::string b(190, '\0');
  b.replace(0, f.from.size(), f.from);
  b.replace(36, f.to.size(), f.to);
  b.replace(72, f.subject.size(), f.subject);
  b.replace(144, f.date.size(), f.date);
  Put16(b, 164, f.times_read);
  Put16(b, 166, static_cast<uint16_t>(f.dest_node));
  Put16(b, 168, static_cast<uint16_t>(f.orig_node));
  Put16(b, 172, static_cast<uint16_t>(f.orig_net));
  Put16(b, 174, static_cast<uint16_t>(f.dest_net));
  Put32(b, 176, f.date_written);
  Put32(b, 180, f.date_arrived);
  Put16(b, 186, f.attr);
  return b;
}

}  // namespace kwtest
