/*
 * Pins down how JSON text becomes a json::Value and how doubles are spelled on the way back.
 * Failures are compared as strings, so a changed word, column or quoted excerpt fails a row;
 * accepted texts are compared as values, kinds included. The reading tests go through
 * read_config_json_text, while the spelling table calls config_json_text from the writer's header.
 */
#include "core/config/config_json_reader.h"

#include <string>

#include <gtest/gtest.h>

#include "core/config/config_json_writer.h"

namespace thandrosil::config_text {
namespace {

// Gives the error text, or the marker "(read)" when the text was accepted, so a row that
// unexpectedly succeeds shows up as an ordinary string mismatch.
std::string failure_of(const std::string& text) {
  auto value = read_config_json_text(text);
  return value ? "(read)" : value.error();
}

// The JSON form's failure texts: the place counts the bytes read, a number
// included the byte after it that was put back; "last read" quotes the bytes
// since the last string or number began.
TEST(ConfigJsonReaderTest, SyntaxFailuresKeepTheFormsTexts) {
  struct Case {
    const char* text;
    const char* failure;
  };
  // Shared by the rows of the table and by the check on the deep text. The number overflow below
  // carries another code, out_of_range.406, so it is compared outside the table.
  constexpr std::string_view kAt = "[json.exception.parse_error.101] parse error at ";
  // A literal does not restart the quoted excerpt: in "[true, fals]" no string or number has
  // begun, so the quote runs from the opening bracket. In the last row it restarts at the string
  // "b" and shows the line break as <U+000A>. Columns restart after that break, which puts the x
  // behind one blank at column 2.
  const Case cases[] = {
      {"",
       "line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal"},
      {"{\"a\" 1}",
       "line 1, column 6: syntax error while parsing object separator - unexpected number literal; "
       "expected ':'"},
      {"{\"a\": 1,}",
       "line 1, column 9: syntax error while parsing object key - unexpected '}'; expected string "
       "literal"},
      {"[1, 2", "line 1, column 6: syntax error while parsing array - unexpected end of input; expected ']'"},
      {"[01]", "line 1, column 3: syntax error while parsing array - unexpected number literal; expected ']'"},
      {"[true, fals]",
       "line 1, column 12: syntax error while parsing value - invalid literal; last read: '[true, "
       "fals]'"},
      {"\"a\tb\"",
       "line 1, column 3: syntax error while parsing value - invalid string: control character U+0009 "
       "(HT) must be escaped to \\u0009 or \\t; last read: '\"a<U+0009>'"},
      {"\"\\x\"",
       "line 1, column 3: syntax error while parsing value - invalid string: forbidden character after "
       "backslash; last read: '\"\\x'"},
      {"\"\\u12g4\"",
       "line 1, column 6: syntax error while parsing value - invalid string: '\\u' must be followed "
       "by 4 hex digits; last read: '\"\\u12g'"},
      {"\"\\ud800x\"",
       "line 1, column 8: syntax error while parsing value - invalid string: surrogate "
       "U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800x'"},
      {"\"\\udc00\"",
       "line 1, column 7: syntax error while parsing value - invalid string: surrogate "
       "U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: '\"\\udc00'"},
      {"\"\xFF\"",
       "line 1, column 2: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; "
       "last read: '\"\xFF'"},
      {"[1e+]",
       "line 1, column 5: syntax error while parsing value - invalid number; expected digit after exponent "
       "sign; last read: '1e+]'"},
      {"{\"a\": 1}\n}", "line 2, column 1: syntax error while parsing value - unexpected '}'; expected end of input"},
      {"\xEF\xBB{}",
       "line 1, column 3: syntax error while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF if "
       "given; last read: '\xEF\xBB{'"},
      {"\"abc",
       "line 1, column 5: syntax error while parsing value - invalid string: missing closing quote; last "
       "read: '\"abc'"},
      {"{\"a\": [1, {\"b\": \n x}]}",
       "line 2, column 2: syntax error while parsing value - invalid literal; last "
       "read: '\"b\": <U+000A> x'"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_of(c.text), std::string(kAt) + c.failure) << c.text;
  EXPECT_EQ(failure_of("[-1e400]"), "[json.exception.out_of_range.406] number overflow parsing '-1e400'");
  // Nesting beyond the limit is refused only when the whole text is well formed.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // 200 opening and 200 closing brackets are 400 well-formed bytes, so depth is the one thing left
  // to refuse.
  EXPECT_EQ(failure_of(deep), "recursion limit exceeded");
  // The added x is byte 401, and its syntax failure wins over the depth. Searching backwards from
  // position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(failure_of(deep + "x").rfind(std::string(kAt) + "line 1, column 401: ", 0), 0u);
}

TEST(ConfigJsonReaderTest, ValuesKeepTheirKindsAndObjectsTheirLastMemberInKeyOrder) {
  // The last number is 2^64, one more than an unsigned 64-bit integer holds, so it is expected as
  // floating point. The first "b" gives way to the later 3, and the mark in front is skipped.
  auto value = read_config_json_text("\xEF\xBB\xBF{\"b\": -0, \"a\": [1, -2, 2.5, 18446744073709551616], \"b\": 3}");
  ASSERT_TRUE(value) << value.error();
  const json::Value expected = json::Value::object({
      json::Member{"a",
                   json::Value::array({json::Value::unsigned_integer(1), json::Value::signed_integer(-2),
                                       json::Value::floating(2.5), json::Value::floating(18446744073709551616.0)})},
      json::Member{"b", json::Value::unsigned_integer(3)},
  });
  EXPECT_EQ(*value, expected);
  auto zero = read_config_json_text("-0");
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, json::Value::signed_integer(0));  // an integer, not the floating -0.0
}

TEST(ConfigJsonReaderTest, FloatingPointIsSpelledAsTheFormAlwaysHas) {
  struct Case {
    double value;
    const char* text;
  };
  // Rows are compared as text because the ".0" carries meaning: "-0" reads as an integer in the
  // test above, so a floating zero needs its fraction to keep its kind.
  const Case cases[] = {
      {0.1, "0.1"},
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {1e15, "1e+15"},
      {1e16, "1e+16"},
      {123456789012345.6, "123456789012345.6"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {0.00012345, "0.00012345"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      // Where the digits are not the shortest, or not the nearest, they stay as written before.
      {1e23, "9.999999999999999e+22"},
      {11947.084106445312, "11947.084106445313"},
  };
  for (const Case& c : cases) EXPECT_EQ(config_json_text(json::Value::floating(c.value)), c.text) << c.text;
}

}  // namespace
}  // namespace thandrosil::config_text
