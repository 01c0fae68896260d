// The report of a run as a model, and the writers that put it out.
//
// The run builds the report in the order it is read: the header, then one
// section per type character (its heading before the values are cut, its
// entries once they are merged), then the end state. A writer turns each
// element into bytes of the report file as it comes, so that a report of
// millions of entries is never held twice; the run checks the file's
// failure code after each element that may have written a piece.
//
// A form of the report is one writer: a class derived from ReportWriter in a
// file of its own and one row of the form table (report_forms.cc), which
// maps the name an option gives to the writer's factory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stats/date_window.h"
#include "stats/report_kinds.h"

namespace kw {

class ReportFile;
class Baseline;
class Charsets;

struct ReportHeader {
  // The banner: "Kwibblerworks/LNX v1.1 - FidoNet base statistics ...".
  std::string banner;
  // What was read: argument 1 as typed, a base identifier or "L" and a list
  // path.
  std::string subject;
  // The date window the messages were counted in; window.active is false
  // when every message counted.
  DateWindow window;
  // The kinds the report holds; the sections of the kinds other than lines
  // come through Kind, after the lines sections.
  KindSet kinds = kLinesOnly;
  // The bases read, as named (in list order for a list).
  std::vector<std::string> bases;
  // The UTF-8 forms convert the lines values from the default charset.
  Charsets* charsets = nullptr;
  // The report compared with (/C:), and its path as given; null without.
  Baseline* baseline = nullptr;
  std::string baseline_path;
};

struct ReportSection {
  // The type character of the pass.
  char type = '0';
  // The number of words the values are cut to; kWholeValues for type '0'.
  int words = 0;
  static constexpr int kWholeValues = -1;
};

struct ReportEntry {
  std::string_view value;  // the line's value, cut to the section's words
  int32_t count = 0;       // the (address, value) pairs it stands for
};

enum class ReportEnd : uint8_t {
  kComplete,  // every section was written
  kFailed,    // the run stopped on a failure; the report ends where it stood
};

// Puts the elements of one report into a report file. Each call appends to
// the file's buffer; Begin and Entry may also write a piece of it, the other
// calls never write (their bytes go out with the next piece). A call that
// wrote returns false when the write failed; the code is then the file's
// pending failure.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  // The header, before any section.
  [[nodiscard]] virtual bool Begin(const ReportHeader& header) = 0;
  // The heading of a section; its entries follow.
  virtual void Section(const ReportSection& section) = 0;
  // One entry of the current section, in report order.
  [[nodiscard]] virtual bool Entry(const ReportEntry& entry) = 0;
  // The end of the report, after the last section or wherever a failure
  // stopped it.
  virtual void End(ReportEnd end) = 0;
  // A section of a kind other than lines, whole, after the lines sections.
  [[nodiscard]] virtual bool Kind(const KindSection& section) {
    (void)section;
    return true;
  }
};

// The form kwibbler writes unless told otherwise: lines ending in CR LF.
inline constexpr char kTextReportForm[] = "text";

// The names of the forms, in the order help text lists them.
std::vector<std::string_view> ReportFormNames();

// A writer of form (a name of ReportFormNames) into file; null for any
// other name.
std::unique_ptr<ReportWriter> MakeReportWriter(std::string_view form, ReportFile& file);

}  // namespace kw
