#include "core/pairing/ratings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace thandrosil {

namespace {

constexpr std::array<double, 5> kPairPoints = {0.0, 0.5, 1.0, 1.5, 2.0};
constexpr double kEloPerLogit = 173.71779276130073;      // 400 / ln 10
constexpr double kNormalizedScale = 347.43558552260146;  // 800 / ln 10
constexpr double kSqrt2 = 1.4142135623730951;

// Records refuse non-finite numbers: not-a-number becomes 0, an infinity the
// largest finite value of its sign.
double finite(double x) {
  if (std::isnan(x)) return 0.0;
  if (std::isinf(x)) return x > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
  return x;
}

// Mean and variance of the pair points over the counts, each count raised by `pseudo`.
struct PairMoments {
  double total = 0.0;
  double mean = 0.0;
  double second = 0.0;
};

PairMoments pair_moments(const PentanomialCounts& counts, double pseudo) {
  PairMoments m;
  double sum = 0.0;
  double sum_sq = 0.0;
  for (std::size_t i = 0; i < 5; ++i) {
    const double c = static_cast<double>(counts.counts[i]) + pseudo;
    m.total += c;
    sum += c * kPairPoints[i];
    sum_sq += c * kPairPoints[i] * kPairPoints[i];
  }
  if (m.total > 0) {
    m.mean = sum / m.total;
    m.second = sum_sq / m.total;
  }
  return m;
}

double logistic_score(double elo) { return 1.0 / (1.0 + std::pow(10.0, -elo / 400.0)); }

}  // namespace

double approximate_erf(double z) {
  const double t = 1.0 / (1.0 + 0.3275911 * std::fabs(z));
  const double y =
      1.0 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) *
                std::exp(-z * z);
  return z < 0 ? -y : y;
}

std::uint64_t PentanomialCounts::pairs() const {
  std::uint64_t n = 0;
  for (std::uint64_t c : counts) n += c;
  return n;
}

RatingTable new_rating_table(std::uint64_t n) { return RatingTable{.n = n, .pairs = {}, .pair_at = {}}; }

namespace {

const RatingPair* find_pair(const RatingTable& table, std::uint64_t a, std::uint64_t b) {
  const auto at = table.pair_at.find(std::min(a, b) * table.n + std::max(a, b));
  return at == table.pair_at.end() ? nullptr : &table.pairs[at->second];
}

}  // namespace

double RatingTable::score(std::uint64_t row, std::uint64_t col) const {
  const RatingPair* pair = find_pair(*this, row, col);
  if (pair == nullptr || row == col) return 0.0;
  return row < col ? pair->low_points : pair->high_points;
}

std::uint64_t RatingTable::games_between(std::uint64_t row, std::uint64_t col) const {
  const RatingPair* pair = find_pair(*this, row, col);
  return pair == nullptr || row == col ? 0 : pair->games;
}

void record_rating_game(RatingTable& table, std::uint64_t white, std::uint64_t black, GameOutcome outcome,
                        double white_points) {
  // A game of a participant against itself says nothing about its strength.
  if (outcome == GameOutcome::Unterminated || white == black) return;
  const std::uint64_t low = std::min(white, black);
  const std::uint64_t high = std::max(white, black);
  const auto [at, inserted] = table.pair_at.try_emplace(low * table.n + high, table.pairs.size());
  if (inserted) table.pairs.push_back(RatingPair{.low = low, .high = high});
  RatingPair& pair = table.pairs[at->second];
  const double black_points = 1.0 - white_points;
  pair.low_points += white == low ? white_points : black_points;
  pair.high_points += white == low ? black_points : white_points;
  ++pair.games;
}

