// play CONFIG FOLDER [--fresh] | play --resume FOLDER
//
// The developer's way to play a configuration file through the runner: the
// run goes into FOLDER, which ends up holding the configuration as played
// (config.toml), the event log (events.jsonl) and the PGN (games.pgn unless
// the configuration names another file; relative output paths are taken
// inside the folder). config.toml records the inputs as absolute paths and
// the outputs relative to the folder, so the folder resumes from anywhere. A
// start the preflight, the pairing program or an engine's handshake would
// stop is refused before the folder is touched. A folder that holds an
// unfinished run is refused unless --fresh archives its log; --resume
// continues that run from its log, with nothing finished played again, and
// says what it mended in the PGN, on a line of its own. One
// line per finished game goes to standard output as the games end, with the
// running figures every `rating-interval` results (play/progress.h), then the
// final standings. Killing the program at any moment leaves a run that
// --resume continues; Ctrl-C or SIGTERM stops it in order (the games in play
// end first, a second Ctrl-C ends it at once) and says how to resume it.
//
// --help prints the usage and --version the version, both on standard output.
// Exit codes: 0 when the run came to its end (its schedule played out, an
// SPRT's verdict or its game limit, the opening suite exhausted) and after
// --help or --version; 1 when it was refused or failed; 2 for a bad command
// line (the usage goes to standard error); 3 when it stopped before its end
// for another cause (an engine failure with `recover` off, an operator's
// stop); 128 + the signal's number (130 for Ctrl-C, 143 for SIGTERM) when it
// was stopped by a signal and can be resumed.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/version.h"
#include "core/config/config_paths.h"
#include "core/config/config_text.h"
#include "core/config/engine_config.h"
#include "core/engine/probe.h"
#include "core/events/bus.h"
#include "core/events/reader.h"
#include "core/events/replay.h"
#include "core/events/stop_causes.h"
#include "core/events/store.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/platform/stop_signals.h"
#include "core/tournament/launch.h"
#include "core/tournament/preflight.h"
#include "core/tournament/resume.h"
#include "core/tournament/run_loop.h"
#include "core/tournament/tournament.h"
#include "play/progress.h"

