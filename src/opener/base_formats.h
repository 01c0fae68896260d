// One description of each message base format: its kind letters, name and
// files, what says that a base of it exists, which open failures mean that
// nothing of it is there, and whether a further open of a base is cheap.
// The opener, the programs and their hints read the formats from here alone.
// A plain header: it depends on nothing but the library's error codes, so
// that a program that never opens a base (the configuration readers) can use
// it without linking the formats.
//
// A base exists when its presence file is there (for a directory format: the
// directory). A JAM or Squish base is written by its tosser with all its
// files at once, so a presence file without the others is an incomplete base:
// it exists, it does not open, and it is not created over. An open that fails
// with one of absent_codes found no presence file: the base is absent, and
// only such a base may be created. MessageBase::BaseExists answers a
// narrower question of an object in hand: whether the files of a whole base
// are there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "msgbase/errors.h"

namespace kw {

enum BaseKind : uint8_t {
  kBaseJam = 0,
  kBaseMsgDir = 1,
  kBaseSquish = 2,
  kBaseUnknown = 3,
};

struct FormatDescription {
  BaseKind kind;
  // "JAM", "MSG", "Squish": the name people and configurations use.
  std::string_view name;
  // The kind letters of a base identifier, matched exactly; the first is the
  // one the programs write.
  std::string_view letters;
  // The identifier names a directory holding the base's files; else it names
  // the base's files without their extensions (path + "." + extension).
  bool directory;
  // The extensions of the base's files, lower case, without the dot (none
  // for a directory format); the letter case on disk may differ.
  std::span<const std::string_view> extensions;
  // The extension of the file that says the base exists; empty where the
  // directory itself does.
  std::string_view presence;
  // The error codes of an open that found no presence file.
  std::span<const int32_t> absent_codes;
  // A further open of a base costs little. Not so for a directory of *.MSG
  // files, where every open lists the whole directory.
  bool cheap_open;

  char Letter() const { return letters.front(); }
  bool MeansAbsent(int32_t code) const {
    for (const int32_t c : absent_codes) {
      if (c == code) return true;
    }
    return false;
  }
  // The path whose presence says the base at path exists: the presence file
  // or the directory.
  std::string PresencePath(const std::string& path) const {
    return presence.empty() ? path : path + "." + std::string(presence);
  }
};

namespace format_tables {
inline constexpr std::string_view kJamExtensions[] = {"jhr", "jdx", "jdt", "jlr"};
inline constexpr std::string_view kSquishExtensions[] = {"sqd", "sqi", "sql"};
inline constexpr int32_t kJamAbsent[] = {kErrJamAbsentJhr};
inline constexpr int32_t kMsgAbsent[] = {kErrMsgWrongPath};
inline constexpr int32_t kSquishAbsent[] = {kErrSqAbsentSqd};
}  // namespace format_tables

// Every format, in the order the programs try and name them.
inline constexpr FormatDescription kFormats[] = {
    {kBaseMsgDir, "MSG", "MmFf*", true, {}, "", format_tables::kMsgAbsent, false},
    {kBaseJam, "JAM", "Jj", false, format_tables::kJamExtensions, "jhr", format_tables::kJamAbsent,
     true},
    {kBaseSquish, "Squish", "Ss", false, format_tables::kSquishExtensions, "sqd",
     format_tables::kSquishAbsent, true},
};

// The format of a kind letter; null for any other character.
inline const FormatDescription* FormatOfLetter(char letter) {
  for (const FormatDescription& f : kFormats) {
    if (f.letters.find(letter) != std::string_view::npos) return &f;
  }
  return nullptr;
}

// The format of kind; null for kBaseUnknown.
inline const FormatDescription* FormatOfKind(BaseKind kind) {
  for (const FormatDescription& f : kFormats) {
    if (f.kind == kind) return &f;
  }
  return nullptr;
}

// The format a base identifier names by its first character; null for an
// empty identifier or one without a kind letter.
inline const FormatDescription* FormatOfId(std::string_view id) {
  return id.empty() ? nullptr : FormatOfLetter(id.front());
}

}  // namespace kw
