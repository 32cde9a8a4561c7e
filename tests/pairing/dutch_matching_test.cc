#include "core/pairing/dutch_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include <fmt/format.h>

namespace thandrosil {
namespace {

// Weights as wide unsigned sums, compared limb by limb from the top.
MatchingWeight add(MatchingWeight a, const MatchingWeight& b) {
  bool carry = false;
  for (std::size_t i = 0; i < kMatchingWeightLimbs; ++i) {
    std::uint64_t s = 0;
    const bool c1 = __builtin_add_overflow(a[i], b[i], &s);
    const bool c2 = __builtin_add_overflow(s, std::uint64_t{carry}, &s);
    a[i] = s;
    carry = c1 || c2;
  }
  return a;
}

bool less(const MatchingWeight& a, const MatchingWeight& b) {
  for (std::size_t i = kMatchingWeightLimbs; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

struct Best {
  std::size_t size = 0;
  MatchingWeight weight{};
};

// Every matching, by trying each edge in or out: the largest weight, or with
// `max_cardinality` the largest weight among the largest matchings.
void brute_force(const std::vector<MatchingEdge>& edges, std::size_t k, std::vector<bool>& used, std::size_t size,
                 const MatchingWeight& weight, bool max_cardinality, Best& best) {
  if (k == edges.size()) {
    const bool better = max_cardinality ? size > best.size || (size == best.size && less(best.weight, weight))
                                        : less(best.weight, weight);
    if (better) best = Best{size, weight};
    return;
  }
  brute_force(edges, k + 1, used, size, weight, max_cardinality, best);
  const MatchingEdge& e = edges[k];
  if (!used[e.u] && !used[e.v]) {
    used[e.u] = used[e.v] = true;
    brute_force(edges, k + 1, used, size + 1, add(weight, e.weight), max_cardinality, best);
    used[e.u] = used[e.v] = false;
  }
}

// The matching the solver returns: a valid one (mates agree, every matched
// pair an edge), with its size and the weight of its best edges.
Best measure(std::size_t n, const std::vector<MatchingEdge>& edges, const std::vector<std::int32_t>& mates) {
  Best got;
  EXPECT_EQ(mates.size(), n);
  for (std::size_t v = 0; v < n; ++v) {
    const std::int32_t m = mates[v];
    if (m < 0) continue;
    EXPECT_EQ(mates[static_cast<std::size_t>(m)], static_cast<std::int32_t>(v));
    if (static_cast<std::size_t>(m) < v) continue;
    MatchingWeight best_edge{};
    bool found = false;
    for (const MatchingEdge& e : edges) {
      if ((e.u == v && e.v == static_cast<std::uint32_t>(m)) || (e.v == v && e.u == static_cast<std::uint32_t>(m))) {
        if (!found || less(best_edge, e.weight)) best_edge = e.weight;
        found = true;
      }
    }
    EXPECT_TRUE(found) << v << "-" << m << " is not an edge";
    ++got.size;
    got.weight = add(got.weight, best_edge);
  }
  return got;
}

// Random graphs of up to eleven vertices against every matching. The
// weights span one limb, several limbs, and few distinct values (the many
// ties of the solver's weights, where blossoms form and are taken apart).
// THANDROSIL_MATCHING_COUNT sets the number of graphs for a run by hand.
TEST(DutchMatchingTest, AgreesWithEveryMatchingOnRandomGraphs) {
  const char* count_text = std::getenv("THANDROSIL_MATCHING_COUNT");
  const int count = count_text && *count_text ? std::atoi(count_text) : 600;
  std::mt19937_64 rng(17);
  const auto pick = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(rng);
  };
  for (int round = 0; round < count; ++round) {
    const std::size_t n = pick(1, 11);
    const int kind = round % 3;
    std::vector<MatchingEdge> edges;
    for (std::uint32_t u = 0; u < n; ++u) {
      for (std::uint32_t v = u + 1; v < n; ++v) {
        if (pick(0, 99) < 45) continue;
        MatchingEdge e{u, v, {}};
        if (kind == 0) {
          e.weight[0] = pick(0, 3);  // many ties
        } else if (kind == 1) {
          e.weight[0] = pick(0, 1000);
        } else {
          e.weight[0] = pick(0, ~std::uint64_t{0});
          e.weight[2] = pick(0, 3);
          e.weight[kMatchingWeightLimbs - 1] = pick(0, 1) << 40;
        }
        edges.push_back(e);
      }
    }
    for (const bool max_cardinality : {false, true}) {
      SCOPED_TRACE(
          fmt::format("graph {}: {} vertices, {} edges, max cardinality {}", round, n, edges.size(), max_cardinality));
      Best expected;
      std::vector<bool> used(n, false);
      brute_force(edges, 0, used, 0, {}, max_cardinality, expected);
      const Best got = measure(n, edges, max_weight_matching(n, edges, max_cardinality));
      EXPECT_EQ(got.weight, expected.weight);
      if (max_cardinality) {
        EXPECT_EQ(got.size, expected.size);
      }
    }
  }
}

// The heaviest perfect matching that holds edge `k`, by trying every matching.
void best_with(const std::vector<MatchingEdge>& edges, std::size_t k, std::vector<bool>& used, std::size_t size,
               const MatchingWeight& weight, std::size_t target, bool& found, MatchingWeight& best) {
  if (k == edges.size()) {
    if (size == target && (!found || less(best, weight))) best = weight, found = true;
    return;
  }
  best_with(edges, k + 1, used, size, weight, target, found, best);
  const MatchingEdge& e = edges[k];
  if (!used[e.u] && !used[e.v]) {
    used[e.u] = used[e.v] = true;
    best_with(edges, k + 1, used, size + 1, add(weight, e.weight), target, found, best);
    used[e.u] = used[e.v] = false;
  }
}

// An edge called loose never takes part in a perfect matching within the
// margin of the optimum; the matched edges are never loose.
TEST(DutchMatchingTest, LooseEdgesStayOutsideTheMarginOfTheOptimum) {
  std::mt19937_64 rng(23);
  const auto pick = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(rng);
  };
  std::size_t loose_seen = 0;
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = 2 * pick(1, 5);
    std::vector<MatchingEdge> edges;
    for (std::uint32_t u = 0; u < n; ++u) {
      for (std::uint32_t v = u + 1; v < n; ++v) {
        if (pick(0, 99) < 30) continue;
        MatchingEdge e{u, v, {}};
        e.weight[0] = pick(0, 40);
        if (round % 2 == 1) e.weight[1] = pick(0, 2);
        edges.push_back(e);
      }
    }
    MatchingWeight margin{};
    margin[0] = pick(0, 6);
    SCOPED_TRACE(fmt::format("graph {}: {} vertices, {} edges, margin {}", round, n, edges.size(), margin[0]));
    const BoundedMatching got = max_cardinality_matching_with_bounds(n, edges, margin);
    const Best size = measure(n, edges, got.mates);
    if (size.size * 2 != n) continue;  // no perfect matching: no promise
    ASSERT_EQ(got.loose.size(), edges.size());
    for (std::size_t k = 0; k < edges.size(); ++k) {
      const MatchingEdge& e = edges[k];
      if (got.mates[e.u] == static_cast<std::int32_t>(e.v)) {
        EXPECT_FALSE(got.loose[k]) << "matched edge " << k;
      }
      if (!got.loose[k]) continue;
      ++loose_seen;
      std::vector<bool> used(n, false);
      used[e.u] = used[e.v] = true;
      std::vector<MatchingEdge> rest;
      for (const MatchingEdge& f : edges) {
        if (f.u != e.u && f.u != e.v && f.v != e.u && f.v != e.v) rest.push_back(f);
      }
      bool found = false;
      MatchingWeight best{};
      best_with(rest, 0, used, 1, e.weight, n / 2, found, best);
      if (found) {
        EXPECT_TRUE(less(add(best, margin), size.weight)) << "edge " << k << " is within the margin";
      }
    }
  }
  EXPECT_GT(loose_seen, 100u);
}

// A matching started from another's optimum, as the solver starts each one
// from the last, or from any duals and mates at all, still finds the
// heaviest perfect matching: after weights changed and a matched pair left
// the graph, and from duals that are too low, negative or far too high.
TEST(DutchMatchingTest, StartedMatchingsFindTheHeaviestPerfectMatching) {
  std::mt19937_64 rng(29);
  const auto pick = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(rng);
  };
  enum class Start { FromOptimum, PairGone, Arbitrary };
  for (int round = 0; round < 300; ++round) {
    const Start kind = static_cast<Start>(round % 3);
    const std::size_t n = 2 * pick(1, 5);
    // A perfect matching 0-1, 2-3, ... among the random edges, so one exists.
    std::vector<MatchingEdge> edges;
    for (std::uint32_t u = 0; u < n; ++u) {
      for (std::uint32_t v = u + 1; v < n; ++v) {
        if (pick(0, 99) < 40 && !(u % 2 == 0 && v == u + 1)) continue;
        MatchingEdge e{u, v, {}};
        e.weight[0] = pick(0, round % 2 == 0 ? 3 : 60);
        if (round % 4 == 1) e.weight[1] = pick(0, 2);
        edges.push_back(e);
      }
    }
    SCOPED_TRACE(
        fmt::format("graph {}: {} vertices, {} edges, start {}", round, n, edges.size(), static_cast<int>(kind)));
    const BoundedMatching first = max_cardinality_matching_with_bounds(n, edges, MatchingWeight{});
    MatchingStart start{first.duals, first.mates};
    std::size_t vertices = n;
    if (kind == Start::PairGone) {
      // The pair of vertex 0 leaves; the others are numbered down.
      const auto gone = static_cast<std::uint32_t>(first.mates[0]);
      ASSERT_GE(first.mates[0], 0);
      const auto renumber = [&](std::uint32_t v) { return v - (v > 0) - (v > gone); };
      std::vector<MatchingEdge> rest;
      for (const MatchingEdge& e : edges) {
        if (e.u != 0 && e.u != gone && e.v != 0 && e.v != gone) {
          rest.push_back(MatchingEdge{renumber(e.u), renumber(e.v), e.weight});
        }
      }
      MatchingStart shifted;
      for (std::uint32_t v = 0; v < n; ++v) {
        if (v == 0 || v == gone) continue;
        shifted.duals.push_back(start.duals[v]);
        const std::int32_t m = start.mates[v];
        shifted.mates.push_back(m < 0 ? -1 : static_cast<std::int32_t>(renumber(static_cast<std::uint32_t>(m))));
      }
      edges = std::move(rest);
      start = std::move(shifted);
      vertices = n - 2;
    } else if (kind == Start::Arbitrary) {
      for (std::size_t v = 0; v < n; ++v) {
        MatchingDual& d = start.duals[v];
        d = {};
        const std::uint64_t roll = pick(0, 2);
        if (roll == 0) d.fill(~std::uint64_t{0});  // -1
        if (roll == 1) d[0] = pick(0, 200);
        if (roll == 2) d[1] = 1;  // far above every weight
        start.mates[v] = static_cast<std::int32_t>(pick(0, n - 1));
        if (start.mates[v] == static_cast<std::int32_t>(v)) start.mates[v] = -1;
      }
    }
    // Some weights change, as the tie digits do between the solver's matchings.
    for (MatchingEdge& e : edges) {
      if (pick(0, 2) == 0) e.weight[0] = pick(0, 60);
    }
    Best expected;
    std::vector<bool> used(vertices, false);
    brute_force(edges, 0, used, 0, {}, true, expected);
    const BoundedMatching got = max_cardinality_matching_with_bounds(vertices, edges, MatchingWeight{}, &start);
    const Best measured = measure(vertices, edges, got.mates);
    EXPECT_EQ(measured.size * 2, vertices);
    EXPECT_EQ(measured.weight, expected.weight);
    ASSERT_EQ(got.duals.size(), vertices);
  }
}

