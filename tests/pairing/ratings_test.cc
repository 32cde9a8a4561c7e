#include "core/pairing/ratings.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

PentanomialCounts counts(std::uint64_t c0, std::uint64_t c1, std::uint64_t c2, std::uint64_t c3, std::uint64_t c4) {
  return PentanomialCounts{{c0, c1, c2, c3, c4}};
}

SprtConfig sprt(double elo0, double elo1, double alpha, double beta, EloModel model) {
  SprtConfig config;
  config.elo0 = elo0;
  config.elo1 = elo1;
  config.alpha = alpha;
  config.beta = beta;
  config.model = model;
  return config;
}

// Published test records: the figures beside them are the ones their
// authors published, and ours must agree within 0.005.
struct Golden {
  PentanomialCounts counts;
  SprtConfig config;
  double normalized_elo;  // NaN: not published
  double los;             // NaN: not published
  double llr;
  SprtVerdict verdict;
};

TEST(PentanomialStatistics, PublishedRecordsAreRecomputed) {
  const double unpublished = std::nan("");
  const std::vector<Golden> goldens = {
      {counts(199, 1517, 3095, 1685, 234), sprt(0, 3, 0.05, 0.10, EloModel::Normalized), 10.16, 0.9997, 2.89,
       SprtVerdict::AcceptH1},
      {counts(253, 4282, 17604, 4431, 286), sprt(-0.25, 1.25, 0.05, 0.05, EloModel::Logistic), unpublished, unpublished,
       2.94, SprtVerdict::Undecided},
      {counts(379, 10170, 21828, 10640, 343), sprt(0, 2, 0.05, 0.05, EloModel::Normalized), 3.05, unpublished, 2.946,
       SprtVerdict::AcceptH1},
  };
  for (const Golden& g : goldens) {
    SCOPED_TRACE(::testing::Message() << "counts " << g.counts.counts[0] << " " << g.counts.counts[1] << " "
                                      << g.counts.counts[2] << " " << g.counts.counts[3] << " " << g.counts.counts[4]);
    if (!std::isnan(g.normalized_elo)) {
      const std::optional<NormalizedElo> normalized = pentanomial_normalized_elo(g.counts);
      ASSERT_TRUE(normalized.has_value());
      EXPECT_NEAR(normalized->elo, g.normalized_elo, 0.005);
    }
    if (!std::isnan(g.los)) {
      EXPECT_NEAR(pentanomial_los(g.counts), g.los, 0.005);
    }
    const SprtState state = sprt_llr(g.config, g.counts);
    EXPECT_NEAR(state.llr, g.llr, 0.005);
    EXPECT_EQ(state.verdict, g.verdict);
  }
}

TEST(PentanomialStatistics, NormalizedBoundIsPerGame) {
  // The bound acts per game: a pair's expected points under elo1 exceed one
  // by 2·e·√(v/2)/(800/ln 10). Worked by hand for 10 pairs of each kind:
  // pseudo-counts 10.5 each, T = 52.5, m = 1, v = 0.5, so √(v/2) = 0.5,
  // t1 − t0 = 2 × 4 × 0.5 / 347.4356 = 0.0115128 and
  // LLR = 52.5 × 0.0115128 × (2 − 2 − 0.0115128) / 1 = −0.0069587.
  const SprtConfig config = sprt(0, 4, 0.05, 0.05, EloModel::Normalized);
  EXPECT_NEAR(pentanomial_llr(config, counts(10, 10, 10, 10, 10)), -0.0069587, 1e-6);
}

TEST(PentanomialStatistics, LosOfDegenerateRecords) {
  EXPECT_NEAR(pentanomial_los(counts(0, 0, 0, 0, 0)), 0.5, 1e-9);
  EXPECT_NEAR(pentanomial_los(counts(0, 0, 40, 0, 0)), 0.5, 1e-9);
  EXPECT_DOUBLE_EQ(pentanomial_los(counts(0, 0, 0, 0, 40)), 1.0);
  EXPECT_NEAR(pentanomial_los(counts(40, 0, 0, 0, 0)), 0.0, 1e-12);
  EXPECT_NEAR(pentanomial_los(counts(3, 0, 0, 0, 3)), 0.5, 1e-9);
}

