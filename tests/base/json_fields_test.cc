/*
 * Runs records through one field table, visit_fields, which drives writing, reading from a parsed
 * tree, reading straight from text, and the record's shape. Probe records cover the field kinds
 * and the flags that say when a field is left out or may be missing. The tree reader reports a
 * bare message, while the text reader adds the line and column where it stopped. Most tests write
 * a record and read it back, or compare the failure text with the one expected.
 */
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
// The texts are in the order of the enumerators: Blue is 1 and is written as the text at index 1.
// A new colour needs its text at the same position.
inline constexpr std::array<std::string_view, 2> kColourTexts = {"red", "blue"};
// The argument only selects the overload; its value is not used. Being in the enum's namespace,
// the function can be found by argument-dependent lookup.
constexpr std::span<const std::string_view> enum_texts_of(Colour) { return kColourTexts; }

struct Inner {
  double weight = 0.0;
  std::optional<double> ratio;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// One field of every kind the walks know, each rule once.
struct Outer {
  // The tests fill this record by position, so the order of the members matters to them as well as
  // the order in the table.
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

// A holder of any value that keeps its objects' members in key order.
class Sorted {
 public:
  // A default holder keeps a default value, which is written as null.
  Sorted() = default;
  // Sorting happens once, on the way in, so writing and comparing can use the held value as it is.
  explicit Sorted(Value value) : value_(std::move(value)) { sort_members(value_); }
  const Value& value() const { return value_; }
  friend bool operator==(const Sorted&, const Sorted&) = default;

