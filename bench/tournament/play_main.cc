// play CONFIG FOLDER [--fresh] | play --resume FOLDER
//
// The developer's way to play a configuration file through the runner: the
// run goes into FOLDER, which ends up holding the configuration as played
// (config.toml), the event log (events.jsonl) and the PGN (games.pgn unless
// the configuration names another file; relative output paths are taken
// inside the folder). A folder that holds an unfinished run is refused unless
// --fresh archives its log; --resume continues that run from its log, with
// nothing finished played again. One line per finished game goes to standard
// output as the games end, then the final standings. Killing the program at
// any moment leaves a run that --resume continues.
//
// Exit codes: 0 when the run finished, 1 when it failed, 2 for a bad command line.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/config/config_text.h"
#include "core/events/bus.h"
#include "core/events/run_dir.h"
#include "core/events/store.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/tournament/resume.h"
#include "core/tournament/run_loop.h"
#include "core/tournament/tournament.h"

namespace {

using namespace thandrosil;

constexpr std::string_view kUsage =
    "usage: play CONFIG FOLDER [--fresh]   play the configuration file into the run folder\n"
    "       play --resume FOLDER           continue the unfinished run in the folder";

int usage_error(std::string_view message) {
  fmt::print(stderr, "play: {}\n{}\n", message, kUsage);
  return 2;
}

int run_error(std::string_view message) {
  fmt::print(stderr, "play: {}\n", message);
  return 1;
}

// Output paths of the configuration that are relative are taken inside the run folder.
void place_outputs(TournamentConfig& config, const std::filesystem::path& folder) {
  config.output.dir = folder.string();
  if (!config.output.pgn) config.output.pgn = "games.pgn";
  for (std::optional<std::string>* path : {&config.output.pgn, &config.output.epd}) {
    if (*path && **path != "-" && std::filesystem::path(**path).is_relative()) {
      **path = (folder / **path).string();
    }
  }
}

// config.toml in the folder, replaced as a whole.
Result<void> write_config(const TournamentConfig& config, const std::filesystem::path& folder) {
  Result<std::string> text = save_config_text(config);
  if (!text) return fail(text.error());
  const std::filesystem::path temporary = folder / "config.toml.tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << *text;
    out.flush();
    if (!out) return fail(Error::io(IoError::with_message(IoKind::Other, "writing " + temporary.string())));
  }
  return platform::rename_and_sync(temporary, folder / "config.toml");
}

// One line per finished game, as the games end.
void print_progress(Receiver<SharedEvent> events, std::uint64_t restored) {
  std::optional<std::uint64_t> planned;
  std::uint64_t finished = restored;
  while (std::optional<SharedEvent> record = events.recv()) {
    const Event& event = (*record)->event;
    if (const auto* started = std::get_if<TournamentStarted>(&event)) {
      planned = started->planned_games;
      fmt::print("{}: {} ({}), seed {}\n", started->name, fmt::join(started->participants, ", "), started->format,
                 started->seed);
      if (restored > 0) fmt::print("{} finished game(s) restored from events.jsonl\n", restored);
    } else if (const auto* ended = std::get_if<GameEnded>(&event)) {
      ++finished;
      const std::string count = planned ? fmt::format("{}/{}", finished, *planned) : fmt::format("{}", finished);
      fmt::print("[{}] game {}: {} - {} {} ({}, {} plies)\n", count, ended->game, ended->white, ended->black,
                 result_token(ended->result.outcome), describe_game_result(ended->result), ended->plies);
    } else if (const auto* action = std::get_if<OperatorAction>(&event)) {
      fmt::print("{}: {}\n", action->action, action->reason);
    } else if (const auto* sprt = std::get_if<SprtUpdate>(&event)) {
      fmt::print("SPRT after {} games: LLR {:.2f} ({:.2f}, {:.2f})\n", sprt->games, sprt->llr, sprt->lower,
                 sprt->upper);
    }
    std::fflush(stdout);
  }
}