namespace {

// log L(x) = −log(1 + e^−x), computed without overflow for large |x|.
double log_logistic(double x) { return x >= 0 ? -std::log1p(std::exp(-x)) : x - std::log1p(std::exp(x)); }

double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Up to this many participants the fit solves each Newton step exactly, over
// the table spread out n × n: a few hundred thousand operations a step, and
// the same figures as ever for every ordinary tournament. Above it the steps
// are solved iteratively over the pairs that met.
constexpr std::uint64_t kDenseParticipants = 100;

// The work an iterative fit may do, in visits of a participant or a pair (a
// visit is a few floating-point operations, an exponential at most): about a
// second on one core, so a stop is never kept waiting by the figures of a run
// of many engines. A fit of every pair of 1000 engines converges in a
// seventh of it (bench/pairing).
constexpr std::uint64_t kFitWork = 50'000'000;

// The table spread out n × n, row-major: points the row took from the
// column, and the games between the two.
struct DenseTable {
  std::uint64_t n = 0;
  std::vector<double> scores;
  std::vector<std::uint64_t> games;
};

DenseTable spread_out(const RatingTable& table) {
  const std::uint64_t n = table.n;
  DenseTable dense{n, std::vector<double>(n * n, 0.0), std::vector<std::uint64_t>(n * n, 0)};
  for (const RatingPair& pair : table.pairs) {
    dense.scores[pair.low * n + pair.high] = pair.low_points;
    dense.scores[pair.high * n + pair.low] = pair.high_points;
    dense.games[pair.low * n + pair.high] = pair.games;
    dense.games[pair.high * n + pair.low] = pair.games;
  }
  return dense;
}

// The log-likelihood of `theta` (ratings in natural logits) over the table and
// the virtual draws.
double log_likelihood(const DenseTable& table, const std::vector<double>& theta) {
  const std::uint64_t n = table.n;
  double sum = 0.0;
  for (std::uint64_t j = 0; j < n; ++j) {
    sum += 0.5 * log_logistic(theta[j]) + 0.5 * log_logistic(-theta[j]);
    for (std::uint64_t k = 0; k < n; ++k) {
      if (k != j && table.games[j * n + k] > 0) sum += table.scores[j * n + k] * log_logistic(theta[j] - theta[k]);
    }
  }
  return sum;
}

// Solves a · x = b for a symmetric positive definite `a` (n × n, row-major) by
// Cholesky; `a` and `b` are overwritten. False when `a` is not positive definite.
bool solve_positive_definite(std::vector<double>& a, std::vector<double>& b, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (std::size_t k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
    if (!(d > 0.0)) return false;
    const double l = std::sqrt(d);
    a[j * n + j] = l;
    for (std::size_t i = j + 1; i < n; ++i) {
      double v = a[i * n + j];
      for (std::size_t k = 0; k < j; ++k) v -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = v / l;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    double v = b[i];
    for (std::size_t k = 0; k < i; ++k) v -= a[i * n + k] * b[k];
    b[i] = v / a[i * n + i];
  }
  for (std::size_t i = n; i-- > 0;) {
    double v = b[i];
    for (std::size_t k = i + 1; k < n; ++k) v -= a[k * n + i] * b[k];
    b[i] = v / a[i * n + i];
  }
  return true;
}

// The fit of a small table, each Newton step solved exactly.
std::vector<double> dense_fit(const DenseTable& table) {
  const std::uint64_t n = table.n;
  std::vector<double> theta(n, 0.0);  // natural logits: Elo / kEloPerLogit
  // The likelihood is strictly concave (the virtual draws make it so), so
  // Newton steps, halved until the likelihood rises, converge to its maximum.
  double current = log_likelihood(table, theta);
  for (int pass = 0; pass < 200; ++pass) {
    std::vector<double> gradient(n, 0.0);
    std::vector<double> information(n * n, 0.0);
    for (std::uint64_t j = 0; j < n; ++j) {
      const double p0 = logistic(theta[j]);
      gradient[j] += 0.5 - p0;
      information[j * n + j] += p0 * (1.0 - p0);
      for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t g = table.games[j * n + k];
        if (k == j || g == 0) continue;
        const double gd = static_cast<double>(g);
        const double p = logistic(theta[j] - theta[k]);
        gradient[j] += table.scores[j * n + k] - gd * p;
        information[j * n + j] += gd * p * (1.0 - p);
        information[j * n + k] -= gd * p * (1.0 - p);
      }
    }
    std::vector<double> step = gradient;
    if (!solve_positive_definite(information, step, n)) break;
    double scale = 1.0;
    std::vector<double> next(n);
    double reached = current;
    for (int halving = 0; halving < 60; ++halving, scale *= 0.5) {
      for (std::uint64_t j = 0; j < n; ++j) next[j] = theta[j] + scale * step[j];
      reached = log_likelihood(table, next);
      if (reached >= current) break;
    }
    if (!(reached >= current)) break;
    double largest = 0.0;
    for (std::uint64_t j = 0; j < n; ++j) largest = std::max(largest, std::fabs(next[j] - theta[j]));
    theta = next;
    current = reached;
    if (largest * kEloPerLogit < 1e-9) break;
  }
  return theta;
}

// The fit of a large table by the same Newton steps over the pairs that met,
// each step solved by conjugate gradients with the information's diagonal as
// preconditioner. The information is the virtual draws' diagonal plus a
// weighted graph Laplacian, so every product with it costs one visit per
// participant and per pair, and nothing of size n × n is ever formed.
class SparseFit {
 public:
  explicit SparseFit(const RatingTable& table) : table_(table), n_(table.n) {}

