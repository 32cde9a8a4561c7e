/*
 * Folds a run's logged events into running totals for one participant, the anchor, then derives
 * statistics and writes the result as JSON. `analyze_run` feeds `RunAnalysis::add` one event at a
 * time, and `summary` computes the score, Elo and rates on a copy, so adding can go on afterwards.
 * Events must come in log order: a game's start records which side the anchor plays, and its moves
 * are matched against that. The `visit_fields` tables name the JSON keys of the nested count
 * records that `write_run_summary` puts out.
 */
#include "core/events/run_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base/json_fields.h"
#include "core/base/path_text.h"
#include "core/base/result.h"
#include "core/base/saturating.h"
#include "core/base/utf8.h"
#include "core/config/enums.h"
#include "core/pairing/ratings.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Key tables of the summary's JSON form (keys and order are the interface's)

template <json::RecordOf<WdlCounts> R, typename V>
void visit_fields(R& c, V&& v) {
  v("wins", c.wins);
  v("losses", c.losses);
  v("draws", c.draws);
}

template <json::RecordOf<FailureCounts> R, typename V>
void visit_fields(R& c, V&& v) {
  v("time_losses", c.time_losses);
  v("crashes", c.crashes);
  v("illegal", c.illegal);
}

template <json::RecordOf<SpeedSummary> R, typename V>
void visit_fields(R& s, V&& v) {
  v("nodes", s.nodes);
  v("time_ms", s.time_ms);
  v("nps", s.nps, json::kOmitted);
  v("samples", s.samples);
  v("average_depth", s.average_depth, json::kOmitted);
}

template <>
struct json::RecordName<WdlCounts> {
  static constexpr std::string_view value = "WdlCounts";
};
template <>
struct json::RecordName<FailureCounts> {
  static constexpr std::string_view value = "FailureCounts";
};
template <>
struct json::RecordName<SpeedSummary> {
  static constexpr std::string_view value = "SpeedSummary";
};

namespace {

// The anchor's side in a game of `white` against `black`, if it plays.
std::optional<Side> side_of(std::string_view anchor, const std::string& white, const std::string& black) {
  // White is tested first, so a game whose two names both equal the anchor counts as played with
  // White.
  if (anchor == white) return Side::White;
  if (anchor == black) return Side::Black;
  return std::nullopt;
}

// The pentanomial bin of a pair's points: doubled, rounded half away from
// zero, held to 0..4; a value that is no number is bin 0.
std::size_t pair_bin(double points) {
  // `std::clamp` would pass a NaN through, and converting it to an integer is undefined.
  if (std::isnan(points)) return 0;
  const double doubled = std::round(points * 2.0);
  // Clamping comes before the cast, so a negative or huge value is never converted, and the result
  // always indexes the five bins: 1.5 points double to 3.0 and give bin 3, while 2.7 round to 5.0
  // and are held to 4.
  return static_cast<std::size_t>(std::clamp(doubled, 0.0, 4.0));
}

// The pair counts of a summary that has them (five, as `summary` fills them).
PentanomialCounts pair_counts(const RunSummary& s) {
  PentanomialCounts counts;
  // Copies no more than the shorter side holds, so a hand-made summary with another number of bins
  // neither overruns nor is read past its end.
  std::copy_n(s.pentanomial.begin(), std::min(s.pentanomial.size(), counts.counts.size()), counts.counts.begin());
  return counts;
}

// Both `summary` and `score_standard_error` come through here, so the score and its error rest on
// the same counts. Pair counts take precedence over single results as soon as there are any.
ScoreSpread spread_of(const RunSummary& s) {
  if (s.pentanomial.empty()) return trinomial_spread(s.wdl.wins, s.wdl.draws, s.wdl.losses);
  return pentanomial_spread(pair_counts(s));
}

}  // namespace

std::uint64_t FailureCounts::total() const { return saturating_add(saturating_add(time_losses, crashes), illegal); }

// These values are fallbacks: every tournament start in the log overwrites the name, format and
// seed.
RunAnalysis::RunAnalysis(std::filesystem::path run_dir, const TournamentConfig& config, std::string anchor) {
  summary_.run_dir = std::move(run_dir);
  summary_.event_name = config.event.value_or("Tournament");
  summary_.format = std::string(to_text(config.format));
  summary_.seed = config.seed.value_or(0);
  summary_.anchor = std::move(anchor);
}

