// The text form of the report, the one every sysop's scripts read: lines
// ending in CR LF.
//
//   Kwibblerworks/LNX v1.1 - FidoNet base statistics by the kwibbler developers
//
//   statistics of Jbases/fido
//   messages written from 2026-12-01 to 2026-12-31     (only with a window)
//   changes since old.json                             (only with /C:)
//
//    on 1 words                                        (per section: an empty
//                                                       line, the heading and
//   2:5020/1 @TID: tosser - 12                          an empty line, then one
//   ...                                                 line per entry)
//
//    from: messages per sender                         (a kind other than lines:
//                                                       its name and title)
//   Ann Walker - 12 (+3)                               (value, counts, change)
//   ...
//   ERROR!                                             (a failed run only)
//
// Values are the bytes as stored. The lines of the other kinds are cut to 79
// columns (the value gives way); the time kinds draw a bar of '#' scaled to
// their largest row. With /C: every row ends in its change, "(+3)", "(-1)",
// "(0)" or "(new)", and the rows of the old report that are gone follow the
// section under " gone since the last report" with their old counts.
#include <algorithm>
#include <memory>
#include <string>

#include "msgbase/text.h"
#include "stats/report.h"
#include "stats/report_change.h"
#include "stats/report_file.h"

namespace kw {
namespace {

constexpr std::size_t kWidth = 79;

std::string ChangeText(const RowChange& c) {
  switch (c.kind) {
    case RowChange::Kind::kNone:
      return "";
    case RowChange::Kind::kNew:
      return " (new)";
    case RowChange::Kind::kDelta:
      return c.delta > 0 ? " (+" + std::to_string(c.delta) + ")"
                         : " (" + std::to_string(c.delta) + ")";
  }
  return "";
}

// The counts and texts of a row after its value: "12, 345 bytes,
// first 2026-12-01".
std::string Figures(const KindSection& s, const KindRow& r) {
  std::string f;
  for (std::size_t i = 0; i < r.counts.size() && i < s.count_names.size(); ++i) {
    if (i > 0) f += ", ";
    f += std::to_string(r.counts[i]);
    if (s.kind == ReportKind::kQuotes && i == 0) {
      f += "%";
    } else if (i > 0) {
      f += " ";
      f += s.count_names[i];
    }
  }
  for (std::size_t i = 0; i < r.texts.size() && i < s.text_names.size(); ++i) {
    if (r.texts[i].empty()) continue;
    if (!f.empty()) f += ", ";
    if (s.kind != ReportKind::kSummary) {
      f += s.text_names[i];
      f += " ";
    }
    f += r.texts[i];
  }
  return f;
}

class TextReportWriter final : public ReportWriter {
 public:
  explicit TextReportWriter(ReportFile& file) : file_(file) {}

  bool Begin(const ReportHeader& header) override {
    changes_ = std::make_unique<LinesChanges>(header.baseline, header.charsets);
    // Each header line may write a piece, like an entry.
    return Line(header.banner) && Line("") && Line("statistics of " + header.subject) &&
           (!header.window.active || Line(header.window.line)) &&
           (header.baseline == nullptr || Line("changes since " + header.baseline_path));
  }

  void Section(const ReportSection& section) override {
    PutGone();
    const std::string heading = section.words == ReportSection::kWholeValues
                                    ? " on all words"
                                    : " on " + IntToStr(section.words) + " words";
    file_.Append("\r\n");
    file_.Append(heading);
    file_.Append("\r\n\r\n");
    changes_->Start(section.words);
  }

  bool Entry(const ReportEntry& entry) override {
    line_ = entry.value;
    line_ += " - ";
    line_ += IntToStr(entry.count);
    if (changes_->Active()) line_ += ChangeText(changes_->Of(entry.value, entry.count));
    return Line(line_);
  }

  bool Kind(const KindSection& s) override {
    PutGone();
    file_.Append("\r\n ");
    file_.Append(KindName(s.kind));
    file_.Append(": ");
    file_.Append(s.title);
    file_.Append("\r\n\r\n");
    if (s.time && s.kind != ReportKind::kSummary) {
      if (!TimeRows(s)) return false;
    } else {
      for (const KindRow& r : s.rows) {
        if (!Row(r.value, Figures(s, r) + ChangeText(r.change))) return false;
      }
    }
    return PutGone(s.gone, s);
  }

  void End(ReportEnd end) override {
    PutGone();
    if (end == ReportEnd::kFailed) file_.Append("ERROR!\r\n");
  }

 private:
  bool Line(std::string_view text) {
    file_.Append(text);
    file_.Append("\r\n");
    return file_.WritePiece();
  }

  // "value - figures", the value cut so that the line fits.
  bool Row(std::string_view value, const std::string& figures) {
    const std::size_t rest = 3 + figures.size();
    if (value.size() + rest > kWidth) value = value.substr(0, kWidth > rest ? kWidth - rest : 0);
    line_.assign(value);
    line_ += " - ";
    line_ += figures;
    return Line(line_);
  }

  bool TimeRows(const KindSection& s) {
    std::size_t label = 0;
    std::size_t digits = 1;
    std::size_t change = 0;
    int64_t largest = 0;
    for (const KindRow& r : s.rows) {
      label = std::max(label, r.value.size());
      const int64_t n = r.counts.empty() ? 0 : r.counts[0];
      digits = std::max(digits, std::to_string(n).size());
      change = std::max(change, ChangeText(r.change).size());
      largest = std::max(largest, n);
    }
    const std::size_t used = label + 3 + digits + 1 + change + 1;
    const int64_t bar = used < kWidth ? static_cast<int64_t>(kWidth - used) : 1;
    for (const KindRow& r : s.rows) {
      const int64_t n = r.counts.empty() ? 0 : r.counts[0];
      const std::string count = std::to_string(n);
      int64_t len = largest > 0 ? (n * bar + largest / 2) / largest : 0;
      if (n > 0 && len == 0) len = 1;
      line_ = r.value;
      line_.append(label - r.value.size(), ' ');
      line_ += " - ";
      line_.append(digits - count.size(), ' ');
      line_ += count;
      const std::string c = ChangeText(r.change);
      line_ += c;
      line_.append(change - c.size(), ' ');
      line_ += ' ';
      line_.append(static_cast<std::size_t>(len), '#');
      while (!line_.empty() && line_.back() == ' ')
        line_.pop_back();
      if (!Line(line_)) return false;
    }
    return true;
  }

  bool PutGone(const std::vector<KindRow>& gone, const KindSection& s) {
    if (gone.empty()) return true;
    file_.Append("\r\n gone since the last report\r\n\r\n");
    for (const KindRow& g : gone) {
      if (!Row(g.value, Figures(s, g))) return false;
    }
    return true;
  }

  // The gone rows of the lines section before, if it was compared.
  void PutGone() {
    if (!changes_ || !changes_->Active()) return;
    const std::vector<KindRow> gone = changes_->Gone();
    if (gone.empty()) return;
    file_.Append("\r\n gone since the last report\r\n\r\n");
    for (const KindRow& g : gone) {
      file_.Append(g.value + " - " + std::to_string(g.counts[0]) + "\r\n");
    }
  }

  ReportFile& file_;
  std::string line_;  // an entry's line, its storage kept from entry to entry
  std::unique_ptr<LinesChanges> changes_;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeTextReportWriter(ReportFile& file) {
  return std::make_unique<TextReportWriter>(file);
}

}  // namespace kw
