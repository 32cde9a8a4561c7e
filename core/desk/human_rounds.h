// The rounds of a human tournament: generating a round (the requested byes,
// the pairing by the configured FIDE Dutch backend, the pairing-allocated
// bye), publishing it, viewing it, and booking a bye.
//
// One generated round shows in the event log as its requested byes in
// pairing-number order, then the pairing-allocated bye, then
// "human_round_generated". Threads: the owner's, under its lock (human.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/result.h"
#include "core/desk/human.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// The bye an availability asks for in the next round, with its half-points.
struct RequestedBye {
  ByeKind kind = ByeKind::ZeroPoint;
  std::int32_t points_half = 0;
};

// ---------------------------------------------------------------------------
// Operations

// None for `active`; zero-, half- and full-point byes for those statuses; a
// zero-point bye for `withdrawn`.
std::optional<RequestedBye> requested_bye(Availability status);

// Pairs the next round and gives its view: books the byes the availabilities
// ask for (statuses other than `withdrawn` go back to `active`), then the
// pairing-allocated bye, announces the round and makes it current. Errors
// (nothing changes, nothing stays emitted in memory): Config "human tournament
// is not active", "complete every result before generating the next round",
// "all declared rounds are complete", "FIDE Dutch pairing backend '{}' is not
// available"; the pairer's errors unchanged; the store's failure.
Result<HumanRoundView> human_generate_round(HumanTournament& tournament);

// Publishes the current round (once; a published round is given back as it
// is, emitting nothing) and gives its view. Errors: Config "generate a round
// first"; the store's failure.
Result<HumanRoundView> human_publish_round(HumanTournament& tournament);

// The current round's view; nothing before the first round.
std::optional<HumanRoundView> human_view(const HumanTournament& tournament);

// Books a bye into the player's score and history (bye-ineligible after the
// pairing-allocated bye or two half-points), emitting "human_bye_recorded"
// when `emit` is set. An id of no player changes nothing and emits nothing.
// Errors: the store's failure (only when emitting).
Result<> record_human_bye(HumanTournament& tournament, std::uint32_t round, std::string_view player_id, ByeKind kind,
                          std::int32_t points_half, bool emit);

}  // namespace thandrosil
