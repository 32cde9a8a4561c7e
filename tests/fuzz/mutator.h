// The mutation engine of the fuzz driver: turns one input into a nearby one.
//
// Every choice comes from a ChaCha12 generator, so a run is fixed by its seed:
// the same seed and count give the same inputs in the same order. Mutations
// are byte edits (flip, set, insert, delete, duplicate), inserted tokens (the
// target's own words and a shared set of awkward ones: quotes, brackets,
// multi-byte and broken UTF-8, NUL, line ends, extreme numbers), splices with
// another input, and truncations. One thread per mutator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/chacha.h"

namespace thandrosil::fuzz {

class Mutator {
 public:
  // `tokens` are the target's own words, inserted and substituted beside the
  // shared ones; the view must outlive the mutator.
  Mutator(std::uint64_t seed, std::span<const std::string_view> tokens, std::size_t max_size);

  // A mutation of `input`: one to eight steps stacked, `others` (the pool)
  // serving splices. The result never exceeds the maximum size.
  std::string mutate(std::string_view input, std::span<const std::string> others);

  // A uniform number in 0..bound-1. Requires: bound > 0.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(rng_.below(bound)); }

 private:
  void step(std::string& data, std::span<const std::string> others);
  std::string_view token();

  ChaCha12 rng_;
  std::span<const std::string_view> tokens_;
  const std::size_t max_size_;
};

}  // namespace thandrosil::fuzz
