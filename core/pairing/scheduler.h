// The scheduler: which games an engine tournament plays, batch by batch.
//
// The run loop owns one `SchedulerState` per run (built by
// `assemble_run_inputs`, core/openings/run_inputs.h) and calls `next_games`
// whenever the previous batch has been played and booked, handing in one
// `PairingFeedback` per booked game. Gauntlet, pyramid and the pairings file
// give their whole schedule in the first call; a match and a (double) round
// robin give their games in order, up to 20000 a call, so a long one is never
// held whole; a Swiss gives one round per call, a knockout one stage.
//
// The state belongs to the run loop's thread; nothing here is shared or locked.
// The games of one encounter come from encounters.h, the Swiss rounds from
// swiss_rounds.h, the knockout from knockout.h, the pairings file from
// pairings_file.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/config/config.h"
#include "core/openings/openings.h"
#include "core/pairing/dutch_records.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// What a game decides. Stored as this byte and read by the worker to choose
// the time controls; do not renumber.
enum class GameKind : std::uint8_t { FirstTiebreak = 0, SecondTiebreak = 1, Armageddon = 2, Regular = 3 };

// One job for a worker. The opening is immutable and shared by the games
// that play it, so a long schedule does not hold one copy per game; no one
// can change it through the job.
struct ScheduledGame {
  std::shared_ptr<const OpeningEntry> opening;  // never null; the empty entry without a suite
  std::uint64_t game = 0;                       // unique in the run, from 1
  std::uint64_t pair = 0;                       // from 1; games that repeat one opening share it
  std::uint64_t white = 0;                      // participant indices, configuration order
  std::uint64_t black = 0;
  std::uint32_t round = 0;
  GameKind kind = GameKind::Regular;
};

// One booked game, as the bookkeeping reports it.
struct PairingFeedback {
  bool forfeit = false;        // decided without play, a side at fault and a winner
  std::uint64_t credited = 0;  // with `forfeit`: the winner, credited without play
  std::uint64_t white = 0;
  std::uint64_t black = 0;
  double white_points = 0.0;  // 1, 0.5 or 0; Black has 1 minus this
  bool unterminated = false;  // no result: neither side gains a point
};

// One bye of a Swiss round.
struct ByeAward {
  std::uint64_t participant = 0;
  double points = 0.0;
  std::uint32_t round = 0;

  friend bool operator==(const ByeAward&, const ByeAward&) = default;
};

// Pairs one FIDE Dutch round: the built-in solver or the outside pairing
// program, chosen by `dutch-backend`. The configuration is the run's.
using DutchRoundPairer = std::function<Result<DutchPairing>(const TournamentConfig&, const DutchRoundInput&)>;

// An encounter of a knockout round still level, and the stage it goes to next.
struct PendingEncounter {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  GameKind next = GameKind::FirstTiebreak;

  friend bool operator==(const PendingEncounter&, const PendingEncounter&) = default;
};

// The schedule of one run. Every list indexed by participant has
// `participant_count` entries, at least two.
struct SchedulerState {
  TournamentConfig config;         // the run's configuration; a run's schedule holds it without its engines
  std::optional<SprtConfig> sprt;  // read for `max-games` only
  std::vector<std::string> participant_names;
  std::uint64_t participant_count = 0;
  std::uint32_t games = 1;   // games per encounter, at least 1
  std::uint32_t rounds = 1;  // at least 1
  std::uint64_t seeds = 1;   // gauntlet seeds, at least 1
  bool repeat = true;
  bool noswap = false;
  bool reverse = false;
  SwissPairingSystem pairing_system = SwissPairingSystem::ScoreSwissLegacy;
  DutchPairingBackend dutch_backend = DutchPairingBackend::BbpPairings;
  double swiss_bye = 1.0;
  AdvancePolicy advance_policy = AdvancePolicy::Default;
  FormatKind format = FormatKind::Match;
  std::optional<OpeningSuite> openings;
  std::optional<std::string> pairings_file;

