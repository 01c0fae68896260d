// Console over a sink, with the row picture that keeps terminal writes to
// what changes.
#include "platform/console.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/fs.h"

namespace kw::platform {
namespace {

// PC colour number (low three bits) to ANSI colour number.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Matched as case-sensitive prefixes, so "xterm-256color" counts. "st-" keeps its hyphen so that
// unrelated names beginning with "st" don't match; KindForTerm tests the bare "st" itself.
constexpr const char* kTitleTerms[] = {
    "xterm",   "rxvt",    "urxvt", "screen", "tmux",  "alacritty", "kitty",  "foot",
    "wezterm", "konsole", "gnome", "vte",    "putty", "st-",       "mlterm", "iterm",
};

}  // namespace

TerminalKind KindForTerm(const char* term) {
  TerminalKind kind;
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return kind;
  kind.terminal = true;
  std::string_view t(term);
  for (const char* prefix : kTitleTerms) {
    if (t.starts_with(prefix)) kind.titles = true;
  }
  if (t == "st") kind.titles = true;
  return kind;
}

bool IsTerminalFd(int fd) {
  return ::isatty(fd) == 1;
}

TerminalKind DetectTerminal(int fd) {
  if (!IsTerminalFd(fd)) return {};
  return KindForTerm(std::getenv("TERM"));
}

Console::Console(Sink sink, TerminalKind kind) : sink_(std::move(sink)), kind_(kind) {}

Console::~Console() {
  Flush();
}

std::unique_ptr<Console> Console::ForFd(int fd) {
  return std::make_unique<Console>(
      [fd](std::string_view bytes) {
        int err = 0;
        WriteFull(fd, bytes.data(), bytes.size(), err);
        return err;
      },
      DetectTerminal(fd));
}

// Color 12 has bit 8 set, so the base is 90; its low bits give 4, mapped to 1, and "\x1b[91m" is
// sent.
void Console::SetColor(int color) {
  if (!kind_.terminal || color == color_) return;
  color_ = color;
  if (color == 7) {
    buffer_ += "\x1b[0m";
    return;
  }
  const int base = (color & 8) != 0 ? 90 : 30;
  buffer_ += "\x1b[" + std::to_string(base + kAnsiOfPc[color & 7]) + "m";
}

// column_ is where the next output belongs, physical_ where the terminal's cursor stands. Moving
// only just before output lets several GotoColumn calls cost one sequence at most.
void Console::MoveCursor() {
  if (physical_ == column_) return;
  if (column_ == 1) {
    buffer_ += '\r';
  } else {
    buffer_ += "\x1b[" + std::to_string(column_) + "G";
  }
  physical_ = column_;
}

void Console::Write(std::string_view text) {
  if (text.empty()) return;
  if (!kind_.terminal) {
    buffer_.append(text);
    return;
  }
  std::string shown(text);
  // A control byte would move the real cursor and make row_ wrong. One-for-one replacement keeps
  // the length, and so the column count.
  for (char& ch : shown) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) ch = '?';
  }
  const auto start = static_cast<std::size_t>(column_ - 1);
  // The row already shows this text: only column_ advances, and physical_ stays behind until
  // something must be sent.
  if (row_.size() >= start + shown.size() && row_.compare(start, shown.size(), shown) == 0) {
    column_ += static_cast<int>(shown.size());
    return;
  }
  MoveCursor();
  buffer_ += shown;
  // With row_ "abc" and "XY" written at column 6, start is 5: the row is padded to "abc  ", then
  // zero characters are replaced, giving "abc  XY".
  if (row_.size() < start) row_.resize(start, ' ');
  row_.replace(start, std::min(shown.size(), row_.size() - start), shown);
  column_ += static_cast<int>(shown.size());
  physical_ = column_;
}

void Console::EndLine() {
  buffer_ += '\n';
  row_.clear();
  column_ = 1;
  physical_ = 1;
}

void Console::GotoColumn(int column) {
  if (!kind_.terminal) return;
  column_ = column < 1 ? 1 : column;
}

void Console::ClearToEol() {
  if (!kind_.terminal) return;
  const auto start = static_cast<std::size_t>(column_ - 1);
  if (row_.size() <= start) return;
  MoveCursor();
  buffer_ += "\x1b[K";
  row_.resize(start);
}

void Console::SetTitle(std::string_view title) {
  if (!kind_.terminal || !kind_.titles || title == title_) return;
  // The terminal's own title is pushed once, before the first change, so that Finish can pop it.
  if (!title_saved_) {
    buffer_ += "\x1b[22;2t";
    title_saved_ = true;
  }
  // The unfiltered title is kept, because the test above compares it with the caller's text.
  title_ = title;
  std::string shown(title);
  for (char& ch : shown) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) ch = '?';
  }
  buffer_ += "\x1b]2;" + shown + "\x07";
}

void Console::Flush() {
  if (buffer_.empty()) return;
  const int err = sink_(buffer_);
  // The first error stays until TakeError collects it. The buffer is emptied even after a failure,
  // so those bytes are not sent again.
  if (err != 0 && error_ == 0) error_ = err;
  buffer_.clear();
}

// The destructor only flushes; resetting the color and restoring the title happen here, once.
void Console::Finish() {
  if (finished_) return;
  finished_ = true;
  if (kind_.terminal) {
    if (!row_.empty()) {
      EndLine();
    } else {
      column_ = 1;
      MoveCursor();
    }
    SetColor(7);
    if (title_saved_) buffer_ += "\x1b[23;2t";
  }
  Flush();
}

int Console::TakeError() {
  const int err = error_;
  error_ = 0;
  return err;
}

}  // namespace kw::platform
