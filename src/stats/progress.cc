// The progress row and the window title.
#include "stats/progress.h"

#include "platform/fs.h"
#include "stats/command_line.h"

namespace kw {

// The error is taken after the flush, so a write that fails only at that point is still caught
// here. Set keeps an earlier pending code, so the first failure is the one reported.
void FlushConsole(platform::Console& con, PendingStatus& status) {
  con.Flush();
  const int err = con.TakeError();
  if (err != 0) status.Set(platform::DosErrorFromErrno(err, true));
}

void Progress::Title(const std::string& title) {
  if (shown_) con_.SetTitle(title);
}

void Progress::Caption(std::string_view caption) {
  con_.GotoColumn(1);
  con_.Write(caption);
}

void Progress::ReadingCaption(int32_t list_index, int32_t list_count) {
  if (!shown_) return;
  Caption("Reading base - ");
  std::string list_percent;
  // A count of 0 means no list, so Percent is never asked here for a share of nothing and the row
  // goes without the "/" part.
  if (list_count != 0) {
    list_percent = Percent(list_index, list_count);
    con_.Write(list_percent + " / ");
  }
  con_.ClearToEol();
  // Reading returns to this column and overwrites just the number, so the caption must be written
  // before the first Reading call.
  column_ = con_.Column();
  if (list_count != 0) Title("Kwibbler - " + list_percent + " (Reading base)");
  FlushConsole(con_, status_);
}

void Progress::Reading(int32_t num, int32_t count, bool in_list) {
  if (!shown_) return;
  const std::string p = Percent(num, count);
  con_.GotoColumn(column_);
  con_.Write(p);
  if (!in_list) {
    // The title text changes with the percentage only, about a hundred
    // times per base; it is built then and not for every message.
    if (p != title_percent_) {
      // Both fields change together and carry over from base to base. The title depends on the
      // percentage alone, so a kept text is still right.
      title_percent_ = p;
      reading_title_ = "Kwibbler - " + p + " (Reading base)";
    }
    Title(reading_title_);
  }
  FlushConsole(con_, status_);
}

void Progress::PassCaption(std::string_view phase) {
  if (!shown_) return;
  Caption(std::string(phase) + " - ");
  con_.ClearToEol();
  column_ = con_.Column();
  FlushConsole(con_, status_);
}

// Shares column_ with Reading, so PassCaption must run first or the number lands where the
// previous caption ended.
void Progress::Pass(std::string_view phase, int32_t i, int32_t n) {
  if (!shown_) return;
  const std::string p = Percent(i, n);
  con_.GotoColumn(column_);
  con_.Write(p);
  Title("Kwibbler - " + p + " (" + std::string(phase) + ")");
  FlushConsole(con_, status_);
}

void Progress::ReportCaption() {
  if (!shown_) return;
  con_.GotoColumn(1);
  con_.ClearToEol();
  Title("Kwibbler - Put report");
  FlushConsole(con_, status_);
}

void Progress::EndTitle() {
  Title("Kwibbler - end of");
  // Title checks shown_ itself but FlushConsole does not, hence the test here.
  if (shown_) FlushConsole(con_, status_);
}

void Progress::EndRow() {
  if (!shown_ || con_.RowEmpty()) return;
  con_.EndLine();
  FlushConsole(con_, status_);
}

}  // namespace kw