// Score, Elo, its interval and the likelihood of superiority, from pairs
// and from single games, with the variance floor that keeps an unvaried
// record finite.
TEST(MatchStatistics, ScoreEloIntervalAndLikelihood) {
  struct Case {
    const char* what;
    ScoreSpread spread;
    double score;
    double elo;
    double elo_error;
    double los;
  };
  const Case cases[] = {
      {"no games", trinomial_spread(0, 0, 0), 0.5, 0.0, 680.97, 0.5},
      {"six wins, two draws, two losses", trinomial_spread(6, 2, 2), 0.7, 147.19, 205.09, 0.9431},
      {"a single win", trinomial_spread(1, 0, 0), 1.0, 3599.99999, 340.49, 1.0},
      {"pairs 0, 1, 2, 1, 1", pentanomial_spread(counts(0, 1, 2, 1, 1)), 0.6, 70.44, 161.76,
       pentanomial_los(counts(0, 1, 2, 1, 1))},
      {"no pairs", pentanomial_spread(counts(0, 0, 0, 0, 0)), 0.5, 0.0, 481.52, 0.5},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.spread.score, c.score, 1e-12) << c.what;
    EXPECT_NEAR(score_elo(c.spread.score), c.elo, 0.005) << c.what;
    EXPECT_NEAR(spread_elo_error(c.spread), c.elo_error, 0.005) << c.what;
    EXPECT_NEAR(spread_los(c.spread), c.los, 5e-5) << c.what;
  }
  EXPECT_NEAR(trinomial_spread(1, 0, 0).standard_error, 1e-6, 1e-15);
  EXPECT_NEAR(pentanomial_spread(counts(0, 0, 5, 0, 0)).standard_error, 0.5 * std::sqrt(1e-12 / 5), 1e-18);
  EXPECT_EQ(std::signbit(score_elo(0.5)), false);
  EXPECT_NEAR(score_elo(0.0), -3599.99999, 0.005);
}

// Pairs measure the record once one is complete, single games before; a
// record whose games or pairs are all alike shows no interval and no LOS.
TEST(MatchStatistics, PairsWhereThereAreAnyAndNoSpreadWithoutVariety) {
  const MatchStatistics games = match_statistics(6, 2, 2, counts(0, 0, 0, 0, 0));
  EXPECT_FALSE(games.paired);
  EXPECT_NEAR(games.elo, 147.19, 0.005);
  ASSERT_TRUE(games.elo_error && games.los);
  EXPECT_NEAR(*games.elo_error, 205.09, 0.005);

  const MatchStatistics pairs = match_statistics(6, 2, 2, counts(0, 1, 2, 1, 1));
  EXPECT_TRUE(pairs.paired);
  EXPECT_NEAR(pairs.elo, 70.44, 0.005);
  ASSERT_TRUE(pairs.los);
  EXPECT_NEAR(*pairs.los, pentanomial_los(counts(0, 1, 2, 1, 1)), 1e-12);

  for (const MatchStatistics& alike :
       {match_statistics(3, 0, 0, counts(0, 0, 0, 0, 0)), match_statistics(2, 2, 2, counts(0, 0, 3, 0, 0))}) {
    EXPECT_EQ(alike.elo_error, std::nullopt);
    EXPECT_EQ(alike.los, std::nullopt);
  }
}

TEST(PentanomialStatistics, EveryDegenerateRecordStaysFinite) {
  const std::vector<PentanomialCounts> records = {counts(0, 0, 0, 0, 0),    counts(0, 0, 1, 0, 0),
                                                  counts(0, 0, 0, 0, 1),    counts(0, 0, 5000, 0, 0),
                                                  counts(0, 0, 0, 0, 5000), counts(5000, 0, 0, 0, 0)};
  for (EloModel model : {EloModel::Logistic, EloModel::Normalized}) {
    for (const PentanomialCounts& record : records) {
      const SprtState state = sprt_llr(sprt(0, 5, 0.05, 0.05, model), record);
      EXPECT_TRUE(std::isfinite(state.llr));
      EXPECT_TRUE(std::isfinite(state.lower));
      EXPECT_TRUE(std::isfinite(state.upper));
      EXPECT_TRUE(std::isfinite(pentanomial_los(record)));
    }
  }
}

