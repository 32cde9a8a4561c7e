// The control handle: the one object through which the operator, the event
// log's writer and the runner's own threads steer a running tournament —
// pause, stop (with its cause), voided or overridden games, withdrawn
// participants.
//
// Cheap to copy: every copy shares the same four cells. Every operation is
// safe from any thread or fiber; none holds two of the handle's locks at
// once, and the two waits suspend only the fiber on a fiber.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/events/stop_causes.h"
#include "core/records/results.h"

namespace thandrosil {

// What the operator asked for one game: without an outcome the game is voided
// (abandoned and played again); with one it ends at once with that outcome
// (white_wins, black_wins or draw) and is not played again.
struct VoidRequest {
  std::string reason;
  std::optional<GameOutcome> override_outcome;

  static VoidRequest void_game(std::string reason) { return {std::move(reason), std::nullopt}; }
  static VoidRequest override_result(std::string reason, GameOutcome outcome) { return {std::move(reason), outcome}; }
  bool is_override() const { return override_outcome.has_value(); }

  friend bool operator==(const VoidRequest&, const VoidRequest&) = default;
};

class ControlHandle {
 public:
  // A new handle (`new_control_handle`): not paused, no stop, no cause, no requests.
  ControlHandle();

  // --- Stop
  // Records the cause when none is recorded yet, or always when it is
  // `StopCause::PersistenceFailure`; then sets the stop flag and releases a
  // pause. Never fails and never waits for the run.
  void request_stop(StopCause cause) const;
  // The recorded cause.
  std::optional<StopCause> read_stop_cause() const;
  // The stop flag (no lock): set once, never cleared.
  bool stop_requested() const;

  // --- Pause
  void pause_dispatch() const;   // wakes nobody
  void resume_dispatch() const;  // wakes every waiter
  bool is_paused() const;
  // Blocks while paused and no stop was requested; returns at once otherwise.
  void wait_while_paused() const;
  // Blocks until `duration` has passed or a stop is requested, whichever
  // comes first; true when a stop was requested.
  bool wait_for_stop(std::chrono::milliseconds duration) const;

  // --- Voided games (keyed by game number)
  void mark_game_void(std::uint64_t game, VoidRequest request) const;  // replaces an earlier request
  std::optional<VoidRequest> peek_void_request(std::uint64_t game) const;
  std::optional<VoidRequest> take_void_request(std::uint64_t game) const;

  // --- Withdrawn participants (names compared exactly)
  // The run's participants, set once when the run is built: the names an
  // operator may withdraw. A handle never given them takes every name.
  void set_participants(std::vector<std::string> names) const;
  // Whether `name` is one of the participants (true while none are set).
  bool is_participant(std::string_view name) const;
  void withdraw_participant(std::string_view name, std::string_view reason) const;  // replaces an earlier reason
  // Withdraws `name` unless it already is (then its reason stays); true when it was withdrawn now.
  bool withdraw_participant_once(std::string_view name, std::string_view reason) const;
  std::optional<std::string> withdrawal_reason(std::string_view name) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

inline ControlHandle new_control_handle() { return ControlHandle(); }

}  // namespace thandrosil