TEST(DutchMatchingTest, EmptyAndEdgelessGraphs) {
  EXPECT_TRUE(max_weight_matching(0, {}, true).empty());
  EXPECT_EQ(max_weight_matching(3, {}, true), (std::vector<std::int32_t>{-1, -1, -1}));
  // A zero-weight edge is taken only when the size counts.
  const std::vector<MatchingEdge> zero = {{0, 1, {}}};
  EXPECT_EQ(max_weight_matching(2, zero, true), (std::vector<std::int32_t>{1, 0}));
}

// A path a-b-c-d whose middle edge is heaviest: the heaviest matching takes
// it alone, the largest takes the two ends.
TEST(DutchMatchingTest, SizeBeforeWeightOnlyWhenAsked) {
  std::vector<MatchingEdge> path = {{0, 1, {}}, {1, 2, {}}, {2, 3, {}}};
  path[0].weight[0] = 2;
  path[1].weight[0] = 5;
  path[2].weight[0] = 2;
  EXPECT_EQ(max_weight_matching(4, path, false), (std::vector<std::int32_t>{-1, 2, 1, -1}));
  EXPECT_EQ(max_weight_matching(4, path, true), (std::vector<std::int32_t>{1, 0, 3, 2}));
}

TEST(DutchMatchingTest, WeightBitFields) {
  MatchingWeight w{};
  EXPECT_EQ(weight_bits(w), 0u);
  put_weight_bits(w, 0, 3, 5);
  EXPECT_EQ(w[0], 5u);
  put_weight_bits(w, 62, 4, 0b1011);  // across a limb boundary
  EXPECT_EQ(w[0], 5u | (std::uint64_t{0b11} << 62));
  EXPECT_EQ(w[1], 0b10u);
  EXPECT_EQ(weight_bits(w), 66u);
  put_weight_bits(w, 64 * kMatchingWeightLimbs - 1, 1, 1);
  EXPECT_EQ(weight_bits(w), 64 * kMatchingWeightLimbs);
  put_weight_bits(w, 100, 0, 0);  // nothing to place
  EXPECT_EQ(w[1], 0b10u);
}

}  // namespace
}  // namespace thandrosil
