// The steps of a run for the report kinds other than lines: the options'
// error line, the report compared with, and the kind sections.
#include <memory>
#include <string>

#include "platform/fs.h"
#include "stats/run_sequence.h"

namespace kw {

int KwibblerRun::RejectOption() {
  // A usage error, like a malformed /D: value: no base is read.
  ErrorLine(opts_.OptionArg + " - " + opts_.OptionError);
  FlushConsole(*io_.err, status_);
  FinishConsoles();
  return kExitUsage;
}

bool KwibblerRun::LoadBaseline() {
  charsets_ = std::make_unique<Charsets>(opts_.DefaultCharset);
  if (NeedsKindTally(opts_.Kinds)) kinds_ = std::make_unique<KindTally>();
  if (opts_.ComparePath.empty()) return true;
  const std::string& path = opts_.ComparePath;
  int err = 0;
  const int fd = platform::OpenFile(path, platform::Access::kRead, err);
  if (fd < 0) {
    status_.Set(platform::DosErrorForPath(err, path, false));
    return Check(path);
  }
  std::string bytes;
  ReadToEnd(fd, bytes);
  platform::CloseFile(fd);
  if (!Check(path)) return false;
  baseline_ = std::make_unique<Baseline>();
  std::string error;
  if (baseline_->Load(bytes, error)) return true;
  // The old report cannot be compared with: no report is written, so that
  // one without changes is never taken for one with them.
  progress_->EndTitle();
  progress_->EndRow();
  ErrorLine(path + " - " + error + "; no report written");
  FlushConsole(*io_.err, status_);
  exit_code_ = kExitFailure;
  return false;
}

bool KwibblerRun::PutKinds() {
  if (!kinds_) return true;
  progress_->ReportCaption();
  KindFigures figures;
  figures.bases = bases_read_;
  figures.row_limit = opts_.RowLimit;
  for (int k = 1; k < kKindCount; ++k) {
    const auto kind = static_cast<ReportKind>(k);
    if ((opts_.Kinds & KindBit(kind)) == 0) continue;
    const KindSection section =
        MakeKindSection(kind, *kinds_, figures, *charsets_, baseline_.get());
    if (!writer_->Kind(section)) TakeReportFailure();
    if (!Check(ReportContext())) return false;
  }
  return true;
}

}  // namespace kw
