// Kind names, the /R: list, and the sections made of a KindTally.
#include "stats/report_kinds.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "msgbase/address.h"
#include "msgbase/text.h"
#include "stats/charset.h"
#include "stats/command_line.h"
#include "stats/kind_tally.h"
#include "stats/report_change.h"

namespace kw {
namespace {

// Turns a filled KindTally into report sections, and a /R: value into a set of kinds.
// MakeKindSection picks the title and columns, sorts row indexes with Ordered where a kind goes by
// a plain count, and hands the values to a Builder, which counts, cuts, converts and compares
// them. The comparison with an old report happens while rows are added, so the rows gone are
// collected last. The names here are indexed by ReportKind and must keep the order of that enum.
constexpr std::string_view kNames[kKindCount] = {
    "lines", "systems", "from",     "to",    "pairs", "subjects",
    "sizes", "quotes",  "days", "weekdays", "hours", "summary",
};
constexpr std::string_view kWeekdays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr int64_t kDaySeconds = 86400;

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

// The order of rows: descending by key, equal keys in their first-met order
// (the index order of rows). With top > 0 only the first top places are
// ordered (the rest follow in no set order): the same rows there, as the
// index breaks every tie.
template <typename Key>
std::vector<std::size_t> Ordered(std::size_t n, Key key, std::size_t top = 0) {
  // Indexes are sorted, not rows, so the caller's table stays as it is and parallel tables can be
  // read with the same index.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (top > 0 && top < n) {
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top), order.end(),
                      [&](std::size_t a, std::size_t b) {
                        const auto ka = key(a);
                        const auto kb = key(b);
                        // partial_sort is not stable, so the index decides ties. Keys 5, 9, 5 with
                        // top 2 give an order that starts 1, 0.
                        return ka > kb || (ka == kb && a < b);
                      });
    return order;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
  return order;
}

// Fills one section during one MakeKindSection call. A null old means that nothing is compared,
// and a limit of 0 that nothing is cut. Skip and Row must test the same cut, or total_rows and the
// stored rows would no longer fit together.
struct Builder {
  KindSection& s;
  Charsets& charsets;
  Baseline::Section* old;
  int32_t limit;

  // Adds a row unless the cut is reached; the change is taken either way,
  // so that a row below the cut is not listed as gone.
  // The places Ordered must order: all, unless rows past the cut are only
  // counted (a cut without an old report to compare with).
  std::size_t Top() const {
    return old == nullptr && limit > 0 ? static_cast<std::size_t>(limit) : 0;
  }

  // Counts a row Row would leave out unseen, so that its value need not be
  // made; false when Row must have it.
  bool Skip() {
    // The cut goes by rows stored, not rows counted: with a limit of 25, the 26th row finds 25
    // stored and is cut. On true the row is already in total_rows, so the caller must not pass it
    // to Row as well.
    const bool cut = !s.time && s.kind != ReportKind::kSummary && limit > 0 && static_cast<int64_t>(s.rows.size()) >= limit;
    if (!cut || old != nullptr) return false;
    ++s.total_rows;
    return true;
  }

  // Returns null for a cut row. Otherwise the pointer leads into s.rows and holds only until the
  // next Row call, since push_back may move the rows.
  KindRow* Row(std::string value, std::string_view charset, std::vector<int64_t> counts) {
    ++s.total_rows;
    const bool cut = !s.time && s.kind != ReportKind::kSummary && limit > 0 && static_cast<int64_t>(s.rows.size()) >= limit;
    if (cut && old == nullptr) return nullptr;
    KindRow row;
    // The conversion needs value intact, so it comes before the move.
    row.utf8 = charsets.ToUtf8(value, charset);
    row.value = std::move(value);
    row.counts = std::move(counts);
    // Rows are matched by their converted value and compared by their first count, so the order of
    // count_names decides which figure a change speaks of. Rows without counts get no change.
    if (old != nullptr && !row.counts.empty())
      row.change = Baseline::Change(*old, row.utf8, row.counts[0]);
    if (cut) return nullptr;
    s.rows.push_back(std::move(row));
    return &s.rows.back();
  }
};

std::string TwoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

std::string_view KindName(ReportKind kind) {
  return kNames[static_cast<int>(kind)];
}

bool ParseKinds(std::string_view value, KindSet& kinds, std::string& error) {
  // Collected apart from kinds, which keeps its old value when a word is refused.
  KindSet set = 0;
  std::size_t pos = 0;
  // pos ends one past the size: "from,to" gives 0, 5 and then 8. A trailing comma yields one more
  // empty word, which is skipped like an empty word between commas.
  while (pos <= value.size()) {
    std::size_t end = value.find(',', pos);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view word = value.substr(pos, end - pos);
    pos = end + 1;
    if (word.empty()) continue;
    if (SameWord(word, "all")) {
      // Twelve kinds give the bits 0 to 11, 4095. The scan goes on, so an unknown word after "all"
      // is still an error.
      set = (KindSet{1} << kKindCount) - 1;
      continue;
    }
    int found = -1;
    for (int k = 0; k < kKindCount; ++k) {
      if (SameWord(word, kNames[k])) found = k;
    }
    if (found < 0) {
      error = "no report kind " + std::string(word) +
              " (lines, systems, from, to, pairs, subjects, sizes, quotes, days, weekdays, "
              "hours, summary, all)";
      return false;
    }
    set |= KindSet{1} << found;
  }
  // Reached with an empty set when the value is empty or holds commas alone.
  if (set == 0) {
    error = "no report kind named";
    return false;
  }
  kinds = set;
  return true;
}