  std::vector<double> run() {
    std::vector<double> theta(n_, 0.0);
    double current = log_likelihood(theta);
    std::vector<double> gradient(n_), diagonal(n_), weight(table_.pairs.size()), next(n_);
    for (int pass = 0; pass < 200 && work_ < kFitWork; ++pass) {
      information(theta, gradient, diagonal, weight);
      const std::vector<double> step = solve(gradient, diagonal, weight);
      // Near the maximum the rise a step promises (half the gradient along
      // it) drowns in the rounding of a sum over every pair, and comparing
      // likelihoods would only halve a good step: the step is then taken as
      // it is, and it is the last.
      double largest_step = 0.0;
      double promised = 0.0;
      for (std::uint64_t j = 0; j < n_; ++j) {
        largest_step = std::max(largest_step, std::fabs(step[j]));
        promised += 0.5 * gradient[j] * step[j];
      }
      if (largest_step * kEloPerLogit < 1e-9 || promised <= 1e-12 * (1.0 + std::fabs(current))) {
        for (std::uint64_t j = 0; j < n_; ++j) theta[j] += step[j];
        break;
      }
      double scale = 1.0;
      double reached = current;
      for (int halving = 0; halving < 60; ++halving, scale *= 0.5) {
        for (std::uint64_t j = 0; j < n_; ++j) next[j] = theta[j] + scale * step[j];
        reached = log_likelihood(next);
        if (reached >= current) break;
      }
      if (!(reached >= current)) break;
      double largest = 0.0;
      for (std::uint64_t j = 0; j < n_; ++j) largest = std::max(largest, std::fabs(next[j] - theta[j]));
      theta.swap(next);
      current = reached;
      if (largest * kEloPerLogit < 1e-9) break;
    }
    return theta;
  }

 private:
  // One visit per participant and per pair.
  void count_pass() { work_ += n_ + table_.pairs.size(); }

  double log_likelihood(const std::vector<double>& theta) {
    count_pass();
    double sum = 0.0;
    for (std::uint64_t j = 0; j < n_; ++j) sum += 0.5 * log_logistic(theta[j]) + 0.5 * log_logistic(-theta[j]);
    for (const RatingPair& pair : table_.pairs) {
      const double d = theta[pair.low] - theta[pair.high];
      const double low_expects = log_logistic(d);  // log L(−d) = log L(d) − d
      sum += pair.low_points * low_expects + pair.high_points * (low_expects - d);
    }
    return sum;
  }

  // The gradient, the information's diagonal and each pair's off-diagonal weight at `theta`.
  void information(const std::vector<double>& theta, std::vector<double>& gradient, std::vector<double>& diagonal,
                   std::vector<double>& weight) {
    count_pass();
    for (std::uint64_t j = 0; j < n_; ++j) {
      const double p0 = logistic(theta[j]);
      gradient[j] = 0.5 - p0;
      diagonal[j] = p0 * (1.0 - p0);
    }
    for (std::size_t e = 0; e < table_.pairs.size(); ++e) {
      const RatingPair& pair = table_.pairs[e];
      const double games = static_cast<double>(pair.games);
      const double p = logistic(theta[pair.low] - theta[pair.high]);  // `low`'s expected score per game
      gradient[pair.low] += pair.low_points - games * p;
      gradient[pair.high] += pair.high_points - games * (1.0 - p);
      weight[e] = games * p * (1.0 - p);
      diagonal[pair.low] += weight[e];
      diagonal[pair.high] += weight[e];
    }
  }