 private:
  Value value_;
};

struct Held {
  Value any;
  Sorted sorted;
  std::optional<Sorted> maybe;  // null when absent
  friend bool operator==(const Held&, const Held&) = default;
};

// R can be deduced as const or not, so the same table can serve a writer that only looks at the
// record and a reader that fills it.
template <RecordOf<Inner> R, typename V>
void visit_fields(R& r, V&& v) {
  v("weight", r.weight);
  // Omitted but not defaulted: an absent ratio is left out of an object, yet the positional form
  // must still hold a place for it.
  v("ratio", r.ratio, kOmitted);
}

template <RecordOf<Outer> R, typename V>
void visit_fields(R& r, V&& v) {
  // The order of these calls is the order of the written keys, of the shape's fields and of the
  // elements in the positional form. Moving a line changes all three.
  v("name", r.name);
  v("count", r.count);
  v("delta", r.delta);
  v("colour", r.colour);
  // An optional without flags is written as null when empty, and its key may still be missing on
  // reading.
  v("note", r.note);
  v("limit", r.limit, kOmitted);
  // The two flags belong together here: a false flag is not written, so a missing key has to be
  // accepted on reading. An explicit null is still refused.
  v("flag", r.flag, kOmitted | kDefaulted);
  // The last flag changes the name of the expected type in failures: an element of -1 is reported
  // against usize, while count, also 64 bits wide, says u64.
  v("cpus", r.cpus, kOmitted | kDefaulted | kUsize);
  v("inner", r.inner);
  // Defaulted alone: the key may be missing on reading, but the value is written even when it
  // equals the default.
  v("level", r.level, kDefaulted);
}

template <RecordOf<Held> R, typename V>
void visit_fields(R& r, V&& v) {
  v("any", r.any);
  v("sorted", r.sorted);
  v("maybe", r.maybe);
}

}  // namespace probe

// A specialization must stand in a namespace that encloses the primary template, so the probe
// namespace is closed first. The name ends up in messages such as "expected struct Inner with 2
// elements".
template <>
struct RecordName<probe::Inner> {
  static constexpr std::string_view value = "Inner";
};
template <>
struct RecordName<probe::Outer> {
  static constexpr std::string_view value = "Outer";
};
template <>
struct RecordName<probe::Held> {
  static constexpr std::string_view value = "Held";
};

namespace {

using probe::Colour;
using probe::Held;
using probe::Inner;
using probe::Outer;
using probe::Sorted;

std::string written(const Outer& outer) {
  std::string out;
  // A failed expectation does not stop the function, so the text written so far is still returned
  // and shown by the caller's comparison.
  EXPECT_TRUE(write_record(out, outer));
  return out;
}

std::string read_failure_of(std::string_view text) {
  // The parse result is used unchecked: the text must be valid JSON, and only the step from tree
  // to record may fail.
  auto r = read_record_as<Outer>(*parse(text));
  return r ? std::string("read") : r.error();
}

TEST(JsonFields, OneTableWritesAndReadsTheRecord) {
  Outer bare;
  // Limit, flag and cpus are left out as empty or false, whereas note appears as null and the
  // empty inner list as [].
  EXPECT_EQ(written(bare), R"({"name":"","count":0,"delta":0,"colour":"red","note":null,"inner":[],"level":7})");
  EXPECT_EQ(*read_record_as<Outer>(*parse(written(bare))), bare);

  // The second inner record has no ratio, so its object holds the weight alone.
  Outer full{"n", 5, -2, Colour::Blue, "x", 9, true, {0, 3}, {{1.5, 0.25}, {2.0, std::nullopt}}, 1};
  const std::string text = written(full);
  EXPECT_EQ(text, R"({"name":"n","count":5,"delta":-2,"colour":"blue","note":"x","limit":9,"flag":true,"cpus":[0,3],)"
                  R"("inner":[{"weight":1.5,"ratio":0.25},{"weight":2.0}],"level":1})");
  EXPECT_EQ(*read_record_as<Outer>(*parse(text)), full);
}

TEST(JsonFields, TheShapeAndTheRulesComeFromTheTable) {
  // The indices follow the table's calls, counted from 0, so note is 4 and level is 9.
  const RecordShape& shape = record_shape<Outer>();
  EXPECT_EQ(shape.name, "Outer");
  ASSERT_EQ(shape.fields.size(), 10u);
  EXPECT_EQ(shape.fields[0].key, "name");
  EXPECT_EQ(shape.fields[0].missing, Missing::Required);
  EXPECT_EQ(shape.fields[4].missing, Missing::Absent);   // note
  EXPECT_EQ(shape.fields[5].missing, Missing::Absent);   // limit
  EXPECT_EQ(shape.fields[6].missing, Missing::Default);  // flag
  EXPECT_EQ(shape.fields[9].missing, Missing::Default);  // level

  // Holds just the required keys; note, limit, flag, cpus and level are missing, and the record
  // still reads.
  const std::string head = R"("name":"n","count":1,"delta":0,"colour":"red","inner":[])";
  EXPECT_EQ(read_failure_of("{" + head + "}"), "read");
  EXPECT_EQ(read_failure_of(R"({"name":"n","count":1,"delta":0,"colour":"red"})"), "missing field `inner`");
  EXPECT_EQ(read_failure_of("{" + head + R"(,"count":2})"), "duplicate field `count`");
  EXPECT_EQ(read_failure_of("{" + head + R"(,"flag":null})"), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_failure_of("{" + head + R"(,"cpus":[-1]})"), "invalid value: integer `-1`, expected usize");
  // The same head with one value changed.
  auto with = [&](std::string_view key, std::string_view value) {
    // Finds the key with its quotes and colon, then cuts the value after it. For "delta" the cut
    // is the single 0, which is replaced by 2147483648, one above the largest i32.
    std::string text = "{" + head + "}";
    std::string needle = "\"";
    needle += key;
    needle += "\":";
    std::size_t at = text.find(needle) + needle.size();
    std::size_t end = text.find_first_of(",}", at);
    // Commas inside a list would end the cut too early, so a list ends just after its first
    // closing bracket. That suits flat lists, such as the empty one in the head.
    if (text[at] == '[') end = text.find(']', at) + 1;
    return read_failure_of(text.replace(at, end - at, value));
  };
  EXPECT_EQ(with("delta", "2147483648"), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(with("colour", R"("green")"), "unknown variant `green`, expected `red` or `blue`");
  EXPECT_EQ(with("inner", R"([{"ratio":1}])"), "missing field `weight`");
  // Positional: "ratio" is absent, not defaulted, so it may not be left off the end.
  EXPECT_EQ(with("inner", "[[1.0]]"), "invalid length 1, expected struct Inner with 2 elements");
  // An explicit null fills the second place, so the length is right and the ratio is absent.
  EXPECT_EQ(with("inner", "[[1.0,null]]"), "read");
  // A list is taken as the positional form, so its first element is read as the name and fails
  // there, before the missing elements matter.
  EXPECT_EQ(read_failure_of("[1]"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_failure_of("true"), "invalid type: boolean `true`, expected struct Outer");
}

TEST(JsonFields, ARequiredNumberThatIsNotFiniteFailsAnOptionalOneIsNull) {
  Outer outer;
  // The first record has its bad number in the optional field, the second in the required one.
  // Only the second fails, hence the index 1 in the path.
  outer.inner = {{1.0, NAN}, {INFINITY, std::nullopt}};
  std::string out;
  auto r = write_record(out, outer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "inner[1].weight: inf is not a finite number");
  // The writer carries on after the failure and puts null for both numbers. A ratio that is NaN
  // counts as present, so its key stays.
  EXPECT_NE(out.find(R"("inner":[{"weight":1.0,"ratio":null},{"weight":null}])"), std::string::npos) << out;
}

TEST(JsonFields, PrettyLayoutOfATableReadsBack) {
  Outer full{"n", 5, -2, Colour::Blue, std::nullopt, 9, true, {0, 3}, {{1.5, 0.25}, {2.0, std::nullopt}}, 1};
  std::string out;
  ASSERT_TRUE(write_record(out, full, Form{Layout::Pretty}));
  EXPECT_EQ(out, R"({
  "name": "n",
  "count": 5,
  "delta": -2,
  "colour": "blue",
  "note": null,
  "limit": 9,
  "flag": true,
  "cpus": [
    0,
    3
  ],
  "inner": [
    {
      "weight": 1.5,
      "ratio": 0.25
    },
    {
      "weight": 2.0
    }
  ],
  "level": 1
})");
  // Reads from the text without a tree in between, so the line breaks and indentation are also put
  // before the direct reader.
  auto again = parse_record<Outer>(out);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, full);
  // The compact form is the one without a layout.
  std::string compact;
  ASSERT_TRUE(write_record(compact, full, Form{}));
  EXPECT_EQ(compact, written(full));
}

struct PlacedCase {
  std::string_view what;
  std::string input;
  std::string outcome;  // "read", or the failure with its place
};

// `depth` nested lists and objects under an unknown key, far beyond the nesting limit.
std::string unknown_nested(int depth) {
  std::string value;
  // Even steps open an object and a list, odd steps a list only, so 100000 steps nest 150000
  // containers deep.
  for (int i = 0; i < depth; ++i) value += i % 2 == 0 ? R"({"k":[)" : "[";
  value += R"("x",1,-2.5e3,true,null,{})";
  // Runs backwards so that the brackets close in reverse order: two steps give {"k":[[ before the
  // innermost values and ]]} after them.
  for (int i = depth - 1; i >= 0; --i) value += i % 2 == 0 ? "]}" : "]";
  return R"({"name":"n","future":)" + value + R"(,"count":1,"delta":0,"colour":"red","inner":[]})";
}

TEST(JsonFields, StraightFromTheTextEachFailureIsPlacedWhereReadingStopped) {
  // Left open on purpose, so that each case can append to it or trim it. It is 57 characters long,
  // which is where the columns in the cases start from: a second "count" key after a comma ends at
  // column 65.
  const std::string head = R"({"name":"n","count":1,"delta":0,"colour":"red","inner":[])";
  // A list or map in the wrong place is refused before it is entered, so its column is the one
  // before the bracket; a wrong scalar is read first, so its column is that of its last character.
  // Cutting one character off the head opens the inner list for an element, and cutting two
  // replaces the list.
  const PlacedCase cases[] = {
      {"the head", head + "}", "read"},
      {"spread over lines",
       "{\n \"name\": \"n\",\n \"count\": 1, \"delta\": 0,\n \"colour\": \"red\", \"inner\": []\n}\n", "read"},
      {"a list where a text goes, before it", R"({"name":[1]})",
       "invalid type: sequence, expected a string at line 1 column 8"},
      {"a map where a number goes, before it", R"({"name":"n","count":{}})",
       "invalid type: map, expected u64 at line 1 column 20"},
      {"a text where a number goes, after it", R"({"name":"n","count":"7"})",
       "invalid type: string \"7\", expected u64 at line 1 column 23"},
      {"a negative count, after it", R"({"name":"n","count":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {"an element beyond usize's rule", head + R"(,"cpus":[1.5]})",
       "invalid type: floating point `1.5`, expected usize at line 1 column 69"},
      {"an unknown variant, after it", R"({"name":"n","count":1,"delta":0,"colour":"green"})",
       "unknown variant `green`, expected `red` or `blue` at line 1 column 48"},
      {"a variant as a map of one key", R"({"name":"n","count":1,"delta":0,"colour":{"blue":null},"inner":[]})",
       "read"},
      {"a missing key, after the brace", R"({"name":"n","count":1,"delta":0,"colour":"red"})",
       "missing field `inner` at line 1 column 47"},
      {"a missing key of a nested record", head.substr(0, head.size() - 1) + R"({"ratio":1}]})",
       "missing field `weight` at line 1 column 67"},
      {"a key given twice", head + R"(,"count":2})", "duplicate field `count` at line 1 column 65"},
      {"a key given twice at the end", R"({"name":"n","name"})", "duplicate field `name` at line 1 column 19"},
      {"an unknown key nested beyond the limit", unknown_nested(100000), "read"},
      {"a list where the positional form's first text goes", std::string(200, '['),
       "invalid type: sequence, expected a string at line 1 column 1"},
      {"a short positional record", head.substr(0, head.size() - 2) + "[[1.0]]}",
       "invalid length 1, expected struct Inner with 2 elements at line 1 column 61"},
      {"a long positional record", head.substr(0, head.size() - 2) + "[[1.0,null,3]]}",
       "trailing characters at line 1 column 67"},
      {"the positional form", R"(["n",1,0,"red",null,9,true,[],[]])", "read"},
      {"a value of the positional form", "[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"not a record", "true", "invalid type: boolean `true`, expected struct Outer at line 1 column 4"},
      {"text after the record", head + "} x", "trailing characters at line 1 column 60"},
      {"an open record", head, "EOF while parsing an object at line 1 column 57"},
      {"a skipped value cut short", R"({"x":{"y":[1,{"z":)", "EOF while parsing a value at line 1 column 18"},
  };
  // Success is mapped to "read", so good and bad inputs share one comparison, and the label names
  // the failing row.
  for (const PlacedCase& c : cases) {
    auto r = parse_record<Outer>(c.input);
    EXPECT_EQ(r ? std::string("read") : r.error(), c.outcome) << c.what;
  }
}

TEST(JsonFields, StraightFromTheTextRecordsAndHeldValuesCountTowardsTheNestingLimit) {
  // The record is one level, each list of the held value one more.
  auto nested = [](int lists) {
    return R"({"any":)" + std::string(lists, '[') + std::string(lists, ']') + R"(,"sorted":0,"maybe":null})";
  };
  // One level for the record and 126 lists make 127, the deepest nesting accepted.
  auto levels_127 = parse_record<Held>(nested(126));
  ASSERT_TRUE(levels_127.has_value()) << levels_127.error();
  auto levels_128 = parse_record<Held>(nested(127));
  ASSERT_FALSE(levels_128.has_value());
  // The key and colon take 7 characters with the opening brace, so the 127th bracket, the one that
  // goes too deep, is at column 134.
  EXPECT_EQ(levels_128.error(), "recursion limit exceeded at line 1 column 134");
}

TEST(JsonFields, HeldValuesAreReadWholeAndWrittenAsHeld) {
  const std::string text =
      R"({"any":{"b":1,"a":[2,{"d":0,"c":null}]},"sorted":{"b":1,"a":{"d":0,"c":null}},"maybe":null})";
  auto from_text = parse_record<Held>(text);
  ASSERT_TRUE(from_text.has_value()) << from_text.error();
  auto from_tree = read_record_as<Held>(*parse(text));
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error();
  // The two readers must give the same record for the same text, including the order of members in
  // the held values.
  EXPECT_EQ(*from_text, *from_tree);
  // A null makes the optional empty; it does not become a holder with a null inside.
  EXPECT_EQ(from_text->maybe, std::nullopt);

  // `any` as given; the holder's value in its own order.
  std::string out;
  ASSERT_TRUE(write_record(out, *from_text));
  // Sorting reaches nested objects too: a comes before b, and within a, c before d.
  EXPECT_EQ(out, R"({"any":{"b":1,"a":[2,{"d":0,"c":null}]},"sorted":{"a":{"c":null,"d":0},"b":1},"maybe":null})");

  // The two other fields keep their defaults and are written as null. Reading those nulls back
  // must give an equal record.
  Held some;
  some.maybe = Sorted(*parse(R"({"y":[],"x":{}})"));
  std::string pretty;
  ASSERT_TRUE(write_record(pretty, some, Form{Layout::Pretty}));
  EXPECT_EQ(pretty, "{\n  \"any\": null,\n  \"sorted\": null,\n  \"maybe\": {\n    \"x\": {},\n    \"y\": []\n  }\n}");
  auto again = parse_record<Held>(pretty);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, some);
}

}  // namespace
}  // namespace thandrosil::json
