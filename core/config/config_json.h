// The configuration's JSON form as a JSON value, for the code that already
// holds JSON values (the desktop program's commands). Everything else uses the
// text functions of config_text.h; this header is the seam that keeps the JSON
// library's types out of widely included headers.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base/result.h"
#include "core/config/config.h"

namespace thandrosil {

// The JSON value of the configuration, as `serialize_config_json` writes it.
Result<nlohmann::json> serialize_config_json_value(const TournamentConfig& config);

// Reads the JSON form from a JSON value, as `parse_config_json` does.
Result<TournamentConfig> parse_config_json_value(const nlohmann::json& value);

}  // namespace thandrosil
