#include "core/platform/random.h"

#include <algorithm>
#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil::platform {
namespace {

TEST(RandomSource, FillsEveryByteAndNeverRepeats) {
  // Above the 32 MiB that one call of the generator gives at most.
  std::vector<std::byte> big(40 << 20, std::byte{0});
  ASSERT_TRUE(fill_random(big).has_value());
  // No 4 KiB stretch left as it was, the last one included.
  for (std::size_t at = 0; at < big.size(); at += 4096) {
    const auto begin = big.begin() + static_cast<std::ptrdiff_t>(at);
    ASSERT_FALSE(std::all_of(begin, begin + 4096, [](std::byte b) { return b == std::byte{0}; })) << at;
  }
  std::array<std::byte, 16> a{};
  std::array<std::byte, 16> b{};
  ASSERT_TRUE(fill_random(a).has_value());
  ASSERT_TRUE(fill_random(b).has_value());
  EXPECT_NE(a, b);
  EXPECT_TRUE(fill_random(std::span<std::byte>()).has_value());
}

}  // namespace
}  // namespace thandrosil::platform