  // out = information · x.
  void multiply(const std::vector<double>& diagonal, const std::vector<double>& weight, const std::vector<double>& x,
                std::vector<double>& out) {
    count_pass();
    for (std::uint64_t j = 0; j < n_; ++j) out[j] = diagonal[j] * x[j];
    for (std::size_t e = 0; e < table_.pairs.size(); ++e) {
      const RatingPair& pair = table_.pairs[e];
      out[pair.low] -= weight[e] * x[pair.high];
      out[pair.high] -= weight[e] * x[pair.low];
    }
  }

  // The Newton step: information · step = gradient, to a residual a
  // ten-billionth of the gradient's, or as far as the work allows. Every
  // iterate of conjugate gradients from zero raises the likelihood's
  // quadratic model, so a step cut short still leads uphill.
  std::vector<double> solve(const std::vector<double>& gradient, const std::vector<double>& diagonal,
                            const std::vector<double>& weight) {
    std::vector<double> x(n_, 0.0), r = gradient, z(n_), p(n_), q(n_);
    const auto dot = [&](const std::vector<double>& a, const std::vector<double>& b) {
      double sum = 0.0;
      for (std::uint64_t j = 0; j < n_; ++j) sum += a[j] * b[j];
      return sum;
    };
    const double goal = 1e-20 * dot(gradient, gradient);
    // The diagonal is positive for every finite rating; held above zero all the same.
    std::vector<double> inverse(n_);
    for (std::uint64_t j = 0; j < n_; ++j) inverse[j] = diagonal[j] > 0.0 ? 1.0 / diagonal[j] : 1.0;
    for (std::uint64_t j = 0; j < n_; ++j) z[j] = r[j] * inverse[j];
    p = z;
    double rz = dot(r, z);
    for (std::uint64_t iteration = 0; iteration < 4 * n_ && work_ < kFitWork; ++iteration) {
      if (!(dot(r, r) > goal)) break;
      multiply(diagonal, weight, p, q);
      const double curvature = dot(p, q);
      if (!(curvature > 0.0)) break;
      const double alpha = rz / curvature;
      for (std::uint64_t j = 0; j < n_; ++j) {
        x[j] += alpha * p[j];
        r[j] -= alpha * q[j];
        z[j] = r[j] * inverse[j];
      }
      const double rz_next = dot(r, z);
      const double beta = rz_next / rz;
      rz = rz_next;
      for (std::uint64_t j = 0; j < n_; ++j) p[j] = z[j] + beta * p[j];
    }
    return x;
  }

  const RatingTable& table_;
  const std::uint64_t n_;
  std::uint64_t work_ = 0;  // visits so far, against kFitWork
};

}  // namespace

std::vector<double> elo_estimates(const RatingTable& table) {
  const std::uint64_t n = table.n;
  if (n == 0) return {};
  const std::vector<double> theta = n <= kDenseParticipants ? dense_fit(spread_out(table)) : SparseFit(table).run();
  double mean = 0.0;
  for (double t : theta) mean += t;
  mean /= static_cast<double>(n);
  std::vector<double> ratings(n);
  for (std::uint64_t j = 0; j < n; ++j) ratings[j] = finite((theta[j] - mean) * kEloPerLogit) + 0.0;  // never -0
  return ratings;
}

ScoreSpread pentanomial_spread(const PentanomialCounts& counts) {
  const PairMoments m = pair_moments(counts, 0.0);
  const double pairs = m.total;
  if (!(pairs > 0)) return ScoreSpread{0.5, 0.5 * std::sqrt(0.5)};
  const double variance = std::max(m.second - m.mean * m.mean, 1e-12);
  return ScoreSpread{m.mean / 2.0, 0.5 * std::sqrt(variance / pairs)};
}

ScoreSpread trinomial_spread(std::uint64_t wins, std::uint64_t draws, std::uint64_t losses) {
  const std::uint64_t games = wins + draws + losses;
  if (games == 0) return ScoreSpread{0.5, std::sqrt(0.25)};
  const double n = static_cast<double>(games);
  const double w = static_cast<double>(wins);
  const double d = static_cast<double>(draws);
  const double score = (w + 0.5 * d) / n;
  const double variance = std::max((w + 0.25 * d) / n - score * score, 1e-12);
  return ScoreSpread{score, std::sqrt(variance / n)};
}

