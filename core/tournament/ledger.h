// The result bookkeeping of an engine tournament: the running standings, the
// crosstable, the rating table, the tie-break inputs, the pair tracking of a
// two-engine match with its SPRT, and the cause the run will finish with.
//
// Every finished game is booked exactly once through `record_game_result`,
// whether a worker has just played it or the event log of an earlier start
// already holds it; a replayed game announces nothing. `finish_tournament`
// turns the ledger into the final standings and crosstable and announces them.
//
// The ledger belongs to the run loop's thread. It shares only the bus (its own
// locks) and the run's abort flag, which it only ever sets.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/events/bus.h"
#include "core/events/stop_causes.h"
#include "core/pairing/ratings.h"
#include "core/pairing/scheduler.h"
#include "core/pairing/tiebreak.h"
#include "core/records/game_record.h"
#include "core/records/results.h"
#include "core/records/standings.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// The games of one pair number in a two-engine match with `repeat`.
struct PairTrack {
  std::uint64_t first = 0;    // the participant with White in the pair's first game
  double points_first = 0.0;  // points of `first` over the pair's booked games
  // Points of participant 0 over the same games. The pentanomial counts and
  // the SPRT always test participant 0, whatever a colour setting such as
  // `reverse` makes of `first`.
  double points_tested = 0.0;
  std::uint32_t booked = 0;  // games of the pair booked so far
};

// One game as the bookkeeping sees it. A view: the texts and the result
// belong to the caller and must outlive the call.
struct BookedGame {
  std::string_view white;
  std::string_view black;
  std::uint64_t pair = 0;
  const GameResult& result;
  std::uint32_t round = 0;
  std::uint32_t plies = 0;
  bool announce = true;          // a played game; false for one replayed from the log
  bool armageddon_game = false;  // a knockout armageddon game: a draw is Black's win
};

struct ResultLedger {
  std::vector<StandingRow> rows;  // row i belongs to participant i
  std::unordered_map<std::string, std::uint64_t> index_of;
  RatingTable ratings;
  std::string stop_cause{stop_cause_text(StopCause::Completed)};
  TieBreakPolicy tie_break_policy;
  std::vector<TieBreakGame> tie_break_games;  // booking order; empty unless `keeps_tie_break_games`
  std::vector<TieBreakBye> tie_break_byes;    // booking order
  std::optional<SprtConfig> sprt;
  std::map<std::uint64_t, PairTrack> pairs;  // by pair number, until complete; only with `pair_tracking`
  // Head-to-head totals keyed by (row, col): kept in the crosstable's order.
  std::map<std::pair<std::uint64_t, std::uint64_t>, CrosstableCell> cells;
  std::shared_ptr<EventBus> bus;
  PentanomialCounts pentanomial;   // completed pairs by participant 0's pair score, up to the SPRT's verdict
  std::uint64_t games_booked = 0;  // replayed games included
  std::uint64_t participant_count = 0;
  std::uint32_t rounds = 1;
  bool armageddon = false;     // every draw of the run counts as Black's win
  bool pair_tracking = false;  // two participants and `repeat`
  // The tie-breaks read the games: an ordered policy with criteria, or a
  // knockout (whose order follows the stage each participant reached).
  bool keeps_tie_break_games = false;
  bool sprt_decided = false;  // the SPRT has its verdict and takes no more pairs
  // The pairs of a resumed run reach the SPRT in the order the run first
  // counted them, which the log's `pair_completed` records keep: a replayed
  // game completes its pair in game order, which several workers can change
  // against it. `replay_order` holds the logged pairs not yet counted (up to
  // the log's verdict), `replay_waiting` the ones completed on replay before
  // their turn (by pair number, participant 0's points), `replay_unlogged`
  // the replayed completions the log lacks (a run ended between a pair's
  // last game and its record), which come after every logged one.
  std::deque<std::uint64_t> replay_order;
  std::unordered_set<std::uint64_t> replay_logged;
  std::unordered_map<std::uint64_t, double> replay_waiting;
  std::vector<double> replay_unlogged;
  // The log's own verdict: the update the replayed pairs come to again, and
  // never write a second time.
  std::optional<SprtUpdate> logged_verdict;
  // The verdict's update when the replayed pairs reached one the log lacks:
  // the run ended before it was written, so it is written now.
  std::optional<SprtUpdate> replayed_verdict;
  std::uint64_t first_of_pair = 0;  // 1 with `reverse`: who has White in a pair's first game
  FormatKind format = FormatKind::Match;
};

