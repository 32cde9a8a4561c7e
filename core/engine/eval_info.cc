/*
 * Converts search reports to and from JSON, both ways driven by the one key table in
 * `visit_fields`.
 */
#include "core/engine/eval_info.h"

#include "core/base/json_fields.h"
#include "core/base/result.h"

namespace thandrosil {

// The discarded result must be handled if a field that can fail is added.
void write_eval_info(std::string& out, const EvalInfo& eval) {
  (void)json::write_record(out, eval);  // no numbers that could fail
}

TextResult<EvalInfo> read_eval_info(const json::Value& value) { return json::read_record_as<EvalInfo>(value); }

}  // namespace thandrosil
