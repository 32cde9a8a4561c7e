// Helpers of the run-loop and end-to-end tests: configurations of pellmora
// engines, a run played on its own thread with its event log in a folder and
// its events watched as they come, and the PGN read back through pgn-extract.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config/config_text.h"
#include "core/events/bus.h"
#include "core/events/replay.h"
#include "core/events/store.h"
#include "core/tournament/run_loop.h"
#include "core/tournament/tournament.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"

namespace thandrosil::testing {

// A pellmora entry of a configuration: its name, seed and any further switches
// and keys. Moves come at once (`--delay-ms 0`), so games are quick.
inline std::string pellmora_engine(std::string_view name, std::uint64_t seed, std::string_view switches = "",
                                   std::string_view keys = "") {
  std::string args = fmt::format("\"--name\", \"{}\", \"--seed\", \"{}\", \"--delay-ms\", \"0\"", name, seed);
  if (!switches.empty()) args += fmt::format(", {}", switches);
  return fmt::format("[[engine]]\nname = \"{}\"\ncmd = \"{}\"\nargs = [{}]\n{}\n", name, pellmora_path(), args, keys);
}

// The settings every test run shares: a clock no loaded machine flags, engine
// starts with the tests' patience, and adjudication that keeps the games
// short. Tables only: they follow the top-level keys and the engines.
inline std::string quick_games(std::string_view folder) {
  return fmt::format(
      "[each]\ntc = \"60+1\"\nstart-timeout = {1}\n"
      "[draw]\nmovenumber = 20\nmovecount = 4\nscore = 30\n"
      "[resign]\nmovecount = 3\nscore = 600\n"
      "[output]\ndir = \"{0}\"\npgn = \"{0}/games.pgn\"\n",
      folder, kPatienceMs);
}

inline TournamentConfig parse_config(std::string_view text) {
  Result<TournamentConfig> config = load_config_text(text);
  EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().to_string()) << "\n" << text;
  return config.value_or(TournamentConfig{});
}

// One run on its own thread, its log in `folder`, its events seen by the test
// as they come.
class LiveRun {
 public:
  // `hooks` put a failing device under the log.
  LiveRun(Tournament tournament, const std::filesystem::path& folder, StoreHooks hooks = {})
      : bus_(tournament.bus),
        control(tournament.control),
        events_(subscribe_events(*bus_)),
        store_(attach_event_store(*bus_, folder, control, std::move(hooks))),
        tournament_(std::move(tournament)) {
    EXPECT_TRUE(store_.has_value()) << (store_ ? "" : store_.error().to_string());
  }
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;
  ~LiveRun() {
    if (thread_.joinable()) (void)finish();
  }

  void start() {
    thread_ = std::thread([this] { outcome_.emplace(run_tournament(std::move(tournament_))); });
  }

  // Waits for an event for which `wanted` holds, among those seen so far or
  // those still to come; false when the run's events ended without one.
  bool wait_for(const std::function<bool(const Event&)>& wanted) {
    for (std::size_t i = 0; i < seen_.size(); ++i) {
      if (wanted(seen_[i].event)) return true;
    }
    return wait_for_next(wanted);
  }
  // The same, among those still to come only, for at most `timeout`.
  bool wait_for_next(const std::function<bool(const Event&)>& wanted,
                     std::chrono::milliseconds timeout = std::chrono::minutes(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      Received<SharedEvent> got = events_.recv_for(std::chrono::milliseconds(200));
      if (got.status == RecvStatus::Closed) return false;
      if (got.status != RecvStatus::Value) continue;
      seen_.push_back(**got.value);
      if (wanted(seen_.back().event)) return true;
    }
    return false;
  }

  // The log's recorded failure, once `finish` has waited for its writer.
  std::optional<StoreFailure> store_failure() const {
    return store_ ? read_store_failure(store_->health()) : std::nullopt;
  }

