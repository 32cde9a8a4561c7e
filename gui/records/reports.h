// The report records the interface receives beside the run's own: the status
// of the Internet share, and the text answer of the run comparison.
//
// The other reports are written by the units that build them (the preflight
// report in core/tournament/preflight.h, the engine probe in
// core/engine/probe.h, the compliance report in core/engine/compliance.h);
// their writers cannot fail and their texts are the answers as they stand.
//
// Plain values; pure functions: safe on any thread.
#pragma once

#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/events/comparison.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// The Internet share as the interface sees it. JSON keys in field order, none
// ever left out: "running", "url" (null while there is no public address),
// "provider", "temporary", "connector_version".
struct InternetShareStatus {
  bool running = false;
  std::optional<std::string> url;  // the public address while the share runs
  std::string provider;
  bool temporary = true;
  std::string connector_version;  // the connector version in use
  friend bool operator==(const InternetShareStatus&, const InternetShareStatus&) = default;
};

// ---------------------------------------------------------------------------
// Writers

// The share's status (`write_json`, gui/records/conventions.h); it cannot fail.
TextResult<> write_json(std::string& out, const InternetShareStatus& status);

// The answer of the run comparison: the report's text, with any number that
// is not finite written as null and the answer standing (the report's own
// `write_json`, gui/records/core_records.h, carries that failure).
std::string write_comparison_answer(const ComparisonReport& report);

}  // namespace thandrosil
