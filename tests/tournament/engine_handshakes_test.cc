/*
 * Runs fake and installed chess engines through their handshakes and checks what the answers add
 * to a preflight report: blocking errors where a CECP engine cannot be given a FEN, and warnings
 * for options and limits that do not fit. A test writes a TOML config as text, which is loaded and
 * preflighted to resolve the engines; these are then handshaken and the answers passed to
 * check_engine_handshakes, which changes the run in place. handshaken_run does those steps in that
 * order. The last two tests call handshake_engines themselves, as they look at the answers and at
 * how many processes start or run together. Findings point at engines by zero-based place in the
 * config, so the order of the [[engine]] tables matters.
 */
#include "core/tournament/engine_handshakes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config/config.h"
#include "core/config/config_text.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace thandrosil {
namespace {

// A temporary folder that is the current folder while it lasts, where a run
// without an output folder of its own would write.
class HandshakeFolder {
 public:
  // before_ is filled in the initialiser list, ahead of the change of folder in the body, so it
  // holds the folder to go back to. The current folder belongs to the whole process, so nothing
  // else may change it while this object lives.
  HandshakeFolder() : before_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  // The body runs before the members are destroyed, so the process has left the folder by the time
  // dir_ goes.
  ~HandshakeFolder() {
    // The error_code form reports a failure without throwing; an exception leaving a destructor
    // would end the whole test program.
    std::error_code ec;
    std::filesystem::current_path(before_, ec);
  }
  // A copy would set the current folder back a second time, perhaps after another fixture had
  // moved it.
  HandshakeFolder(const HandshakeFolder&) = delete;
  HandshakeFolder& operator=(const HandshakeFolder&) = delete;

  // The stream is a temporary that closes at the end of the statement, so the text is complete on
  // disk before an engine or the preflight reads it. Binary mode keeps the line ends as written.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  // `text` with every "{dir}" replaced by the folder.
  std::string in_folder(std::string text) const {
    // The 5 is the length of "{dir}". Each search starts again from the front, so the loop relies
    // on the folder's path not containing "{dir}" itself.
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir_.path().string());
    return text;
  }
  std::string path(std::string_view name) const { return dir_.file(name); }

 private:
  testing::TempFolder dir_;
  std::filesystem::path before_;
};

// Order and duplicates are kept, so comparing the result with a list also fails on a finding
// reported twice.
std::vector<std::string> finding_codes(const std::vector<PreflightFinding>& findings) {
  std::vector<std::string> codes;
  for (const PreflightFinding& f : findings) codes.push_back(f.code);
  return codes;
}

// The preflight of `toml` with what its engines' handshakes tell added.
PreflightRun handshaken_run(const std::string& toml) {
  auto config = load_config_text(toml);
  if (!config) {
    // ADD_FAILURE is used because the ASSERT macros return without a value and so need a void
    // function. The test is marked failed here and its own expectations still run on the empty
    // result.
    ADD_FAILURE() << config.error().to_string() << "\n" << toml;
    return {};
  }
  PreflightRun run = preflight_run(*config);
  // The handshakes need resolved engines. When the preflight has none to give, its summary tells
  // why, and the run goes back without any handshake findings.
  if (!run.engines) {
    ADD_FAILURE() << format_preflight_summary(run.report);
    return run;
  }
  TextResult<std::vector<EngineHandshake>> handshakes = handshake_engines(*run.engines, 2);
  if (!handshakes) {
    ADD_FAILURE() << handshakes.error();
    return run;
  }
  // Adds its findings to the report inside `run`, which is why `run` is not const and why this
  // comes after both the preflight and the handshakes.
  check_engine_handshakes(run, *handshakes);
  return run;
}

