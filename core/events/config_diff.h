// The configuration differences of two recorded runs: every setting in which
// the baseline run's configuration and the current run's differ, with where it
// is, what area it belongs to, whether it can change playing strength or
// speed, and both values with engine environment values hidden.
//
// Both configurations are turned into their JSON form (config_text.h) and the
// two values are walked side by side; a difference is recorded at the deepest
// place where the two sides stop being comparable. Pure computation on values
// in memory: safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_object.h"
#include "core/base/json_text.h"
#include "core/base/result.h"
#include "core/config/config.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// One difference between the two configurations. Its JSON form (the run
// comparison's report carries it to the interface) has the keys "path",
// "category", "performance_relevant", "baseline" and "current" in this order;
// an absent side is left out, a present null is written as null.
struct ConfigDifference {
  // "/" and the segments from the root joined by "/" (/engine/1/tc): a key
  // with "~" written "~0" and "/" written "~1", a list position in decimal.
  std::string path;
  // "engine", "resources", "openings", "output", "metadata" or "tournament".
  std::string category;
  // False exactly for "output" and "metadata".
  bool performance_relevant = true;
  // The run's value at the path, redacted; absent when the run has nothing there.
  std::optional<json::Value> baseline;
  std::optional<json::Value> current;

  friend bool operator==(const ConfigDifference&, const ConfigDifference&) = default;
};

// ---------------------------------------------------------------------------
// Operations

// Every difference of the two configurations' JSON forms, in the walk's order
// (keys in byte order, list positions ascending). Errors: the configuration
// error "serializing baseline: {}" or "serializing current: {}" with the JSON
// writer's text when a configuration has no JSON form.
Result<std::vector<ConfigDifference>> diff_run_configs(const TournamentConfig& baseline,
                                                       const TournamentConfig& current);

// Appends the differences below `path` ("" for the root) of the two values,
// either of which may be absent (nullptr), to `out`. Objects are compared key
// by key, lists position by position; numbers differ in representation too
// (1 and 1.0 differ). Never fails.
void diff_config_values(std::string_view path, const json::Value* baseline, const json::Value* current,
                        std::vector<ConfigDifference>& out);

// The value as a report shows it: the text "<redacted>" when `path` contains
// "/env/"; otherwise a copy in which every value below an "env" member (an
// engine or kibitzer entry reported whole) is "<redacted>", so no environment
// value reaches a report by any path.
json::Value redact_env_value(std::string_view path, const json::Value& value);

// The category of a path by its leading bytes ("/engine…", "/each…" engine;
// "/resources…" or "/concurrency" resources; "/openings…", "/variant…"
// openings; "/output…" output; "/site", "/event" metadata; else tournament).
std::string_view config_difference_category(std::string_view path);
// False for "/output…", "/site" and "/event"; true otherwise.
bool is_performance_relevant(std::string_view path);

// The difference's JSON object (it cannot fail: configuration values are finite).
void write_config_difference(std::string& out, const ConfigDifference& difference);

}  // namespace thandrosil
