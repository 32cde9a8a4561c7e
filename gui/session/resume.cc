#include "gui/session/resume.h"

#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/base/result.h"
#include "core/config/engine_config.h"
#include "core/desk/human_replay.h"
#include "core/desk/human_results.h"
#include "core/desk/human_rounds.h"
#include "core/desk/human_standings.h"
#include "core/events/run_dir.h"
#include "core/tournament/launch.h"
#include "core/tournament/preflight.h"
#include "core/tournament/resume.h"
#include "core/tournament/tournament.h"
#include "gui/session/human_bridge.h"
#include "gui/session/intake.h"
#include "gui/session/open.h"
#include "gui/session/root.h"
#include "gui/session/run_health.h"
#include "gui/session/run_thread.h"

namespace thandrosil {
namespace {

// The human branch: the tournament rebuilt from its log, the state rebuilt
// through the intake, and the run handed back to the desk. Answers the
// results restored; a refusal's text is given back by the caller, which also
// gives the claim back. What was built is let go here: the bus closed, the
// writer waited for, the folder lock released.
TextResult<std::uint64_t> resume_human_run(const Session& session, std::shared_ptr<Emitter> app,
                                           const std::filesystem::path& run_folder, const TournamentConfig& config,
                                           const std::vector<LoggedEvent>& records, StartHooks hooks) {
  // H1.
  for (const LoggedEvent& record : records) {
    if (std::holds_alternative<TournamentFinished>(record.event)) {
      return fail_text("this tournament already finished; nothing to resume");
    }
  }

  // H2, H3. The bus numbers its first record after the log's last one.
  Result<HumanTournament> model = human_replay(config, records);
  if (!model) return fail_text(model.error().to_string());
  const std::uint64_t restored = human_result_count(*model);

  // H4.
  const PreflightReport report = run_preflight(config);
  if (report.has_blocking_errors()) return fail_text(format_preflight_summary(report));
  std::vector<ArtifactPath> artifacts = report.artifact_paths;

  // H5.
  Result<OutputLock> lock = lock_output_dir(run_folder);
  if (!lock) return fail_text(lock.error().payload_text());

  // H6, H7.
  TextResult<EventStore> store = connect_human_run(session, std::move(app), *model, run_folder, std::move(hooks));
  if (!store) {
    std::optional<EventStore> none;
    disconnect_human_run(*model->bus, none);
    return fail_text(std::move(store.error()));
  }

  // H8.
  {
    auto state = lock_slot(session.state);
    *state = new_session_state();
    state->running = true;
    state->human_mode = true;
    state->human_total_rounds = config.rounds;
    state->run_dir = run_folder;
    state->artifact_paths = std::move(artifacts);
    state->notes.push_back(fmt::format("Resuming human tournament: {} result(s) restored from events.jsonl", restored));
  }

  // H9. Nothing replayed reaches the interface: the model emits nothing
  // until the desk's first operation.
  for (const LoggedEvent& record : records) intake_event(session.state, record);

  // H10. The run's clock runs again from now, with the time the log shows.
  RunHealth health = rebuild_run_health(config, records);
  {
    auto state = lock_slot(session.state);
    state->running = true;
    state->finished = false;
    state->human_total_rounds = config.rounds;
    state->human_round = human_view(*model);
    state->human_standings = human_standings(*model);
    state->completed = restored;
    state->run_health = std::move(health);
  }

  // H11, H12.
  install_human_run(session, std::move(*model), std::move(*store), std::move(*lock));
  return restored;
}

// The resume's words for a run its log and configuration do not rebuild.
std::string resume_failure_text(const ResumeFailure& failure, const std::filesystem::path& run_folder) {
  switch (failure.step) {
    case ResumeStep::Resolve:
      return fmt::format("resolving engines in {}: {}", (run_folder / "config.toml").string(),
                         failure.error.to_string());
    case ResumeStep::Participants:
      return failure.error.payload_text();
    case ResumeStep::Build:
      break;
  }
  return failure.error.to_string();
}

}  // namespace

void abort_resume(const Session& session) {
  lock_slot(session.state)->running = false;
  lock_slot(session.control)->reset();
  lock_slot(session.event_bus)->reset();
}

std::optional<ControlHandle> clone_run_control(const Session& session) { return *lock_slot(session.control); }

TextResult<ResumedRun> resume_run(const Session& session, std::shared_ptr<Emitter> app,
                                  const std::filesystem::path& run_folder, StartHooks hooks) {
  // 1. Claim the session.
  {
    auto state = lock_slot(session.state);
    if (state->running) return fail_text("a tournament is already running");
    state->running = true;
  }
  // Every refusal below gives the claim back; what was built goes with the
  // scope (a folder lock is released, a bus closes its subscriptions).
  const auto refuse = [&](std::string text) -> tl::unexpected<std::string> {
    abort_resume(session);
    return fail_text(std::move(text));
  };

  // 2. and 3. The configuration and the log.
  TextResult<RecordedRun> recorded = read_recorded_run(run_folder);
  if (!recorded) return refuse(std::move(recorded.error()));
  TournamentConfig* config = &recorded->config;
  std::vector<LoggedEvent>* records = &recorded->records;

  // 4. An over-the-board tournament goes back to the desk.
  if (config->mode == TournamentMode::Human) {
    TextResult<std::uint64_t> restored =
        resume_human_run(session, std::move(app), run_folder, *config, *records, std::move(hooks));
    if (!restored) return refuse(std::move(restored.error()));
    return ResumedRun{std::move(*config), *restored};
  }

  // E1, E2. What the log already holds.
  RunReplayCollector collector;
  for (const LoggedEvent& record : *records) {
    if (Result<> taken = collector.add(record); !taken) return refuse(taken.error().payload_text());
  }
  Result<RunReplayState> replayed = std::move(collector).finish();
  if (!replayed) return refuse(replayed.error().payload_text());

  // E3. The same engines in the same order, and the tournament
  // built over them; its bus numbers its first record after the log's last one.
  const std::uint64_t restored = replayed->games.size();
  auto tournament = prepare_resume(*config, std::move(*replayed), run_folder);
  if (!tournament) return refuse(resume_failure_text(tournament.error(), run_folder));

  // E4. The run health, over the engines just resolved.
  RunHealth health = rebuild_run_health(*config, tournament->participants, *records);

  // E5. The preflight with the engines' handshakes: an engine that cannot
  // play the run refuses its resume as it refuses a start.
  TextResult<PreflightRun> checked = preflight_with_handshakes(*config);
  if (!checked) return refuse(std::move(checked.error()));
  const PreflightReport& report = checked->report;
  if (report.has_blocking_errors()) return refuse(format_preflight_summary(report));
  std::vector<ArtifactPath> artifacts = report.artifact_paths;

  // E6.
  Result<OutputLock> lock = lock_output_dir(run_folder);
  if (!lock) return refuse(lock.error().payload_text());

  // E7. The run in the session, on its threads, which own the lock from here.
  SessionState state = new_session_state();
  state.notes.push_back(fmt::format("Resuming: {} finished game(s) restored from events.jsonl", restored));
  state.run_dir = run_folder;
  state.artifact_paths = std::move(artifacts);
  TextResult<void> launched =
      launch_engine_run(session, std::move(app),
                        EngineRunLaunch{std::move(*tournament), std::move(*lock), std::move(state), std::move(health)},
                        *records, std::move(hooks));
  if (!launched) return refuse(std::move(launched.error()));
  return ResumedRun{std::move(*config), restored};
}

}  // namespace thandrosil
