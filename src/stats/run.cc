// The run sequence, the three report passes and the two ends of a run; the
// bases are read in base_reading.cc, the report is put out by a writer
// (report.h) into the report file (report_file.h).
#include "stats/run.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "msgbase/text.h"
#include "stats/run_sequence.h"
#include "stats/sys_error.h"

namespace kw {
namespace {

constexpr int kColorNormal = 7;
constexpr int kColorBanner = 11;
constexpr int kColorError = 12;
constexpr int kColorUsage = 13;

}  // namespace

bool KwibblerRun::Check(const std::string& context) {
  const int32_t status = status_.Take();
  if (status == 0) return true;
  ErrorExit(context, status);
  return false;
}

bool KwibblerRun::CreateReport() {
  const int32_t code = report_.Create(opts_.ReportPath, io_.stdout_fd);
  if (code != 0) {
    status_.Set(code);
    return Check(opts_.ReportPath);
  }
  writer_ = MakeReportWriter(opts_.ReportForm, report_);
  if (!writer_) writer_ = MakeReportWriter(kTextReportForm, report_);
  return Check(ReportContext());
}

bool KwibblerRun::PutHeader() {
  ReportHeader header;
  header.banner = BannerLine();
  header.subject = args_[0];
  header.window = window_;
  header.kinds = opts_.Kinds;
  header.bases = base_ids_;
  header.charsets = charsets_.get();
  header.baseline = baseline_.get();
  header.baseline_path = opts_.ComparePath;
  (void)writer_->Begin(header);
  TakeReportFailure();
  return Check(ReportContext());
}

bool KwibblerRun::RunPass(char type) {
  ReportSection section;
  section.type = type;
  section.words = type == '0' ? ReportSection::kWholeValues : DigitValue(type);
  // The heading goes into the report before the values are cut, so that a
  // failed cut leaves the report ending under it.
  writer_->Section(section);
  if (type != '0' && !CutValues(section.words + 1)) return false;
  return SearchingIdentical() && PutEntries();
}

bool KwibblerRun::CutValues(int words) {
  progress_->PassCaption(kCutPhase);
  const int32_t total = tally_.Size();
  return tally_.CutAll(words, [&](int32_t i) {
    progress_->Pass(kCutPhase, i, total);
    return Check(kTallyContext);
  });
}

bool KwibblerRun::SearchingIdentical() {
  progress_->PassCaption(kSearchPhase);
  return tally_.MergeIdentical([&](int32_t i, int32_t size, bool merges) {
    progress_->Pass(kSearchPhase, i, size);
    return !merges || Check(kTallyContext);
  });
}

bool KwibblerRun::PutEntries() {
  progress_->ReportCaption();
  // Before its entries a section checks the status once, under the tally
  // list's context, when the list holds entries: a status that unchecked
  // steps before it left (a progress row, say) shows here.
  if (tally_.Size() > 0 && !Check(kTallyContext)) return false;
  for (int32_t i : tally_.ReportOrder()) {
    const TallyEntry& entry = tally_.At(i);
    if (!writer_->Entry(ReportEntry{entry.Value, entry.Count})) TakeReportFailure();
    if (!Check(ReportContext())) return false;
  }
  return true;
}

std::string KwibblerRun::ReportContext() const {
  return opts_.ReportPath.empty() ? "standard output" : opts_.ReportPath;
}

void KwibblerRun::CloseReport(ReportEnd end) {
  if (writer_) writer_->End(end);
  writer_.reset();
  report_.Close();
}

void KwibblerRun::ErrorLine(const std::string& text) {
  io_.err->SetColor(kColorError);
  io_.err->Write(text);
  io_.err->EndLine();
  io_.err->SetColor(kColorNormal);
}

void KwibblerRun::FailureLine(const std::string& context, int32_t code) {
  progress_->EndRow();
  io_.err->SetColor(kColorError);
  io_.err->Write(context + " - " + SysErrorText(static_cast<int16_t>(code)) + " (" +
                 IntToStr(code) + ")");
  io_.err->EndLine();
  FlushConsole(*io_.err, status_);
}

void KwibblerRun::ClosingLine() {
  if (!io_.err->IsTerminal()) return;
  const auto counted = [](int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  io_.err->Write("report written to " + ReportContext() + ": " +
                 counted(bases_read_, "base", "bases") + ", " +
                 counted(messages_read_, "message", "messages") + ", " +
                 counted(systems_, "system", "systems"));
  io_.err->EndLine();
  FlushConsole(*io_.err, status_);
}

bool KwibblerRun::EndRun() {
  progress_->EndTitle();
  if (writer_) writer_->End(ReportEnd::kComplete);
  writer_.reset();
  const int32_t write_code = report_.Flush();
  if (write_code != 0) {
    // The report could not be written completely: that is a failure of the
    // report file, not a normal end.
    FailedEnd(ReportContext(), write_code);
    return false;
  }
  report_.Close();
  exit_code_ = kExitReport;
  return true;
}

void KwibblerRun::ErrorExit(const std::string& context, int32_t code) {
  progress_->EndTitle();
  FailedEnd(context, code);
}

void KwibblerRun::FailedEnd(const std::string& context, int32_t code) {
  FailureLine(context, code);
  CloseReport(ReportEnd::kFailed);
  exit_code_ = kExitFailure;
}

void KwibblerRun::ChooseConsole() {
  // The report on standard output holds the report alone, so the console is
  // standard error then. Progress goes there too, unless standard output is
  // a terminal as well (the report text would run through the progress row).
  const bool report_to_stdout = !args_.empty() && opts_.ReportPath.empty();
  con_ = report_to_stdout ? io_.err : io_.out;
  progress_.emplace(*con_, con_->IsTerminal() && !(report_to_stdout && io_.out->IsTerminal()),
                    status_);
}

void KwibblerRun::ShowBanner() {
  con_->SetColor(kColorBanner);
  con_->Write(BannerLine());
  con_->EndLine();
  con_->SetColor(kColorNormal);
  con_->EndLine();
  FlushConsole(*con_, status_);
}

int KwibblerRun::ShowUsage() {
  con_->SetColor(kColorUsage);
  con_->Write(kUsageLine);
  con_->EndLine();
  con_->EndLine();
  con_->Finish();
  return kExitUsage;
}

int KwibblerRun::RejectDateWindow() {
  // A usage error: no base is read, no report written.
  ErrorLine(opts_.DateWindowArg + " - bad date window: " + opts_.DateWindowError);
  FlushConsole(*io_.err, status_);
  FinishConsoles();
  return kExitUsage;
}

bool KwibblerRun::ReadBases() {
  const std::string& arg = args_[0];
  const bool list = !arg.empty() && (arg[0] == 'L' || arg[0] == 'l');
  if (!(list ? ReadListFile(arg.substr(1)) : ReadBase(arg))) return false;
  // The closing line, shown on a terminal only, names the systems read:
  // counted now, before the passes cut and merge the entries.
  if (io_.err->IsTerminal()) systems_ = tally_.DistinctAddresses();
  return true;
}

bool KwibblerRun::WriteReport() {
  if (!CreateReport() || !PutHeader()) return false;
  if ((opts_.Kinds & kLinesOnly) != 0) {
    for (const char type : SortTypeList(opts_.TypeList)) {
      if (!RunPass(type)) return false;
    }
  }
  return PutKinds();
}

void KwibblerRun::FinishConsoles() {
  con_->Finish();
  io_.err->Finish();
  io_.out->Finish();
}

int KwibblerRun::Execute() {
  if (!args_.empty()) ParseOptions(args_, opts_);
  ChooseConsole();
  ShowBanner();
  if (args_.empty()) return ShowUsage();
  if (!opts_.DateWindowError.empty()) return RejectDateWindow();
  if (!opts_.OptionError.empty()) return RejectOption();
  DateTimeRec now;
  GetNow(now);
  window_ = ResolveDateWindow(opts_.DateWindow, now);
  // The tally list exists now; an earlier failure (the banner) shows here.
  if (Check(kTallyContext) && LoadBaseline() && ReadBases() && WriteReport() && EndRun())
    ClosingLine();
  FinishConsoles();
  return exit_code_;
}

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
  KwibblerRun run(args, io);
  return run.Execute();
}

}  // namespace kw