std::string DayText(int64_t day) {
  uint16_t y = 0, m = 0, d = 0;
  JulianToDate(static_cast<uint32_t>(day), y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", static_cast<unsigned>(y),
                static_cast<unsigned>(m), static_cast<unsigned>(d));
  return buf;
}

std::string DateKeyText(int64_t key) {
  // A key is a day number times 86400 plus the second of the day. A remainder of 3661 gives
  // 01:01:01.
  const int64_t t = key % kDaySeconds;
  return DayText(key / kDaySeconds) + " " + TwoDigits(static_cast<int>(t / 3600)) + ":" +
         TwoDigits(static_cast<int>(t / 60 % 60)) + ":" + TwoDigits(static_cast<int>(t % 60));
}

KindSection MakeKindSection(ReportKind kind, const KindTally& tally, const KindFigures& figures,
                            Charsets& charsets, const Baseline* baseline) {
  KindSection s;
  s.kind = kind;
  // A kind the old report lacks compares with an empty section: every row
  // is new.
  Baseline::Section none;
  Baseline::Section* old =
      baseline != nullptr ? const_cast<Baseline*>(baseline)->Find(kind) : nullptr;
  // none lives as long as the function because the builder and the gone rows below use it through
  // old.
  if (baseline != nullptr && old == nullptr) old = &none;
  s.compared = baseline != nullptr;
  Builder b{s, charsets, old, figures.row_limit};
  // Shared by the four kinds that count messages per name or subject; pair marks a key made of two
  // names.
  const auto names = [&](const NameTable& t, std::string title, bool pair) {
    s.title = std::move(title);
    s.count_names = {"messages"};
    const auto& rows = t.Rows();
    for (std::size_t i :
         Ordered(rows.size(), [&](std::size_t r) { return rows[r].messages; }, b.Top())) {
      // The loop runs on past the cut because total_rows must count the remaining rows too.
      if (b.Skip()) continue;
      std::string v(t.Spelling(rows[i]));
      if (pair) {
        // A pair's spelling holds both names with a NUL between them: Ann, NUL, Bob becomes "Ann
        // -> Bob".
        const std::size_t nul = v.find('\0');
        v = v.substr(0, nul) + " -> " + v.substr(nul + 1);
      }
      b.Row(std::move(v), tally.Charset(rows[i].charset), {rows[i].messages});
    }
  };
  switch (kind) {
    case ReportKind::kLines:
      break;
    case ReportKind::kSystems: {
      s.title = "messages per system";
      s.count_names = {"messages", "bytes"};
      s.text_names = {"first", "last"};
      const auto& rows = tally.Systems();
      for (std::size_t i :
           Ordered(rows.size(), [&](std::size_t r) { return rows[r].messages; }, b.Top())) {
        if (b.Skip()) continue;
        const KindTally::System& sys = rows[i];
        KindRow* row = b.Row(AddrToStr(sys.addr), {}, {sys.messages, sys.text_bytes});
        // With an old report Skip lets rows past the cut through, and Row returns null for them
        // once they are compared.
        if (row == nullptr) continue;
        row->texts = {sys.dated ? DayText(sys.first_day) : "",
                      sys.dated ? DayText(sys.last_day) : ""};
      }
      break;
    }
    case ReportKind::kFrom:
      names(tally.Senders(), "messages per sender", false);
      break;
    case ReportKind::kTo:
      names(tally.Recipients(), "messages per recipient", false);
      break;
    case ReportKind::kPairs:
      names(tally.Pairs(), "messages per sender and recipient", true);
      break;
    case ReportKind::kSubjects:
      names(tally.Subjects(), "messages per subject", false);
      break;
    case ReportKind::kSizes: {
      s.title = "body bytes per sender";
      s.count_names = {"bytes", "messages"};
      const NameTable& t = tally.Senders();
      const auto& rows = t.Rows();
      // Runs parallel to the sender rows: index i is the same sender in both.
      const auto& sizes = tally.SenderSizes();
      for (std::size_t i :
           Ordered(rows.size(), [&](std::size_t r) { return sizes[r].body; }, b.Top())) {
        if (b.Skip()) continue;
        b.Row(std::string(t.Spelling(rows[i])), tally.Charset(rows[i].charset),
              {sizes[i].body, rows[i].messages});
      }
      break;
    }
    case ReportKind::kQuotes: {
      s.title = "quoted share of the body per sender";
      s.count_names = {"percent", "quoted", "bytes", "messages"};
      const NameTable& t = tally.Senders();
      const auto& sizes = tally.SenderSizes();
      std::vector<std::size_t> with_body;
      for (std::size_t r = 0; r < t.Rows().size(); ++r) {
        // Senders without body bytes have no share and are left out, of total_rows as well. A zero
        // body would also make both products in the comparison below zero, a tie with every other
        // sender.
        if (sizes[r].body > 0) with_body.push_back(r);
      }
      // By the exact share, q1 / b1 > q2 / b2 as q1 * b2 > q2 * b1 (long
      // double holds the products of two counts of bytes exactly enough).
      std::stable_sort(with_body.begin(), with_body.end(), [&](std::size_t x, std::size_t y) {
        // 1 of 3 bytes comes before 333 of 1000, as 1 * 1000 > 333 * 3, though both are 33 in
        // whole percent.
        return static_cast<long double>(sizes[x].quoted) * static_cast<long double>(sizes[y].body) >
               static_cast<long double>(sizes[y].quoted) * static_cast<long double>(sizes[x].body);
      });
      for (std::size_t i : with_body) {
        const NameTable::Row& r = t.Rows()[i];
        // The count is read back from the text without its last character. As the first count it
        // is also the figure compared with the old report.
        const std::string p = Percent(sizes[i].quoted, sizes[i].body);
        b.Row(std::string(t.Spelling(r)), tally.Charset(r.charset),
              {std::stoll(p.substr(0, p.size() - 1)), sizes[i].quoted, sizes[i].body, r.messages});
      }
      break;
    }
    case ReportKind::kDays:
      s.title = "messages per day written";
      s.count_names = {"messages"};
      // Must be set before the first Row call, which reads it to exempt the section from the cut;
      // otherwise a limit of 5 would keep only five days.
      s.time = true;
      for (const KindTally::Day& d : tally.Days())
        b.Row(DayText(d.day), {}, {d.messages});
      break;
    case ReportKind::kWeekdays:
      s.title = "messages per week day";
      s.count_names = {"messages"};
      s.time = true;
      // All seven rows appear, also those with a count of zero, and entry 0 is shown as Monday.
      for (std::size_t i = 0; i < 7; ++i)
        b.Row(std::string(kWeekdays[i]), {}, {tally.Weekdays()[i]});
      break;
    case ReportKind::kHours:
      s.title = "messages per hour written";
      s.count_names = {"messages"};
      s.time = true;
      for (int h = 0; h < 24; ++h)
        b.Row(TwoDigits(h), {}, {tally.Hours()[static_cast<std::size_t>(h)]});
      break;
    case ReportKind::kSummary: {
      s.title = "the messages counted";
      s.count_names = {"count"};
      s.text_names = {"text"};
      // Each key is reduced to its day before subtracting, and both ends count: 23:59 on one day
      // to 00:01 on the next spans 2 days, where dividing the difference of the keys would give 1.
      const int64_t span =
          tally.Dated() ? tally.Last() / kDaySeconds - tally.First() / kDaySeconds + 1 : 0;
      b.Row("bases", {}, {figures.bases});
      b.Row("messages", {}, {tally.Messages()});
      b.Row("undated messages", {}, {tally.Undated()});
      b.Row("systems", {}, {static_cast<int64_t>(tally.Systems().size())});
      b.Row("senders", {}, {static_cast<int64_t>(tally.Senders().Rows().size())});
      b.Row("days spanned", {}, {span});
      // Dates go into texts and carry no count, so Row compares nothing for them.
      if (KindRow* r = b.Row("first date", {}, {})) {
        r->texts = {tally.Dated() ? DateKeyText(tally.First()) : ""};
      }
      if (KindRow* r = b.Row("last date", {}, {})) {
        r->texts = {tally.Dated() ? DateKeyText(tally.Last()) : ""};
      }
      if (KindRow* r = b.Row("messages per day", {}, {})) {
        // Two decimals, rounded in integers.
        const int64_t dated = tally.Messages() - tally.Undated();
        std::string t;
        if (span > 0) {
          // Hundredths, with halves rounded up: 5 messages over 8 days give (1000 + 8) / 16 = 63,
          // shown as "0.63". Without a dated message span is 0 and the text stays empty.
          const int64_t h = (dated * 200 + span) / (span * 2);
          t = std::to_string(h / 100) + "." + TwoDigits(static_cast<int>(h % 100));
        }
        r->texts = {t};
      }
      break;
    }
  }
  if (old != nullptr) {
    // Runs after all rows are added, since each Row call with a count, cut or not, takes its match
    // out of the rows gone. These rows are neither cut nor part of total_rows.
    for (const Baseline::OldRow* o : Baseline::Gone(*old)) {
      KindRow g;
      g.value = o->value;
      g.utf8 = o->value;
      g.counts = {o->count};
      s.gone.push_back(std::move(g));
    }
  }
  return s;
}

}  // namespace kw
