#include "gui/session/resume.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/result.h"
#include "core/desk/human_replay.h"
#include "core/desk/human_results.h"
#include "core/desk/human_rounds.h"
#include "core/desk/human_standings.h"
#include "core/tournament/launch.h"
#include "core/tournament/tournament.h"
#include "gui/session/human_bridge.h"
#include "gui/session/intake.h"
#include "gui/session/root.h"
#include "gui/session/run_health.h"
#include "gui/session/run_thread.h"

namespace thandrosil {
namespace {

// The human branch: the tournament rebuilt from the prepared folder's log,
// the state rebuilt through the intake, and the run handed back to the desk
// with the folder's lock. Answers the results restored; a refusal's text is
// given back by the caller, which also gives the claim back. What was built
// is let go here: the bus closed, the writer waited for.
TextResult<std::uint64_t> resume_human_run(const Session& session, std::shared_ptr<Emitter> app,
                                           const std::filesystem::path& run_folder, PreparedResume& prepared,
                                           StartHooks hooks) {
  const TournamentConfig& config = prepared.config;
  const std::vector<LoggedEvent>& records = prepared.records;

  // H1, H2. The bus numbers its first record after the log's last one.
  Result<HumanTournament> model = human_replay(config, records);
  if (!model) return fail_text(model.error().to_string());
  const std::uint64_t restored = human_result_count(*model);

  // H3, H4.
  TextResult<EventStore> store = connect_human_run(session, std::move(app), *model, run_folder, std::move(hooks));
  if (!store) {
    std::optional<EventStore> none;
    disconnect_human_run(*model->bus, none);
    return fail_text(std::move(store.error()));
  }

  // H5.
  {
    auto state = lock_slot(session.state);
    *state = new_session_state();
    state->running = true;
    state->human_mode = true;
    state->human_total_rounds = config.rounds;
    state->run_dir = run_folder;
    state->artifact_paths = prepared.preflight.report.artifact_paths;
    state->notes.push_back(fmt::format("Resuming human tournament: {} result(s) restored from events.jsonl", restored));
  }

  // H6. Nothing replayed reaches the interface: the model emits nothing
  // until the desk's first operation.
  for (const LoggedEvent& record : records) intake_event(session.state, record);

  // H7. The run's clock runs again from now, with the time the log shows.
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

  // H8, H9.
  install_human_run(session, std::move(*model), std::move(*store), std::move(prepared.lock));
  return restored;
}

// The resume's words for a folder whose run does not go on.
std::string resume_failure_text(const ResumeFailure& failure, const std::filesystem::path& run_folder) {
  switch (failure.step) {
    case ResumeStep::Log:
      return fmt::format("replaying {}: {}", run_folder.string(), failure.error.to_string());
    case ResumeStep::Resolve:
      return fmt::format("resolving engines in {}: {}", (run_folder / "config.toml").string(),
                         failure.error.to_string());
    case ResumeStep::Config:
    case ResumeStep::Lock:
    case ResumeStep::Replay:
    case ResumeStep::Check:
    case ResumeStep::Participants:
      return failure.error.payload_text();
    case ResumeStep::Build:
      break;
  }
  return failure.error.to_string();
}

}  // namespace

void abort_resume(const Session& session) { abort_start(session); }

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
  // scope (the folder lock is released, a bus closes its subscriptions).
  const auto refuse = [&](std::string text) -> tl::unexpected<std::string> {
    abort_resume(session);
    return fail_text(std::move(text));
  };

  // 2. The folder locked, its configuration and log read, the run checked as
  // a start is checked, and an engine run's tournament built on the log.
  tl::expected<PreparedResume, ResumeFailure> prepared = prepare_resume_folder(run_folder, /*keep_records=*/true);
  if (!prepared) return refuse(resume_failure_text(prepared.error(), run_folder));

  // 3. An over-the-board tournament goes back to the desk.
  if (prepared->config.mode == TournamentMode::Human) {
    TextResult<std::uint64_t> restored =
        resume_human_run(session, std::move(app), run_folder, *prepared, std::move(hooks));
    if (!restored) return refuse(std::move(restored.error()));
    return ResumedRun{std::move(prepared->config), *restored};
  }

  // E1. The run health, over the engines the check resolved.
  Tournament& tournament = *prepared->tournament;
  const std::uint64_t restored = tournament.replayed_games.size();
  RunHealth health = rebuild_run_health(prepared->config, tournament.participants, prepared->records);

  // E2. The run in the session, on its threads, which own the lock from here.
  SessionState state = new_session_state();
  state.notes.push_back(fmt::format("Resuming: {} finished game(s) restored from events.jsonl", restored));
  state.run_dir = run_folder;
  state.artifact_paths = prepared->preflight.report.artifact_paths;
  TextResult<void> launched = launch_engine_run(
      session, std::move(app),
      EngineRunLaunch{std::move(tournament), std::move(prepared->lock), std::move(state), std::move(health)},
      prepared->records, std::move(hooks));
  if (!launched) return refuse(std::move(launched.error()));
  return ResumedRun{std::move(prepared->config), restored};
}

}  // namespace thandrosil