// The normalized Elo and its interval, worked here from the closed forms:
// pair points x = 0, ½, 1, 1½, 2; m1 and m2 their mean and mean square over
// the pairs N; v = m2 − m1²; per game (m1/2 − ½) / √(v/2) · 800/ln 10, and
// the interval 1.96 · (800/ln 10) / √(2N).
TEST(PentanomialStatistics, NormalizedEloPerGameWithItsInterval) {
  const double scale = 800.0 / std::log(10.0);
  const std::vector<PentanomialCounts> records = {counts(379, 10170, 21828, 10640, 343),
                                                  counts(199, 1517, 3095, 1685, 234), counts(0, 0, 1, 0, 1),
                                                  counts(1, 0, 0, 0, 1), counts(0, 3, 0, 1, 0)};
  for (const PentanomialCounts& record : records) {
    double pairs = 0, m1 = 0, m2 = 0;
    for (int i = 0; i < 5; ++i) {
      const double c = static_cast<double>(record.counts[i]);
      pairs += c;
      m1 += c * 0.5 * i;
      m2 += c * 0.25 * i * i;
    }
    m1 /= pairs;
    m2 /= pairs;
    const double v = m2 - m1 * m1;
    const std::optional<NormalizedElo> normalized = pentanomial_normalized_elo(record);
    ASSERT_TRUE(normalized.has_value());
    EXPECT_NEAR(normalized->elo, (m1 / 2 - 0.5) / std::sqrt(v / 2) * scale, 1e-9);
    EXPECT_NEAR(normalized->error, 1.96 * scale / std::sqrt(2 * pairs), 1e-9);
  }
  // The published engine test of 3.05 per game, never √2 times it.
  EXPECT_NEAR(pentanomial_normalized_elo(counts(379, 10170, 21828, 10640, 343))->elo, 3.05, 0.005);
}

TEST(PentanomialStatistics, NoNormalizedEloWhileEveryPairScoredTheSame) {
  for (const PentanomialCounts& record : {counts(0, 0, 0, 0, 0), counts(0, 0, 0, 0, 1), counts(0, 1, 0, 0, 0),
                                          counts(0, 0, 5000, 0, 0), counts(5000, 0, 0, 0, 0)}) {
    EXPECT_FALSE(pentanomial_normalized_elo(record).has_value());
    EXPECT_FALSE(pentanomial_varies(record));
  }
  EXPECT_TRUE(pentanomial_varies(counts(1, 0, 0, 0, 1)));
}

TEST(Sprt, BoundsAndUndecidedBelowTwoPairs) {
  const SprtState state = sprt_llr(sprt(0, 5, 0.05, 0.05, EloModel::Logistic), counts(0, 0, 0, 0, 1));
  EXPECT_DOUBLE_EQ(state.lower, -2.9444389791664403);
  EXPECT_DOUBLE_EQ(state.upper, 2.9444389791664403);
  EXPECT_EQ(state.llr, 0.0);
  EXPECT_EQ(state.verdict, SprtVerdict::Undecided);
}

TEST(Sprt, DrawnPairsDriveTheLogisticRatioDownToH0) {
  // elo0 0, elo1 5: t1 > t0 and 2m = 2 < t0 + t1, so every drawn pair lowers the ratio.
  const SprtConfig config = sprt(0, 5, 0.05, 0.05, EloModel::Logistic);
  double previous = 0.0;
  std::uint64_t pairs = 2;
  for (;; ++pairs) {
    const SprtState state = sprt_llr(config, counts(0, 0, pairs, 0, 0));
    ASSERT_LT(state.llr, previous);
    previous = state.llr;
    if (state.verdict != SprtVerdict::Undecided) {
      EXPECT_EQ(state.verdict, SprtVerdict::AcceptH0);
      break;
    }
    ASSERT_LT(pairs, 1000000u);
  }
}

TEST(RatingTable, RecordsBothSidesAndSkipsUnterminatedGames) {
  RatingTable table = new_rating_table(3);
  record_rating_game(table, 0, 1, GameOutcome::WhiteWins, 1.0);
  record_rating_game(table, 1, 0, GameOutcome::Draw, 0.5);
  record_rating_game(table, 2, 0, GameOutcome::Unterminated, 0.0);
  EXPECT_EQ(table.score(0, 1), 1.5);
  EXPECT_EQ(table.score(1, 0), 0.5);
  EXPECT_EQ(table.games_between(0, 1), 2u);
  EXPECT_EQ(table.games_between(1, 0), 2u);
  EXPECT_EQ(table.score(0, 2), 0.0);
  EXPECT_EQ(table.games_between(0, 2), 0u);
  EXPECT_EQ(table.games_between(2, 0), 0u);
}

