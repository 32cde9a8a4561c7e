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
  HandshakeFolder() : before_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~HandshakeFolder() {
    std::error_code ec;
    std::filesystem::current_path(before_, ec);
  }
  HandshakeFolder(const HandshakeFolder&) = delete;
  HandshakeFolder& operator=(const HandshakeFolder&) = delete;

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  // `text` with every "{dir}" replaced by the folder.
  std::string in_folder(std::string text) const {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir_.path().string());
    return text;
  }
  std::string path(std::string_view name) const { return dir_.file(name); }

 private:
  testing::TempFolder dir_;
  std::filesystem::path before_;
};

std::vector<std::string> finding_codes(const std::vector<PreflightFinding>& findings) {
  std::vector<std::string> codes;
  for (const PreflightFinding& f : findings) codes.push_back(f.code);
  return codes;
}

// The preflight of `toml` with what its engines' handshakes tell added.
PreflightRun handshaken_run(const std::string& toml) {
  auto config = load_config_text(toml);
  if (!config) {
    ADD_FAILURE() << config.error().to_string() << "\n" << toml;
    return {};
  }
  PreflightRun run = preflight_run(*config);
  if (!run.engines) {
    ADD_FAILURE() << format_preflight_summary(run.report);
    return run;
  }
  TextResult<std::vector<EngineHandshake>> handshakes = handshake_engines(*run.engines, 2);
  if (!handshakes) {
    ADD_FAILURE() << handshakes.error();
    return run;
  }
  check_engine_handshakes(run, *handshakes);
  return run;
}

// A CECP engine that did not announce setboard cannot start a game from a
// FEN: a run whose games start from one is refused, with the field, the
// problem and the remedy; a run from the standard start, or from openings
// given as moves, plays. A nodes limit for a CECP engine is warned of.
TEST(EngineHandshakes, ACecpEngineWithoutSetboardCannotStartFromAFen) {
  HandshakeFolder folder;
  folder.write("fens.epd", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n");
  folder.write("moves.pgn", "[Event \"?\"]\n\n1. e4 e5 *\n\n");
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
    const std::string toml =
        c.top + "[each]\ntc = \"10+0.1\"\n" +
        fmt::format("[[engine]]\nname = \"U\"\ncmd = \"{}\"\n", testing::built_program("fake_uci")) +
        fmt::format("[[engine]]\nname = \"C\"\ncmd = \"{}\"\nproto = \"cecp\"\nargs = [{}]\n{}",
                    testing::built_program("fake_cecp"), c.features, c.engine_keys) +
        c.tables;
    const PreflightRun run = handshaken_run(toml);
    EXPECT_EQ(finding_codes(run.report.blocking_errors), c.errors);
    std::vector<std::string> warnings;
    for (const PreflightFinding& w : run.report.warnings) {
      if (w.code.starts_with("engine.")) warnings.push_back(w.code);
    }
    EXPECT_EQ(warnings, c.warnings);
    for (const PreflightFinding& f : run.report.blocking_errors) {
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

// Debian's Fair-Max speaks CECP without setboard: a Chess960 run of it is refused.
TEST(EngineHandshakes, FairMaxIsRefusedForChess960) {
  const std::string fairymax = testing::installed_engine("fairymax");
  if (fairymax.empty()) GTEST_SKIP() << "fairymax is not installed";
  const PreflightRun run = handshaken_run(
      fmt::format("variant = \"chess960\"\n[each]\ntc = \"10+0.1\"\n[[engine]]\nname = \"U\"\ncmd = \"{}\"\n"
                  "[[engine]]\nname = \"Fairy-Max\"\ncmd = \"{}\"\nproto = \"cecp\"\n",
                  testing::built_program("fake_uci"), fairymax));
  EXPECT_EQ(finding_codes(run.report.blocking_errors), std::vector<std::string>{"engine.setboard_missing"});
}

// Entries with the same start settings are one engine, started once whatever
// their names; the answers follow the entries, and a failure names the first
// failing entry in their order.
TEST(EngineHandshakes, EachDistinctEngineIsStartedOnce) {
  HandshakeFolder folder;
  const std::string log = folder.path("uci.log");
  const std::string fake = testing::built_program("fake_uci");
  std::string toml = "format = \"round-robin\"\n[each]\ntc = \"10+0.1\"\n";
  for (int i = 0; i < 5; ++i) {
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
  ASSERT_EQ(handshakes->size(), 6u);
  for (const EngineHandshake& h : *handshakes) EXPECT_EQ(h.protocol, "uci");
  const std::vector<std::string> lines = testing::read_lines(log);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "uci"), 2) << testing::read_file(log);

  std::vector<ResolvedEngine> failing = *run.engines;
  failing[2].name = "Dead2";
  failing[2].args = {"--handshake", "exit"};
  failing[4].name = "Dead4";
  failing[4].args = {"--handshake", "exit", "--name", "x"};
  TextResult<std::vector<EngineHandshake>> refused = handshake_engines(failing, 4);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("'Dead2'"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace thandrosil
