// The health of the running run's event intake and store, shared by every
// way a run comes into the session (an engine start, a human tournament, a
// resume, an open): the bridge thread that carries the run's events into the
// session state and out to the interface, the seams of the run's event store,
// and the run-health record the snapshot's timing and stall watch read.
//
// The starts (gui/session/start.h, gui/session/human_bridge.h,
// gui/session/resume.h) build on this unit and never on each other's headers.
//
// Threads: any; `start_bridge_thread` starts a thread of its own, which takes
// only the state lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/config/config.h"
#include "core/config/engine_config.h"
#include "core/events/bus.h"
#include "core/events/event.h"
#include "core/events/store.h"
#include "gui/session/emitter.h"
#include "gui/session/state.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// Seams for faults a real system will not show on demand.
struct StartHooks {
  // Passed to the run's event store: tests put a failing device under the log.
  StoreHooks store;
};

// ---------------------------------------------------------------------------
// The bridge

// The bridge threads' names: an engine run's, and a human tournament's
// ("gui-human-bridge", shortened to Linux's 15 bytes).
inline constexpr std::string_view kEngineBridgeThread = "gui-bridge";
inline constexpr std::string_view kHumanBridgeThread = "gui-human-brdg";

// Starts a bridge thread (`thread_name`) on a subscription of the run's bus:
// each record is applied to the state, then forwarded to the interface. The
// thread ends when the subscription closes; the answer's channel closes once
// it has ended, so the end of a run is recorded after every event of the run
// was applied. Errors: the system's text when the thread cannot be made.
TextResult<Receiver<std::monostate>> start_bridge_thread(std::shared_ptr<Emitter> app, Receiver<SharedEvent> events,
                                                         SessionSlot<SessionState> state,
                                                         std::string_view thread_name = kEngineBridgeThread);

// ---------------------------------------------------------------------------
// The run-health record

// The run-health record of a new run: its clock running from now, its
// workers the configuration's `concurrency`, its stall threshold
// `stall_threshold_ms`. The second form takes the engines already resolved
// from `config` (the preflight's), so a start resolves them once.
RunHealth new_run_health(const TournamentConfig& config);
RunHealth new_run_health(const TournamentConfig& config, const std::vector<ResolvedEngine>& engines);

// The longest a game may go without progress before it counts as stalled:
// over the resolved engines, the largest move budget (300000 for no clock,
// the time per move, else the first session's base plus twice its increment)
// plus the engine's stall timeout plus 5000, saturating; 300000 when the
// engines cannot be resolved or there are none.
std::uint64_t stall_threshold_ms(const TournamentConfig& config);
std::uint64_t stall_threshold_ms(const std::vector<ResolvedEngine>& engines);

// The run health a resumed or reopened run starts from: `rebuild_run_clock`
// (gui/session/intake.h) from the configuration's fresh health with the
// clock running from now; the second form over the engines already resolved.
RunHealth rebuild_run_health(const TournamentConfig& config, const std::vector<LoggedEvent>& records);
RunHealth rebuild_run_health(const TournamentConfig& config, const std::vector<ResolvedEngine>& engines,
                             const std::vector<LoggedEvent>& records);

}  // namespace thandrosil
