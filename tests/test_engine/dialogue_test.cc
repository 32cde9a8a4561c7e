// The process side of pellmora shared by both protocols: reading command
// lines, ending on input end or bad input, and exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/test_engine/engine_pipe.h"

namespace thandrosil::testing {
namespace {

TEST(Dialogue, EmptyInputWritesNothingAndExitsZero) {
  for (const char* proto : {"uci", "cecp"}) {
    const ScriptRun run = run_script(pellmora_path(), {"--proto", proto}, "");
    EXPECT_TRUE(run.lines.empty()) << proto;
    EXPECT_EQ(run.exit_code, 0) << proto;
    EXPECT_EQ(run.error_text, "") << proto;
  }
}

TEST(Dialogue, LinesAreTrimmedSplitAndMatchedCaseSensitively) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {" \t \n\t\nisready\n", {"readyok"}},            // blank lines are ignored
      {"UCI\nIsReady\nQuit\nisready\n", {"readyok"}},  // other letter cases are unknown words
      {"\t isready \t\r\n", {"readyok"}},              // white space and a carriage return around it
      {"isready", {"readyok"}},                        // a last line without a line end counts
      {"isready\r\nisready\r\n", {"readyok", "readyok"}},
      {"\u3000isready\u00a0\n", {"readyok"}},             // Unicode white space at both ends
      {"isreadyx\nfoo bar\nisready now\n", {"readyok"}},  // unknown commands are ignored
      {"quit\nisready\n", {}},                            // quit ends at once
  };
  for (const Case& c : cases) {
    const ScriptRun run = run_script(pellmora_path(), {}, c.input);
    EXPECT_EQ(run.lines, c.lines) << c.input;
    EXPECT_EQ(run.exit_code, 0) << c.input;
  }
}

TEST(Dialogue, InvalidUtf8EndsTheDialogueLikeEndOfInput) {
  for (const char* proto : {"uci", "cecp"}) {
    // Input stays open, so only the bad line can end the process.
    const ScriptRun run = run_script(pellmora_path(), {"--proto", proto},
                                     "ping 1\nisready\n\xff\xfe\nisready\nping 2\n", kPatience, true);
    const std::vector<std::string> expected =
        std::string(proto) == "uci" ? std::vector<std::string>{"readyok"} : std::vector<std::string>{"pong 1"};
    EXPECT_EQ(run.lines, expected) << proto;
    EXPECT_EQ(run.exit_code, 0) << proto;
  }
}

// Standard input is a folder, so the first read fails (EISDIR): that ends the
// dialogue with exit code 0, like the end of input.
TEST(Dialogue, InputReadFailureExitsZero) {
  for (const char* proto : {"uci", "cecp"}) {
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string path = pellmora_path();
    std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>("--proto"), const_cast<char*>(proto),
                               nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    const bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) != 0; });
    if (!ended) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << proto << ": still running after a failed read";
    }
    ASSERT_TRUE(WIFEXITED(status)) << proto;
    EXPECT_EQ(WEXITSTATUS(status), 0) << proto;
  }
}

// A starter may hand over pipes whose ends are non-blocking: the engine still
// waits for its input and for room in its output instead of ending.
TEST(Dialogue, NonBlockingPipesAreWaitedOn) {
  ::signal(SIGPIPE, SIG_IGN);  // an engine that ended early must fail our write, not end us
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(in[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
  posix_spawn_file_actions_t actions;
  ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string path = pellmora_path();
  std::vector<char*> argv = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);

  // The engine finds its input empty first, then fills its output pipe
  // (2000 positions are far more than a pipe holds) while nobody reads.
  std::this_thread::sleep_for(milliseconds(200));
  const std::string input = "isready\ngenfens 2000\n";
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  std::this_thread::sleep_for(milliseconds(300));
  ::close(in[1]);

  std::string output;
  const Clock::time_point deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(output.rfind("readyok\n", 0), 0u) << output.substr(0, 200);
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2001);
}

TEST(Dialogue, ClosedStandardOutputExitsWith101AndADiagnostic) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Case> cases = {{{"bench"}, ""}, {{}, "uci\n"}, {{"--proto", "cecp"}, "protover 2\n"}};
  for (const Case& c : cases) {
    std::optional<PipedProgram> p = PipedProgram::start(pellmora_path(), c.args, /*output_closed=*/true);
    ASSERT_TRUE(p);
    p->send_raw(c.input, Clock::now() + kPatience);
    EXPECT_EQ(p->wait_exit(kPatience), 101) << c.input;
    EXPECT_NE(p->error_text().find("cannot write standard output"), std::string::npos) << p->error_text();
  }
}

}  // namespace
}  // namespace thandrosil::testing
