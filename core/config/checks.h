// Checks of a whole configuration that span several keys: tie-breaks, the
// values that add to points, the FIDE Dutch settings, the variant of generated
// openings, and the complete check of a human tournament.
//
// Each check only reads the configuration and reports the first violation, in
// a fixed order, as a configuration error. Pure; safe from any thread.
#pragma once

#include <vector>

#include "core/base/result.h"
#include "core/config/config.h"

namespace thandrosil {

// The effective tie-break policy against the format: a shared policy lists no
// criteria, no criterion twice, no Buchholz in round-robin formats, Koya only there.
Result<void> validate_tie_breaks(const TournamentConfig& config);

// The values that add to points: a Swiss bye (`swiss-bye`) is worth a finite
// number of points no larger than 1000000 in magnitude, so every standing and
// tie-break summed from it, over any number of rounds, stays finite.
Result<void> check_points_values(const TournamentConfig& config);

// The keys the FIDE Dutch system fixes: one game per pairing without repeat,
// no reversed colours, byes worth one point.
Result<void> check_fide_dutch_settings(const TournamentConfig& config);

// Generated openings (`openings.genfens`) only in a standard-chess run: the
// request carries no variant, so an engine answers it with positions of
// standard chess, which a Chess960 or double Fischer random game cannot be
// played from.
Result<void> check_generated_openings_variant(const TournamentConfig& config);

// The complete check of a human tournament; returns a copy of the players in
// seeding order (rating, title, lower-cased name, id). The configuration's own
// list keeps its order.
Result<std::vector<HumanPlayerConfig>> validate_human_config(const TournamentConfig& config);

}  // namespace thandrosil
