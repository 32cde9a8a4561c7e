#include "core/tournament/launch.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/config/config_paths.h"
#include "core/config/config_text.h"
#include "core/pairing/bbp.h"
#include "core/platform/files.h"

namespace thandrosil {
namespace {

// A run whose rounds the outside pairing program pairs, which is probed
// before the start rather than failing at the first round.
bool is_bbp_swiss(const TournamentConfig& config) {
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

tl::unexpected<StartFailure> failed(StartStep step, Error error) {
  return tl::unexpected<StartFailure>(StartFailure{step, std::move(error)});
}

}  // namespace

TextResult<PreflightRun> check_start(const TournamentConfig& config) {
  TextResult<PreflightRun> preflight = preflight_with_handshakes(config);
  if (!preflight) return preflight;
  if (preflight->report.has_blocking_errors()) return fail_text(format_preflight_summary(preflight->report));
  if (is_bbp_swiss(config)) {
    if (Result<std::string> version = probe_bbp_version(config); !version)
      return fail_text(version.error().to_string());
  }
  return preflight;
}

tl::expected<PreparedStart, StartFailure> prepare_start_folder(const std::filesystem::path& folder,
                                                               const TournamentConfig& config,
                                                               const TournamentConfig& recorded, bool fresh,
                                                               const std::function<Result<>()>& vet) {
  // Dropping the lock on a failure below releases it.
  Result<OutputLock> lock = lock_output_dir(folder);
  if (!lock) return failed(StartStep::Lock, lock.error());
  if (vet) {
    if (Result<> vetted = vet(); !vetted) return failed(StartStep::Vet, vetted.error());
  }
  Result<OutputPreparation> preparation =
      prepare_output_dir(folder, config.output.keep_logs, fresh, game_outputs(config));
  if (!preparation) return failed(StartStep::Archive, preparation.error());
  Result<std::string> text = save_config_text(recorded);
  if (!text) return failed(StartStep::SerializeConfig, text.error());
  if (Result<> written = write_run_config(folder, *text); !written)
    return failed(StartStep::WriteConfig, written.error());
  return PreparedStart{std::move(*lock), std::move(*preparation)};
}

Result<Tournament> start_tournament(TournamentConfig config, const PreflightRun& preflight) {
  if (!preflight.engines) return new_tournament(std::move(config));
  return build_tournament(std::move(config), *preflight.engines, std::nullopt, {}, {}, {}, 0);
}

TextResult<TournamentConfig> read_run_config(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "config.toml";
  Result<std::string> text = platform::read_file(path);
  if (!text) return fail_text(fmt::format("loading {}: {}", path.string(), text.error().to_string()));
  Result<TournamentConfig> config = load_config_text(*text);
  if (!config) return fail_text(fmt::format("loading {}: {}", path.string(), config.error().to_string()));
  if (!config->output.dir) place_run_outputs(*config, folder);
  return std::move(*config);
}

tl::expected<Tournament, ResumeFailure> prepare_resume(TournamentConfig config, RunReplayState state,
                                                       const std::filesystem::path& folder) {
  Result<std::vector<ResolvedEngine>> engines = validate_engine_config(config);
  if (!engines) return tl::unexpected<ResumeFailure>(ResumeFailure{ResumeStep::Resolve, engines.error()});
  if (Result<> same = check_resume_participants(*engines, state, folder); !same) {
    return tl::unexpected<ResumeFailure>(ResumeFailure{ResumeStep::Participants, same.error()});
  }
  Result<Tournament> tournament =
      build_tournament(std::move(config), std::move(*engines), state.seed, std::move(state.games), state.byes,
                       state.withdrawals, state.next_seq);
  if (!tournament) return tl::unexpected<ResumeFailure>(ResumeFailure{ResumeStep::Build, tournament.error()});
  tournament->logged_sprt_games = state.sprt_games;
  return std::move(*tournament);
}

}  // namespace thandrosil
