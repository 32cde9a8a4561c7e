/*
 * Exercises the writer that builds a JSON object by appending to a string owned by the caller.
 * Each call adds one entry, and close ends the object and returns the first failure met. Nested
 * writers return their own result, which the outer one takes over with the key or list index put
 * in front, so the final message holds the full path. A form passed along sets the layout and the
 * indentation level.
 */
#include "core/base/json_object.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil::json {
namespace {

TEST(JsonObject, EntriesAreJoinedByCommasWithoutSpaces) {
  // The string is not empty at the start, which shows that the writer appends and keeps what is
  // there.
  std::string out = "x";
  ObjectWriter w(out);
  w.text("name", "a \"b\"");
  w.unsigned_number("u", 18446744073709551615ULL);
  w.signed_number("i", -3);
  w.number("f", 2.0);
  w.boolean("b", false);
  w.null("n");
  ASSERT_TRUE(w.close());
  EXPECT_EQ(out, R"(x{"name":"a \"b\"","u":18446744073709551615,"i":-3,"f":2.0,"b":false,"n":null})");

  std::string empty;
  // Without entries, close still has to produce both braces.
  EXPECT_TRUE(ObjectWriter(empty).close());
  EXPECT_EQ(empty, "{}");
}

TEST(JsonObject, AbsentValuesAreNullOrLeftOut) {
  const std::optional<std::uint64_t> none;
  const std::optional<std::uint64_t> seven = 7;
  std::string out;
  ObjectWriter w(out);
  // For an empty optional, one call writes the key with null and the other writes nothing, so "b"
  // is missing from the result. With a value they give the same output.
  w.optional("a", none, write_unsigned);
  w.present("b", none, write_unsigned);
  w.optional("c", seven, write_unsigned);
  w.present("d", seven, write_unsigned);
  // An optional number that is not finite is null, not a failure.
  w.present("e", std::optional<double>(NAN), write_float);
  w.list("l", std::vector<std::string>{"x", "y"}, write_string);
  w.list("m", std::vector<std::string>{}, write_string);
  ASSERT_TRUE(w.close());
  EXPECT_EQ(out, R"({"a":null,"c":7,"d":7,"e":null,"l":["x","y"],"m":[]})");
}

// A nested record with a required number, as the record writers make them.
TextResult<> write_cell(std::string& out, double points) {
  ObjectWriter w(out);
  w.number("points", points);
  // The result of close carries a failure from the number above to whoever wrote this object as an
  // element or nested value.
  return w.close();
}

TEST(JsonObject, ANumberThatIsNotFiniteFailsTheObjectAndNamesItsPath) {
  struct Case {
    double value;
    std::string failure;
  };
  for (const Case& c :
       {Case{NAN, "points: NaN is not a finite number"}, Case{INFINITY, "points: inf is not a finite number"},
        Case{-INFINITY, "points: -inf is not a finite number"}}) {
    std::string out;
    auto r = write_cell(out, c.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.failure);
    // The failed number is replaced by null, so the text stays well-formed JSON even when the
    // result is a failure.
    EXPECT_EQ(out, R"({"points":null})");
  }

  // Through lists and nested objects; the first failure is kept, and the
  // object is still written whole.
  std::string out;
  ObjectWriter w(out);
  // The second element fails first and fixes the message at cells[1].points; the third element,
  // the total and the inner object fail later and do not replace it.
  w.list("cells", std::vector<double>{1.5, NAN, INFINITY}, write_cell);
  w.number("total", -INFINITY);
  // The arguments are evaluated before the call: the key is written and its string handed to the
  // inner writer, which appends the object there. Only then does the outer writer get the result
  // to record.
  w.nested("inner", write_cell(w.key("inner"), NAN));
  auto r = w.close();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cells[1].points: NaN is not a finite number");
  EXPECT_EQ(out, R"({"cells":[{"points":1.5},{"points":null},{"points":null}],"total":null,"inner":{"points":null}})");

  std::string later;
  ObjectWriter v(later);
  v.number("fine", 0.5);
  v.nested("inner", write_cell(v.key("inner"), -INFINITY));
  v.list("bare", std::vector<double>{NAN}, write_number);
  // The inner object fails before the list does, so its path is the one reported.
  EXPECT_EQ(v.close().error(), "inner.points: -inf is not a finite number");

  std::string bare;
  ObjectWriter u(bare);
  u.list("bare", std::vector<double>{0.0, NAN}, write_number);
  // A bare number has no field name, so the path ends with the index.
  EXPECT_EQ(u.close().error(), "bare[1]: NaN is not a finite number");
}

