// The JSON form of the report: one document, written at the end of the run.
//
//   {
//     "schema": "kwibbler-report", "version": 1,
//     "program": "Kwibblerworks/LNX v1.1",
//     "subject": "Jbases/fido",             argument 1 as typed
//     "bases": ["Jbases/fido"],             the bases read, in list order
//     "window": null | {"from": "2026-12-01 00:00:00", "to": "...", "text": "..."},
//     "compared_with": "old.json",          only with /C:
//     "kinds": ["lines", "from"],           the kinds the report holds
//     "complete": true,                     false: the run failed on the way
//     "lines": [{"words": 2,                one object per type character; -1:
//                "rows": [{"value": "@TID: x", "systems": 3}]}],
//                                           all words
//     "from": {"title": "messages per sender", "total": 40,
//              "rows": [{"value": "Ann Walker", "messages": 12}]},
//     ...
//   }
//
// Every kind other than lines is an object with its title, the number of
// rows before the /N: cut ("total") and its rows; a row holds "value" (the
// name, subject, address, date, week day or hour as text), its counts by
// name ("messages" wherever it counts messages) and its texts (the first
// and last date of a system). With /C: each row has "change" (a number, or
// "new") and each section "gone", the old rows with their old counts.
// Strings are UTF-8: lines values are converted from the default charset,
// names and subjects from their message's charset.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "stats/charset.h"
#include "stats/report.h"
#include "stats/report_change.h"
#include "stats/report_file.h"

namespace kw {
namespace {

using Json = nlohmann::ordered_json;

Json ChangeJson(const RowChange& c) {
  if (c.kind == RowChange::Kind::kNew) return "new";
  return c.delta;
}

Json RowJson(const KindSection& s, const KindRow& r) {
  Json row = Json::object();
  row["value"] = r.utf8;
  for (std::size_t i = 0; i < r.counts.size() && i < s.count_names.size(); ++i)
    row[std::string(s.count_names[i])] = r.counts[i];
  for (std::size_t i = 0; i < r.texts.size() && i < s.text_names.size(); ++i)
    row[std::string(s.text_names[i])] = r.texts[i];
  if (r.change.kind != RowChange::Kind::kNone) row["change"] = ChangeJson(r.change);
  return row;
}

// The document is written as it comes, a row per line, so that a lines
// section of millions of entries is never held as a whole: the header keys
// at Begin, the lines sections entry by entry, each kind at once, and
// "complete" at the end.
class JsonReportWriter final : public ReportWriter {
 public:
  explicit JsonReportWriter(ReportFile& file) : file_(file) {}

  bool Begin(const ReportHeader& header) override {
    changes_ = std::make_unique<LinesChanges>(header.baseline, header.charsets);
    charsets_ = header.charsets;
    Json head = Json::object();
    head["schema"] = "kwibbler-report";
    head["version"] = kJsonReportVersion;
    head["program"] = Utf8(header.banner.substr(0, header.banner.find(" - ")));
    head["subject"] = Utf8(header.subject);
    Json bases = Json::array();
    for (const std::string& b : header.bases)
      bases.push_back(Utf8(b));
    head["bases"] = bases;
    if (header.window.active) {
      head["window"] = {{"from", DateKeyText(header.window.from)},
                        {"to", DateKeyText(header.window.to)},
                        {"text", header.window.line}};
    } else {
      head["window"] = nullptr;
    }
    if (header.baseline != nullptr) head["compared_with"] = Utf8(header.baseline_path);
    Json kinds = Json::array();
    for (int k = 0; k < kKindCount; ++k) {
      if ((header.kinds & KindBit(static_cast<ReportKind>(k))) != 0)
        kinds.push_back(KindName(static_cast<ReportKind>(k)));
    }
    head["kinds"] = kinds;
    file_.Append("{");
    for (const auto& [key, value] : head.items())
      Key(key, value.dump(-1, ' ', false, Json::error_handler_t::replace));
    if ((header.kinds & kLinesOnly) != 0) {
      file_.Append(",\n \"lines\": [");
      lines_open_ = true;
    }
    return file_.WritePiece();
  }

