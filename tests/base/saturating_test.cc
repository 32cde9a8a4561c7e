/*
 * Checks that addition, subtraction and multiplication stop at the ends of the result type instead
 * of wrapping. The cases cover unsigned, signed and mixed operand types, mostly at or one step
 * past a limit, and then the same functions inside constant expressions.
 */
#include "core/base/saturating.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();

TEST(SaturatingTest, UnsignedSumsStopAtTheLargestAndDifferencesAtZero) {
  struct Case {
    std::uint64_t a, b, sum, difference, product;
  };
  // Results that just fit must stay exact, so limits are approached from both sides: (2^64-2)+1 is
  // exactly the largest value, while 2^32 times 2^32 is 2^64, one too many.
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {7, 5, 12, 2, 35},
      {5, 7, 12, 0, 35},
      {kU64Max, 1, kU64Max, kU64Max - 1, kU64Max},
      {kU64Max - 1, 1, kU64Max, kU64Max - 2, kU64Max - 1},
      {kU64Max, kU64Max, kU64Max, 0, kU64Max},
      {1ull << 32, 1ull << 32, 1ull << 33, 0, kU64Max},
      {0, kU64Max, kU64Max, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(saturating_sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
    EXPECT_EQ(saturating_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
  }
  // The result keeps the type of the first operand.
  EXPECT_EQ(saturating_add(kU32Max - 1, std::uint32_t{5}), kU32Max);
  EXPECT_EQ(saturating_add(std::uint32_t{1}, 1u), 2u);
}

TEST(SaturatingTest, SignedResultsStopAtWhicheverEndTheyPass) {
  EXPECT_EQ(saturating_add(kI64Max - 3, std::int64_t{10}), kI64Max);
  EXPECT_EQ(saturating_add(kI64Min + 3, std::int64_t{-10}), kI64Min);
  // Operands of opposite sign cannot overflow a sum, so this one is exact.
  EXPECT_EQ(saturating_add(std::int64_t{-10}, kI64Max), kI64Max - 10);
  EXPECT_EQ(saturating_sub(kI64Min + 3, std::int64_t{10}), kI64Min);
  // The smallest value has no positive counterpart, so subtracting it cannot be done by negating
  // and adding; 3+2^63 is past the top.
  EXPECT_EQ(saturating_sub(std::int64_t{3}, kI64Min), kI64Max);
  EXPECT_EQ(saturating_sub(std::int64_t{-3}, kI64Max), kI64Min);
  EXPECT_EQ(saturating_sub(std::int64_t{-1}, kI64Max), kI64Min);  // exactly the end
  // The first factor is 2^62+1, so the product is -2^63-2, just below the smallest value.
  EXPECT_EQ(saturating_mul(kI64Max / 2 + 2, std::int64_t{-2}), kI64Min);
  EXPECT_EQ(saturating_mul(kI64Min, std::int64_t{-1}), kI64Max);
}

TEST(SaturatingTest, AnOperandOfAWiderTypeIsAddedExactlyBeforeTheResultIsHeld) {
  // A score of 32-bit half-points credited with a 64-bit amount.
  EXPECT_EQ(saturating_add(kI32Max - 1, std::int64_t{1} << 40), kI32Max);
  EXPECT_EQ(saturating_add(kI32Min + 1, -(std::int64_t{1} << 40)), kI32Min);
  EXPECT_EQ(saturating_add(std::int32_t{-5}, std::int64_t{7}), 2);
  // A signed amount taken from an unsigned count.
  EXPECT_EQ(saturating_add(std::uint64_t{3}, std::int64_t{-5}), 0u);
  // The sign of the second operand must count: -3 converted to unsigned would be huge and push the
  // sum to the maximum instead of 2.
  EXPECT_EQ(saturating_add(std::uint64_t{5}, std::int64_t{-3}), 2u);
  EXPECT_EQ(saturating_sub(std::uint32_t{5}, kU64Max), 0u);
  // The limit is that of the first operand's 32-bit type, although the second is wider.
  EXPECT_EQ(saturating_add(std::uint32_t{5}, kU64Max), kU32Max);
}

TEST(SaturatingTest, TheArithmeticIsAvailableToConstantExpressions) {
  // These are checked while compiling, where signed overflow is itself an error, so the functions
  // must find the limit without overflowing.
  static_assert(saturating_add(kU64Max, 1u) == kU64Max);
  static_assert(saturating_sub(std::uint64_t{1}, 2u) == 0);
  static_assert(saturating_mul(kI32Max, 2) == kI32Max);
}

}  // namespace
}  // namespace thandrosil
