// What `play` prints of a run in progress and at its end: the running figures
// of the games the event log holds, and the standings table.
//
// The figures after a game's line are those of the games logged up to it, in
// the log's order, so a result ledger of its own keeps them: it books the
// restored games first, then each game as its line is printed. The run's
// ledger cannot give them: it books the results in the order they reach the
// run loop, which several workers can change against the log's, and it also
// books the games a failed store left out of the log.
//
// Every `rating-interval` results and at the end a progress line: games done
// of planned; for a match the first engine's wins, draws and losses, and over
// those same games its score, Elo with the half-width of its 95% interval and
// the likelihood of superiority; with an SPRT also the SPRT's own figures,
// over the pairs it counted: its log-likelihood ratio with its bounds, the
// pentanomial counts with their number and the Elo they give; after its
// verdict the verdict with the games booked when it fell and those played out
// after it, which the games' figures count and the SPRT's do not; for more
// engines the standings table, which the last line leaves to the final one.
//
// Until the verdict the SPRT's figures are over the pairs the printed lines
// complete; from the verdict on they are those the run's own ledger counted,
// as its records tell them: every `pair_completed` up to the verdict's
// `sprt_update`, in log order (a resume's restored pairs in the order its
// log counted them), so `play`, the desktop's live view and a reopened run
// show the same.
//
// Belongs to the thread that prints; keeps no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.h"
#include "core/events/event.h"
#include "core/pairing/ratings.h"
#include "core/records/standings.h"
#include "core/tournament/ledger.h"
#include "core/tournament/tournament.h"

namespace thandrosil::play {

// ---- Types

// One engine's record in a two-engine match, as the progress line gives it.
struct MatchFigures {
  std::uint64_t wins = 0;
  std::uint64_t draws = 0;
  std::uint64_t losses = 0;
  double score = 0.5;  // points per game, 0 to 1
  double elo = 0.0;
  std::optional<double> elo_error;  // the 95% half-width; nothing while the results do not vary
  std::optional<double> los;        // 0 to 1; nothing while the results do not vary
};

// The running bookkeeping of one run as `play` prints it.
class ProgressBoard {
 public:
  // A board for the run of `config` started with `started`, holding what its
  // log already held: `restored` (in game order), its byes, and its SPRT's
  // pairs in log order up to its verdict, with the verdict (RunReplayState).
  ProgressBoard(const TournamentConfig& config, const TournamentStarted& started,
                const std::vector<ReplayedGame>& restored, const std::vector<ReplayedBye>& restored_byes,
                const std::vector<std::uint64_t>& sprt_pairs = {},
                const std::optional<SprtUpdate>& sprt_verdict = std::nullopt);

  // Books a game the log now holds; a voided game, which the run plays again,
  // is left out. True when a progress line is due after it.
  bool book(const GameEnded& ended);
  // Books a bye the log now holds.
  void book(const ByeAwarded& bye);
  // Books the SPRT's records: a pair it counts, until its verdict; true for
  // the update that is its verdict.
  void book(const PairCompleted& pair);
  bool book(const SprtUpdate& update);

  // The progress line, and for more than two engines the standings table
  // unless `last` (the final table follows).
  std::string progress_text(bool last = false) const;

  std::uint64_t games() const { return ledger_.games_booked; }
  std::optional<std::uint64_t> planned() const { return planned_; }
  const std::optional<SprtUpdate>& verdict() const { return verdict_; }

 private:
  std::uint64_t interval_ = 10;
  std::optional<std::uint64_t> planned_;
  std::optional<SprtConfig> sprt_;
  ResultLedger ledger_;
  std::atomic<bool> abort_{false};  // the ledger's verdict flag; nothing reads it here
  PentanomialCounts sprt_pairs_;    // the pairs the run's SPRT counted, up to its verdict
  bool sprt_decided_ = false;
  std::optional<SprtUpdate> verdict_;  // the SPRT's verdict, once it fell
};

// ---- Figures and texts

// The record of `row` with its figures over its games, the games its W-D-L
// counts; the likelihood of superiority wherever a game was decided.
MatchFigures match_figures(const StandingRow& row);

// An Elo with `decimals` decimals, or ">+3600" / "<-3600" where it is the
// rating code's bound rather than a measurement.
std::string elo_text(double elo, int decimals);

// What the SPRT's verdict says: "H1 accepted" or "H0 accepted".
std::string_view verdict_text(const SprtUpdate& verdict);

// A figure with `decimals` decimals, never "-0.00": a value that rounds to
// zero is written without its sign.
std::string fixed(double value, int decimals);

// The standings table: a header and a row per engine with its results,
// failures (losses on time, crashes and stalls, illegal moves and protocol
// violations), byes and Elo; the engine column is as wide as the widest name
// on a terminal. `byes` in the order of `names`.
std::string standings_table(const std::vector<StandingRow>& rows, const std::vector<std::string>& names,
                            const std::vector<std::uint64_t>& byes);

// The two rows of a match with their Elo, which the core leaves empty for a
// match: `first`'s from `match_figures`, its opponent's the same negated.
// Other rows are returned as they are.
std::vector<StandingRow> with_match_elo(std::vector<StandingRow> rows, std::string_view first);

}  // namespace thandrosil::play
