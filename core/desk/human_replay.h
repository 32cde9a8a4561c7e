// Rebuilding a human tournament from its event log, for a resumed or
// reopened run: the configuration's players, then every logged change in log
// order, applied without emitting. The rebuilt tournament is in the state the
// desk left it in, and its bus continues the log's numbering.
//
// The records an operation writes together count only as a whole: the byes
// of a round count with the "human_round_generated" that follows them, and a
// start with the registration of every player. What a failed or interrupted
// operation left behind (byes without their round, a start without all its
// registrations) is passed over, as the desk itself rolled it back.
//
// Threads: any; it touches nothing but its own values.
#pragma once

#include <vector>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/desk/human.h"
#include "core/events/event.h"

namespace thandrosil {

// The tournament of `configuration` (the one the run was started with) after
// the logged `events`, in log order. The desk's checks are not applied again.
// Errors: those of `human_register_players`; Config "unknown White
// participant", "unknown Black participant" for a result naming a player the
// configuration lacks; Config "event log has no tournament_started record".
Result<HumanTournament> human_replay(const TournamentConfig& configuration, const std::vector<LoggedEvent>& events);

}  // namespace thandrosil
