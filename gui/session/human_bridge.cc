#include "gui/session/human_bridge.h"

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/base/result.h"
#include "core/desk/human_replay.h"
#include "core/desk/human_results.h"
#include "core/desk/human_rounds.h"
#include "core/desk/human_standings.h"
#include "core/events/bus.h"
#include "core/events/control.h"
#include "core/events/stop_causes.h"
#include "core/pairing/bbp.h"
#include "core/platform/clock.h"
#include "core/platform/exclusive_file.h"
#include "gui/session/intake.h"
#include "gui/session/open.h"
#include "gui/session/root.h"

namespace thandrosil {
namespace {

// The steps every desk operation shares: the model under its slot, the
// model's answer or refusal, and on success its view put into the state while
// the slot is still held.
template <typename Operation>
auto on_desk(const Session& session, Operation operation)
    -> TextResult<typename std::invoke_result_t<Operation, HumanTournament&>::value_type> {
  auto human = lock_slot(session.human_tournament);
  if (!human->has_value()) return fail_text(std::string(kNoHumanRun));
  auto answer = operation(**human);
  if (!answer) return fail_text(answer.error().to_string());
  refresh_human_view(session.state, **human);
  if constexpr (std::is_void_v<typename decltype(answer)::value_type>) {
    return {};
  } else {
    return std::move(*answer);
  }
}

// The last record the store made durable; absent before the first.
std::optional<std::uint64_t> last_durable_seq(const SharedHealth& health) {
  if (!health) return std::nullopt;
  return health->lock_or_throw()->last_durable;
}

// The TRF text of the human run the state shows but no model holds (a
// finished one, or one opened from History), rebuilt from its folder's log.
TextResult<std::string> recorded_trf(const Session& session) {
  std::optional<std::filesystem::path> folder;
  {
    auto state = lock_slot(session.state);
    if (state->human_mode && !state->running) folder = state->run_dir;
  }
  if (!folder) return fail_text(std::string(kNoHumanRun));
  TextResult<RecordedRun> recorded = read_recorded_run(*folder);
  if (!recorded) return fail_text(std::move(recorded.error()));
  Result<HumanTournament> model = human_replay(recorded->config, recorded->records);
  if (!model) return fail_text(model.error().to_string());
  return human_export_trf(*model);
}

TextResult<void> write_trf(std::string_view destination, std::string_view text) {
  // Through a new file renamed over the old: a full disk leaves the old file whole.
  if (Result<> written = platform::replace_file(std::filesystem::path(std::string(destination)), text); !written) {
    return fail_text(fmt::format("writing {}: {}", destination, written.error().payload_text()));
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the resume

TextResult<EventStore> connect_human_run(const Session& session, std::shared_ptr<Emitter> app, HumanTournament& model,
                                         const std::filesystem::path& run_folder, StartHooks hooks) {
  // The bridge is not joined: it ends when the bus closes its subscription.
  TextResult<Receiver<std::monostate>> bridge =
      start_bridge_thread(std::move(app), subscribe_events(*model.bus), session.state, kHumanBridgeThread);
  if (!bridge) return fail_text(bridge.error());
  // The store stops a run through a control handle; this one steers nothing.
  Result<EventStore> store = attach_event_store(*model.bus, run_folder, new_control_handle(), std::move(hooks.store));
  if (!store) return fail_text(store.error().to_string());
  model.store_health = store->health();
  return std::move(*store);
}

void install_human_run(const Session& session, HumanTournament model, EventStore store, OutputLock lock) {
  // A human run steers nothing through the control slot: an ended engine
  // run's handle must not take operator actions into this run's log.
  lock_slot(session.control)->reset();
  *lock_slot(session.event_bus) = model.bus;
  *lock_slot(session.human_tournament) = std::move(model);
  *lock_slot(session.human_log) = std::move(store);
  auto held = lock_slot(session.human_directory_lock);
  if (held->has_value()) (void)(*held)->release();
  *held = std::move(lock);
}

void disconnect_human_run(EventBus& bus, std::optional<EventStore>& store) {
  close_event_bus(bus);
  if (store) (void)store->wait();
}

// ---------------------------------------------------------------------------
// Starting and ending

TextResult<std::string> start_human_run(const Session& session, std::shared_ptr<Emitter> app, TournamentConfig config,
                                        const std::filesystem::path& run_folder, std::vector<ArtifactPath> artifacts,
                                        std::vector<std::string> notes, OutputLock lock, StartHooks hooks) {
  std::optional<HumanTournament> model;
  std::optional<EventStore> store;
  // A failure gives the claim back and lets go of what was built; the log
  // writer is waited for, so nothing writes into the folder once it is unlocked.
  const auto give_back = [&](std::string text) -> tl::unexpected<std::string> {
    lock_slot(session.state)->running = false;
    if (model) disconnect_human_run(*model->bus, store);
    (void)lock.release();
    return fail_text(std::move(text));
  };

  // 1. The external pairing program.
  if (config.dutch_backend == DutchPairingBackend::BbpPairings) {
    if (Result<std::string> version = probe_bbp_version(config); !version) {
      return give_back(version.error().to_string());
    }
  }

  // 2. The model, with a bus of its own.
  Result<HumanTournament> built = human_register_players(config);
  if (!built) return give_back(built.error().to_string());
  model = std::move(*built);

  // 3, 4. The bridge and the log writer.
  TextResult<EventStore> connected = connect_human_run(session, std::move(app), *model, run_folder, std::move(hooks));
  if (!connected) return give_back(connected.error());
  store = std::move(*connected);

  // 5. The state of the new run.
  {
    RunHealth health = new_run_health(config);
    auto state = lock_slot(session.state);
    *state = new_session_state();
    state->running = true;
    state->human_mode = true;
    state->human_total_rounds = config.rounds;
    state->artifact_paths = std::move(artifacts);
    state->notes = std::move(notes);
    state->run_dir = run_folder;
    state->run_health = std::move(health);
  }

  // 6. The model's start and its players, each durable.
  if (Result<> started = human_start(*model); !started) return give_back(started.error().to_string());

  // 7. The model's view: its standings, no round yet.
  refresh_human_view(session.state, *model);

  // 8. The slots.
  install_human_run(session, std::move(*model), std::move(*store), std::move(lock));

  // 9.
  return path_text(run_folder);
}

namespace {

// Steps 1 to 8 of the finish, under the human tournament slot.
TextResult<void> finish_open_run(const Session& session) {
  // 1.
  auto human = lock_slot(session.human_tournament);
  if (!human->has_value()) return fail_text(std::string(kNoHumanRun));
  HumanTournament& model = **human;

  // 2, 3.
  if (Result<> finished = human_finish(model); !finished) return fail_text(finished.error().to_string());
  refresh_human_view(session.state, model);

  // 4. The end, with the open stretch of the run's clock closed.
  {
    const MonotonicInstant now = platform::MonotonicClock::now();
    auto state = lock_slot(session.state);
    state->running = false;
    state->finished = true;
    state->stop_cause = stop_cause_text(StopCause::Completed);
    RunHealth& health = state->run_health;
    health.active_time = run_active_ms(health, now);
    health.paused_time = run_paused_ms(health, now);
    health.active_since.reset();
    health.paused_since.reset();
  }

  // 5, 6. The model and the bus go. The bus is closed here rather than left to
  // its last reference, which any copy held elsewhere would keep alive: the
  // writer's queue closes (it drains and ends) and so does the bridge's.
  const std::shared_ptr<EventBus> bus = model.bus;
  human->reset();
  lock_slot(session.event_bus)->reset();
  close_event_bus(*bus);

  // 7. The writer ends once its queue is drained; a failure of its own code
  // has nothing left to report to here.
  {
    auto log = lock_slot(session.human_log);
    if (log->has_value()) (void)(*log)->wait();
    log->reset();
  }

  // 8. Another process may lock the folder from now on.
  {
    auto held = lock_slot(session.human_directory_lock);
    if (held->has_value()) (void)(*held)->release();
    held->reset();
  }

  return {};
}

}  // namespace

TextResult<void> finish_human_run(const Session& session, const std::shared_ptr<Emitter>& app) {
  if (TextResult<void> finished = finish_open_run(session); !finished) return finished;
  // 9. The interface shows the end as it does an engine run's, once the slots are let go.
  if (app) app->emit(kRunFinishedName, "");
  return {};
}

// ---------------------------------------------------------------------------
// Desk operations

TextResult<HumanRoundView> generate_next_round(const Session& session) {
  return on_desk(session, [](HumanTournament& model) { return human_generate_round(model); });
}

TextResult<HumanRoundView> publish_open_round(const Session& session) {
  return on_desk(session, [](HumanTournament& model) { return human_publish_round(model); });
}

TextResult<HumanRoundView> record_board_result(const Session& session, std::uint32_t board, HumanResultKind result,
                                               bool reversed_colors, std::optional<std::string> reason) {
  return on_desk(session, [&](HumanTournament& model) {
    return human_record_result(model, board, result, reversed_colors, reason.value_or(std::string()));
  });
}

TextResult<void> set_player_availability(const Session& session, std::string_view player_id,
                                         Availability availability) {
  return on_desk(session,
                 [&](HumanTournament& model) { return human_set_availability(model, player_id, availability); });
}

TextResult<void> export_trf_file(const Session& session, std::string_view destination) {
  {
    auto human = lock_slot(session.human_tournament);
    // The slot stays held while the file is written: the text is the state of this moment.
    if (human->has_value()) return write_trf(destination, human_export_trf(**human));
  }
  // No model: the report of the run on show comes from its log, which the
  // finish has completed (an arbiter sends it after the last round).
  TextResult<std::string> text = recorded_trf(session);
  if (!text) return fail_text(std::move(text.error()));
  return write_trf(destination, *text);
}

void refresh_human_view(const SessionSlot<SessionState>& state, const HumanTournament& model) {
  std::optional<HumanRoundView> round = human_view(model);
  std::vector<HumanStandingView> standings = human_standings(model);
  const std::uint64_t played = human_result_count(model);
  const std::optional<std::uint64_t> covered = last_durable_seq(model.store_health);
  auto guard = lock_slot(state);
  if (round) note_human_round_boards(*guard, round->round, round->pairings.size());
  guard->human_round = std::move(round);
  guard->human_standings = std::move(standings);
  guard->completed = played;
  if (covered) guard->human_view_seq = covered;
}

}  // namespace thandrosil
