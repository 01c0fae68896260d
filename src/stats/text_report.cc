// The text form of the report, the one every sysop's scripts read: lines
// ending in CR LF.
//
//   Kwibblerworks/LNX v1.1 - FidoNet base statistics by the kwibbler developers
//
//   statistics of Jbases/fido
//   messages written from 2026-12-01 to 2026-12-31     (only with a window)
//
//    on 1 words                                        (per section: an empty
//                                                       line, the heading and
//   2:5020/1 @TID: tosser - 12                          an empty line, then one
//   ...                                                 line per entry)
//   ERROR!                                             (a failed run only)
#include <memory>
#include <string>

#include "msgbase/text.h"
#include "stats/report.h"
#include "stats/report_file.h"

namespace kw {
namespace {

class TextReportWriter final : public ReportWriter {
 public:
  explicit TextReportWriter(ReportFile& file) : file_(file) {}

  bool Begin(const ReportHeader& header) override {
    // Each header line may write a piece, like an entry.
    return Line(header.banner) && Line("") && Line("statistics of " + header.subject) &&
           (!header.window.active || Line(header.window.line));
  }

  void Section(const ReportSection& section) override {
    const std::string heading = section.words == ReportSection::kWholeValues
                                    ? " on all words"
                                    : " on " + IntToStr(section.words) + " words";
    file_.Append("\r\n");
    file_.Append(heading);
    file_.Append("\r\n\r\n");
  }

  bool Entry(const ReportEntry& entry) override {
    line_ = entry.value;
    line_ += " - ";
    line_ += IntToStr(entry.count);
    return Line(line_);
  }

  void End(ReportEnd end) override {
    if (end == ReportEnd::kFailed) file_.Append("ERROR!\r\n");
  }

 private:
  bool Line(std::string_view text) {
    file_.Append(text);
    file_.Append("\r\n");
    return file_.WritePiece();
  }

  ReportFile& file_;
  std::string line_;  // an entry's line, its storage kept from entry to entry
};

}  // namespace

std::unique_ptr<ReportWriter> MakeTextReportWriter(ReportFile& file) {
  return std::make_unique<TextReportWriter>(file);
}

}  // namespace kw
