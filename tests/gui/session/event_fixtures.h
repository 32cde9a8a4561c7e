// Event fixtures for the intake and snapshot tests: a session state fed one
// logged event at a time, with the run's clock set by the test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/events/event.h"
#include "gui/session/intake.h"
#include "gui/session/state.h"

namespace thandrosil::testing {

// Fixed instants: the state's clock is its closed active time alone (no open
// stretch), so "now" is whatever `at` last set.
class FedState {
 public:
  SessionState state = new_session_state();

  // The run's active time from now on, in milliseconds.
  FedState& at(std::uint64_t active_ms) {
    state.run_health.active_time = active_ms;
    return *this;
  }
  // Applies one event as the next record; `wall_ms` defaults to a clock that
  // advances a second per record.
  const LoggedEvent& feed(Event event, std::optional<std::int64_t> wall_ms = std::nullopt) {
    last_ = LoggedEvent{seq_, state.run_health.active_time, wall_ms.value_or(1'700'000'000'000 + 1000 * seq_),
                        std::move(event)};
    ++seq_;
    apply_event(state, last_, MonotonicInstant{});
    return last_;
  }

 private:
  std::uint64_t seq_ = 0;
  LoggedEvent last_;
};

inline TournamentStarted started(std::vector<std::string> participants, std::string format = "round-robin",
                                 std::optional<std::uint64_t> planned = std::nullopt) {
  return TournamentStarted{"Test event", std::move(participants), 42, std::move(format), planned};
}

inline GameStarted game_started(std::uint64_t game, std::string white = "alpha", std::string black = "beta") {
  GameStarted e;
  e.game = game;
  e.round = 1;
  e.pair = (game + 1) / 2;
  e.white = std::move(white);
  e.black = std::move(black);
  return e;
}

inline GameEnded game_ended(std::uint64_t game, GameOutcome outcome,
                            TerminationReason reason = TerminationReason::Checkmate, std::string white = "alpha",
                            std::string black = "beta") {
  GameEnded e;
  e.game = game;
  e.round = 1;
  e.pair = (game + 1) / 2;
  e.white = std::move(white);
  e.black = std::move(black);
  e.result.outcome = outcome;
  e.result.reason = reason;
  e.plies = 40;
  return e;
}

inline MovePlayed move_played(std::uint64_t game, std::uint32_t ply, Side side, std::string uci, std::string san,
                              std::string fen, std::optional<EvalInfo> eval = std::nullopt) {
  MovePlayed e;
  e.game = game;
  e.ply = ply;
  e.side = side;
  e.uci = std::move(uci);
  e.san = std::move(san);
  e.ms_used = 100;
  e.clock_ms = 59'000;
  e.eval = std::move(eval);
  e.fen = std::move(fen);
  return e;
}

}  // namespace thandrosil::testing
