// The JSON writer of the configuration: all 38 keys, absent values as null,
// members sorted by name (the JSON library keeps them so). Pure function;
// safe from any thread.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "core/base/result.h"
#include "core/config/config.h"

namespace thandrosil::config_text {

// The JSON value of the configuration, or the message of the first value that
// cannot be written ("path contains invalid UTF-8 characters" for a path).
TextResult<nlohmann::json> write_config_json(const TournamentConfig& config);

}  // namespace thandrosil::config_text
