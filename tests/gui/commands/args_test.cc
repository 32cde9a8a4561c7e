// The argument reader: one row per argument type, each against every kind of
// bad value a call can carry, with the exact texts the interface shows.
#include "gui/commands/args.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace thandrosil::commands {
namespace {

// Reads `key` of the arguments `json` as one type; "ok: " and the value read
// as text, or the error text.
using TypedRead = std::function<std::string(const ArgumentReader&, std::string_view key)>;

// Turns a read into one string, so rows of different types share a single comparison. `show` runs
// only on a successful read, because it needs the value. A failed read gives its error text bare,
// so a value that happens to read like an error still differs from one by its "ok: ".
template <typename T, typename Show>
std::string shown(const TextResult<T>& result, Show show) {
  return result ? "ok: " + show(*result) : result.error();
}

// An absent optional is a successful read and shows as "ok: absent", apart from the error for a
// missing required key. A present text "absent" would look the same, so rows should not use that
// value.
std::string opt_text(const std::optional<std::string>& v) { return v ? *v : "absent"; }
// Presence is tested before the value, so a present false shows as "false" and not as "absent".
std::string opt_bool(const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "absent"; }
std::string opt_u64(const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : "absent"; }

// Maps the type name in a row to the reader method it exercises. The table is built on the first
// call and shared by the later ones. A row whose type has no entry here makes `at` in read_case
// throw, so a new argument type needs its entry before its rows.
const std::map<std::string, TypedRead>& readers() {
  static const std::map<std::string, TypedRead> table = {
      {"text", [](const ArgumentReader& r, std::string_view k) { return shown(r.text(k), [](auto& v) { return v; }); }},
      {"optional text",
       [](const ArgumentReader& r, std::string_view k) { return shown(r.optional_text(k), opt_text); }},
      {"truth",
       [](const ArgumentReader& r, std::string_view k) {
         // The conversion to std::string is needed: `shown` puts "ok: " in front with `+`, which
         // does not compile between two plain character pointers.
         return shown(r.truth(k), [](bool v) { return std::string(v ? "true" : "false"); });
       }},
      {"optional truth",
       [](const ArgumentReader& r, std::string_view k) { return shown(r.optional_truth(k), opt_bool); }},
      {"u16", [](const ArgumentReader& r,
                 std::string_view k) { return shown(r.u16(k), [](auto v) { return std::to_string(v); }); }},
      {"u32", [](const ArgumentReader& r,
                 std::string_view k) { return shown(r.u32(k), [](auto v) { return std::to_string(v); }); }},
      {"u64", [](const ArgumentReader& r,
                 std::string_view k) { return shown(r.u64(k), [](auto v) { return std::to_string(v); }); }},
      {"optional u64", [](const ArgumentReader& r, std::string_view k) { return shown(r.optional_u64(k), opt_u64); }},
      {"texts",
       [](const ArgumentReader& r, std::string_view k) {
         // A ";" follows each element instead of standing between them, so an empty list ("ok: ")
         // differs from a list holding one empty text ("ok: ;"). The list ["a","b"] shows as
         // "a;b;".
         return shown(r.texts(k), [](const std::vector<std::string>& v) {
           std::string out;
           for (const auto& s : v) out += s + ";";
           return out;
         });
       }},
      {"value",
       [](const ArgumentReader& r, std::string_view k) {
         // Writes the value back as JSON text, which also pins the order of members:
         // {"b":1,"a":[2]} must come back with b before a, not sorted.
         return shown(r.value(k), [](const json::Value& v) {
           std::string out;
           json::write_value(out, v);
           return out;
         });
       }},
      {"result kind",
       [](const ArgumentReader& r, std::string_view k) {
         return shown(r.result_kind(k), [](HumanResultKind v) { return std::string(human_result_kind_text(v)); });
       }},
      {"availability",
       [](const ArgumentReader& r, std::string_view k) {
         return shown(r.availability(k), [](Availability v) { return std::string(availability_text(v)); });
       }},
      {"filters",
       [](const ArgumentReader& r, std::string_view k) {
         // Shows merely that the read succeeded. The values inside the filters are not compared,
         // so an "ok: filters" row proves acceptance and nothing about the fields.
         return shown(r.filters(k), [](const CompletedGameFilters&) { return std::string("filters"); });
       }},
  };
  return table;
}

// One row of the table: `type` must be a key of readers(), and `expected` is compared whole, "ok:
// " included.
struct Case {
  std::string type;
  std::string args;  // the argument object's JSON text; "bytes" for a raw payload
  std::string expected;
};

// Runs one row. The command is "cmd" and the key "k" throughout, which is why kMissing and bad()
// can spell both names out.
std::string read_case(const Case& c) {
  // Starts as a bytes payload and is replaced by JSON unless the row says "bytes". That word is
  // not valid JSON, so it cannot clash with a real argument text.
  CallPayload payload = CallPayload::bytes();
  // The parse result is taken without a check, so a row's `args` must be well-formed JSON; bad
  // values are bad in type or range, not in syntax.
  if (c.args != "bytes") payload = CallPayload::json(json::parse(c.args).value());
  ArgumentReader reader("cmd", payload);
  return readers().at(c.type)(reader, "k");
}

// The whole text for a required key that is not there. The rows expect it for an empty object, for
// a key in another case ("K" for "k") and for arguments that are an array. It is a string_view, so
// rows convert it explicitly to fill `expected`.
constexpr std::string_view kMissing = "invalid args `k` for command `cmd`: command cmd missing required key k";

// Adds the prefix that the refusals share, so a row spells out just the cause. For example,
// bad("invalid type: null, expected u16") gives "invalid args `k` for command `cmd`: invalid type:
// null, expected u16".
std::string bad(std::string_view cause) { return "invalid args `k` for command `cmd`: " + std::string(cause); }

// The rows below fix where "invalid value" ends and "invalid type" begins. An integer outside the
// range is an invalid value: 70000 or -1 for u16, whose greatest is 65535. A number written with a
// fraction or an exponent is a floating point and so an invalid type, even when it is whole: 8e1
// is refused as `80.0`, and 1.0 is refused for u64.
class ArgumentTypes : public ::testing::TestWithParam<Case> {};

// The type and arguments are printed on failure because the instances are named by their index
// alone, which does not tell which row broke.
TEST_P(ArgumentTypes, ReadsOrRefusesWithTheExactText) {
  EXPECT_EQ(read_case(GetParam()), GetParam().expected) << GetParam().type << " " << GetParam().args;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ArgumentTypes, ::testing::Values(
    // text
    Case{"text", R"({"k":"a b"})", "ok: a b"},
    Case{"text", R"({})", std::string(kMissing)},
    Case{"text", R"({"k":null})", bad("invalid type: null, expected a string")},
    Case{"text", R"({"k":3})", bad("invalid type: integer `3`, expected a string")},
    Case{"text", R"({"K":"x"})", std::string(kMissing)},
    Case{"text", "[]", std::string(kMissing)},
    Case{"text", "bytes", bad("command cmd expected a value for key k but the IPC call used a bytes payload")},
    // optional text
    Case{"optional text", R"({"k":"x"})", "ok: x"},
    Case{"optional text", R"({})", "ok: absent"},
    Case{"optional text", R"({"k":null})", "ok: absent"},
    Case{"optional text", R"({"k":true})", bad("invalid type: boolean `true`, expected a string")},
    // truth
    Case{"truth", R"({"k":false})", "ok: false"},
    Case{"truth", R"({})", std::string(kMissing)},
    Case{"truth", R"({"k":null})", bad("invalid type: null, expected a boolean")},
    Case{"truth", R"({"k":"true"})", bad("invalid type: string \"true\", expected a boolean")},
    // optional truth
    Case{"optional truth", R"({"k":true})", "ok: true"},
    Case{"optional truth", R"({})", "ok: absent"},
    Case{"optional truth", R"({"k":null})", "ok: absent"},
    Case{"optional truth", R"({"k":1})", bad("invalid type: integer `1`, expected a boolean")},
    // unsigned 16-bit
    Case{"u16", R"({"k":65535})", "ok: 65535"},
    Case{"u16", R"({"k":0})", "ok: 0"},
    Case{"u16", R"({"k":70000})", bad("invalid value: integer `70000`, expected u16")},
    Case{"u16", R"({"k":-1})", bad("invalid value: integer `-1`, expected u16")},
    Case{"u16", R"({"k":80.5})", bad("invalid type: floating point `80.5`, expected u16")},
    Case{"u16", R"({"k":8e1})", bad("invalid type: floating point `80.0`, expected u16")},
    Case{"u16", R"({})", std::string(kMissing)},
    Case{"u16", R"({"k":null})", bad("invalid type: null, expected u16")},
    // unsigned 32-bit
    Case{"u32", R"({"k":4294967295})", "ok: 4294967295"},
    Case{"u32", R"({"k":4294967296})", bad("invalid value: integer `4294967296`, expected u32")},
    Case{"u32", R"({"k":-2})", bad("invalid value: integer `-2`, expected u32")},
    Case{"u32", R"({"k":"1"})", bad("invalid type: string \"1\", expected u32")},
    // unsigned 64-bit
    Case{"u64", R"({"k":18446744073709551615})", "ok: 18446744073709551615"},
    Case{"u64", R"({"k":-1})", bad("invalid value: integer `-1`, expected u64")},
    Case{"u64", R"({"k":2.5})", bad("invalid type: floating point `2.5`, expected u64")},
    Case{"u64", R"({"k":1.0})", bad("invalid type: floating point `1.0`, expected u64")},
    Case{"u64", R"({"k":null})", bad("invalid type: null, expected u64")},
    Case{"u64", R"({})", std::string(kMissing)},
    // optional unsigned 64-bit
    Case{"optional u64", R"({"k":7})", "ok: 7"},
    Case{"optional u64", R"({})", "ok: absent"},
    Case{"optional u64", R"({"k":null})", "ok: absent"},
    Case{"optional u64", R"({"k":-1})", bad("invalid value: integer `-1`, expected u64")},
    Case{"optional u64", R"({"k":2.5})", bad("invalid type: floating point `2.5`, expected u64")},
    // list of texts
    Case{"texts", R"({"k":["a","b"]})", "ok: a;b;"},
    Case{"texts", R"({"k":[]})", "ok: "},
    Case{"texts", R"({"k":["a",1]})", bad("invalid type: integer `1`, expected a string")},
    Case{"texts", R"({"k":"a"})", bad("invalid type: string \"a\", expected a sequence")},
    Case{"texts", R"({"k":null})", bad("invalid type: null, expected a sequence")},
    Case{"texts", R"({})", std::string(kMissing)},
    // JSON value: null is a value, absent is not
    Case{"value", R"({"k":{"b":1,"a":[2]}})", R"(ok: {"b":1,"a":[2]})"},
    Case{"value", R"({"k":null})", "ok: null"},
    Case{"value", R"({})", std::string(kMissing)},
    // the human result's kind
    Case{"result kind", R"({"k":"adjourned-draw-for-pairing"})", "ok: adjourned-draw-for-pairing"},
    Case{"result kind", R"({"k":"White-win"})",
         bad("unknown variant `White-win`, expected one of `white-win`, `draw`, `black-win`, `white-forfeit-win`, "
             "`black-forfeit-win`, `double-forfeit`, `adjourned-draw-for-pairing`")},
    Case{"result kind", R"({"k":null})", bad("invalid type: null, expected a string")},
    Case{"result kind", R"({})", std::string(kMissing)},
    // availability
    Case{"availability", R"({"k":"half-point-bye"})", "ok: half-point-bye"},
    Case{"availability", R"({"k":"gone"})",
         bad("unknown variant `gone`, expected one of `active`, `zero-point-bye`, `half-point-bye`, "
             "`full-point-bye`, `withdrawn`")},
    Case{"availability", R"({"k":0})", bad("invalid type: integer `0`, expected a string")},
    Case{"availability", R"({})", std::string(kMissing)},
    // the completed-game filters: unknown keys are ignored
    Case{"filters", R"({"k":{"page":2,"colour":"x"}})", "ok: filters"},
    Case{"filters", R"({"k":null})", bad("invalid type: null, expected struct CompletedGameFilters")},
    Case{"filters", R"({"k":{"page":-1}})", bad("invalid value: integer `-1`, expected u64")},
    Case{"filters", R"({})", std::string(kMissing)}));
// clang-format on

TEST(ArgumentReader, TheLastOfARepeatedKeyCounts) {
  // An object that repeats a key still parses. The later member must win, so a lookup that stopped
  // at the first match would answer "first" and fail here.
  CallPayload payload = CallPayload::json(json::parse(R"({"k":"first","k":"second"})").value());
  EXPECT_EQ(ArgumentReader("cmd", payload).text("k").value(), "second");
}

}  // namespace
}  // namespace thandrosil::commands
