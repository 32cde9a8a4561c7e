// Maximum-weight matching on a general graph, the engine under the built-in
// Dutch solver's search: Edmonds' blossom algorithm with dual variables
// (primal-dual, O(n^3)), on exact integer weights of up to 512 bits so that
// a whole lexicographic order of criteria fits in one weight.
//
// Exact integers rather than floating point: the solver's weights are
// positional numbers whose low digits decide ties, and a rounding error there
// would pick another pairing. The width used is the smallest that holds the
// largest weight given, so narrow weights cost little.
//
// A pure computation on the caller's thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// Limbs of the widest weight, least significant first.
inline constexpr std::size_t kMatchingWeightLimbs = 8;
// Weights must stay below 2 to this power, leaving room for the dual
// variables' sums and signs.
inline constexpr std::size_t kMatchingWeightBits = 64 * kMatchingWeightLimbs - 4;

// A non-negative weight, least significant limb first.
using MatchingWeight = std::array<std::uint64_t, kMatchingWeightLimbs>;

// One edge of the graph; vertices are numbered from 0.
struct MatchingEdge {
  std::uint32_t u = 0;
  std::uint32_t v = 0;
  MatchingWeight weight{};
};

// ---------------------------------------------------------------------------
// Operations

// The number of significant bits of a weight (0 for zero).
std::size_t weight_bits(const MatchingWeight& weight);

// Sets `bits` bits of `weight` from bit `offset` on to `value`.
// Requires: those bits are clear, `bits` <= 64, offset + bits <= 64 * kMatchingWeightLimbs.
void put_weight_bits(MatchingWeight& weight, std::size_t offset, std::size_t bits, std::uint64_t value);

// A matching of greatest total weight; with `max_cardinality`, of greatest
// total weight among the matchings with the most edges. Returns each vertex's
// mate, or -1 for a vertex left single. Ties between matchings of equal weight
// are broken the same way for the same input (the edge order counts).
// Requires: u != v and both < `vertices` for every edge; every weight below
// 2^kMatchingWeightBits.
std::vector<std::int32_t> max_weight_matching(std::size_t vertices, std::span<const MatchingEdge> edges,
                                              bool max_cardinality);

// A vertex's dual value, signed (two's complement over the limbs of the
// widest weight), in half-weights: an edge's weight, twice, is at most the
// sum of its two ends' duals.
using MatchingDual = std::array<std::uint64_t, kMatchingWeightLimbs>;

// Where a matching of a graph much like one solved before may start, so that
// only the part the changes touched is solved again. Any values are sound:
// a dual too low for an edge is raised, and a mate is kept only where its
// edge is tight under the duals.
struct MatchingStart {
  std::vector<MatchingDual> duals;  // per vertex; empty: each vertex's heaviest edge
  std::vector<std::int32_t> mates;  // per vertex, -1 for none; empty: none
};

// A matching of greatest total weight among the largest ones, with a bound
// from the optimal dual solution: `loose[k]` is true when edge k's reduced
// cost exceeds twice `margin`, so that, when the matching is perfect, every
// perfect matching that holds edge k weighs more than `margin` below it.
// `duals` are the optimum's vertex duals with every blossom's dual handed
// down to its vertices: a start for the next matching of a similar graph.
struct BoundedMatching {
  std::vector<std::int32_t> mates;
  std::vector<bool> loose;
  std::vector<MatchingDual> duals;
};
// With a `start`, the search begins from its duals and mates; the result is
// as good (of the same weight), though among matchings of equal weight it
// may pick another. That holds where the graph has a perfect matching;
// without one, a started search still ends with a largest matching but not
// always the heaviest. Requires: as max_weight_matching; `margin` below
// 2^kMatchingWeightBits; a start's lists as long as `vertices` (or empty).
BoundedMatching max_cardinality_matching_with_bounds(std::size_t vertices, std::span<const MatchingEdge> edges,
                                                     const MatchingWeight& margin,
                                                     const MatchingStart* start = nullptr);

}  // namespace thandrosil
