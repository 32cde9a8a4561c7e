// A program's children, and the helpers in their groups, end with it however
// it ends, also when the thread that started them ended long before; what it
// launched detached stays. The program is the child_starter fake.
#include "core/platform/child_keeper.h"

#include <signal.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/decimal.h"
#include "core/platform/process.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"

namespace thandrosil::platform {
namespace {

using testing::ProcessMark;

// One line of the pipe without its newline; none at the end of the stream.
std::optional<std::string> keeper_test_line(const Fd& fd) {
  std::string line;
  char c;
  while (true) {
    auto n = read_some(fd, &c, 1);
    if (!n || *n == 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line.push_back(c);
  }
}

std::string keeper_test_rest(const Fd& fd) {
  std::string text;
  while (std::optional<std::string> line = keeper_test_line(fd)) text += *line + "\n";
  return text;
}

int keeper_test_pid(const std::string& text) {
  return static_cast<int>(parse_decimal_u64(text).value_or(0));
}

TEST(ChildKeeperTest, ChildrenAndTheirGroupsEndWithTheProgramHoweverItEnds) {
  struct Ending {
    const char* how;
    bool killed;  // SIGKILL from us instead of a line on its standard input
  };
  for (const Ending ending : {Ending{"return", false}, Ending{"exit", false}, Ending{"_exit", false},
                              Ending{"abort", false}, Ending{"wait", true}}) {
    SCOPED_TRACE(ending.how);
    const testing::TempFolder folder;
    const std::filesystem::path pid_file = folder / "detached.pid";
    auto program = spawn_child(
        SpawnRequest{testing::built_program("child_starter"), {ending.how, pid_file.string()}, {}, std::nullopt});
    ASSERT_TRUE(program) << program.error().to_string();
    const int program_pid = program->process.pid();

    std::vector<int> groups;
    int helper = 0;
    while (true) {
      std::optional<std::string> line = keeper_test_line(program->stdout_pipe);
      ASSERT_TRUE(line) << keeper_test_rest(program->stderr_pipe);
      if (*line == "ready") break;
      if (line->rfind("group ", 0) == 0) groups.push_back(keeper_test_pid(line->substr(6)));
      if (line->rfind("helper ", 0) == 0) helper = keeper_test_pid(line->substr(7));
    }
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_GT(helper, 0);
    // The thread that started them has ended, and they run on.
    std::this_thread::sleep_for(testing::kQuietPeriod);
    for (int pid : {groups[0], groups[1], helper}) {
      std::optional<ProcessMark> mark = testing::mark_process(pid);
      ASSERT_TRUE(mark && !testing::process_ended(*mark)) << "pid " << pid << " ended with its starter thread";
    }

    std::string detached_text;
    ASSERT_TRUE(testing::wait_until([&] {
      detached_text = testing::read_file(pid_file);
      return !detached_text.empty();
    }));
    const std::optional<ProcessMark> detached = testing::mark_process(keeper_test_pid(detached_text.substr(0, detached_text.find('\n'))));
    ASSERT_TRUE(detached);

    // Everything that must end: every child of the program but the detached
    // one (the piped children and whatever the program ends them with), and
    // every member of the piped children's groups.
    std::vector<ProcessMark> must_end;
    auto add = [&](int pid) {
      if (std::optional<ProcessMark> mark = testing::mark_process(pid)) must_end.push_back(*mark);
    };
    for (int child : testing::children_of(program_pid)) {
      if (child != detached->pid) add(child);
    }
    for (int group : groups) {
      for (int member : testing::group_members(group)) add(member);
    }

    if (ending.killed) {
      ASSERT_EQ(::kill(program_pid, SIGKILL), 0);
    } else {
      ASSERT_TRUE(write_all(program->stdin_pipe, "go\n"));
    }
    ASSERT_TRUE(program->process.wait_for(testing::kPatience));
    if (!ending.killed && std::string(ending.how) != "abort") {
      EXPECT_EQ(program->process.exit_code(), 0) << keeper_test_rest(program->stderr_pipe);
    }
    for (const ProcessMark& mark : must_end) {
      EXPECT_TRUE(testing::wait_until([&] { return testing::process_ended(mark); })) << "pid " << mark.pid << " runs on";
    }
    for (int group : groups) {
      EXPECT_TRUE(testing::wait_until([&] { return testing::group_members(group).empty(); }))
          << "group " << group << " runs on";
    }
    // Nothing is left that could still end it: a detached launch stays.
    EXPECT_FALSE(testing::process_ended(*detached));
    ::kill(detached->pid, SIGKILL);
  }
}

}  // namespace
}  // namespace thandrosil::platform
