/*
 * Rebuilds a session from a run folder's configuration and event log. `open_recorded_run` first
 * claims the session through `running`, then does the reading and checking that can end in
 * `refuse`, all before the old state is replaced, so such a refusal leaves the earlier picture in
 * place and only drops the claim. After that a fresh state takes over, the records pass through
 * the intake in log order, and values taken from the log's tail, the human replay and the run
 * clock are laid over what the intake left. The state lock is held in short blocks and released
 * before the replay, because `intake_event` takes it itself.
 */
#include "gui/session/open.h"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/base/result.h"
#include "core/desk/human_replay.h"
#include "core/desk/human_results.h"
#include "core/desk/human_rounds.h"
#include "core/desk/human_standings.h"
#include "core/events/replay.h"
#include "core/tournament/launch.h"
#include "core/tournament/preflight.h"
#include "gui/session/intake.h"
#include "gui/session/root.h"
#include "gui/session/run_health.h"

namespace thandrosil {
namespace {

// Engine run: every game_ended that was not voided, a repeated game number
// counted again. Human run: the distinct (round, board) results.
std::uint64_t recorded_completions(const TournamentConfig& config, const std::vector<LoggedEvent>& records) {
  // A second record for the same board adds nothing to the set: results for (2, 3), (2, 4) and (2,
  // 3) again give 2.
  if (config.mode == TournamentMode::Human) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> boards;
    for (const LoggedEvent& record : records) {
      if (const auto* result = std::get_if<HumanResultRecorded>(&record.event)) {
        boards.emplace(result->result.round, result->result.board);
      }
    }
    return boards.size();
  }
  std::uint64_t games = 0;
  for (const LoggedEvent& record : records) {
    const auto* ended = std::get_if<GameEnded>(&record.event);
    if (ended && ended->result.reason != TerminationReason::Voided) ++games;
  }
  return games;
}

}  // namespace

TextResult<RecordedRun> read_recorded_run(const std::filesystem::path& run_folder) {
  TextResult<TournamentConfig> config = read_run_config(run_folder);
  if (!config) return fail_text(std::move(config.error()));
  Result<std::vector<LoggedEvent>> records = replay_event_log(run_folder);
  if (!records) return fail_text(fmt::format("replaying {}: {}", run_folder.string(), records.error().to_string()));
  return RecordedRun{std::move(*config), std::move(*records)};
}

TextResult<OpenedRun> open_recorded_run(const Session& session, const std::filesystem::path& run_folder) {
  // 1. Claim the session for the time of the replay.
  {
    auto state = lock_slot(session.state);
    // The test and the claim share one lock, so of two commands arriving together only one gets
    // past this point.
    if (state->running) return fail_text("a tournament is already running");
    state->running = true;
  }
  const auto refuse = [&](std::string text) -> tl::unexpected<std::string> {
    lock_slot(session.state)->running = false;
    return fail_text(std::move(text));
  };

  // 2. and 3.
  TextResult<RecordedRun> recorded = read_recorded_run(run_folder);
  if (!recorded) return refuse(std::move(recorded.error()));
  // Both pointers look into `recorded`, which must outlive them; the configuration is moved out
  // only in the final return, after their last use.
  const TournamentConfig* config = &recorded->config;
  const std::vector<LoggedEvent>* records = &recorded->records;

  // 4.
  const bool started = std::any_of(records->begin(), records->end(), [](const LoggedEvent& record) {
    return std::holds_alternative<TournamentStarted>(record.event);
  });
  // An empty log ends here too, since `any_of` over no records is false.
  if (!started) return refuse("event log has no tournament_started record");

  // 5. The log's tail decides whether the run finished.
  Result<EventLogState> log_state = read_event_log_state(run_folder);
  if (!log_state) return refuse(log_state.error().to_string());
  std::string status(event_log_state_text(*log_state));

  // 6.
  const std::uint64_t completed = recorded_completions(*config, *records);

  // 7. Only the output list is kept: a recorded run opens whatever the preflight finds.
  std::vector<ArtifactPath> artifacts = run_preflight(*config).artifact_paths;

  // 8.
  {
    auto state = lock_slot(session.state);
    *state = new_session_state();
    // The assignment above replaced the whole state, the claim included, so it is set again before
    // the lock is released and the replay starts.
    state->running = true;
    state->run_dir = run_folder;
    state->artifact_paths = std::move(artifacts);
    state->notes.push_back(fmt::format("Opened recorded tournament from {}", path_text(run_folder)));
  }

  // 9. Applied here, on this thread: nothing reaches the interface.
  for (const LoggedEvent& record : *records) intake_event(session.state, record);

  // 10.
  {
    auto state = lock_slot(session.state);
    state->running = false;
    state->finished = *log_state == EventLogState::Finished;
    state->human_total_rounds = config->rounds;
    if (config->mode == TournamentMode::Human) {
      Result<HumanTournament> human = human_replay(*config, *records);
      // `running` is already false here, and `refuse` would lock the state slot a second time
      // while this block holds it, so the error is returned directly.
      if (!human) return fail_text(human.error().to_string());
      state->human_mode = true;
      state->human_round = human_view(*human);
      state->human_standings = human_standings(*human);
      // Overrides the count the intake reached with the one from the rebuilt tournament.
      state->completed = human_result_count(*human);
    }
    // The intake booked these records against the clock of the replay; this puts health derived
    // from the records' own times in its place, so it has to come after the replay.
    state->run_health = rebuild_run_health(*config, *records);
  }

  // 11. An opened run takes no operator actions.
  lock_slot(session.control)->reset();
  lock_slot(session.event_bus)->reset();

  // 12.
  return OpenedRun{std::move(*config), completed, std::move(status)};
}

}  // namespace thandrosil
