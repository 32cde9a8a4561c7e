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
// the likelihood of superiority; with an SPRT also its log-likelihood ratio,
// bounds and pentanomial counts, which are over the completed pairs (frozen
// at a verdict), with their number; for more engines the standings table as
// at the end.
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
  // A board for the run of `config` started with `started`, holding the games
  // its log already held (`restored`, in game order).
  ProgressBoard(const TournamentConfig& config, const TournamentStarted& started,
                const std::vector<ReplayedGame>& restored, const std::vector<ReplayedBye>& restored_byes);

  // Books a game the log now holds; a voided game, which the run plays again,
  // is left out. True when a progress line is due after it.
  bool book(const GameEnded& ended);
  // Books a bye the log now holds.
  void book(const ByeAwarded& bye);

  // The progress line, and for more than two engines the standings table.
  std::string progress_text() const;

 private:
  std::uint64_t interval_ = 10;
  std::optional<std::uint64_t> planned_;
  std::optional<SprtConfig> sprt_;
  ResultLedger ledger_;
  std::atomic<bool> abort_{false};  // the ledger's verdict flag; nothing reads it here
};

// ---- Figures and texts

// The record of `row` with its figures over its games, the games its W-D-L
// counts; the likelihood of superiority wherever a game was decided.
MatchFigures match_figures(const StandingRow& row);

// An Elo with `decimals` decimals, or ">+3600" / "<-3600" where it is the
// rating code's bound rather than a measurement.
std::string elo_text(double elo, int decimals);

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