double spread_los(const ScoreSpread& spread) {
  return finite(0.5 * (1.0 + approximate_erf((spread.score - 0.5) / spread.standard_error / kSqrt2)));
}

double score_elo(double score) {
  const double s = std::clamp(score, 1e-9, 0.999999999);
  return finite(-400.0 * std::log10(1.0 / s - 1.0)) + 0.0;  // + 0.0: an even score is 0, never -0
}

double spread_elo_error(const ScoreSpread& spread) {
  const double s = std::clamp(spread.score, 1e-6, 0.999999);
  return finite(1.96 * spread.standard_error * 400.0 / (std::log(10.0) * s * (1.0 - s)));
}

double pentanomial_los(const PentanomialCounts& counts) { return spread_los(pentanomial_spread(counts)); }

MatchStatistics match_statistics(std::uint64_t wins, std::uint64_t draws, std::uint64_t losses,
                                 const PentanomialCounts& pairs) {
  MatchStatistics m;
  ScoreSpread spread;
  bool varies = false;
  if (pairs.pairs() > 0) {
    spread = pentanomial_spread(pairs);
    varies = pentanomial_varies(pairs);
    m.paired = true;
  } else {
    spread = trinomial_spread(wins, draws, losses);
    varies = (wins > 0) + (losses > 0) + (draws > 0) >= 2;
  }
  m.score = spread.score;
  m.elo = score_elo(spread.score);
  // A record without spread (every game or pair alike) measures no interval.
  if (varies) {
    m.elo_error = spread_elo_error(spread);
    m.los = spread_los(spread);
  }
  return m;
}

bool pentanomial_varies(const PentanomialCounts& counts) {
  return std::count_if(counts.counts.begin(), counts.counts.end(), [](std::uint64_t c) { return c > 0; }) >= 2;
}

std::optional<NormalizedElo> pentanomial_normalized_elo(const PentanomialCounts& counts) {
  if (!pentanomial_varies(counts)) return std::nullopt;
  const PairMoments m = pair_moments(counts, 0.0);
  const double variance = m.second - m.mean * m.mean;
  if (!(variance > 0.0)) return std::nullopt;
  NormalizedElo out;
  out.elo = finite((m.mean / 2.0 - 0.5) / std::sqrt(variance / 2.0) * kNormalizedScale) + 0.0;
  out.error = finite(1.96 * kNormalizedScale / std::sqrt(2.0 * m.total));
  return out;
}

double pentanomial_llr(const SprtConfig& sprt, const PentanomialCounts& counts) {
  if (counts.pairs() < 2) return 0.0;
  const PairMoments m = pair_moments(counts, 0.5);
  const double variance = std::max(m.second - m.mean * m.mean, 1e-9);
  // The expected score of one game under a hypothesis. The normalized bound is
  // per game, as published figures are: one game's standard deviation is
  // √(v/2) when v is the variance of a pair's points.
  auto expected = [&](double elo) {
    if (sprt.model == EloModel::Normalized) return 0.5 + elo * std::sqrt(variance / 2.0) / kNormalizedScale;
    return logistic_score(elo);
  };
  const double t0 = 2.0 * expected(sprt.elo0);
  const double t1 = 2.0 * expected(sprt.elo1);
  return finite(m.total * (t1 - t0) * (2.0 * m.mean - t0 - t1) / (2.0 * variance));
}

SprtState sprt_llr(const SprtConfig& sprt, const PentanomialCounts& counts) {
  SprtState state;
  state.lower = finite(std::log(sprt.beta / (1.0 - sprt.alpha)));
  state.upper = finite(std::log((1.0 - sprt.beta) / sprt.alpha));
  state.llr = pentanomial_llr(sprt, counts);
  if (state.llr >= state.upper) {
    state.verdict = SprtVerdict::AcceptH1;
  } else if (state.llr <= state.lower) {
    state.verdict = SprtVerdict::AcceptH0;
  } else {
    state.verdict = SprtVerdict::Undecided;
  }
  return state;
}

}  // namespace thandrosil
