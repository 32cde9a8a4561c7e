/*
 * Checks how a TOML tournament configuration becomes a list of resolved engines, and which message
 * comes back when it cannot. Documents are built from string fragments or read from data files,
 * loaded, and passed to validate_engine_config; resolve hands back the engines of a valid
 * document, violation the message of an invalid one. Fragment order matters, because top-level
 * keys must stand before the first table and later keys join the table still open. Tests of
 * relative paths run inside a temporary current folder.
 */
#include "core/config/engine_config.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "config/config_support.h"
#include "core/config/config_text.h"
#include "tests/support/files.h"

namespace thandrosil {
namespace {

using testing_config::data_file;
using testing_config::load;

namespace fs = std::filesystem;

// A rejected document records a failure with its message and yields an empty list, so callers that
// index the result assert its size first.
std::vector<ResolvedEngine> resolve(const std::string& document) {
  auto engines = validate_engine_config(load(document));
  EXPECT_TRUE(engines) << engines.error().to_string();
  return engines ? *engines : std::vector<ResolvedEngine>{};
}

// The validation message of a configuration, or "" when it validates.
std::string violation(const std::string& document) {
  auto engines = validate_engine_config(load(document));
  if (engines) return "";
  EXPECT_EQ(engines.error().kind(), ErrorKind::Config);
  const std::string text = engines.error().to_string();
  // The 14-character prefix is cut off below so that the tables hold the bare message. This
  // expectation does not stop the function, and substr throws if the text is shorter than the
  // prefix.
  EXPECT_EQ(text.rfind("config error: ", 0), 0u);
  return text.substr(std::string("config error: ").size());
}

// Two complete engines, as the default format `match` demands. The text ends inside the second
// engine's table, so top-level keys go in front of it and anything appended opens a section of its
// own.
const std::string kTwo =
    "[[engine]]\nname = \"a\"\ncmd = \"a\"\ntc = \"10\"\n[[engine]]\nname = \"b\"\ncmd = \"b\"\ntc = \"10\"\n";

// Builds n entries with commands e0, e1 and so on, from which the engine names are derived. The
// keys must end in a newline because the next table header follows directly.
std::string engines_with(int n, const std::string& keys) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "[[engine]]\ncmd = \"e" + std::to_string(i) + "\"\n" + keys;
  return out;
}

// Validation reports the first broken rule, so a document that breaks two also pins which check
// runs earlier. With both resource limits at 0 the message names max-threads; with max-threads at
// 4 it names max-memory-mb.
TEST(EngineConfigTest, EveryViolationInTheFixedOrder) {
  struct Case {
    std::string document;
    const char* message;
  };
  // Has no time control and leaves its table open, so keys placed after it belong to engine a
  // until then_b starts the next table.
  const std::string first_a = "[[engine]]\nname = \"a\"\ncmd = \"a\"\n";
  const std::string then_b = "[[engine]]\ncmd = \"b\"\ntc = \"10\"\n";
  // Some numbers are derived. Six Swiss participants allow 5 rounds, as each can meet five others
  // once. A Hash of 512 needs 576 MB, the hash plus 64, which exceeds a limit of 512. Where both
  // engines break a resource limit, e0 is named because it comes first.
  const Case cases[] = {
      {"mode = \"human\"\n[[engine]]\n", "human tournaments contain players, not engine executables"},
      {"[[engine]]\ncmd = \"a\"\ntc = \"10\"\n", "at least two engines are required"},
      // The count comes before any entry: the last one of these lacks its command.
      {"format = \"round-robin\"\n" + engines_with(static_cast<int>(kMaxEngines), "tc = \"10\"\n") + "[[engine]]\n",
       "too many engines: 1001 (a tournament takes at most 1000)"},
      {"[[engine]]\nname = \"a\"\n" + then_b, "engine missing `cmd`"},
      {"maxmoves = 100\n" + first_a + then_b, "engine 'a': needs `tc`, `st`, `depth`, or `nodes`"},
      {first_a + "tc = \"10\"\nst = 1\n" + then_b, "engine 'a': `tc` and `st` are mutually exclusive"},
      {first_a + "tc = \"40/x\"\n" + then_b, "bad base time in tc '40/x'"},
      {first_a + "st = 1\ndelay = 5\n" + then_b, "engine 'a': delay/bronstein/hourglass need a session time control"},
      {"maxmoves = 1\n" + first_a + "tc = \"inf\"\nhourglass = true\n" + then_b,
       "engine 'a': delay/bronstein/hourglass need a session time control"},
      {first_a + "tc = \"10\"\ndelay = 5\nbronstein = 5\n" + then_b,
       "engine 'a': `delay` and `bronstein` are mutually exclusive"},
      {first_a + "tc = \"inf\"\n" + then_b, "engine 'a': infinite tc requires depth/nodes limits or maxmoves"},
      {first_a + "tc = \"10\"\nresource-threads = 0\n" + then_b, "engine resource-threads must be at least 1"},
      {first_a + "tc = \"10\"\nresource-threads = 4\noption.Threads = 8\n" + then_b,
       "resource-threads (4) cannot be lower than option.Threads (8)"},
      {first_a + "tc = \"10\"\nresource-memory-mb = 0\n" + then_b, "engine resource-memory-mb must be at least 1"},
      // The tie-break checks come before the format rules.
      {"[tie-breaks]\ncriteria = [\"koya\"]\n" + engines_with(3, "tc = \"10\"\n"),
       "tie-breaks: Koya is only valid for round-robin formats"},
      // A bye too large to sum: the tie-breaks of such a Swiss could never be finite.
      {"format = \"swiss\"\nswiss-bye = 1.5e308\n" + engines_with(4, "tc = \"10\"\n"),
       "swiss-bye must be a finite number of points from -1000000 to 1000000"},
      {"swiss-bye = -1000000.5\n" + engines_with(3, "tc = \"10\"\n"),
       "swiss-bye must be a finite number of points from -1000000 to 1000000"},
      {engines_with(3, "tc = \"10\"\n"), "format `match` requires exactly two engines"},
      {kTwo + "[sprt]\nelo0 = 5\nelo1 = 5\n", "sprt: elo1 must exceed elo0"},
      {kTwo + "[sprt]\nelo0 = 0\nelo1 = 5\nalpha = 0.5\n", "sprt: alpha/beta must be in (0, 0.5)"},
      {kTwo + "[sprt]\nelo0 = 0\nelo1 = 5\nbeta = 0\n", "sprt: alpha/beta must be in (0, 0.5)"},
      {"games = 3\n" + kTwo + "[sprt]\nelo0 = 0\nelo1 = 5\n",
       "sprt requires paired games: `repeat = true` and even `games`"},
      {"repeat = false\n" + kTwo + "[sprt]\nelo0 = 0\nelo1 = 5\n",
       "sprt requires paired games: `repeat = true` and even `games`"},
      {"format = \"swiss\"\npairing-system = \"fide-dutch-2026\"\n" + engines_with(4, "tc = \"10\"\n"),
       "FIDE Dutch uses one game per pairing: set `games = 1` and `repeat = false`"},
      {"format = \"swiss\"\nrounds = 6\n" + engines_with(6, "tc = \"10\"\n"),
       "Swiss has at most 5 repeat-free rounds with 6 participants"},
      {"format = \"swiss\"\n" + engines_with(3, "tc = \"10\"\n") + "[sprt]\nelo0 = 0\nelo1 = 5\n",
       "sprt requires format `match`"},
      {"format = \"gauntlet\"\n" + engines_with(3, "tc = \"10\"\n") + "[sprt]\nelo0 = 0\nelo1 = 5\n",
       "sprt requires format `match`"},
      {"format = \"gauntlet\"\nseeds = 2\n" + kTwo, "gauntlet: `seeds` must leave at least one pool engine"},
      {"format = \"scheduled\"\n", "format `scheduled` requires `pairings-file`"},
      {"concurrency = 0\n" + kTwo, "concurrency must be at least 1"},
      {"variant = \"chess960\"\nstartpos = 960\n" + kTwo,
       "startpos must be a Chess960 start number from 0 to 959, not 960"},
      // Generated openings are standard-chess positions, whatever the variant.
      {"variant = \"chess960\"\n" + kTwo + "[openings]\ngenfens = \"8\"\n",
       "`genfens` openings are standard-chess positions and cannot start games of variant `chess960`: give "
       "`[openings]` a `file` of chess960 positions, or leave `[openings]` out to play generated starts"},
      {"variant = \"dfrc\"\n" + kTwo + "[openings]\ngenfens = \"8\"\n",
       "`genfens` openings are standard-chess positions and cannot start games of variant `dfrc`: give "
       "`[openings]` a `file` of dfrc positions, or leave `[openings]` out to play generated starts"},
      {"resources = { max-threads = 0, max-memory-mb = 0 }\n" + kTwo, "resources.max-threads must be at least 1"},
      {"resources = { max-threads = 4, max-memory-mb = 0 }\n" + kTwo, "resources.max-memory-mb must be at least 1"},
      {"resources = { max-memory-mb = 0 }\n" + kTwo, "resources.max-memory-mb must be at least 1"},
      {"resources = { max-threads = 2 }\n" + engines_with(2, "tc = \"1\"\noption.Threads = 3\n"),
       "engine 'e0': resource-threads (3) exceeds resources.max-threads (2)"},
      {"resources = { max-memory-mb = 512 }\n" + engines_with(2, "tc = \"1\"\n"),
       "engine 'e0': resource-memory-mb is required when resources.max-memory-mb is set and no Hash option can be "
       "inferred"},
      {"resources = { max-memory-mb = 512 }\n" + engines_with(2, "tc = \"1\"\noption.Hash = 512\n"),
       "engine 'e0': resource-memory-mb (576) exceeds resources.max-memory-mb (512)"},
  };
  for (const auto& c : cases) EXPECT_EQ(violation(c.document), c.message) << c.document;
}

TEST(EngineConfigTest, ConfigurationsThatPass) {
  // A scheduled tournament with a pairings file may list no engines. An empty list is also what
  // resolve returns on failure, so its own expectation is what tells the two apart.
  EXPECT_TRUE(resolve("format = \"scheduled\"\npairings-file = \"p.txt\"\n").empty());
  // With seven engines one sits out each round, so 7 rounds of 3 pairings cover all 21 pairs once.
  // With six, 5 rounds of 3 already use up all 15.
  EXPECT_EQ(resolve("format = \"swiss\"\nrounds = 7\n" + engines_with(7, "tc = \"10\"\n")).size(), 7u);
  EXPECT_EQ(resolve(kTwo + "[sprt]\nelo0 = 0\nelo1 = 5\n").size(), 2u);
  // The bye limits are inclusive: 1e6 and -1e6 pass, while -1000000.5 is rejected above.
  EXPECT_EQ(resolve("format = \"swiss\"\nswiss-bye = 1e6\n" + engines_with(4, "tc = \"10\"\n")).size(), 4u);
  EXPECT_EQ(resolve("format = \"swiss\"\nswiss-bye = -1e6\n" + engines_with(4, "tc = \"10\"\n")).size(), 4u);
  // An infinite clock is accepted here because maxmoves bounds the game; without it, or a depth or
  // nodes limit, validation fails.
  EXPECT_EQ(resolve("maxmoves = 1\n" + engines_with(2, "tc = \"inf\"\n")).size(), 2u);
  EXPECT_EQ(resolve("format = \"round-robin\"\n" + engines_with(3, "tc = \"10\"\n")).size(), 3u);
  EXPECT_EQ(resolve(kTwo + "[openings]\ngenfens = \"8\"\n").size(), 2u);
  EXPECT_EQ(resolve("variant = \"chess960\"\n" + kTwo + "[openings]\nfile = \"960.epd\"\n").size(), 2u);
  EXPECT_EQ(resolve("format = \"round-robin\"\n" + engines_with(static_cast<int>(kMaxEngines), "tc = \"10\"\n")).size(),
            kMaxEngines);
  // Kibitzers are carried, not validated.
  EXPECT_EQ(resolve(kTwo + "[[kibitzer]]\nname = \"k\"\n").size(), 2u);
}

TEST(EngineConfigTest, NamesAreMadeUnique) {
  auto names = [](const std::vector<ResolvedEngine>& engines) {
    std::vector<std::string> out;
    for (const auto& e : engines) out.push_back(e.name);
    return out;
  };
  // The first command is a single-quoted TOML literal, so its backslashes are plain characters.
  // All three commands reduce to sf whichever separator they use, and the later duplicates get #2
  // and #3 in document order.
  EXPECT_EQ(names(resolve("format = \"round-robin\"\n"
                          "[[engine]]\ncmd = 'C:\\engines\\sf.exe'\ntc = \"1\"\n"
                          "[[engine]]\ncmd = \"/opt/sf.exe\"\ntc = \"1\"\n"
                          "[[engine]]\ncmd = \"sf.exe\"\ntc = \"1\"\n")),
            (std::vector<std::string>{"sf", "sf#2", "sf#3"}));
  // A suffix must not collide with a name already in use. The second A would become A#2, but the
  // first entry holds that name, so counting goes on to A#3.
  EXPECT_EQ(names(resolve("format = \"round-robin\"\n[[engine]]\nname = \"A#2\"\ncmd = \"x\"\ntc = \"1\"\n"
                          "[[engine]]\nname = \"A\"\ncmd = \"x\"\ntc = \"1\"\n"
                          "[[engine]]\nname = \"A\"\ncmd = \"x\"\ntc = \"1\"\n")),
            (std::vector<std::string>{"A#2", "A", "A#3"}));
}

TEST(EngineConfigTest, NameFromCommand) {
  struct Case {
    const char* cmd;
    const char* name;
  };
  // The name is the last path component without its final extension: a/b.tar.gz gives b.tar. A
  // leading dot starts no extension, a trailing separator is dropped, and a command with no usable
  // last component, such as a/.. or /, comes back whole.
  const Case cases[] = {
      {"sf.exe", "sf"},
      {"C:\\engines\\sf.exe", "sf"},
      {"/usr/games/stockfish", "stockfish"},
      {"a/b.tar.gz", "b.tar"},
      {".hidden", ".hidden"},
      {"engine.", "engine"},
      {"dir/", "dir"},
      {"..", ".."},
      {"a/..", "a/.."},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_name_from_cmd(c.cmd), c.name) << c.cmd;
}

TEST(EngineConfigTest, EachFillsWhatTheEntryLeavesOpen) {
  // Entries override [each] at different depths. A list such as args is replaced whole, while env
  // and option are merged key by key. Option keys are compared exactly in the merge, so Hash and
  // hash both survive.
  const auto engines = resolve(
      "[each]\nname = \"ignored\"\ncmd = \"/bin/sh\"\ntc = \"10\"\nargs = [\"-e\"]\nenv = { A = \"each\", B = \"each\" "
      "}\n"
      "option = { Hash = 64 }\nponder = true\n"
      "[[engine]]\nname = \"one\"\nargs = [\"-x\", \"-y\"]\nenv.A = \"own\"\noption.hash = 128\n"
      "[[engine]]\nname = \"two\"\nponder = false\n");
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_EQ(engines[0].args, (std::vector<std::string>{"-x", "-y"}));
  EXPECT_EQ(engines[1].args, (std::vector<std::string>{"-e"}));
  EXPECT_EQ(engines[0].env, (std::map<std::string, std::string>{{"A", "own"}, {"B", "each"}}));
  EXPECT_EQ(engines[0].option,
            (std::map<std::string, OptionValue>{{"Hash", std::int64_t{64}}, {"hash", std::int64_t{128}}}));
  // The 128 is the inherited Hash of 64 plus 64, not the entry's own hash of 128, which would have
  // given 192.
  EXPECT_EQ(engines[0].resource_memory_mb, 128u);  // "Hash" sorts first and wins the look-up
  EXPECT_TRUE(engines[0].ponder);
  // An explicit false counts as set and beats the true from [each].
  EXPECT_FALSE(engines[1].ponder);
  EXPECT_EQ(engines[0].cmd, "/bin/sh");
  EXPECT_EQ(engines[0].dir, "/bin");
}

TEST(EngineConfigTest, ResolvedValuesAndDefaults) {
  const auto engines = resolve(
      "maxmoves = 50\nresources = { priority = \"below-normal\" }\nformat = \"round-robin\"\n"
      "[[engine]]\ncmd = \"a\"\nst = 0.5\n"
      "[[engine]]\ncmd = \"b\"\nst = 0\nproto = \"auto\"\n"
      "[[engine]]\ncmd = \"c\"\ntc = \"40/60\"\ndelay = 0\noption.Threads = 8\noption.Hash = 256\n"
      "[[engine]]\ncmd = \"d\"\ntc = \"40/60\"\nbronstein = 300\nhourglass = true\noption.Threads = \"8\"\n"
      "resource-memory-mb = 1000\noption.Hash = 256\npriority = \"high\"\n"
      "[[engine]]\ncmd = \"e\"\ndepth = 12\noption.Threads = 0\n"
      "[[engine]]\ncmd = \"f\"\nnodes = 5000\noption.threads = true\n"
      "[[engine]]\ncmd = \"g\"\ntc = \"inf\"\n");
  ASSERT_EQ(engines.size(), 7u);
  // st is given in seconds and stored in milliseconds: 0.5 becomes 500. A value of 0 still counts
  // as a given limit, as engine b shows.
  EXPECT_EQ(engines[0].time_control, TimeControl{TimeControl::PerMove{500}});
  EXPECT_EQ(engines[1].time_control, TimeControl{TimeControl::PerMove{0}});
  EXPECT_EQ(engines[0].proto, Proto::Uci);
  EXPECT_EQ(engines[1].proto, Proto::Auto);
  const auto* c = engines[2].time_control.sessions();
  ASSERT_NE(c, nullptr);
  // delay = 0 still selects the Delay kind; the presence of the key decides, not its value.
  EXPECT_EQ(c->delay_kind, DelayKind::Delay);
  EXPECT_EQ(c->delay_ms, 0u);
  EXPECT_FALSE(c->hourglass);
  EXPECT_EQ(engines[2].resource_threads, 8u);
  // Inferred from the Hash option: 256 plus 64 gives 320.
  EXPECT_EQ(engines[2].resource_memory_mb, 320u);
  const auto* d = engines[3].time_control.sessions();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->delay_kind, DelayKind::Bronstein);
  EXPECT_EQ(d->delay_ms, 300u);
  EXPECT_TRUE(d->hourglass);
  // Here Threads is a string holding 8, which is read as a number just like an integer option.
  EXPECT_EQ(engines[3].resource_threads, 8u);
  // The explicit 1000 wins over the 320 that Hash = 256 would give.
  EXPECT_EQ(engines[3].resource_memory_mb, 1000u);
  EXPECT_EQ(engines[3].priority, ProcessPriority::High);
  EXPECT_EQ(engines[4].time_control, TimeControl{TimeControl::Infinite{}});
  // Threads = 0 and threads = true are no usable counts, so both engines fall back to one thread.
  EXPECT_EQ(engines[4].resource_threads, 1u);
  EXPECT_EQ(engines[5].resource_threads, 1u);
  // Without a Hash option or an explicit key there is nothing to infer from, so the value stays
  // unset. That is an error once resources.max-memory-mb is set.
  EXPECT_FALSE(engines[0].resource_memory_mb.has_value());
  // Engine g passes validation without a depth or nodes limit because the document sets maxmoves.
  EXPECT_TRUE(engines[6].time_control.is_infinite());

