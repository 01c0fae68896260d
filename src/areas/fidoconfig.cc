// Reading husky fidoconfig files: lines, comments, variables, includes and
// conditions. The area lines, templates and groups are read in
// fidoconfig_areas.cc.
#include "areas/fidoconfig.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "areas/fidoconfig_reader.h"
#include "platform/fs.h"

namespace kw::areas {
namespace fidoconfig {
namespace {

constexpr std::string_view kCommentChars = "!#$%;";

bool IsBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  return TrimRight(TrimLeft(s));
}

// Words separated by blanks and tabs, as the area lines are split.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
      ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t')
      ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// [configdir]: the directory part of the configuration's name with its
// trailing "/", or "./" for a name without one.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace

Reader::Reader(const EnvLookup& env, const ReadLimits& limits, std::string_view module)
    : env_(env), limits_(limits) {
  SetVar("OS", "UNIX");
  // [[], [`], ["], ['] and [#] stand for the characters themselves.
  for (const char* ch : {"[", "`", "\"", "'", "#"})
    SetVar(ch, ch);
  SetVar("module", module);
}

ConfigResult Reader::Run(const std::string& path) {
  SetVar("configdir", DirectoryOf(path));
  if (ReadFile(path, "", 0, 0) && !ifs_.empty()) {
    const IfFrame& open = ifs_.back();
    Fail(open.file, open.line, "this if has no endif");
  }
  if (result_.error) result_.areas.clear();
  return std::move(result_);
}

void Reader::Warn(const std::string& file, int line, std::string text) {
  result_.warnings.push_back({file, line, std::move(text)});
}
bool Reader::Fail(const std::string& file, int line, std::string text) {
  if (!result_.error) result_.error = Note{file, line, std::move(text)};
  return false;
}

bool Reader::Active() const {
  for (const IfFrame& f : ifs_) {
    if (!f.state) return false;
  }
  return true;
}

std::optional<std::string> Reader::GetVar(std::string_view name) const {
  const auto it = vars_.find(LowerAscii(name));
  if (it != vars_.end()) return it->second;
  if (env_) return env_(std::string(name));
  return std::nullopt;
}

// An empty value removes the variable, so the environment shows again.
void Reader::SetVar(std::string_view name, std::string_view value) {
  const std::string key = LowerAscii(name);
  if (value.empty()) {
    vars_.erase(key);
  } else {
    vars_[key] = std::string(value);
  }
}

bool Reader::ExpandedTooLong(const std::string& file, int line) {
  return Fail(file, line,
              "line longer than " + std::to_string(limits_.max_line_bytes) +
                  " bytes after expanding variables");
}

// Replaces every [NAME] that has a closing "]". A `...` pair is a command,
// which is never run: the caller reports and skips the line.
Reader::Expanded Reader::Expand(std::string_view in, std::string& out,
                                std::vector<std::string>* unset) {
  out.clear();
  bool command = false;
  // Whether a closing character follows is known from the last one, so a
  // line of unclosed brackets costs one pass, not one pass per bracket.
  const std::size_t last_quote = in.rfind('`');
  const std::size_t last_close = in.rfind(']');
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char ch = in[i];
    if (ch == '`' && last_quote != std::string_view::npos && last_quote > i) {
      command = true;
      out.push_back(ch);
    } else if (ch == '[' && last_close != std::string_view::npos && last_close > i) {
      const std::size_t close = in.find(']', i);
      const std::string_view name = in.substr(i + 1, close - i - 1);
      if (const std::optional<std::string> value = GetVar(name)) {
        out += *value;
      } else if (unset != nullptr) {
        unset->emplace_back(name);
      }
      i = close;
    } else {
      out.push_back(ch);
    }
    if (out.size() > limits_.max_line_bytes) return Expanded::kTooLong;
  }
  return command ? Expanded::kCommand : Expanded::kOk;
}

// "A == B", "A != B", "A =~ pattern", "A !~ pattern", optionally after
// "not". As the tosser's library has it, "=~" holds when A does not match
// the pattern and "!~" when it does.
bool Reader::Evaluate(std::string_view expr, bool& result) {
  std::string_view s = TrimLeft(expr);
  bool ret = true;
  if (s.size() >= 4 && EqualNoCase(s.substr(0, 4), "not ")) {
    ret = false;
    s = TrimLeft(s.substr(4));
  }
  bool quoted = false;
  std::size_t op = std::string_view::npos;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] == '\\' && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      ++i;
    } else if (s[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && (s[i] == '=' || s[i] == '!') && (s[i + 1] == '=' || s[i + 1] == '~')) {
      op = i;
      break;
    }
  }
  if (op == std::string_view::npos) return false;
  if (s[op] == '!') ret = !ret;
  const bool pattern = s[op + 1] == '~';
  const std::string_view lhs = TrimRight(s.substr(0, op));
  const std::string_view rhs = Trim(s.substr(op + 2));
  if (pattern ? GlobMatch(rhs, lhs) : !EqualNoCase(lhs, rhs)) ret = !ret;
  result = ret;
  return true;
}

