/*
 * Compares two tournament configurations and checks the report of their differences as exact text.
 * The whole-run cases go from TOML through load, diff_run_configs and write_config_difference, so
 * one expected string covers parsing, order, redaction and writing together. The later tables call
 * diff_config_values, the category functions and redact_env_value directly, with JSON values or
 * bare paths, to pin down rules that whole configurations reach less easily. Apart from one
 * constant text, the tests share no state, and their order doesn't matter.
 */
#include "core/events/config_diff.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config_text.h"

namespace thandrosil {
namespace {

// A text that doesn't load fails the test but still yields a default configuration, because
// gtest's fatal ASSERT macros can't be used in a function that returns a value. The comparison
// after it then runs against defaults.
TournamentConfig load(const std::string& toml) {
  auto config = load_config_text(toml);
  EXPECT_TRUE(config) << config.error().to_string();
  return config ? *config : TournamentConfig{};
}

// The differences as the report writes them: one JSON object per line.
std::string written(const std::vector<ConfigDifference>& differences) {
  std::string out;
  for (const ConfigDifference& d : differences) {
    write_config_difference(out, d);
    out += "\n";
  }
  return out;
}

// A failed comparison comes back as its error text, so the caller's string check fails and prints
// the reason instead of reading an empty result.
std::string diff_texts(const std::string& baseline, const std::string& current) {
  auto differences = diff_run_configs(load(baseline), load(current));
  if (!differences) return differences.error().to_string();
  return written(*differences);
}

// Invalid JSON is recorded as a failure and replaced by a default value, so the optional is never
// dereferenced while empty.
json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// An engine entry's JSON form with everything unset but these.
std::string engine_entry(const std::string& name, const std::string& cmd, const std::string& env,
                         const std::string& tc) {
  // The arguments are pasted in as raw JSON, so a string needs its own quotes: R"("c")" gives "c",
  // while null stays bare. Keys stand in byte order, and unset lists and maps appear as [] and {}
  // rather than null. A field added to the engine's JSON form must be added here too, at its
  // sorted place, or the whole-entry cases fail.
  return R"({"args":[],"book":null,"book-depth":null,"bronstein":null,"cmd":)" + cmd +
         R"(,"delay":null,"depth":null,"dir":null,"env":)" + env + R"(,"hourglass":null,"init":[],"name":)" + name +
         R"(,"nodes":null,"option":{},"overhead":null,"ponder":null,"priority":null,"proto":null,)"
         R"("resource-memory-mb":null,"resource-threads":null,"restart":null,"st":null,"stall-timeout":null,)"
         R"("start-timeout":null,"tc":)" +
         tc + R"(,"timemargin":null,"trust":null,"whitepov":null})";
}

// Ends with a newline so that a case can append another table. Top-level settings have to go in
// front instead: in TOML a key written after [[engine]] belongs to that engine.
const std::string kTwoEngines =
    "[[engine]]\nname = \"a\"\ncmd = \"pellmora\"\ntc = \"10+0.1\"\n"
    "[[engine]]\nname = \"b\"\ncmd = \"pellmora\"\ntc = \"10+0.1\"\n";

// An unset setting is a JSON null and is written as "baseline":null. A list position or map key
// that one run lacks has no value at all, so that side is left out of the line.
TEST(ConfigDiffTest, ConfigurationsDifferWhereTheirJsonFormsDiffer) {
  struct Case {
    const char* name;
    std::string baseline;
    std::string current;
    std::string differences;
  };
  // Two engines occupy positions 0 and 1, so the appended third is reported whole at /engine/2
  // with no baseline. Setting names inside a path are escaped as in a JSON Pointer: the variable
  // a/b~c becomes a~1b~0c, and it sorts after GONE and TOKEN because capitals come first in byte
  // order. A section such as /draw or /each that is null in one run is reported whole, not setting
  // by setting.
  const Case cases[] = {
      {"identical", kTwoEngines, kTwoEngines, ""},
      {"unset against set top-level setting", kTwoEngines, "event = \"Patch\"\n" + kTwoEngines,
       R"({"path":"/event","category":"metadata","performance_relevant":false,"baseline":null,"current":"Patch"})"
       "\n"},
      {"engine added at the end, after the changes inside both runs' engines", kTwoEngines,
       kTwoEngines + "[[engine]]\nname = \"c\"\ncmd = \"pellmora\"\n",
       R"({"path":"/engine/2","category":"engine","performance_relevant":true,"current":)" +
           engine_entry(R"("c")", R"("pellmora")", "{}", "null") + "}\n"},
      {"keys in byte order, not in the configuration's order", "[[engine]]\nname = \"a\"\ncmd = \"x\"\ntc = \"1+0\"\n",
       "[draw]\nmovenumber = 40\nmovecount = 8\nscore = 10\n"
       "[[engine]]\nname = \"a\"\ncmd = \"y\"\ntc = \"2+0\"\nargs = [\"-q\"]\n",
       R"({"path":"/draw","category":"tournament","performance_relevant":true,"baseline":null,"current":)"
       R"({"movecount":8,"movenumber":40,"score":10}})"
       "\n"
       R"({"path":"/engine/0/args/0","category":"engine","performance_relevant":true,"current":"-q"})"
       "\n"
       R"({"path":"/engine/0/cmd","category":"engine","performance_relevant":true,"baseline":"x","current":"y"})"
       "\n"
       R"({"path":"/engine/0/tc","category":"engine","performance_relevant":true,"baseline":"1+0","current":"2+0"})"
       "\n"},
      {"engine options: changed, and set in one run only", "[[engine]]\nname = \"a\"\noption.Hash = 64\n",
       "[[engine]]\nname = \"a\"\noption.Hash = 128\noption.Threads = 2\n",
       R"({"path":"/engine/0/option/Hash","category":"engine","performance_relevant":true,"baseline":64,"current":128})"
       "\n"
       R"({"path":"/engine/0/option/Threads","category":"engine","performance_relevant":true,"current":2})"
       "\n"},
      {"environment values hidden, names shown",
       "[[engine]]\nname = \"a\"\nenv.TOKEN = \"s3cret\"\nenv.GONE = \"old\"\n",
       "[[engine]]\nname = \"a\"\nenv.TOKEN = \"n3w\"\nenv.\"a/b~c\" = \"added\"\n",
       R"({"path":"/engine/0/env/GONE","category":"engine","performance_relevant":true,"baseline":"<redacted>"})"
       "\n"
       R"({"path":"/engine/0/env/TOKEN","category":"engine","performance_relevant":true,)"
       R"("baseline":"<redacted>","current":"<redacted>"})"
       "\n"
       R"({"path":"/engine/0/env/a~1b~0c","category":"engine","performance_relevant":true,"current":"<redacted>"})"
       "\n"},
      {"an engine entry in one run only keeps its environment values hidden", "[[engine]]\nname = \"a\"\n",
       "[[engine]]\nname = \"a\"\n[[engine]]\nname = \"b\"\nenv.API_KEY = \"s3cret\"\n",
       R"({"path":"/engine/1","category":"engine","performance_relevant":true,"current":)" +
           engine_entry(R"("b")", "null", R"({"API_KEY":"<redacted>"})", "null") + "}\n"},
      {"engine defaults set in one run only keep their environment values hidden", "",
       "[each]\nenv.PASSWORD = \"hunter2\"\ntc = \"5+0\"\n",
       R"({"path":"/each","category":"engine","performance_relevant":true,"baseline":null,"current":)" +
           engine_entry("null", "null", R"({"PASSWORD":"<redacted>"})", R"("5+0")") + "}\n"},
      {"categories of top-level settings", "concurrency = 1\nseed = 1\n[output]\npgn = \"a.pgn\"\n",
       "concurrency = 4\nseed = 2\n[output]\npgn = \"b.pgn\"\n",
       R"({"path":"/concurrency","category":"resources","performance_relevant":true,"baseline":1,"current":4})"
       "\n"
       R"({"path":"/output/pgn","category":"output","performance_relevant":false,"baseline":"a.pgn","current":"b.pgn"})"
       "\n"
       R"({"path":"/seed","category":"tournament","performance_relevant":true,"baseline":1,"current":2})"
       "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diff_texts(c.baseline, c.current), c.differences) << c.name;
  }
}

// Redaction has to reach an entry reported whole outside the engine list as well. The text is
// searched for two fragments, so this test doesn't depend on the other fields of a kibitzer's JSON
// form.
TEST(ConfigDiffTest, AKibitzerInOneRunOnlyKeepsItsEnvironmentHidden) {
  auto differences =
      diff_run_configs(load(""), load("[[kibitzer]]\nname = \"k\"\ncmd = \"sf\"\nenv.KEY = \"s3cret\"\n"));
  ASSERT_TRUE(differences);
  // Fatal, because the next line takes element 0, which an empty result wouldn't have.
  ASSERT_EQ(differences->size(), 1u);
  const ConfigDifference& d = (*differences)[0];
  EXPECT_EQ(d.path, "/kibitzer/0");
  EXPECT_EQ(d.category, "tournament");
  // Absent rather than null: the path names position 0, which the baseline's list doesn't reach.
  EXPECT_FALSE(d.baseline);
  const std::string text = written(*differences);
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  // The variable's name must survive; dropping the whole environment would pass the check above
  // but hide what changed.
  EXPECT_NE(text.find(R"("env":{"KEY":"<redacted>"})"), std::string::npos) << text;
}

TEST(ConfigDiffTest, ValuesDifferInKindAndNumberRepresentation) {
  // An empty optional means that the side has no root at all, which differs from the text "null",
  // a root that is present and holds null.
  struct Case {
    const char* name;
    std::optional<std::string> baseline;
    std::optional<std::string> current;
    std::string differences;
  };
  // Lists are compared by position, not by matching items: [1,2,3] against [1,5] gives a change
  // from 2 to 5 at /l/1 and a removal of 3 at /l/2. Numbers of different kinds differ even when
  // equal in value, as 1 and 1.0 do. The empty root path is written as "/".
  const Case cases[] = {
      {"equal objects with keys in another order", R"({"a":1,"b":[true]})", R"({"b":[true],"a":1})", ""},
      {"integer against floating point", R"({"x":1})", R"({"x":1.0})",
       R"({"path":"/x","category":"tournament","performance_relevant":true,"baseline":1,"current":1.0})"
       "\n"},
      {"object against list, reported whole", R"({"engine":{"a":1}})", R"({"engine":[1]})",
       R"({"path":"/engine","category":"engine","performance_relevant":true,"baseline":{"a":1},"current":[1]})"
       "\n"},
      {"a list grows and shrinks by position", R"({"l":[1,2,3]})", R"({"l":[1,5]})",
       R"({"path":"/l/1","category":"tournament","performance_relevant":true,"baseline":2,"current":5})"
       "\n"
       R"({"path":"/l/2","category":"tournament","performance_relevant":true,"baseline":3})"
       "\n"},
      {"a key and its extension, shorter first", R"({"ab":1,"a":1})", R"({"ab":2,"a":2})",
       R"({"path":"/a","category":"tournament","performance_relevant":true,"baseline":1,"current":2})"
       "\n"
       R"({"path":"/ab","category":"tournament","performance_relevant":true,"baseline":1,"current":2})"
       "\n"},
      {"two plain roots", "1", "2",
       R"({"path":"/","category":"tournament","performance_relevant":true,"baseline":1,"current":2})"
       "\n"},
      {"a root on one side only", std::nullopt, "null",
       R"({"path":"/","category":"tournament","performance_relevant":true,"current":null})"
       "\n"},
      {"nothing on either side", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // Both values are named locals because diff_config_values gets pointers to them. For an absent
    // side the default value is only a filler, and the null pointer passed below is what marks the
    // absence.
    const json::Value b = c.baseline ? parsed(*c.baseline) : json::Value();
    const json::Value cur = c.current ? parsed(*c.current) : json::Value();
    std::vector<ConfigDifference> out;
    diff_config_values("", c.baseline ? &b : nullptr, c.current ? &cur : nullptr, out);
    EXPECT_EQ(written(out), c.differences) << c.name;
  }

  // A signed integer (an engine option's) and an unsigned one of equal value differ too.
  const json::Value is_signed = json::Value::signed_integer(5);
  const json::Value is_unsigned = json::Value::unsigned_integer(5);
  std::vector<ConfigDifference> out;
  diff_config_values("/engine/0/option/Hash", &is_signed, &is_unsigned, out);
  EXPECT_EQ(out.size(), 1u);
}

// The path alone decides, without the values. Some names match as prefixes, so /engines counts as
// engine and /outputs as output; others must match in full, so /concurrency/x and /events fall
// through to tournament. In this table only output and metadata are irrelevant to performance, and
// an unknown or empty path counts as relevant.
TEST(ConfigDiffTest, CategoryAndRelevanceComeFromThePathsLeadingBytes) {
  struct Case {
    std::string path;
    std::string category;
    bool relevant;
  };
  const Case cases[] = {
      {"/engine/0/tc", "engine", true},
      {"/engines", "engine", true},
      {"/each/option/Hash", "engine", true},
      {"/resources/threads", "resources", true},
      {"/concurrency", "resources", true},
      {"/concurrency/x", "tournament", true},
      {"/openings/file", "openings", true},
      {"/variant", "openings", true},
      {"/output/pgn", "output", false},
      {"/outputs", "output", false},
      {"/site", "metadata", false},
      {"/event", "metadata", false},
      {"/events", "tournament", true},
      {"/sprt/elo1", "tournament", true},
      {"/kibitzer/0/cmd", "tournament", true},
      {"", "tournament", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config_difference_category(c.path), c.category) << c.path;
    EXPECT_EQ(is_performance_relevant(c.path), c.relevant) << c.path;
  }
}

// A value is hidden either because its own path lies below env or because it sits in an env object
// found somewhere inside it, including in lists. Even null is replaced, so the report doesn't tell
// whether a variable had a value. The key must be exactly env: envelope keeps its text, and an
// empty env stays {}.
TEST(ConfigDiffTest, RedactionHidesEveryValueBelowAnEnvironment) {
  struct Case {
    std::string path;
    std::string value;
    std::string shown;
  };
  const Case cases[] = {
      {"/engine/0/env/KEY", R"("s3cret")", R"("<redacted>")"},
      {"/engine/0/env/KEY", "null", R"("<redacted>")"},
      {"/engine/0/cmd", R"("sf")", R"("sf")"},
      {"/engine/3", R"({"env":{"A":"1","B":"2"},"name":"x"})",
       R"({"env":{"A":"<redacted>","B":"<redacted>"},"name":"x"})"},
      {"/engine/3", R"({"env":{},"name":"x"})", R"({"env":{},"name":"x"})"},
      {"/engine/0/env", R"({"A":"1"})", R"({"A":"<redacted>"})"},
      {"/engine", R"([{"env":{"A":"1"}},{"env":{"B":"2"}}])",
       R"([{"env":{"A":"<redacted>"}},{"env":{"B":"<redacted>"}}])"},
      {"/engine/0/option", R"({"envelope":"kept"})", R"({"envelope":"kept"})"},
  };
  for (const Case& c : cases) {
    std::string out;
    json::write_value(out, redact_env_value(c.path, parsed(c.value)));
    EXPECT_EQ(out, c.shown) << c.path << " " << c.value;
  }
}

// Each side is tried in turn with a valid default opposite it, so the error must name the run that
// couldn't be serialized.
TEST(ConfigDiffTest, AConfigurationWithoutAJsonFormFailsTheDifferences) {
  TournamentConfig bad;
  // The byte 0xff never occurs in valid UTF-8. The space after it also ends the hex escape; a hex
  // digit there would be read as part of it.
  bad.pairing_engine = std::string("bad\xff path");
  const std::string reason = "path contains invalid UTF-8 characters";
  auto baseline = diff_run_configs(bad, TournamentConfig{});
  ASSERT_FALSE(baseline);
  EXPECT_EQ(baseline.error().to_string(), "config error: serializing baseline: " + reason);
  auto current = diff_run_configs(TournamentConfig{}, bad);
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().to_string(), "config error: serializing current: " + reason);
}

}  // namespace
}  // namespace thandrosil