  // Joins the run, closes its bus and waits for its log; the run's result.
  Result<TournamentOutcome> finish() {
    if (thread_.joinable()) thread_.join();
    close_event_bus(*bus_);
    for (auto got = events_.recv(); got; got = events_.recv()) seen_.push_back(**got);
    if (store_) {
      EXPECT_TRUE(store_->wait());
    }
    if (!outcome_) return fail(Error::config("the run was never started"));
    return std::move(*outcome_);
  }

  // Every event seen so far, in order.
  const std::vector<LoggedEvent>& seen() const { return seen_; }
  template <typename Kind>
  std::vector<Kind> seen_of() const {
    std::vector<Kind> out;
    for (const LoggedEvent& record : seen_) {
      if (const Kind* kind = std::get_if<Kind>(&record.event)) out.push_back(*kind);
    }
    return out;
  }

 private:
  std::shared_ptr<EventBus> bus_;

 public:
  ControlHandle control;

 private:
  Receiver<SharedEvent> events_;
  Result<EventStore> store_;
  Tournament tournament_;
  std::thread thread_;
  std::optional<Result<TournamentOutcome>> outcome_;
  std::vector<LoggedEvent> seen_;
};

template <typename Kind>
bool is(const Event& event) {
  return std::holds_alternative<Kind>(event);
}

// The run of a configuration from start to end.
inline Result<TournamentOutcome> run_to_end(const TournamentConfig& config, const std::filesystem::path& folder,
                                            std::vector<LoggedEvent>* events = nullptr) {
  Result<Tournament> tournament = new_tournament(config);
  if (!tournament) return fail(tournament.error());
  LiveRun run(std::move(*tournament), folder);
  run.start();
  Result<TournamentOutcome> outcome = run.finish();
  if (events) *events = run.seen();
  return outcome;
}

// One game of a PGN file as pgn-extract reads it back.
struct ReadBackGame {
  std::map<std::string, std::string> tags;
  std::string moves;  // UCI moves and the result, one space apart
};

// The games of the file, read by pgn-extract (checking every move); none with
// a test failure when the tool complains. Skips nothing: callers check
// `find_tool` first.
inline std::vector<ReadBackGame> read_back_pgn(const std::filesystem::path& pgn, const std::filesystem::path& work) {
  const std::optional<std::filesystem::path> tool = find_tool("pgn-extract");
  if (!tool) return {};
  const std::filesystem::path out = work / "readback.pgn";
  const std::filesystem::path log = work / "readback.log";
  const std::string command = fmt::format("'{}' -s -Wuci -C -N -V -w 100000 -o '{}' -l '{}' '{}'", tool->string(),
                                          out.string(), log.string(), pgn.string());
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(read_file(log), "");
  std::vector<ReadBackGame> games;
  bool in_tags = false;
  for (const std::string& line : read_lines(out)) {
    if (line.starts_with("[")) {
      if (!in_tags) games.emplace_back();
      in_tags = true;
      const std::size_t space = line.find(' ');
      const std::size_t open = line.find('"');
      const std::size_t close = line.rfind('"');
      if (space != std::string::npos && open != std::string::npos && close > open) {
        games.back().tags[line.substr(1, space - 1)] = line.substr(open + 1, close - open - 1);
      }
    } else if (!line.empty() && !games.empty()) {
      in_tags = false;
      if (!games.back().moves.empty()) games.back().moves += ' ';
      games.back().moves += line;
    } else {
      in_tags = false;
    }
  }
  return games;
}

// Points per engine from the Result tags of the games (a draw half each).
inline std::map<std::string, double> points_of_games(const std::vector<ReadBackGame>& games) {
  std::map<std::string, double> points;
  for (const ReadBackGame& game : games) {
    const std::string& white = game.tags.at("White");
    const std::string& black = game.tags.at("Black");
    const std::string& result = game.tags.at("Result");
    points[white] += result == "1-0" ? 1.0 : result == "1/2-1/2" ? 0.5 : 0.0;
    points[black] += result == "0-1" ? 1.0 : result == "1/2-1/2" ? 0.5 : 0.0;
  }
  return points;
}

}  // namespace thandrosil::testing
