// Directory search and the file-system helpers, over the platform layer.
// The root directory "/" plays the part of a drive root: MakeDir keeps it as
// it is, ForceDirs has nothing to do for it, and ExtractDir of "/" is empty.
#include "msgbase/files.h"

#include "platform/fs.h"

namespace kw {

struct FileFinder::State {
  platform::DirReader reader;
  std::string dir;      // directory to list, with a trailing "/" or empty
  std::string pattern;  // last component of the search pattern
  uint32_t attr = 0;
  bool open = false;
};

FileFinder::FileFinder() : state_(std::make_unique<State>()) {}

FileFinder::~FileFinder() = default;

bool FileFinder::FindFirst(const std::string& pattern, uint32_t attr) {
  FindClose();
  const std::string path = platform::ToOsPath(pattern);
  const std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  state_->pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!dir.empty()) dir = platform::ResolveCase(dir);
  state_->dir = dir;
  state_->attr = attr;
  int err = 0;
  if (state_->pattern.empty() || !state_->reader.Open(dir.empty() ? "." : dir, err)) return false;
  state_->open = true;
  return FindNext();
}

bool FileFinder::FindNext() {
  if (!state_->open) return false;
  std::string name;
  while (state_->reader.Next(name)) {
    if (!platform::MatchWildcard(state_->pattern, name)) continue;
    platform::FileInfo info;
    int err = 0;
    if (!platform::StatPath(state_->dir + name, info, err)) continue;  // vanished or dangling
    uint32_t attr = 0;
    if (info.is_dir) attr |= kAttrDirectory;
    if (info.is_special) attr |= kAttrSystem;
    if (info.read_only) attr |= kAttrReadOnly;
    if (name[0] == '.' && name != "." && name != "..") attr |= kAttrHidden;
    if ((attr & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~state_->attr) != 0) continue;
    Name = name;
    Attr = attr;
    Time = platform::DosDateTime(info.mtime);
    Size = info.size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(info.size);
    return true;
  }
  FindClose();
  return false;
}

void FileFinder::FindClose() {
  state_->reader.Close();
  state_->open = false;
}

std::unique_ptr<FileFinder> NewFileFinder() {
  return std::make_unique<FileFinder>();
}

bool DirExists(const std::string& path) {
  const std::string p = platform::ToOsPath(path);
  FileFinder finder;
  const bool found =
      finder.FindFirst(p + (!p.empty() && p.back() == '/' ? "*.*" : "/*.*"), kAttrAny);
  finder.FindClose();
  return found;
}

// A plain name is looked up directly instead of listing its directory; the
// search is the fallback for wildcards and for the rare case where the
// spelling the case lookup picks cannot be examined but another one might.
bool FileExists(const std::string& name) {
  const std::string p = platform::ToOsPath(name);
  if (p.empty() || p.back() == '/') return false;
  if (p.find_first_of("*?") == std::string::npos) {
    platform::FileInfo info;
    int err = 0;
    if (platform::StatPath(platform::ResolveCase(p), info, err)) return true;
  }
  FileFinder finder;
  const bool found = finder.FindFirst(name, kAttrAny);
  finder.FindClose();
  return found;
}

bool EraseFile(const std::string& name) {
  int err = 0;
  return platform::RemoveFile(name, err);
}

bool MoveFile(const std::string& from, const std::string& to, bool replace) {
  int err = 0;
  return platform::RenameFile(from, to, replace, err);
}

bool MakeDir(const std::string& path) {
  std::string p = platform::ToOsPath(path);
  if (p != "/" && !p.empty() && p.back() == '/') p.pop_back();
  int err = 0;
  (void)platform::MakeDirectory(p, err);
  return true;
}

bool ForceDirs(const std::string& path) {
  std::string full = platform::ExpandPath(path);
  if (full == "/") return true;
  if (!full.empty() && full.back() == '/') full.pop_back();
  std::string gathered;
  for (char c : full) {
    if (c == '/') {
      if (!gathered.empty()) (void)MakeDir(gathered);
      gathered += c;
    } else {
      gathered += c;
    }
  }
  (void)MakeDir(gathered);
  return true;
}

std::string ExtractDir(const std::string& path) {
  const std::string full = platform::ExpandPath(path);
  const std::size_t slash = full.rfind('/');
  return slash == std::string::npos ? std::string() : full.substr(0, slash);
}

}  // namespace kw
