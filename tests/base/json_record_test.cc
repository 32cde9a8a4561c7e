/*
 * Checks that parsed JSON is turned into C++ values, or into one exact error text, by the record,
 * enum, number and list readers. Text goes through parse, the resulting value goes to a reader,
 * and the outcome is mostly folded into a string so that success and failure compare alike. The
 * record rules are tried through read_probe, whose rule table and callback must agree on field
 * order.
 */
#include "core/base/json_record.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace thandrosil::json {
namespace {

// A small record exercising every rule: a required text, an optional number,
// a defaulted flag.
struct Probe {
  std::string name;
  std::optional<std::uint32_t> count;
  bool flag = false;
};

TextResult<Probe> read_probe(const Value& value) {
  // The order here fixes the index the callback receives and the place in the array form:
  // ["a",1,true] fills name, count and flag.
  static constexpr FieldRule kFields[] = {{"name"}, {"count", Missing::Absent}, {"flag", Missing::Default}};
  static constexpr RecordShape kShape{"Probe", kFields};
  Probe probe;
  // Any index but 0 and 1 lands on flag, so a further field needs its own branch before the last
  // return.
  auto field = [&](std::size_t i, const Value& v) -> TextResult<> {
    if (i == 0) return assign(probe.name, read_text(v));
    if (i == 1) return assign(probe.count, read_optional(v, read_u32));
    return assign(probe.flag, read_bool(v));
  };
  // On failure only the error leaves; a partly filled probe is dropped.
  if (auto r = read_record(value, kShape, field); !r) return fail_text(r.error());
  return probe;
}

// Folds the outcome into "read" or the error text. The text must be valid JSON, since a failed
// EXPECT_TRUE does not end the function.
std::string probe_failure(std::string_view text) {
  auto value = parse(text);
  EXPECT_TRUE(value) << text;
  auto r = read_probe(*value);
  return r ? "read" : r.error();
}

TEST(JsonRecord, KeyedAndPositionalFormsFollowTheSharedRules) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  // An unknown key may repeat, but a known one may not, even when its first value was null. A
  // default covers an absent flag, not a null one. The array form allows no omission: ["a"] fails
  // although {"name":"a"} reads.
  const Case cases[] = {
      {R"({"name":"a"})", "read"},
      {R"({"name":"a","count":null,"other":{"deep":[1,{}]},"other":2})", "read"},
      {R"({"count":1})", "missing field `name`"},
      {R"({"name":"a","count":null,"count":1})", "duplicate field `count`"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","count":7.0})", "invalid type: floating point `7.0`, expected u32"},
      {R"({"name":"a","count":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"name":"a","flag":null})", "invalid type: null, expected a boolean"},
      {R"(["a",null])", "read"},
      {R"(["a",1,true])", "read"},
      {R"(["a"])", "invalid length 1, expected struct Probe with 3 elements"},
      {R"([])", "invalid length 0, expected struct Probe with 3 elements"},
      {R"(["a",1,true,4])", "invalid length 4, expected 3 elements in sequence"},
      {R"("a")", "invalid type: string \"a\", expected struct Probe"},
      {R"(5)", "invalid type: integer `5`, expected struct Probe"},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_failure(c.text), c.outcome) << c.text;
}

TEST(JsonRecord, EnumRuleTakesTextsAndSingleKeyMaps) {
  static constexpr std::array<std::string_view, 2> kSides = {"white", "black"};
  static constexpr std::array<std::string_view, 3> kThree = {"a", "b", "c"};
  // Gives the index of the matched text as decimal digits, so the order of the array decides the
  // result.
  auto read = [](std::string_view text, std::span<const std::string_view> texts) -> std::string {
    auto r = read_enum(*parse(text), texts);
    return r ? std::to_string(*r) : r.error();
  };
  EXPECT_EQ(read(R"("black")", kSides), "1");
  // Both null and {} count as the empty payload of a single-key map; any other payload, such as 1
  // below, is refused.
  EXPECT_EQ(read(R"({"white":null})", kSides), "0");
  EXPECT_EQ(read(R"({"black":{}})", kSides), "1");
  EXPECT_EQ(read(R"({"white":1})", kSides), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(read(R"({"white":null,"black":null})", kSides), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read(R"({})", kSides), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read("0", kSides), "invalid type: integer `0`, expected string or map");
  EXPECT_EQ(read(R"("White")", kSides), "unknown variant `White`, expected `white` or `black`");
  EXPECT_EQ(read(R"("d")", kThree), "unknown variant `d`, expected one of `a`, `b`, `c`");
}

TEST(JsonRecord, IntegerWidthsAndNumbers) {
  // Generic because the readers return different result types.
  auto text = [](auto r) -> std::string { return r ? "ok" : r.error(); };
  EXPECT_EQ(text(read_i32(*parse("-2147483648"))), "ok");
  EXPECT_EQ(text(read_i32(*parse("2147483648"))), "invalid value: integer `2147483648`, expected i32");
  // This is 2^63, which still parses as an unsigned number, so the refusal comes from the reader's
  // range check.
  EXPECT_EQ(text(read_i64(*parse("9223372036854775808"))),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(text(read_u64(*parse("-1"))), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(text(read_usize(*parse("-0"))), "invalid type: floating point `-0.0`, expected usize");
  EXPECT_EQ(text(read_f64(*parse("\"1\""))), "invalid type: string \"1\", expected f64");
  EXPECT_EQ(*read_f64(*parse("-3")), -3.0);
  EXPECT_EQ(text(read_list<std::string>(*parse("null"), read_text)), "invalid type: null, expected a sequence");
  // The error of the bad element becomes the error of the whole list.
  EXPECT_EQ(text(read_list<std::string>(*parse("[\"a\",1]"), read_text)),
            "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace thandrosil::json
