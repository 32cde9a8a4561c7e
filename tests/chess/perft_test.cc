// The perft program, run as a real process.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace {

using thandrosil::testing::read_file;

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class PerftProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = thandrosil::testing::built_program("perft");
    // A skip in SetUp also keeps the test body from running, so a build without perft reports
    // skips, not failures.
    if (!std::filesystem::exists(program_)) GTEST_SKIP() << "perft is not built";
  }

  // Runs perft with the arguments (already quoted for the shell).
  ProgramRun run(const std::string& arguments) {
    // Both output files live in this folder, so it must stay in scope until they have been read.
    const thandrosil::testing::TempFolder dir;
    const auto out = dir / "out.txt";
    const auto err = dir / "err.txt";
    const std::string command = program_.string() + " " + arguments + " > " + out.string() + " 2> " + err.string();
    const int status = std::system(command.c_str());
    ProgramRun result;
    // std::system returns a wait status that has to be unpacked; anything but a normal exit
    // becomes -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
  }

  std::filesystem::path program_;
};

// Returns the last line that has text, without its newline: "a\nbc\n\n" gives "bc". Empty text, or
// text of newlines only, gives an empty string.
std::string last_line(const std::string& text) {
  const auto end = text.find_last_not_of('\n');
  const auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST_F(PerftProgramTest, CountsAndDivides) {
  const ProgramRun plain = run("3 startpos");
  EXPECT_EQ(plain.exit_code, 0);
  // Only the node count and the unit are compared, since the speed differs between runs.
  EXPECT_TRUE(last_line(plain.out).starts_with("8902 nodes ")) << plain.out;
  EXPECT_TRUE(last_line(plain.out).ends_with(" nps")) << plain.out;

  const ProgramRun divided = run("2 startpos --divide");
  EXPECT_EQ(divided.exit_code, 0);
  EXPECT_NE(divided.out.find("e2e4: 20\n"), std::string::npos) << divided.out;
  EXPECT_NE(divided.out.find("g1f3: 20\n"), std::string::npos);
  EXPECT_TRUE(last_line(divided.out).starts_with("400 nodes ")) << divided.out;
  // White has 20 first moves with 20 replies each: 20 divide lines and the 400 total make 21
  // newlines.
  EXPECT_EQ(std::count(divided.out.begin(), divided.out.end(), '\n'), 21);
}

TEST_F(PerftProgramTest, CastlingTextsFollowTheVariant) {
  // The single quotes keep the FEN one argument; the shell would split it at its spaces.
  const std::string fen = "'r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1'";
  const ProgramRun standard = run("1 " + fen + " --divide");
  EXPECT_NE(standard.out.find("e1g1: 1\n"), std::string::npos) << standard.out;
  EXPECT_NE(standard.out.find("e1c1: 1\n"), std::string::npos);
  const ProgramRun c960 = run("--chess960 1 " + fen + " --divide");
  EXPECT_NE(c960.out.find("e1h1: 1\n"), std::string::npos) << c960.out;
  EXPECT_NE(c960.out.find("e1a1: 1\n"), std::string::npos);
  // 10 moves of the a1 rook, 9 of the h1 rook, 5 king steps and 2 castlings make 26.
  EXPECT_EQ(last_line(c960.out).substr(0, 9), "26 nodes ");
}

TEST_F(PerftProgramTest, ErrorsExitWithTwo) {
  // Missing arguments, a bad depth, a bad FEN, an unknown option and one argument too many must
  // all leave standard output empty.
  const std::string cases[] = {
      "", "3", "x startpos", "-1 startpos", "3 'not a fen'", "3 startpos --bogus", "3 startpos extra"};
  for (const std::string& arguments : cases) {
    const ProgramRun r = run(arguments);
    EXPECT_EQ(r.exit_code, 2) << arguments;
    EXPECT_TRUE(r.out.empty()) << arguments;
    EXPECT_FALSE(r.err.empty()) << arguments;
  }
  EXPECT_NE(run("3 'not a fen'").err.find("chess error: bad FEN 'not a fen'"), std::string::npos);
}

}  // namespace
