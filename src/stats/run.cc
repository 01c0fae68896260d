// The run sequence, the base scan, the three report passes, the progress row
// and the two ends of a run.
//
// Every run after the usage check ends in one of two ways: EndRun, the normal
// end, or ErrorExit, a failure with its error line. Both record the exit
// code, and every step above them returns false at once, so the run unwinds
// to RunKwibbler without exceptions.
//
// The pending I/O status is the first failure code (a code of the
// SysErrorText table) that a file or console operation of the tool left
// since the status was last read; reading it resets it.
//
// A base that cannot be opened ends the run through EndRun (the report is
// not created yet), but with an exit code of its own, so that a caller can
// tell it from a run that wrote its report.
//
// The report is collected in a buffer and written in large pieces. A piece
// is written only by a line whose status is checked right after, so a failed
// write is always reported with the report path; the end of the run writes
// the rest and a failure there is an error like any other (exit code 2 and
// the error line), never a silently short report.
#include "stats/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>

#include "msgbase/errors.h"
#include "msgbase/message_base.h"
#include "msgbase/text.h"
#include "opener/opener.h"
#include "platform/fs.h"
#include "stats/command_line.h"
#include "stats/date_window.h"
#include "stats/scan.h"
#include "stats/sys_error.h"
#include "stats/tally.h"

namespace kw {
namespace {

constexpr int kColorNormal = 7;
constexpr int kColorBanner = 11;
constexpr int kColorError = 12;
constexpr int kColorUsage = 13;

constexpr char kTallyContext[] = "TCollection";
constexpr std::string_view kCutPhase = "Cut kludge";
constexpr std::string_view kSearchPhase = "Searching identical";
constexpr std::size_t kReportPiece = 64 * 1024;
constexpr std::size_t kReadPiece = 64 * 1024;

class Run {
 public:
  Run(const std::vector<std::string>& args, const RunIo& io) : args_(args), io_(io) {}
  ~Run() { CloseReport(); }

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
  [[nodiscard]] bool ScanBases();
  // Creates the report, writes its header and runs one pass per type
  // character, in their sorted order.
  [[nodiscard]] bool WriteReport();
  // The normal end: the rest of the report written and the report closed,
  // exit code 0. False when the rest cannot be written; the run then ends
  // as a failure of the report file.
  [[nodiscard]] bool EndRun();
  // Finishes the console output: the progress console, then standard error
  // and standard output.
  void FinishConsoles();

  void SetStatus(int32_t code) {
    if (status_ == 0) status_ = code;
  }
  int32_t TakeStatus() {
    const int32_t s = status_;
    status_ = 0;
    return s;
  }
  // Reads the pending status; a failure ends the run with context.
  [[nodiscard]] bool Check(const std::string& context);
  void FlushConsole(platform::Console& con);

  // Progress row and window title.
  void ReadingCaption();
  void ReadingProgress(int32_t num, int32_t count);
  // The caption and the progress of a pass step, named by phase (kCutPhase,
  // kSearchPhase): entry i of n.
  void PassCaption(std::string_view phase);
  void PassProgress(std::string_view phase, int32_t i, int32_t n);
  void ReportCaption();
  void Title(const std::string& title);
  void Caption(std::string_view caption);
  // Leaves a progress row that shows text, so an error line gets a row of
  // its own.
  void EndProgressRow();