  const ResolvedEngine& a = engines[0];
  EXPECT_EQ(a.priority, ProcessPriority::BelowNormal);
  EXPECT_EQ(a.restart, RestartMode::Auto);
  EXPECT_EQ(a.start_timeout, 10000u);
  EXPECT_EQ(a.stall_timeout, 10000u);
  EXPECT_EQ(a.book_depth, 10u);
  EXPECT_EQ(a.timemargin, 0u);
  EXPECT_EQ(a.overhead, 0u);
  EXPECT_FALSE(a.ponder || a.whitepov || a.trust);
  EXPECT_EQ(a.cmd, "a");
  EXPECT_FALSE(a.dir.has_value());
}

TEST(EngineConfigTest, OptionLookUpIgnoresAsciiCaseOnly) {
  // The map is ordered by bytes, upper case before lower, which settles the winner among keys that
  // differ in case alone.
  const std::map<std::string, OptionValue> options{{"HASH", std::string(" +64 ")},
                                                   {"Threads", std::int64_t{-3}},
                                                   {"hash", std::int64_t{8}},
                                                   {"big", std::string("18446744073709551616")},
                                                   {"max", std::string("18446744073709551615")},
                                                   {"zero", std::int64_t{0}},
                                                   {"flag", true},
                                                   {"sign", std::string("+")}};
  // HASH is found before hash, so the result is 64 and not 8. Strings may carry surrounding spaces
  // and a plus sign.
  EXPECT_EQ(find_option_ignore_case(options, "hash"), 64u);
  // A negative number gives nothing, and so do zero, a boolean and a string without digits further
  // down.
  EXPECT_EQ(find_option_ignore_case(options, "threads"), std::nullopt);
  // One above the largest unsigned 64-bit value, which the next line still accepts.
  EXPECT_EQ(find_option_ignore_case(options, "BIG"), std::nullopt);
  EXPECT_EQ(find_option_ignore_case(options, "max"), 18446744073709551615u);
  EXPECT_EQ(find_option_ignore_case(options, "zero"), std::nullopt);
  EXPECT_EQ(find_option_ignore_case(options, "flag"), std::nullopt);
  EXPECT_EQ(find_option_ignore_case(options, "sign"), std::nullopt);
  EXPECT_EQ(find_option_ignore_case(options, "has"), std::nullopt);
}

