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

class JsonReportWriter final : public ReportWriter {
 public:
  explicit JsonReportWriter(ReportFile& file) : file_(file) {}

  bool Begin(const ReportHeader& header) override {
    changes_ = std::make_unique<LinesChanges>(header.baseline, header.charsets);
    charsets_ = header.charsets;
    doc_["schema"] = "kwibbler-report";
    doc_["version"] = kJsonReportVersion;
    doc_["program"] = Utf8(header.banner.substr(0, header.banner.find(" - ")));
    doc_["subject"] = Utf8(header.subject);
    Json bases = Json::array();
    for (const std::string& b : header.bases)
      bases.push_back(Utf8(b));
    doc_["bases"] = bases;
    if (header.window.active) {
      doc_["window"] = {{"from", DateKeyText(header.window.from)},
                        {"to", DateKeyText(header.window.to)},
                        {"text", header.window.line}};
    } else {
      doc_["window"] = nullptr;
    }
    if (header.baseline != nullptr) doc_["compared_with"] = Utf8(header.baseline_path);
    Json kinds = Json::array();
    for (int k = 0; k < kKindCount; ++k) {
      if ((header.kinds & KindBit(static_cast<ReportKind>(k))) != 0)
        kinds.push_back(KindName(static_cast<ReportKind>(k)));
    }
    doc_["kinds"] = kinds;
    doc_["complete"] = false;
    if ((header.kinds & kLinesOnly) != 0) doc_["lines"] = Json::array();
    return true;
  }

  void Section(const ReportSection& section) override {
    PutGone();
    Json s = Json::object();
    s["words"] = section.words;
    s["rows"] = Json::array();
    doc_["lines"].push_back(std::move(s));
    changes_->Start(section.words);
  }

  bool Entry(const ReportEntry& entry) override {
    Json row = Json::object();
    row["value"] = changes_->Utf8Value(entry.value);
    row["systems"] = entry.count;
    if (changes_->Active()) row["change"] = ChangeJson(changes_->Of(entry.value, entry.count));
    doc_["lines"].back()["rows"].push_back(std::move(row));
    return true;
  }

  bool Kind(const KindSection& s) override {
    PutGone();
    Json j = Json::object();
    j["title"] = s.title;
    j["total"] = s.total_rows;
    Json rows = Json::array();
    for (const KindRow& r : s.rows)
      rows.push_back(RowJson(s, r));
    j["rows"] = std::move(rows);
    if (s.compared) {
      Json gone = Json::array();
      for (const KindRow& g : s.gone) {
        Json row = Json::object();
        row["value"] = g.utf8;
        if (!g.counts.empty() && !s.count_names.empty())
          row[std::string(s.count_names[0])] = g.counts[0];
        gone.push_back(std::move(row));
      }
      j["gone"] = std::move(gone);
    }
    doc_[std::string(KindName(s.kind))] = std::move(j);
    return true;
  }

  void End(ReportEnd end) override {
    PutGone();
    doc_["complete"] = end == ReportEnd::kComplete;
    file_.Append(doc_.dump(1, ' ', false, Json::error_handler_t::replace));
    file_.Append("\n");
  }

 private:
  std::string Utf8(std::string_view s) {
    return charsets_ != nullptr ? charsets_->ToUtf8(s, {}) : ValidUtf8(s);
  }

  void PutGone() {
    if (!changes_ || !changes_->Active() || !doc_.contains("lines") || doc_["lines"].empty())
      return;
    Json& last = doc_["lines"].back();
    if (last.contains("gone")) return;
    Json gone = Json::array();
    for (const KindRow& g : changes_->Gone())
      gone.push_back({{"value", g.utf8}, {"systems", g.counts[0]}});
    last["gone"] = std::move(gone);
  }

  ReportFile& file_;
  Charsets* charsets_ = nullptr;
  std::unique_ptr<LinesChanges> changes_;
  Json doc_ = Json::object();
};

}  // namespace

std::unique_ptr<ReportWriter> MakeJsonReportWriter(ReportFile& file) {
  return std::make_unique<JsonReportWriter>(file);
}

}  // namespace kw