Result<> RunAnalysis::add(const LoggedEvent& record) {
  if (failure_) return fail(*failure_);
  if (!summary_.started_ms) summary_.started_ms = record.wall_ms;
  summary_.updated_ms = record.wall_ms;
  const std::string& anchor = summary_.anchor;

  if (const auto* e = std::get_if<TournamentStarted>(&record.event)) {
    // Only the first start sets the participants and checks the anchor; an empty list skips the
    // check. Later starts still refresh the fields below.
    if (!seen_start_) {
      seen_start_ = true;
      summary_.participants = e->participants;
      if (!e->participants.empty() &&
          std::find(e->participants.begin(), e->participants.end(), anchor) == e->participants.end()) {
        failure_ = Error::config(fmt::format("anchor '{}' is not present in {}", anchor, summary_.run_dir.string()));
        return fail(*failure_);
      }
    }
    summary_.event_name = e->name;
    summary_.format = e->format;
    summary_.seed = e->seed;
    summary_.planned_games = e->planned_games;
  } else if (const auto* env = std::get_if<RunEnvironmentCaptured>(&record.event)) {
    summary_.hardware = env->hardware;
  } else if (const auto* start = std::get_if<GameStarted>(&record.event)) {
    // Games without the anchor are not entered, so their moves find no entry and are dropped.
    if (auto side = side_of(anchor, start->white, start->black)) anchor_games_[start->game] = *side;
  } else if (const auto* move = std::get_if<MovePlayed>(&record.event)) {
    if (!move->eval || anchor_games_.empty()) return {};
    const auto game = anchor_games_.find(move->game);
    if (game == anchor_games_.end() || game->second != move->side) return {};
    const EvalInfo& eval = *move->eval;
    // Nodes and time are summed only together, so the rate never divides the nodes of one set of
    // moves by the time of another.
    if (eval.nodes && eval.time_ms && *eval.time_ms > 0) {
      summary_.speed.nodes = saturating_add(summary_.speed.nodes, *eval.nodes);
      summary_.speed.time_ms = saturating_add(summary_.speed.time_ms, *eval.time_ms);
      ++summary_.speed.samples;
    }
    // Depth is counted apart from the timed samples: a report with a depth but no nodes still
    // enters the average.
    if (eval.depth) {
      depth_sum_ = saturating_add(depth_sum_, *eval.depth);
      ++depth_count_;
    }
  } else if (const auto* end = std::get_if<GameEnded>(&record.event)) {
    const GameResult& result = end->result;
    if (result.reason == TerminationReason::Voided) return {};
    // The side comes from the names in this event, not from `anchor_games_`, so a result counts
    // even if the game's start was never added.
    const auto side = side_of(anchor, end->white, end->black);
    if (!side) return {};
    switch (result.outcome) {
      case GameOutcome::WhiteWins:
      case GameOutcome::BlackWins: {
        const Side winner = result.outcome == GameOutcome::WhiteWins ? Side::White : Side::Black;
        ++(winner == *side ? summary_.wdl.wins : summary_.wdl.losses);
        break;
      }
      case GameOutcome::Draw:
        ++summary_.wdl.draws;
        break;
      // Adds to no result and so not to `games`, but a fault can still be charged below.
      case GameOutcome::Unterminated:
        break;
    }
    if (result.loser_at_fault == side) {
      switch (result.reason) {
        case TerminationReason::TimeForfeit:
          ++summary_.failures.time_losses;
          break;
        case TerminationReason::EngineCrash:
        case TerminationReason::EngineStall:
          ++summary_.failures.crashes;
          break;
        case TerminationReason::IllegalMove:
        case TerminationReason::ProtocolViolation:
          ++summary_.failures.illegal;
          break;
        // Any other reason charges no failure; a loss counted above stays.
        default:
          break;
      }
    }
    // Keeps the map to games in progress; later moves under this number are ignored.
    anchor_games_.erase(end->game);
  } else if (const auto* pair = std::get_if<PairCompleted>(&record.event)) {
    double points = 0.0;
    if (anchor == pair->first_white) {
      points = pair->points_first;
    } else if (anchor == pair->other) {
      // A pair is worth 2 points: if the first side took 0.5, the anchor as the other has 1.5,
      // which is bin 3.
      points = 2.0 - pair->points_first;
    } else {
      return {};
    }
    ++pairs_[pair_bin(points)];
    ++pair_count_;
  } else if (const auto* finished = std::get_if<TournamentFinished>(&record.event)) {
    summary_.finished = true;
    summary_.stop_cause = finished->stop_cause;
  }
  return {};
}

