// The kinds of report a run can give (option /R:), and the sections the
// kinds other than lines make of a KindTally: rows already ordered and cut,
// each with its counts and, for the UTF-8 forms, its value converted.
//
//   kind      row per                        counts              order
//   systems   origin address                 messages, bytes     messages
//             (+ first and last date written)
//   from      sender name                    messages            messages
//   to        recipient name                 messages            messages
//   pairs     sender and recipient           messages            messages
//   subjects  subject without reply marks    messages            messages
//   sizes     sender name                    messages, bytes     bytes (body)
//   quotes    sender name                    body, quoted, share share
//   days      date written                   messages            date
//   weekdays  Monday to Sunday               messages            week day
//   hours     00 to 23                       messages            hour
//   summary   one row per figure             count or date       fixed
//
// Rows sorted by a count come in descending order, equal counts in the
// order their key was first met in the walk (the rule of the lines kind).
// Names and subjects compare in ASCII case-insensitively and show the
// spelling met first. The per-name, per-subject and per-system kinds are cut
// to /N: rows (0: all); the time kinds and the summary never are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class Charsets;
class Baseline;
class KindTally;

enum class ReportKind : uint8_t {
  kLines,
  kSystems,
  kFrom,
  kTo,
  kPairs,
  kSubjects,
  kSizes,
  kQuotes,
  kDays,
  kWeekdays,
  kHours,
  kSummary,
};
inline constexpr int kKindCount = 12;

// A set of kinds, a bit per kind.
using KindSet = uint32_t;
constexpr KindSet KindBit(ReportKind k) {
  return KindSet{1} << static_cast<int>(k);
}
inline constexpr KindSet kLinesOnly = KindBit(ReportKind::kLines);

// The name of a kind as /R: and the JSON keys spell it.
std::string_view KindName(ReportKind kind);
// The kinds of a /R: value: names separated by commas, in either case,
// "all" for every kind. False, with error for a person, for an empty value
// or a name that is no kind.
[[nodiscard]] bool ParseKinds(std::string_view value, KindSet& kinds, std::string& error);
// Whether a run of kinds reads more of each message than the lines kind.
inline bool NeedsKindTally(KindSet kinds) {
  return (kinds & ~kLinesOnly) != 0;
}

// The change of a row since the report compared with.
struct RowChange {
  enum class Kind : uint8_t { kNone, kNew, kDelta };
  Kind kind = Kind::kNone;  // kNone: no report compared with
  int64_t delta = 0;
};

struct KindRow {
  std::string value;       // as stored (the text form)
  std::string utf8;        // converted (the JSON and HTML forms)
  std::vector<int64_t> counts;     // by KindSection::count_names
  std::vector<std::string> texts;  // by KindSection::text_names; ASCII
  RowChange change;
};

struct KindSection {
  ReportKind kind = ReportKind::kSystems;
  std::string title;  // the heading, e.g. "messages per sender"
  std::vector<std::string_view> count_names;
  std::vector<std::string_view> text_names;
  bool time = false;  // a time kind: the text form draws a bar per row
  std::vector<KindRow> rows;
  int64_t total_rows = 0;  // rows before the cut
  bool compared = false;   // rows carry a change, gone lists the rows gone
  std::vector<KindRow> gone;  // rows of the old report without a row now
};

struct KindFigures {
  int32_t bases = 0;
  int32_t row_limit = 25;
};

// "YYYY-MM-DD" of a DateKey day, "YYYY-MM-DD hh:mm:ss" of a DateKey.
std::string DayText(int64_t day);
std::string DateKeyText(int64_t key);

// The section of kind (not lines) from tally. Values are converted by
// charsets; with a baseline each row gets its change and gone the rows of
// the baseline's section that have none now.
KindSection MakeKindSection(ReportKind kind, const KindTally& tally, const KindFigures& figures,
                            Charsets& charsets, const Baseline* baseline);

}  // namespace kw