// A CECP engine that did not announce setboard cannot start a game from a
// FEN: a run whose games start from one is refused, with the field, the
// problem and the remedy; a run from the standard start, or from openings
// given as moves, plays. A nodes limit for a CECP engine is warned of.
TEST(EngineHandshakes, ACecpEngineWithoutSetboardCannotStartFromAFen) {
  HandshakeFolder folder;
  // The position after 1. e4 with Black to move, so a game from it cannot begin at the standard
  // start.
  folder.write("fens.epd", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n");
  // The PGN has no FEN tag, so its moves are played from the standard start position.
  folder.write("moves.pgn", "[Event \"?\"]\n\n1. e4 e5 *\n\n");
  // These strings are pasted between the brackets of a TOML array, so the quotes and commas belong
  // to TOML. They differ in setboard=1 alone; done=1 ends the feature list in CECP.
  const std::string without = R"("--feature", "ping=1", "--feature", "done=1")";
  const std::string with = R"("--feature", "ping=1 setboard=1", "--feature", "done=1")";
  struct Case {
    std::string name;
    std::string features;
    std::string top;     // top-level keys
    std::string tables;  // tables after the engines
    std::string engine_keys;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
  };
  const std::string epd = folder.in_folder("[openings]\nfile = \"{dir}/fens.epd\"\nformat = \"epd\"\n");
  const std::string pgn = folder.in_folder("[openings]\nfile = \"{dir}/moves.pgn\"\nformat = \"pgn\"\n");
  // Position 518 in the usual Chess960 numbering is the standard array, yet that run is refused
  // too: the refusal does not depend on the pieces standing differently. The EPD and PGN cases
  // share their engine and differ in the openings, which shows that the FEN is what matters there.
  const std::vector<Case> cases = {
      {"chess960 without setboard", without, "variant = \"chess960\"\n", "", "", {"engine.setboard_missing"}, {}},
      {"chess960 start position",
       without,
       "variant = \"chess960\"\nstartpos = 518\n",
       "",
       "",
       {"engine.setboard_missing"},
       {}},
      {"EPD openings without setboard", without, "", epd, "", {"engine.setboard_missing"}, {}},
      {"chess960 with setboard", with, "variant = \"chess960\"\n", "", "", {}, {}},
      {"standard start without setboard", without, "", "", "", {}, {}},
      {"openings as moves without setboard", without, "", pgn, "", {}, {}},
      {"a nodes limit", with, "", "", "nodes = 1000\n", {}, {"engine.nodes_unsupported"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TOML fixes this order: top-level keys must precede the first table header, engine_keys must
    // directly follow the CECP engine's own keys, and further tables come last. Put after [each],
    // `variant` would be read as a key of that table.
    const std::string toml =
        c.top + "[each]\ntc = \"10+0.1\"\n" +
        fmt::format("[[engine]]\nname = \"U\"\ncmd = \"{}\"\n", testing::built_program("fake_uci")) +
        fmt::format("[[engine]]\nname = \"C\"\ncmd = \"{}\"\nproto = \"cecp\"\nargs = [{}]\n{}",
                    testing::built_program("fake_cecp"), c.features, c.engine_keys) +
        c.tables;
    const PreflightRun run = handshaken_run(toml);
    // Blocking errors are compared unfiltered, so an unrelated one fails the case as well.
    EXPECT_EQ(finding_codes(run.report.blocking_errors), c.errors);
    std::vector<std::string> warnings;
    for (const PreflightFinding& w : run.report.warnings) {
      // Only engine warnings are compared, so that other preflight warnings about these small
      // configs do not matter.
      if (w.code.starts_with("engine.")) warnings.push_back(w.code);
    }
    EXPECT_EQ(warnings, c.warnings);
    for (const PreflightFinding& f : run.report.blocking_errors) {
      // U is entry 0 and C is entry 1, so the finding must point at the CECP engine. Cases without
      // errors skip this loop.
      EXPECT_EQ(f.field, "engine[1].cmd");
      EXPECT_NE(f.problem.find("C speaks CECP without the setboard feature"), std::string::npos) << f.problem;
      EXPECT_EQ(f.remediation,
                "Give the openings as moves from the standard start position, or choose another engine.");
    }
    for (const PreflightFinding& f : run.report.warnings) {
      if (f.code == "engine.nodes_unsupported") {
        EXPECT_EQ(f.field, "engine[1].nodes");
      }
    }
  }
}

// The engine's declared options against the configured ones: a name it does
// not declare, or a value outside its declared type, range or choices, is a
// warning naming the engine, the option and what it declares; every other
// value passes without a word.
TEST(EngineHandshakes, ConfiguredOptionsAreCheckedAgainstTheDeclaredOnes) {
  // Each --option is followed by the rest of a UCI option line. "Free" has no min or max, so -5
  // passes for it and only a value that is no whole number is warned of.
  const std::string uci = fmt::format(
      "cmd = \"{}\"\nargs = [\"--option\", \"Hash type spin default 16 min 1 max 64\", \"--option\", \"Ponder type "
      "check default false\", \"--option\", \"Style type combo default Normal var Solid var Normal var Risky\", "
      "\"--option\", \"Skill Level type spin default 20 min 0 max 20\", \"--option\", \"Clear Hash type button\", "
      "\"--option\", \"Path type string default x\", \"--option\", \"Free type spin default 0\"]\n",
      testing::built_program("fake_uci"));
  // The quotes pass two readers: C++ turns \\\" into \", and TOML turns that into a plain quote
  // inside the argument. "Level -spin 5 1 9" is default 5 with range 1 to 9, so 9 passes and 10
  // does not. In the combo, * marks the default and /// parts the choices.
  const std::string cecp = fmt::format(
      "cmd = \"{}\"\nproto = \"cecp\"\nargs = [\"--feature\", \"ping=1 setboard=1 option=\\\"Level -spin 5 1 9\\\" "
      "option=\\\"Style -combo *Normal /// Solid\\\"\", \"--feature\", \"done=1\"]\n",
      testing::built_program("fake_cecp"));
  struct Case {
    std::string engine;  // the engine's keys
    std::string option;  // the inline table's content
    std::string code;    // the warning, or "" for none
    std::string field;   // after "engine[i].option."
    std::string problem_part;
    std::string remediation_part;
  };
  // The silent cases show what is accepted: "hash" and "risky" match whatever their case, "32" in
  // quotes counts as a number, 64 is within the range as its upper end, and a string option takes
  // 5. The warnings list names and choices in the order declared, so Solid comes before the
  // default Normal.
  const std::vector<Case> cases = {
      {uci, "Hash = 32", "", "", "", ""},
      {uci, "Hash = \"32\"", "", "", "", ""},
      {uci, "hash = 64", "", "", "", ""},
      {uci, "Ponder = true", "", "", "", ""},
      {uci, "Ponder = \"FALSE\"", "", "", "", ""},
      {uci, "style = \"risky\"", "", "", "", ""},
      {uci, "\"Clear Hash\" = true", "", "", "", ""},
      {uci, "Path = 5", "", "", "", ""},
      {uci, "Free = -5", "", "", "", ""},
      {uci, "NoSuchOption = 1", "engine.option_not_declared", "NoSuchOption", "declares no option \"NoSuchOption\"",
       "(Hash, Ponder, Style, Skill Level, Clear Hash, Path, Free)"},
      {uci, "Hash = 99999999", "engine.option_out_of_range", "Hash",
       "option \"Hash\" as a spin taking a whole number "
       "from 1 to 64; 99999999 is not",
       "Give \"Hash\" a whole number from 1 to 64."},
      {uci, "Hash = 0", "engine.option_out_of_range", "Hash", "; 0 is not", "from 1 to 64"},
      {uci, "Hash = \"many\"", "engine.option_out_of_range", "Hash", "; many is not", "from 1 to 64"},
      {uci, "Hash = true", "engine.option_out_of_range", "Hash", "; true is not", "from 1 to 64"},
      {uci, "\"Skill Level\" = 50", "engine.option_out_of_range", "\"Skill Level\"", "from 0 to 20; 50 is not", ""},
      {uci, "Ponder = 1", "engine.option_out_of_range", "Ponder", "as a check taking true or false; 1 is not", ""},
      {uci, "Style = \"Wild\"", "engine.option_out_of_range", "Style", "as a combo taking one of Solid, Normal, Risky",
       ""},
      {uci, "Free = \"x\"", "engine.option_out_of_range", "Free", "taking a whole number; x is not", ""},
      {cecp, "Level = 9", "", "", "", ""},
      {cecp, "Style = \"Normal\"", "", "", "", ""},
      {cecp, "Level = 10", "engine.option_out_of_range", "Level", "from 1 to 9; 10 is not", ""},
      {cecp, "Style = \"Wild\"", "engine.option_out_of_range", "Style", "one of Normal, Solid", ""},
      {cecp, "Nope = 1", "engine.option_not_declared", "Nope", "", "(Level, Style)"},
  };
  std::string toml = "format = \"round-robin\"\n[each]\ntc = \"10+0.1\"\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Doubled braces come out of fmt as single ones, so case 0 ends with option = { Hash = 32 }.
    // The engine keys end in a line break, which puts the option table on its own line. Entry i is
    // case i, and the checks below rely on that.
    toml += fmt::format("[[engine]]\nname = \"E{}\"\n{}option = {{ {} }}\n", i, cases[i].engine, cases[i].option);
  }
  const PreflightRun run = handshaken_run(toml);
  // Bad option values must stay warnings: none of them may stop the run.
  EXPECT_TRUE(run.report.blocking_errors.empty()) << format_preflight_summary(run.report);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.option);
    std::vector<PreflightFinding> found;
    for (const PreflightFinding& w : run.report.warnings) {
      // The closing bracket keeps case 1 from also collecting the findings of engine[10].
      if (w.code.starts_with("engine.option_") && w.field.starts_with(fmt::format("engine[{}].", i))) {
        found.push_back(w);
      }
    }
    if (c.code.empty()) {
      // The message is evaluated only when the expectation fails, and then `found` has a first
      // element to read.
      EXPECT_TRUE(found.empty()) << found.front().code << ": " << found.front().problem;
      continue;
    }
    // An assertion, because front() below needs an element. A failure here ends the whole test,
    // later cases included.
    ASSERT_EQ(found.size(), 1u);
    const PreflightFinding& w = found.front();
    EXPECT_EQ(w.code, c.code);
    EXPECT_EQ(w.severity, "warning");
    // A name with a space keeps its TOML quotes: case 14 gives engine[14].option."Skill Level",
    // while case 9 gives engine[9].option.NoSuchOption.
    EXPECT_EQ(w.field, fmt::format("engine[{}].option.{}", i, c.field));
    // The space after the number keeps "E1" from matching a problem that speaks of E10.
    EXPECT_TRUE(w.problem.starts_with(fmt::format("E{} ", i))) << w.problem;
    EXPECT_NE(w.problem.find(c.problem_part), std::string::npos) << w.problem;
    EXPECT_NE(w.remediation.find(c.remediation_part), std::string::npos) << w.remediation;
  }
}

