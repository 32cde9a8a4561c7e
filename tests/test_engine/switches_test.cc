// The command line of pellmora, seen from outside: which words are switches,
// which values they take, and the fallbacks of bad values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_engine/answer_lines.h"
#include "tests/test_engine/engine_pipe.h"

namespace thandrosil::testing {
namespace {

const std::vector<std::string> kUciIdentity = {"id author Thandrosil project",
                                               "option name UCI_Chess960 type check default false", "uciok"};

std::vector<std::string> uci_answer(const std::string& name) {
  std::vector<std::string> lines = {"id name " + name};
  lines.insert(lines.end(), kUciIdentity.begin(), kUciIdentity.end());
  return lines;
}

struct NameCase {
  std::vector<std::string> args;
  std::string name;
};

TEST(Switches, NameIsTheLastValueAndMayBeEmptyOrAnyWord) {
  const std::vector<NameCase> cases = {
      {{}, "pellmora"},
      {{"--name", "Demo A"}, "Demo A"},
      {{"--name", "bench"}, "bench"},  // the value of a switch, not the benchmark
      {{"--name"}, ""},                // missing value: the empty name
      {{"--name", ""}, ""},
      {{"--name", "one", "--name", "two"}, "two"},
      {{"--name", "--seed", "7"}, "--seed"},  // a value switch takes the next word whatever it is
      {{"--foo", "3", "--name", "x", "stray", "--Name", "y"}, "x"},
      {{"--name", "x", "--seed"}, "x"},  // a value switch at the end takes nothing
  };
  for (const NameCase& c : cases) {
    const ScriptRun run = run_script(pellmora_path(), c.args, script({"uci"}));
    EXPECT_EQ(run.lines, uci_answer(c.name)) << "name case " << c.name;
    EXPECT_EQ(run.exit_code, 0);
  }
}

TEST(Switches, BenchAnswersWithoutReadingInput) {
  const std::vector<std::vector<std::string>> cases = {{"bench"},
                                                       {"bench", "--proto", "cecp"},
                                                       {"--seed", "7", "bench"},
                                                       {"--crash-at-ply", "0", "bench", "--stall-at-ply", "0"}};
  for (const auto& args : cases) {
    // Input stays open: a program that read it would never end.
    const ScriptRun run = run_script(pellmora_path(), args, script({"uci", "isready"}), kPatience, true);
    EXPECT_EQ(run.lines, std::vector<std::string>{"123456 nodes 987654 nps"}) << args.front();
    EXPECT_EQ(run.exit_code, 0);
  }
}

TEST(Switches, OnlyLowerCaseCecpSelectsCecp) {
  struct Case {
    std::vector<std::string> args;
    bool cecp;
  };
  const std::vector<Case> cases = {
      {{"--proto", "cecp"}, true},
      {{"--proto", "CECP"}, false},
      {{"--proto", "xboard"}, false},
      {{"--proto"}, false},
      {{"--proto", "uci"}, false},
      {{"--proto", "cecp", "--proto", "x"}, false},
      {{"--proto", "x", "--proto", "cecp"}, true},
  };
  for (const Case& c : cases) {
    const ScriptRun run = run_script(pellmora_path(), c.args, script({"uci", "ping 1"}));
    const std::vector<std::string> expected = c.cecp ? std::vector<std::string>{"pong 1"} : uci_answer("pellmora");
    EXPECT_EQ(run.lines, expected) << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

TEST(Switches, NoArgumentsGiveUciNoiseMovesAndTheDefaultDelay) {
  std::string input = "uci\n";
  for (int i = 0; i < 10; ++i) input += "position startpos\ngo\n";
  const ScriptRun run = run_script(pellmora_path(), {}, input);
  ASSERT_EQ(run.lines.size(), 24u);
  EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + 4), uci_answer("pellmora"));
  bool any_noise = false;
  for (std::size_t at = 4; at < run.lines.size(); at += 2) {
    const std::vector<std::string> w = split_words(run.lines[at]);
    ASSERT_EQ(w.size(), 12u) << run.lines[at];
    EXPECT_EQ(w[9], "5") << run.lines[at];  // the time field is the configured delay
    any_noise = any_noise || w[5] != "0";   // not random mode, which scores 0
  }
  EXPECT_TRUE(any_noise);
  EXPECT_EQ(run.exit_code, 0);
}

// "genfens 3" without a seed word draws from the --seed value, so its lines show the seed.
TEST(Switches, SeedReadsDecimalDigitsWithOptionalPlusAndFallsBackTo42) {
  const auto positions = [](std::vector<std::string> args) {
    return run_script(pellmora_path(), args, script({"genfens 3"})).lines;
  };
  const std::vector<std::string> twelve = positions({"--seed", "12"});
  const std::vector<std::string> forty_two = positions({});
  ASSERT_EQ(twelve.size(), 3u);
  EXPECT_NE(twelve, forty_two);
  EXPECT_EQ(positions({"--seed", "42"}), forty_two);
  for (const char* same : {"+12", "0012", "+000000000000000000000012"})
    EXPECT_EQ(positions({"--seed", same}), twelve) << same;
  for (const char* bad : {"-1", "+", "++12", "1e3", "12 ", " 12", "1.0", "18446744073709551616", "", "x12"})
    EXPECT_EQ(positions({"--seed", "12", "--seed", bad}), forty_two) << "'" << bad << "'";
  EXPECT_EQ(positions({"--seed"}), forty_two);
  EXPECT_EQ(run_script(pellmora_path(), {"--seed", "18446744073709551615"}, script({"genfens 3"})).lines,
            run_script(pellmora_path(), {}, script({"genfens 3 seed 18446744073709551615"})).lines);
}

}  // namespace
}  // namespace thandrosil::testing
