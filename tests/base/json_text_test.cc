/*
 * Exercises the JSON scanner and writer on short texts. parse builds a tree of values or fails
 * with a message, line and column; write_value turns a tree back into compact text, and
 * sort_members reorders a tree in place between the two. The tables pin exact strings, so a change
 * in wording, column counting or number format shows up here.
 */
#include "core/base/json_text.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace thandrosil::json {
namespace {

// An accepted text yields "parsed", which matches no expected message, so wrongly accepted input
// fails the comparison.
std::string failure_of(std::string_view text) {
  auto r = parse(text);
  if (r) return "parsed";
  return r.error().to_string();
}

TEST(JsonScan, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Value::Kind kind;
  };
  // A whole number is Unsigned up to 2^64-1 and Signed when negative down to -2^63; one step past
  // either end it becomes Float instead of failing. A fraction or exponent makes it Float even
  // when the value is whole, as in 1e3. -0 is Float because an integer cannot hold its sign.
  const Case cases[] = {
      {"0", Value::Kind::Unsigned},
      {"18446744073709551615", Value::Kind::Unsigned},
      {"18446744073709551616", Value::Kind::Float},
      {"-1", Value::Kind::Signed},
      {"-9223372036854775808", Value::Kind::Signed},
      {"-9223372036854775809", Value::Kind::Float},
      {"-0", Value::Kind::Float},
      {"1.0", Value::Kind::Float},
      {"1e3", Value::Kind::Float},
      {"1E-3", Value::Kind::Float},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().to_string();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(parse("18446744073709551615")->as_unsigned(), 18446744073709551615ULL);
  EXPECT_EQ(parse("-9223372036854775808")->as_signed(), INT64_MIN);
  // -0.0 compares equal to 0.0, so only the sign bit can show that the sign survived.
  EXPECT_TRUE(std::signbit(parse("-0")->as_float()));
  EXPECT_DOUBLE_EQ(parse("1.5e-3")->as_float(), 0.0015);
  // Underflow gives zero, whereas overflow such as 1e400 is an error.
  EXPECT_EQ(parse("1e-400")->as_float(), 0.0);
}

TEST(JsonScan, ObjectsKeepRepeatedKeysInOrder) {
  auto v = parse(R"({"b":1,"a":[true,null,"x\u00e9\ud83d\ude00"],"b":{}})");
  ASSERT_TRUE(v);
  const Object& members = v->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(members[1].value.as_array()[2].as_string(), "x\xc3\xa9\xf0\x9f\x98\x80");
  std::string out;
  write_value(out, *v);
  // Characters beyond ASCII are written as plain UTF-8, not turned back into escapes.
  EXPECT_EQ(out, "{\"b\":1,\"a\":[true,null,\"x\xc3\xa9\xf0\x9f\x98\x80\"],\"b\":{}}");
}

TEST(JsonScan, SyntaxFailuresHaveFixedTextsAndColumns) {
  struct Case {
    const char* text;
    const char* failure;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n x", "trailing characters at line 2 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_of(c.text), c.failure) << c.text;
}

TEST(JsonScan, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  std::string deep(127, '[');
  deep += std::string(127, ']');
  EXPECT_TRUE(parse(deep));
  // The 128th opening bracket is refused on sight, hence column 128, before any closing bracket is
  // read.
  std::string deeper(128, '[');
  deeper += std::string(128, ']');
  EXPECT_EQ(failure_of(deeper), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonWrite, StringsAreEscapedAsTheLogRequires) {
  std::string out;
  // The length of 16 is passed because the text ends in a NUL byte that belongs to it. The slash,
  // 0x7f and UTF-8 bytes go out unchanged.
  write_string(out, std::string("q\"b\\/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9\0", 16));
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\\u0000\"");
}

TEST(JsonWrite, FloatsAreShortestAndNonFiniteIsNull) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep ".0" so that they read back as Float. Plain digits still serve for 0.00001
  // and a 16-digit number, while 1e-7 and 1e16 take an exponent.
  const Case cases[] = {{0.5, "0.5"},         {1.0, "1.0"},         {0.0, "0.0"},
                        {-0.0, "-0.0"},       {1e21, "1e21"},       {1e-7, "1e-7"},
                        {1.5e300, "1.5e300"}, {0.00001, "0.00001"}, {1234567890123456.0, "1234567890123456.0"},
                        {1e16, "1e16"},       {NAN, "null"},        {INFINITY, "null"}};
  for (const Case& c : cases) {
    std::string out;
    write_float(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

TEST(JsonTree, MembersAreOrderedByKeyBytesAtEveryDepth) {
  // Upper case sorts before lower case, "_" between them; a repeated key keeps
  // its place among its equals; lists keep their order.
  auto value = parse(R"({"b":1,"a_b":[{"z":1,"Z":2}],"a":{"y":null,"x":true},"B":2,"b":3})");
  ASSERT_TRUE(value);
  // Works in place and reaches objects inside lists too, so "Z" moves ahead of "z" within "a_b".
  sort_members(*value);
  std::string out;
  write_value(out, *value);
  EXPECT_EQ(out, R"({"B":2,"a":{"x":true,"y":null},"a_b":[{"Z":2,"z":1}],"b":1,"b":3})");
}

}  // namespace
}  // namespace thandrosil::json
