// One recorded run as seen from one participant, the anchor: its results,
// score with Elo, error margin and likelihood of superiority, the failures
// charged to it, its search speed, the captured hardware and whether the run
// finished. The run comparison (comparison.h) condenses each of its two runs
// into a `RunSummary` and judges the change between them.
//
// The summary is a fold over the run's logged events in log order: a
// `RunAnalysis` takes them one at a time, so a log is read once and never
// held whole. Plain values and pure functions: safe on any thread, one
// analysis per thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/json_object.h"
#include "core/base/result.h"
#include "core/config/config.h"
#include "core/events/event.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// The anchor's game results, from its own point of view.
struct WdlCounts {
  std::uint64_t wins = 0;
  std::uint64_t losses = 0;
  std::uint64_t draws = 0;
  friend bool operator==(const WdlCounts&, const WdlCounts&) = default;
};

// Games whose result names the anchor's side as the side at fault, by reason:
// "time_forfeit"; "engine_crash" or "engine_stall"; "illegal_move" or "protocol_violation".
struct FailureCounts {
  std::uint64_t time_losses = 0;
  std::uint64_t crashes = 0;
  std::uint64_t illegal = 0;
  std::uint64_t total() const;
  friend bool operator==(const FailureCounts&, const FailureCounts&) = default;
};

// The anchor's own timed search reports (moves with nodes and a time above 0).
struct SpeedSummary {
  std::uint64_t nodes = 0;    // summed, held at the largest u64 instead of overflowing
  std::uint64_t time_ms = 0;  // summed, likewise
  std::optional<double> nps;  // nodes · 1000 / time_ms; absent when no time was summed
  std::uint64_t samples = 0;
  std::optional<double> average_depth;  // over the reports with a depth; absent without one
  friend bool operator==(const SpeedSummary&, const SpeedSummary&) = default;
};

// JSON form: keys in field order; "planned_games", "pentanomial" (when
// empty), "nps", "average_depth", "hardware", "stop_cause", "started_ms" and
// "updated_ms" left out when absent.
struct RunSummary {
  std::filesystem::path run_dir;  // as the caller gave it
  std::string event_name;
  std::string format;
  std::vector<std::string> participants;  // of the log's first tournament_started; may be empty
  std::string anchor;
  std::uint64_t seed = 0;
  std::optional<std::uint64_t> planned_games;
  std::uint64_t games = 0;  // wins + losses + draws
  WdlCounts wdl;
  double score = 0.5;      // the anchor's points per game, 0 to 1
  double elo = 0.0;        // implied by the score, within about ±3600
  double elo_error = 0.0;  // half-width of the 95% interval of `elo`
  double los = 0.5;        // likelihood of superiority, 0 to 1
  // Pairs in which the anchor scored 0, ½, 1, 1½ and 2 points; empty when no pair was counted.
  std::vector<std::uint64_t> pentanomial;
  FailureCounts failures;
  SpeedSummary speed;
  std::optional<HardwareProfile> hardware;  // of the last run_environment_captured
  bool finished = false;                    // the log holds a tournament_finished
  std::optional<std::string> stop_cause;    // that event's stop cause
  std::optional<std::int64_t> started_ms;   // wall_ms of the first logged event
  std::optional<std::int64_t> updated_ms;   // wall_ms of the last
  friend bool operator==(const RunSummary&, const RunSummary&) = default;
};

// The fold behind `analyze_run`: feed every logged event in log order, then
// take the summary (as often as wanted: it is made afresh each time).
class RunAnalysis {
 public:
  // Starts from the configuration: its event name (else "Tournament"), format
  // text and seed (else 0).
  RunAnalysis(std::filesystem::path run_dir, const TournamentConfig& config, std::string anchor);

  // Takes the next event. Errors: the configuration error "anchor '{}' is not
  // present in {}" (the anchor, the run folder) when the log's first
  // tournament_started lists participants without the anchor; every later
  // call then returns it again and counts nothing.
  Result<> add(const LoggedEvent& record);

  // The summary of what was added so far, with its statistics.
  RunSummary summary() const;

 private:
  RunSummary summary_;
  bool seen_start_ = false;
  std::optional<Error> failure_;
  std::unordered_map<std::uint64_t, Side> anchor_games_;  // the anchor's games in progress
  std::array<std::uint64_t, 5> pairs_{};
  std::uint64_t pair_count_ = 0;
  std::uint64_t depth_sum_ = 0;
  std::uint64_t depth_count_ = 0;
};

// ---------------------------------------------------------------------------
// Operations

// The summary of one run's events (in log order) for the anchor. Errors: as
// `RunAnalysis::add`.
Result<RunSummary> analyze_run(const std::filesystem::path& run_dir, const TournamentConfig& config,
                               const std::vector<LoggedEvent>& events, std::string_view anchor);

// The standard error of the anchor's points per game: from the pentanomial
// counts when there are any, else from the results (divided by at least one game).
double score_standard_error(const RunSummary& summary);

// The summary's JSON object, the folder and anchor made valid UTF-8 (invalid
// bytes become U+FFFD). Fails only on a number that is not finite,
// which the analysis never makes.
TextResult<> write_run_summary(std::string& out, const RunSummary& summary);

}  // namespace thandrosil
