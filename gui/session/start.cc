#include "gui/session/start.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/base/result.h"
#include "core/base/saturating.h"
#include "core/platform/clock.h"
#include "core/platform/thread.h"
#include "core/tournament/launch.h"
#include "core/tournament/preflight.h"
#include "core/tournament/tournament.h"
#include "gui/session/human_bridge.h"
#include "gui/session/root.h"
#include "gui/session/run_thread.h"

namespace thandrosil {
namespace {

// Archives beyond this many bytes earn the start a note (256 MiB).
constexpr std::uint64_t kArchiveWarningBytes = 268435456;

// The file name of a path, or the whole path when it has none.
std::string file_name_or_path(const std::filesystem::path& path) {
  return path.has_filename() ? path.filename().string() : path.string();
}

// Step 1: the folder of `output.dir`, else a new one under the tournaments
// root (stored into `output.dir`), with the root's note.
TextResult<std::optional<std::string>> choose_folder(TournamentConfig& config) {
  if (config.output.dir) return std::optional<std::string>();
  TextResult<std::string> stamp = run_folder_stamp(std::chrono::system_clock::now());
  if (!stamp) return fail_text(stamp.error());
  TextResult<TournamentsRoot> root = resolve_tournaments_root();
  if (!root) return fail_text(root.error());
  const std::string name = fmt::format("{}_{}", *stamp, run_folder_slug(config.event));
  config.output.dir = choose_run_folder(root->folder, name).string();
  return root->note;
}

// The start's words for a folder that could not be made ready.
std::string start_failure_text(const StartFailure& failure, const std::filesystem::path& run_folder) {
  switch (failure.step) {
    case StartStep::Lock:
      return failure.error.payload_text();
    case StartStep::SerializeConfig:
      return fmt::format("serializing resolved config: {}", failure.error.to_string());
    case StartStep::WriteConfig:
      return fmt::format("writing {}: {}", (run_folder / "config.toml").string(), failure.error.payload_text());
    case StartStep::Vet:
    case StartStep::Archive:
      break;
  }
  return failure.error.to_string();
}

}  // namespace

void complete_output_paths(TournamentConfig& config, const std::filesystem::path& run_folder) {
  OutputConfig& output = config.output;
  if (!output.pgn && config.mode == TournamentMode::Engine) output.pgn = (run_folder / "games.pgn").string();
  for (std::optional<std::string>* path : {&output.pgn, &output.epd, &output.jsonl, &output.live_pgn}) {
    if (!*path || **path == "-" || is_absolute_output_path(**path)) continue;
    **path = (run_folder / **path).string();
  }
}

std::vector<std::string> start_notes(const std::filesystem::path& run_folder,
                                     const std::optional<std::string>& root_note,
                                     const OutputPreparation& preparation) {
  std::vector<std::string> notes;
  notes.push_back(fmt::format("Tournament files: {}", path_text(run_folder)));
  if (root_note) notes.push_back(*root_note);
  if (preparation.archived) {
    notes.push_back(fmt::format("Archived the previous event log to {}", file_name_or_path(*preparation.archived)));
  }
  for (const std::filesystem::path& pruned : preparation.pruned) {
    notes.push_back(fmt::format("Pruned old log {}", file_name_or_path(pruned)));
  }
  if (preparation.remaining_bytes >= kArchiveWarningBytes) {
    notes.push_back(fmt::format(
        "{} holds {:.1f} GB of archived event logs \u2014 set an output `keep-logs` limit or run `thandrosil prune`",
        path_text(run_folder), static_cast<double>(preparation.remaining_bytes) / 1e9));
  }
  return notes;
}

void abort_start(const Session& session) {
  lock_slot(session.state)->running = false;
  lock_slot(session.control)->reset();
  lock_slot(session.event_bus)->reset();
}

TextResult<std::string> start_run(const Session& session, std::shared_ptr<Emitter> app, TournamentConfig config,
                                  bool fresh, StartHooks hooks) {
  // 1. The run folder.
  TextResult<std::optional<std::string>> root_note = choose_folder(config);
  if (!root_note) return fail_text(root_note.error());
  const std::filesystem::path run_folder = *config.output.dir;

  // 2. Output files inside it.
  complete_output_paths(config, run_folder);

  // 3. Preflight, 4. the pairing program, when the run will need it, and the
  // engines' handshakes.
  TextResult<PreflightRun> checked = check_start(config);
  if (!checked) return fail_text(std::move(checked.error()));
  const PreflightRun& preflight = *checked;

  // 5. The artifact list.
  std::vector<ArtifactPath> artifacts = preflight.report.artifact_paths;

  // 6. Claim the session.
  {
    auto state = lock_slot(session.state);
    if (state->running) return fail_text("a tournament is already running");
    state->running = true;
  }

  // 7. Lock the folder, 8. archive an earlier log, prune old archives, 9. the
  // resolved configuration. A failure gives the claim back (and the lock).
  auto prepared = prepare_start_folder(run_folder, config, config, fresh);
  if (!prepared) {
    abort_start(session);
    return fail_text(start_failure_text(prepared.error(), run_folder));
  }
  OutputLock& lock = prepared->lock;
  // From here a failure also releases the lock (dropping it releases it).
  const auto give_back = [&](std::string text) -> tl::unexpected<std::string> {
    abort_start(session);
    (void)lock.release();
    return fail_text(std::move(text));
  };

  // 10. The start notes.
  std::vector<std::string> notes = start_notes(run_folder, *root_note, prepared->preparation);

  // 11. An over-the-board tournament goes to the desk, which owns the lock from here.
  if (config.mode == TournamentMode::Human) {
    return start_human_run(session, std::move(app), std::move(config), run_folder, std::move(artifacts),
                           std::move(notes), std::move(lock), std::move(hooks));
  }

  // 12. The run health, over the engines the preflight resolved (an engine
  // run without blocking errors has them).
  const std::vector<ResolvedEngine> no_engines;
  RunHealth health = new_run_health(config, preflight.engines ? *preflight.engines : no_engines);

  // 13. The tournament, with its own bus and control handle.
  Result<Tournament> tournament = start_tournament(std::move(config), preflight);
  if (!tournament) return give_back(tournament.error().to_string());

  // 14.-20. The run in the session, on its threads, which own the lock from here.
  SessionState state = new_session_state();
  state.notes = std::move(notes);
  state.run_dir = run_folder;
  state.artifact_paths = std::move(artifacts);
  TextResult<void> launched =
      launch_engine_run(session, std::move(app),
                        EngineRunLaunch{std::move(*tournament), std::move(lock), std::move(state), std::move(health)},
                        {}, std::move(hooks));
  if (!launched) {
    abort_start(session);
    return fail_text(std::move(launched.error()));
  }

  // 21.
  return path_text(run_folder);
}

}  // namespace thandrosil
