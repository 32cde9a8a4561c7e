// The event intake: turns the run's stream of logged events into the
// session's live picture, and the bridge thread that feeds it from the bus.
//
// The bridge ("gui-bridge" for an engine run, "gui-human-bridge" for a human
// tournament) applies each record to the session state before it forwards
// the record to the interface as "thandrosil://event", so a snapshot asked
// for in reaction to an event already shows it. A resume or an open replays
// a recorded log through `intake_event` without interface events, and starts
// the run's clock from `rebuild_run_health` (gui/session/run_health.h).
//
// The intake never fails and emits nothing of its own: what it learns about
// failures goes into incidents (gui/session/incidents.h) and `errors`. Events
// about unknown games or players change only what they can.
//
// Threads: `intake_event` takes the state lock for one whole event and no
// other lock inside it; on a poisoned state lock it skips the event.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/channel.h"
#include "core/config/config.h"
#include "core/events/bus.h"
#include "core/events/event.h"
#include "gui/session/emitter.h"
#include "gui/session/records.h"
#include "gui/session/state.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// The bridge

// The longest a move waits for the bridge: a live board moves at this pace at
// the most, near what the window's own polls show.
inline constexpr std::chrono::milliseconds kBridgeGather{40};

// The body of the bridge threads: until the subscription closes, takes each
// record, applies it (`intake_event`) and then emits it as
// "thandrosil://event" with its JSON line as payload. It gathers the
// records: moves wake it within `kBridgeGather`, any other record at once.
// Returns when the bus drops its subscribers.
void forward_bus_events(std::shared_ptr<Emitter> app, Receiver<SharedEvent> subscription,
                        SessionSlot<SessionState> state);

// ---------------------------------------------------------------------------
// Applying events

// Applies one record to the state under its lock; a poisoned lock skips it.
void intake_event(const SessionSlot<SessionState>& state, const LoggedEvent& event);

// Applies one record to a state the caller holds, with the run's clock read at
// `now`. What `intake_event` does under the lock. A human tournament's record
// numbered up to `human_view_seq` is skipped: the desk's view holds it.
void apply_event(SessionState& state, const LoggedEvent& event, MonotonicInstant now);

// The end of a run's play: a game still shown in play (voided, or cut off
// by the stop) is over with no result and leaves the live games; of the
// finished ones, the highest game number stays shown.
void end_live_play(SessionState& state);

// A human round was generated with `boards` boards (a bye is none): its
// results possible replace the start's full round in `planned_games`.
void note_human_round_boards(SessionState& state, std::uint32_t round, std::uint64_t boards);

// A game's review as its start record opens it, with no plies yet, and the
// ply a move record adds to it: what the intake keeps in the review history
// and what a review replayed from the log builds.
GameReview review_of_start(const GameStarted& started);
ReviewPly review_ply(const MovePlayed& move);

// The principal variation of a report as display tokens, positions and UCI
// moves from the position `fen`: at most 20 moves, ending at the first word
// that is not a legal move. Absent when the position does not parse or no
// move can be played.
std::optional<PvLine> build_pv_line(std::string_view fen, std::string_view pv, bool chess960);

// Books the end of `game` at active time `t`: a completion time (the last
// 256 kept), its duration when its start is known (the last 64 kept), and no
// more progress watched for it.
void record_game_completion(RunHealth& health, std::uint64_t game, std::uint64_t t);

// The run health of a recorded log, from `base` (a fresh run's health with
// its configured workers and stall threshold): the active and paused time the
// records show (pause and resume actions moving time between them), each
// game's start, progress, completion and duration as the intake books them,
// and the clock running again from `now`.
RunHealth rebuild_run_clock(RunHealth base, const std::vector<LoggedEvent>& records, MonotonicInstant now);

}  // namespace thandrosil
