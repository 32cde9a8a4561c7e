// The report records the interface receives beside the run's own: the text
// answer of the run comparison. The Internet share's status is written by
// gui/internet/share.h.
//
// The other reports are written by the units that build them (the preflight
// report in core/tournament/preflight.h, the engine probe in
// core/engine/probe.h, the compliance report in core/engine/compliance.h);
// their writers cannot fail and their texts are the answers as they stand.
//
// Plain values; pure functions: safe on any thread.
#pragma once

#include <string>

#include "core/base/result.h"
#include "core/events/comparison.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Writers

// The answer of the run comparison: the report's text, with any number that
// is not finite written as null and the answer standing (the report's own
// `write_json`, gui/records/core_records.h, carries that failure).
std::string write_comparison_answer(const ComparisonReport& report);

}  // namespace thandrosil
