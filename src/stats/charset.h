// Conversion of stored names and subjects to UTF-8 for the JSON and HTML
// forms: from the charset a message's CHRS or CHARSET line names, else from
// a default. The FidoNet names map onto iconv's (IBMPC and CP437 are CP437,
// LATIN-1 is ISO-8859-1, +7_FIDO is CP866); any other name is handed to
// iconv as it is, and one iconv does not know falls back to the default.
// Bytes that do not convert become U+FFFD, so the result is always valid
// UTF-8.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kw {

class Charsets {
 public:
  // fallback is the default charset's name (a name as above).
  explicit Charsets(std::string fallback);
  ~Charsets();
  Charsets(const Charsets&) = delete;
  Charsets& operator=(const Charsets&) = delete;

  // bytes in charset (empty: the default) as UTF-8.
  std::string ToUtf8(std::string_view bytes, std::string_view charset);
  // Whether iconv can convert from name (a name as above).
  static bool Known(std::string_view name);

 private:
  void* Open(std::string_view charset);  // an iconv_t, or null for UTF-8 in
  std::string fallback_;
  std::map<std::string, void*> open_;  // by upper-cased charset word
};

// The iconv name of a FidoNet charset word, upper-cased.
std::string IconvName(std::string_view word);

// bytes with every sequence that is not UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes);

}  // namespace kw