// Stockfish declares "Skill Level" from 0 to 20: 50 is warned of.
TEST(EngineHandshakes, StockfishWarnsOfASkillLevelOutOfItsRange) {
  const std::string stockfish = testing::installed_engine("stockfish");
  if (stockfish.empty()) GTEST_SKIP() << "stockfish is not installed";
  const PreflightRun run = handshaken_run(
      fmt::format("[each]\ntc = \"10+0.1\"\n[[engine]]\nname = \"U\"\ncmd = \"{}\"\n"
                  "[[engine]]\nname = \"SF\"\ncmd = \"{}\"\noption = {{ \"Skill Level\" = 50, Threads = 1 }}\n",
                  testing::built_program("fake_uci"), stockfish));
  std::vector<std::string> fields;
  for (const PreflightFinding& w : run.report.warnings) {
    if (w.code == "engine.option_out_of_range") fields.push_back(w.field);
  }
  // The list must match exactly, so Threads = 1 must bring no out-of-range warning of its own.
  EXPECT_EQ(fields, std::vector<std::string>{"engine[1].option.\"Skill Level\""});
}

// Debian's Fair-Max speaks CECP without setboard: a Chess960 run of it is refused.
TEST(EngineHandshakes, FairMaxIsRefusedForChess960) {
  const std::string fairymax = testing::installed_engine("fairymax");
  if (fairymax.empty()) GTEST_SKIP() << "fairymax is not installed";
  const PreflightRun run = handshaken_run(
      fmt::format("variant = \"chess960\"\n[each]\ntc = \"10+0.1\"\n[[engine]]\nname = \"U\"\ncmd = \"{}\"\n"
                  "[[engine]]\nname = \"Fairy-Max\"\ncmd = \"{}\"\nproto = \"cecp\"\n",
                  testing::built_program("fake_uci"), fairymax));
  // Exactly one code is expected: the UCI engine beside it adds no error.
  EXPECT_EQ(finding_codes(run.report.blocking_errors), std::vector<std::string>{"engine.setboard_missing"});
}

