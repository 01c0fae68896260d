// The HTML form of the report: one self-contained page (no file, font or
// script is fetched), readable on a phone: a viewport line, CSS that lets
// the tables scroll sideways within the screen, and per section a table and
// an inline SVG bar chart (bars for the first rows of a section sorted by a
// count, columns for the time kinds). Text is UTF-8, escaped for HTML; the
// lines values are converted from the default charset, names and subjects
// from their message's charset.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "stats/charset.h"
#include "stats/report.h"
#include "stats/report_change.h"
#include "stats/report_file.h"

namespace kw {
namespace {

// Writes the report as one HTML page, piece by piece, through a ReportFile. Begin has to come
// first, since it sets up the change lookup and the charsets that later calls use. Lines sections
// then arrive as a Section call followed by its Entry calls, other kinds arrive whole through
// Kind, and End finishes the page. A lines section stays open until the next Section, Kind or End
// call, each of which runs CloseLines first. Report text passes through Escape before it joins the
// markup.
constexpr std::size_t kChartRows = 25;

// Goes into the page unescaped, so it must not hold text that would end a style element. The
// td.v:empty rule shows "(empty)" for a value cell without content, which works only while
// nothing, not even a space, is written between its tags.
constexpr char kStyle[] =
    "*{box-sizing:border-box}"
    "body{margin:0 auto;max-width:62rem;padding:.8rem;font:15px/1.4 system-ui,sans-serif;"
    "color:#1d2733;background:#f5f7fa}"
    "header{background:#23466e;color:#fff;border-radius:.5rem;padding:.8rem 1rem}"
    "header{overflow-wrap:anywhere}header h1{margin:0 0 .3rem;font-size:1.25rem}header p{margin:.1rem 0;opacity:.9}"
    "section{background:#fff;border-radius:.5rem;margin:1rem 0;padding:.6rem 1rem;"
    "box-shadow:0 1px 3px rgba(0,0,0,.12)}"
    "h2{font-size:1.05rem;margin:.3rem 0 .6rem}h2 small{font-weight:normal;color:#5a6878}"
    ".scroll{overflow-x:auto}"
    "table{border-collapse:collapse;width:100%;font-size:.9rem}"
    "th,td{padding:.25rem .5rem;border-bottom:1px solid #e3e8ee;text-align:left;"
    "vertical-align:top}"
    "th{background:#eef2f6}td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}"
    "td.n,td.t{white-space:nowrap}"
    "td.v:empty::after{content:\"(empty)\";color:#8a96a3;font-style:italic}"
    "td.v{overflow-wrap:break-word;min-width:5rem}"
    ".up{color:#1a7f37}.down{color:#b42318}.new{color:#8250df;font-weight:600}"
    "svg{width:100%;height:auto;display:block;margin:.3rem 0 .8rem}"
    "svg{max-width:32rem}svg text.e{fill:#8a96a3;font-style:italic}svg text{font:12px system-ui,sans-serif;fill:#1d2733}"
    ".bar{fill:#3d7cc9}.gone{color:#5a6878}"
    "@media (max-width:600px){body{padding:.4rem}section{padding:.5rem}"
    "th,td{padding:.2rem .3rem}}";

// Works byte by byte, which suits UTF-8: the bytes of multi-byte characters are 0x80 or above and
// match none of the cases. Quotes are replaced too, so the result also fits a double-quoted
// attribute. A line feed inside a value becomes a space.
std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control bytes other than tab have no place in the page.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
          out += ' ';
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Builds the whole table cell, or nothing for kNone. The plus sign is added here, while to_string
// brings the minus itself: 3 gives "+3", -2 gives "-2".
std::string ChangeCell(const RowChange& c) {
  switch (c.kind) {
    case RowChange::Kind::kNone:
      return "";
    case RowChange::Kind::kNew:
      return "<td class=\"n new\">new</td>";
    case RowChange::Kind::kDelta:
      if (c.delta > 0) return "<td class=\"n up\">+" + std::to_string(c.delta) + "</td>";
      if (c.delta < 0) return "<td class=\"n down\">" + std::to_string(c.delta) + "</td>";
      return "<td class=\"n\">0</td>";
  }
  return "";
}

// A label for a chart: at most n characters of UTF-8 text.
std::string ChartLabel(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  std::size_t i = 0;
  // Each turn takes one byte and the continuation bytes (10xxxxxx) that follow it, so a character
  // is never cut in half.
  while (i < s.size() && chars < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
      ++i;
    ++chars;
  }
  std::string out(s.substr(0, i));
  if (i < s.size()) out += "\xE2\x80\xA6";  // an ellipsis
  // Escaping comes after the cut; the other way round, the cut could fall inside an entity.
  return Escape(out);
}

struct Bar {
  std::string label;  // UTF-8
  int64_t value = 0;
};

// The largest value of bars, at least 1: the scale of a chart.
int64_t Largest(const std::vector<Bar>& bars) {
  // Starting at 1 keeps the charts from dividing by zero when all values are 0.
  int64_t largest = 1;
  for (const Bar& b : bars)
    largest = std::max(largest, b.value);
  return largest;
}

// Horizontal bars, one per row, labels on the left.
std::string BarChart(const std::vector<Bar>& bars) {
  if (bars.empty()) return "";
  const int64_t largest = Largest(bars);
  constexpr int kRow = 20;
  constexpr int kLabel = 150;
  constexpr int kWidth = 420;
  // This leaves 220 units for the longest bar and 50 to its right for the number.
  constexpr int kBar = kWidth - kLabel - 50;
  const int height = static_cast<int>(bars.size()) * kRow + 4;
  std::string svg = "<svg viewBox=\"0 0 " + std::to_string(kWidth) + " " +
                    std::to_string(height) + "\" role=\"img\">";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const int y = static_cast<int>(i) * kRow + 2;
    // Scaled to the largest value: 3 with a largest of 12 gives 3 * 220 / 12 = 55 units. A small
    // count that would round down to 0 still gets 1 unit, so it can be told from a true 0.
    const int64_t w = bars[i].value > 0 ? std::max<int64_t>(1, bars[i].value * kBar / largest) : 0;
    // The empty-cell rule of the style sheet applies to table cells only, so the placeholder for a
    // chart label is written here, with its own class.
    const bool empty = bars[i].label.empty();
    svg += "<text x=\"" + std::to_string(kLabel - 6) + "\" y=\"" + std::to_string(y + 14) +
           "\" text-anchor=\"end\"" + (empty ? " class=\"e\">(empty)" : ">") +
           ChartLabel(bars[i].label, 22) + "</text>";
    svg += "<rect class=\"bar\" x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(y + 2) +
           "\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(kRow - 5) +
           "\" rx=\"2\"/>";
    svg += "<text x=\"" + std::to_string(kLabel + w + 4) + "\" y=\"" + std::to_string(y + 14) +
           "\">" + std::to_string(bars[i].value) + "</text>";
  }
  return svg + "</svg>";
}

// Columns, one per row, labels below (every k-th when there are many).
std::string ColumnChart(const std::vector<Bar>& bars) {
  if (bars.empty()) return "";
  const int64_t largest = Largest(bars);
  constexpr int kHeight = 140;
  constexpr int kWidth = 420;
  // Columns no wider than 36 units, so that a few rows do not look like a
  // block.
  const double step =
      std::min(36.0, static_cast<double>(kWidth - 10) / static_cast<double>(bars.size()));
  // Every k-th label, so that labels (some 6.6 units a character) do not
  // run into each other.
  std::size_t longest = 1;
  for (const Bar& b : bars)
    longest = std::max(longest, b.label.size());
  // With 24 columns the step is 410 / 24 = 17.1; two-byte labels need 2 * 6.6 + 6 = 19.2 units, so
  // every second column gets a label.
  const auto every = static_cast<std::size_t>(
      std::max(1.0, std::ceil((static_cast<double>(longest) * 6.6 + 6) / step)));
  std::string svg = "<svg viewBox=\"0 0 " + std::to_string(kWidth) + " " +
                    std::to_string(kHeight + 30) + "\" role=\"img\">";
  char buf[64];
  for (std::size_t i = 0; i < bars.size(); ++i) {
    // The largest value gets 126 of the 140 units, which leaves 14 free above it. In SVG y runs
    // downwards, so the top of a column is at kHeight - h.
    const double h = static_cast<double>(bars[i].value) * (kHeight - 14) / static_cast<double>(largest);
    const double x = 5 + step * static_cast<double>(i);
    std::snprintf(buf, sizeof buf, "%.1f", x + step * 0.1);
    std::string rect = "<rect class=\"bar\" x=\"" + std::string(buf);
    std::snprintf(buf, sizeof buf, "%.1f", kHeight - h);
    rect += "\" y=\"" + std::string(buf);
    // A column fills 80% of its step, with a tenth free on either side. With 1000 rows that would
    // be 0.33 units, so 0.5 is the least width.
    std::snprintf(buf, sizeof buf, "%.1f", std::max(step * 0.8, 0.5));
    rect += "\" width=\"" + std::string(buf);
    std::snprintf(buf, sizeof buf, "%.1f", h);
    rect += "\" height=\"" + std::string(buf) + "\"><title>" + Escape(bars[i].label) + ": " +
            std::to_string(bars[i].value) + "</title></rect>";
    svg += rect;
    if (i % every == 0) {
      // Kept within the chart: a label is centred on its column unless that
      // would cut it at an edge.
      const double half = static_cast<double>(std::min<std::size_t>(longest, 10)) * 3.4 + 2;
      // For ten-character labels half is 36, so with a step of 36 the first label moves from its
      // column's centre at 23 to 36.
      std::snprintf(buf, sizeof buf, "%.1f",
                    std::clamp(x + step / 2, half, static_cast<double>(kWidth) - half));
      svg += "<text x=\"" + std::string(buf) + "\" y=\"" + std::to_string(kHeight + 14) +
             "\" text-anchor=\"middle\">" + ChartLabel(bars[i].label, 10) + "</text>";
    }
  }
  return svg + "</svg>";
}

class HtmlReportWriter final : public ReportWriter {
 public:
  explicit HtmlReportWriter(ReportFile& file) : file_(file) {}

