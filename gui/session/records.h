// The records of the session's live picture — the game in play with its
// evaluation points and principal variations, the summary of a finished game,
// incidents, the SPRT state, the two-engine statistics, the record of a failed
// event-log write and the whole live snapshot — and their two JSON forms.
//
// Every record has two writers with the same keys and null rules:
// - the text form (`write_…`): compact JSON, keys in declaration order, what a
//   command answers to the interface;
// - the value form (`…_to_value`): a JSON value whose objects hold their keys
//   sorted by bytes, what the spectator server sends.
// Both write a number that is not finite (NaN, an infinity) as null, and a
// path as text with its invalid UTF-8 sequences shown as U+FFFD, so neither
// form can fail. Keys, their order and the null-versus-omitted rules reach the
// interface and the spectator page (doc/live-snapshot.md): never change them.
//
// Plain values owned by their holder; the functions are pure: any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_text.h"
#include "core/engine/eval_info.h"
#include "core/desk/human.h"
#include "core/desk/human_standings.h"
#include "core/records/results.h"
#include "core/records/standings.h"
#include "core/tournament/preflight.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types (fields in declaration order, which is the order of the JSON keys;
// "null" and "omitted" say how an absent value is written)

// One move's evaluation in a live game's series.
struct EvalPoint {
  Side side = Side::White;                  // the side that moved
  std::optional<std::int32_t> cp{};         // omitted
  std::optional<std::int32_t> mate{};       // omitted
  std::optional<std::uint32_t> depth{};     // omitted
  std::optional<std::uint32_t> seldepth{};  // omitted
  std::optional<std::uint64_t> nodes{};     // omitted
  std::uint64_t ms = 0;                     // the time the move took
  bool book = false;                        // the move came from the opening book
  friend bool operator==(const EvalPoint&, const EvalPoint&) = default;
};

// A principal variation as three parallel lists, one entry per move: the move
// for display ("12. Nf3", "12… c5", then bare SAN for black), the position
// after it, and the move in UCI as the engine gave it.
struct PvLine {
  std::vector<std::string> tokens;
  std::vector<std::string> fens;
  std::vector<std::string> ucis;
  friend bool operator==(const PvLine&, const PvLine&) = default;
};

// One game in play or just finished.
struct LiveGame {
  std::uint64_t game = 0;
  std::uint32_t round = 0;
  std::uint64_t pair = 0;
  std::string white;
  std::string black;
  std::optional<std::string> opening{};           // omitted: the opening label ("book.epd #3")
  std::string fen;                                // the current position
  std::uint32_t ply = 0;                          // 0 at the start, then the latest move report's ply
  Side turn = Side::White;                        // the side to move
  std::vector<std::string> sans;                  // the moves played, in SAN
  std::vector<EvalPoint> series;                  // one per move played
  std::optional<std::string> last_move{};         // null: the latest move in UCI
  std::optional<std::uint64_t> white_clock_ms{};  // null
  std::optional<std::uint64_t> black_clock_ms{};  // null
  std::optional<EvalInfo> white_eval{};           // null
  std::optional<EvalInfo> black_eval{};           // null
  std::optional<PvLine> white_pv{};               // null
  std::optional<PvLine> black_pv{};               // null
  bool chess960 = false;
  bool finished = false;
  std::optional<std::string> result{};  // null: "1-0", "0-1", "1/2-1/2" or "*"
  std::optional<std::string> reason{};  // null: the human-readable termination text
  friend bool operator==(const LiveGame&, const LiveGame&) = default;
};

// One finished game.
struct GameSummary {
  std::uint64_t game = 0;
  std::uint32_t round = 0;
  std::string white;
  std::string black;
  std::string result;  // "1-0", "0-1", "1/2-1/2" or "*"
  std::string reason;  // the human-readable termination text
  std::uint32_t plies = 0;
  std::optional<std::string> opening{};  // omitted
  // Not written: the ending's code, which tells a technical fault apart
  // where the words of `reason` cannot ("White's connection terminates").
  TerminationReason termination = TerminationReason::Unterminated;
  friend bool operator==(const GameSummary&, const GameSummary&) = default;
};

// One ply of a game's review record.
struct ReviewPly {
  std::string san;
  std::optional<std::string> uci{};  // omitted
  std::string fen;                   // the position after the move
  Side side = Side::White;           // the side that moved
  bool book = false;
  std::optional<std::int32_t> cp{};      // omitted
  std::optional<std::int32_t> mate{};    // omitted
  std::optional<std::uint32_t> depth{};  // omitted
  std::uint64_t ms = 0;                  // the time the move took
  friend bool operator==(const ReviewPly&, const ReviewPly&) = default;
};

// A game as the review shows it: made when the game starts, a ply per move,
// the result when it ends.
struct GameReview {
  std::uint64_t game = 0;
  std::uint32_t round = 0;
  std::string white;
  std::string black;
  std::optional<std::string> result{};  // omitted
  std::optional<std::string> reason{};  // omitted
  bool chess960 = false;
  std::string start_fen;  // the position before the first ply
  std::vector<ReviewPly> plies;
  friend bool operator==(const GameReview&, const GameReview&) = default;
};

// One report (or restart notice) behind an incident.
struct IncidentEvent {
  std::uint64_t seq = 0;   // the event's sequence number
  std::uint64_t t_ms = 0;  // the event's run time
  std::string kind;        // the incident's code, or "automatic-restart"
  std::string detail;
  friend bool operator==(const IncidentEvent&, const IncidentEvent&) = default;
};

