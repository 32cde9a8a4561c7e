#include "core/base/decimal.h"

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

TEST(DecimalTest, OnePlusThenDigitsWithinTheWidth) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
  };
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

}  // namespace
}  // namespace thandrosil