  bool Begin(const ReportHeader& header) override {
    changes_ = std::make_unique<LinesChanges>(header.baseline, header.charsets);
    charsets_ = header.charsets;
    std::string h =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>statistics of " +
        Escape(Utf8(header.subject)) + "</title><style>" + kStyle + "</style></head><body>\n";
    h += "<header><h1>statistics of " + Escape(Utf8(header.subject)) + "</h1>";
    h += "<p>" + Escape(Utf8(header.banner)) + "</p>";
    // The list is left out when it would only repeat the heading: a single base whose name is the
    // subject itself.
    if (header.bases.size() > 1 || (header.bases.size() == 1 && header.bases[0] != header.subject)) {
      h += "<p>bases: ";
      for (std::size_t i = 0; i < header.bases.size(); ++i)
        h += (i > 0 ? ", " : "") + Escape(Utf8(header.bases[i]));
      h += "</p>";
    }
    if (header.window.active) h += "<p>" + Escape(header.window.line) + "</p>";
    if (header.baseline != nullptr)
      h += "<p>changes since " + Escape(Utf8(header.baseline_path)) + "</p>";
    h += "</header>\n";
    file_.Append(h);
    return file_.WritePiece();
  }

  void Section(const ReportSection& section) override {
    CloseLines();
    const std::string words = section.words == ReportSection::kWholeValues
                                  ? "all words"
                                  : std::to_string(section.words) + " words";
    std::string h = "<section><h2>lines <small>" + Escape(words) +
                    ": systems per control line</small></h2><div class=\"scroll\"><table>"
                    "<tr><th>value</th><th class=\"n\">systems</th>";
    if (changes_->Active()) h += "<th class=\"n\">change</th>";
    file_.Append(h + "</tr>\n");
    changes_->Start(section.words);
    in_lines_ = true;
  }