  std::shared_ptr<const OpeningEntry> current_opening;  // the last drawn; the empty entry at first
  bool opening_drawn = false;
  std::uint32_t opening_round = 0;
  std::uint64_t game_counter = 0;  // the last game and pair number given
  std::uint64_t pair_counter = 0;
  std::uint64_t match_games_given = 0;  // match: the games handed out so far
  std::uint64_t round_robin_board = 0;  // round robin: the next board over all its rounds, from 0
  std::uint64_t round_robin_place = 0;  // round robin: the next game of that board's encounter
  std::uint32_t current_round = 0;      // Swiss round last paired
  std::uint32_t knockout_round = 0;     // knockout round last started
  GameKind knockout_stage = GameKind::Regular;
  bool done = false;
  bool openings_exhausted = false;  // the suite ran out under `stop`, which ends the schedule

  std::vector<double> scores;                                      // points so far, byes included
  std::vector<bool> bye_ineligible;                                // has had a Swiss bye or a point without play
  std::vector<ByeAward> byes_awarded;                              // since the run loop last emptied it
  std::vector<std::int64_t> colour_balance;                        // white games minus black games scheduled
  std::vector<DutchPlayer> dutch_players;                          // FIDE Dutch Swiss only, participant order
  DutchRoundPairer dutch_pairer;                                   // FIDE Dutch Swiss only; set by the run's builder
  std::set<std::pair<std::uint64_t, std::uint64_t>> played_pairs;  // (smaller, larger)

  std::vector<std::uint64_t> alive;                                    // knockout: still in, ascending
  std::vector<std::pair<std::uint64_t, std::uint64_t>> current_pairs;  // encounters of the last batch
  std::vector<std::uint64_t> bye_advancers;                            // advanced by bye in the current round
  std::vector<PendingEncounter> pending_encounters;

  // Suite entries shared by the jobs that play them, made on first use.
  std::vector<std::shared_ptr<const OpeningEntry>> shared_entries;
};

// ---------------------------------------------------------------------------
// Operations

// The opening entry of games without a suite: no moves, no start position.
std::shared_ptr<const OpeningEntry> empty_opening();

// A state for `names.size()` participants with every working value at its
// start: counters 0, empty lists, `alive` 0..n-1, the empty opening. The
// caller sets the configuration-derived fields (run_inputs.h does).
SchedulerState new_scheduler_state(TournamentConfig config, std::vector<std::string> names);

// Folds the feedback (games booked since the last call, in booking order)
// into scores and histories, then gives the next batch in dispatch order, or
// nothing when the schedule is complete (and from then on). Errors: Config
// "pairing feedback contains an invalid participant", "FIDE Dutch feedback
// contains an invalid participant", "gauntlet needs pool engines", the
// Swiss, knockout and pairings-file errors of their units. A failed call
// keeps what it changed before the failure (counters, colour balance, scores,
// byes). A suite exhausted under `stop` is no failure: it sets
// `openings_exhausted` and completes the schedule, and the batch holds the
// games scheduled before it ran out (none for a Swiss round, a knockout
// stage or a pairings file, which are played whole or not at all).
Result<std::optional<std::vector<ScheduledGame>>> next_games(SchedulerState& state,
                                                             std::span<const PairingFeedback> feedback);

// Folds `feedback` (games booked since the last call, in booking order)
// into the scores now, as the next `next_games` would, when the schedule
// needs nothing of it but its sums: every format but a FIDE Dutch Swiss and
// a knockout, which take the games themselves. True, and the next call gets
// only the feedback booked since; false, with nothing folded, for the
// others. So a long batch keeps no list of its booked games. Errors:
// `next_games`'s "pairing feedback contains an invalid participant", with
// nothing folded.
Result<bool> fold_pairing_feedback(SchedulerState& state, std::span<const PairingFeedback> feedback);

// The circle method: every participant meets every other once per cycle (two
// cycles with `double_round`, first-named sides swapped), `rounds` times.
// Appends the next games of that schedule, at most 20000, where the last
// call ended, and sets `done` with its last game.
Result<void> rotate_round_robin(SchedulerState& state, bool double_round, std::vector<ScheduledGame>& batch);

}  // namespace thandrosil
