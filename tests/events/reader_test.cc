/*
 * Checks which log lines the reader accepts and, for the others, the exact failure text and
 * column. A line goes through `outcome`, which gives one string to compare with `read` or with a
 * message built by `at` or `at_end`. Bad JSON and bad envelope values are met while scanning and
 * point into the line; a missing key, a bad tag or a fault in the event's own keys is placed at
 * the end of the object. The last test looks at the values read.
 */
#include "core/events/reader.h"

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// Ends in a comma, so a body must hold at least one key; `line` adds the closing brace.
constexpr std::string_view kEnv = R"({"seq":0,"t_ms":0,"wall_ms":0,)";

std::string line(std::string_view body) { return std::string(kEnv) + std::string(body) + "}"; }

// Folds success and failure into one string so that a table can hold both. Each failure must also
// be a log error, which is checked on the way.
std::string outcome(std::string_view text) {
  auto r = read_logged_event(text);
  if (r) return "read";
  EXPECT_EQ(r.error().kind(), ErrorKind::Log);
  return r.error().payload_text();
}

// The failure text placed at a column.
std::string at(std::string_view message, std::size_t column) {
  return std::string(message) + " at line 1 column " + std::to_string(column);
}
// A failure of the record rules is placed after the object's closing brace.
std::string at_end(std::string_view message, const std::string& text) { return at(message, text.size()); }

// The tags stand in index order. Counted from 0, `game_started` is 8, so a numeric `type` of 8
// selects it below, and with 18 tags the index 18 is the first one out of range.
const char* kAllTags =
    "one of `tournament_started`, `run_environment_captured`, `human_player_registered`, `human_round_generated`, "
    "`human_round_published`, `human_availability_changed`, `human_result_recorded`, `human_bye_recorded`, "
    "`game_started`, `move_played`, `game_ended`, `engine_error`, `pair_completed`, `sprt_update`, `bye_awarded`, "
    "`operator_action`, `standings_snapshot`, `tournament_finished`";

// Leaves out `type`, so that a case can name the kind by its tag or by its index.
const char* kGameStarted = R"("game":1,"round":1,"pair":0,"white":"A","black":"B")";
// Leaves out `side`, which each case supplies in its own way. It does hold `clock_ms`, so the case
// that adds `"clock_ms":-1` repeats a key, and that is reported instead of the negative value.
const char* kMove =
    R"("type":"move_played","game":1,"ply":1,"uci":"e2e4","san":"e4","ms_used":1,"clock_ms":2,"fen":"f")";