  void Section(const ReportSection& section) override {
    CloseSection();
    file_.Append(first_section_ ? "\n  {\"words\": " : ",\n  {\"words\": ");
    file_.Append(std::to_string(section.words));
    file_.Append(", \"rows\": [");
    first_section_ = false;
    section_open_ = true;
    first_row_ = true;
    changes_->Start(section.words);
  }

  bool Entry(const ReportEntry& entry) override {
    Json row = Json::object();
    row["value"] = changes_->Utf8Value(entry.value);
    row["systems"] = entry.count;
    if (changes_->Active()) row["change"] = ChangeJson(changes_->Of(entry.value, entry.count));
    file_.Append(first_row_ ? "\n   " : ",\n   ");
    file_.Append(row.dump(-1, ' ', false, Json::error_handler_t::replace));
    first_row_ = false;
    return file_.WritePiece();
  }

  bool Kind(const KindSection& s) override {
    CloseLines();
    std::string rows;
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      rows += i == 0 ? "\n   " : ",\n   ";
      rows += RowJson(s, s.rows[i]).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    std::string gone;
    for (std::size_t i = 0; i < s.gone.size(); ++i) {
      Json row = Json::object();
      row["value"] = s.gone[i].utf8;
      if (!s.gone[i].counts.empty() && !s.count_names.empty())
        row[std::string(s.count_names[0])] = s.gone[i].counts[0];
      gone += i == 0 ? "\n   " : ",\n   ";
      gone += row.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    std::string text = "{\"title\": " + Json(s.title).dump() +
                       ", \"total\": " + std::to_string(s.total_rows) + ", \"rows\": [" + rows +
                       (rows.empty() ? "]" : "\n  ]");
    if (s.compared) text += ", \"gone\": [" + gone + (gone.empty() ? "]" : "\n  ]");
    text += "}";
    Key(std::string(KindName(s.kind)), text);
    return file_.WritePiece();
  }

  void End(ReportEnd end) override {
    CloseLines();
    Key("complete", end == ReportEnd::kComplete ? "true" : "false");
    file_.Append("\n}\n");
  }

 private:
  std::string Utf8(std::string_view s) {
    return charsets_ != nullptr ? charsets_->ToUtf8(s, {}) : ValidUtf8(s);
  }

  // One key of the document and its value, already in JSON.
  void Key(const std::string& key, const std::string& json) {
    file_.Append(first_key_ ? "\n " : ",\n ");
    file_.Append(Json(key).dump());
    file_.Append(": ");
    file_.Append(json);
    first_key_ = false;
  }

  // Ends the rows of the lines section being written, with its gone rows
  // when the report is compared.
  void CloseSection() {
    if (!section_open_) return;
    section_open_ = false;
    file_.Append(first_row_ ? "]" : "\n  ]");
    if (changes_->Active()) {
      std::string gone;
      for (const KindRow& g : changes_->Gone()) {
        gone += gone.empty() ? "\n   " : ",\n   ";
        gone += Json{{"value", g.utf8}, {"systems", g.counts[0]}}.dump(
            -1, ' ', false, Json::error_handler_t::replace);
      }
      file_.Append(", \"gone\": [" + gone + (gone.empty() ? "]" : "\n  ]"));
    }
    file_.Append("}");
  }

  void CloseLines() {
    if (!lines_open_) return;
    CloseSection();
    lines_open_ = false;
    file_.Append(first_section_ ? "]" : "\n ]");
  }

  ReportFile& file_;
  Charsets* charsets_ = nullptr;
  std::unique_ptr<LinesChanges> changes_;
  bool first_key_ = true;
  bool lines_open_ = false;
  bool section_open_ = false;
  bool first_section_ = true;
  bool first_row_ = true;
};

}  // namespace

std::unique_ptr<ReportWriter> MakeJsonReportWriter(ReportFile& file) {
  return std::make_unique<JsonReportWriter>(file);
}

}  // namespace kw
