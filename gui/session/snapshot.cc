/*
 * Turns the session state into the record that pollers read. An entry point locks the state,
 * settles which game goes out with its moves, and passes the copied games to `build_snapshot`.
 * That copies the base record, overlays the control flags and the clocks, and calls
 * `compute_snapshot_values`, whose steps feed one another: active games, queued games, rate,
 * estimate, throughput state. The two polling entry points empty `just_ended` once it is copied,
 * under the same lock; the shared one leaves it for them.
 */
#include "gui/session/snapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "core/base/saturating.h"
#include "core/pairing/ratings.h"
#include "gui/session/incidents.h"

namespace thandrosil {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr double kHourMs = 3'600'000.0;
constexpr std::uint64_t kRecentWindowMs = 900'000;  // 15 minutes of active time
constexpr std::uint64_t kEtaMinimumCompleted = 4;   // fewer completions give no estimate

// Rounds halves away from zero into u64: negatives and NaN as 0, too large as the largest value.
std::uint64_t to_u64_rounded(double value) {
  const double rounded = std::round(value);
  // Written as a negated test so that NaN, which fails the comparison, also ends up as 0.
  if (!(rounded > 0.0)) return 0;
  // The literal is 2^64. Casting a double of that size or more to u64 is undefined, so it is
  // caught before the cast.
  if (rounded >= 18446744073709551616.0) return kMax;
  return static_cast<std::uint64_t>(rounded);
}

// `overall` and `recent` stay 0 when unknown; `blended` is set only when both are known, so
// comparing the two means something only then.
struct Rate {
  std::optional<double> games_per_hour;
  bool blended = false;
  double overall = 0.0;
  double recent = 0.0;
};

// Blends the whole run's rate with the recent one, or uses whichever is known. With 10 games in
// 3,600,000 ms the overall rate is 10; completions at 3,000,000, 3,300,000 and 3,600,000 give 2
// intervals in 600,000 ms, so 12; the result is 0.35 * 10 + 0.65 * 12 = 11.3.
Rate games_per_hour(std::uint64_t active_ms, std::uint64_t completed, const std::deque<std::uint64_t>& times) {
  Rate rate;
  const bool overall_known = completed > 0 && active_ms > 0;
  if (overall_known) rate.overall = static_cast<double>(completed) * kHourMs / static_cast<double>(active_ms);

  // The completions of the last 15 minutes of active time, oldest first.
  std::optional<std::uint64_t> first;
  std::uint64_t last = 0;
  std::uint64_t count = 0;
  for (std::uint64_t t : times) {
    if (saturating_sub(active_ms, t) > kRecentWindowMs) continue;
    if (!first) first = t;
    last = t;
    ++count;
  }
  std::optional<double> value;
  // `count` completions bound `count - 1` intervals, so one alone gives no rate; two at the same
  // instant would divide by zero.
  if (count >= 2 && last > *first) {
    rate.recent = static_cast<double>(count - 1) * kHourMs / static_cast<double>(last - *first);
    if (overall_known) {
      value = 0.35 * rate.overall + 0.65 * rate.recent;
      rate.blended = true;
    } else {
      value = rate.recent;
    }
  } else if (overall_known) {
    value = rate.overall;
  }
  // Only a finite positive rate leaves here, since the estimate divides by it.
  if (value && std::isfinite(*value) && *value > 0.0) rate.games_per_hour = value;
  return rate;
}

// Needs `active_games` and `active_elapsed_ms` already computed. One entry of `last_progress`
// older than the threshold is enough; ages are measured in active time, so a pause does not add to
// them.
bool stall_present(const StatusSnapshot& s, const RunHealth& health) {
  if (!s.running || s.paused || s.active_games == 0) return false;
  std::uint64_t median = 0;
  if (!health.game_durations.empty()) {
    std::vector<std::uint64_t> sorted(health.game_durations.begin(), health.game_durations.end());
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    median = sorted[sorted.size() / 2];
  }
  const std::uint64_t thrice = median > kMax / 3 ? kMax : 3 * median;
  // Long games raise the limit: a median of 50,000 ms lifts a threshold of 120,000 ms to 150,000.
  const std::uint64_t threshold = std::max(health.stall_threshold, thrice);
  return std::any_of(health.last_progress.begin(), health.last_progress.end(),
                     [&](const auto& entry) { return saturating_sub(s.active_elapsed_ms, entry.second) > threshold; });
}

// The first matching test wins, so the order is the priority: a finished run is not shown as
// pausing, nor a paused one as stalled.
std::string_view throughput_state(const StatusSnapshot& s, bool stalled, const Rate& rate) {
  if (!s.started) return kIdle;
  if (s.finished) return kFinished;
  if (s.stopping) return kPausing;
  if (s.paused) return kPaused;
  // An unknown queue counts as work left; a queue known to be empty falls through to the later
  // tests.
  if (s.running && s.active_games == 0 && (!s.queued_games || *s.queued_games > 0)) return kBetweenBatches;
  if (stalled) return kPossibleStall;
  if (s.completed < kEtaMinimumCompleted || !s.games_per_hour) return kWarmingUp;
  if (rate.blended && rate.recent < 0.6 * rate.overall) return kSlow;
  return kHealthy;
}

std::vector<LiveGame> copy_live_games(const SessionState& state, std::optional<std::uint64_t> detailed,
                                      bool every_game_whole) {
  // The games in play, and those that ended since the last snapshot, by number.
  std::map<std::uint64_t, const LiveGame*> shown;
  // Live games go in second, so a game in play replaces an ended one of the same number. The
  // pointers lead into `state`, so the caller's lock must last until the copies are made.
  for (const auto& [number, game] : state.just_ended) shown[number] = &game;
  for (const auto& [number, game] : state.live_games) shown[number] = &game;
  std::vector<LiveGame> live;
  live.reserve(shown.size());
  for (const auto& [number, entry] : shown) {
    const LiveGame& game = *entry;
    if (every_game_whole || number == detailed) {
      live.push_back(game);
      continue;
    }
    // Everything but the moves and the series, which only the detailed game carries.
    LiveGame copy;
    // A field added to `LiveGame` must be added here too, or the games sent without detail carry
    // its default.
    copy.game = game.game;
    copy.round = game.round;
    copy.pair = game.pair;
    copy.white = game.white;
    copy.black = game.black;
    copy.opening = game.opening;
    copy.fen = game.fen;
    copy.ply = game.ply;
    copy.turn = game.turn;
    copy.last_move = game.last_move;
    copy.white_clock_ms = game.white_clock_ms;
    copy.black_clock_ms = game.black_clock_ms;
    copy.white_eval = game.white_eval;
    copy.black_eval = game.black_eval;
    copy.white_pv = game.white_pv;
    copy.black_pv = game.black_pv;
    copy.chess960 = game.chess960;
    copy.finished = game.finished;
    copy.result = game.result;
    copy.reason = game.reason;
    live.push_back(std::move(copy));
  }
  return live;
}

}  // namespace

