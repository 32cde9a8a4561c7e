#include "gui/lifecycle/reader.h"

#include "core/base/json_fields.h"

namespace thandrosil::lifecycle {

// The records' key tables (records.h) read straight from the text by the
// shared reader, so each failure carries its line and column.
TextResult<LifecycleData> parse_lifecycle_data(std::string_view bytes) {
  return json::parse_record<LifecycleData>(bytes);
}

}  // namespace thandrosil::lifecycle