  bool Entry(const ReportEntry& entry) override {
    const std::string value = changes_->Utf8Value(entry.value);
    std::string r = "<tr><td class=\"v\">" + Escape(value) + "</td><td class=\"n\">" +
                    std::to_string(entry.count) + "</td>";
    if (changes_->Active()) r += ChangeCell(changes_->Of(entry.value, entry.count));
    file_.Append(r + "</tr>\n");
    // Rows go to the file as they come and this class keeps only the first 25 for the chart, so
    // its bar list stays small however long the section is.
    if (chart_.size() < kChartRows) chart_.push_back(Bar{value, entry.count});
    return file_.WritePiece();
  }

  bool Kind(const KindSection& s) override {
    CloseLines();
    std::string h = "<section><h2>" + Escape(KindName(s.kind)) + " <small>" + Escape(s.title);
    // The note appears only when rows were cut: 25 rows out of 40 give "(first 25 of 40)". Time
    // kinds and the summary never carry it.
    if (!s.time && s.kind != ReportKind::kSummary &&
        static_cast<int64_t>(s.rows.size()) < s.total_rows)
      h += " (first " + std::to_string(s.rows.size()) + " of " + std::to_string(s.total_rows) + ")";
    h += "</small></h2>";
    if (s.kind != ReportKind::kSummary) {
      std::vector<Bar> bars;
      for (const KindRow& r : s.rows) {
        // Time kinds chart all their rows; the others stop at 25. The length of a bar comes from
        // the first count of its row.
        if (!s.time && bars.size() >= kChartRows) break;
        bars.push_back(Bar{r.utf8, r.counts.empty() ? 0 : r.counts[0]});
      }
      h += s.time ? ColumnChart(bars) : BarChart(bars);
    }
    h += "<div class=\"scroll\"><table><tr><th>value</th>";
    for (const std::string_view n : s.count_names)
      h += "<th class=\"n\">" + Escape(n) + "</th>";
    for (const std::string_view n : s.text_names)
      h += "<th>" + Escape(n) + "</th>";
    if (s.compared) h += "<th class=\"n\">change</th>";
    h += "</tr>\n";
    for (const KindRow& r : s.rows) {
      h += "<tr><td class=\"v\">" + Escape(r.utf8) + "</td>";
      // The loop runs over the column names, not over the row's own counts, so a row with fewer
      // counts gets empty cells and the columns stay aligned.
      for (std::size_t i = 0; i < s.count_names.size(); ++i)
        h += "<td class=\"n\">" + (i < r.counts.size() ? std::to_string(r.counts[i]) : "") + "</td>";
      for (std::size_t i = 0; i < s.text_names.size(); ++i)
        h += "<td class=\"t\">" + (i < r.texts.size() ? Escape(r.texts[i]) : "") + "</td>";
      if (s.compared) h += ChangeCell(r.change);
      h += "</tr>\n";
    }
    h += "</table></div>";
    if (!s.gone.empty()) {
      h += "<h2 class=\"gone\"><small>gone since the last report</small></h2><div "
           "class=\"scroll\"><table><tr><th>value</th><th class=\"n\">" +
           Escape(s.count_names.empty() ? "count" : s.count_names[0]) + "</th></tr>\n";
      for (const KindRow& g : s.gone)
        h += "<tr><td class=\"v\">" + Escape(g.utf8) + "</td><td class=\"n\">" +
             std::to_string(g.counts.empty() ? 0 : g.counts[0]) + "</td></tr>\n";
      h += "</table></div>";
    }
    file_.Append(h + "</section>\n");
    return file_.WritePiece();
  }

