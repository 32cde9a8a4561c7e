/*
 * Tests the configuration record against its two text forms, TOML and JSON, in both directions.
 * Golden files run the chain from TOML to record to JSON and back to the same bytes; tables of bad
 * documents fix the wording and place of failures; further tests cover writer layout, values the
 * writers refuse and nesting limits. The small helpers at the top turn a result into a plain
 * string, so a table row can be compared in one line.
 */
#include "core/config/config_text.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config_support.h"
#include "core/base/json_text.h"
#include "core/config/config_json.h"

namespace thandrosil {
namespace {

using testing_config::data_file;
using testing_config::load;

// The serialized JSON ends without a line break while the data file may have one. A single newline
// is removed, so a second one would still show up as a difference.
std::string without_final_newline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The message of a TOML report: its last line.
std::string report_message(const std::string& report) { return report.substr(report.rfind('\n') + 1); }

// Returns the complete report, "config error: " and source excerpt included. A document that loads
// gives "(loaded)", which matches no expected report, so the row fails with a readable message.
// The kind is checked here once for the tables that use this helper.
std::string toml_error(const std::string& document) {
  auto config = load_config_text(document);
  if (config) return "(loaded)";
  EXPECT_EQ(config.error().kind(), ErrorKind::Config);
  return config.error().to_string();
}

// Unlike toml_error this returns the payload alone, without the "config error: " prefix, so the
// expected texts of the JSON tables start with the message itself.
std::string json_error(const std::string& text) {
  auto config = parse_config_json(text);
  if (config) return "(loaded)";
  EXPECT_EQ(config.error().kind(), ErrorKind::Config);
  return config.error().payload_text();
}

// The member `key` of an object value (null when there is none).
const json::Value& member(const json::Value& object, std::string_view key) {
  // A static null is needed because the function returns a reference; a local one would be gone
  // when the caller looks at it. For a key that is found, the reference points into the object
  // passed in, which must outlive its use.
  static const json::Value none;
  for (const json::Member& m : object.as_object()) {
    if (m.key == key) return m.value;
  }
  return none;
}

// A refused record fails the test and gives an empty text, so the caller's comparison fails as
// well instead of using the value of a failed result.
std::string save(const TournamentConfig& config) {
  auto text = save_config_text(config);
  EXPECT_TRUE(text) << text.error().to_string();
  return text ? *text : std::string();
}

// TOML -> record -> JSON -> record -> TOML gives back the very same bytes.
void expect_golden_round_trip(const std::string& stem) {
  // The TOML text is compared with its final newline, the JSON text without. Keeping both files of
  // a stem in step matters: a new key has to appear in the .toml and the .json file, in the place
  // where the writers put it.
  const std::string toml = data_file(stem + ".toml");
  const std::string json = without_final_newline(data_file(stem + ".json"));
  const TournamentConfig from_toml = load(toml);
  auto serialized = serialize_config_json(from_toml);
  // A fatal assertion in a helper leaves the helper, not the calling test, which is why a test
  // that goes on afterwards still runs its own checks.
  ASSERT_TRUE(serialized);
  EXPECT_EQ(*serialized, json);
  auto from_json = parse_config_json(*serialized);
  ASSERT_TRUE(from_json) << from_json.error().to_string();
  // Comparing the records before the bytes tells a reading problem from a writing problem: if this
  // holds and the next line fails, the fault lies in the text, not in the values.
  EXPECT_EQ(*from_json, from_toml);
  EXPECT_EQ(save(*from_json), toml);
}

TEST(ConfigTextTest, DefaultConfigurationRoundTripsByteForByte) {
  expect_golden_round_trip("default");
  // An empty document, an empty JSON object and a default-constructed record must agree, so no
  // top-level key is required and the readers' defaults cannot drift from those of the struct.
  EXPECT_EQ(load(""), TournamentConfig{});
  EXPECT_EQ(parse_config_json("{}"), TournamentConfig{});
  EXPECT_EQ(save(TournamentConfig{}), data_file("default.toml"));
}

TEST(ConfigTextTest, FullConfigurationRoundTripsByteForByte) {
  expect_golden_round_trip("full");
  const TournamentConfig config = load(data_file("full.toml"));
  ASSERT_EQ(config.engine.size(), 3u);
  // A key with a blank and a value with a tab need quoting and escaping in TOML, so these entries
  // exercise both.
  EXPECT_EQ(config.engine[0].env.at("SF PATH"), "a\tb");
  EXPECT_EQ(config.engine[0].option.at("Skill Level"), OptionValue(std::int64_t{-5}));
  EXPECT_EQ(config.engine[0].option.at("UCI_Chess960"), OptionValue(true));
  // The seed is 2^63 - 1, the largest integer that fits TOML's signed 64-bit range.
  EXPECT_EQ(config.seed, 9223372036854775807u);
  EXPECT_EQ(config.site, "Lab 3 — Zürich");
}

TEST(ConfigTextTest, DefaultJsonFormHasEveryKeyWithNullForTheOptionalOnes) {
  const auto json = json::parse(data_file("default.json")).value();
  // Counts the top-level keys of the record. Adding one changes this number, the golden files, the
  // field lists in the messages below and the lengths in the positional tests.
  EXPECT_EQ(json.as_object().size(), 38u);
  std::vector<std::string> nulls;
  for (const auto& [key, value] : json.as_object()) {
    if (value.is_null()) nulls.push_back(key);
  }
  // 16 of the 38 keys are null, and they come out in byte order, so "max-crashes" precedes
  // "maxmoves" because "-" sorts before "m". JSON can spell an absent value; TOML has no null, so
  // its writer leaves such keys out.
  EXPECT_EQ(nulls, (std::vector<std::string>{"draw", "each", "event", "max-crashes", "maxmoves", "openings",
                                             "pairing-engine", "pairings-file", "resign", "schema-version", "seed",
                                             "site", "sprt", "startpos", "tb", "tie-breaks"}));
  // Lists without entries are empty arrays, not null: they are values with a default, not optional
  // keys.
  EXPECT_EQ(member(json, "engine"), json::Value::array({}));
  EXPECT_EQ(member(json, "kibitzer"), json::Value::array({}));
  EXPECT_EQ(member(json, "player"), json::Value::array({}));
}

TEST(ConfigTextTest, TomlReportsPointAtTheOffendingValue) {
  // The column is one-based and points at the value: "rounds = " takes nine characters, so -1
  // starts at column 10. The carets span the two characters of the value.
  EXPECT_EQ(toml_error("games = 2\nrounds = -1\n"),
            "config error: TOML parse error at line 2, column 10\n"
            "  |\n"
            "2 | rounds = -1\n"
            "  |          ^^\n"
            "invalid value: integer `-1`, expected u32");
  // For an unknown key the marker sits under the key. The accepted names are listed in the
  // record's own order, not sorted, so a key added to the record changes this text at the same
  // position.
  EXPECT_EQ(toml_error("a = 1\n"),
            "config error: TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | a = 1\n"
            "  | ^\n"
            "unknown field `a`, expected one of `schema-version`, `mode`, `event`, `site`, `format`, "
            "`pairing-system`, `dutch-backend`, `pairing-engine`, `initial-color`, `rounds`, `games`, `repeat`, "
            "`noswap`, `reverse`, `seeds`, `swiss-bye`, `tie-breaks`, `concurrency`, `resources`, `seed`, "
            "`armageddon`, `variant`, `startpos`, `wait`, `recover`, `maxmoves`, `kibitzer`, `max-crashes`, "
            "`engine`, `player`, `each`, `openings`, `draw`, `resign`, `tb`, `sprt`, `pairings-file`, `output`");
  EXPECT_EQ(toml_error("\n\n\n\n\n\n\n\n\n[draw]\nmovenumber = 3\n"),
            "config error: TOML parse error at line 10, column 1\n"
            "   |\n"
            "10 | [draw]\n"
            "   | ^^^^^^\n"
            "missing field `movecount`");
  // Syntax failures and keys defined twice come from the TOML reader itself.
  EXPECT_EQ(toml_error("rounds = 1\nrounds = 2\n"),
            "config error: TOML parse error at line 2, column 1\n"
            "  |\n"
            "2 | rounds = 2\n"
            "  | ^\n"
            "duplicate key `rounds`");
  // The repeated key is named as written, quotes and escapes resolved, at its own place.
  EXPECT_EQ(toml_error("engine = [{ cmd = \"x\", \"cmd\" = \"y\" }]\n"),
            "config error: TOML parse error at line 1, column 24\n"
            "  |\n"
            "1 | engine = [{ cmd = \"x\", \"cmd\" = \"y\" }]\n"
            "  |                        ^\n"
            "duplicate key `cmd`");
  struct Repeat {
    const char* document;
    const char* message;
  };
  const Repeat repeats[] = {
      {"[[engine]]\n[engine.env]\n\"SF PATH\" = \"1\"\n\"SF PATH\"  = \"2\"\n", "duplicate key `SF PATH`"},
      {"[[engine]]\n[engine.env]\n'A.B' = \"1\"\n\"A\\u002EB\" = \"2\"\n", "duplicate key `A.B`"},
      {"[draw]\n  [ \"draw\" ]\n", "duplicate key `draw`"},
      {"[[engine]]\n[engine.option]\na.b = 1\na . b = 2\n", "duplicate key `a.b`"},
  };
  for (const auto& r : repeats) EXPECT_EQ(report_message(toml_error(r.document)), r.message) << r.document;
  // Characters no TOML token may hold are reported where they stand, never
  // looked at by the reader's white-space test for non-ASCII characters.
  EXPECT_EQ(toml_error("rounds = 5é\n"),
            "config error: TOML parse error at line 1, column 11\n"
            "  |\n"
            "1 | rounds = 5é\n"
            "  |           ^\n"
            "Error while parsing decimal integer: expected digit, saw 'é'");
  // Columns count characters, not bytes. Before the last é stand two blanks, six characters of
  // «2024», three quotes and a blank, twelve in total, so it is column 13; in bytes it would be
  // 15, as each guillemet takes two.
  EXPECT_EQ(toml_error("event = \"\"\"Cup \\\n  «2024»\"\"\" é\n"),
            "config error: TOML parse error at line 2, column 13\n"
            "  |\n"
            "2 |   «2024»\"\"\" é\n"
            "  |             ^\n"
            "Error while parsing key-value pair: expected a comment or whitespace, saw 'é'");
  for (const char* document : {"[{draw]\n", "[draw.é]\n", "event = \"\"\"a\\é\"\"\"\n",
                               "event = \"\"\"a\\  é\n\"\"\"\n", "[[engine]]\ncmd = \"x\"  \n"}) {
    // Just the opening of the report is checked, so these rows demand a failure with a position
    // but leave its wording free.
    EXPECT_EQ(toml_error(document).rfind("config error: TOML parse error at line ", 0), 0u) << document;
  }
  // A bare value followed straight by a string: the reader looks ahead into
  // the string, which therefore holds no non-ASCII character for it either.
  EXPECT_EQ(toml_error("rounds = 4\"é\"\n"),
            "config error: TOML parse error at line 1, column 11\n"
            "  |\n"
            "1 | rounds = 4\"é\"\n"
            "  |           ^\n"
            "Error while parsing floating-point: expected decimal digit, saw '\"'");
  // The expected column is that of the quote opening the second string: "seed = 0x1F" is 11
  // characters, so its quote is at 12. The rows vary the value in front, with a sign, a date, a
  // hexadecimal number, a fraction, a string and an array element, and use both quote styles.
  const std::pair<const char*, const char*> look_aheads[] = {
      {"event = +\"é\"\n", "column 10"},      {"site = 1979-05-27\"é\"\n", "column 18"},
      {"seed = 0x1F\"é\"\n", "column 12"},    {"x = 4.5\"é\"\n", "column 8"},
      {"rounds = 4'é'\n", "column 11"},       {"site = 1979-05-27'«»'\n", "column 18"},
      {"event = \"a\" \"é\"\n", "column 13"}, {"a = [1\"🏆\"]\n", "column 7"},
  };
  for (const auto& [document, column] : look_aheads) {
    // The newline after the column ends the number, so an expected "column 8" cannot be satisfied
    // by a report of column 80.
    EXPECT_EQ(toml_error(document).rfind(std::string("config error: TOML parse error at line 1, ") + column + "\n", 0),
              0u)
        << document;
  }
  // The value is 2^63, one past the largest signed 64-bit integer. It must be refused by name
  // instead of wrapping to a negative number.
  EXPECT_EQ(report_message(toml_error("seed = 9223372036854775808\n")).find("not representable in 64 bits") !=
                std::string::npos,
            true);
  EXPECT_EQ(toml_error("rounds = \n").rfind("config error: TOML parse error at line 1, column ", 0), 0u);
  // The source line is shown as valid text, so the report can travel as a JSON string.
  EXPECT_EQ(toml_error("event = \"a\xff\"\n"),
            "config error: TOML parse error at line 1, column 10\n"
            "  |\n"
            "1 | event = \"a\xEF\xBF\xBD\"\n"
            "  |          ^\n"
            "Encountered invalid utf-8 sequence");
}

// A line too long to read whole is shown as a window around the column,
// with "..." where it was cut: the report stays a few lines, however long
// the line.
TEST(ConfigTextTest, TomlReportsShowAWindowOfALongLine) {
  // A megabyte of filler makes a report that repeats the line impossible to miss.
  const std::size_t n = std::size_t{1} << 20;
  // The window holds 120 characters. The column is near the start, so nothing is cut on the left:
  // "rounds = -1 # " takes 14, which leaves 106 of the filler before the dots.
  EXPECT_EQ(toml_error("rounds = -1 # " + std::string(n, 'c') + "\n"),
            "config error: TOML parse error at line 1, column 10\n"
            "  |\n"
            "1 | rounds = -1 # " +
                std::string(106, 'c') +
                "...\n"
                "  |          ^^\n"
                "invalid value: integer `-1`, expected u32");
  // Here the column is near the end. Nine characters precede the filler and a quote and a blank
  // follow it, so the 5 stands at n + 12. The window is the last 120 characters, 117 of filler and
  // three more. With the three dots in front the 5 is the 123rd character shown, and the caret
  // moves by the same amount.
  EXPECT_EQ(toml_error("games = 2\nevent = \"" + std::string(n, 'x') + "\" 5\n"),
            fmt::format("config error: TOML parse error at line 2, column {}\n", n + 12) +
                "  |\n"
                "2 | ..." +
                std::string(117, 'x') +
                "\" 5\n"
                "  |" +
                std::string(123, ' ') +
                "^\n"
                "Error while parsing key-value pair: expected a comment or whitespace, saw '5'");
  // The window counts characters, never cutting one apart.
  const std::string accents = toml_error("rounds = -1 # " + [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "é";
    return text;
  }() + "\n");
  // 14 ASCII characters leave room for 106 accented ones, which take 212 bytes. A window measured
  // in bytes would stop after 53 of them.
  std::string shown = "1 | rounds = -1 # ";
  for (int i = 0; i < 106; ++i) shown += "é";
  EXPECT_NE(accents.find(shown + "...\n"), std::string::npos) << accents;
  // A line of up to 120 characters is shown whole.
  const std::string whole = "rounds = -1 # " + std::string(106, 'c');
  // Exactly 120 characters, the boundary case: the line break directly after the text proves that
  // no dots were added.
  EXPECT_NE(toml_error(whole + "\n").find("1 | " + whole + "\n"), std::string::npos);
}

TEST(ConfigTextTest, TomlReaderMessages) {
  struct Case {
    const char* document;
    const char* message;
  };
  // The wording separates two kinds of refusal. "Invalid value" means the right kind but out of
  // range, as with 4294967296, which is 2^32 and one more than a u32 holds; "invalid type" means
  // another kind, as with 2.5. Choices read "`a` or `b`" for two names and "one of" for longer
  // lists. Names are matched with their case, so "Engine" and "UCI" are unknown.
  const Case cases[] = {
      {"rounds = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"rounds = 2.5\n", "invalid type: floating point `2.5`, expected u32"},
      {"rounds = \"2\"\n", "invalid type: string \"2\", expected u32"},
      {"repeat = 1\n", "invalid type: integer `1`, expected a boolean"},
      {"event = [\"x\"]\n", "invalid type: sequence, expected a string"},
      {"mode = \"Engine\"\n", "unknown variant `Engine`, expected `engine` or `human`"},
      {"Mode = \"engine\"\n",
       "unknown field `Mode`, expected one of `schema-version`, `mode`, `event`, `site`, "
       "`format`, `pairing-system`, `dutch-backend`, `pairing-engine`, `initial-color`, "
       "`rounds`, `games`, `repeat`, `noswap`, `reverse`, `seeds`, `swiss-bye`, `tie-breaks`, "
       "`concurrency`, `resources`, `seed`, `armageddon`, `variant`, `startpos`, `wait`, "
       "`recover`, `maxmoves`, `kibitzer`, `max-crashes`, `engine`, `player`, `each`, "
       "`openings`, `draw`, `resign`, `tb`, `sprt`, `pairings-file`, `output`"},
      {"format = \"league\"\n",
       "unknown variant `league`, expected one of `match`, `round-robin`, "
       "`double-round-robin`, `gauntlet`, `pyramid`, `swiss`, `knockout`, `scheduled`"},
      {"format = \"Round-Robin\"\n",
       "unknown variant `Round-Robin`, expected one of `match`, `round-robin`, "
       "`double-round-robin`, `gauntlet`, `pyramid`, `swiss`, `knockout`, `scheduled`"},
      {"pairing-system = \"dutch\"\n", "unknown variant `dutch`, expected `score-swiss-legacy` or `fide-dutch-2026`"},
      {"variant = 3\n", "wanted string or table"},
      // Keys are read in byte order: the bad format comes before the unknown key after it...
      {"zebra = 1\nformat = \"x\"\n",
       "unknown variant `x`, expected one of `match`, `round-robin`, "
       "`double-round-robin`, `gauntlet`, `pyramid`, `swiss`, `knockout`, `scheduled`"},
      // ...and an unknown key sorting first comes before it.
      {"format = \"x\"\nalpha = 1\n",
       "unknown field `alpha`, expected one of `schema-version`, `mode`, `event`, "
       "`site`, `format`, `pairing-system`, `dutch-backend`, `pairing-engine`, "
       "`initial-color`, `rounds`, `games`, `repeat`, `noswap`, `reverse`, `seeds`, "
       "`swiss-bye`, `tie-breaks`, `concurrency`, `resources`, `seed`, `armageddon`, "
       "`variant`, `startpos`, `wait`, `recover`, `maxmoves`, `kibitzer`, "
       "`max-crashes`, `engine`, `player`, `each`, `openings`, `draw`, `resign`, "
       "`tb`, `sprt`, `pairings-file`, `output`"},
      {"swiss-bye = inf\n", "invalid value: floating point `inf`, expected a finite f64"},
      {"swiss-bye = nan\n", "invalid value: floating point `NaN`, expected a finite f64"},
      {"openings = 5\n", "invalid type: integer `5`, expected struct OpeningsConfig"},
      {"[draw]\n", "missing field `movenumber`"},
      {"[draw]\nmovenumber = 40\n", "missing field `movecount`"},
      {"[resign]\nscore = 5\n", "missing field `movecount`"},
      {"[tb]\npath = \"/tb\"\n", "invalid type: string \"/tb\", expected a sequence"},
      {"[tb]\nfolders = []\n", "unknown field `folders`, expected `path` or `pieces`"},
      {"[sprt]\nelo0 = 0\n", "missing field `elo1`"},
      {"[sprt]\nelo0 = 0\nelo1 = 5\nalpha = \"x\"\n", "invalid type: string \"x\", expected f64"},
      {"[output]\nfoo = 1\n",
       "unknown field `foo`, expected one of `dir`, `pgn`, `epd`, `jsonl`, `live-pgn`, "
       "`rating-interval`, `outcome-interval`, `quiet`, `debug`, `pgn-pv`, `keep-logs`"},
      {"[openings]\nexhaustion = \"loop\"\n", "unknown variant `loop`, expected one of `wrap`, `reshuffle`, `stop`"},
      {"[tie-breaks]\nMode = \"shared\"\n", "unknown field `Mode`, expected `mode` or `criteria`"},
      {"[tie-breaks]\nmode = \"Shared\"\n", "unknown variant `Shared`, expected `shared` or `ordered`"},
      {"[tie-breaks]\ncriteria = [\"wins\", \"median\"]\n",
       "unknown variant `median`, expected one of `direct-encounter`, `buchholz-cut1`, `buchholz`, "
       "`sonneborn-berger`, `wins`, `black-wins`, `koya`, `progressive`, `tournament-pairing-number`"},
      {"[resources]\naffinity = \"all\"\n", "unknown variant `all`, expected one of `off`, `compact`, `spread`"},
      {"[[player]]\nname = \"A\"\n", "missing field `id`"},
      {"[[player]]\nid = 7\nname = \"A\"\n", "invalid type: integer `7`, expected a string"},
      {"[[player]]\nid = \"a\"\nname = \"A\"\nfide-id = \"1\"\n", "invalid type: string \"1\", expected u64"},
      {"[[player]]\nid = \"a\"\nname = \"A\"\nrating = -5\n", "invalid value: integer `-5`, expected u32"},
      {"[[player]]\nid = \"a\"\nname = \"A\"\ntitle = \"gm\"\n",
       "unknown variant `gm`, expected one of `GM`, `IM`, `WGM`, `FM`, `WIM`, `CM`, `WFM`, `WCM`"},
      {"[[engine]]\ncmd = \"x\"\nthreads = 4\n",
       "unknown field `threads`, expected one of `name`, `cmd`, `dir`, `args`, `env`, `proto`, `tc`, `st`, `delay`, "
       "`bronstein`, `hourglass`, `depth`, `nodes`, `ponder`, `option`, `init`, `restart`, `timemargin`, "
       "`overhead`, `book`, `book-depth`, `whitepov`, `trust`, `start-timeout`, `stall-timeout`, "
       "`resource-threads`, `resource-memory-mb`, `priority`"},
      {"[[engine]]\ncmd = \"x\"\ndepth = -1\n", "invalid value: integer `-1`, expected u32"},
      {"[[engine]]\ncmd = \"x\"\ndepth = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"[[engine]]\ncmd = \"x\"\nnodes = -1\n", "invalid value: integer `-1`, expected u64"},
      {"[[engine]]\ncmd = \"x\"\nproto = \"UCI\"\n", "unknown variant `UCI`, expected one of `uci`, `cecp`, `auto`"},
      {"[[engine]]\ncmd = \"x\"\nenv = { A = 1 }\n", "invalid type: integer `1`, expected a string"},
      {"[[engine]]\ncmd = \"x\"\nargs = \"--x\"\n", "invalid type: string \"--x\", expected a sequence"},
      {"[[engine]]\ncmd = \"x\"\nst = inf\n", "invalid value: floating point `inf`, expected a finite f64"},
      {"[[engine]]\ncmd = \"x\"\noption.Hash = 1.5\n", "data did not match any variant of untagged enum OptionValue"},
      {"[[engine]]\ncmd = \"x\"\noption.Hash = 1979-05-27\n",
       "data did not match any variant of untagged enum OptionValue"},
      {"[[engine]]\ncmd = \"x\"\noption.Hash = [1]\n", "data did not match any variant of untagged enum OptionValue"},
      {"[[engine]]\ncmd = \"x\"\noption.Hash = { a = 1 }\n",
       "data did not match any variant of untagged enum OptionValue"},
      {"engine = 1\n", "invalid type: integer `1`, expected a sequence"},
      {"engine = [1]\n", "invalid type: integer `1`, expected struct EngineConfig"},
      // A record may be given positionally; optional keys cannot be left off then.
      {"draw = [1, 2]\n", "invalid length 2, expected struct DrawAdjudication with 3 elements"},
      {"draw = [1, 2, 3, 4]\n", "invalid length 4, expected 3 elements in sequence"},
      // The count is the number of values given, also when defaulted keys were passed over.
      {"openings = [\"f.epd\", \"epd\"]\n", "invalid length 2, expected struct OpeningsConfig with 8 elements"},
  };
  // Only the last line of the report is compared, so these rows do not fix positions; the report
  // tests above do that.
  for (const auto& c : cases) EXPECT_EQ(report_message(toml_error(c.document)), c.message) << c.document;
}

TEST(ConfigTextTest, TomlValuesThatRead) {
  // A whole number is accepted where a floating-point setting is expected, while the table above
  // shows that 2.5 is not accepted for an integer.
  EXPECT_EQ(load("swiss-bye = 1\n").swiss_bye, 1.0);
  // Records can be written as arrays in field order. Three values fill this one completely.
  EXPECT_EQ(load("draw = [1, 2, 3]\n").draw, (DrawAdjudication{1, 2, 3}));
  // The third field has a default, so two values are enough here; the same two-value form is
  // refused for draw, whose third field must be given.
  EXPECT_EQ(load("resign = [3, 500]\n").resign, (ResignAdjudication{3, 500, false}));
  EXPECT_EQ(load("resources = {}\n").resources, ResourcePolicy{});
  // This is 2^32 - 1, the largest u32, the accepted neighbour of the 4294967296 refused above.
  EXPECT_EQ(load("schema-version = 4294967295\n").schema_version, 4294967295u);
  // A line-ending backslash trims the blanks and line breaks before the next
  // character, whatever that character is; other white space stays text.
  EXPECT_EQ(load("event = \"\"\"Cup \\\n    «2024» \\\n\n 🏆\"\"\"\n").event, "Cup «2024» 🏆");
  // A no-break space is not a TOML blank, so trimming stops in front of it. The C++ literal is
  // split because b is a hexadecimal digit and would otherwise be taken into the \xA0 escape.
  EXPECT_EQ(load("site = \"\"\"a\\\n\xC2\xA0"
                 "b\"\"\"\n")
                .site,
            "a\xC2\xA0"
            "b");
  // Literal strings and quoted keys keep their non-ASCII characters (and backticks).
  EXPECT_EQ(load("site = 'Café `Ørsted`'\n").site, "Café `Ørsted`");
  // The line break right after the opening quotes is dropped. Of the four quotes at the end the
  // last three close the string and the first is text, which is why the value ends in an
  // apostrophe.
  EXPECT_EQ(load("event = '''\nMünchen '' «Élan»''''\n").event, "München '' «Élan»'");
  // Puts non-ASCII text in keys as well as values, in both quote styles, in dotted keys and under
  // a table header. The backtick in 'ö`' is ordinary text and must come back unchanged.
  const TournamentConfig keyed =
      load("[[engine]]\ncmd = \"x\"\nenv.'Größe' = 'ö`'\nenv.\"Straße\" = \"ß\"\n[engine.option]\n'Stärke' = 'hoch'\n");
  ASSERT_EQ(keyed.engine.size(), 1u);
  EXPECT_EQ(keyed.engine[0].env, (std::map<std::string, std::string>{{"Größe", "ö`"}, {"Straße", "ß"}}));
  EXPECT_EQ(keyed.engine[0].option.at("Stärke"), OptionValue(std::string("hoch")));
  EXPECT_EQ(report_message(toml_error("'Größe' = 1\n")).rfind("unknown field `Größe`, expected one of", 0), 0u);

  // An option keeps the kind it was written with, so Hash = 64 is an integer and N = "64" a
  // string. The setting st has a fixed type instead, and its 2 becomes 2.0. The dotted each.cmd
  // creates the section without a header.
  const TournamentConfig engines = load(
      "engine = [{ cmd = \"a\", st = 2, option = { Hash = 64, x = true, Style = \"chess960\", N = \"64\" } }]\n"
      "each.cmd = \"b\"\n");
  ASSERT_EQ(engines.engine.size(), 1u);
  const EngineConfig& e = engines.engine[0];
  EXPECT_EQ(e.st, 2.0);
  EXPECT_EQ(e.option.at("Hash"), OptionValue(std::int64_t{64}));
  EXPECT_EQ(e.option.at("x"), OptionValue(true));
  EXPECT_EQ(e.option.at("Style"), OptionValue(std::string("chess960")));
  EXPECT_EQ(e.option.at("N"), OptionValue(std::string("64")));
  EXPECT_TRUE(e.args.empty() && e.init.empty() && e.env.empty());
  EXPECT_FALSE(e.name || e.dir || e.proto || e.tc || e.depth || e.priority);
  ASSERT_TRUE(engines.each);
  EXPECT_EQ(engines.each->cmd, "b");

  // A header alone makes an optional section present, with its defaults filled in. For sprt the
  // two Elo bounds have to be given, and the other fields come from the defaults.
  const TournamentConfig sections = load(
      "[openings]\n[sprt]\nelo0 = 0\nelo1 = 5\n[tie-breaks]\nmode = \"shared\"\n[output]\nrating-interval = 0\n"
      "[tb]\npath = []\n");
  // An optional equals a plain value only when it holds one, so this checks presence and contents
  // together.
  EXPECT_EQ(sections.openings, OpeningsConfig{});
  EXPECT_EQ(sections.sprt, (SprtConfig{0.0, 5.0, 0.05, 0.05, std::nullopt, EloModel::Logistic}));
  EXPECT_EQ(sections.tie_breaks, (TieBreakPolicy{TieBreakMode::Shared, {}}));
  EXPECT_EQ(sections.output.rating_interval, 0u);
  EXPECT_EQ(sections.tb, TbConfig{});
  EXPECT_EQ(load("[tie-breaks]\n").tie_breaks, TieBreakPolicy{});
  // An absent section and an empty one are different records, and the writer has to preserve the
  // difference.
  EXPECT_FALSE(load("").each.has_value());
  EXPECT_EQ(load("[each]\n").each, EngineConfig{});
}

TEST(ConfigTextTest, WriterLayoutOfSectionsAndEntries) {
  TournamentConfig config;
  config.openings = OpeningsConfig{};
  config.resign = ResignAdjudication{5, 600, false};
  config.player.push_back(HumanPlayerConfig{"p1", "Ann", 0, {}, {}, {}, {}});
  EngineConfig engine;
  engine.cmd = "sf";
  // The entries are listed out of order on purpose. They are written in byte order, where capitals
  // precede small letters: Hash, Threads, hash. Names differing in case are separate options, and
  // the integer 1 and the string "64" keep their spelling.
  engine.option = {{"hash", std::int64_t{1}}, {"Threads", std::int64_t{2}}, {"Hash", std::string("64")}};
  config.engine.push_back(engine);
  const std::string text = save(config);
  // Has to be fatal: taking a substring from a position that was not found would throw.
  ASSERT_NE(text.find("\n[resources]"), std::string::npos);
  const std::string tail = text.substr(text.find("\n[resources]"));
  // The tail runs from the first table header to the end, so it fixes the order of the sections,
  // the blank line between them and the keys within. Optional keys without a value are left out,
  // while empty lists and the empty environment table are still written.
  EXPECT_EQ(
      tail,
      "\n[resources]\naffinity = \"off\"\npriority = \"normal\"\n"
      "\n[[engine]]\ncmd = \"sf\"\nargs = []\ninit = []\n"
      "\n[engine.env]\n"
      "\n[engine.option]\nHash = \"64\"\nThreads = 2\nhash = 1\n"
      "\n[[player]]\nid = \"p1\"\nname = \"Ann\"\nrating = 0\n"
      "\n[openings]\norder = \"sequential\"\nplies = 1024\nstart = 1\npolicy = \"default\"\nexhaustion = \"wrap\"\n"
      "\n[resign]\nmovecount = 5\nscore = 600\ntwosided = false\n"
      "\n[output]\nquiet = false\ndebug = false\npgn-pv = false\n");
  // The empty list belongs before the first header, because a key written after a header would
  // become part of that table.
  EXPECT_NE(text.find("\nrecover = true\nkibitzer = []\n\n[resources]"), std::string::npos);
  // A key cannot be both an inline array and a series of tables, so writing both would make the
  // document define engine twice.
  EXPECT_EQ(text.find("engine = []"), std::string::npos);  // the engines are written as tables
  EXPECT_EQ(text.find("player = []"), std::string::npos);
  EXPECT_EQ(load(text), config);

  TournamentConfig with_each;
  with_each.each = EngineConfig{};
  // An engine record with nothing set still writes its two lists and two tables, which keeps the
  // section present when it is read again.
  EXPECT_NE(save(with_each).find("\n[each]\nargs = []\ninit = []\n\n[each.env]\n\n[each.option]\n\n[output]\n"),
            std::string::npos);
}

TEST(ConfigTextTest, WritersRefuseWhatTheReadersRefuseWithTheReadersTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    TournamentConfig config;
    const char* message;
  };
  std::vector<Case> cases;
  // The rows begin with a default record, and the line after each push spoils one setting of the
  // row just added. The message must therefore come from that setting.
  cases.push_back({"swiss-bye inf", {}, "invalid value: floating point `inf`, expected a finite f64"});
  cases.back().config.swiss_bye = inf;
  cases.push_back({"swiss-bye -inf", {}, "invalid value: floating point `-inf`, expected a finite f64"});
  cases.back().config.swiss_bye = -inf;
  // NaN is spelled without a sign and in mixed case, unlike the infinities, and in the same way as
  // the TOML reader reports it.
  cases.push_back({"swiss-bye NaN", {}, "invalid value: floating point `NaN`, expected a finite f64"});
  cases.back().config.swiss_bye = std::numeric_limits<double>::quiet_NaN();
  cases.push_back({"engine st", {}, "invalid value: floating point `inf`, expected a finite f64"});
  cases.back().config.engine.push_back(EngineConfig{});
  cases.back().config.engine.back().st = inf;
  cases.push_back({"sprt alpha", {}, "invalid value: floating point `NaN`, expected a finite f64"});
  cases.back().config.sprt =
      SprtConfig{0.0, 5.0, std::numeric_limits<double>::quiet_NaN(), 0.05, std::nullopt, EloModel::Logistic};
  // The value is 2^63. The record's field could hold it, but TOML's signed 64-bit integers could
  // not, so the writers refuse it rather than produce a file that cannot be read.
  cases.push_back({"seed",
                   {},
                   "invalid value: integer `9223372036854775808`, expected an integer from 0 to "
                   "9223372036854775807"});
  cases.back().config.seed = 9223372036854775808u;
  cases.push_back({"engine nodes",
                   {},
                   "invalid value: integer `18446744073709551615`, expected an integer from 0 to "
                   "9223372036854775807"});
  cases.back().config.engine.push_back(EngineConfig{});
  cases.back().config.engine.back().nodes = std::numeric_limits<std::uint64_t>::max();
  for (const Case& c : cases) {
    // What the writers refuse is what the readers refuse, in the same words.
    auto toml = save_config_text(c.config);
    // Fatal, because the next line reads the error, which exists only when the write was refused.
    ASSERT_FALSE(toml) << c.name;
    // The text has no line or column, unlike a reader's report: the value comes from a record, so
    // there is no source line to show.
    EXPECT_EQ(toml.error().to_string(), std::string("config error: ") + c.message) << c.name;
    auto json = serialize_config_json(c.config);
    ASSERT_FALSE(json) << c.name;
    EXPECT_EQ(json.error().to_string(), std::string("config error: ") + c.message) << c.name;
    // The form that stops at a json::Value must refuse as well, so a caller that skips the text
    // stage gets no unwritable value.
    EXPECT_FALSE(serialize_config_json_value(c.config)) << c.name;
  }
  // The largest values the readers take are written and read back.
  TournamentConfig largest;
  // One less than the refused seed, and the largest finite double next to the refused infinity:
  // both limits are inclusive.
  largest.seed = 9223372036854775807u;
  largest.swiss_bye = std::numeric_limits<double>::max();
  EXPECT_EQ(load(save(largest)), largest);
  auto json = serialize_config_json(largest);
  ASSERT_TRUE(json);
  EXPECT_EQ(parse_config_json(*json), largest);

  TournamentConfig bad_path;
  // A file name may hold arbitrary bytes on some platforms, while both text forms are UTF-8. The
  // lone byte FF cannot occur in UTF-8, so the path is refused instead of being altered.
  bad_path.pairings_file = "pairs\xff.txt";
  EXPECT_EQ(save_config_text(bad_path).error().to_string(), "config error: path contains invalid UTF-8 characters");
  EXPECT_EQ(serialize_config_json(bad_path).error().to_string(),
            "config error: path contains invalid UTF-8 characters");
}

TEST(ConfigTextTest, ByteOrderMarkBeforeATomlDocumentIsSkipped) {
  // The mark is three bytes long. If it were left in, the first key would not be recognized.
  EXPECT_EQ(load("\xEF\xBB\xBFrounds = 3\n").rounds, 3u);
  EXPECT_EQ(load("\xEF\xBB\xBF"), TournamentConfig{});
  // Places count from the first character after the mark, which the report does not show.
  EXPECT_EQ(toml_error("\xEF\xBB\xBFrounds = -1\n"),
            "config error: TOML parse error at line 1, column 10\n"
            "  |\n"
            "1 | rounds = -1\n"
            "  |          ^^\n"
            "invalid value: integer `-1`, expected u32");
  // Combines the mark with a non-ASCII character later in the line: column 11 is the same as
  // without the mark, so skipping it does not shift the place.
  EXPECT_EQ(toml_error("\xEF\xBB\xBFrounds = 5é\n").rfind("config error: TOML parse error at line 1, column 11\n", 0),
            0u);
  // A mark anywhere else is a character like any other, and invalid there.
  EXPECT_EQ(toml_error("rounds = 3\n\xEF\xBB\xBFgames = 1\n")
                .rfind("config error: TOML parse error at line 2, column 1\n", 0),
            0u);
}

TEST(ConfigTextTest, JsonReaderMessages) {
  struct Case {
    const char* json;
    const char* message;
  };
  // JSON adds null, which is refused for settings that have a value but are not optional, such as
  // rounds. The paths in the range messages count list entries from zero, so engine[1] is the
  // second engine. In the sprt row the value is given by position and still reported under its
  // key. 2^64 no longer fits an integer, becomes floating point and therefore fails as a type, not
  // as a range.
  const Case cases[] = {
      {"\"x\"", "invalid type: string \"x\", expected struct TournamentConfig"},
      {"null", "invalid type: null, expected struct TournamentConfig"},
      {"7", "invalid type: integer `7`, expected struct TournamentConfig"},
      {"[]", "invalid length 0, expected struct TournamentConfig with 38 elements"},
      {"{\"rounds\": null}", "invalid type: null, expected u32"},
      {"{\"rounds\": -1}", "invalid value: integer `-1`, expected u32"},
      {"{\"rounds\": 4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {"{\"rounds\": 2.5}", "invalid type: floating point `2.5`, expected u32"},
      {"{\"rounds\": 2.0}", "invalid type: floating point `2.0`, expected u32"},
      {"{\"rounds\": true}", "invalid type: boolean `true`, expected u32"},
      {"{\"event\": {}}", "invalid type: map, expected a string"},
      {"{\"variant\": 1}", "invalid type: integer `1`, expected enum VariantKind"},
      {"{\"format\": \"league\"}",
       "unknown variant `league`, expected one of `match`, `round-robin`, "
       "`double-round-robin`, `gauntlet`, `pyramid`, `swiss`, `knockout`, `scheduled`"},
      {"{\"resources\": {\"priority\": 2}}", "invalid type: integer `2`, expected enum ProcessPriority"},
      {"{\"engine\": [{\"proto\": 1}]}", "invalid type: integer `1`, expected a string"},
      {"{\"engine\": [{\"option\": {\"Hash\": 18446744073709551615}}]}",
       "data did not match any variant of untagged enum OptionValue"},
      {"{\"engine\": [{\"option\": {\"Hash\": null}}]}", "data did not match any variant of untagged enum OptionValue"},
      {"{\"engine\": [[\"x\"]]}", "invalid length 1, expected struct EngineConfig with 28 elements"},
      {"{\"tie-breaks\": {\"criteria\": null}}", "invalid type: null, expected a sequence"},
      {"{\"draw\": {\"movenumber\": 1, \"movecount\": null, \"score\": 1}}", "invalid type: null, expected u32"},
      // Whole numbers TOML cannot hold are refused at once, not when the run
      // writes its config.toml, naming the key, as no position does here.
      {"{\"seed\": 18446744073709551615}",
       "invalid value: integer `18446744073709551615` for key `seed`, expected an integer from 0 to "
       "9223372036854775807"},
      {"{\"wait\": 9223372036854775808}",
       "invalid value: integer `9223372036854775808` for key `wait`, expected an integer from 0 to "
       "9223372036854775807"},
      {"{\"engine\": [{}, {\"nodes\": 9223372036854775808}]}",
       "invalid value: integer `9223372036854775808` for key `engine[1].nodes`, expected an integer from 0 to "
       "9223372036854775807"},
      {"{\"openings\": {\"start\": 18446744073709551615}}",
       "invalid value: integer `18446744073709551615` for key `openings.start`, expected an integer from 0 to "
       "9223372036854775807"},
      {"{\"seed\": 9223372036854775807, \"sprt\": [0, 5, 0.05, 0.05, 9223372036854775808]}",
       "invalid value: integer `9223372036854775808` for key `sprt.max-games`, expected an integer from 0 to "
       "9223372036854775807"},
      {"{\"seed\": 18446744073709551616}", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"{\"Mode\": \"engine\"}",
       "unknown field `Mode`, expected one of `schema-version`, `mode`, `event`, `site`, "
       "`format`, `pairing-system`, `dutch-backend`, `pairing-engine`, `initial-color`, "
       "`rounds`, `games`, `repeat`, `noswap`, `reverse`, `seeds`, `swiss-bye`, "
       "`tie-breaks`, `concurrency`, `resources`, `seed`, `armageddon`, `variant`, "
       "`startpos`, `wait`, `recover`, `maxmoves`, `kibitzer`, `max-crashes`, `engine`, "
       "`player`, `each`, `openings`, `draw`, `resign`, `tb`, `sprt`, `pairings-file`, "
       "`output`"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error(c.json), c.message) << c.json;
  // The eleven bytes of the text have been consumed when the input ends, so the place is that of
  // the last byte, not one beyond it.
  EXPECT_EQ(json_error("{\"rounds\": "), "EOF while parsing a value at line 1 column 11");
  // The whole text is read: a NUL byte does not end it.
  EXPECT_EQ(json_error(std::string("{\"rounds\": 5}\0garbage", 21)), "trailing characters at line 1 column 14");
  // The explicit length carries the NUL into the string; a plain C string would stop there. NUL is
  // not JSON white space, so it counts as trailing text: after the line break comes a blank, then
  // the NUL at column 2.
  EXPECT_EQ(json_error(std::string("{\"rounds\": 5}\n \0", 17)), "trailing characters at line 2 column 2");
  EXPECT_EQ(json_error(std::string("{\"event\": \"a\0b\"}", 17)),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13");
  // Blanks and line breaks after the value are allowed, the counterpart of the two refusals above.
  EXPECT_EQ(parse_config_json(std::string("{\"rounds\": 5} \n", 15)).value().rounds, 5u);
}

// The JSON form is read by the strict scanner: its failure texts, placed at
// the bytes of the line consumed when the failure was found.
TEST(ConfigTextTest, JsonSyntaxFailuresAreTheScannersTexts) {
  struct Case {
    const char* text;
    const char* failure;
  };
  // The column shows when a fault is noticed. The escape with a g in it fails at column 7, after
  // its four digits have been taken; the byte FF fails at column 3, after the closing quote, so
  // the string is checked once it is complete. An empty text has consumed nothing and gives column
  // 0. A byte order mark is refused here, even a whole one, whereas the TOML form skips it.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[true, fals]", "expected ident at line 1 column 12"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"{\"a\": 1}\n}", "trailing characters at line 2 column 1"},
      {"\xEF\xBB{}", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\": [1, {\"b\": \n x}]}", "expected value at line 2 column 2"},
      {"[-1e400]", "number out of range at line 1 column 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_error(c.text), c.failure) << c.text;
  // Nesting beyond the limit is refused where the 128th level opens; 127 levels are read.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The closing brackets play no part: reading stops at the 128th opening one, so the column
  // equals the level.
  EXPECT_EQ(json_error(deep), "recursion limit exceeded at line 1 column 128");
  // An outer array is the positional form of the record, whose first field is schema-version, a
  // u32. The second bracket is thus the value of that field and fails by type, which shows that
  // the depth itself was accepted.
  EXPECT_EQ(json_error(std::string(127, '[') + std::string(127, ']')),
            "invalid type: sequence, expected u32");  // read to its first value
}

TEST(ConfigTextTest, JsonValuesKeepTheirKindsAndObjectsTheirLastMember) {
  auto config = parse_config_json(
      "{\"swiss-bye\": 2, \"rounds\": 3, \"engine\": [{\"name\": \"a\", \"cmd\": \"x\", \"name\": \"b\"}],"
      " \"swiss-bye\": 0.5}");
  ASSERT_TRUE(config) << config.error().to_string();
  // The later 0.5 replaces the earlier 2, and the members between the two are unaffected. The
  // repeated engine name behaves the same one level down.
  EXPECT_EQ(config->swiss_bye, 0.5);
  EXPECT_EQ(config->rounds, 3u);
  ASSERT_EQ(config->engine.size(), 1u);
  EXPECT_EQ(config->engine[0].name, "b");
  // -0 is floating point, so no integer setting takes it.
  EXPECT_EQ(json_error("{\"rounds\": -0}"), "invalid type: floating point `-0.0`, expected u32");
}

TEST(ConfigTextTest, JsonNullMeansAbsentForOptionalKeysAndPositionalFormFills) {
  // The nulls leave their settings absent, inside an engine too. The member seed comes twice,
  // first null and then 4.
  auto config = parse_config_json(
      "{\"seed\": null, \"each\": null, \"tie-breaks\": null, \"engine\": [{\"cmd\": \"x\", \"depth\": null}],"
      " \"seeds\": 3, \"seed\": 4}");
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_EQ(config->seed, 4u);  // the JSON reader keeps the last of a repeated member
  EXPECT_FALSE(config->each.has_value());
  EXPECT_FALSE(config->engine.at(0).depth.has_value());

  // The positional form: 37 values, with "output" taking its default.
  json::Array values;
  // Starting from a serialized default record gives valid values without spelling them out here.
  const auto object = serialize_config_json_value(TournamentConfig{});
  ASSERT_TRUE(object);
  // The object's members are sorted by name, but the positional form follows the record's own
  // order, so that order is listed here. It must match the struct, and "output", the last key, is
  // left off on purpose.
  const char* keys[] = {
      "schema-version", "mode",          "event",      "site",        "format",    "pairing-system", "dutch-backend",
      "pairing-engine", "initial-color", "rounds",     "games",       "repeat",    "noswap",         "reverse",
      "seeds",          "swiss-bye",     "tie-breaks", "concurrency", "resources", "seed",           "armageddon",
      "variant",        "startpos",      "wait",       "recover",     "maxmoves",  "kibitzer",       "max-crashes",
      "engine",         "player",        "each",       "openings",    "draw",      "resign",         "tb",
      "sprt",           "pairings-file"};
  for (const char* key : keys) values.push_back(member(*object, key));
  // Index 9 is "rounds" when counted from zero. A value other than the default 1 proves that
  // positions are mapped to the right fields.
  values[9] = json::Value::signed_integer(7);
  auto positional = parse_config_json_value(json::Value::array(values));
  ASSERT_TRUE(positional) << positional.error().to_string();
  EXPECT_EQ(positional->rounds, 7u);
  // Removes "pairings-file". It is optional and may be null, but in the positional form it still
  // needs a place, so 36 values are too few, while the missing "output" was acceptable.
  values.erase(values.end() - 1);
  EXPECT_EQ(parse_config_json_value(json::Value::array(values)).error().payload_text(),
            "invalid length 36, expected struct TournamentConfig with 38 elements");
  // "concurrency" and "resources" have defaults
  const json::Value first_18 = json::Value::array(json::Array(values.begin(), values.begin() + 18));
  // Reading uses the 18 values up to "concurrency", takes the default for "resources" and stops at
  // "seed", which has none. The length reported is 18, not 19.
  EXPECT_EQ(parse_config_json_value(first_18).error().payload_text(),
            "invalid length 18, expected struct TournamentConfig with 38 elements");
  // Fills the list up again: null for the file just removed, then the output table, which makes
  // 38, and one value too many. The text for a surplus differs from the one for a shortage.
  values.push_back(json::Value::null());
  values.push_back(member(*object, "output"));
  values.push_back(json::Value::signed_integer(1));
  EXPECT_EQ(parse_config_json_value(json::Value::array(values)).error().payload_text(),
            "invalid length 39, expected 38 elements in sequence");
}

TEST(ConfigTextTest, DeepNestingFailsInsteadOfExhaustingTheStack) {
  const std::string deep_json = "{\"event\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The object is the first level, so the limit is reached at the 127th bracket. Ten bytes precede
  // the brackets, which gives column 137.
  EXPECT_EQ(json_error(deep_json), "recursion limit exceeded at line 1 column 137");
  // A value nested 1000 levels deep, built without the text's reader (which stops at the limit).
  json::Value deep = json::Value::array({});
  // Each round moves the previous value into a new array, so no level is copied. The depth is far
  // above the limit, and reading the value has to check the limit itself because no text scanner
  // ran before it.
  for (int i = 0; i < 1000; ++i) deep = json::Value::array({std::move(deep)});
  deep = json::Value::object({json::Member{"event", std::move(deep)}});
  EXPECT_EQ(parse_config_json_value(deep).error().payload_text(), "recursion limit exceeded");
  // One object and 126 arrays are 127 levels, just within the limit, so the failure is about the
  // type of the event.
  EXPECT_EQ(json_error("{\"event\": " + std::string(126, '[') + std::string(126, ']') + "}"),
            "invalid type: sequence, expected a string");

  // A dotted key opens one table per part, so a short document without brackets can still nest
  // 100001 levels.
  std::string path = "a";
  for (int i = 0; i < 100000; ++i) path += ".b";
  // Covers four places where a dotted key can stand: before a value, in a table header, in an
  // array-of-tables header and inside an inline table.
  for (const std::string& document :
       {path + " = 1\n", "[" + path + "]\n", "[[" + path + "]]\n", "x = [{ " + path + " = 1 }]\n"}) {
    const std::string report = toml_error(document);
    // The document is about 200 kilobytes long, so just its first 20 bytes are printed on failure.
    EXPECT_EQ(report.rfind("config error: TOML parse error at line 1, column ", 0), 0u) << document.substr(0, 20);
    EXPECT_EQ(report_message(report), "recursion limit exceeded") << document.substr(0, 20);
  }
  // The counterpart with a few levels: quoted parts may contain dots without being split, and the
  // key gets past the depth check to fail as unknown under its outermost name.
  EXPECT_EQ(report_message(toml_error("a.\"b.c\".'d.e'.f = 1\n")).rfind("unknown field `a`", 0), 0u);
}

}  // namespace
}  // namespace thandrosil
