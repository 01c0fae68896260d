// The table of report forms: a name and the factory of its writer. A new
// form adds its writer's file and one row here.
#include <iterator>

#include "stats/report.h"
#include "stats/report_file.h"

namespace kw {

// The factories, each defined in the writer's own file.
std::unique_ptr<ReportWriter> MakeTextReportWriter(ReportFile& file);
std::unique_ptr<ReportWriter> MakeJsonReportWriter(ReportFile& file);
std::unique_ptr<ReportWriter> MakeHtmlReportWriter(ReportFile& file);

namespace {

struct ReportForm {
  std::string_view name;
  std::unique_ptr<ReportWriter> (*make)(ReportFile& file);
};

constexpr ReportForm kForms[] = {
    {kTextReportForm, &MakeTextReportWriter},
    {"json", &MakeJsonReportWriter},
    {"html", &MakeHtmlReportWriter},
};

}  // namespace

std::vector<std::string_view> ReportFormNames() {
  std::vector<std::string_view> names;
  for (const ReportForm& form : kForms)
    names.push_back(form.name);
  return names;
}

std::unique_ptr<ReportWriter> MakeReportWriter(std::string_view form, ReportFile& file) {
  for (const ReportForm& f : kForms) {
    if (f.name == form) return f.make(file);
  }
  return nullptr;
}

}  // namespace kw
