// The strict reader of `lifecycle.json` and its backup copy.
//
// The records' key tables (gui/lifecycle/records.h) walked by the shared
// reader straight from the text (`parse_record`, core/base/json_fields.h),
// whose texts and positions it shares with the scanner: every failure reads
// "{message} at line {} column {}", the column counting the bytes of that line
// consumed where reading stopped. Keys are matched byte for byte; an unknown
// key is skipped with its value, however deeply that nests (the skip keeps its
// own stack, so no input can exhaust the thread's). Records may also be given
// as lists of their values.
// Pure: safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "gui/lifecycle/records.h"

namespace thandrosil::lifecycle {

// The document in `bytes`, or the first fault as its error text: the syntax
// texts of the scanner, "duplicate field `{}`", "missing field `{}`",
// "invalid length {}, expected {}", "invalid type: {}, expected {}",
// "invalid value: {}, expected {}", "trailing characters" and "recursion
// limit exceeded" (more than 127 levels of lists and objects outside skipped values).
TextResult<LifecycleData> parse_lifecycle_data(std::string_view bytes);

}  // namespace thandrosil::lifecycle
