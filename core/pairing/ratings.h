// Rating statistics of engine tournaments: the table of pairwise results with
// the Elo estimate of every participant, the likelihood of superiority and the
// normalized Elo of a pentanomial record, and the sequential probability ratio
// test (SPRT) with its log-likelihood ratio, bounds and verdict.
//
// Pure numeric functions over values handed in; none keeps state or fails.
// Every number they return is finite; a figure a record cannot support is
// returned as nothing. The
// table and the counts belong to the run's bookkeeping, which alone writes them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/config/config.h"
#include "core/records/results.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// Completed pairs (two games of the same two participants with colours
// reversed) by the points the counted participant scored over both:
// counts[i] pairs scored i/2 points (0, ½, 1, 1½, 2).
struct PentanomialCounts {
  std::array<std::uint64_t, 5> counts{};

  std::uint64_t pairs() const;
  friend bool operator==(const PentanomialCounts&, const PentanomialCounts&) = default;
};

// The results of two participants who have met: `low` below `high`.
struct RatingPair {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  double low_points = 0.0;   // points `low` took from `high`
  double high_points = 0.0;  // points `high` took from `low`
  std::uint64_t games = 0;   // games between the two
};

// Pairwise results of n participants, indexed by participant. Only the pairs
// that have met are held, so the table grows with the games booked and never
// with n × n: a run of many engines that has played little holds little.
struct RatingTable {
  std::uint64_t n = 0;
  std::vector<RatingPair> pairs;  // in the order the pairs first met
  // Where each pair stands in `pairs`, by low × n + high.
  std::unordered_map<std::uint64_t, std::size_t> pair_at;

  // Points the row took from the column; 0 for a pair that never met.
  double score(std::uint64_t row, std::uint64_t col) const;
  // Games between the two; 0 for a pair that never met.
  std::uint64_t games_between(std::uint64_t row, std::uint64_t col) const;
};

enum class SprtVerdict : std::uint8_t { AcceptH1, AcceptH0, Undecided };

// `llr`, `lower` and `upper` travel unchanged in the `sprt_update` event.
struct SprtState {
  double llr = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  SprtVerdict verdict = SprtVerdict::Undecided;
};

// ---------------------------------------------------------------------------
// The rating table

// An empty table for `n` participants. Requires: n below 2^32.
RatingTable new_rating_table(std::uint64_t n);

// Books one game with White's points `white_points`; Black is credited the
// complement. An unterminated game has no result and is not booked (it would
// otherwise credit Black with a full point), nor is a game of a participant
// against itself. Requires: both indices below n.
void record_rating_game(RatingTable& table, std::uint64_t white, std::uint64_t black, GameOutcome outcome,
                        double white_points);

// One Elo value per participant, in participant order, with mean 0: the
// maximum of the Bradley-Terry (logistic) likelihood in which everyone also
// draws one virtual game against an opponent rated 0, so an unbeaten
// participant stays finite. Found by Newton steps with the Fisher information,
// which reach the fixed point also on lopsided tables. Empty for an empty table.
// Its cost is bounded: up to 100 participants each step is solved exactly;
// above, each step costs in proportion to the participants and the pairs that
// met (never n × n), and the fit stops after a fixed amount of work with the
// estimate reached, so a table of the most engines a run takes answers
// within a second or two.
std::vector<double> elo_estimates(const RatingTable& table);

// ---------------------------------------------------------------------------
// Pentanomial statistics

// The error function by the five-term rational approximation of Abramowitz
// and Stegun, formula 7.1.26 (error below 1.5e-7), odd: erf(−x) = −erf(x).
double approximate_erf(double z);

// ---------------------------------------------------------------------------
// Match statistics: one participant's score, its spread, Elo and likelihood

// Points per game (0 to 1) with the standard error of that mean.
struct ScoreSpread {
  double score = 0.5;
  double standard_error = 0.5;
};

// From completed pairs: with E and E2 the mean pair points and the mean of
// their squares, score E / 2 and standard error √(v / pairs) / 2, the variance
// v = E2 − E² held to at least 1e-12 so an unvaried record still divides.
// Without pairs: score ½ and v = 0.5.
ScoreSpread pentanomial_spread(const PentanomialCounts& counts);

// From single games: score (W + D/2) / n and standard error √(v / n) with
// v = (W + D/4) / n − score², at least 1e-12. Without games: score ½, v = ¼.
ScoreSpread trinomial_spread(std::uint64_t wins, std::uint64_t draws, std::uint64_t losses);

// The probability that the participant is the stronger: ½·(1 + erf(z)) with
// z = (score − ½) / standard error / √2.
double spread_los(const ScoreSpread& spread);

// The Elo difference a score implies, −400 · log10(1 / s − 1), with s held to
// 1e-9 .. 0.999999999 so it stays within about ±3600; an even score is 0, never -0.
double score_elo(double score);

// The half-width of the 95% interval of `score_elo`:
// 1.96 · se · 400 / (ln 10 · s · (1 − s)), s the score held to 1e-6 .. 0.999999.
double spread_elo_error(const ScoreSpread& spread);

// One participant's match figures as every caller shows them: from its
// completed pairs where there are any, else from its single games.
struct MatchStatistics {
  double score = 0.5;  // points per game, 0 to 1
  double elo = 0.0;
  std::optional<double> elo_error;  // the 95% half-width; nothing while the results do not vary
  std::optional<double> los;        // 0 to 1; nothing while the results do not vary
  bool paired = false;              // true: measured by pairs
};

// The figures of a record of `wins`, `draws` and `losses` whose completed
// pairs are `pairs`: `pentanomial_spread` when a pair is complete, else
// `trinomial_spread`; the interval and likelihood only where the pairs (or
// the games) differ.
MatchStatistics match_statistics(std::uint64_t wins, std::uint64_t draws, std::uint64_t losses,
                                 const PentanomialCounts& pairs);

// The probability (0 to 1) that the counted participant is the stronger; 0.5
// without pairs. A record whose pairs all scored the same has no spread to
// measure by and gives 0, ½ or 1: a caller that shows it asks
// `pentanomial_varies` first. `spread_los` of `pentanomial_spread`.
double pentanomial_los(const PentanomialCounts& counts);

// The normalized Elo of a record, per game as published figures are, with the
// half-width of its 95% interval.
struct NormalizedElo {
  double elo = 0.0;
  double error = 0.0;
};

// The score above one half over the standard deviation of one game's score
// (√(v/2), v the variance of the pair points), times 800 / ln 10; the interval
// 1.96 · (800 / ln 10) / √(2 · pairs). Nothing without pairs, or while every
// pair scored the same: a zero variance measures nothing.
std::optional<NormalizedElo> pentanomial_normalized_elo(const PentanomialCounts& counts);

// Whether the pair points vary: at least two kinds of pair were completed.
bool pentanomial_varies(const PentanomialCounts& counts);

// The log-likelihood ratio of H1 (Elo difference `elo1`) against H0 (`elo0`)
// under the configured model; 0 for fewer than two pairs.
double pentanomial_llr(const SprtConfig& sprt, const PentanomialCounts& counts);

// The ratio with its bounds ln(β / (1 − α)) and ln((1 − β) / α) and the verdict.
SprtState sprt_llr(const SprtConfig& sprt, const PentanomialCounts& counts);

}  // namespace thandrosil