// What the run hands back to its caller.
// The stop cause of a run its own program was told to let go of (Ctrl-C or
// SIGTERM to `play`): the run stops as after any stop, but its log gets no
// `tournament_finished`, so it stays unfinished and resumable, as after a
// crash. It never reaches the log.
inline constexpr std::string_view kInterruptedStopCause = stop_cause_text(StopCause::Interrupted);

struct TournamentOutcome {
  std::vector<StandingRow> standings;  // standings order
  std::string stop_cause;
  Crosstable crosstable;          // names in participant order, cells by row, then col
  PentanomialCounts pentanomial;  // all zero without pair tracking
  std::uint64_t games_booked = 0;
  std::vector<std::uint64_t> byes;  // byes booked per participant, in the crosstable's name order
};

// ---------------------------------------------------------------------------
// Operations

// A ledger for the named participants (participant order) of a run with this
// configuration, announcing on `bus`.
ResultLedger new_result_ledger(const TournamentConfig& config, std::vector<std::string> names,
                               std::shared_ptr<EventBus> bus);

// The view of a played game's record.
BookedGame booked_game(const GameRecord& record);

// Books one game: rows, crosstable, rating table, tie-break inputs and, with
// pair tracking, the pair and the SPRT. A pair completed by a played game
// announces `pair_completed` and, with an SPRT still undecided, `sprt_update`;
// a verdict sets the stop cause ("sprt-h1", "sprt-h0") and the abort flag, and
// is final: later pairs no longer reach the counts or the SPRT. Returns the
// scheduler's feedback. Errors: Config when a name is not a participant (the
// ledger is then unchanged), which only a log of another engine list can cause.
Result<PairingFeedback> record_game_result(ResultLedger& ledger, const BookedGame& game, std::atomic<bool>& abort);

// The SPRT of a resumed run as its log recorded it: `order`, the pair
// numbers of its `pair_completed` records in log order up to its verdict,
// and `verdict`, the first update that decided, when one did; every pair of
// `order` is one whose two games are replayed. The pairs
// replayed later reach the SPRT in that order, so the counts and the verdict
// come out as they were, and a verdict the log holds is not written again.
void set_logged_sprt(ResultLedger& ledger, const std::vector<std::uint64_t>& order, std::optional<SprtUpdate> verdict);

// Counts the replayed pairs still waiting for their turn (an order that names
// a pair the replay never completed), logged ones first: called once every
// replayed game is booked.
void settle_replayed_pairs(ResultLedger& ledger, std::atomic<bool>& abort);

// Whether an SPRT update is a verdict: its ratio at or beyond a bound.
bool decides(const SprtUpdate& update);

// Books a bye: its points to the participant's row and an entry for the
// tie-breaks. Points that are not a finite number book 0, so no standings
// record can carry one. Requires: `participant` below the participant count.
void record_bye(ResultLedger& ledger, std::uint64_t participant, double points, std::uint32_t round);

// The standings in standings order with their tie-breaks, as they stand now.
std::vector<StandingRow> current_standings(const ResultLedger& ledger);

// Ends the bookkeeping: an SPRT run without a verdict that used its whole
// schedule finishes with "max-games"; more than two participants get their
// Elo estimates; emits `tournament_finished` (none for an interrupted run)
// and returns the outcome.
TournamentOutcome finish_tournament(ResultLedger ledger);

}  // namespace thandrosil
