// Recorded run folders for the comparison tests: a config.toml and an
// events.jsonl whose lines come from the log's own line writer
// (`serialize_logged_event`, what the event store appends), built from a few
// calls that read like the run they record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/events/event.h"
#include "tests/support/files.h"

namespace thandrosil::testing_support {

// A search report with a timed node count and a depth.
inline EvalInfo timed_eval(std::uint64_t nodes, std::uint64_t time_ms, std::uint32_t depth = 12) {
  EvalInfo eval;
  eval.score_cp = 10;
  eval.depth = depth;
  eval.nodes = nodes;
  eval.time_ms = time_ms;
  return eval;
}

inline GameResult result_of(GameOutcome outcome, TerminationReason reason,
                            std::optional<Side> at_fault = std::nullopt) {
  return GameResult{outcome, reason, at_fault, std::nullopt};
}
inline GameResult white_mates() { return result_of(GameOutcome::WhiteWins, TerminationReason::Checkmate); }
inline GameResult black_mates() { return result_of(GameOutcome::BlackWins, TerminationReason::Checkmate); }
inline GameResult repetition_draw() { return result_of(GameOutcome::Draw, TerminationReason::Repetition); }

// The events of one run, numbered from 0 with wall times one second apart.
class RunLog {
 public:
  static constexpr std::int64_t kFirstWallMs = 1'765'000'000'000;

  void add(Event event) {
    const std::uint64_t seq = records_.size();
    records_.push_back(
        LoggedEvent{seq, seq * 1000, kFirstWallMs + static_cast<std::int64_t>(seq) * 1000, std::move(event)});
  }
  void start(std::vector<std::string> participants, std::string name = "Nightly", std::uint64_t seed = 7,
             std::string format = "round-robin", std::optional<std::uint64_t> planned = 20) {
    add(TournamentStarted{std::move(name), std::move(participants), seed, std::move(format), planned});
  }
  void hardware(std::string fingerprint = "hw-v1-00000000000000aa") {
    HardwareProfile profile{"linux", "x86_64", 8, 16384, "Test CPU", std::move(fingerprint)};
    ResourcePlan plan;
    add(RunEnvironmentCaptured{profile, plan});
  }
  // One game: started, `moves` full moves whose reports are `white_eval`
  // and `black_eval` (none when absent), ended with `result`. Its number.
  std::uint64_t game(const std::string& white, const std::string& black, GameResult result, int moves = 0,
                     std::optional<EvalInfo> white_eval = std::nullopt,
                     std::optional<EvalInfo> black_eval = std::nullopt) {
    const std::uint64_t number = next_game_++;
    add(GameStarted{number, 1, number / 2, white, black, std::nullopt, std::nullopt, false});
    std::uint32_t ply = 0;
    for (int i = 0; i < moves; ++i) {
      add(move(number, ++ply, Side::White, white_eval));
      add(move(number, ++ply, Side::Black, black_eval));
    }
    add(GameEnded{.game = number,
                  .round = 1,
                  .pair = number / 2,
                  .white = white,
                  .black = black,
                  .result = std::move(result),
                  .plies = ply,
                  .final_fen = "8/8/8/8/8/8/8/8 w - - 0 1"});
    return number;
  }
  void pair(const std::string& first_white, const std::string& other, double points_first) {
    add(PairCompleted{next_pair_++, first_white, other, points_first});
  }
  void finish(std::string cause = "completed") { add(TournamentFinished{{}, std::move(cause), {}}); }

  const std::vector<LoggedEvent>& records() const { return records_; }

  // The log's text: one line per record, each ended by a line feed.
  std::string text() const {
    std::string out;
    for (const LoggedEvent& record : records_) {
      std::string line;
      EXPECT_TRUE(serialize_logged_event(record, line));
      out += line + "\n";
    }
    return out;
  }

 private:
  static MovePlayed move(std::uint64_t game, std::uint32_t ply, Side side, const std::optional<EvalInfo>& eval) {
    return MovePlayed{.game = game,
                      .ply = ply,
                      .side = side,
                      .uci = "e2e4",
                      .san = "e4",
                      .ms_used = 100,
                      .clock_ms = 60000,
                      .eval = eval,
                      .book = false,
                      .fen = "8/8/8/8/8/8/8/8 w - - 0 1"};
  }

  std::vector<LoggedEvent> records_;
  std::uint64_t next_game_ = 1;
  std::uint64_t next_pair_ = 0;
};

// A configuration of two engines, "anchor" and "rival"; `extra` is appended.
inline std::string two_engine_config(const std::string& extra = "") {
  return "event = \"Nightly\"\nformat = \"round-robin\"\nseed = 7\n"
         "[[engine]]\nname = \"anchor\"\ncmd = \"pellmora\"\n"
         "[[engine]]\nname = \"rival\"\ncmd = \"pellmora\"\n" +
         extra;
}

// Writes a run folder `name` under `root`: its config.toml and events.jsonl. Its path.
inline std::filesystem::path write_run(const std::filesystem::path& root, const std::string& name,
                                       const std::string& config_toml, const std::string& log_text) {
  const std::filesystem::path dir = root / name;
  std::filesystem::create_directories(dir);
  testing::write_file(dir / "config.toml", config_toml);
  testing::write_file(dir / "events.jsonl", log_text);
  return dir;
}

}  // namespace thandrosil::testing_support
