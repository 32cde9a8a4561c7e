/*
 * Pins the exact wording of the messages for fields that can't be read. A found value is first
 * turned into a description, with floats and strings going through their own text rules, and the
 * message functions then join that description with an expected kind. The comparisons are on whole
 * strings, so a change in quoting, plural or number format shows up here.
 */
#include "core/base/field_errors.h"

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

TEST(FieldErrorsTest, FoundValuesAreDescribedLikeTheReadersShowThem) {
  struct Case {
    FoundValue found;
    const char* description;
  };
  const Case cases[] = {
      {FoundValue::boolean(true), "boolean `true`"},
      {FoundValue::boolean(false), "boolean `false`"},
      {FoundValue::signed_integer(-1), "integer `-1`"},
      {FoundValue::signed_integer(std::numeric_limits<std::int64_t>::min()), "integer `-9223372036854775808`"},
      {FoundValue::unsigned_integer(18446744073709551615u), "integer `18446744073709551615`"},
      {FoundValue::floating(2.5), "floating point `2.5`"},
      {FoundValue::text("x"), "string \"x\""},
      {FoundValue::text("a\"b\\c\nd\te\x01"), "string \"a\\\"b\\\\c\\nd\\te\\u{1}\""},
      {FoundValue::text(""), "string \"\""},
      {FoundValue::null(), "null"},
      {FoundValue::sequence(), "sequence"},
      {FoundValue::map(), "map"},
      {FoundValue::other("datetime"), "datetime"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.found.description(), c.description);
}

TEST(FieldErrorsTest, FloatsUseTheShortestTextThatReadsBack) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows sit on both sides of each switch of notation: 1e15 is written out but 1e16 is not,
  // and 0.00001 is written out but 1e-6 is not. Plain whole numbers keep ".0" so that they still
  // read as floats, and negative zero keeps its sign.
  const Case cases[] = {
      {5.0, "5.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {123.456, "123.456"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  // NaN never equals itself, but the texts are compared, so its row works like the others. The
  // streamed value tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.value;
}

TEST(FieldErrorsTest, MessagesOfTheFamily) {
  // The wording depends on how many names there are: one stands alone, two are joined by "or",
  // three follow "one of", and an empty list has a sentence of its own.
  constexpr std::array<std::string_view, 1> one{"path"};
  constexpr std::array<std::string_view, 2> two{"path", "pieces"};
  constexpr std::array<std::string_view, 3> three{"wrap", "reshuffle", "stop"};
  EXPECT_EQ(unknown_field_message("x", one), "unknown field `x`, expected `path`");
  EXPECT_EQ(unknown_field_message("x", two), "unknown field `x`, expected `path` or `pieces`");
  EXPECT_EQ(unknown_field_message("x", {}), "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_variant_message("loop", three),
            "unknown variant `loop`, expected one of `wrap`, `reshuffle`, `stop`");
  EXPECT_EQ(unknown_variant_message("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(missing_field_message("movenumber"), "missing field `movenumber`");
  EXPECT_EQ(duplicate_field_message("type"), "duplicate field `type`");
  EXPECT_EQ(invalid_type_message(FoundValue::floating(2.5), expected_kind::kU32),
            "invalid type: floating point `2.5`, expected u32");
  EXPECT_EQ(invalid_type_message(FoundValue::null(), expected_kind::kString), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_value_message(FoundValue::signed_integer(-1), expected_kind::kU64),
            "invalid value: integer `-1`, expected u64");
  // With 18 variants the valid indices are 0 to 17, so 18 is the first one refused.
  EXPECT_EQ(invalid_value_message(FoundValue::unsigned_integer(18), expected_kind::variant_index(18)),
            "invalid value: integer `18`, expected variant index 0 <= i < 18");
  EXPECT_EQ(invalid_value_message(FoundValue::map(), expected_kind::kMapWithSingleKey),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(invalid_type_message(FoundValue::sequence(), expected_kind::record("LoggedEvent")),
            "invalid type: sequence, expected struct LoggedEvent");
  // The noun follows the expected count, not the found one: 38 elements, but 1 element even when 2
  // were found.
  EXPECT_EQ(invalid_length_message(0, expected_kind::record_length("TournamentConfig", 38)),
            "invalid length 0, expected struct TournamentConfig with 38 elements");
  EXPECT_EQ(invalid_length_message(0, expected_kind::record_length("Wrap", 1)),
            "invalid length 0, expected struct Wrap with 1 element");
  EXPECT_EQ(invalid_length_message(5, expected_kind::sequence_length(4)),
            "invalid length 5, expected 4 elements in sequence");
  EXPECT_EQ(invalid_length_message(2, expected_kind::sequence_length(1)),
            "invalid length 2, expected 1 element in sequence");
}

TEST(FieldErrorsTest, QuotedTextEscapesOnlyQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted_text("é'x"), "\"é'x\"");
  // The length is given because the text starts with a zero byte; built from the pointer alone,
  // the view would be empty.
  EXPECT_EQ(quoted_text(std::string_view("\0\x7f\r", 3)), "\"\\0\\u{7f}\\r\"");
  // These two bytes are one UTF-8 character, U+0085, a control. It is escaped by its code point,
  // not byte by byte.
  EXPECT_EQ(quoted_text("\xc2\x85"), "\"\\u{85}\"");
  // U+00A0 is a no-break space and not a control, so its bytes stay as they are.
  EXPECT_EQ(quoted_text("\xc2\xa0"), "\"\xc2\xa0\"");
}

}  // namespace
}  // namespace thandrosil
