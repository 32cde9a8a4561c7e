#include "core/base/json_fields.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil::json {
namespace probe {

enum class Colour : std::uint8_t { Red, Blue };
inline constexpr std::array<std::string_view, 2> kColourTexts = {"red", "blue"};
constexpr std::span<const std::string_view> enum_texts_of(Colour) { return kColourTexts; }

struct Inner {
  double weight = 0.0;
  std::optional<double> ratio;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// One field of every kind the walks know, each rule once.
struct Outer {
  std::string name;
  std::uint64_t count = 0;
  std::int32_t delta = 0;
  Colour colour = Colour::Red;
  std::optional<std::string> note;     // null when absent
  std::optional<std::uint64_t> limit;  // left out when absent
  bool flag = false;                   // written only when true
  std::vector<std::uint64_t> cpus;     // left out when empty; "usize"
  std::vector<Inner> inner;
  std::uint32_t level = 7;  // defaulted
  friend bool operator==(const Outer&, const Outer&) = default;
};

template <RecordOf<Inner> R, typename V>
void visit_fields(R& r, V&& v) {
  v("weight", r.weight);
  v("ratio", r.ratio, kOmitted);
}

template <RecordOf<Outer> R, typename V>
void visit_fields(R& r, V&& v) {
  v("name", r.name);
  v("count", r.count);
  v("delta", r.delta);
  v("colour", r.colour);
  v("note", r.note);
  v("limit", r.limit, kOmitted);
  v("flag", r.flag, kOmitted | kDefaulted);
  v("cpus", r.cpus, kOmitted | kDefaulted | kUsize);
  v("inner", r.inner);
  v("level", r.level, kDefaulted);
}

}  // namespace probe

template <> struct RecordName<probe::Inner> { static constexpr std::string_view value = "Inner"; };
template <> struct RecordName<probe::Outer> { static constexpr std::string_view value = "Outer"; };

namespace {

using probe::Colour;
using probe::Inner;
using probe::Outer;

std::string written(const Outer& outer) {
  std::string out;
  EXPECT_TRUE(write_record(out, outer));
  return out;
}

std::string read_failure_of(std::string_view text) {
  auto r = read_record_as<Outer>(*parse(text));
  return r ? std::string("read") : r.error();
}

TEST(JsonFields, OneTableWritesAndReadsTheRecord) {
  Outer bare;
  EXPECT_EQ(written(bare), R"({"name":"","count":0,"delta":0,"colour":"red","note":null,"inner":[],"level":7})");
  EXPECT_EQ(*read_record_as<Outer>(*parse(written(bare))), bare);

  Outer full{"n", 5, -2, Colour::Blue, "x", 9, true, {0, 3}, {{1.5, 0.25}, {2.0, std::nullopt}}, 1};
  const std::string text = written(full);
  EXPECT_EQ(text, R"({"name":"n","count":5,"delta":-2,"colour":"blue","note":"x","limit":9,"flag":true,"cpus":[0,3],)"
                  R"("inner":[{"weight":1.5,"ratio":0.25},{"weight":2.0}],"level":1})");
  EXPECT_EQ(*read_record_as<Outer>(*parse(text)), full);
}

TEST(JsonFields, TheShapeAndTheRulesComeFromTheTable) {
  const RecordShape& shape = record_shape<Outer>();
  EXPECT_EQ(shape.name, "Outer");
  ASSERT_EQ(shape.fields.size(), 10u);
  EXPECT_EQ(shape.fields[0].key, "name");
  EXPECT_EQ(shape.fields[0].missing, Missing::Required);
  EXPECT_EQ(shape.fields[4].missing, Missing::Absent);   // note
  EXPECT_EQ(shape.fields[5].missing, Missing::Absent);   // limit
  EXPECT_EQ(shape.fields[6].missing, Missing::Default);  // flag
  EXPECT_EQ(shape.fields[9].missing, Missing::Default);  // level

  const std::string head = R"("name":"n","count":1,"delta":0,"colour":"red","inner":[])";
  EXPECT_EQ(read_failure_of("{" + head + "}"), "read");
  EXPECT_EQ(read_failure_of(R"({"name":"n","count":1,"delta":0,"colour":"red"})"), "missing field `inner`");
  EXPECT_EQ(read_failure_of("{" + head + R"(,"count":2})"), "duplicate field `count`");
  EXPECT_EQ(read_failure_of("{" + head + R"(,"flag":null})"), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_failure_of("{" + head + R"(,"cpus":[-1]})"), "invalid value: integer `-1`, expected usize");
  // The same head with one value changed.
  auto with = [&](std::string_view key, std::string_view value) {
    std::string text = "{" + head + "}";
    std::string needle = "\"";
    needle += key;
    needle += "\":";
    std::size_t at = text.find(needle) + needle.size();
    std::size_t end = text.find_first_of(",}", at);
    if (text[at] == '[') end = text.find(']', at) + 1;
    return read_failure_of(text.replace(at, end - at, value));
  };
  EXPECT_EQ(with("delta", "2147483648"), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(with("colour", R"("green")"), "unknown variant `green`, expected `red` or `blue`");
  EXPECT_EQ(with("inner", R"([{"ratio":1}])"), "missing field `weight`");
  // Positional: "ratio" is absent, not defaulted, so it may not be left off the end.
  EXPECT_EQ(with("inner", "[[1.0]]"), "invalid length 1, expected struct Inner with 2 elements");
  EXPECT_EQ(with("inner", "[[1.0,null]]"), "read");
  EXPECT_EQ(read_failure_of("[1]"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_failure_of("true"), "invalid type: boolean `true`, expected struct Outer");
}

TEST(JsonFields, ARequiredNumberThatIsNotFiniteFailsAnOptionalOneIsNull) {
  Outer outer;
  outer.inner = {{1.0, NAN}, {INFINITY, std::nullopt}};
  std::string out;
  auto r = write_record(out, outer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "inner[1].weight: inf is not a finite number");
  EXPECT_NE(out.find(R"("inner":[{"weight":1.0,"ratio":null},{"weight":null}])"), std::string::npos) << out;
}

}  // namespace
}  // namespace thandrosil::json