RunSummary RunAnalysis::summary() const {
  RunSummary s = summary_;
  s.games = s.wdl.wins + s.wdl.losses + s.wdl.draws;
  // Must precede `spread_of`, which picks its method by whether this list is empty.
  if (pair_count_ > 0) s.pentanomial.assign(pairs_.begin(), pairs_.end());
  const ScoreSpread spread = spread_of(s);
  // Once a pair is counted, the score comes from the pairs alone: games outside a completed pair
  // still show in `wdl` and `games` but do not move the score or Elo.
  s.score = spread.score;
  s.los = spread_los(spread);
  s.elo = score_elo(s.score);
  s.elo_error = spread_elo_error(spread);
  if (s.speed.time_ms > 0) {
    // Converting before multiplying keeps a large node sum from overflowing: 3,000,000 nodes in
    // 1,500 ms give 2,000,000 per second.
    s.speed.nps = static_cast<double>(s.speed.nodes) * 1000.0 / static_cast<double>(s.speed.time_ms);
  }
  if (depth_count_ > 0) s.speed.average_depth = static_cast<double>(depth_sum_) / static_cast<double>(depth_count_);
  return s;
}

Result<RunSummary> analyze_run(const std::filesystem::path& run_dir, const TournamentConfig& config,
                               const std::vector<LoggedEvent>& events, std::string_view anchor) {
  RunAnalysis analysis(run_dir, config, std::string(anchor));
  for (const LoggedEvent& record : events) {
    // The first error ends the run through the events, and no partial summary is returned.
    if (auto added = analysis.add(record); !added) return fail(added.error());
  }
  return analysis.summary();
}

// Recomputed from the counts in the summary; its stored `score` and `elo_error` are not read.
double score_standard_error(const RunSummary& summary) { return spread_of(summary).standard_error; }

TextResult<> write_run_summary(std::string& out, const RunSummary& s) {
  json::ObjectWriter w(out);
  // A folder's name may hold any bytes; the interface's JSON must be UTF-8.
  w.text("run_dir", path_text(s.run_dir));
  w.text("event_name", s.event_name);
  w.text("format", s.format);
  w.list("participants", s.participants,
         [](std::string& text, const std::string& name) { json::write_string(text, name); });
  w.text("anchor", repair_utf8(s.anchor));
  w.unsigned_number("seed", s.seed);
  w.present("planned_games", s.planned_games,
            [](std::string& text, std::uint64_t n) { json::write_unsigned(text, n); });
  w.unsigned_number("games", s.games);
  w.nested("wdl", json::write_record(w.key("wdl"), s.wdl));
  w.number("score", s.score);
  w.number("elo", s.elo);
  w.number("elo_error", s.elo_error);
  w.number("los", s.los);
  if (!s.pentanomial.empty()) {
    w.list("pentanomial", s.pentanomial, [](std::string& text, std::uint64_t n) { json::write_unsigned(text, n); });
  }
  w.nested("failures", json::write_record(w.key("failures"), s.failures));
  w.nested("speed", json::write_record(w.key("speed"), s.speed));
  w.present("hardware", s.hardware,
            [](std::string& text, const HardwareProfile& p) { serialize_hardware_profile(p, text); });
  w.boolean("finished", s.finished);
  w.present("stop_cause", s.stop_cause,
            [](std::string& text, const std::string& cause) { json::write_string(text, cause); });
  w.present("started_ms", s.started_ms, [](std::string& text, std::int64_t ms) { json::write_signed(text, ms); });
  w.present("updated_ms", s.updated_ms, [](std::string& text, std::int64_t ms) { json::write_signed(text, ms); });
  return w.close();
}

}  // namespace thandrosil
