// The configuration's JSON form as our own JSON value (core/base/json_text.h),
// for the code that works on values rather than text (the run comparison's
// walk). Everything else uses the text functions of config_text.h.
#pragma once

#include "core/base/json_text.h"
#include "core/base/result.h"
#include "core/config/config.h"

namespace thandrosil {

// The JSON value of the configuration, as `serialize_config_json` writes it:
// members sorted by name, option integers signed, the other integers unsigned.
Result<json::Value> serialize_config_json_value(const TournamentConfig& config);

// Reads the JSON form from a value, as `parse_config_json` does; an object's
// members must be in byte order of their keys, each key once.
Result<TournamentConfig> parse_config_json_value(const json::Value& value);

}  // namespace thandrosil