TEST(ReadLoggedEvent, EnvelopeAndTag) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The event key `round` comes before the tag that gives it a meaning, and the line must still
  // read: keys may come in a mixed order.
  const std::string type_last = R"({"seq":0,"t_ms":0,"round":1,"wall_ms":0,"type":"human_round_published"})";
  const std::string no_type = R"({"seq":0,"t_ms":0,"wall_ms":0})";
  const std::string no_seq = R"({"t_ms":0,"wall_ms":0})";
  // 18 has the right type and fails by its range, while -1 and 8.0 below fail by their type,
  // although a plain 8 is accepted.
  const std::string tag18 = line(R"("type":18)");
  const std::string tag_neg = line(R"("type":-1)");
  const std::string tag_float = line(R"("type":8.0)");
  const std::string two_tags = line(R"("type":"human_round_published","round":1,"type":"human_round_published")");
  const std::string bad_tag = line(R"("type":"Game_started")");
  // Keys match by exact case, so `Type` is an unknown key to be skipped and the tag counts as
  // missing.
  const std::string capital_type = line(R"("Type":"human_round_published","round":1)");
  // `"round":"x"` is wrong for this event and stands first, yet the repeated `seq` is reported.
  // Adding 5 to the 0-based offset of the second `"seq"` gives the 1-based column of its closing
  // quote, 21 + 5 = 26.
  const std::string dup_seq = R"({"round":"x","seq":0,"seq":1,"t_ms":0,"wall_ms":0,"type":"human_round_published"})";
  const std::string seq_list = R"({"seq":[1],"t_ms":0})";
  // One more than the largest signed 64-bit value. The failure is placed at the last digit, hence
  // the length without the closing brace.
  const std::string wall_big = R"({"seq":0,"t_ms":0,"wall_ms":9223372036854775808})";
  // A bad number or string is placed at its last character, so `{"seq":-1` fails at column 9. A
  // list is placed just before its bracket: at 7 after `{"seq":`, and at 0 when it opens the line.
  const Case cases[] = {
      {type_last, "read"},
      {line(std::string(R"("type":8,)") + kGameStarted), "read"},
      {R"({"seq":0,"t_ms":0,"wall_ms":-5,"type":"human_round_published","round":1})", "read"},
      {" \t{\"seq\":0,\"t_ms\":0,\"wall_ms\":0,\"type\":\"human_round_published\",\"round\":1}\r\n ", "read"},
      {no_type, at_end("missing field `type`", no_type)},
      {no_seq, at_end("missing field `seq`", no_seq)},
      {tag18, at_end("invalid value: integer `18`, expected variant index 0 <= i < 18", tag18)},
      {tag_neg, at_end("invalid type: integer `-1`, expected variant identifier", tag_neg)},
      {tag_float, at_end("invalid type: floating point `8.0`, expected variant identifier", tag_float)},
      {two_tags, at_end("duplicate field `type`", two_tags)},
      {bad_tag, at_end(std::string("unknown variant `Game_started`, expected ") + kAllTags, bad_tag)},
      {capital_type, at_end("missing field `type`", capital_type)},
      // A repeated envelope key is found while scanning: before any event key is judged.
      {dup_seq, at("duplicate field `seq`", dup_seq.find("\"seq\":1") + 5)},
      {R"({"seq":-1)", at("invalid value: integer `-1`, expected u64", 9)},
      {R"({"seq":1.0)", at("invalid type: floating point `1.0`, expected u64", 10)},
      {R"({"seq":"x")", at("invalid type: string \"x\", expected u64", 10)},
      {seq_list, at("invalid type: sequence, expected u64", 7)},
      {wall_big, at("invalid value: integer `9223372036854775808`, expected i64", wall_big.size() - 1)},
      {"[1]", at("invalid type: sequence, expected struct LoggedEvent", 0)},
      {"  \"x\"", at("invalid type: string \"x\", expected struct LoggedEvent", 5)},
      {"x", at("expected value", 1)},
      {line(R"("type":"human_round_published","round":1)") + " {}",
       at("trailing characters", line(R"("type":"human_round_published","round":1)").size() + 2)},
      {R"({"seq":0,"t_ms":0,"wall_ms":0,"type":"human_round_published","round":1)",
       at("EOF while parsing an object", 70)},
      {R"({"seq":0 "t_ms":0})", at("expected `,` or `}`", 10)},
      {R"({"seq":0,"type":"x\y"})", at("invalid escape", 20)},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(ReadLoggedEvent, UnknownKeysAreSkippedWhateverTheyHold) {
  std::string deep = "[";
  for (int i = 0; i < 125; ++i) deep += "[";
  deep += std::string(126, ']');  // 126 levels inside the line's object: 127 in all
  // 1e400 is well-formed but too large for a double, so the range of a number is checked even in a
  // skipped value. `line` adds a brace after it, and taking 1 off the length leaves the column of
  // its last digit.
  EXPECT_EQ(outcome(line(R"("type":"human_round_published","round":1,"x":)" + deep + R"(,"x":{"a":[1e400]})")),
            at("number out of range",
               line(R"("type":"human_round_published","round":1,"x":)" + deep + R"(,"x":{"a":[1e400)").size() - 1))
      << "an unknown key's value must still be valid JSON";
  // With an empty object in place of the number the line reads, so neither 127 levels nor a
  // repeated unknown key is a fault.
  EXPECT_EQ(outcome(line(R"("type":"human_round_published","round":1,"x":)" + deep + R"(,"x":{"a":[{}]})")), "read");
  std::string deeper = "[" + deep + "]";
  // With one more list the line has 128 levels. `round` is missing too, but the nesting is
  // reported first.
  std::string too_deep = line(R"("type":"human_round_published","x":)" + deeper);
  // Adding 127 to the 0-based offset of the first bracket gives the 1-based column of the 127th,
  // which opens level 128.
  EXPECT_EQ(outcome(too_deep), at("recursion limit exceeded", too_deep.find(std::string(127, '[')) + 127));
}

// An enum value may be its name or a map with that name as its single key, so `{"white":null}`
// reads. An index is refused there, unlike for the event's own tag.
TEST(ReadLoggedEvent, VariantKeysFollowTheSharedRules) {
  struct Case {
    std::string body;
    std::string failure;  // placed at the end; "read" when the line reads
  };
  const std::string gs = kGameStarted;
  // Some bodies lack several keys, and the expected text fixes which is named: `game_ended`
  // without `round` and `white` names `round`. A null still counts as an occurrence, so null and
  // then 3 for `planned_games` is a repeated key. A nested record may be a list of its values in
  // order; a result then needs all 4, while a standings row passes with 11 and without `elo` and
  // `tie_breaks`. Meaning is not judged: a bye of kind `?` with -2 half points reads.
  const Case cases[] = {
      // Missing and repeated keys, null for optional keys.
      {R"("type":"game_ended","game":1,"pair":0,"black":"B")", "missing field `round`"},
      {R"("type":"tournament_started","name":"n","participants":[],"seed":1,"format":"x","planned_games":null,"planned_games":3)",
       "duplicate field `planned_games`"},
      {R"("type":"operator_action","action":"a","game":null,"engine":null,"reason":"r")", "read"},
      {R"("type":"operator_action","action":"a","engine":null,"engine":"e","reason":"r")", "duplicate field `engine`"},
      {R"("type":"operator_action","action":"a")", "missing field `reason`"},
      {R"("type":"pair_completed","first_white":"A","points_first":1)", "missing field `pair`"},
      // Defaults: filled only when missing; null is a type error.
      {"\"type\":\"game_started\"," + gs + R"(,"opening":null,"start_fen":null)", "read"},
      {"\"type\":\"game_started\"," + gs + R"(,"chess960":null)", "invalid type: null, expected a boolean"},
      {std::string(kMove) + R"(,"side":"white","book":null)", "invalid type: null, expected a boolean"},
      {R"("type":"tournament_finished","standings":[],"stop_cause":"completed","crosstable":null)",
       "invalid type: null, expected struct Crosstable"},
      {R"("type":"tournament_finished","standings":[],"crosstable":{"names":[],"cells":[]})",
       "missing field `stop_cause`"},
      // Widths and kinds.
      {R"("type":"bye_awarded","round":4294967295,"participant":"p","points":1)", "read"},
      {R"("type":"bye_awarded","round":4294967296,"participant":"p","points":1)",
       "invalid value: integer `4294967296`, expected u32"},
      {R"("type":"bye_awarded","round":2.0,"participant":"p","points":1)",
       "invalid type: floating point `2.0`, expected u32"},
      {R"("type":"tournament_started","name":"n","participants":[],"seed":18446744073709551615,"format":"x")", "read"},
      {R"("type":"tournament_started","name":"n","participants":["a",1],"seed":1,"format":"x")",
       "invalid type: integer `1`, expected a string"},
      {R"("type":"tournament_started","name":"n","participants":null,"seed":1,"format":"x")",
       "invalid type: null, expected a sequence"},
      {R"("type":"sprt_update","llr":null,"lower":1,"upper":2,"games":0)", "invalid type: null, expected f64"},
      {R"("type":"pair_completed","pair":0,"first_white":"A","other":"B","points_first":"1")",
       "invalid type: string \"1\", expected f64"},
      {std::string(kMove) + R"(,"side":"white","clock_ms":-1)", "duplicate field `clock_ms`"},
      // Enums.
      {std::string(kMove) + R"(,"side":{"white":null})", "read"},
      {std::string(kMove) + R"(,"side":{"white":null,"black":null})",
       "invalid value: map, expected map with a single key"},
      {std::string(kMove) + R"(,"side":0)", "invalid type: integer `0`, expected string or map"},
      {std::string(kMove) + R"(,"side":"White")", "unknown variant `White`, expected `white` or `black`"},
      // Nested records, keyed and positional.
      {R"("type":"game_ended","game":1,"round":1,"pair":0,"white":"A","black":"B","plies":0,"final_fen":"f","result":["draw","stalemate",null,null])",
       "read"},
      {R"("type":"game_ended","game":1,"round":1,"pair":0,"white":"A","black":"B","plies":0,"final_fen":"f","result":["draw","stalemate",null])",
       "invalid length 3, expected struct GameResult with 4 elements"},
      {R"("type":"game_ended","game":1,"round":1,"pair":0,"white":"A","black":"B","plies":0,"final_fen":"f","result":null)",
       "invalid type: null, expected struct GameResult"},
      {std::string(kMove) + R"(,"side":"black","eval":{"score_cp":-2147483648,"mate":-3,"nodes":18446744073709551615})",
       "read"},
      {std::string(kMove) + R"(,"side":"black","eval":{"depth":-1})", "invalid value: integer `-1`, expected u32"},
      {"\"type\":\"game_started\"," + gs + R"(,"opening":{"index":-1,"source":"s"})",
       "invalid value: integer `-1`, expected usize"},
      {"\"type\":\"game_started\"," + gs + R"(,"opening":{"index":1})", "missing field `source`"},
      {R"("type":"human_round_generated","round":1,"rules":"r","pairings":[[1,"a","b"],null])",
       "invalid type: null, expected struct HumanPairingEvent"},
      {R"("type":"human_round_generated","round":1,"rules":"r","pairings":[[1,"a","b","c"]])",
       "invalid length 4, expected 3 elements in sequence"},
      {R"("type":"human_player_registered","player":null)", "invalid type: null, expected struct HumanPlayerEvent"},
      {R"("type":"human_result_recorded")", "missing field `result`"},
      {R"("type":"human_bye_recorded","round":1,"participant":"p","kind":"?","points_half":-2)", "read"},
      {R"("type":"human_availability_changed","participant":"p","availability":5)",
       "invalid type: integer `5`, expected string or map"},
      {R"("type":"run_environment_captured","hardware":null,"resources":{})",
       "invalid type: null, expected struct HardwareProfile"},
      {R"("type":"run_environment_captured","hardware":{"os":"l","arch":"a","logical_cpus":1,"fingerprint":"f"})",
       "missing field `resources`"},
      {R"("type":"run_environment_captured","hardware":["l","a",1,null,null],"resources":{})",
       "invalid length 5, expected struct HardwareProfile with 6 elements"},
      {R"("type":"standings_snapshot","rows":[[1,true,"a",1,1,1,0,0,0,0,0],{"name":"b","wins":1}])",
       "missing field `points`"},
      {R"("type":"engine_error","game":null,"engine":"e","detail":"d")", "missing field `kind`"},
  };
  for (const Case& c : cases) {
    const std::string text = line(c.body);
    // Whichever key is at fault, the failure is expected at the end of the line, so the table
    // needs no columns.
    EXPECT_EQ(outcome(text), c.failure == "read" ? "read" : at_end(c.failure, text)) << text;
  }
}

TEST(ReadLoggedEvent, ReadsBackEveryField) {
  auto r = read_logged_event(
      R"({"type":"move_played","wall_ms":-3,"seq":9,"t_ms":4,"game":1,"ply":2,"side":"black","uci":"e7e5","san":"e5","ms_used":5,"clock_ms":18446744073709551615,"eval":{},"fen":"f","extra":[1,2]})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->seq, 9u);
  EXPECT_EQ(r->t_ms, 4u);
  // `wall_ms` is signed, so a time before the epoch survives reading.
  EXPECT_EQ(r->wall_ms, -3);
  const auto& move = std::get<MovePlayed>(r->event);
  EXPECT_EQ(move.side, Side::Black);
  // The mark for a missing clock is the largest unsigned 64-bit value, so it has to be read
  // without passing through a double, which would round it.
  EXPECT_EQ(move.clock_ms, kNoClock);
  // An empty `eval` object is a present evaluation with nothing set; if it were read as absent,
  // this comparison would fail.
  EXPECT_EQ(move.eval, EvalInfo{});
  // `book` is not on the line, and a missing one means false.
  EXPECT_FALSE(move.book);
}

}  // namespace
}  // namespace thandrosil
