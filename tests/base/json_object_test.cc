#include "core/base/json_object.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil::json {
namespace {

TEST(JsonObject, EntriesAreJoinedByCommasWithoutSpaces) {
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
  EXPECT_TRUE(ObjectWriter(empty).close());
  EXPECT_EQ(empty, "{}");
}

TEST(JsonObject, AbsentValuesAreNullOrLeftOut) {
  const std::optional<std::uint64_t> none;
  const std::optional<std::uint64_t> seven = 7;
  std::string out;
  ObjectWriter w(out);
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
  return w.close();
}

TEST(JsonObject, ANumberThatIsNotFiniteFailsTheObjectAndNamesItsPath) {
  struct Case {
    double value;
    std::string failure;
  };
  for (const Case& c : {Case{NAN, "points: NaN is not a finite number"}, Case{INFINITY, "points: inf is not a finite number"},
                        Case{-INFINITY, "points: -inf is not a finite number"}}) {
    std::string out;
    auto r = write_cell(out, c.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.failure);
    EXPECT_EQ(out, R"({"points":null})");
  }

  // Through lists and nested objects; the first failure is kept, and the
  // object is still written whole.
  std::string out;
  ObjectWriter w(out);
  w.list("cells", std::vector<double>{1.5, NAN, INFINITY}, write_cell);
  w.number("total", -INFINITY);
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
  EXPECT_EQ(v.close().error(), "inner.points: -inf is not a finite number");

  std::string bare;
  ObjectWriter u(bare);
  u.list("bare", std::vector<double>{0.0, NAN}, write_number);
  EXPECT_EQ(u.close().error(), "bare[1]: NaN is not a finite number");
}

}  // namespace
}  // namespace thandrosil::json