namespace {

using namespace thandrosil;

constexpr std::string_view kUsage =
    "usage: play CONFIG FOLDER [--fresh]   play the configuration file into the run folder\n"
    "       play --resume FOLDER           continue the unfinished run in the folder\n"
    "       play --help | --version        print this usage or the version";

int usage_error(std::string_view message) {
  fmt::print(stderr, "play: {}\n{}\n", message, kUsage);
  return 2;
}

// The exit code of a run stopped before its end by a cause other than a signal.
constexpr int kStoppedBeforeEnd = 3;

// Whether the cause a run stopped for is one of its own ends.
bool ends_the_run(std::string_view stop_cause) {
  for (const StopCause cause : {StopCause::Completed, StopCause::MaxGames, StopCause::SprtH1, StopCause::SprtH0,
                                StopCause::OpeningsExhausted}) {
    if (stop_cause == stop_cause_text(cause)) return true;
  }
  return false;
}

int run_error(std::string_view message) {
  fmt::print(stderr, "play: {}\n", message);
  return 1;
}

// The warnings of a check, the preflight's and the engines' handshakes', on standard error.
void print_warnings(const PreflightRun& checked) {
  for (const PreflightFinding& w : checked.report.warnings) {
    fmt::print(stderr, "play: warning [{}] {}: {}\n  fix: {}\n", w.code, w.field, w.problem, w.remediation);
  }
}

// What would stop the run, found before its first record: a human
// tournament, which `play` does not direct; then `check_start` (the
// preflight's errors, its warnings do not refuse, a pairing program that
// does not answer as one, then an engine that does not get through its
// handshake or cannot play what the run asks of it; each distinct engine is
// started once, as many at a time as `handshakes_at_once` gives, and quit). The
// warnings, the preflight's and the handshakes', go to standard error, as the
// desktop's validation shows them. A start refused here leaves the folder as
// it was.
TextResult<PreflightRun> checked_start(const TournamentConfig& config) {
  if (config.mode == TournamentMode::Human) {
    return fail_text(
        "play does not run human tournaments (mode = \"human\"); the desk of the desktop program directs them");
  }
  TextResult<PreflightRun> checked = check_start(config);
  if (!checked) return checked;
  print_warnings(*checked);
  return checked;
}

// How a finished game ended, as its line says it. A forfeit (the side was
// withdrawn or disqualified before the game) and an operator's decision name
// their reason, which the general text ("Adjudicated by operator") leaves out.
std::string finished_game_reason(const GameEnded& ended) {
  const GameResult& result = ended.result;
  if (result.reason != TerminationReason::OperatorDecision || !result.detail || result.detail->empty()) {
    return describe_game_result(result);
  }
  if (result.loser_at_fault) {
    const std::string& loser = *result.loser_at_fault == Side::White ? ended.white : ended.black;
    return fmt::format("{} forfeits: {}", loser, *result.detail);
  }
  return fmt::format("{}: {}", describe_game_result(result), *result.detail);
}

// What a game scored by armageddon rules (`armageddon` set for the run, or a
// knockout's armageddon game) adds to its line: that it was, and for a draw
// that it counts as Black's win. Nothing for any other game.
std::string armageddon_note(const GameEnded& ended, bool armageddon_run) {
  if (!armageddon_run && !ended.armageddon) return "";
  return ended.result.outcome == GameOutcome::Draw ? "; armageddon: the draw counts as 0-1" : "; armageddon";
}

// What a resumed run's log already held, for the progress board.
struct Restored {
  std::vector<ReplayedGame> games;  // in game order
  std::vector<ReplayedBye> byes;
  std::vector<std::uint64_t> sprt_pairs;  // the SPRT's pairs in log order, up to its verdict
  std::optional<SprtUpdate> sprt_verdict;
};

// Calls `each` with every game end in a log file from sequence number
// `first` on, read line by line as replay reads them (a torn last line holds
// none), so a long log is never held whole.
void for_logged_game_ends_from(const std::filesystem::path& log, std::uint64_t first,
                               const std::function<void(std::uint64_t, const GameEnded&)>& each) {
  std::ifstream in(log, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    Result<LoggedEvent> record = read_logged_event(line);
    if (!record || record->seq < first) continue;
    if (const auto* ended = std::get_if<GameEnded>(&record->event)) each(record->seq, *ended);
  }
}

// One line per finished game the log holds, as the games end, and the
// running figures every rating interval and once more at the end. A durable
// record reaches subscribers only once it is synced, but after a failure of
// the store later records still reach them: a game past the last durable
// record is not in the log, so it is neither printed nor counted. A failure
// can also leave lines in the log that were written but never synced (a
// batch shares one sync); their records never come here, yet a resume
// replays them, so their games are printed at the end, read from the file.
// The SPRT's verdict, when it fell, lands in `verdict`.
void print_progress(Receiver<SharedEvent> events, TournamentConfig config, Restored restored, SharedHealth health,
                    std::optional<SprtUpdate>& verdict) {
  std::optional<play::ProgressBoard> board;
  std::optional<std::uint64_t> planned;
  std::uint64_t finished = restored.games.size();
  bool shown = true;                       // the figures of every booked game have been printed
  std::optional<std::uint64_t> first_seq;  // this run's first record here (earlier ones were restored)
  // The last game end printed. Records come in order, and one is left out
  // only past the last synced record, so every game end after it is unprinted.
  std::optional<std::uint64_t> last_printed;
  auto print_game = [&](std::uint64_t seq, const GameEnded& ended) {
    last_printed = seq;
    ++finished;
    const std::string count = planned ? fmt::format("{}/{}", finished, *planned) : fmt::format("{}", finished);
    fmt::print("[{}] game {}: {} - {} {} ({}, {} plies{})\n", count, ended.game, ended.white, ended.black,
               result_token(ended.result.outcome), finished_game_reason(ended), ended.plies,
               armageddon_note(ended, config.armageddon));
    if (board) {
      shown = false;
      if (board->book(ended)) {
        // The last game's table is the final one, printed after it.
        fmt::print("{}", board->progress_text(board->planned() == board->games()));
        shown = true;
      }
    }
  };
  while (std::optional<SharedEvent> record = events.recv()) {
    if (!first_seq) first_seq = (*record)->seq;
    const Event& event = (*record)->event;
    if (const auto* started = std::get_if<TournamentStarted>(&event)) {
      planned = started->planned_games;
      fmt::print("{}: {} ({}), seed {}\n", started->name, fmt::join(started->participants, ", "), started->format,
                 started->seed);
      if (!restored.games.empty()) {
        fmt::print("{} finished game(s) restored from events.jsonl\n", restored.games.size());
      }
      board.emplace(config, *started, restored.games, restored.byes, restored.sprt_pairs, restored.sprt_verdict);
    } else if (const auto* ended = std::get_if<GameEnded>(&event)) {
      const std::optional<std::uint64_t> durable = read_last_durable(health);
      if (!durable || *durable < (*record)->seq) continue;
      print_game((*record)->seq, *ended);
    } else if (const auto* bye = std::get_if<ByeAwarded>(&event)) {
      if (board) board->book(*bye);
    } else if (const auto* action = std::get_if<OperatorAction>(&event)) {
      fmt::print("{}: {}\n", action->action, action->reason);
    } else if (const auto* pair = std::get_if<PairCompleted>(&event)) {
      if (board) board->book(*pair);
    } else if (const auto* sprt = std::get_if<SprtUpdate>(&event)) {
      // The SPRT's figures go out with the progress line only; its verdict
      // with the last one.
      if (board && board->book(*sprt)) shown = false;
    }
    std::fflush(stdout);
  }
  // The bus is closed: every durable record was synced or dropped, so a
  // failure that dropped one is recorded, and the store writes nothing after
  // its failure. (A run none of whose records came here, not even its start,
  // has nothing to tell apart from the restored games.)
  const std::optional<StoreFailure> failure = read_store_failure(health);
  if (failure && first_seq) {
    for_logged_game_ends_from(failure->path, last_printed ? *last_printed + 1 : *first_seq, print_game);
  }
  if (board && !shown) fmt::print("{}", board->progress_text(/*last=*/true));
  if (board) verdict = board->verdict();
  std::fflush(stdout);
}

// The final table, the match's Elo filled in, and a match's pentanomial
// counts: with an SPRT the pairs it counted up to its verdict, the games
// played out after it apart.
void print_standings(const TournamentOutcome& outcome, const std::optional<SprtUpdate>& verdict) {
  fmt::print("\nstopped: {}, {} game(s)\n", outcome.stop_cause, outcome.games_booked);
  const std::vector<std::string>& names = outcome.crosstable.names;
  const std::vector<StandingRow> rows =
      names.size() == 2 ? play::with_match_elo(outcome.standings, names[0]) : outcome.standings;
  fmt::print("{}", play::standings_table(rows, names, outcome.byes));
  const PentanomialCounts& p = outcome.pentanomial;
  if (p.pairs() == 0) return;
  fmt::print("pentanomial {} {} {} {} {} over {} pairs", p.counts[0], p.counts[1], p.counts[2], p.counts[3],
             p.counts[4], p.pairs());
  if (verdict) {
    const std::uint64_t after = outcome.games_booked > verdict->games ? outcome.games_booked - verdict->games : 0;
    fmt::print(", the SPRT's: {} after {} games (LLR {}), {} more game(s) played out", play::verdict_text(*verdict),
               verdict->games, play::fixed(verdict->llr, 2), after);
  }
  fmt::print("\n");
}

// Ctrl-C and SIGTERM stop the run as an interruption: the games in play end,
// nothing more starts, and the log stays unfinished for --resume. The exit
// code the signal calls for lands in `exit_code`.
std::optional<platform::StopSignalWatch> watch_stop_signals(const ControlHandle& control,
                                                            const std::filesystem::path& folder,
                                                            std::shared_ptr<std::atomic<int>> exit_code) {
  Result<platform::StopSignalWatch> watch =
      platform::StopSignalWatch::start([control, folder, exit_code](std::string_view signal) {
        exit_code->store(128 + (signal == "SIGINT" ? SIGINT : SIGTERM));
        control.request_stop(StopCause::Interrupted);
        fmt::print(stderr,
                   "play: {}: stopping once the games in play end (Ctrl-C again ends at once); "
                   "resume with: play --resume {}\n",
                   signal, folder.string());
      });
  if (!watch) {
    fmt::print(stderr, "play: {}; Ctrl-C ends the program where it stands\n", watch.error().to_string());
    return std::nullopt;
  }
  return std::move(*watch);
}

// After the table of an interrupted run: how to go on.
void print_interruption(const std::filesystem::path& folder) {
  fmt::print("the run is unfinished; resume it with: play --resume {}\n", folder.string());
}

// Plays the built tournament with the folder's store attached.
int play(Tournament tournament, const std::filesystem::path& folder, Restored restored) {
  std::shared_ptr<EventBus> bus = tournament.bus;
  auto interrupt_code = std::make_shared<std::atomic<int>>(0);
  std::optional<platform::StopSignalWatch> signals = watch_stop_signals(tournament.control, folder, interrupt_code);
  const bool knockout = tournament.config.format == FormatKind::Knockout;
  Receiver<SharedEvent> events = subscribe_events(*bus);
  // Nothing printed comes from a move: the printer wakes for the other records.
  events.gather_quiet_values();
  Result<EventStore> store = attach_event_store(*bus, folder, tournament.control);
  if (!store) {
    close_event_bus(*bus);
    return run_error(store.error().to_string());
  }
  restored.sprt_pairs = tournament.logged_sprt_pairs;
  restored.sprt_verdict = tournament.logged_verdict;
  std::optional<SprtUpdate> verdict;
  // The printer reads none of the engines' settings: a run of many entries keeps one copy of them.
  TournamentConfig shown = tournament.config;
  shown.engine = std::vector<EngineConfig>();  // a new list: clearing would keep its room
  shown.kibitzer = std::vector<EngineConfig>();
  std::thread progress(print_progress, std::move(events), std::move(shown), std::move(restored), store->health(),
                       std::ref(verdict));
  // What a resume did to the PGN, on its own line.
  tournament.on_pgn_mended = [](const std::string& said) {
    fmt::print("{}\n", said);
    std::fflush(stdout);
  };
  Result<TournamentOutcome> outcome = run_tournament(std::move(tournament));
  close_event_bus(*bus);
  const bool writer_ok = store->wait();
  progress.join();
  signals.reset();
  if (const std::optional<StoreFailure> failure = read_store_failure(store->health())) {
    return run_error(describe_store_failure(*failure));
  }
  if (!writer_ok) return run_error("the event log's writer failed");
  if (!outcome) return run_error(outcome.error().to_string());
  print_standings(*outcome, verdict);
  // A knockout's standings put its champion first.
  if (knockout && outcome->stop_cause == "completed" && !outcome->standings.empty()) {
    fmt::print("winner: {}\n", outcome->standings.front().name);
  }
  if (outcome->stop_cause == kInterruptedStopCause) {
    print_interruption(folder);
    return interrupt_code->load();
  }
  if (!ends_the_run(outcome->stop_cause)) {
    fmt::print(stderr, "play: the run stopped before its end: {}\n", outcome->stop_cause);
    return kStoppedBeforeEnd;
  }
  return 0;
}

// Why a start without --fresh is refused in a folder whose log is not
// finished, and how to go on; nothing when the folder takes a new run. The
// log is replayed as a resume would replay it, so a log a resume refuses
// (one without a valid record among them) gets the same answer here.
Result<std::optional<std::string>> unfinished_refusal(const std::filesystem::path& folder) {
  Result<EventLogState> log = read_event_log_state(folder);
  if (!log) return fail(log.error());
  if (*log != EventLogState::Unfinished) return std::optional<std::string>();
  if (Result<RunReplayState> state = read_run_replay_state(folder); !state) {
    return std::optional<std::string>(
        fmt::format("{} holds an event log that cannot be resumed ({}); --fresh archives it and starts anew",
                    folder.string(), state.error().payload_text()));
  }
  return std::optional<std::string>(fmt::format(
      "{0} holds an unfinished tournament that can still be resumed; continue it with 'play --resume {0}', or "
      "archive its log and start anew with --fresh",
      folder.string()));
}

// A new start, its tournament built and its folder locked.
struct FreshStart {
  Tournament tournament;
  PreparedStart prepared;  // holds the folder's lock while the run lasts
};

// A new start up to its built tournament; nothing, with the exit code in
// `refused`, when it is refused. What the start needs on its way (the
// configuration's text, the copy that config.toml records, the preflight)
// is gone once the run begins: a run of many entries holds them once.
std::optional<FreshStart> start_fresh(const std::filesystem::path& config_path, const std::filesystem::path& folder,
                                      bool fresh, int& refused) {
  Result<std::string> text = platform::read_file(config_path);
  if (!text) {
    refused = run_error(fmt::format("reading {}: {}", config_path.string(), text.error().to_string()));
    return std::nullopt;
  }
  Result<TournamentConfig> config = load_config_text(*text);
  if (!config) {
    refused = run_error(fmt::format("loading {}: {}", config_path.string(), config.error().to_string()));
    return std::nullopt;
  }

  // The folder's config.toml holds what the run reads as absolute paths and
  // what it writes relative to the folder, without `output.dir`: the folder
  // then resumes from any working folder.
  std::error_code cwd_error;
  const std::filesystem::path started_in = std::filesystem::current_path(cwd_error);
  if (cwd_error) {
    refused = run_error(fmt::format("reading the current folder: {}", cwd_error.message()));
    return std::nullopt;
  }
  anchor_input_paths(*config, started_in);
  config->output.dir.reset();
  if (!config->output.pgn) config->output.pgn = "games.pgn";
  const TournamentConfig recorded = *config;
  place_run_outputs(*config, folder);

  TextResult<PreflightRun> checked = checked_start(*config);
  if (!checked) {
    refused = run_error(checked.error());
    return std::nullopt;
  }

  // With the folder locked, before anything in it changes: an unfinished run
  // is refused with the ways on, unless --fresh archives it.
  std::optional<std::string> refusal;
  const auto vet = [&]() -> Result<> {
    Result<std::optional<std::string>> found = unfinished_refusal(folder);
    if (!found) return fail(found.error());
    refusal = std::move(*found);
    if (refusal) return fail(Error::config(*refusal));
    return {};
  };
  auto prepared = prepare_start_folder(folder, *config, recorded, fresh,
                                       fresh ? std::function<Result<>()>() : std::function<Result<>()>(vet));
  if (!prepared) {
    refused = run_error(refusal ? *refusal : prepared.error().error.to_string());
    return std::nullopt;
  }
  Result<Tournament> tournament = start_tournament(std::move(*config), *checked);
  if (!tournament) {
    refused = run_error(tournament.error().to_string());
    return std::nullopt;
  }
  return FreshStart{std::move(*tournament), std::move(*prepared)};
}

int play_fresh(const std::filesystem::path& config_path, const std::filesystem::path& folder, bool fresh) {
  int refused = 0;
  std::optional<FreshStart> start = start_fresh(config_path, folder, fresh, refused);
  if (!start) return refused;
  return play(std::move(start->tournament), folder, Restored{});
}

// Why a resume is refused, and for a log that does not resume how to go on.
std::string resume_refusal(const ResumeFailure& failure, const std::filesystem::path& folder) {
  switch (failure.step) {
    case ResumeStep::Config:
    case ResumeStep::Check:
      return failure.error.payload_text();
    case ResumeStep::Log:
    case ResumeStep::Replay: {
      // How to go on, as a start in the folder would answer: a finished or a
      // missing (or empty) log takes a new start as it is, any other needs --fresh.
      Result<EventLogState> log = read_event_log_state(folder);
      const EventLogState found = log ? *log : EventLogState::Unfinished;
      const std::string_view way_on = found == EventLogState::Finished ? ""
                                      : found == EventLogState::Empty
                                          ? "; 'play CONFIG FOLDER' starts the run anew"
                                          : "; 'play CONFIG FOLDER --fresh' archives the log and starts anew";
      return fmt::format("replaying {}: {}{}", folder.string(), failure.error.payload_text(), way_on);
    }
    case ResumeStep::Resolve:
      return fmt::format("resolving engines in {}: {}", (folder / "config.toml").string(), failure.error.to_string());
    case ResumeStep::Lock:
    case ResumeStep::Participants:
    case ResumeStep::Build:
      break;
  }
  return failure.error.to_string();
}

int play_resume(const std::filesystem::path& folder) {
  tl::expected<PreparedResume, ResumeFailure> prepared = prepare_resume_folder(folder, /*keep_records=*/false);
  if (!prepared) return run_error(resume_refusal(prepared.error(), folder));
  print_warnings(prepared->preflight);
  // A human tournament goes on at the desktop's desk: its configuration is
  // refused here as the engine runner refuses it.
  if (!prepared->tournament) return run_error(validate_engine_config(prepared->config).error().to_string());
  Restored restored;
  for (const auto& [number, game] : prepared->tournament->replayed_games) restored.games.push_back(game);
  restored.byes = std::move(prepared->byes);
  return play(std::move(*prepared->tournament), folder, std::move(restored));
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_broken_pipe_signal();
  std::vector<std::string_view> positional;
  bool fresh = false;
  bool resume = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fmt::print("{}\n", kUsage);
      return 0;
    }
    if (arg == "--version") {
      fmt::print("play (Thandrosil) {}\n", kAppVersion);
      return 0;
    }
    if (arg == "--fresh") {
      fresh = true;
    } else if (arg == "--resume") {
      resume = true;
    } else if (arg.starts_with("-") && arg != "-") {
      return usage_error(fmt::format("unknown option '{}'", arg));
    } else {
      positional.push_back(arg);
    }
  }
  if (resume) {
    if (positional.size() != 1 || fresh) return usage_error("--resume takes the run folder alone");
    return play_resume(std::filesystem::path(positional[0]));
  }
  if (positional.size() != 2) return usage_error("a configuration file and a run folder are needed");
  return play_fresh(std::filesystem::path(positional[0]), std::filesystem::path(positional[1]), fresh);
}
