// The TOML writer of the configuration: one fixed layout (root keys in key
// order, then [tie-breaks], [resources], [[kibitzer]], [[engine]],
// [[player]], [each], [openings], [draw], [resign], [tb], [sprt] and
// [output] as present). Pure function; safe from any thread.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "core/base/result.h"
#include "core/config/config.h"

namespace thandrosil::config_text {

// The TOML document of the configuration, or the message of the first value
// that cannot be written ("path contains invalid UTF-8 characters" for a path).
TextResult<std::string> write_config_toml(const TournamentConfig& config);

}  // namespace thandrosil::config_text