// Runs a test body with the current folder set to a fresh temporary folder.
class InTemporaryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    // Resolves symbolic links in the temporary path, because the current folder may be reported in
    // resolved form and the expected strings are built from folder_.
    folder_ = fs::canonical(temp_.path());
    fs::create_directories(folder_ / "engines");
    fs::current_path(folder_);
  }
  // The current folder belongs to the whole process, so leaving it changed would affect later
  // tests. Going back here also takes the process out of the folder before temp_ is destroyed with
  // the fixture.
  void TearDown() override { fs::current_path(previous_); }
  testing::TempFolder temp_;
  fs::path previous_;
  fs::path folder_;
};

TEST_F(InTemporaryFolder, CommandsWithAnExistingFolderBecomeAbsolute) {
  // SetUp creates the folder engines but no file sf in it: the folder is what has to exist. The
  // pair holds the absolute command and its folder.
  const auto absolute = absolutize_path("engines/sf");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->first, (folder_ / "engines/sf").string());
  EXPECT_EQ(absolute->second, (folder_ / "engines").string());
  // A name without a folder part is not made absolute, and neither is a path whose folder does not
  // exist.
  EXPECT_FALSE(absolutize_path("sf").has_value());
  EXPECT_FALSE(absolutize_path("missing/sf").has_value());
  EXPECT_EQ(absolutize_path("/usr/games/stockfish")->second, "/usr/games");

  // Both entries use the same command. The second sets dir itself, which switches off the
  // rewriting, so its command stays relative.
  const auto engines = resolve(
      "[[engine]]\ncmd = \"engines/sf\"\ntc = \"1\"\n[[engine]]\ncmd = \"engines/sf\"\ndir = \"elsewhere\"\ntc = "
      "\"1\"\n");
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_EQ(engines[0].cmd, (folder_ / "engines/sf").string());
  EXPECT_EQ(engines[0].dir, (folder_ / "engines").string());
  EXPECT_EQ(engines[0].name, "sf");
  EXPECT_EQ(engines[1].cmd, "engines/sf");
  EXPECT_EQ(engines[1].dir, "elsewhere");
}

