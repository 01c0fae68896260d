// The progress row and the window title of a run, and the pending I/O status
// that the console operations leave.
//
// The pending status is the first failure code (a code of the SysErrorText
// table) that a file or console operation of the run left since the status
// was last read; reading it resets it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace kw {

class PendingStatus {
 public:
  // Keeps code unless a failure is pending already (0 changes nothing).
  void Set(int32_t code) {
    if (code_ == 0) code_ = code;
  }
  int32_t Take() {
    const int32_t code = code_;
    code_ = 0;
    return code;
  }

 private:
  int32_t code_ = 0;
};

// Flushes con; a failed write leaves its code in status.
void FlushConsole(platform::Console& con, PendingStatus& status);

// The phases of a pass, as the progress row and the title name them.
inline constexpr std::string_view kCutPhase = "Cut kludge";
inline constexpr std::string_view kSearchPhase = "Searching identical";

// Shows nothing unless shown was true when it was made; every call flushes
// the console after it.
class Progress {
 public:
  Progress(platform::Console& con, bool shown, PendingStatus& status)
      : con_(con), shown_(shown), status_(status) {}

  bool Shown() const { return shown_; }

  // "Reading base - ", with "NN% / " for base list_index of a list of
  // list_count bases (0: no list), the title naming the list's percentage.
  void ReadingCaption(int32_t list_index, int32_t list_count);
  // The percentage of message num of count after the caption; outside a
  // list the title shows it too.
  void Reading(int32_t num, int32_t count, bool in_list);
  // The caption and the progress of a pass step, named by phase: entry i
  // of n.
  void PassCaption(std::string_view phase);
  void Pass(std::string_view phase, int32_t i, int32_t n);
  // An empty row and the title of the report step.
  void ReportCaption();
  // The title both ends of a run show first.
  void EndTitle();
  // Leaves a progress row that shows text, so an error line gets a row of
  // its own.
  void EndRow();

 private:
  void Title(const std::string& title);
  void Caption(std::string_view caption);

  platform::Console& con_;
  const bool shown_;
  PendingStatus& status_;
  int column_ = 1;
  std::string title_percent_;  // the percentage reading_title_ shows
  std::string reading_title_;
};

}  // namespace kw
