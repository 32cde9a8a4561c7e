// Starting and resuming a run in its folder: the steps every way of running a
// folder takes (the developer's runner, the desktop session), so that each
// keeps only its own part around them.
//
// A start goes in three steps: `check_start` finds what would refuse it
// before the folder is touched, `prepare_start_folder` locks the folder,
// archives an earlier run's log and game output and writes config.toml, and
// `start_tournament` builds the tournament over the engines the check
// resolved, so the configuration is resolved once. A resume goes in one,
// `prepare_resume_folder`: it reads the folder's configuration, locks the
// folder, reads its log, runs the start's check and builds the tournament
// over the engines that check resolved. The folder's files:
// doc/run-folder.md.
//
// Runs on the caller's thread (the check starts the engines on threads of its
// own, which end before it answers), keeps no state and touches nothing
// shared but the folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/error.h"
#include "core/base/result.h"
#include "core/config/config.h"
#include "core/events/event.h"
#include "core/events/run_dir.h"
#include "core/tournament/preflight.h"
#include "core/tournament/resume.h"
#include "core/tournament/tournament.h"

namespace thandrosil {

// ---- Types

// The step of a folder's preparation that failed, so that each caller words
// the failure its own way.
enum class StartStep { Lock, Vet, Archive, SerializeConfig, WriteConfig };

struct StartFailure {
  StartStep step = StartStep::Lock;
  Error error;
};

// A folder ready for a new run's first record. Move-only (it holds the lock).
struct PreparedStart {
  OutputLock lock;                // held until dropped or handed on
  OutputPreparation preparation;  // what the archiving and pruning did
};

// The step of a resume that failed, in the order a resume takes them, so that
// each caller words the failure its own way.
enum class ResumeStep { Config, Lock, Log, Replay, Check, Resolve, Participants, Build };

struct ResumeFailure {
  ResumeStep step = ResumeStep::Config;
  // The step's error. `Config` and `Check` refuse with a whole text of their
  // own: a config error whose payload is that text.
  Error error;
};

// A folder's unfinished run, ready to go on. Move-only (it holds the lock).
struct PreparedResume {
  OutputLock lock;          // held until dropped or handed on
  TournamentConfig config;  // as `read_run_config` read it
  PreflightRun preflight;   // the check's, with the engines it resolved
  // The log's records in file order, when they were asked for.
  std::vector<LoggedEvent> records;
  // An engine run's tournament, built on its log; nothing for a human
  // tournament, which its desk rebuilds from the records.
  std::optional<Tournament> tournament;
  std::vector<ReplayedBye> byes;  // an engine run's byes, in the order of its log
};

// ---- Starting

// What refuses a start before its folder is touched, and a resume before its
// tournament is built, in order: the preflight's blocking errors, an engine
// that fails its handshake (the start error's text) and what the handshakes
// found against the run (`preflight_with_handshakes`; the text of the
// findings is `format_preflight_summary`), then, for a FIDE Dutch Swiss
// paired by the outside program, that program's probe (the text is its
// error's `to_string`). Answers the preflight with the engines it resolved
// and the handshakes' warnings. Every engine it starts is quit before it
// answers.
TextResult<PreflightRun> check_start(const TournamentConfig& config);

// Makes `folder` ready for a new run of `config`, in order: locks it
// (`StartStep::Lock`), calls `vet` when given, which may refuse the start
// with the folder locked and as it was (`Vet`, its error as given), archives
// an earlier event log with the game outputs `config` appends to and prunes
// old archives beyond `output.keep-logs` (`Archive`, refusing an unfinished
// run's log unless `fresh`), then writes `recorded` as config.toml
// (`SerializeConfig`, `WriteConfig`). A failure after the lock releases it.
tl::expected<PreparedStart, StartFailure> prepare_start_folder(const std::filesystem::path& folder,
                                                               const TournamentConfig& config,
                                                               const TournamentConfig& recorded, bool fresh,
                                                               const std::function<Result<>()>& vet = {});

// The fresh tournament of `config` over the engines `preflight` resolved
// from it; a configuration the preflight could not resolve fails as
// `new_tournament` does. Requires: `preflight` is `check_start(config)`'s.
Result<Tournament> start_tournament(TournamentConfig config, const PreflightRun& preflight);

// ---- Resuming

// The folder's config.toml as a resume reads it: a configuration without
// `output.dir` (as the developer's runner writes it) has its outputs
// relative to the folder. Errors: "loading {config.toml}: {error}" for a file
// that cannot be read or parsed.
TextResult<TournamentConfig> read_run_config(const std::filesystem::path& folder);

// Makes the unfinished run in `folder` ready to go on, in order:
// `read_run_config` (`Config`, its text), so that a folder holding no run is
// neither made nor locked; the folder locked (`Lock`); its log read record by
// record (`Log`, the replay's error) through a `RunReplayCollector`
// (`Replay`: a finished run; for an engine run, a log without a start), the
// records kept in `records` when `keep_records`; `check_start` (`Check`, its
// text), unless the configuration's engines do not resolve (`Resolve`,
// `validate_engine_config`'s error); for an engine run, the configuration
// compared with the log's last `tournament_started` (`Participants`, a
// config error "{config.toml} disagrees with the run's log on `{key}`: …"
// for the seed, format or planned games, and for the bounds of the log's SPRT
// updates under the key `sprt`), then the tournament
// built over the engines the check resolved, as `prepare_resume` builds it
// (`Participants`, `Build`). A failure after the lock releases it.
tl::expected<PreparedResume, ResumeFailure> prepare_resume_folder(const std::filesystem::path& folder,
                                                                  bool keep_records);

// The tournament of a resumed engine run, in order: the configuration's
// engines resolved (`Resolve`, `validate_engine_config`'s error), checked to
// be the log's participants in order (`Participants`,
// `check_resume_participants`'s), then the tournament built over them with
// the log's seed, finished games, byes and withdrawals, its bus numbering on
// from the log's last record (`Build`, `build_tournament`'s).
tl::expected<Tournament, ResumeFailure> prepare_resume(TournamentConfig config, RunReplayState state,
                                                       const std::filesystem::path& folder);

}  // namespace thandrosil
