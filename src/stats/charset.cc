// Charsets: iconv conversions, one open per charset, and the check of UTF-8.
#include "stats/charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace kw {
namespace {

// Turns byte strings in legacy charsets into UTF-8 through iconv. ToUtf8 gets a conversion from
// Open, which caches one per normalised name and stores a marker pointer where no iconv descriptor
// exists. Whichever path is taken, the bytes end in ValidUtf8, so the output is well formed even
// when no conversion could be opened. The cached descriptors carry conversion state between calls,
// so calls on one object must not overlap.
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
// These two markers share the map with real descriptors, so both must be ruled out before a value
// reaches iconv or iconv_close.
void* const kUtf8 = reinterpret_cast<void*>(1);
void* const kFailed = reinterpret_cast<void*>(2);

// The length of the UTF-8 sequence at s[i], or 0 when none starts there.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  uint32_t cp = 0;
  // C0 and C1 could only start overlong forms and F5 upward would exceed U+10FFFF, so neither is
  // accepted as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms, surrogates and values beyond Unicode: ED A0 80 decodes to D800 and
  // gives 0. Two-byte forms need no check, since C2 already starts at 80.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

std::string Upper(std::string_view w) {
  std::string u(w);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

}  // namespace

std::string IconvName(std::string_view word) {
  const std::string u = Upper(word);
  if (u == "IBMPC" || u == "CP437" || u == "IBM437") return "CP437";
  if (u == "LATIN-1" || u == "LATIN1" || u == "ISO-8859-1") return "ISO-8859-1";
  if (u == "+7_FIDO" || u == "+7" || u == "CP866" || u == "IBM866") return "CP866";
  if (u == "UTF8") return "UTF-8";
  return u;
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8Length(s, i);
    if (n == 0) {
      out += kReplacement;
      // Advancing by a single byte lets a valid sequence right after a bad byte survive; a cut-off
      // E2 82 becomes two replacements.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool Charsets::Known(std::string_view name) {
  const std::string n = IconvName(name);
  if (n == "UTF-8") return true;
  iconv_t cd = iconv_open("UTF-8", n.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

Charsets::Charsets(std::string fallback) : fallback_(std::move(fallback)) {}

Charsets::~Charsets() {
  for (auto& [name, cd] : open_) {
    if (cd != kUtf8 && cd != kFailed) iconv_close(static_cast<iconv_t>(cd));
  }
}

void* Charsets::Open(std::string_view charset) {
  const std::string name = IconvName(charset.empty() ? std::string_view(fallback_) : charset);
  auto it = open_.find(name);
  if (it == open_.end()) {
    void* cd = kUtf8;
    if (name != "UTF-8") {
      iconv_t c = iconv_open("UTF-8", name.c_str());
      cd = c == reinterpret_cast<iconv_t>(-1) ? kFailed : static_cast<void*>(c);
    }
    it = open_.emplace(name, cd).first;
  }
  // A charset that failed is retried as the fallback. The empty argument ends the recursion after
  // one step, even if the fallback fails too.
  if (it->second == kFailed && !charset.empty()) return Open({});
  return it->second;
}

std::string Charsets::ToUtf8(std::string_view bytes, std::string_view charset) {
  void* cd = Open(charset);
  if (cd == kUtf8 || cd == kFailed) return ValidUtf8(bytes);
  auto* c = static_cast<iconv_t>(cd);
  // Clears shift state left by the previous string, since the descriptor is reused.
  iconv(c, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  char buf[1024];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    const std::size_t r = iconv(c, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    // The buffer was full; iconv has already advanced the input, so the next round carries on with
    // an empty buffer.
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut off at the end): one byte is lost.
    out += kReplacement;
    ++in;
    --in_left;
    iconv(c, nullptr, nullptr, nullptr, nullptr);
  }
  // iconv writes UTF-8, but a charset module may pass odd bytes through.
  return ValidUtf8(out);
}

}  // namespace kw