// Files a person writes by hand load, validate and save back in the fixed layout.
TEST(EngineConfigTest, HandWrittenFiles) {
  struct Case {
    const char* file;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"match", {"base", "patch"}},
      {"gauntlet", {"stockfish", "fairymax", "phalanx"}},
      {"swiss", {"sf-1", "sf-2", "sf-3", "sf-4", "sf-5", "sf-6"}},
  };
  for (const auto& c : cases) {
    const std::string name = c.file;
    const TournamentConfig config = load(data_file(name + ".toml"));
    const auto engines = resolve(data_file(name + ".toml"));
    std::vector<std::string> names;
    for (const auto& e : engines) names.push_back(e.name);
    EXPECT_EQ(names, c.names) << name;
    auto saved = save_config_text(config);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, data_file(name + ".saved.toml")) << name;
    // Reloading the saved text must give an equal configuration, so saving may change the layout
    // but not the content.
    EXPECT_EQ(load(*saved), config) << name;
  }

  const auto match = resolve(data_file("match.toml"));
  ASSERT_EQ(match.size(), 2u);
  EXPECT_EQ(match[1].resource_threads, 2u);
  EXPECT_EQ(match[1].resource_memory_mb, 128u);
  // Comes from the text 10+0.1: no move count, 10 seconds and a tenth of a second, both in
  // milliseconds.
  EXPECT_EQ(match[0].time_control,
            (TimeControl{TimeControl::Sessions{{{std::nullopt, 10000, 100}}, DelayKind::None, 0, false}}));
  const auto swiss = resolve(data_file("swiss.toml"));
  ASSERT_EQ(swiss.size(), 6u);
  EXPECT_EQ(swiss[5].resource_memory_mb, 100u);
  EXPECT_EQ(swiss[1].resource_threads, 2u);
}