  // Reads the list file (standard input for an empty path) into bytes.
  [[nodiscard]] bool ReadList(const std::string& path, std::string& bytes);
  // Reads fd to its end into bytes; a failed read leaves its status.
  void ReadToEnd(int fd, std::string& bytes);
  // Reads the list file, then every base it names.
  [[nodiscard]] bool ReadingListFile(const std::string& list_path);
  [[nodiscard]] bool ReadingList(const std::string& list_path, const std::vector<std::string>& ids);
  [[nodiscard]] bool ReadingBase(const std::string& id);
  // Reads the open base in ranges on worker threads when it is large enough
  // and more than one open of it can be made; the workers then own base.
  // Null (and base still open) when the base is read on this thread.
  std::unique_ptr<ListScan> SplitBase(const std::string& id, std::unique_ptr<MessageBase>& base);
  // Adds the ranges' results in order, up to the one where the walk ended.
  [[nodiscard]] bool MergeRanges(ListScan& ranges);
  // Adds the result of a base read by a ListScan worker, with the console
  // text and status checks ReadingBase would have given for it.
  [[nodiscard]] bool MergeBase(const std::string& id, BaseScan& scan);
  // Adds a unit's tally and replays its progress; the tally's values move
  // into the run's.
  [[nodiscard]] bool MergeTally(BaseScan& scan);
  // The message (and any hint) for a base that cannot be opened; the run
  // ends there with exit code 1.
  void OpenFailed(const std::string& id);
  // The report's header: the banner, an empty line, "statistics of " with
  // argument 1, and the date window's line when there is a window.
  [[nodiscard]] bool PutHeader();
  // One pass: the section header (with the values cut first unless type is
  // '0'), the merge of equal values and the report lines.
  [[nodiscard]] bool RunPass(char type);
  // An empty line, the header and an empty line, written without a status
  // check: a failure shows at the next check.
  void SectionHeader(const std::string& header);
  [[nodiscard]] bool CutKludge(int n);
  [[nodiscard]] bool SearchingIdentical();
  [[nodiscard]] bool PutReport();
  // The end title, which both ends of a run show first.
  void EndTitle();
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

  // The report path as the context of an error line; "standard output"
  // for a report written there.
  std::string ReportContext() const;

  [[nodiscard]] bool CreateReport();
  void ReportLine(std::string_view line, bool may_write);
  // Writes the buffered report; returns 0 or the failure code.
  int32_t WriteReportBuffer();
  void CloseReport();

  const std::vector<std::string>& args_;
  RunIo io_;
  platform::Console* con_ = nullptr;  // banner, usage and progress
  bool progress_ = false;
  int32_t status_ = 0;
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
  int progress_column_ = 1;
  std::string title_percent_;  // the percentage reading_title_ shows
  std::string reading_title_;