// A nested object that takes the form it is handed, as the table walks do.
TextResult<> write_pair(std::string& out, const std::pair<std::string, std::uint64_t>& pair, Form form) {
  // Without the form handed on, the inner object would be written compactly at no level, and its
  // lines would not match the outer ones.
  ObjectWriter w(out, form);
  w.text("k", pair.first);
  w.unsigned_number("v", pair.second);
  return w.close();
}

TEST(JsonObject, PrettyLayoutPutsEachEntryOnALineTwoSpacesALevel) {
  const std::vector<std::pair<std::string, std::uint64_t>> pairs = {{"a", 1}, {"b", 2}};
  std::string out;
  ObjectWriter w(out, Form{Layout::Pretty});
  w.text("name", "x");
  w.list("pairs", pairs, write_pair);
  w.list("none", std::vector<std::string>{}, write_string);
  w.optional("pair", std::optional(pairs[0]), write_pair);
  w.optional("gone", std::optional<std::string>(), write_string);
  ASSERT_TRUE(w.close());
  EXPECT_EQ(out,
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"pairs\": [\n"
            "    {\n"
            "      \"k\": \"a\",\n"
            "      \"v\": 1\n"
            "    },\n"
            "    {\n"
            "      \"k\": \"b\",\n"
            "      \"v\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"pair\": {\n"
            "    \"k\": \"a\",\n"
            "    \"v\": 1\n"
            "  },\n"
            "  \"gone\": null\n"
            "}");

  // Empty containers close where they open; the compact form of the same calls has no white space.
  std::string empty;
  EXPECT_TRUE(ObjectWriter(empty, Form{Layout::Pretty}).close());
  EXPECT_EQ(empty, "{}");
  std::string compact;
  ASSERT_TRUE(write_items(compact, pairs, write_pair));
  EXPECT_EQ(compact, R"([{"k":"a","v":1},{"k":"b","v":2}])");
  // A list written one level down indents its elements and its bracket by that level.
  std::string deeper;
  // At level 2 the elements go one level deeper, to 6 spaces, and the closing bracket to 4. The
  // opening bracket gets no indent, as it would follow a key on its line.
  ASSERT_TRUE(write_items(deeper, std::vector<std::string>{"p", "q"}, write_string, Form{Layout::Pretty, 2}));
  EXPECT_EQ(deeper, "[\n      \"p\",\n      \"q\"\n    ]");
}

TEST(JsonObject, PrettyLayoutKeepsTheFailurePath) {
  const std::vector<double> points = {1.0, NAN};
  std::string out;
  ObjectWriter w(out, Form{Layout::Pretty});
  w.list("rows", points, [](std::string& text, double p, Form form) {
    ObjectWriter row(text, form);
    row.number("points", p);
    return row.close();
  });
  auto r = w.close();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "rows[1].points: NaN is not a finite number");
  // Looks only for the replaced number, with the space after the colon that the pretty layout
  // adds.
  EXPECT_NE(out.find("\"points\": null"), std::string::npos) << out;
}

TEST(JsonObject, HeldValuesAreWrittenInEitherLayoutWithTheirKeysEscaped) {
  // The key "e" appears twice, and both entries must survive parsing and writing in their given
  // order.
  auto value = parse(R"({"a\"b":[1,-2,0.5,{"c":[]}],"d":{},"e":null,"e":"\u0001"})");
  ASSERT_TRUE(value.has_value());
  std::string compact;
  write_value_in(compact, *value, Form{});
  std::string plain;
  write_value(plain, *value);
  EXPECT_EQ(compact, plain);
  EXPECT_EQ(compact, R"({"a\"b":[1,-2,0.5,{"c":[]}],"d":{},"e":null,"e":"\u0001"})");

  std::string pretty;
  // Starting at level 1 puts the members at 4 spaces and the closing brace at 2, as if the value
  // stood inside another object.
  write_value_in(pretty, *value, Form{Layout::Pretty, 1});
  EXPECT_EQ(pretty,
            "{\n"
            "    \"a\\\"b\": [\n"
            "      1,\n"
            "      -2,\n"
            "      0.5,\n"
            "      {\n"
            "        \"c\": []\n"
            "      }\n"
            "    ],\n"
            "    \"d\": {},\n"
            "    \"e\": null,\n"
            "    \"e\": \"\\u0001\"\n"
            "  }");
  std::string scalar;
  // A scalar takes one line at most, so the level has no effect on it.
  write_value_in(scalar, Value::string("s"), Form{Layout::Pretty, 3});
  EXPECT_EQ(scalar, "\"s\"");
}

}  // namespace
}  // namespace thandrosil::json