bool Reader::ReadFile(const std::string& name, const std::string& from_file, int from_line,
                      int depth) {
  std::string key;
  std::string bytes;
  if (!LoadFile(name, from_file, from_line, depth, key, bytes)) return false;
  reading_.push_back(key);
  if (!ReadLines(bytes, name, depth)) return false;
  reading_.pop_back();
  return true;
}

// The bytes of a file to read, unless it is included too deep, is being
// read already (key: its absolute path) or cannot be read within what is
// left of the byte limit.
bool Reader::LoadFile(const std::string& name, const std::string& from_file, int from_line,
                      int depth, std::string& key, std::string& bytes) {
  if (depth >= limits_.max_include_depth) {
    return Fail(from_file, from_line,
                "includes nested deeper than " + std::to_string(limits_.max_include_depth));
  }
  key = platform::ExpandPath(name);
  for (const std::string& open : reading_) {
    if (open == key)
      return Fail(from_file, from_line, "include loop: " + name + " is read already");
  }
  int err = 0;
  if (!ReadConfigFile(name, limits_.max_bytes - bytes_, bytes, err)) {
    const std::string why = ReadErrorText(err, limits_.max_bytes);
    if (depth == 0) return Fail(name, 0, "cannot read the configuration: " + why);
    // A relative name is taken from the current directory, not from the
    // including file's; saying so names the file that was really tried.
    const std::string taken =
        name.starts_with('/') ? "" : " (relative: taken from the current directory, " + key + ")";
    return Fail(from_file, from_line, "cannot read include file " + name + taken + ": " + why);
  }
  bytes_ += static_cast<int64_t>(bytes.size());
  return true;
}

// The logical lines of a file, each numbered by its first physical line.
bool Reader::ReadLines(std::string_view bytes, const std::string& name, int depth) {
  std::string logical;
  int number = 0;
  int first = 0;
  std::size_t start = 0;
  std::string_view physical;
  while (NextLine(bytes, start, physical)) {
    ++number;
    if (++lines_ > limits_.max_lines)
      return Fail(name, number, TooManyLinesText(limits_.max_lines));
    if (logical.empty()) first = number;
    // A blank and a backslash at the end continue the line in the next.
    const bool more =
        physical.size() >= 2 && physical.back() == '\\' &&
        (physical[physical.size() - 2] == ' ' || physical[physical.size() - 2] == '\t');
    if (more) physical.remove_suffix(1);
    logical.append(physical);
    if (logical.size() > limits_.max_line_bytes) {
      return Fail(name, first,
                  "line longer than " + std::to_string(limits_.max_line_bytes) + " bytes");
    }
    if (more && start < bytes.size()) continue;
    if (!Line(logical, name, first, depth)) return false;
    logical.clear();
  }
  return true;
}

// Cuts a comment: the comment character first on the line, or with white
// space before and after it.
std::string_view Reader::StripComment(std::string_view s) const {
  if (!s.empty() && s.front() == comment_char_) return {};
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == comment_char_ && IsBlank(s[i - 1]) && (i + 1 == s.size() || IsBlank(s[i + 1])))
      return s.substr(0, i);
  }
  return s;
}

// One logical line. The if structure is followed in branches not taken
// too; every other line counts only in taken branches, and (but for
// commentChar) after its variables are expanded.
bool Reader::Line(std::string_view raw, const std::string& file, int line, int depth) {
  const std::string_view text = TrimRight(StripComment(TrimLeft(raw)));
  if (text.empty()) return true;
  const std::size_t word_end = std::min(text.find_first_of(" \t"), text.size());
  const std::string word = LowerAscii(text.substr(0, word_end));
  const std::string_view rest = TrimLeft(text.substr(word_end));
  if (IsIfStructure(word)) return IfStructureLine(word, rest, file, line);
  if (!Active()) return true;
  if (word == "commentchar") {
    CommentCharLine(rest, file, line);
    return true;
  }
  return ExpandedLine(text, file, line, depth);
}

bool Reader::IsIfStructure(const std::string& word) {
  for (const char* w : {"if", "ifdef", "ifndef", "elseif", "elif", "else", "endif"}) {
    if (word == w) return true;
  }
  return false;
}

bool Reader::IfStructureLine(const std::string& word, std::string_view rest,
                             const std::string& file, int line) {
  if (word == "elseif" || word == "elif") return ElseIfLine(word, rest, file, line);
  if (word == "else") {
    if (ifs_.empty() || ifs_.back().in_else) return Fail(file, line, "else without if");
    ifs_.back().in_else = true;
    ifs_.back().state = !ifs_.back().was_true;
    return true;
  }
  if (word == "endif") {
    if (ifs_.empty()) return Fail(file, line, "endif without if");
    ifs_.pop_back();
    return true;
  }
  return IfLine(word, rest, file, line);
}

// if, ifdef or ifndef: a new block.
bool Reader::IfLine(const std::string& word, std::string_view rest, const std::string& file,
                    int line) {
  if (static_cast<int>(ifs_.size()) >= limits_.max_if_depth) {
    return Fail(file, line, "if blocks nested deeper than " + std::to_string(limits_.max_if_depth));
  }
  IfFrame frame;
  frame.file = file;
  frame.line = line;
  if (!Condition(word, rest, file, line, frame)) return false;
  ifs_.push_back(frame);
  return true;
}

