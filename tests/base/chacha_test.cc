/*
 * Pins the ChaCha block function to known outputs, then checks the layers built on it: the order
 * in which the generator hands out words, the expansion of a seed into a key, bounded draws and
 * shuffling. Reproducible play from a seed rests on these results, so a change that fails here
 * also changes what existing seeds produce.
 */
#include "core/base/chacha.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// Writes each word with its lowest byte first, the byte order of a ChaCha keystream: 0xade0b876
// becomes "76b8e0ad".
std::string keystream_hex(const std::array<std::uint32_t, 16>& block) {
  std::string out;
  for (auto w : block) {
    for (int b = 0; b < 4; ++b) out += fmt::format("{:02x}", (w >> (8 * b)) & 0xFF);
  }
  return out;
}

// Words 0-3 are the cipher's constants, 4-11 the key, 12 the block counter and 13-15 the nonce.
std::array<std::uint32_t, 16> zero_key_state() {
  return {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

TEST(ChaChaTest, BlockFunctionMatchesPublishedVectors) {
  // All-zero key and nonce, block 0: 20 rounds and 12 rounds.
  EXPECT_EQ(keystream_hex(chacha_block(zero_key_state(), 20)),
            "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
            "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586");
  // ChaCha12 depends on this round count, so the 20-round check alone would not cover it.
  EXPECT_EQ(keystream_hex(chacha_block(zero_key_state(), 12)),
            "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
            "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be");
  // The block-function example with key 00 01 .. 1f, counter 1 and nonce 00000009 0000004a 00000000.
  std::array<std::uint32_t, 16> state = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0x03020100, 0x07060504,
                                         0x0b0a0908, 0x0f0e0d0c, 0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                                         0x00000001, 0x09000000, 0x4a000000, 0x00000000};
  // Key and nonce bytes enter the state low byte first: 00 01 02 03 is 0x03020100, and 00 00 00 09
  // is 0x09000000.
  EXPECT_EQ(keystream_hex(chacha_block(state, 20)),
            "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
            "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
}

TEST(ChaChaTest, GeneratorWalksTheKeystreamInOrder) {
  ChaCha12 rng(std::array<std::uint32_t, 8>{}, 0);
  auto block0 = chacha_block(zero_key_state(), 12);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rng.next_u32(), block0[i]);
  auto state1 = zero_key_state();
  state1[12] = 1;
  // The first 16 draws used up block 0, so the 17th must be word 0 of the block with counter 1.
  EXPECT_EQ(rng.next_u32(), chacha_block(state1, 12)[0]);
}

TEST(ChaChaTest, SeedExpansionIsPcgXshRr) {
  // PCG-XSH-RR from state 0: the first output follows from one step by hand.
  std::uint64_t s = 0ULL * 6364136223846793005ULL + 11634580027462260723ULL;
  // Equals ((s >> 18) ^ s) >> 27 cut to 32 bits.
  auto x = static_cast<std::uint32_t>(((s >> 45) ^ (s >> 27)) & 0xFFFFFFFFu);
  // The top five bits give a rotation of 0..31; here it is 20.
  std::uint32_t r = static_cast<std::uint32_t>(s >> 59);
  // Rotates right by r. The mask matters for r = 0, where a shift by 32 would be undefined; it
  // becomes 0 and x stays unchanged.
  std::uint32_t expected = (x >> r) | (x << ((32 - r) & 31));
  EXPECT_EQ(expand_seed(0)[0], expected);
  EXPECT_NE(expand_seed(0), expand_seed(1));
}

TEST(ChaChaTest, SameSeedSameDrawsAndDrawsStayBelowBound) {
  ChaCha12 a(42), b(42), c(43);
  std::vector<std::uint64_t> da, db, dc;
  for (int i = 0; i < 100; ++i) {
    da.push_back(a.below(960));
    db.push_back(b.below(960));
    dc.push_back(c.below(960));
  }
  EXPECT_EQ(da, db);
  EXPECT_NE(da, dc);
  EXPECT_TRUE(std::all_of(da.begin(), da.end(), [](auto v) { return v < 960; }));
  EXPECT_EQ(a.below(1), 0u);
  // The largest bound 64 bits can hold must still be respected.
  EXPECT_LT(a.below(~0ULL), ~0ULL);
}

TEST(ChaChaTest, ShuffleIsAPermutationFixedBySeed) {
  std::vector<int> v(50), w(50);
  std::iota(v.begin(), v.end(), 0);
  std::iota(w.begin(), w.end(), 0);
  ChaCha12 a(7), b(7);
  a.shuffle(std::span<int>(v));
  b.shuffle(std::span<int>(w));
  EXPECT_EQ(v, w);
  auto sorted = v;
  std::sort(sorted.begin(), sorted.end());
  // Finding 0..49 after sorting shows that no value was lost or doubled.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(sorted[i], i);
  std::vector<int> identity(50);
  std::iota(identity.begin(), identity.end(), 0);
  // Rules out a shuffle that does nothing; with the seed fixed, the outcome is the same on every
  // run.
  EXPECT_NE(v, identity);
}

}  // namespace
}  // namespace thandrosil
