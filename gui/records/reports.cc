/*
 * Writes the comparison report's text and drops the writer's failure, keeping null for such
 * numbers.
 */
#include "gui/records/reports.h"

#include "core/base/json_object.h"
#include "gui/records/conventions.h"

namespace thandrosil {

std::string write_comparison_answer(const ComparisonReport& report) {
  std::string out;
  keep_interface_text(write_comparison_report(out, report));
  return out;
}

}  // namespace thandrosil