// An elseif is tested only while no branch of its block has been taken.
bool Reader::ElseIfLine(const std::string& word, std::string_view rest, const std::string& file,
                        int line) {
  if (ifs_.empty() || ifs_.back().in_else) return Fail(file, line, word + " without if");
  IfFrame& frame = ifs_.back();
  if (frame.was_true) {
    frame.state = false;
    return true;
  }
  return Condition("if", rest, file, line, frame);
}

// The comment character is also a variable standing for itself, like [#].
void Reader::CommentCharLine(std::string_view rest, const std::string& file, int line) {
  if (rest.empty() || kCommentChars.find(rest.front()) == std::string_view::npos) {
    Warn(file, line, "commentChar takes one of ! # $ % ;");
    return;
  }
  SetVar(std::string(1, comment_char_), "");
  comment_char_ = rest.front();
  SetVar(std::string(1, comment_char_), std::string(1, comment_char_));
}

// Whether a line with this keyword decides which areas there are or where
// they are stored. Only such lines are worth a warning about unset
// variables or commands: the rest of a configuration (links, routes,
// robots) is none of this reader's business.
bool Reader::DefinesAreas(const std::string& keyword) {
  for (const char* k : {"echoarea", "netmailarea", "netarea", "localarea", "badarea", "dupearea",
                        "echoareadefaults", "areagroup", "areagroupdefaults", "include"}) {
    if (keyword == k) return true;
  }
  return false;
}

// A line of a taken branch other than commentChar, its variables expanded.
bool Reader::ExpandedLine(std::string_view text, const std::string& file, int line, int depth) {
  std::string expanded;
  std::vector<std::string> unset;
  const Expanded e = Expand(text, expanded, &unset);
  if (e == Expanded::kTooLong) return ExpandedTooLong(file, line);
  const std::string_view line_text = expanded;
  const std::vector<std::string_view> words = Words(line_text);
  if (words.empty()) return true;
  const std::string keyword = LowerAscii(words.front());
  const bool report = DefinesAreas(keyword);
  if (e == Expanded::kCommand) {
    if (report) Warn(file, line, "a `command` is not run here; line skipped");
    return true;
  }
  if (report) {
    for (const std::string& name : unset)
      Warn(file, line, "[" + name + "] is not set; it stands for nothing");
  }
  const std::string_view args = TrimLeft(line_text.substr(
      static_cast<std::size_t>(words.front().data() - line_text.data()) + words.front().size()));
  if (keyword == "set") {
    SetLine(args, file, line);
    return true;
  }
  if (keyword == "include") {
    const std::string name(Trim(args));
    if (name.empty()) return Fail(file, line, "include without a file name");
    return ReadFile(name, file, line, depth + 1);
  }
  KeywordLine(keyword, words, file, line);
  return true;
}

// set NAME=VALUE; a quoted value ends at the next quote without a
// backslash before it.
void Reader::SetLine(std::string_view args, const std::string& file, int line) {
  const std::size_t eq = args.find('=');
  if (eq == std::string_view::npos) {
    Warn(file, line, "set without \"=\"; line skipped");
    return;
  }
  const std::string_view name = Trim(args.substr(0, eq));
  std::string_view value = TrimLeft(args.substr(eq + 1));
  if (!value.empty() && value.front() == '"') {
    std::size_t close = 1;
    while (close < value.size() && !(value[close] == '"' && value[close - 1] != '\\'))
      ++close;
    value = value.substr(1, close - 1);
  }
  SetVar(name, value);
}

// Sets frame.state and frame.was_true for an if, ifdef or ifndef line (an
// elseif comes as "if"). A `command` skips every branch of the block.
bool Reader::Condition(const std::string& word, std::string_view rest, const std::string& file,
                       int line, IfFrame& frame) {
  const bool report = Active();
  std::string expanded;
  const Expanded e = Expand(rest, expanded, nullptr);
  if (e == Expanded::kTooLong) return ExpandedTooLong(file, line);
  if (e == Expanded::kCommand) {
    if (report) Warn(file, line, "a `command` is not run here; every branch of this if is skipped");
    frame.state = false;
    frame.was_true = true;
    return true;
  }
  bool result = false;
  if (word == "if") {
    if (!Evaluate(expanded, result)) {
      return Fail(file, line,
                  "bad if expression \"" + std::string(Trim(rest)) +
                      "\" (want A == B, A != B, A =~ B or A !~ B)");
    }
  } else {
    const std::string_view name = Trim(expanded);
    if (name.empty()) return Fail(file, line, word + " without a variable name");
    result = GetVar(name).has_value() != (word == "ifndef");
  }
  frame.state = result;
  frame.was_true = result;
  return true;
}

}  // namespace fidoconfig

ConfigResult ReadFidoConfig(const std::string& path, const EnvLookup& env, const ReadLimits& limits,
                            std::string_view module) {
  fidoconfig::Reader reader(env, limits, module);
  return reader.Run(path);
}

}  // namespace kw::areas
