// The steps of one run of kwibbler, shared by the files that define them:
// run.cc (the sequence and the two ends of a run) and base_reading.cc (the
// list file and the bases it names).
//
// Every run after the usage check ends in one of two ways: EndRun, the normal
// end, or ErrorExit, a failure with its error line. Both record the exit
// code, and every step above them returns false at once, so the run unwinds
// to RunKwibbler without exceptions.
//
// A base that cannot be opened ends the run through EndRun (the report is
// not created yet), but with an exit code of its own, so that a caller can
// tell it from a run that wrote its report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/message_base.h"
#include "stats/base_tally.h"
#include "stats/charset.h"
#include "stats/kind_tally.h"
#include "stats/report_change.h"
#include "stats/command_line.h"
#include "stats/date_window.h"
#include "stats/progress.h"
#include "stats/report.h"
#include "stats/report_file.h"
#include "stats/run.h"
#include "stats/tally.h"

namespace kw {

// The context of a status check of the tally list.
inline constexpr char kTallyContext[] = "TCollection";

class KwibblerRun {
 public:
  KwibblerRun(const std::vector<std::string>& args, const RunIo& io) : args_(args), io_(io) {}

  int Execute();

 private:
  // The steps of Execute, in the order it takes them.
  // Picks the console of banner, usage and progress, and whether progress
  // is shown.
  void ChooseConsole();
  void ShowBanner();
  // The usage line for a run without arguments; returns kExitUsage.
  int ShowUsage();
  // The error line of a malformed /D: value; returns kExitUsage.
  int RejectDateWindow();
  // Reads the base of argument 1, or every base of the list it names.
  [[nodiscard]] bool ReadBases();
  // Creates the report, writes its header and runs one pass per type
  // character, in their sorted order.
  [[nodiscard]] bool WriteReport();
  // The normal end: the report's end written, the rest of the report file
  // written and the file closed, exit code 0. False when the rest cannot be
  // written; the run then ends as a failure of the report file.
  [[nodiscard]] bool EndRun();
  // The kinds (run_kinds.cc): the error line of a malformed /R:, /F:, /N:
  // or /E: value (returns kExitUsage); the JSON report of /C: read (false:
  // the run ended); the sections of the kinds other than lines written.
  int RejectOption();
  [[nodiscard]] bool LoadBaseline();
  [[nodiscard]] bool PutKinds();
  // Finishes the console output: the progress console, then standard error
  // and standard output.
  void FinishConsoles();

  // Reads the pending status; a failure ends the run with context.
  [[nodiscard]] bool Check(const std::string& context);

  // Base reading (base_reading.cc).
  // Reads the list file (standard input for an empty path) into bytes.
  [[nodiscard]] bool ReadList(const std::string& path, std::string& bytes);
  // Reads fd to its end into bytes; a failed read leaves its status.
  void ReadToEnd(int fd, std::string& bytes);
  // Reads the list file, then every base it names.
  [[nodiscard]] bool ReadListFile(const std::string& list_path);
  [[nodiscard]] bool ReadListed(const std::string& list_path, const std::vector<std::string>& ids);
  [[nodiscard]] bool ReadBase(const std::string& id);
  // Reads the open base in ranges on worker threads when it is large enough
  // and more than one open of it can be made; the workers then own base.
  // Null (and base still open) when the base is read on this thread.
  std::unique_ptr<ReadWorkers> SplitBase(const std::string& id, std::unique_ptr<MessageBase>& base);
  // Adds the ranges' results in order, up to the one where the walk ended.
  [[nodiscard]] bool MergeRanges(ReadWorkers& ranges);
  // Adds the result of a base read by a ReadWorkers worker, with the console
  // text and status checks ReadBase would have given for it.
  [[nodiscard]] bool MergeBase(const std::string& id, UnitResult& result);
  // Adds a unit's tally and replays its progress; the tally's values move
  // into the run's.
  [[nodiscard]] bool MergeTally(UnitResult& result);
  // The message (and any hint) for a base that cannot be opened; the run
  // ends there with exit code 1.
  void OpenFailed(const std::string& id);
  // One line on standard error for each message of base id that the walk
  // passed over because the system would not let it be read.
  void NameUnread(const std::string& id, const UnreadMessages& unread);
  // A list that names no base: the run ends with exit code 2 before any
  // report is created.
  void EmptyList(const std::string& list_path);

  // The report (run.cc).
  [[nodiscard]] bool CreateReport();
  // The report's header: the banner, argument 1 and the date window.
  [[nodiscard]] bool PutHeader();
  // One pass: the section's heading (with the values cut first unless type
  // is '0'), the merge of equal values and the section's entries.
  [[nodiscard]] bool RunPass(char type);
  [[nodiscard]] bool CutValues(int words);
  [[nodiscard]] bool SearchingIdentical();
  [[nodiscard]] bool PutEntries();
  // Takes a failure the report file was left with by the last writer call.
  void TakeReportFailure() { status_.Set(report_.TakeFailure()); }
  // The report path as the context of an error line; "standard output"
  // for a report written there.
  std::string ReportContext() const;
  // The end of the report and the file closed; a failure is not reported.
  void CloseReport(ReportEnd end);

  // Ends the run with the error line of context and code, "ERROR!" as the
  // report's last line and exit code 2.
  void ErrorExit(const std::string& context, int32_t code);
  // What ErrorExit does after the end title.
  void FailedEnd(const std::string& context, int32_t code);
  // A line in the error colour on standard error, the colour set back after.
  void ErrorLine(const std::string& text);
  void FailureLine(const std::string& context, int32_t code);
  // The line that ends a run whose report was written, on a terminal only.
  void ClosingLine();

  const std::vector<std::string>& args_;
  RunIo io_;
  platform::Console* con_ = nullptr;  // banner, usage and progress
  std::optional<Progress> progress_;
  PendingStatus status_;
  int exit_code_ = 0;

  Options opts_;
  DateWindow window_;
  int32_t list_count_ = 0;
  int32_t list_index_ = 0;
  std::vector<std::string> split_ids_;  // the base read in ranges
  TallyList tally_;
  int32_t bases_read_ = 0;
  int64_t messages_read_ = 0;
  int32_t systems_ = 0;  // distinct origin addresses read

  ReportFile report_;
  std::unique_ptr<ReportWriter> writer_;  // set once the report is created

  // The kinds other than lines: their tables (null when none is asked), the
  // bases read, the conversion to UTF-8 and the report compared with.
  std::unique_ptr<KindTally> kinds_;
  std::vector<std::string> base_ids_;
  std::unique_ptr<Charsets> charsets_;
  std::unique_ptr<Baseline> baseline_;
};

// The list path as the context of an error line; "standard input" for a
// list read from there.
std::string ListContext(const std::string& path);

}  // namespace kw
