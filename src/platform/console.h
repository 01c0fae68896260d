// The text console on Linux: one output stream (standard output or standard
// error) that may or may not be a terminal.
//
// On a terminal the 16 console colours become ANSI colours (colour 7, the
// normal text colour, is the terminal's own default), the cursor moves
// within the current row with carriage return and cursor-to-column, and a
// row is cleared to its end with erase-to-end-of-line. The terminal is never
// asked for its cursor position: the console keeps its own copy of what the
// current row shows and where the cursor stands, and writes only what
// changes that picture, so rewriting the same text costs nothing. Control
// bytes in text are shown as '?' on a terminal so that no text can move the
// cursor or send a sequence of its own.
//
// The window title is set with the xterm title sequence on terminals whose
// TERM names a kind known to have a title (xterm and its relatives, screen,
// tmux and the common graphical terminals); the user's title is saved on the
// terminal's title stack before the first change and restored by Finish.
// TERM unset, empty or "dumb" counts as no terminal at all.
//
// On anything else (a pipe, a file, no TERM) only the plain text and the line
// ends are written: no escape byte, no cursor moves.
//
// Write failures never stop the caller: the errno of the first failure is
// kept until TakeError.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kw::platform {

struct TerminalKind {
  bool terminal = false;  // escape sequences and cursor moves allowed
  bool titles = false;    // the window title may be set
};

// True when fd is a terminal device (whatever TERM says).
bool IsTerminalFd(int fd);
// isatty(fd) and the TERM value.
TerminalKind DetectTerminal(int fd);
// The rule on TERM alone, for a stream that is a terminal.
TerminalKind KindForTerm(const char* term);

class Console {
 public:
  // Receives the bytes to send; returns 0 or an errno value.
  using Sink = std::function<int(std::string_view bytes)>;

  Console(Sink sink, TerminalKind kind);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // A console over a file descriptor of the process, its kind detected.
  static std::unique_ptr<Console> ForFd(int fd);

  bool IsTerminal() const { return kind_.terminal; }

  // Colours 0 to 15 of a PC text console.
  void SetColor(int color);
  // Text without line ends, at the cursor.
  void Write(std::string_view text);
  // Ends the current row; the cursor goes to column 1 of the next one.
  void EndLine();
  // Moves the cursor to a 1-based column of the current row (terminal only).
  void GotoColumn(int column);
  int Column() const { return column_; }
  // Clears from the cursor to the end of the row (terminal only).
  void ClearToEol();
  // True when the current row shows nothing.
  bool RowEmpty() const { return row_.empty(); }
  // Sets the window title (terminals with titles only; unchanged text sends
  // nothing).
  void SetTitle(std::string_view title);

  // Sends what is buffered.
  void Flush();
  // The end of the program's use of the console: the cursor is placed at
  // column 1 (a row that still shows text is ended first, so the shell
  // prompt starts on a row of its own), the colours are reset to the
  // terminal's default and the saved title is restored. Idempotent.
  void Finish();

  // The errno of the first failed write since the last call; 0 when none.
  int TakeError();

 private:
  void MoveCursor();

  Sink sink_;
  TerminalKind kind_;
  std::string buffer_;
  std::string row_;   // what the current row shows, from column 1
  int column_ = 1;    // where the next text goes
  int physical_ = 1;  // where the terminal's cursor is
  int color_ = 7;
  std::string title_;
  bool title_saved_ = false;
  bool finished_ = false;
  int error_ = 0;
};

}  // namespace kw::platform