TEST(EngineConfigTest, HandWrittenMistakes) {
  // Replaces the first occurrence alone. A missing text records a failure that names it and
  // returns the document unchanged, so an edited data file is noticed here.
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string gauntlet = data_file("gauntlet.toml");
  EXPECT_EQ(violation(gauntlet + "\n[sprt]\nelo0 = 0\nelo1 = 5\n"), "sprt requires format `match`");
  // The file has three engines, so three seeds leave none for the pool.
  EXPECT_EQ(violation(replaced(gauntlet, "seeds = 1", "seeds = 3")),
            "gauntlet: `seeds` must leave at least one pool engine");
  EXPECT_EQ(violation(replaced(data_file("match.toml"), "tc = \"10+0.1\"", "tc = \"10+\"")),
            "bad increment in tc '10+'");
  EXPECT_EQ(violation(replaced(data_file("match.toml"), "elo1 = 5", "elo1 = -5")), "sprt: elo1 must exceed elo0");
  EXPECT_EQ(violation(replaced(data_file("swiss.toml"), "rounds = 5", "rounds = 6")),
            "Swiss has at most 5 repeat-free rounds with 6 participants");
  EXPECT_EQ(violation(replaced(data_file("swiss.toml"), "repeat = false", "repeat = true")),
            "FIDE Dutch uses one game per pairing: set `games = 1` and `repeat = false`");
  EXPECT_EQ(violation(replaced(data_file("swiss.toml"), "max-threads = 6", "max-threads = 1")),
            "engine 'sf-2': resource-threads (2) exceeds resources.max-threads (1)");

  // An unknown key is rejected while loading, before validation, so load_config_text is called
  // directly.
  auto misspelt = load_config_text(replaced(data_file("match.toml"), "concurrency = 2", "concurency = 2"));
  ASSERT_FALSE(misspelt);
  // The ten carets cover the ten letters of the key. The message lists the allowed fields, so
  // adding or renaming a top-level field means changing this text too.
  EXPECT_EQ(misspelt.error().to_string(),
            "config error: TOML parse error at line 5, column 1\n"
            "  |\n"
            "5 | concurency = 2\n"
            "  | ^^^^^^^^^^\n"
            "unknown field `concurency`, expected one of `schema-version`, `mode`, `event`, `site`, `format`, "
            "`pairing-system`, `dutch-backend`, `pairing-engine`, `initial-color`, `rounds`, `games`, `repeat`, "
            "`noswap`, `reverse`, `seeds`, `swiss-bye`, `tie-breaks`, `concurrency`, `resources`, `seed`, "
            "`armageddon`, `variant`, `startpos`, `wait`, `recover`, `maxmoves`, `kibitzer`, `max-crashes`, "
            "`engine`, `player`, `each`, `openings`, `draw`, `resign`, `tb`, `sprt`, `pairings-file`, `output`");
  auto misspelt_section = load_config_text(replaced(data_file("gauntlet.toml"), "movecount = 8", "move-count = 8"));
  ASSERT_FALSE(misspelt_section);
  // Looks for part of the message, which keeps the check independent of where the key stands in
  // the file.
  EXPECT_NE(misspelt_section.error().to_string().find(
                "unknown field `move-count`, expected one of `movenumber`, `movecount`, `score`"),
            std::string::npos);
}

}  // namespace
}  // namespace thandrosil
