// The ChaCha random-number generator with 12 rounds, seeded from a 64-bit number.
//
// Every seeded choice of the system (opening order, book moves, Chess960 starts,
// the test engine's moves) comes from it, so the same seed gives the same run.
// The 64-bit seed becomes the 32-byte key through eight outputs of the
// PCG-XSH-RR step; stream and block counter start at 0. One generator belongs to
// one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace thandrosil {

// The ChaCha block function: `rounds` rounds (an even number) over the 16-word
// input state, plus the input. Words are in the usual order: 4 constants, 8 key
// words, then counter and nonce words.
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 16>& input, int rounds);

class ChaCha12 {
 public:
  // Key from the seed through PCG-XSH-RR; stream 0, block counter 0.
  explicit ChaCha12(std::uint64_t seed);
  // Key given directly (for tests against published vectors).
  ChaCha12(const std::array<std::uint32_t, 8>& key, std::uint64_t stream);

  std::uint32_t next_u32();
  // Two 32-bit outputs, the first one as the low half.
  std::uint64_t next_u64();

  // A uniform integer in 0..bound-1 (unbiased). Requires: bound > 0.
  std::uint64_t below(std::uint64_t bound);

  // Fisher-Yates from the front: position i swaps with a uniform position in 0..i.
  template <typename T>
  void shuffle(std::span<T> items) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      std::size_t j = static_cast<std::size_t>(below(i + 1));
      if (j != i) std::swap(items[i], items[j]);
    }
  }

 private:
  void refill();

  std::array<std::uint32_t, 16> state_{};
  std::array<std::uint32_t, 16> block_{};
  std::size_t used_ = 16;  // words of block_ already handed out
};

// The eight key words the seed expands to (PCG-XSH-RR, state advanced before each output).
std::array<std::uint32_t, 8> expand_seed(std::uint64_t seed);

}  // namespace thandrosil
