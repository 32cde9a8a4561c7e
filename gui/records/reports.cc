#include "gui/records/reports.h"

#include "core/base/json_object.h"
#include "gui/records/conventions.h"

namespace thandrosil {

TextResult<> write_json(std::string& out, const InternetShareStatus& status) {
  json::ObjectWriter w(out);
  w.boolean("running", status.running);
  w.optional("url", status.url, write_interface_text);
  write_interface_text(w.key("provider"), status.provider);
  w.boolean("temporary", status.temporary);
  write_interface_text(w.key("connector_version"), status.connector_version);
  return w.close();
}

std::string write_comparison_answer(const ComparisonReport& report) {
  std::string out;
  keep_interface_text(write_comparison_report(out, report));
  return out;
}

}  // namespace thandrosil
