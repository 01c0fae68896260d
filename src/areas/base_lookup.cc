// Existence of bases through a cache of directory listings.
#include "areas/base_lookup.h"

#include <utility>

namespace kw::areas {

const BaseLookup::Listing& BaseLookup::List(const std::string& dir) {
  const auto found = listings_.find(dir);
  if (found != listings_.end()) return found->second;
  Listing listing;
  platform::DirReader reader;
  int err = 0;
  if (reader.Open(dir.empty() ? "." : dir, err)) {
    listing.readable = true;
    std::string name;
    while (reader.Next(name)) {
      std::string lower = LowerAscii(name);
      const auto [it, added] = listing.by_lower.try_emplace(std::move(lower), name);
      if (!added && name < it->second) it->second = name;
      listing.names.insert(std::move(name));
    }
  }
  return listings_.emplace(dir, std::move(listing)).first->second;
}

bool BaseLookup::Find(std::string_view path_in, platform::FileInfo& info) {
  const std::string path = platform::ToOsPath(path_in);
  if (path.empty()) return false;
  std::string out;
  std::size_t i = 0;
  for (std::string_view comp; !(comp = platform::NextPathComponent(path, i, out)).empty();) {
    if (comp == "." || comp == "..") {
      out += comp;
      continue;
    }
    const Listing& listing = List(out);
    if (!listing.readable || listing.names.count(std::string(comp)) != 0) {
      // A directory that cannot be listed may still be passed through; the
      // name as written is all there is to try.
      out += comp;
      continue;
    }
    const auto variant = listing.by_lower.find(LowerAscii(comp));
    // Not in its directory in any spelling: nothing further down exists.
    if (variant == listing.by_lower.end()) return false;
    out += variant->second;
  }
  int err = 0;
  return platform::StatPath(out, info, err);
}

bool BaseLookup::BaseExists(const Area& area, std::string& looked_for) {
  const FormatDescription& format = DescriptionOf(area.format);
  looked_for = format.PresencePath(area.path);
  platform::FileInfo info;
  if (!Find(looked_for, info)) return false;
  return format.directory ? info.is_dir : !info.is_dir && !info.is_special;
}

}  // namespace kw::areas
