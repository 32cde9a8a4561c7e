// The records of the session's live picture: the game in play with its
// evaluation points and principal variations, the summary of a finished game,
// a game's review, incidents, the SPRT state, the two-engine statistics, the
// record of a failed event-log write and the whole live snapshot.
//
// Their JSON forms, the text a command answers and the tree the spectator
// server sends, are written by gui/records/session_records.h and
// gui/records/trees.h, with the keys and null rules the comments below give.
// Keys, their order and the null-versus-omitted rules reach the interface and
// the spectator page (doc/live-snapshot.md): never change them.
//
// Plain values owned by their holder: any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/desk/human.h"
#include "core/desk/human_standings.h"
#include "core/engine/eval_info.h"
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
  // Not written: the side whose failure ended the game, whom the standings
  // charge with the fault.
  std::optional<Side> at_fault{};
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
// The figures that measure spread are null while the results do not vary (every
// completed pair, or without pairs every game, scored the same): a zero
// variance would claim certainty from nothing.
struct RunStats {
  double score = 0.0;
  double elo = 0.0;
  std::optional<double> elo_error{};   // null: no spread yet
  std::optional<double> los{};         // null: no spread yet
  std::optional<double> nelo{};        // per game; null without a varied pair record
  std::optional<double> nelo_error{};  // half-width of the 95% interval of `nelo`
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

}  // namespace thandrosil
