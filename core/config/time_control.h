// Time controls: the `tc` grammar of engine entries, scaling, and the PGN text.
//
// A `tc` text such as "40/60:20/30+0.5" (40 moves in 60 s, then 20 moves in
// 30 s with 0.5 s added per move) or "inf" parses into a `TimeControl`. Engine
// validation builds the two forms the grammar cannot express (a fixed time per
// move from `st`, and the delay settings). All functions are pure; safe from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.h"

namespace thandrosil {

// ---- Types ----

// How a clock is delayed each move.
enum class DelayKind : std::uint8_t { None, Delay, Bronstein };

// One session of a session time control.
struct TimeControlSession {
  std::optional<std::uint32_t> moves;  // moves the session covers; absent: the rest of the game
  std::uint64_t base_ms = 0;           // time added for the session
  std::uint64_t increment_ms = 0;      // time added after each move

  bool operator==(const TimeControlSession&) const = default;
};

// A parsed time control: no clock, a fixed time per move, or sessions.
struct TimeControl {
  struct Infinite {
    bool operator==(const Infinite&) const = default;
  };
  struct PerMove {
    std::uint64_t move_ms = 0;
    bool operator==(const PerMove&) const = default;
  };
  struct Sessions {
    std::vector<TimeControlSession> sessions;  // at least one; all but the last have a move count
    DelayKind delay_kind = DelayKind::None;
    std::uint64_t delay_ms = 0;
    bool hourglass = false;
    bool operator==(const Sessions&) const = default;
  };

  std::variant<Infinite, PerMove, Sessions> form;

  bool is_infinite() const { return std::holds_alternative<Infinite>(form); }
  // The form's contents, or null when the control has another form.
  const PerMove* per_move() const { return std::get_if<PerMove>(&form); }
  const Sessions* sessions() const { return std::get_if<Sessions>(&form); }
  Sessions* sessions() { return std::get_if<Sessions>(&form); }

  bool operator==(const TimeControl&) const = default;
};

// ---- Operations ----

// Parses a `tc` text: "inf"/"infinite" (any letter case) or ':'-separated
// sessions "[moves/]base[+increment]" in seconds. The parser never sets delay
// settings. Errors (configuration kind): "bad move count in tc '{}'", "bad
// base time in tc '{}'", "bad increment in tc '{}'", "negative time in tc
// '{}'", "time in tc '{}' must be a finite number" (quoting the session piece)
// and "only the final session of tc '{}' may omit a move count" (the whole text).
Result<TimeControl> parse_time_control(std::string_view text);

// The control with every non-zero time multiplied by `factor` (rounded, at
// least 1 ms); zero times, move counts and the delay settings stay unchanged.
TimeControl scale_time_control(const TimeControl& control, double factor);

// The PGN TimeControl tag text: "-", "{}/move", or the sessions joined by ':'.
std::string format_pgn_time_control(const TimeControl& control);

// The sessions of a session control as the PGN tag writes them ("40/60:15+0.5").
std::string format_pgn_tc_sessions(std::span<const TimeControlSession> sessions);

// Seconds times 1000, rounded half away from zero; negative or not-a-number
// gives 0, beyond the 64-bit range the largest value.
std::uint64_t seconds_to_ms(double seconds);

}  // namespace thandrosil
