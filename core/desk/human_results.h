// The results of a human tournament: entering and correcting the result of a
// board of the published round, booking a result into the two players'
// histories and scores and taking it back out, and the players' availability
// between rounds.
//
// A correction takes the board's earlier result out before the new one goes
// in; only the newest revision stays in the round and the histories, while
// the event log keeps every revision. Threads: the owner's, under its lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/desk/human.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Operations

// Enters or corrects the result of a board of the current round and gives the
// round's view. A correction (a board that has a result) needs a reason that
// is not blank; the reason is stored as given. Errors, tested in this order
// (nothing changes): Config "this tournament is finished; reopen it before
// recording anything further", "no generated round", "publish the round
// before entering results", "unknown board {}", "a correction requires an
// audit reason"; those of `apply_human_result`; the store's failure.
Result<HumanRoundView> human_record_result(HumanTournament& tournament, std::uint32_t board, HumanResultKind kind,
                                           bool reversed_colors, std::string_view reason);

// Sets a player's availability for the next rounds (setting the same one
// again emits again). Errors (nothing changes): Config "this tournament is
// finished; reopen it before recording anything further", "availability can
// change only between completed rounds", "unknown player '{}'"; the store's failure.
Result<> human_set_availability(HumanTournament& tournament, std::string_view player_id, Availability status);

// The results with an opponent booked over all rounds.
std::uint64_t human_result_count(const HumanTournament& tournament);

// Books a result: one history entry per player (White's first), floats from
// the scores before it, the half-points of its kind (swapped for reversed
// colours); a win without play bars its winner from the pairing-allocated
// bye. Errors (nothing changes): Config "unknown White participant",
// "unknown Black participant".
Result<> apply_human_result(std::vector<DutchPlayer>& players, const HumanResultEvent& result);

// Takes a booked result back out of both players (one not found is skipped):
// the newest entry of its round with an opponent, and its half-points. Each
// player's bar from the pairing-allocated bye is worked out again from what
// stays in its history, so a corrected forfeit win no longer bars it.
void remove_human_result(std::vector<DutchPlayer>& players, const HumanResultEvent& stored);

// Whether the history bars the player from the pairing-allocated bye: it had
// that bye, two half-points from another bye, or a win without play.
bool human_bye_ineligible(const DutchPlayer& player);

}  // namespace thandrosil