// Entries with the same start settings are one engine, started once whatever
// their names; the answers follow the entries, and a failure names the first
// failing entry in their order.
TEST(EngineHandshakes, EachDistinctEngineIsStartedOnce) {
  HandshakeFolder folder;
  // Every fake engine in the config logs to this one file, so its lines count the starts of them
  // all.
  const std::string log = folder.path("uci.log");
  const std::string fake = testing::built_program("fake_uci");
  std::string toml = "format = \"round-robin\"\n[each]\ntc = \"10+0.1\"\n";
  for (int i = 0; i < 5; ++i) {
    // Only the name differs between these five, so they share one start. "Other" below has further
    // arguments and needs a second one.
    toml += fmt::format("[[engine]]\nname = \"E{}\"\ncmd = \"{}\"\nargs = [\"--log\", \"{}\"]\n", i, fake, log);
  }
  toml += fmt::format("[[engine]]\nname = \"Other\"\ncmd = \"{}\"\nargs = [\"--log\", \"{}\", \"--name\", \"O\"]\n",
                      fake, log);
  auto config = load_config_text(toml);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  PreflightRun run = preflight_run(*config);
  ASSERT_TRUE(run.engines.has_value()) << format_preflight_summary(run.report);
  TextResult<std::vector<EngineHandshake>> handshakes = handshake_engines(*run.engines, 4);
  ASSERT_TRUE(handshakes.has_value()) << handshakes.error();
  // One answer per entry, although just two processes were started: the five alike entries share
  // theirs.
  ASSERT_EQ(handshakes->size(), 6u);
  for (const EngineHandshake& h : *handshakes) EXPECT_EQ(h.protocol, "uci");
  const std::vector<std::string> lines = testing::read_lines(log);
  // Each start sends "uci" once, so two lines mean two starts; without the sharing there would be
  // six.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "uci"), 2) << testing::read_file(log);

  // A copy, so the changes below leave the engines in `run` as they were.
  std::vector<ResolvedEngine> failing = *run.engines;
  failing[2].name = "Dead2";
  failing[2].args = {"--handshake", "exit"};
  failing[4].name = "Dead4";
  // The extra --name makes the start settings differ from those of Dead2, so these are two
  // separate failures. Whichever ends first, the error must name Dead2, the earlier entry.
  failing[4].args = {"--handshake", "exit", "--name", "x"};
  TextResult<std::vector<EngineHandshake>> refused = handshake_engines(failing, 4);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("'Dead2'"), std::string::npos) << refused.error();
}