// A table of very many participants holds only the pairs that met.
TEST(RatingTable, HoldsOnlyThePairsThatMet) {
  RatingTable table = new_rating_table(100000);
  record_rating_game(table, 99999, 3, GameOutcome::WhiteWins, 1.0);
  record_rating_game(table, 3, 99999, GameOutcome::Draw, 0.5);
  EXPECT_EQ(table.pairs.size(), 1u);
  EXPECT_EQ(table.score(99999, 3), 1.5);
  EXPECT_EQ(table.score(3, 99999), 0.5);
  EXPECT_EQ(table.games_between(3, 99999), 2u);
  EXPECT_EQ(table.games_between(3, 4), 0u);
  EXPECT_EQ(table.score(4, 3), 0.0);
}

TEST(EloEstimates, Tables) {
  EXPECT_TRUE(elo_estimates(new_rating_table(0)).empty());
  EXPECT_EQ(elo_estimates(new_rating_table(3)), (std::vector<double>{0, 0, 0}));

  RatingTable drawn = new_rating_table(2);
  for (int i = 0; i < 10; ++i) record_rating_game(drawn, i % 2, 1 - i % 2, GameOutcome::Draw, 0.5);
  for (double elo : elo_estimates(drawn)) EXPECT_NEAR(elo, 0.0, 1e-6);

  // A clean sweep stays finite: the virtual draw pulls the winner back.
  RatingTable sweep = new_rating_table(2);
  for (int i = 0; i < 100; ++i) record_rating_game(sweep, 0, 1, GameOutcome::WhiteWins, 1.0);
  const std::vector<double> elo = elo_estimates(sweep);
  ASSERT_EQ(elo.size(), 2u);
  EXPECT_TRUE(std::isfinite(elo[0]));
  EXPECT_GT(elo[0], 300.0);
  EXPECT_NEAR(elo[0] + elo[1], 0.0, 1e-9);
}

// 1000-0 between two engines: the fixed point of the likelihood with the
// virtual draws, t = r / (400 / ln 10) solving 1000.5 = L(t) + 1000 · L(2t)
// with r and −r the two ratings, found here by bisection.
TEST(EloEstimates, ALopsidedTableReachesTheFixedPoint) {
  RatingTable table = new_rating_table(2);
  for (int i = 0; i < 1000; ++i)
    record_rating_game(table, i % 2, 1 - i % 2, i % 2 == 0 ? GameOutcome::WhiteWins : GameOutcome::BlackWins,
                       i % 2 == 0 ? 1.0 : 0.0);
  ASSERT_EQ(table.score(0, 1), 1000.0);
  auto logistic = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
  double low = 0.0, high = 50.0;
  for (int i = 0; i < 200; ++i) {
    const double t = (low + high) / 2;
    (logistic(t) + 1000.0 * logistic(2 * t) < 1000.5 ? low : high) = t;
  }
  const double expected = low * 400.0 / std::log(10.0);
  const std::vector<double> elo = elo_estimates(table);
  ASSERT_EQ(elo.size(), 2u);
  EXPECT_NEAR(elo[0], expected, 1e-6);
  EXPECT_NEAR(elo[1], -expected, 1e-6);
}

TEST(EloEstimates, StrongerParticipantsRankHigherWithMeanZero) {
  // 0 beats 1 three games in four, 1 beats 2 likewise, 0 beats 2 every game.
  RatingTable table = new_rating_table(3);
  auto play = [&](std::uint64_t a, std::uint64_t b, int wins, int losses) {
    for (int i = 0; i < wins; ++i) record_rating_game(table, a, b, GameOutcome::WhiteWins, 1.0);
    for (int i = 0; i < losses; ++i) record_rating_game(table, a, b, GameOutcome::BlackWins, 0.0);
  };
  play(0, 1, 30, 10);
  play(1, 2, 30, 10);
  play(0, 2, 40, 0);
  const std::vector<double> elo = elo_estimates(table);
  EXPECT_GT(elo[0], elo[1]);
  EXPECT_GT(elo[1], elo[2]);
  EXPECT_NEAR(elo[0] + elo[1] + elo[2], 0.0, 1e-9);
  // About 190 Elo between neighbours (a 75 % score), pulled in by the virtual draws.
  EXPECT_NEAR(elo[0] - elo[1], elo[1] - elo[2], 40.0);
  EXPECT_GT(elo[0] - elo[1], 100.0);
}

