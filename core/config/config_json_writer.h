// The JSON writer of the configuration: all 38 keys, absent values as null,
// members sorted by name, as our own JSON value (core/base/json_text.h) and as
// its compact text (numbers spelled as every JSON text of ours spells them).
// Pure functions; safe from any thread.
#pragma once

#include <string>

#include "core/base/json_text.h"
#include "core/base/result.h"
#include "core/config/config.h"

namespace thandrosil::config_text {

// The JSON value of the configuration, or the message of the first value, in
// the key tables' order, that cannot be written ("path contains invalid UTF-8
// characters" for a path). Option integers are signed values, the other
// integers unsigned ones.
TextResult<json::Value> write_config_json(const TournamentConfig& config);

// The compact text of a value `write_config_json` gave.
std::string config_json_text(const json::Value& value);

}  // namespace thandrosil::config_text
