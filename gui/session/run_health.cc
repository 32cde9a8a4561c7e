/*
 * Prepares what carries and times a run's events in the session: the bridge thread and the
 * run-health record. The bridge hands its subscription to `forward_bus_events` and reports its end
 * by closing a channel. The record takes its stall threshold from the engines' time controls and
 * timeouts, and the rebuild forms pass such a fresh record with the logged events to
 * `rebuild_run_clock`.
 */
#include "gui/session/run_health.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "core/base/error.h"
#include "core/base/saturating.h"
#include "core/platform/clock.h"
#include "core/platform/process.h"
#include "core/platform/thread.h"
#include "gui/session/intake.h"

namespace thandrosil {

namespace {

constexpr std::uint64_t kNoClockBudgetMs = 300000;
constexpr std::uint64_t kUnresolvedThresholdMs = 300000;
constexpr std::uint64_t kStallMarginMs = 5000;

// Only the first session counts, and a control with no sessions is treated like one without a
// clock. A first session of 60000 base and 1000 increment gives 62000.
std::uint64_t move_budget_ms(const TimeControl& control) {
  if (control.is_infinite()) return kNoClockBudgetMs;
  if (const TimeControl::PerMove* per_move = control.per_move()) return per_move->move_ms;
  const TimeControl::Sessions* sessions = control.sessions();
  if (sessions == nullptr || sessions->sessions.empty()) return kNoClockBudgetMs;
  const TimeControlSession& first = sessions->sessions.front();
  return saturating_add(first.base_ms, saturating_add(first.increment_ms, first.increment_ms));
}

}  // namespace

// ---------------------------------------------------------------------------
// The bridge

TextResult<Receiver<std::monostate>> start_bridge_thread(std::shared_ptr<Emitter> app, Receiver<SharedEvent> events,
                                                         SessionSlot<SessionState> state,
                                                         std::string_view thread_name) {
  // Nothing is ever sent on this channel; its closing is the whole signal.
  auto [ended_sender, ended] = make_channel<std::monostate>(1);
  // The closure is not mutable, so its captures are const; going through a shared pointer still
  // lets the thread move the receiver out.
  auto shared_events = std::make_shared<Receiver<SharedEvent>>(std::move(events));
  auto thread = platform::start_thread(thread_name, [app = std::move(app), shared_events, state = std::move(state),
                                                     done = std::move(ended_sender), name = std::string(thread_name)] {
    platform::set_current_thread_name(name);
    forward_bus_events(app, std::move(*shared_events), state);
    (void)done;  // dropped with the thread's closure: `ended` closes
  });
  if (!thread) return fail_text(thread.error().payload_text());
  // Nobody can join the thread after this, so the returned receiver is the way to wait for its
  // end.
  thread->detach();
  return std::move(ended);
}

// ---------------------------------------------------------------------------
// The run-health record

std::uint64_t stall_threshold_ms(const std::vector<ResolvedEngine>& engines) {
  if (engines.empty()) return kUnresolvedThresholdMs;
  std::uint64_t threshold = 0;
  for (const ResolvedEngine& engine : engines) {
    // A budget of 62000 with a stall timeout of 10000 gives 77000. The sums saturate because a
    // wrapped one would come out tiny and make healthy games look stalled.
    const std::uint64_t bound =
        saturating_add(saturating_add(move_budget_ms(engine.time_control), engine.stall_timeout), kStallMarginMs);
    threshold = std::max(threshold, bound);
  }
  return threshold;
}

// Engines that fail validation are not reported here; the caller just gets the fixed threshold.
std::uint64_t stall_threshold_ms(const TournamentConfig& config) {
  Result<std::vector<ResolvedEngine>> engines = validate_engine_config(config);
  if (!engines) return kUnresolvedThresholdMs;
  return stall_threshold_ms(*engines);
}

// `engines` must be those resolved from `config`: nothing compares the two, and only the threshold
// depends on them.
RunHealth new_run_health(const TournamentConfig& config, const std::vector<ResolvedEngine>& engines) {
  RunHealth health;
  health.active_since = platform::MonotonicClock::now();
  health.configured_workers = config.concurrency;
  health.stall_threshold = stall_threshold_ms(engines);
  return health;
}

RunHealth new_run_health(const TournamentConfig& config) {
  RunHealth health;
  health.active_since = platform::MonotonicClock::now();
  health.configured_workers = config.concurrency;
  health.stall_threshold = stall_threshold_ms(config);
  return health;
}

// Still gives a record when the configuration's engines no longer validate, with the fixed
// threshold in place of a computed one.
RunHealth rebuild_run_health(const TournamentConfig& config, const std::vector<LoggedEvent>& records) {
  return rebuild_run_clock(new_run_health(config), records, platform::MonotonicClock::now());
}

// Validates nothing: the threshold follows the engines passed in, and `config` supplies just the
// worker count.
RunHealth rebuild_run_health(const TournamentConfig& config, const std::vector<ResolvedEngine>& engines,
                             const std::vector<LoggedEvent>& records) {
  return rebuild_run_clock(new_run_health(config, engines), records, platform::MonotonicClock::now());
}

}  // namespace thandrosil
