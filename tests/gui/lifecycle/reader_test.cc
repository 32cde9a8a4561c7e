/*
 * Feeds JSON texts to parse_lifecycle_data and pins down what it accepts, what it refuses and with
 * which exact message. Refusals sit in one table that a single loop walks; accepted inputs have a
 * test for each rule: defaults, nesting, unknown keys, records written as lists, and free-form
 * JSON values. Two of those tests pass the parsed records on to the writers, so they also fix what
 * a later save would contain. The tests share no mutable state and can run in any order.
 */
#include "gui/lifecycle/reader.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "gui/lifecycle/records.h"

namespace thandrosil::lifecycle {
namespace {

// One input that must be refused, with the complete message expected for it, position included.
struct RefusedCase {
  // Labels the case in a failure message, since the input itself may be empty or hold unprintable
  // bytes.
  std::string_view what;
  // An owning string, not a view: the nesting case is built at run time by preset_value_nested,
  // and a view of that temporary would dangle.
  std::string input;
  std::string error;
};

// `depth` nested lists as a preset's value: the document, "presets", the
// preset and the lists make `depth + 3` levels.
std::string preset_value_nested(int depth) {
  // The text before the first bracket is 32 bytes long, so the 125th opening bracket is byte 157.
  // With depth 125 that bracket opens level 128, which is why the refusal in the table names
  // column 157.
  return R"({"presets":[{"name":"a","value":)" + std::string(depth, '[') + std::string(depth, ']') +
         R"(,"updated_ms":1}]})";
}

// Columns count bytes from 1, and a line feed starts the next line at column 0. The position
// depends on the kind of fault. A scalar of the wrong type is reported at its last byte: in
// {"version":1.5} that is column 14. A wrongly placed list or object is reported just before its
// bracket, so {"presets":{}} gives column 11. A missing field is reported at the record's closing
// brace, and a wrong number of values at the closing bracket. Changing an input's spacing
// therefore changes its expected column.
const RefusedCase kRefused[] = {
    // The syntax, at the byte where reading stopped.
    {"empty input", "", "EOF while parsing a value at line 1 column 0"},
    {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {"open object", "{", "EOF while parsing an object at line 1 column 1"},
    {"open list", R"({"presets":[)", "EOF while parsing a list at line 1 column 12"},
    {"open string", R"({"notice":"ab)", "EOF while parsing a string at line 1 column 13"},
    {"no colon at the end", R"({"version")", "EOF while parsing an object at line 1 column 10"},
    {"no value at the end", R"({"version":)", "EOF while parsing a value at line 1 column 11"},
    {"no colon", R"({"version" 1})", "expected `:` at line 1 column 12"},
    {"no comma between members", R"({"presets":[] "x":1})", "expected `,` or `}` at line 1 column 15"},
    {"no comma between elements", R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
    {"misspelt true", R"({"onboarding_completed":tru})", "expected ident at line 1 column 28"},
    {"no value", R"({"notice":})", "expected value at line 1 column 11"},
    {"bad escape", R"({"notice":"\q"})", "invalid escape at line 1 column 13"},
    {"leading zero", R"({"version":01})", "invalid number at line 1 column 13"},
    {"huge float", R"({"draft":{"config":1e400,"saved_ms":1}})", "number out of range at line 1 column 24"},
    {"invalid UTF-8 in a text", "{\"notice\":\"\xFF\"}", "invalid unicode code point at line 1 column 13"},
    {"raw line feed in a text", "{\"notice\":\"a\nb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
    {"lone trailing surrogate", R"({"notice":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 17"},
    {"leading surrogate alone", R"({"notice":"\uD800x"})", "unexpected end of hex escape at line 1 column 18"},
    {"trailing comma in the document", R"({"presets":[],})", "trailing comma at line 1 column 15"},
    {"trailing comma in a skipped list", R"({"x":[1,]})", "trailing comma at line 1 column 9"},
    {"text after the document", "{} x", "trailing characters at line 1 column 4"},
    {"a second document", "{}\n{}", "trailing characters at line 2 column 1"},
    {"128 levels", preset_value_nested(125), "recursion limit exceeded at line 1 column 157"},
    {"skipped value cut short", R"({"x":{"y":[1,{"z":)", "EOF while parsing a value at line 1 column 18"},
    // The records' content.
    {"null document", "null", "invalid type: null, expected struct LifecycleData at line 1 column 4"},
    {"text document", R"("lifecycle")",
     "invalid type: string \"lifecycle\", expected struct LifecycleData at line 1 column 11"},
    {"duplicate key", R"({"presets":[],"presets":[]})", "duplicate field `presets` at line 1 column 23"},
    {"duplicate after null", R"({"draft":null, "draft" :null})", "duplicate field `draft` at line 1 column 23"},
    {"missing in a history entry", R"({"history":[{"run_dir":"a"}]})",
     "missing field `event_name` at line 1 column 27"},
    {"missing status",
     R"({"history":[{"run_dir":"r","event_name":"e","format":"match","participants":[],"started_ms":1,)"
     R"("updated_ms":2,"completed_games":0}]})",
     "missing field `status` at line 1 column 129"},
    {"draft without config", R"({"draft":{"saved_ms":1}})", "missing field `config` at line 1 column 23"},
    {"preset without value", R"({"presets":[{"name":"a","updated_ms":1}]})",
     "missing field `value` at line 1 column 39"},
    {"history entry of nine values", R"({"history":[["r","e","match",[],1,2,0,null,"finished"]]})",
     "invalid length 9, expected struct HistoryEntry with 11 elements at line 1 column 54"},
    {"history entry without the optional positions", R"({"history":[["r","e","match",[],1,2,0]]})",
     "invalid length 7, expected struct HistoryEntry with 11 elements at line 1 column 38"},
    {"recent file of two values", R"({"recent_configs":[["p","n"]]})",
     "invalid length 2, expected struct RecentConfig with 3 elements at line 1 column 28"},
    {"draft of one value", R"({"draft":[null]})",
     "invalid length 1, expected struct SetupDraft with 2 elements at line 1 column 15"},
    {"preset of no values", R"({"presets":[[]]})",
     "invalid length 0, expected struct NamedValue with 3 elements at line 1 column 14"},
    {"recent file of four values", R"({"recent_configs":[["p","n",1,2]]})", "trailing characters at line 1 column 31"},
    {"recent file with a trailing comma", R"({"recent_configs":[["p","n",1,]]})", "trailing comma at line 1 column 31"},
    {"document of ten values", R"([1,[],[],[],[],null,false,true,null,0])", "trailing characters at line 1 column 37"},
    {"fractional version", R"({"version":1.5})",
     "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
    {"negative version", R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
    {"version beyond u32", R"({"version":4294967296})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
    {"presets as an object", R"({"presets":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
    {"presets as null", R"({"presets":null})", "invalid type: null, expected a sequence at line 1 column 15"},
    {"preference as text", R"({"notifications_enabled":"yes"})",
     "invalid type: string \"yes\", expected a boolean at line 1 column 30"},
    {"notice as a list", R"({"notice":[]})", "invalid type: sequence, expected a string at line 1 column 10"},
    {"time beyond i64", R"({"recent_configs":[{"path":"p","name":"n","last_used_ms":9223372036854775808}]})",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 76"},
    {"fractional time", R"({"draft":{"config":null,"saved_ms":2.0}})",
     "invalid type: floating point `2.0`, expected i64 at line 1 column 38"},
    {"negative games", R"({"history":[{"completed_games":-3}]})",
     "invalid value: integer `-3`, expected u64 at line 1 column 33"},
    {"planned games as text", R"({"history":[{"planned_games":"x"}]})",
     "invalid type: string \"x\", expected u64 at line 1 column 32"},
    {"participant as a number", R"({"history":[{"participants":[1]}]})",
     "invalid type: integer `1`, expected a string at line 1 column 30"},
    {"draft as a number", R"({"draft":5})",
     "invalid type: integer `5`, expected struct SetupDraft at line 1 column 10"},
    {"history entry as text", R"({"history":["r"]})",
     "invalid type: string \"r\", expected struct HistoryEntry at line 1 column 15"},
};

// Messages are compared whole, so a changed word or a shifted column fails the case just as an
// accepted input does.
TEST(LifecycleReader, RefusesEachFaultWithItsTextAndPosition) {
  for (const RefusedCase& c : kRefused) {
    auto data = parse_lifecycle_data(c.input);
    // An accepted input has no error to compare, so this ends the test at once, while a differing
    // message below lets the remaining cases run.
    ASSERT_FALSE(data.has_value()) << c.what;
    EXPECT_EQ(data.error(), c.error) << c.what;
  }
}

// Leaving out each field is allowed at the top level, and the result equals a default-constructed
// LifecycleData. An explicit null for the notice or the draft means the same as leaving it out;
// the table shows that null is refused for presets and for the document itself.
TEST(LifecycleReader, EmptyObjectAndEmptyListReadAsAFreshDocument) {
  for (std::string_view input : {"{}", "[]", " \t\r\n{}\n\n", R"({"notice":null,"draft":null})"}) {
    auto data = parse_lifecycle_data(input);
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(data.has_value()) << input << ": " << data.error();
    EXPECT_EQ(*data, LifecycleData{}) << input;
  }
}

// The accepted side of the limit: 124 lists plus the three enclosing levels make 127, and one more
// list is the refused case in the table.
TEST(LifecycleReader, NestingOf127LevelsReads) {
  auto data = parse_lifecycle_data(preset_value_nested(124));
  ASSERT_TRUE(data.has_value()) << data.error();
  ASSERT_EQ(data->presets.size(), 1u);
  // The kind is that of the outermost of the 124 lists.
  EXPECT_EQ(data->presets[0].value.value().kind(), json::Value::Kind::Array);
}

TEST(LifecycleReader, UnknownKeysAreSkippedAtAnyDepth) {
  // Far deeper than the nesting limit and than any thread's stack would allow
  // a recursive skip.
  constexpr int kDepth = 200000;
  std::string deep;
  // Even steps open an object and a list, odd steps a list alone, so 200000 steps give 300000
  // levels. Mixing the two makes the skip remember which kind of bracket closes each level.
  for (int i = 0; i < kDepth; ++i) deep += i % 2 == 0 ? R"({"k":[)" : "[";
  deep += R"("x",1,-2.5e3,true,null,{})";
  // Runs backwards so that each closer matches its opener; in ascending order the brackets would
  // not pair up.
  for (int i = kDepth - 1; i >= 0; --i) deep += i % 2 == 0 ? "]}" : "]";
  // Known fields follow the deep value, so reading them correctly shows that the skip stopped at
  // exactly the right byte. A second unknown key sits inside a history entry, where skipping has
  // to work too.
  const std::string input =
      R"({"future":)" + deep +
      R"(,"version":7,"history":[{"run_dir":"r","event_name":"e",)"
      R"("format":"match","participants":["A"],"started_ms":1,"updated_ms":2,"completed_games":3,)"
      R"("status":"finished","extra":{"a":[1,{"b":null}]}}],"notice":"n"})";
  auto data = parse_lifecycle_data(input);
  ASSERT_TRUE(data.has_value()) << data.error().substr(0, 200);
  EXPECT_EQ(data->version, 7u);
  ASSERT_EQ(data->history.size(), 1u);
  const HistoryEntry& entry = data->history[0];
  EXPECT_EQ(entry.participants, std::vector<std::string>{"A"});
  // The entry is an object that leaves out planned_games, stop_cause and log_bytes; the first two
  // read as empty and the last as 0.
  EXPECT_EQ(entry.planned_games, std::nullopt);
  EXPECT_EQ(entry.stop_cause, std::nullopt);
  EXPECT_EQ(entry.log_bytes, 0u);
  EXPECT_EQ(data->notice, "n");
  // The next save no longer holds them.
  const std::string written = write_lifecycle_data(*data);
  // Neither word occurs in the input except as a key, so a plain text search is enough.
  EXPECT_EQ(written.find("future"), std::string::npos);
  EXPECT_EQ(written.find("extra"), std::string::npos);
}

// In list form a value's place decides its field, so an absent optional in the middle has to be
// written as null. Just the last place of a history entry, log_bytes, may be left off: ten values
// read here, while nine are refused in the table even though an object could omit the same fields.
TEST(LifecycleReader, PositionalRecordsTakeDefaultsOnlyWhereTheyHaveThem) {
  auto data = parse_lifecycle_data(R"({"history":[["r","e","match",["A","B"],1,2,3,null,"unfinished",null],)"
                                   R"(["s","f","swiss",[],4,5,6,7,"finished","completed",99]],)"
                                   R"("recent_configs":[["/a/b.toml","b.toml",-5]],"draft":[{"k":1},8]})");
  ASSERT_TRUE(data.has_value()) << data.error();
  ASSERT_EQ(data->history.size(), 2u);
  // The first entry stops after ten values, so this is the default; the second gives all eleven
  // and keeps its 99.
  EXPECT_EQ(data->history[0].log_bytes, 0u);
  EXPECT_EQ(data->history[1].planned_games, 7u);
  EXPECT_EQ(data->history[1].stop_cause, "completed");
  EXPECT_EQ(data->history[1].log_bytes, 99u);
  // A negative time is accepted, as the field is signed.
  EXPECT_EQ(data->recent_configs[0], (RecentConfig{"/a/b.toml", "b.toml", -5}));
  ASSERT_TRUE(data->draft.has_value());
  EXPECT_EQ(data->draft->saved_ms, 8);
  // A document as a list stops wherever it likes.
  auto short_document = parse_lifecycle_data("[3,[],[],[],[],null,true]");
  ASSERT_TRUE(short_document.has_value()) << short_document.error();
  EXPECT_EQ(short_document->version, 3u);
  // The list holds a single true, yet both flags are expected to be true, so one of them comes
  // from its default.
  EXPECT_TRUE(short_document->onboarding_completed);
  EXPECT_TRUE(short_document->notifications_enabled);
}

// Free-form values follow looser rules than records. A repeated key is no error and the last one
// wins, so "b":1 followed by "b":3 leaves 3, whereas a repeated record field is refused. Keys come
// out sorted at each level, whatever their order in the input.
TEST(LifecycleReader, JsonValuesHoldSortedUniqueKeysAndKeepNumberKinds) {
  auto data = parse_lifecycle_data(
      R"({"presets":[{"name":"p","value":{"b":1,"a":2,"b":3,"c":{"z":[],"y":{"q":1,"q":null}}},"updated_ms":0}],)"
      R"("draft":{"config":[18446744073709551615,-9223372036854775808,18446744073709551616,-0,0.5,1e16,"\u00e9\n"],"saved_ms":0}})");
  ASSERT_TRUE(data.has_value()) << data.error();
  EXPECT_EQ(write_named_value(data->presets[0], Layout::Compact),
            R"({"name":"p","value":{"a":2,"b":3,"c":{"y":{"q":null},"z":[]}},"updated_ms":0})");
  EXPECT_EQ(
      write_setup_draft(*data->draft, Layout::Compact),
      "{\"config\":[18446744073709551615,-9223372036854775808,1.8446744073709552e19,-0.0,0.5,1e16,\"\xC3\xA9\\n\"],"
      "\"saved_ms\":0}");
  const json::Array& numbers = data->draft->config.value().as_array();
  // The largest 64-bit unsigned integer, still held exactly.
  EXPECT_EQ(numbers[0].kind(), json::Value::Kind::Unsigned);
  // The smallest 64-bit signed integer; negative integers get a kind of their own.
  EXPECT_EQ(numbers[1].kind(), json::Value::Kind::Signed);
  // One above the unsigned maximum, so it falls back to a float and is written rounded, as
  // 1.8446744073709552e19.
  EXPECT_EQ(numbers[2].kind(), json::Value::Kind::Float);
  // An integer cannot hold negative zero, so -0 becomes a float and keeps its sign when written as
  // -0.0.
  EXPECT_EQ(numbers[3].kind(), json::Value::Kind::Float);
}

}  // namespace
}  // namespace thandrosil::lifecycle
