// The report a run is compared with (option /C:): a JSON report of an
// earlier run, read into the first count of each row, by kind and value.
// Values compare as the kind compares them: names and subjects in ASCII
// case-insensitively, everything else byte for byte (in UTF-8, as the JSON
// report holds them). A lines section is found by its word count.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stats/report_kinds.h"

namespace kw {

class Baseline {
 public:
  // Reads a JSON report; false, with error for a person, when bytes are no
  // report of this program (or of a later schema).
  [[nodiscard]] bool Load(std::string_view bytes, std::string& error);

  struct OldRow {
    std::string value;  // UTF-8
    int64_t count = 0;
    bool seen = false;  // set by Change when a row now has it
  };
  // The rows of a section: kind with words (lines only; -1 all words).
  struct Section {
    std::vector<OldRow> rows;
    std::unordered_map<std::string, std::size_t> index;  // by key
    bool folds_case = false;
  };
  // The section of kind (and words, for lines), or null when the old report
  // has none.
  Section* Find(ReportKind kind, int words = 0);
  // The change of a row with value utf8 and first count count in section.
  static RowChange Change(Section& section, std::string_view utf8, int64_t count);
  // The rows of section no row has been given a change for.
  static std::vector<const OldRow*> Gone(const Section& section);

 private:
  std::map<std::pair<int, int>, Section> sections_;
};

class Charsets;

// The change of each entry of the lines sections, for a writer: Start at a
// section's heading, Of for each entry, and Gone for the old rows no entry
// of the section had. Without a baseline every change is kNone.
class LinesChanges {
 public:
  LinesChanges(Baseline* baseline, Charsets* charsets) : baseline_(baseline), charsets_(charsets) {}
  bool Active() const { return baseline_ != nullptr; }
  void Start(int words);
  // The change of an entry's value with count.
  RowChange Of(std::string_view entry, int64_t count);
  // An entry's value converted to UTF-8.
  std::string Utf8Value(std::string_view entry);
  std::vector<KindRow> Gone();

 private:
  Baseline* baseline_;
  Charsets* charsets_;
  Baseline::Section none_;
  Baseline::Section* section_ = nullptr;
};

// The key a value compares by: folded to lower case where the kind folds it.
std::string ChangeKey(std::string_view utf8, bool fold);
// Whether a kind's values compare in ASCII case-insensitively.
bool KindFoldsCase(ReportKind kind);

// The JSON schema version of the report (the "version" key).
inline constexpr int kJsonReportVersion = 1;

}  // namespace kw
