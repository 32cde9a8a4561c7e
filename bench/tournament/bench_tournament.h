// The tournament a benchmark plays: its configuration text read and the run
// built, or the first error of the two.
#pragma once

#include <string>
#include <utility>

#include "core/config/config_text.h"
#include "core/tournament/tournament.h"

namespace thandrosil::bench {

inline Result<Tournament> tournament_of(const std::string& config_text) {
  Result<TournamentConfig> config = load_config_text(config_text);
  if (!config) return fail(config.error());
  return new_tournament(std::move(*config));
}

}  // namespace thandrosil::bench