// A handshake waits on its engine, so more run at once than games do:
// engines that each answer their handshake only once every one of them has
// begun it all get through at a concurrency of 1.
TEST(EngineHandshakes, MoreEnginesHandshakeAtOnceThanTheConcurrency) {
  // The number of engines must not exceed what may run at once, or the started ones would wait for
  // one that cannot start until they finish. Four are enough to show the point.
  const int kEngines = static_cast<int>(std::min<std::size_t>(handshakes_at_once(1), 4));
  if (kEngines < 2) GTEST_SKIP() << "one logical CPU: one handshake at a time";
  HandshakeFolder folder;
  const std::filesystem::path arrived = folder.path("arrived");
  // The scripts create their files in this folder, so it must exist before any engine starts.
  std::filesystem::create_directory(arrived);
  // On "uci" it notes its arrival, then waits for all the others before it answers.
  const std::string script = fmt::format(
      "while read -r line; do case \"$line\" in "
      "uci) : > \"{0}/$1\"; while [ \"$(ls \"{0}\" | wc -l)\" -lt {1} ]; do sleep 0.01; done; "
      "echo \"id name $1\"; echo uciok;; isready) echo readyok;; quit) exit 0;; esac; done",
      arrived.string(), kEngines);
  std::string toml = "format = \"round-robin\"\n[each]\ntc = \"10+0.1\"\n";
  for (int i = 0; i < kEngines; ++i) {
    // The ''' quotes are a TOML literal string, which lets the script keep its double quotes
    // unescaped. After -c, "sh" becomes $0 and the name becomes $1; the name also makes the
    // arguments differ, so the entries are not merged into one start.
    toml += fmt::format(
        "[[engine]]\nname = \"E{0}\"\ncmd = \"/bin/sh\"\nargs = [\"-c\", '''{1}''', \"sh\", \"E{0}\"]\n"
        "start-timeout = 60000\n",
        i, script);
  }
  auto config = load_config_text(toml);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  PreflightRun run = preflight_run(*config);
  ASSERT_TRUE(run.engines.has_value()) << format_preflight_summary(run.report);
  // Success is itself the proof: run one by one, the first engine would wait for files that the
  // others could not yet create, and would never answer.
  TextResult<std::vector<EngineHandshake>> handshakes = handshake_engines(*run.engines, 1);
  ASSERT_TRUE(handshakes.has_value()) << handshakes.error();
  ASSERT_EQ(handshakes->size(), static_cast<std::size_t>(kEngines));
  for (const EngineHandshake& h : *handshakes) EXPECT_EQ(h.protocol, "uci");
}

}  // namespace
}  // namespace thandrosil
