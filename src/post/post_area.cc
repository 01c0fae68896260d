// kwibbler-post's --area: the area's base id from the tosser's configuration,
// and the echo toss log that tells the tosser which areas got new mail.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "post/post_internal.h"

namespace kw::post_detail {

namespace {

// The path of the fidoconfig's EchoTossLog line, when it has one: its first
// word (case as written) after the keyword, on a line of the main file
// itself. Empty when there is none or the file cannot be read.
std::string EchoTossLogOf(const std::string& config) {
  std::string bytes;
  int err = 0;
  if (!areas::ReadConfigFile(config, 64 * 1024 * 1024, bytes, err)) return {};
  std::size_t pos = 0;
  std::string_view line;
  std::string found;
  while (areas::NextLine(bytes, pos, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    if (!areas::EqualNoCase(line.substr(0, end), "echotosslog")) continue;
    std::string_view rest = line.substr(end);
    const std::size_t v = rest.find_first_not_of(" \t");
    if (v == std::string_view::npos) continue;
    rest.remove_prefix(v);
    found = std::string(rest.substr(0, std::min(rest.find_first_of(" \t#"), rest.size())));
  }
  return found;
}

}  // namespace

std::string ResolveArea(Options& o, const Env& env, bool& echo) {
  echo = !o.dest.has_value();
  if (o.area.empty()) return {};
  areas::ConfigSource source;
  if (o.config) {
    source = *o.config;
  } else {
    std::string error;
    if (!areas::FindDefaultFidoConfig(env, source.file, error)) return error;
  }
  const areas::ConfigResult result = areas::ReadAreas(source, env);
  if (result.error) {
    const areas::Note& e = *result.error;
    std::string where = e.file;
    if (e.line > 0) where += ':' + std::to_string(e.line);
    return where + " - " + e.text;
  }
  const areas::Area* area = nullptr;
  for (const areas::Area& a : result.areas) {
    if (areas::EqualNoCase(a.tag, o.area)) area = &a;
  }
  if (area == nullptr) return "no area " + o.area + " in " + source.file;
  if (area->kind == areas::AreaKind::kNetmail && !o.dest)
    return "area " + area->tag + " is a netmail area: --dest is required";
  if (area->kind != areas::AreaKind::kNetmail && o.dest)
    return "area " + area->tag + " is not a netmail area: --dest is for netmail";
  o.base_id = std::string(1, areas::FormatLetter(area->format)) + area->path;
  o.area = area->tag;
  echo = area->kind == areas::AreaKind::kEcho;
  if (echo && !o.echotoss && source.kind == areas::ConfigSource::Kind::kFidoConfig) {
    std::string log = EchoTossLogOf(source.file);
    if (!log.empty()) o.echotoss = log;
  }
  return {};
}

EchoTossLog::~EchoTossLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::string EchoTossLog::Open(const std::string& path) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd_ < 0) return "echo toss log " + path + " - " + std::strerror(errno);
  return {};
}

std::string EchoTossLog::Append(const std::string& tag) {
  const std::string line = tag + "\n";
  const ssize_t n = ::write(fd_, line.data(), line.size());
  if (n == static_cast<ssize_t>(line.size())) return {};
  const int err = n < 0 ? errno : ENOSPC;
  return "stored, but the echo toss log " + path_ + " - " + std::strerror(err);
}

}  // namespace kw::post_detail
