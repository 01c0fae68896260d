// Whether the bases of a configuration's areas exist, at the cost of one
// listing per directory: a hub's configuration names thousands of areas in
// one directory, many without a base yet, and resolving the letter case of
// each by listing its directory again would cost a listing per area.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "areas/area_config.h"
#include "platform/fs.h"

namespace kw::areas {

class BaseLookup {
 public:
  // Whether path exists in some letter case, resolved as the library's
  // opens resolve it (the exact name first, else the lowest other spelling
  // among the names of its directory that differ only in ASCII case); info
  // then describes it (links followed). Each directory is listed at most
  // once over the lookup's life.
  [[nodiscard]] bool Find(std::string_view path, platform::FileInfo& info);

  // Whether the base of area is there: the presence file of its format (an
  // ordinary file), or the directory of a directory format. looked_for
  // receives the path as configured that was looked for.
  [[nodiscard]] bool BaseExists(const Area& area, std::string& looked_for);

  // How many directories have been listed.
  std::size_t listed() const { return listings_.size(); }

 private:
  struct Listing {
    bool readable = false;
    std::unordered_set<std::string> names;
    std::unordered_map<std::string, std::string> by_lower;  // the lowest spelling
  };
  const Listing& List(const std::string& dir);

  std::unordered_map<std::string, Listing> listings_;
};

}  // namespace kw::areas