  void End(ReportEnd end) override {
    // An open lines table has to be closed before the error section is added, or that section
    // would land inside the table.
    CloseLines();
    if (end == ReportEnd::kFailed)
      file_.Append("<section><h2>ERROR!</h2><p>The run failed; this report is incomplete.</p></section>\n");
    file_.Append("</body></html>\n");
  }

 private:
  std::string Utf8(std::string_view s) {
    return charsets_ != nullptr ? charsets_->ToUtf8(s, {}) : ValidUtf8(s);
  }

  // Does nothing unless a lines section is open, so the other methods can call it without asking
  // first. It ends the table, then adds the bar chart and, in a compared report, the rows that are
  // gone. The chart stands below the table here, unlike in Kind, because its bars are known only
  // after the entries have been written.
  void CloseLines() {
    if (!in_lines_) return;
    in_lines_ = false;
    std::string h = "</table></div>";
    h += BarChart(chart_);
    // The next lines section must not start with the bars of this one.
    chart_.clear();
    if (changes_->Active()) {
      const std::vector<KindRow> gone = changes_->Gone();
      if (!gone.empty()) {
        h += "<h2 class=\"gone\"><small>gone since the last report</small></h2><div "
             "class=\"scroll\"><table><tr><th>value</th><th class=\"n\">systems</th></tr>\n";
        for (const KindRow& g : gone)
          h += "<tr><td class=\"v\">" + Escape(g.utf8) + "</td><td class=\"n\">" +
               std::to_string(g.counts[0]) + "</td></tr>\n";
        h += "</table></div>";
      }
    }
    file_.Append(h + "</section>\n");
  }

  ReportFile& file_;
  // Not owned, so it must outlive the writer's use of it; while it is null, Utf8 falls back to
  // ValidUtf8.
  Charsets* charsets_ = nullptr;
  std::unique_ptr<LinesChanges> changes_;
  std::vector<Bar> chart_;
  bool in_lines_ = false;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeHtmlReportWriter(ReportFile& file) {
  return std::make_unique<HtmlReportWriter>(file);
}

}  // namespace kw
