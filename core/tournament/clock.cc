#include "core/tournament/clock.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/base/saturating.h"

namespace thandrosil {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Configured times are unsigned 64-bit; a clock holds them signed. Times past
// the signed range behave as the largest one, which no game can use up.
std::int64_t to_signed(std::uint64_t ms) {
  return ms > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(ms);
}

ClockCharge charge_sessions(SideClock& clock, const TimeControl::Sessions& control, std::uint64_t elapsed_ms,
                            std::uint64_t margin_ms) {
  // 1. A delay or Bronstein amount is free thinking time; both charge alike.
  std::uint64_t charged = elapsed_ms;
  if (control.delay_kind != DelayKind::None) charged = saturating_sub(elapsed_ms, control.delay_ms);
  // 2.-3. The flag test uses the time left before this charge (a negative
  // leftover counts as none), and the charge is always taken off.
  const std::uint64_t available =
      saturating_add(static_cast<std::uint64_t>(std::max<std::int64_t>(clock.remaining_ms, 0)), margin_ms);
  clock.remaining_ms = saturating_sub(clock.remaining_ms, to_signed(charged));
  // 4. A fallen flag earns nothing.
  if (charged > available) return {.flag_fell = true, .charged_ms = charged};
  // 5. The increment of the session the move was played in.
  const TimeControlSession& current = control.sessions[clock.session_index];
  clock.remaining_ms = saturating_add(clock.remaining_ms, to_signed(current.increment_ms));
  ++clock.moves_in_session;
  // 6. The end of a session with a move count brings the next session's base
  // time; the last session with a move count repeats itself.
  if (current.moves && clock.moves_in_session >= *current.moves) {
    if (clock.session_index + 1 < control.sessions.size()) ++clock.session_index;
    clock.moves_in_session = 0;
    clock.remaining_ms = saturating_add(clock.remaining_ms, to_signed(control.sessions[clock.session_index].base_ms));
  }
  return {.flag_fell = false, .charged_ms = charged};
}

}  // namespace

SideClock side_clock_new(TimeControl control) {
  SideClock clock;
  if (const auto* per_move = control.per_move()) {
    clock.remaining_ms = to_signed(per_move->move_ms);
  } else if (const auto* sessions = control.sessions()) {
    clock.remaining_ms = sessions->sessions.empty() ? 0 : to_signed(sessions->sessions.front().base_ms);
  } else {
    clock.remaining_ms = kMax;
  }
  clock.time_control = std::move(control);
  return clock;
}

ClockPair clock_pair_new(TimeControl white, TimeControl black) {
  return {side_clock_new(std::move(white)), side_clock_new(std::move(black))};
}

ClockCharge clock_consume(SideClock& clock, std::uint64_t elapsed_ms, std::uint64_t margin_ms) {
  if (const auto* per_move = clock.time_control.per_move()) {
    if (elapsed_ms > saturating_add(per_move->move_ms, margin_ms)) {
      clock.remaining_ms = saturating_sub(to_signed(per_move->move_ms), to_signed(elapsed_ms));
      return {.flag_fell = true, .charged_ms = elapsed_ms};
    }
    clock.remaining_ms = to_signed(per_move->move_ms);
    return {.flag_fell = false, .charged_ms = elapsed_ms};
  }
  if (const auto* sessions = clock.time_control.sessions(); sessions && !sessions->sessions.empty()) {
    return charge_sessions(clock, *sessions, elapsed_ms, margin_ms);
  }
  return {.flag_fell = false, .charged_ms = elapsed_ms};
}

void clock_credit_hourglass(SideClock& opponent, std::uint64_t charged_ms) {
  const auto* sessions = opponent.time_control.sessions();
  if (sessions && sessions->hourglass)
    opponent.remaining_ms = saturating_add(opponent.remaining_ms, to_signed(charged_ms));
}

std::int64_t clock_shown_ms(const SideClock& clock) {
  if (clock.time_control.is_infinite()) return -1;
  return std::max<std::int64_t>(clock.remaining_ms, 0);
}

std::uint64_t clock_increment_ms(const SideClock& clock) {
  const auto* sessions = clock.time_control.sessions();
  if (!sessions || clock.session_index >= sessions->sessions.size()) return 0;
  return sessions->sessions[clock.session_index].increment_ms;
}

std::optional<std::uint32_t> clock_moves_to_go(const SideClock& clock) {
  const auto* sessions = clock.time_control.sessions();
  if (!sessions || clock.session_index >= sessions->sessions.size()) return std::nullopt;
  const auto& moves = sessions->sessions[clock.session_index].moves;
  if (!moves) return std::nullopt;
  return *moves > clock.moves_in_session ? *moves - clock.moves_in_session : 0;
}

std::uint64_t clock_delay_ms(const SideClock& clock) {
  const auto* sessions = clock.time_control.sessions();
  if (!sessions || sessions->delay_kind == DelayKind::None) return 0;
  return sessions->delay_ms;
}

}  // namespace thandrosil