void print_standings(const TournamentOutcome& outcome) {
  fmt::print("\nstopped: {}, {} game(s)\n", outcome.stop_cause, outcome.games_booked);
  fmt::print("{:>4}  {:<24} {:>7} {:>6} {:>5} {:>5} {:>5} {:>7}\n", "rank", "engine", "points", "games", "won",
             "lost", "drawn", "elo");
  for (const StandingRow& row : outcome.standings) {
    const std::string elo = row.elo ? fmt::format("{:.0f}", *row.elo) : "";
    fmt::print("{:>3}{} {:<24} {:>7.1f} {:>6} {:>5} {:>5} {:>5} {:>7}\n", row.rank, row.shared_rank ? "=" : " ",
               row.name, row.points, row.games, row.wins, row.losses, row.draws, elo);
  }
  const PentanomialCounts& p = outcome.pentanomial;
  if (p.pairs() > 0) {
    fmt::print("pentanomial {} {} {} {} {}\n", p.counts[0], p.counts[1], p.counts[2], p.counts[3], p.counts[4]);
  }
}

// Plays the built tournament with the folder's store attached.
int play(Tournament tournament, const std::filesystem::path& folder, std::uint64_t restored) {
  std::shared_ptr<EventBus> bus = tournament.bus;
  const bool knockout = tournament.config.format == FormatKind::Knockout;
  std::thread progress(print_progress, subscribe_events(*bus), restored);
  Result<EventStore> store = attach_event_store(*bus, folder, tournament.control);
  if (!store) {
    close_event_bus(*bus);
    progress.join();
    return run_error(store.error().to_string());
  }
  Result<TournamentOutcome> outcome = run_tournament(std::move(tournament));
  close_event_bus(*bus);
  const bool writer_ok = store->wait();
  progress.join();
  if (const std::optional<StoreFailure> failure = read_store_failure(store->health())) {
    return run_error(describe_store_failure(*failure));
  }
  if (!writer_ok) return run_error("the event log's writer failed");
  if (!outcome) return run_error(outcome.error().to_string());
  print_standings(*outcome);
  // A knockout's standings put its champion first.
  if (knockout && outcome->stop_cause == "completed" && !outcome->standings.empty()) {
    fmt::print("winner: {}\n", outcome->standings.front().name);
  }
  return 0;
}

int play_fresh(const std::filesystem::path& config_path, const std::filesystem::path& folder, bool fresh) {
  Result<std::string> text = platform::read_file(config_path);
  if (!text) return run_error(fmt::format("reading {}: {}", config_path.string(), text.error().to_string()));
  Result<TournamentConfig> config = load_config_text(*text);
  if (!config) return run_error(fmt::format("loading {}: {}", config_path.string(), config.error().to_string()));
  place_outputs(*config, folder);

  Result<OutputLock> lock = lock_output_dir(folder);
  if (!lock) return run_error(lock.error().to_string());
  if (auto prepared = prepare_output_dir(folder, config->output.keep_logs, fresh); !prepared) {
    return run_error(prepared.error().to_string());
  }
  if (auto written = write_config(*config, folder); !written) return run_error(written.error().to_string());
  Result<Tournament> tournament = new_tournament(std::move(*config));
  if (!tournament) return run_error(tournament.error().to_string());
  return play(std::move(*tournament), folder, 0);
}

int play_resume(const std::filesystem::path& folder) {
  const std::filesystem::path config_path = folder / "config.toml";
  Result<std::string> text = platform::read_file(config_path);
  if (!text) return run_error(fmt::format("loading {}: {}", config_path.string(), text.error().to_string()));
  Result<TournamentConfig> config = load_config_text(*text);
  if (!config) return run_error(fmt::format("loading {}: {}", config_path.string(), config.error().to_string()));

  Result<OutputLock> lock = lock_output_dir(folder);
  if (!lock) return run_error(lock.error().to_string());
  Result<RunReplayState> state = read_run_replay_state(folder);
  if (!state) return run_error(fmt::format("replaying {}: {}", folder.string(), state.error().payload_text()));
  Result<Tournament> tournament = resume_tournament(std::move(*config), *state, folder);
  if (!tournament) return run_error(tournament.error().to_string());
  return play(std::move(*tournament), folder, state->games.size());
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_broken_pipe_signal();
  std::vector<std::string_view> positional;
  bool fresh = false;
  bool resume = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--fresh") {
      fresh = true;
    } else if (arg == "--resume") {
      resume = true;
    } else if (arg.starts_with("--")) {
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
