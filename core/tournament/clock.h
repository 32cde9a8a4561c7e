// The chess clock of one engine game: one `SideClock` per side, each built
// from that side's own time control.
//
// The game runner charges every engine move's measured wall time to the
// mover's clock, learns from the charge whether the flag fell, and reads the
// clocks to tell the engines their time. Opening and book moves are never
// charged. All times are whole milliseconds. Pure values and functions: a
// clock belongs to the one thread that plays its game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/config/time_control.h"

namespace thandrosil {

// ---- Types ----

// The clock of one side.
struct SideClock {
  TimeControl time_control;  // the side's own copy
  // Time left; below 0 once the flag fell or a tolerated overrun ate into the
  // margin. The largest value for a side without a clock.
  std::int64_t remaining_ms = 0;
  std::size_t session_index = 0;       // current session (session time controls only)
  std::uint32_t moves_in_session = 0;  // engine moves charged in the current session

  friend bool operator==(const SideClock&, const SideClock&) = default;
};

// Both clocks of a game.
struct ClockPair {
  SideClock white;
  SideClock black;
};

// What one charge did.
struct ClockCharge {
  bool flag_fell = false;
  std::uint64_t charged_ms = 0;  // the time actually taken off the clock (after any delay)

  friend bool operator==(const ClockCharge&, const ClockCharge&) = default;
};

// ---- Making ----

// A clock full for its first move: the first session's base time, the fixed
// time per move, or the largest value without a clock; session 0, no moves.
// Requires: a session control holds at least one session (validation ensures it).
SideClock side_clock_new(TimeControl control);

// White's and Black's clocks (`clock_pair_new`), each from its own control.
ClockPair clock_pair_new(TimeControl white, TimeControl black);

// ---- Charging ----

// Charges one engine move of `elapsed_ms` to the clock, tolerating an overrun
// of `margin_ms` (the mover's `timemargin`). Without a clock nothing changes;
// with a fixed time per move the clock is full again after a move in time;
// with sessions the time (less any delay) comes off, and a move in time earns
// the increment and, at the end of a session with a move count, the next
// session's base time (the last such session repeats). Arithmetic saturates.
ClockCharge clock_consume(SideClock& clock, std::uint64_t elapsed_ms, std::uint64_t margin_ms);

// The hourglass rule: the time the mover was charged goes to this opponent's
// clock when its own control is a session control with the hourglass flag;
// otherwise nothing changes.
void clock_credit_hourglass(SideClock& opponent, std::uint64_t charged_ms);

// ---- Readings ----

// The time shown to engines and recorded with moves: -1 without a clock, else
// the remaining time floored at 0.
std::int64_t clock_shown_ms(const SideClock& clock);

// The increment of the current session; 0 unless the control has sessions.
std::uint64_t clock_increment_ms(const SideClock& clock);

// The moves left in the current session when it has a move count; absent otherwise.
std::optional<std::uint32_t> clock_moves_to_go(const SideClock& clock);

// The delay or Bronstein amount a move may spend before the clock runs; 0 for
// plain increments and controls without sessions.
std::uint64_t clock_delay_ms(const SideClock& clock);

}  // namespace thandrosil