// The ratings come back with mean 0; the maximum of the likelihood has its
// virtual games summing to n/2, which fixes the shift back to the model's
// scale. There every participant's gradient vanishes: its points less the
// points its ratings expect, virtual draw included.
void expect_likelihood_maximum(const RatingTable& table, const std::vector<double>& elo) {
  ASSERT_EQ(elo.size(), table.n);
  const double per_logit = 400.0 / std::log(10.0);
  const auto logistic = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
  double low = -50.0, high = 50.0;
  for (int i = 0; i < 200; ++i) {
    const double shift = (low + high) / 2;
    double virtual_points = 0.0;
    for (double r : elo) virtual_points += logistic(r / per_logit + shift);
    (virtual_points < static_cast<double>(elo.size()) / 2 ? low : high) = shift;
  }
  std::vector<double> gradient(elo.size());
  for (std::size_t j = 0; j < elo.size(); ++j) gradient[j] = 0.5 - logistic(elo[j] / per_logit + low);
  for (const RatingPair& pair : table.pairs) {
    const double p = logistic((elo[pair.low] - elo[pair.high]) / per_logit);
    gradient[pair.low] += pair.low_points - static_cast<double>(pair.games) * p;
    gradient[pair.high] += pair.high_points - static_cast<double>(pair.games) * (1.0 - p);
  }
  for (std::size_t j = 0; j < elo.size(); ++j) ASSERT_NEAR(gradient[j], 0.0, 1e-6) << "participant " << j;
}

// Tables small and large, dense and sparse, lopsided and long-chained, up to
// the largest engine count a run may have: each fit reaches the maximum.
TEST(EloEstimates, ReachTheLikelihoodMaximumAtEverySize) {
  struct Case {
    const char* name;
    RatingTable table;
  };
  std::vector<Case> cases;
  const auto play = [](RatingTable& table, std::uint64_t a, std::uint64_t b, int wins, int draws, int losses) {
    for (int i = 0; i < wins; ++i) record_rating_game(table, a, b, GameOutcome::WhiteWins, 1.0);
    for (int i = 0; i < draws; ++i) record_rating_game(table, b, a, GameOutcome::Draw, 0.5);
    for (int i = 0; i < losses; ++i) record_rating_game(table, b, a, GameOutcome::WhiteWins, 1.0);
  };
  {
    RatingTable table = new_rating_table(6);
    for (std::uint64_t a = 0; a < 6; ++a) {
      for (std::uint64_t b = a + 1; b < 6; ++b) play(table, a, b, static_cast<int>(b - a), 1, 1);
    }
    cases.push_back({"a round robin of six", std::move(table)});
  }
  {
    // Each beats the next three games in four: ratings spread over thousands of Elo.
    RatingTable table = new_rating_table(300);
    for (std::uint64_t a = 0; a + 1 < 300; ++a) play(table, a, a + 1, 6, 0, 2);
    cases.push_back({"a chain of 300", std::move(table)});
  }
  {
    // The most engines a run may have, each having met a few at random; one never loses.
    RatingTable table = new_rating_table(1000);
    std::mt19937_64 rng(20261218);
    for (std::uint64_t a = 0; a < 1000; ++a) {
      for (int met = 0; met < 8; ++met) {
        const std::uint64_t b = rng() % 1000;
        if (b == a) continue;
        if (a == 0 || b == 0) {
          play(table, 0, a == 0 ? b : a, 2, 0, 0);
        } else {
          play(table, a, b, static_cast<int>(rng() % 3), static_cast<int>(rng() % 2), static_cast<int>(rng() % 3));
        }
      }
    }
    cases.push_back({"1000 engines, sparsely met", std::move(table)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> elo = elo_estimates(c.table);
    double sum = 0.0;
    for (double r : elo) {
      ASSERT_TRUE(std::isfinite(r));
      sum += r;
    }
    EXPECT_NEAR(sum, 0.0, 1e-6);
    expect_likelihood_maximum(c.table, elo);
  }
}

}  // namespace
}  // namespace thandrosil
