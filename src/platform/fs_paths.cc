// Paths as the file system sees them: the host's separators, ~ and relative
// paths expanded, names found regardless of ASCII case, wildcard matches and
// the walk over a path's components.
#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/ascii.h"
#include "platform/fs.h"

namespace kw::platform {
namespace {

// Path strings are rewritten and compared here, with the disk consulted only where a name's real
// spelling or the current directory is needed. ResolveCase and ExpandPath first turn backslashes
// into slashes through ToOsPath. ResolveCase then walks the path with NextPathComponent and
// corrects each component against the directory built so far, while ExpandPath works on the text
// alone. Existence checks go through CurrentFileSystem without following links, so a dangling
// symbolic link counts as existing.
bool Exists(const std::string& path) {
  FileInfo info;
  int err = 0;
  return CurrentFileSystem().Stat(path, /*follow=*/false, info, err);
}

// The lowest name in byte order in dir that equals name but for ASCII case;
// empty when there is none.
std::string FindCaseVariant(const std::string& dir, std::string_view name) {
  DirReader reader;
  int err = 0;
  // An empty dir means the first component of a relative path, looked up in the current directory.
  if (!reader.Open(dir.empty() ? "." : dir, err)) return {};
  std::string best;
  std::string entry;
  while (reader.Next(entry)) {
    if (entry == "." || entry == "..") continue;
    // Taking the lowest name makes the result independent of the listing's order: of "Readme" and
    // "README", the latter wins.
    if (EqualNoCase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  return best;
}

// Matches greedily and backs up only to the last star, so no recursion is needed. For "*ab" and
// "aab", the star first takes nothing, 'b' fails against the second 'a', and the retry with the
// star taking one byte matches.
bool GlobNoCase(std::string_view pat, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pat.size() && (pat[p] == '?' || AsciiLower(pat[p]) == AsciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // The last star swallows one more byte, and matching restarts just behind it.
      n = ++mark;
    } else {
      return false;
    }
  }
  // Stars left over once the name is used up match nothing.
  while (p < pat.size() && pat[p] == '*')
    ++p;
  return p == pat.size();
}

std::string CurrentDir() {
  std::vector<char> buf(PATH_MAX > 0 ? PATH_MAX : 4096);
  for (int tries = 0; tries < 8; ++tries) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return {};
    // Starting from 4096 bytes, the eighth and last try has 524288.
    buf.resize(buf.size() * 2);
  }
  return {};
}

}  // namespace

std::string ToOsPath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string ResolveCase(std::string_view path_in) {
  std::string path = ToOsPath(path_in);
  if (path.empty() || Exists(path)) return path;

  std::string out;
  std::size_t i = 0;
  bool resolving = true;
  // NextPathComponent also copies the slashes into out, so an empty component ends the walk with
  // trailing slashes kept.
  for (std::string_view comp; !(comp = NextPathComponent(path, i, out)).empty();) {
    if (!resolving || comp == "." || comp == "..") {
      out += comp;
      continue;
    }
    std::string candidate = out + std::string(comp);
    if (Exists(candidate)) {
      out = std::move(candidate);
      continue;
    }
    std::string variant = FindCaseVariant(out, comp);
    if (variant.empty()) {
      // Nothing below a missing name can be looked up, so the rest keeps its given spelling.
      resolving = false;
      out += comp;
    } else {
      out += variant;
    }
  }
  return out;
}

std::string ExpandPath(std::string_view path_in) {
  std::string path = ToOsPath(path_in);
  if (path.empty() || path[0] != '/') {
    std::string cwd = CurrentDir();
    if (cwd.empty()) return path;
    path = cwd + "/" + path;
  }
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    // The parts are views into path, which must stay unchanged until out is built.
    std::string_view comp(path.data() + i, end - i);
    i = end + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // A ".." at the root is dropped. Links are not consulted: "/a/b/../c" becomes "/a/c" even if
      // b is a link.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(comp);
  }
  std::string out;
  for (std::string_view comp : parts) {
    out += '/';
    out += comp;
  }
  if (out.empty() || trailing) out += '/';
  return out;
}

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  if (GlobNoCase(pattern, name)) return true;
  // A final ".*" also matches a name without a dot, so "*.*" finds "README" by retrying with "*".
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return GlobNoCase(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

std::string_view NextPathComponent(std::string_view path, std::size_t& pos, std::string& out) {
  while (pos < path.size() && path[pos] == '/') {
    out += '/';
    ++pos;
  }
  std::size_t end = path.find('/', pos);
  if (end == std::string_view::npos) end = path.size();
  const std::string_view comp = path.substr(pos, end - pos);
  pos = end;
  return comp;
}

}  // namespace kw::platform