// A problem of the open run the operator should see (gui/session/incidents.h
// says how they are raised and merged).
struct Incident {
  std::string id;                       // "incident-" and 16 lowercase hex digits
  std::string severity;                 // "warning" or "critical"
  std::string code;                     // "process-crash", "stall", …
  std::optional<std::string> engine{};  // null
  std::optional<std::uint64_t> game{};  // null
  std::int64_t first_seen = 0;          // Unix milliseconds
  std::int64_t last_seen = 0;           // Unix milliseconds
  std::uint64_t occurrence_count = 0;
  std::string summary;
  std::string detail;
  bool recovery_attempted = false;
  std::optional<std::string> recovery_result{};  // null
  bool tournament_continues = false;
  std::vector<std::string> available_actions;
  std::vector<IncidentEvent> recent_events;  // the last 8, oldest first
  friend bool operator==(const Incident&, const Incident&) = default;
};

struct SprtStatus {
  double llr = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  std::uint64_t games = 0;
  friend bool operator==(const SprtStatus&, const SprtStatus&) = default;
};

// The statistics of a two-engine run, from the first participant's side.
struct RunStats {
  double score = 0.0;
  double elo = 0.0;
  double elo_error = 0.0;
  double los = 0.0;
  double nelo = 0.0;
  double draw_ratio = 0.0;
  std::uint64_t pairs = 0;
  bool paired = false;
  friend bool operator==(const RunStats&, const RunStats&) = default;
};

// The first failed write of the run's event log.
struct PersistenceFailure {
  std::filesystem::path path;  // the event log
  std::uint64_t failed_seq = 0;
  std::optional<std::uint64_t> last_durable_seq{};  // null: no event was durable yet
  std::string error;
  friend bool operator==(const PersistenceFailure&, const PersistenceFailure&) = default;
};

// The live snapshot of the open run: 42 keys in this order. What each value
// means and how the computed ones are made: gui/session/snapshot.h.
struct StatusSnapshot {
  bool running = false;
  bool started = false;
  bool finished = false;
  bool paused = false;
  bool stopping = false;
  std::optional<std::string> stop_cause{};  // null
  std::string event_name;
  std::string format;
  std::uint64_t seed = 0;
  std::vector<std::string> participants;
  bool human_mode = false;
  std::uint32_t human_total_rounds = 0;
  std::optional<HumanRoundView> human_round{};  // null
  std::vector<HumanStandingView> human_standings;
  std::optional<std::uint64_t> planned_games{};  // null
  std::uint64_t completed = 0;
  std::uint64_t active_elapsed_ms = 0;
  std::uint64_t paused_elapsed_ms = 0;
  std::uint64_t active_games = 0;
  std::optional<std::uint64_t> queued_games{};  // null
  std::uint64_t configured_workers = 0;
  std::optional<double> games_per_hour{};  // null
  std::optional<std::uint64_t> eta_ms{};   // null
  std::string throughput_state;
  std::uint64_t warning_count = 0;
  std::uint64_t critical_count = 0;
  std::vector<Incident> incidents;
  std::vector<StandingRow> standings;
  Crosstable crosstable;
  std::vector<LiveGame> live;
  std::vector<GameSummary> recent;   // at most 20, oldest first
  std::optional<SprtStatus> sprt{};  // null
  std::array<std::uint64_t, 5> pentanomial{};
  std::uint64_t wins = 0;
  std::uint64_t losses = 0;
  std::uint64_t draws = 0;
  std::optional<RunStats> stats{};                          // null
  std::optional<PersistenceFailure> persistence_failure{};  // null
  std::optional<std::filesystem::path> run_dir{};           // null
  std::vector<ArtifactPath> artifact_paths;
  std::vector<std::string> errors;  // at most 100
  std::vector<std::string> notes;   // at most 100
  friend bool operator==(const StatusSnapshot&, const StatusSnapshot&) = default;
};

// ---------------------------------------------------------------------------
// Text form: each appends the record's compact JSON to `out`

void write_eval_point(std::string& out, const EvalPoint& point);
void write_pv_line(std::string& out, const PvLine& line);
void write_live_game(std::string& out, const LiveGame& game);
void write_game_summary(std::string& out, const GameSummary& summary);
void write_incident_event(std::string& out, const IncidentEvent& event);
void write_incident(std::string& out, const Incident& incident);
void write_sprt_status(std::string& out, const SprtStatus& sprt);
void write_run_stats(std::string& out, const RunStats& stats);
void write_artifact_path(std::string& out, const ArtifactPath& artifact);
void write_persistence_failure(std::string& out, const PersistenceFailure& failure);
// The human tournament's view inside the snapshot, kebab-case keys: "round",
// "published", "pairings", "pairing-bye", "results"; and "rank", "shared-rank",
// "id", "name", "tpn", "points-half", "availability", "tie-breaks".
void write_human_round_view(std::string& out, const HumanRoundView& view);
void write_human_standing_view(std::string& out, const HumanStandingView& row);
void write_snapshot(std::string& out, const StatusSnapshot& snapshot);

// ---------------------------------------------------------------------------
// Value form: the same keys and values, every object's keys sorted

json::Value eval_point_to_value(const EvalPoint& point);
json::Value pv_line_to_value(const PvLine& line);
json::Value live_game_to_value(const LiveGame& game);
json::Value game_summary_to_value(const GameSummary& summary);
json::Value incident_event_to_value(const IncidentEvent& event);
json::Value incident_to_value(const Incident& incident);
json::Value sprt_status_to_value(const SprtStatus& sprt);
json::Value run_stats_to_value(const RunStats& stats);
json::Value artifact_path_to_value(const ArtifactPath& artifact);
json::Value persistence_failure_to_value(const PersistenceFailure& failure);
json::Value snapshot_to_value(const StatusSnapshot& snapshot);

}  // namespace thandrosil
