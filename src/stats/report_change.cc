// Baseline: the rows of an earlier JSON report, and the change of a row.
#include "stats/report_change.h"

#include <nlohmann/json.hpp>

#include "stats/charset.h"

namespace kw {
namespace {

// The count a row's change is taken of, per kind.
std::string_view PrimaryCount(ReportKind kind) {
  // These are the JSON field names Load looks up in each row; a row without an integer under its
  // kind's name is skipped.
  switch (kind) {
    case ReportKind::kLines:
      return "systems";
    case ReportKind::kSizes:
      return "bytes";
    case ReportKind::kQuotes:
      return "percent";
    case ReportKind::kSummary:
      return "count";
    default:
      return "messages";
  }
}

}  // namespace

bool KindFoldsCase(ReportKind kind) {
  switch (kind) {
    case ReportKind::kFrom:
    case ReportKind::kTo:
    case ReportKind::kPairs:
    case ReportKind::kSubjects:
    case ReportKind::kSizes:
    case ReportKind::kQuotes:
      return true;
    default:
      return false;
  }
}

std::string ChangeKey(std::string_view utf8, bool fold) {
  std::string k(utf8);
  if (fold) {
    for (char& c : k) {
      // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so this range test leaves them
      // whole.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return k;
}

bool Baseline::Load(std::string_view bytes, std::string& error) {
  // With the last argument false, malformed input gives a discarded value instead of an exception.
  const nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = "not a JSON document";
    return false;
  }
  const auto schema = doc.find("schema");
  const auto version = doc.find("version");
  // The end tests come first because an end iterator must not be dereferenced.
  if (schema == doc.end() || *schema != "kwibbler-report" || version == doc.end() ||
      !version->is_number_integer()) {
    error = "not a JSON report of kwibbler";
    return false;
  }
  if (version->get<int64_t>() > kJsonReportVersion) {
    error = "a JSON report of a later version";
    return false;
  }
  // Malformed rows are passed over without failing the load, so true from Load does not mean that
  // every row was taken.
  const auto read_rows = [](const nlohmann::json& rows, ReportKind kind, Section& section) {
    section.folds_case = KindFoldsCase(kind);
    if (!rows.is_array()) return;
    const std::string count_name(PrimaryCount(kind));
    for (const nlohmann::json& row : rows) {
      if (!row.is_object()) continue;
      const auto value = row.find("value");
      const auto count = row.find(count_name);
      if (value == row.end() || !value->is_string() || count == row.end() ||
          !count->is_number_integer())
        continue;
      OldRow o;
      o.value = value->get<std::string>();
      o.count = count->get<int64_t>();
      // The size is read before the push, so it is the index the new row will get. The first row
      // of a key wins: where case folds, "Bob" with 5 followed by "BOB" with 3 keeps only the 5.
      const auto [it, added] =
          section.index.try_emplace(ChangeKey(o.value, section.folds_case), section.rows.size());
      if (added) section.rows.push_back(std::move(o));
    }
  };
  for (int k = 0; k < kKindCount; ++k) {
    const auto kind = static_cast<ReportKind>(k);
    const auto it = doc.find(std::string(KindName(kind)));
    if (it == doc.end()) continue;
    if (kind == ReportKind::kLines) {
      if (!it->is_array()) continue;
      for (const nlohmann::json& sec : *it) {
        if (!sec.is_object()) continue;
        const auto words = sec.find("words");
        const auto rows = sec.find("rows");
        if (words == sec.end() || rows == sec.end()) continue;
        // A words value that is not an integer stands for uncut values and is stored as -1, the
        // same number as ReportSection::kWholeValues.
        const int w = words->is_number_integer() ? words->get<int>() : -1;
        // Sections with the same word count share one entry, so their rows merge under the
        // first-wins rule above.
        read_rows(*rows, kind, sections_[{k, w}]);
      }
      continue;
    }
    if (!it->is_object()) continue;
    const auto rows = it->find("rows");
    // Kinds other than lines are stored under 0, which Find puts in place of whatever words it is
    // given.
    if (rows != it->end()) read_rows(*rows, kind, sections_[{k, 0}]);
  }
  return true;
}

Baseline::Section* Baseline::Find(ReportKind kind, int words) {
  const auto it = sections_.find({static_cast<int>(kind), kind == ReportKind::kLines ? words : 0});
  return it == sections_.end() ? nullptr : &it->second;
}

// Looks up with the folding Load recorded, so both sides build their keys alike. A match is marked
// seen, which Gone relies on; an old count of 12 against 9 now gives a delta of -3.
RowChange Baseline::Change(Section& section, std::string_view utf8, int64_t count) {
  RowChange c;
  const auto it = section.index.find(ChangeKey(utf8, section.folds_case));
  if (it == section.index.end()) {
    c.kind = RowChange::Kind::kNew;
    return c;
  }
  OldRow& o = section.rows[it->second];
  o.seen = true;
  c.kind = RowChange::Kind::kDelta;
  c.delta = count - o.count;
  return c;
}

// The pointers lead into section.rows and hold only while that vector is unchanged. Call it after
// Change has run for the last row, or rows still to come are listed as gone.
std::vector<const Baseline::OldRow*> Baseline::Gone(const Section& section) {
  std::vector<const OldRow*> gone;
  for (const OldRow& o : section.rows) {
    if (!o.seen) gone.push_back(&o);
  }
  return gone;
}

}  // namespace kw

namespace kw {

void LinesChanges::Start(int words) {
  if (baseline_ == nullptr) return;
  section_ = baseline_->Find(ReportKind::kLines, words);
  if (section_ == nullptr) {
    none_ = Baseline::Section();
    section_ = &none_;
  }
}

// Baseline keys are UTF-8, so an entry has to be converted before it is looked up.
std::string LinesChanges::Utf8Value(std::string_view entry) {
  return charsets_ != nullptr ? charsets_->ToUtf8(entry, {}) : ValidUtf8(entry);
}

RowChange LinesChanges::Of(std::string_view entry, int64_t count) {
  if (baseline_ == nullptr || section_ == nullptr) return {};
  return Baseline::Change(*section_, Utf8Value(entry), count);
}

std::vector<KindRow> LinesChanges::Gone() {
  std::vector<KindRow> gone;
  if (section_ == nullptr) return gone;
  for (const Baseline::OldRow* o : Baseline::Gone(*section_)) {
    KindRow g;
    g.value = o->value;
    g.utf8 = o->value;
    g.counts = {o->count};
    gone.push_back(std::move(g));
  }
  // Ends the section: until the next Start, Of reports no change and a second Gone is empty.
  section_ = nullptr;
  return gone;
}

}  // namespace kw
