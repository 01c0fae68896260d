// Constants and stream helpers shared by the JamBase source files.
#pragma once

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "jam/jam_format.h"
#include "msgbase/files.h"
#include "platform/fs.h"

namespace kw::jam_detail {

inline constexpr const char* kExtHeader = "jhr";
inline constexpr const char* kExtIndex = "jdx";
inline constexpr const char* kExtText = "jdt";
inline constexpr const char* kExtLastRead = "jlr";

// Largest piece a stream moves in one Read or Write, kept a multiple of the
// index and last-read record sizes.
inline constexpr std::size_t kChunk = 65520;

inline constexpr int64_t kIndexRecordSize = JamIndexRecord::kSize;

// The whole index records in an index file of this size (0 for an unknown
// size): a partial last record does not count.
inline int64_t WholeRecords(int64_t index_size) {
  return index_size < 0 ? 0 : index_size / kIndexRecordSize;
}

inline std::string DottedPath(const std::string& path) {
  if (!path.empty() && path.back() == '.') return path;
  return path + ".";
}

// A message number in the 32-bit range, at most INT32_MAX - 1: a walk by
// number steps one past GetHighMsg before it stops, and that step must still
// be a 32-bit number.
inline int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX - 1));
}

// Reads the whole stream from position 0 in pieces; false on a failed read.
inline bool ReadAll(StreamBase& s, std::vector<uint8_t>& out) {
  s.Seek(0);
  const int64_t size = s.GetSize64();
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  ReadFully(s, out.data(), out.size(), kChunk);
  return s.Status() == StreamOk;
}

inline void WriteAll(StreamBase& s, const uint8_t* data, std::size_t size) {
  WriteFully(s, data, size, kChunk);
}

// What a name of the base is on disk, letter case resolved. A symbolic link
// is kOther, whatever it points to.
enum class OnDisk { kAbsent, kEmptyFile, kOther };

inline OnDisk Examine(const std::string& name) {
  platform::FileInfo info;
  int err = 0;
  if (!platform::CurrentFileSystem().Stat(platform::ResolveCase(name), /*follow=*/false, info, err))
    return err == ENOENT || err == ENOTDIR ? OnDisk::kAbsent : OnDisk::kOther;
  return !info.is_dir && !info.is_special && info.size == 0 ? OnDisk::kEmptyFile : OnDisk::kOther;
}

}  // namespace kw::jam_detail
