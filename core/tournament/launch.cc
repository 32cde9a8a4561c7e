/*
 * Takes a run from its configuration to a Tournament that can be played, either new or continued
 * from its event log. A new start is checked first; its folder is then locked, cleared of earlier
 * output and given the configuration to record. A resume goes the other way: it reads the folder's
 * configuration, locks, replays the log, runs the same check, compares file with log and rebuilds
 * the tournament. Folder failures carry the step that failed beside the error. The lock moves into
 * the returned value, so the folder stays held while the caller keeps that value.
 */
#include "core/tournament/launch.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/config/config_paths.h"
#include "core/config/config_text.h"
#include "core/events/replay.h"
#include "core/pairing/bbp.h"
#include "core/pairing/ratings.h"
#include "core/platform/files.h"
#include "core/tournament/engine_handshakes.h"

namespace thandrosil {
namespace {

// A run whose rounds the outside pairing program pairs, which is probed
// before the start rather than failing at the first round.
bool is_bbp_swiss(const TournamentConfig& config) {
  // All three settings must hold: a human-mode tournament or another Swiss backend needs no probe
  // here.
  return config.mode == TournamentMode::Engine && config.format == FormatKind::Swiss &&
         config.pairing_system == SwissPairingSystem::FideDutch2026 &&
         config.dutch_backend == DutchPairingBackend::BbpPairings;
}

// The game output a new run appends to: an earlier run's is archived with its log.
std::vector<std::filesystem::path> game_outputs(const TournamentConfig& config) {
  std::vector<std::filesystem::path> outputs;
  for (const std::optional<std::string>& path : {config.output.pgn, config.output.epd}) {
    if (path) outputs.emplace_back(*path);
  }
  return outputs;
}

// Returns only the error half, so one return statement fits an expected of whatever value type the
// caller has.
tl::unexpected<StartFailure> failed(StartStep step, Error error) {
  return tl::unexpected<StartFailure>(StartFailure{step, std::move(error)});
}

tl::unexpected<ResumeFailure> refused(ResumeStep step, Error error) {
  return tl::unexpected<ResumeFailure>(ResumeFailure{step, std::move(error)});
}

// The check of `check_start` into `run`, which keeps what it found even when
// it refuses: the refusal's text, or nothing.
std::optional<std::string> check_into(const TournamentConfig& config, PreflightRun& run) {
  // Assigned before the first return, because prepare_resume_folder reads engine_error from it
  // after a refusal.
  run = preflight_run(config);
  if (!run.report.has_blocking_errors()) {
    // Handshakes are tried only when the preflight found nothing blocking. A failure of the
    // handshake step itself is returned as its own text, not as a report summary.
    if (TextResult<> shaken = add_engine_handshakes(run, config.concurrency); !shaken) return std::move(shaken.error());
  }
  // Tested again because the handshakes work on the same run; this one test covers blocking errors
  // found before and after them.
  if (run.report.has_blocking_errors()) return format_preflight_summary(run.report);
  if (is_bbp_swiss(config)) {
    // Comes last, so the pairing program is not probed for a configuration that is refused anyway.
    if (Result<std::string> version = probe_bbp_version(config); !version) return version.error().to_string();
  }
  return std::nullopt;
}

// The log's records through a collector, kept in `kept` when given. Of a
// human tournament's log only a finished run is refused: its desk rebuilds
// the rest from the records.
tl::expected<RunReplayState, ResumeFailure> read_resume_log(const std::filesystem::path& folder, bool engine_run,
                                                            std::vector<LoggedEvent>* kept,
                                                            std::optional<TournamentStarted>& started) {
  Result<EventLogReplay> replay = EventLogReplay::open(folder);
  if (!replay) return refused(ResumeStep::Log, replay.error());
  RunReplayCollector collector;
  for (;;) {
    Result<std::optional<LoggedEvent>> next = replay->next();
    if (!next) return refused(ResumeStep::Log, next.error());
    // An empty optional is the end of the log; a record that cannot be read is the error above.
    if (!*next) break;
    if (Result<> taken = collector.add(**next); !taken) return refused(ResumeStep::Replay, taken.error());
    // Overwritten at each start record, so a log with three starts yields the third. It must be
    // copied before the move below empties the record.
    if (const auto* start = std::get_if<TournamentStarted>(&(*next)->event)) started = *start;
    if (kept) kept->push_back(std::move(**next));
  }
  // The collector is not finished for a human run, so this state is blank; prepare_resume_folder
  // returns before using it.
  if (!engine_run) return RunReplayState{};
  Result<RunReplayState> state = std::move(collector).finish();
  if (!state) return refused(ResumeStep::Replay, state.error());
  return std::move(*state);
}

// The participants checked and the tournament built over `engines`, the
// configuration's resolved engines.
tl::expected<Tournament, ResumeFailure> build_resumed(TournamentConfig config, std::vector<ResolvedEngine> engines,
                                                      RunReplayState& state, const std::filesystem::path& folder) {
  // Must run before the build, which moves the engines and the logged games away.
  if (Result<> same = check_resume_participants(engines, state, folder); !same) {
    return refused(ResumeStep::Participants, same.error());
  }
  // The seed comes from the log, so the run continues under it even when the configuration names
  // none. The byes are passed without a move because prepare_resume_folder still hands them on
  // afterwards.
  Result<Tournament> tournament =
      build_tournament(std::move(config), std::move(engines), state.seed, std::move(state.games), state.byes,
                       state.withdrawals, state.next_seq);
  if (!tournament) return refused(ResumeStep::Build, tournament.error());
  tournament->logged_sprt_pairs = std::move(state.sprt_pairs);
  tournament->logged_verdict = state.sprt_verdict;
  return std::move(*tournament);
}

// Where the folder's configuration disagrees with what the log recorded of
// the run (its last start's seed, format and planned games, and
// the bounds of its SPRT's updates; its engine names are
// `check_resume_participants`'s): the refusal naming the key, or nothing.
// config.toml is the run's record; an edit of it would play another
// tournament under the log's name.
std::optional<std::string> disagreement_with_log(const TournamentConfig& config, const PreflightRun& preflight,
                                                 const TournamentStarted& started, const RunReplayState& state,
                                                 const std::filesystem::path& folder) {
  const auto refusal = [&](std::string_view key, const std::string& logged, const std::string& configured) {
    return fmt::format(
        "{} disagrees with the run's log on `{}`: the log recorded {}, the file says {}; the file is "
        "the run's record, not a place to change the run",
        (folder / "config.toml").string(), key, logged, configured);
  };
  // An absent seed is no disagreement, since build_resumed takes the logged one.
  if (config.seed && *config.seed != started.seed) {
    return refusal("seed", std::to_string(started.seed), std::to_string(*config.seed));
  }
  if (const std::string_view format = to_text(config.format); format != started.format) {
    return refusal("format", started.format, std::string(format));
  }
  const std::optional<std::uint64_t> planned = preflight.report.planned_games;
  // Compared only when both sides know a number; an unknown count on either side passes.
  if (planned && started.planned_games && *planned != *started.planned_games) {
    return refusal("planned games", std::to_string(*started.planned_games), std::to_string(*planned));
  }
  // A log without recorded bounds gives nothing to compare, so the configuration's SPRT then
  // passes unchecked.
  if (state.sprt_bounds) {
    const auto [lower, upper] = *state.sprt_bounds;
    const std::string logged = fmt::format("bounds ({:.4f}, {:.4f})", lower, upper);
    if (!config.sprt) return refusal("sprt", logged, "no SPRT");
    // Empty counts suffice, as only the bounds of the result are read. The tolerance below absorbs
    // rounding: a logged lower bound of -2.9444 against a configured -2.9957 differs by 0.0513 and
    // is refused.
    const SprtState configured = sprt_llr(*config.sprt, PentanomialCounts{});
    if (std::abs(configured.lower - lower) > 1e-9 || std::abs(configured.upper - upper) > 1e-9) {
      return refusal("sprt", logged, fmt::format("bounds ({:.4f}, {:.4f})", configured.lower, configured.upper));
    }
  }
  return std::nullopt;
}

}  // namespace

TextResult<PreflightRun> check_start(const TournamentConfig& config) {
  PreflightRun run;
  if (std::optional<std::string> refusal = check_into(config, run)) return fail_text(std::move(*refusal));
  return run;
}

tl::expected<PreparedStart, StartFailure> prepare_start_folder(const std::filesystem::path& folder,
                                                               const TournamentConfig& config,
                                                               const TournamentConfig& recorded, bool fresh,
                                                               const std::function<Result<>()>& vet) {
  // Dropping the lock on a failure below releases it.
  Result<OutputLock> lock = lock_output_dir(folder);
  if (!lock) return failed(StartStep::Lock, lock.error());
  // Runs under the lock but before the archiving step, so a refusal comes before any earlier
  // output is touched.
  if (vet) {
    if (Result<> vetted = vet(); !vetted) return failed(StartStep::Vet, vetted.error());
  }
  Result<OutputPreparation> preparation =
      prepare_output_dir(folder, config.output.keep_logs, fresh, game_outputs(config));
  if (!preparation) return failed(StartStep::Archive, preparation.error());
  // Written from `recorded`, while the archiving above follows `config`; the caller may pass two
  // different configurations.
  Result<std::string> text = save_config_text(recorded);
  if (!text) return failed(StartStep::SerializeConfig, text.error());
  if (Result<> written = write_run_config(folder, *text); !written)
    return failed(StartStep::WriteConfig, written.error());
  return PreparedStart{std::move(*lock), std::move(*preparation)};
}

Result<Tournament> start_tournament(TournamentConfig config, const PreflightRun& preflight) {
  // Without resolved engines in the preflight, the tournament is made from the configuration
  // alone.
  if (!preflight.engines) return new_tournament(std::move(config));
  // Reuses the engines the preflight resolved, copied because the preflight is const. The
  // remaining arguments describe a run without a past: no given seed, no games, byes or
  // withdrawals, and sequence number 0.
  return build_tournament(std::move(config), *preflight.engines, std::nullopt, {}, {}, {}, 0);
}

TextResult<TournamentConfig> read_run_config(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "config.toml";
  Result<std::string> text = platform::read_file(path);
  if (!text) return fail_text(fmt::format("loading {}: {}", path.string(), text.error().to_string()));
  Result<TournamentConfig> config = load_config_text(*text);
  if (!config) return fail_text(fmt::format("loading {}: {}", path.string(), config.error().to_string()));
  // Only a configuration that names no output directory has its outputs placed by the folder; one
  // that names its own is left as loaded.
  if (!config->output.dir) place_run_outputs(*config, folder);
  return std::move(*config);
}

tl::expected<PreparedResume, ResumeFailure> prepare_resume_folder(const std::filesystem::path& folder,
                                                                  bool keep_records) {
  TextResult<TournamentConfig> config = read_run_config(folder);
  if (!config) return refused(ResumeStep::Config, Error::config(std::move(config.error())));
  // Dropping the lock on a failure below releases it.
  Result<OutputLock> lock = lock_output_dir(folder);
  if (!lock) return refused(ResumeStep::Lock, lock.error());
  const bool engine_run = config->mode == TournamentMode::Engine;
  std::vector<LoggedEvent> records;
  std::optional<TournamentStarted> started;
  // The log is replayed before the check, so an unreadable one is refused without any engine
  // handshake. Records are collected only on request, which spares holding a long log in memory.
  tl::expected<RunReplayState, ResumeFailure> state =
      read_resume_log(folder, engine_run, keep_records ? &records : nullptr, started);
  if (!state) return tl::unexpected<ResumeFailure>(std::move(state.error()));

  PreflightRun preflight;
  if (std::optional<std::string> refusal = check_into(*config, preflight)) {
    // A failure to resolve engines keeps its original error and its own step; other refusals have
    // only text and are wrapped as configuration errors.
    if (preflight.engine_error) return refused(ResumeStep::Resolve, std::move(*preflight.engine_error));
    return refused(ResumeStep::Check, Error::config(std::move(*refusal)));
  }
  if (engine_run && started) {
    if (std::optional<std::string> refusal = disagreement_with_log(*config, preflight, *started, *state, folder)) {
      return refused(ResumeStep::Participants, Error::config(std::move(*refusal)));
    }
  }
  // The configuration is copied here because the build below consumes the original. The preflight
  // is moved, so later code must reach it through `prepared`.
  PreparedResume prepared{std::move(*lock), *config, std::move(preflight), std::move(records), std::nullopt, {}};
  if (!engine_run) return prepared;
  // Copies the engines, leaving the preflight's own list intact for the caller. The dereference
  // relies on a passed check of an engine run having filled them.
  tl::expected<Tournament, ResumeFailure> tournament =
      build_resumed(std::move(*config), *prepared.preflight.engines, *state, folder);
  if (!tournament) return tl::unexpected<ResumeFailure>(std::move(tournament.error()));
  prepared.tournament = std::move(*tournament);
  // Moved only now, since build_resumed has to read the byes first.
  prepared.byes = std::move(state->byes);
  return prepared;
}

// For a caller that already holds the configuration and replayed state: it takes no lock, and
// neither the preflight nor the comparison with the log is run, only engine validation and the
// participants check.
tl::expected<Tournament, ResumeFailure> prepare_resume(TournamentConfig config, RunReplayState state,
                                                       const std::filesystem::path& folder) {
  Result<std::vector<ResolvedEngine>> engines = validate_engine_config(config);
  if (!engines) return refused(ResumeStep::Resolve, engines.error());
  return build_resumed(std::move(config), std::move(*engines), state, folder);
}

}  // namespace thandrosil
