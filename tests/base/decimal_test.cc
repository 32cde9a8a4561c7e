/*
 * Fixes which texts count as decimal numbers and which are refused, for two families of parsers in
 * 64 and 32 bits, and checks that append_decimal writes what the stricter family reads. The
 * parse_decimal functions accept one leading plus, the parse_digits functions no sign at all.
 * Refusal shows as an empty optional, never as a clamped or wrapped number.
 */
#include "core/base/decimal.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// Both widths read each text, so a row can be valid for one and refused by the other.
TEST(DecimalTest, OnePlusThenDigitsWithinTheWidth) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
  };
  // The edges are 2^32 - 1 and 2^64 - 1. One more must be refused: wrapped to the width,
  // 4294967296 would read as 0.
  const Case cases[] = {
      {"0", 0, 0},
      {"+7", 7, 7},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"99999999999999999999999", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"\xd9\xa3", std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT THREE is no ASCII digit
  };
  for (const Case& c : cases) {
    // The quotes in the message make an empty text or a stray blank visible when a row fails.
    EXPECT_EQ(parse_decimal_u64(c.text), c.u64) << '"' << c.text << '"';
    EXPECT_EQ(parse_decimal_u32(c.text), c.u32) << '"' << c.text << '"';
  }
}

TEST(DecimalTest, DigitsAloneTakeNoSign) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
  };
  // "+7" is the row that separates this rule from the one above; leading zeros are still accepted.
  const Case cases[] = {
      {"0", 0, 0},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"+7", std::nullopt, std::nullopt},
      {"-7", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"7 ", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_digits_u64(c.text), c.u64) << '"' << c.text << '"';
    EXPECT_EQ(parse_digits_u32(c.text), c.u32) << '"' << c.text << '"';
  }
}

// Written digits read back by the same rule, the widest value included.
TEST(DecimalTest, AppendedDigitsReadBack) {
  for (const std::uint64_t value :
       {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{4294967295}, std::numeric_limits<std::uint64_t>::max()}) {
    // Starting from a non-empty string shows that the digits are added behind existing text and do
    // not replace it.
    std::string out = "x";
    append_decimal(out, value);
    EXPECT_EQ(out.substr(0, 1), "x");
    EXPECT_EQ(parse_digits_u64(std::string_view(out).substr(1)), value) << out;
  }
  std::string widest;
  append_decimal(widest, std::numeric_limits<std::uint64_t>::max());
  // Compared with a literal, so an error shared by writer and reader cannot cancel out; this value
  // has 20 digits, the most a 64-bit number needs.
  EXPECT_EQ(widest, "18446744073709551615");
}

}  // namespace
}  // namespace thandrosil
