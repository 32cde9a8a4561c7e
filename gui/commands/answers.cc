/*
 * Each function appends one answer to the caller's string as JSON. The lifecycle forms come whole
 * from their own writers, while the resume and open answers are built key by key.
 */
#include "gui/commands/answers.h"

#include "core/base/json_object.h"

namespace thandrosil {

TextResult<> lifecycle::write_json(std::string& out, const LifecycleData& data) {
  out += write_lifecycle_data(data);
  return {};
}

TextResult<> lifecycle::write_json(std::string& out, const LifecycleOverview& overview) {
  out += write_lifecycle_overview(overview);
  return {};
}

TextResult<> commands::write_json(std::string& out, const ResumeAnswer& answer) {
  json::ObjectWriter w(out);
  // The calls' order is the keys' order, so a new key needs its sorted place.
  w.unsigned_number("completed", answer.completed);
  json::write_value(w.key("config"), answer.config);
  return w.close();
}

TextResult<> commands::write_json(std::string& out, const OpenAnswer& answer) {
  json::ObjectWriter w(out);
  w.unsigned_number("completed", answer.completed);
  json::write_value(w.key("config"), answer.config);
  w.text("status", answer.status);
  return w.close();
}

}  // namespace thandrosil