StatusSnapshot take_snapshot(const Session& session, std::optional<std::uint64_t> selected_game) {
  auto state = lock_slot(session.state);
  std::optional<std::uint64_t> detailed = selected_game;
  if (!detailed && !state->live_games.empty()) detailed = state->live_games.begin()->first;
  StatusSnapshot s = build_snapshot(session.control, *state, copy_live_games(*state, detailed, false),
                                    platform::MonotonicClock::now());
  state->just_ended.clear();
  return s;
}

std::optional<StatusSnapshot> take_snapshot_unless_unchanged(const Session& session,
                                                             std::optional<std::uint64_t> selected_game,
                                                             std::optional<SnapshotStamp>& last) {
  auto state = lock_slot(session.state);
  std::optional<std::uint64_t> detailed = selected_game;
  if (!detailed && !state->live_games.empty()) detailed = state->live_games.begin()->first;
  const MonotonicInstant now = platform::MonotonicClock::now();
  // `handed_out()` already counts this call's own guard, so a difference of exactly 1 means nobody
  // else took the lock: stamp 41, now 42.
  if (last && last->state_guards + 1 == state.handed_out() && last->detailed == detailed &&
      now - last->at < kSnapshotReuse) {
    bool paused = false;
    bool stopping = false;
    {
      // The flags are read from the control handle, not from the state, so the guard count does
      // not vouch for them.
      auto handle = lock_slot(session.control);
      if (*handle) {
        paused = (*handle)->is_paused();
        stopping = (*handle)->stop_requested();
      }
    }
    // This call's guard must be recorded, or the next poll would see a difference of 2 and
    // rebuild. `at` keeps the build time, so repeated reuse cannot stretch a record's age.
    last->state_guards = state.handed_out();
    if (paused == last->paused && stopping == last->stopping) return std::nullopt;
  }
  StatusSnapshot s = build_snapshot(session.control, *state, copy_live_games(*state, detailed, false), now);
  state->just_ended.clear();
  last = SnapshotStamp{state.handed_out(), detailed, s.paused, s.stopping, now};
  return s;
}

