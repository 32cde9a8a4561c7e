// The session: the desktop program's one open run, as six independently
// locked slots shared by every command, the session's threads and the
// spectator server.
//
// Slot 1 holds `SessionState`, the live picture the interface polls; slots 2
// to 6 hold the handles of the running work. Each slot is a poisoning mutex in
// a reference-counted allocation: copies of a `Session` share the slots. A
// lock whose holder threw is poisoned for good, and taking it again is fatal
// with the slot's text ("session state poisoned", …) — except in the event
// intake, which skips the event (gui/session/intake.h).
//
// Locks are taken one at a time, except in these chains, always in this order:
// - state, then control, then the run's pause lock (building a snapshot);
// - event bus slot, then the bus's own locks (pause and resume emitting);
// - human tournament slot, then the bus's locks or the state; finishing a human
//   tournament takes inside it the state, the event bus, the human log and the
//   human directory lock, one after another.
// No code takes the control slot and then the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/poison_mutex.h"
#include "core/desk/human.h"
#include "core/events/bus.h"
#include "core/events/control.h"
#include "core/events/run_dir.h"
#include "core/events/store.h"
#include "core/platform/clock.h"
#include "gui/session/completed_games.h"
#include "gui/session/records.h"

namespace thandrosil {

class GameWorkers;

// ---------------------------------------------------------------------------
// Limits of the lists that grow with a run

inline constexpr std::size_t kNoteLimit = 100;           // notes, and errors too
inline constexpr std::size_t kRecentLimit = 20;          // recent finished games
inline constexpr std::size_t kReviewHistoryLimit = 200;  // games with a review record
inline constexpr std::size_t kIncidentLimit = 50;
inline constexpr std::size_t kIncidentEventLimit = 8;  // recent events per incident
inline constexpr std::size_t kCompletionTimeLimit = 256;
inline constexpr std::size_t kGameDurationLimit = 64;
inline constexpr std::size_t kPvMoveLimit = 20;  // moves of a principal variation

// ---------------------------------------------------------------------------
// Types

using MonotonicInstant = platform::MonotonicClock::time_point;

// The run's timing record. Every time below is in milliseconds of active run
// time (time spent paused does not count) unless it says otherwise.
struct RunHealth {
  std::deque<std::uint64_t> completion_times;               // when each of the latest games ended; at most 256
  std::deque<std::uint64_t> game_durations;                 // how long each of the latest games took; at most 64
  std::optional<MonotonicInstant> active_since;             // the open stretch of active time
  std::optional<MonotonicInstant> paused_since;             // the open stretch of paused time
  std::uint64_t active_time = 0;                            // closed stretches of active time, ms
  std::uint64_t paused_time = 0;                            // closed stretches of paused time, ms
  std::uint64_t configured_workers = 0;                     // the configuration's concurrency
  std::uint64_t stall_threshold = 0;                        // ms; set when the run starts
  std::map<std::uint64_t, std::uint64_t> game_start_times;  // game number to its start
  std::map<std::uint64_t, std::uint64_t> last_progress;     // game number to its start or latest move
  friend bool operator==(const RunHealth&, const RunHealth&) = default;
};

// The key of a recorded human result: (round, board).
using HumanResultKey = std::pair<std::uint32_t, std::uint32_t>;

// The live picture of the open run. Part A is the snapshot-shaped base record
// (the `StatusSnapshot` fields, of which the state keeps the run-level ones
// current and leaves the computed ones at their initial values); parts B to G
// are the bookkeeping that keeps it current.
struct SessionState : StatusSnapshot {
  // B: every finished game in the order the games ended; no limit, so kept compact.
  CompletedGames ended_games;
  // C: the run's timing record.
  RunHealth run_health;
  // D: one entry per recorded human result; a later record of the same round
  // and board replaces it. In a human tournament `completed` is its size.
  std::map<HumanResultKey, HumanResultEvent> human_results;
  // The boards of each human round generated, by round, and the planned games
  // of the run's start (every round full): from them `planned_games` of a
  // human tournament is the results it can record (note_human_round_boards).
  std::map<std::uint32_t, std::uint64_t> human_round_boards;
  std::optional<std::uint64_t> started_planned_games;
  // E: the games in play (and the last one finished), by game number.
  std::map<std::uint64_t, LiveGame> live_games;
  // The games that left `live_games` at their end, as they ended, until the
  // page's next snapshot has carried them once (at most the recent limit):
  // a game whose last move and end come between two polls still shows its
  // final position and result.
  std::map<std::uint64_t, LiveGame> just_ended;
  // F: the review records of the 200 highest game numbers.
  std::map<std::uint64_t, GameReview> review_history;
  // G: the incidents by identifier (byte order); at most 50.
  std::map<std::string, Incident> incident_table;
  // The last record of a human tournament that the desk's own view (its
  // standings, round and count, put in after each desk operation) already
  // holds. The bridge may apply a desk operation's records only after the
  // desk put its view in: the intake skips human records up to this one, so
  // their half-points and byes are not counted a second time on top of it.
  std::optional<std::uint64_t> human_view_seq;
  // Which worker began each game of the engine run this process started;
  // null: none started here.
  std::shared_ptr<const GameWorkers> game_workers;
};

// A slot: a poisoning mutex in a shared allocation.
template <typename T>
using SessionSlot = std::shared_ptr<PoisonMutex<T>>;

// The six slots. Copies share them.
struct Session {
  SessionSlot<SessionState> state;                               // "session state poisoned"
  SessionSlot<std::optional<ControlHandle>> control;             // "control poisoned"
  SessionSlot<std::shared_ptr<EventBus>> event_bus;              // "event bus poisoned"; empty pointer: none
  SessionSlot<std::optional<HumanTournament>> human_tournament;  // "human tournament poisoned"
  SessionSlot<std::optional<EventStore>> human_log;              // "human log poisoned"
  SessionSlot<std::optional<OutputLock>> human_directory_lock;   // "human directory lock poisoned"
};

// ---------------------------------------------------------------------------
// Operations

// A session whose state is `new_session_state()` and whose other slots are empty.
Session new_session();

// Every field at its initial value: flags false, counts 0, lists and maps
// empty, optional values absent.
SessionState new_session_state();

// Takes a slot's lock; a poisoned slot is fatal: throws `PoisonedLock` with
// the slot's text ("session state poisoned", "control poisoned", …).
template <typename T>
typename PoisonMutex<T>::Guard lock_slot(const SessionSlot<T>& slot) {
  return slot->lock_or_throw();
}

// The run's clock: active milliseconds at `now` — the closed active time plus
// the open stretch since `active_since` (whole milliseconds; none when
// `active_since` is absent or later than `now`), saturating.
std::uint64_t run_active_ms(const RunHealth& health, MonotonicInstant now);
// The same for paused time, with `paused_since`.
std::uint64_t run_paused_ms(const RunHealth& health, MonotonicInstant now);

// Appends to `notes` or `errors` as the intake does: when the list held 100
// or more entries before, its oldest entry goes (at most 100 remain).
void append_note(SessionState& state, std::string text);
void append_error(SessionState& state, std::string text);

}  // namespace thandrosil
