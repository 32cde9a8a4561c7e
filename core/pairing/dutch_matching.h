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

// A matching of greatest total weight among the largest ones, with a bound
// from the optimal dual solution: `loose[k]` is true when edge k's reduced
// cost exceeds twice `margin`, so that, when the matching is perfect, every
// perfect matching that holds edge k weighs more than `margin` below it.
struct BoundedMatching {
  std::vector<std::int32_t> mates;
  std::vector<bool> loose;
};
// Requires: as max_weight_matching; `margin` below 2^kMatchingWeightBits.
BoundedMatching max_cardinality_matching_with_bounds(std::size_t vertices, std::span<const MatchingEdge> edges,
                                                     const MatchingWeight& margin);

}  // namespace thandrosil
