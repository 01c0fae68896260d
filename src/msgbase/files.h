// Directory search and the file-system helpers of the library. Paths use "/"
// as the separator; "\" is accepted as a separator too. A name that does not
// exist exactly is looked up case-insensitively (ASCII) in its directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kw {

// Attribute bits of directory entries.
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrAny = 0x3F,
};

class FileFinder {
 public:
  FileFinder();
  virtual ~FileFinder();

  // pattern: a path whose last part may hold the wildcards * and ?.
  // Ordinary files always count; hidden, system and directory entries only
  // when their bit is in attr.
  virtual bool FindFirst(const std::string& pattern, uint32_t attr);
  virtual bool FindNext();
  virtual void FindClose();

  std::string Name;   // entry name, without directory
  uint32_t Attr = 0;  // attribute bits
  uint32_t Time = 0;  // packed date (high 16 bits) and time (low 16 bits)
  uint32_t Size = 0;  // size in bytes

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::unique_ptr<FileFinder> NewFileFinder();

bool DirExists(const std::string& path);
bool FileExists(const std::string& name);
bool EraseFile(const std::string& name);
// Renames from to to. With replace false an existing to (in any letter case)
// is never replaced, and the result is false.
bool MoveFile(const std::string& from, const std::string& to, bool replace);
bool MakeDir(const std::string& path);
bool ForceDirs(const std::string& path);
std::string ExtractDir(const std::string& path);

}  // namespace kw
