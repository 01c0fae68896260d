// What the tosser-configuration readers give: the message areas a
// configuration defines, with the base each one is stored in, and the
// warnings and the error met on the way. Readers never open a base and never
// write a file; they only read configuration files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opener/base_formats.h"
#include "platform/ascii.h"

namespace kw::areas {

enum class AreaKind { kEcho, kNetmail, kLocal, kBad, kDupe };
// The format a configuration stores an area in, as the kind letter of its
// base identifier (opener/base_formats.h describes each).
enum class BaseFormat : char { kMsg = 'M', kJam = 'J', kSquish = 'S' };

// "echo", "netmail", "local", "bad", "dupe".
std::string_view KindName(AreaKind kind);
[[nodiscard]] bool KindFromName(std::string_view name, AreaKind& kind);
// "MSG", "JAM", "Squish".
std::string_view FormatName(BaseFormat format);
// The kind letter of a base identifier: 'M', 'J', 'S'.
char FormatLetter(BaseFormat format);
// The description of the format.
const FormatDescription& DescriptionOf(BaseFormat format);

struct Area {
  std::string tag;
  AreaKind kind = AreaKind::kEcho;
  BaseFormat format = BaseFormat::kSquish;
  std::string path;  // as configured: JAM and Squish without extension
  std::string file;  // where it was defined
  int line = 0;
};

// A place in a configuration file and what was found there. line 0 names
// the file as a whole.
struct Note {
  std::string file;
  int line = 0;
  std::string text;
};

struct ConfigResult {
  std::vector<Area> areas;  // in configuration order
  std::vector<Note> warnings;
  // Set when the configuration could not be read to its end; areas is then
  // incomplete and must not be used.
  std::optional<Note> error;
};

// Bounds that keep any configuration, include loops and deep nesting
// included, within finite time and memory. Going past one is an error.
struct ReadLimits {
  int max_include_depth = 16;
  int max_if_depth = 64;
  std::size_t max_line_bytes = 64 * 1024;  // a line after continuation and expansion
  int64_t max_lines = 1000000;             // lines read, over all files
  int64_t max_bytes = 64 * 1024 * 1024;    // bytes read, over all files
};

// The value of an environment variable, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Reads a whole file of at most max_bytes bytes. false with err (an errno
// value; EFBIG for a longer file) when it cannot be read.
[[nodiscard]] bool ReadConfigFile(const std::string& path, int64_t max_bytes, std::string& bytes,
                                  int& err);

// Why a configuration file could not be read, for a person: the system's
// text for err ("No such file or directory"), or for EFBIG the size limit.
std::string ReadErrorText(int err, int64_t max_bytes);

// The physical lines of a file: the one starting at pos (without its LF, and
// without a CR before it), moving pos past it; false after the last line.
[[nodiscard]] bool NextLine(std::string_view bytes, std::size_t& pos, std::string_view& line);

// The error text for a configuration longer than max_lines lines.
std::string TooManyLinesText(int64_t max_lines);

using platform::EqualNoCase;
std::string LowerAscii(std::string_view s);

// A shell-style pattern over a whole text, ASCII letters in either case:
// "*" any run of characters, "?" one character, "[abc]", "[a-z]", "[!a]" or
// "[^a]" a set, "\" takes the next character literally. Users write these
// for --include and --exclude as they would in a shell; the file searches
// of the library (platform::MatchWildcard) keep DOS wildcards instead, with
// no sets or escapes and with "*.*" matching a name without a dot.
bool GlobMatch(std::string_view pattern, std::string_view text);

}  // namespace kw::areas
