/*
 * Produces a repeatable stream of random integers by running a block function over a 16-word state
 * and handing out its output word by word. A 64-bit seed is first stretched into eight key words.
 * Wider draws and bounded draws are built on the 32-bit draw, so all of them advance the same
 * position, and a change in how many words one call takes shifts every later result for that seed.
 */
#include "core/base/chacha.h"

#include <bit>

namespace thandrosil {

namespace {

constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"

inline void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
}

}  // namespace

std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 16>& input, int rounds) {
  auto x = input;
  // One pass is two rounds, first the four columns, then the four diagonals, so 12 rounds take six
  // passes; an odd count would be rounded up.
  for (int i = 0; i < rounds; i += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Without adding the input back, the rounds could be run in reverse from the output to the key.
  for (int i = 0; i < 16; ++i) x[i] += input[i];
  return x;
}

std::array<std::uint32_t, 8> expand_seed(std::uint64_t seed) {
  constexpr std::uint64_t kMul = 6364136223846793005ULL;
  constexpr std::uint64_t kInc = 11634580027462260723ULL;
  std::array<std::uint32_t, 8> key{};
  std::uint64_t state = seed;
  for (auto& word : key) {
    state = state * kMul + kInc;
    auto xorshifted = static_cast<std::uint32_t>(((state >> 45) ^ (state >> 27)) & 0xFFFFFFFFu);
    // The top five state bits give a rotation of 0 to 31.
    word = std::rotr(xorshifted, static_cast<int>(state >> 59));
  }
  return key;
}

ChaCha12::ChaCha12(std::uint64_t seed) : ChaCha12(expand_seed(seed), 0) {}

ChaCha12::ChaCha12(const std::array<std::uint32_t, 8>& key, std::uint64_t stream) {
  for (int i = 0; i < 4; ++i) state_[i] = kSigma[i];
  for (int i = 0; i < 8; ++i) state_[4 + i] = key[i];
  state_[12] = 0;
  state_[13] = 0;
  state_[14] = static_cast<std::uint32_t>(stream);
  state_[15] = static_cast<std::uint32_t>(stream >> 32);
}

void ChaCha12::refill() {
  block_ = chacha_block(state_, 12);
  // 64-bit block counter in words 12 and 13.
  if (++state_[12] == 0) ++state_[13];
  used_ = 0;
}

std::uint32_t ChaCha12::next_u32() {
  // A new generator starts with used_ at 16, so its first draw computes the first block.
  if (used_ == 16) refill();
  return block_[used_++];
}

std::uint64_t ChaCha12::next_u64() {
  // Separate statements fix the order of the two draws; a pair may straddle two blocks.
  std::uint64_t low = next_u32();
  std::uint64_t high = next_u32();
  return (high << 32) | low;
}

std::uint64_t ChaCha12::below(std::uint64_t bound) {
  // Lemire's multiply-and-reject: unbiased, usually one draw.
  if (bound <= 0xFFFFFFFFULL) {
    const auto b = static_cast<std::uint32_t>(bound);
    // This is 2^32 mod b. For b = 6 it is 4, so a product whose low half is 0 to 3 is drawn again,
    // which leaves each result equally many draws.
    const std::uint32_t threshold = static_cast<std::uint32_t>(-b) % b;
    for (;;) {
      std::uint64_t m = static_cast<std::uint64_t>(next_u32()) * b;
      if (static_cast<std::uint32_t>(m) >= threshold) return m >> 32;
    }
  }
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    unsigned __int128 m = static_cast<unsigned __int128>(next_u64()) * bound;
    if (static_cast<std::uint64_t>(m) >= threshold) return static_cast<std::uint64_t>(m >> 64);
  }
}

}  // namespace thandrosil