  bool report_open_ = false;
  int report_fd_ = -1;
  bool report_owned_ = false;
  bool report_failed_ = false;
  std::string report_buffer_;
};

bool Run::Check(const std::string& context) {
  const int32_t status = TakeStatus();
  if (status == 0) return true;
  ErrorExit(context, status);
  return false;
}

void Run::FlushConsole(platform::Console& con) {
  con.Flush();
  const int err = con.TakeError();
  if (err != 0) SetStatus(platform::DosErrorFromErrno(err, true));
}

void Run::Title(const std::string& title) {
  if (progress_) con_->SetTitle(title);
}

void Run::Caption(std::string_view caption) {
  con_->GotoColumn(1);
  con_->Write(caption);
}

void Run::ReadingCaption() {
  if (!progress_) return;
  Caption("Reading base - ");
  std::string list_percent;
  if (list_count_ != 0) {
    list_percent = Percent(list_index_, list_count_);
    con_->Write(list_percent + " / ");
  }
  con_->ClearToEol();
  progress_column_ = con_->Column();
  if (list_count_ != 0) Title("Kwibbler - " + list_percent + " (Reading base)");
  FlushConsole(*con_);
}

void Run::ReadingProgress(int32_t num, int32_t count) {
  if (!progress_) return;
  const std::string p = Percent(num, count);
  con_->GotoColumn(progress_column_);
  con_->Write(p);
  if (list_count_ == 0) {
    // The title text changes with the percentage only, about a hundred
    // times per base; it is built then and not for every message.
    if (p != title_percent_) {
      title_percent_ = p;
      reading_title_ = "Kwibbler - " + p + " (Reading base)";
    }
    Title(reading_title_);
  }
  FlushConsole(*con_);
}

void Run::PassCaption(std::string_view phase) {
  if (!progress_) return;
  Caption(std::string(phase) + " - ");
  con_->ClearToEol();
  progress_column_ = con_->Column();
  FlushConsole(*con_);
}

void Run::PassProgress(std::string_view phase, int32_t i, int32_t n) {
  if (!progress_) return;
  const std::string p = Percent(i, n);
  con_->GotoColumn(progress_column_);
  con_->Write(p);
  Title("Kwibbler - " + p + " (" + std::string(phase) + ")");
  FlushConsole(*con_);
}

void Run::ReportCaption() {
  if (!progress_) return;
  con_->GotoColumn(1);
  con_->ClearToEol();
  Title("Kwibbler - Put report");
  FlushConsole(*con_);
}

void Run::EndProgressRow() {
  if (!progress_ || con_->RowEmpty()) return;
  con_->EndLine();
  FlushConsole(*con_);
}

// The list path as the context of an error line; "standard input" for a
// list read from there.
std::string ListContext(const std::string& path) {
  return path.empty() ? "standard input" : path;
}

bool Run::ReadList(const std::string& path, std::string& bytes) {
  int fd = io_.stdin_fd;
  if (!path.empty()) {
    int err = 0;
    fd = platform::OpenFile(path, platform::Access::kRead, err);
    if (fd < 0) {
      SetStatus(platform::DosErrorForPath(err, path, false));
      return Check(path);
    }
  } else if (io_.stdin_terminal) {
    io_.err->Write("reading the list of bases from standard input; end it with Ctrl-D");
    io_.err->EndLine();
    FlushConsole(*io_.err);
  }
  ReadToEnd(fd, bytes);
  if (!path.empty()) platform::CloseFile(fd);
  return Check(ListContext(path));
}

void Run::ReadToEnd(int fd, std::string& bytes) {
  std::string piece(kReadPiece, '\0');
  int err = 0;
  for (;;) {
    const std::size_t n = platform::ReadFull(fd, piece.data(), piece.size(), err);
    bytes.append(piece, 0, n);
    if (err != 0) {
      SetStatus(platform::DosErrorFromErrno(err, false));
      return;
    }
    if (n < piece.size()) return;
  }
}

bool Run::ReadingListFile(const std::string& list_path) {
  std::vector<std::string> lines;
  {
    std::string bytes;
    if (!ReadList(list_path, bytes)) return false;
    lines = SplitListLines(bytes);
  }
  list_count_ = static_cast<int32_t>(lines.size());
  return ReadingList(list_path, lines);
}

void Run::OpenFailed(const std::string& id) {
  EndProgressRow();
  ErrorLine(id + " - " + ErrorText(OpenError));
  const std::string hint = BaseIdHint(id);
  if (!hint.empty()) {
    io_.err->Write(hint);
    io_.err->EndLine();
  }
  FlushConsole(*io_.err);
  if (EndRun()) exit_code_ = kExitUnopened;
}

bool Run::ReadingBase(const std::string& id) {
  std::unique_ptr<MessageBase> base;
  if (!OpenBaseById(id, base, /*read_only=*/true)) {
    OpenFailed(id);
    return false;
  }
  ++bases_read_;
  ReadingCaption();
  if (list_count_ == 0) {
    const std::unique_ptr<ListScan> ranges = SplitBase(id, base);
    if (ranges) return MergeRanges(*ranges);
  }
  const bool scanned = ScanBase(*base, opts_, window_, tally_, [&](bool counted, bool added) {
    if (counted) ++messages_read_;
    if (added && !Check(kTallyContext)) return false;
    ReadingProgress(base->GetMsgNum(), base->GetMsgCount());
    return true;
  });
  CloseBaseById(base);
  return scanned;
}

std::unique_ptr<ListScan> Run::SplitBase(const std::string& id,
                                         std::unique_ptr<MessageBase>& base) {
  if (io_.threads < 2 || base->GetMsgCount() < io_.split_from) return nullptr;
  BaseKind kind = kBaseUnknown;
  std::string path;
  SplitBaseId(id, kind, path);
  // Opening a *.MSG base lists its whole directory, so every further open
  // costs about what the one-thread scan of a large area does: such a base
  // is read on one thread.
  if (kind == kBaseMsgDir && !io_.split_msgdir) return nullptr;
  std::vector<ScanUnit> units = SplitWalk(*base, kind, io_.threads, io_.range_messages);
  if (units.size() < 2) return nullptr;
  // Every worker has an open of its own, made before any range is read; the
  // run's own open is the first. An open that fails leaves fewer workers.
  std::vector<std::unique_ptr<MessageBase>> opened;
  opened.push_back(std::move(base));
  const std::size_t wanted = std::min(static_cast<std::size_t>(io_.threads), units.size());
  while (opened.size() < wanted) {
    std::unique_ptr<MessageBase> copy;
    int32_t error = 0;
    if (!OpenBaseById(id, copy, /*read_only=*/true, error)) break;
    opened.push_back(std::move(copy));
  }
  // A worker may hold a descriptor of its own while it reads a message (a
  // *.MSG file), where one thread holds one at a time: the workers are only
  // as many as there are descriptors for, so that no message that one
  // thread would read fails to open.
  std::vector<int> spare;
  while (spare.size() < opened.size()) {
    int err = 0;
    const int fd = platform::OpenFile("/dev/null", platform::Access::kRead, err, false);
    if (fd < 0) break;
    spare.push_back(fd);
  }
  for (const int fd : spare)
    platform::CloseFile(fd);
  while (opened.size() > spare.size() && opened.size() > 1) {
    CloseBaseById(opened.back());
    opened.pop_back();
  }
  if (opened.size() < 2) {
    base = std::move(opened.front());
    return nullptr;
  }
  split_ids_.assign(1, id);
  auto ranges = std::make_unique<ListScan>(split_ids_, std::move(units), std::move(opened), opts_,
                                           window_, progress_);
  if (ranges->Workers() > 0) return ranges;
  base = ranges->TakeBackOpen();
  return nullptr;
}

bool Run::MergeRanges(ListScan& ranges) {
  for (int32_t k = 0;; ++k) {
    BaseScan& scan = ranges.Take(k);
    messages_read_ += scan.messages;
    if (!MergeTally(scan)) return false;
    const bool last = scan.walk_ended;
    ranges.Release(k);
    if (last || k + 1 == ranges.Units()) return true;
  }
}

bool Run::MergeBase(const std::string& id, BaseScan& scan) {
  if (!scan.opened) {
    OpenError = scan.open_error;
    OpenFailed(id);
    return false;
  }
  ++bases_read_;
  messages_read_ += scan.messages;
  ReadingCaption();
  return MergeTally(scan);
}

bool Run::MergeTally(BaseScan& scan) {
  // The progress the unit's messages showed, up to where the next entry was
  // added, so that the row and any status checks come in the same order as
  // when the messages are added one by one.
  std::size_t shown = 0;
  auto show_until = [&](std::size_t n) {
    for (; shown < n; ++shown)
      ReadingProgress(scan.progress[shown].first, scan.progress[shown].second);
  };
  // Adding an entry shows nothing, so the progress due before entry e is
  // shown in the step after it, still before the status check.
  const bool added_all = tally_.AddAllFrom(scan.tally, [&](int32_t e, bool added) {
    if (progress_) show_until(scan.entry_progress[static_cast<std::size_t>(e)]);
    return !added || Check(kTallyContext);
  });
  if (!added_all) return false;
  show_until(scan.progress.size());
  return true;
}

bool Run::ReadingList(const std::string& list_path, const std::vector<std::string>& ids) {
  std::unique_ptr<ListScan> workers;
  if (io_.threads > 1 && ids.size() > 1) {
    workers = std::make_unique<ListScan>(ids, opts_, window_, io_.threads, progress_);
    if (workers->Workers() == 0) workers.reset();
  }
  for (std::size_t k = 0; k < ids.size(); ++k) {
    // Each line is a read of the list file: a status still pending from
    // the previous base shows here, under the list path.
    if (!Check(ListContext(list_path))) return false;
    ++list_index_;
    if (!workers) {
      if (!ReadingBase(ids[k])) return false;
      continue;
    }
    const auto base = static_cast<int32_t>(k);
    if (!MergeBase(ids[k], workers->Take(base))) return false;
    workers->Release(base);
  }
  return true;
}

bool Run::PutHeader() {
  std::vector<std::string> headers = {BannerLine(), std::string(), "statistics of " + args_[0]};
  if (window_.active) headers.push_back(window_.line);
  for (const std::string& header : headers) {
    ReportLine(header, true);
    if (!Check(ReportContext())) return false;
  }
  return true;
}

bool Run::RunPass(char type) {
  if (type == '0') {
    SectionHeader(" on all words");
  } else if (!CutKludge(DigitValue(type) + 1)) {
    return false;
  }
  return SearchingIdentical() && PutReport();
}

void Run::SectionHeader(const std::string& header) {
  ReportLine("", false);
  ReportLine(header, false);
  ReportLine("", false);
}

bool Run::CutKludge(int n) {
  SectionHeader(" on " + IntToStr(n - 1) + " words");
  PassCaption(kCutPhase);
  const int32_t total = tally_.Size();
  return tally_.CutAll(n, [&](int32_t i) {
    PassProgress(kCutPhase, i, total);
    return Check(kTallyContext);
  });
}

bool Run::SearchingIdentical() {
  PassCaption(kSearchPhase);
  return tally_.MergeIdentical([&](int32_t i, int32_t size, bool merges) {
    PassProgress(kSearchPhase, i, size);
    return !merges || Check(kTallyContext);
  });
}

bool Run::PutReport() {
  ReportCaption();
  // Before its lines a section checks the status once, under the tally
  // list's context, when the list holds entries: a status that unchecked
  // lines before it left (an "all words" header, say) shows here.
  if (tally_.Size() > 0 && !Check(kTallyContext)) return false;
  std::string line;
  for (int32_t i : tally_.ReportOrder()) {
    const TallyEntry& entry = tally_.At(i);
    line = entry.Value;
    line += " - ";
    line += IntToStr(entry.Count);
    ReportLine(line, true);
    if (!Check(ReportContext())) return false;
  }
  return true;
}

void Run::ErrorLine(const std::string& text) {
  io_.err->SetColor(kColorError);
  io_.err->Write(text);
  io_.err->EndLine();
  io_.err->SetColor(kColorNormal);
}

void Run::FailureLine(const std::string& context, int32_t code) {
  EndProgressRow();
  io_.err->SetColor(kColorError);
  io_.err->Write(context + " - " + SysErrorText(static_cast<int16_t>(code)) + " (" +
                 IntToStr(code) + ")");
  io_.err->EndLine();
  FlushConsole(*io_.err);
}

std::string Run::ReportContext() const {
  return opts_.ReportPath.empty() ? "standard output" : opts_.ReportPath;
}

void Run::ClosingLine() {
  if (!io_.err->IsTerminal()) return;
  const auto counted = [](int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  io_.err->Write("report written to " + ReportContext() + ": " +
                 counted(bases_read_, "base", "bases") + ", " +
                 counted(messages_read_, "message", "messages") + ", " +
                 counted(systems_, "system", "systems"));
  io_.err->EndLine();
  FlushConsole(*io_.err);
}

void Run::EndTitle() {
  Title("Kwibbler - end of");
  if (progress_) FlushConsole(*con_);
}

bool Run::EndRun() {
  EndTitle();
  const int32_t write_code = WriteReportBuffer();
  if (write_code != 0) {
    // The report could not be written completely: that is a failure of the
    // report file, not a normal end.
    FailedEnd(ReportContext(), write_code);
    return false;
  }
  CloseReport();
  exit_code_ = kExitReport;
  return true;
}

void Run::ErrorExit(const std::string& context, int32_t code) {
  EndTitle();
  FailedEnd(context, code);
}

void Run::FailedEnd(const std::string& context, int32_t code) {
  FailureLine(context, code);
  ReportLine("ERROR!", false);
  CloseReport();
  exit_code_ = kExitFailure;
}

bool Run::CreateReport() {
  if (opts_.ReportPath.empty()) {
    report_fd_ = io_.stdout_fd;
    report_owned_ = false;
  } else {
    int err = 0;
    report_fd_ = platform::OpenFile(opts_.ReportPath, platform::Access::kCreate, err,
                                    /*resolve_case=*/false);
    if (report_fd_ < 0) {
      SetStatus(platform::DosErrorForPath(err, opts_.ReportPath, true));
      return Check(opts_.ReportPath);
    }
    report_owned_ = true;
  }
  report_open_ = true;
  return Check(ReportContext());
}

void Run::ReportLine(std::string_view line, bool may_write) {
  if (!report_open_) return;
  report_buffer_.append(line);
  report_buffer_.append("\r\n");
  if (may_write && report_buffer_.size() >= kReportPiece) {
    const int32_t code = WriteReportBuffer();
    if (code != 0) SetStatus(code);
  }
}

int32_t Run::WriteReportBuffer() {
  if (!report_open_ || report_buffer_.empty()) return 0;
  int32_t code = 0;
  if (!report_failed_) {
    int err = 0;
    const std::size_t n =
        platform::WriteFull(report_fd_, report_buffer_.data(), report_buffer_.size(), err);
    if (err != 0 || n != report_buffer_.size()) {
      // A write that stores less without an error means the device is full.
      code = platform::DosErrorFromErrno(err != 0 ? err : ENOSPC, true);
      // Later pieces would leave a hole in the file; the report stops here.
      report_failed_ = true;
    }
  }
  report_buffer_.clear();
  return code;
}

void Run::CloseReport() {
  if (!report_open_) return;
  WriteReportBuffer();
  if (report_owned_) platform::CloseFile(report_fd_);
  report_open_ = false;
  report_fd_ = -1;
}

void Run::ChooseConsole() {
  // The report on standard output holds the report alone, so the console is
  // standard error then. Progress goes there too, unless standard output is
  // a terminal as well (the report text would run through the progress row).
  const bool report_to_stdout = !args_.empty() && opts_.ReportPath.empty();
  con_ = report_to_stdout ? io_.err : io_.out;
  progress_ = con_->IsTerminal() && !(report_to_stdout && io_.out->IsTerminal());
}

void Run::ShowBanner() {
  con_->SetColor(kColorBanner);
  con_->Write(BannerLine());
  con_->EndLine();
  con_->SetColor(kColorNormal);
  con_->EndLine();
  FlushConsole(*con_);
}

int Run::ShowUsage() {
  con_->SetColor(kColorUsage);
  con_->Write(kUsageLine);
  con_->EndLine();
  con_->EndLine();
  con_->Finish();
  return kExitUsage;
}

int Run::RejectDateWindow() {
  // A usage error: no base is read, no report written.
  ErrorLine(opts_.DateWindowArg + " - bad date window: " + opts_.DateWindowError);
  FlushConsole(*io_.err);
  FinishConsoles();
  return kExitUsage;
}

bool Run::ScanBases() {
  const std::string& arg = args_[0];
  const bool list = !arg.empty() && (arg[0] == 'L' || arg[0] == 'l');
  if (!(list ? ReadingListFile(arg.substr(1)) : ReadingBase(arg))) return false;
  // The closing line, shown on a terminal only, names the systems read:
  // counted now, before the passes cut and merge the entries.
  if (io_.err->IsTerminal()) systems_ = tally_.DistinctAddresses();
  return true;
}

bool Run::WriteReport() {
  if (!CreateReport() || !PutHeader()) return false;
  for (const char type : SortTypeList(opts_.TypeList)) {
    if (!RunPass(type)) return false;
  }
  return true;
}

void Run::FinishConsoles() {
  con_->Finish();
  io_.err->Finish();
  io_.out->Finish();
}

int Run::Execute() {
  if (!args_.empty()) ParseOptions(args_, opts_);
  ChooseConsole();
  ShowBanner();
  if (args_.empty()) return ShowUsage();
  if (!opts_.DateWindowError.empty()) return RejectDateWindow();
  DateTimeRec now;
  GetNow(now);
  window_ = ResolveDateWindow(opts_.DateWindow, now);
  // The tally list exists now; an earlier failure (the banner) shows here.
  if (Check(kTallyContext) && ScanBases() && WriteReport() && EndRun()) ClosingLine();
  FinishConsoles();
  return exit_code_;
}

}  // namespace

std::string VersionLine() {
  return std::string("Kwibblerworks/") + kPlatformTag + " v" KW_VERSION;
}

std::string BannerLine() {
  return VersionLine() + kMakerNotice;
}

int ThreadCount(const char* value, unsigned hardware) {
  constexpr int kMaxThreads = 1024;
  int n = 0;
  for (const char* c = value; c != nullptr && *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      n = 0;
      break;
    }
    n = n * 10 + (*c - '0');
    if (n > kMaxThreads) {
      n = 0;
      break;
    }
  }
  if (n > 0) return n;
  return hardware == 0 ? 1 : static_cast<int>(std::min<unsigned>(hardware, kMaxThreads));
}

int RunKwibbler(const std::vector<std::string>& args, const RunIo& io) {
  Run run(args, io);
  return run.Execute();
}

}  // namespace kw