StatusSnapshot take_shared_snapshot(const Session& session) {
  auto state = lock_slot(session.state);
  return build_snapshot(session.control, *state, copy_live_games(*state, std::nullopt, true),
                        platform::MonotonicClock::now());
}

StatusSnapshot copy_state_for_snapshot(const SessionState& state) { return static_cast<const StatusSnapshot&>(state); }

StatusSnapshot build_snapshot(const SessionSlot<std::optional<ControlHandle>>& control, const SessionState& state,
                              std::vector<LiveGame> live, MonotonicInstant now) {
  StatusSnapshot s = copy_state_for_snapshot(state);
  s.live = std::move(live);
  {
    auto handle = lock_slot(control);
    if (*handle) {
      s.paused = (*handle)->is_paused();
      s.stopping = (*handle)->stop_requested();
    }
  }
  s.active_elapsed_ms = run_active_ms(state.run_health, now);
  s.paused_elapsed_ms = run_paused_ms(state.run_health, now);
  compute_snapshot_values(s, state);
  return s;
}

void compute_snapshot_values(StatusSnapshot& s, const SessionState& state) {
  const RunHealth& health = state.run_health;

  s.incidents.clear();
  s.incidents.reserve(state.incident_table.size());
  for (const auto& [id, incident] : state.incident_table) s.incidents.push_back(incident);
  // Stable, so incidents that `incident_order` ranks equal stay in table order.
  std::stable_sort(s.incidents.begin(), s.incidents.end(), incident_order);
  s.warning_count = static_cast<std::uint64_t>(
      std::count_if(s.incidents.begin(), s.incidents.end(), [](const Incident& i) { return i.severity == kWarning; }));
  s.critical_count = static_cast<std::uint64_t>(
      std::count_if(s.incidents.begin(), s.incidents.end(), [](const Incident& i) { return i.severity == kCritical; }));

  s.stats = compute_run_stats(s);

  s.active_games = static_cast<std::uint64_t>(
      std::count_if(s.live.begin(), s.live.end(), [](const LiveGame& g) { return !g.finished; }));
  s.configured_workers = health.configured_workers;
  s.queued_games.reset();
  // 100 planned, 40 completed and 4 in play leave 56; more games than planned give 0, and without
  // a plan the value stays absent.
  if (s.planned_games) s.queued_games = saturating_sub(*s.planned_games, saturating_add(s.completed, s.active_games));

  const Rate rate = games_per_hour(s.active_elapsed_ms, s.completed, health.completion_times);
  s.games_per_hour = rate.games_per_hour;
  s.eta_ms.reset();
  // Covers the queued games only, not those in play: 56 at 28 an hour give 7,200,000 ms.
  if (s.completed >= kEtaMinimumCompleted && s.games_per_hour && s.queued_games) {
    s.eta_ms = to_u64_rounded(static_cast<double>(*s.queued_games) * kHourMs / *s.games_per_hour);
  }
  s.throughput_state = std::string(throughput_state(s, stall_present(s, health), rate));
}

std::optional<RunStats> compute_run_stats(const StatusSnapshot& s) {
  const std::uint64_t n = s.wins + s.losses + s.draws;
  // The zero check also guards the draw ratio's division below.
  if (s.participants.size() != 2 || n == 0) return std::nullopt;
  RunStats stats;
  PentanomialCounts counts{s.pentanomial};
  const std::uint64_t pairs = counts.pairs();
  const MatchStatistics match = match_statistics(s.wins, s.draws, s.losses, counts);
  if (pairs > 0) {
    if (const std::optional<NormalizedElo> normalized = pentanomial_normalized_elo(counts)) {
      stats.nelo = normalized->elo;
      stats.nelo_error = normalized->error;
    }
  }
  stats.paired = match.paired;
  stats.score = match.score;
  stats.elo = match.elo;
  stats.los = match.los;
  stats.elo_error = match.elo_error;
  stats.draw_ratio = static_cast<double>(s.draws) / static_cast<double>(n);
  stats.pairs = pairs;
  return stats;
}

}  // namespace thandrosil
