// A program's children, and the helpers in their groups, end with it however
// it ends, also when the thread that started them ended long before; what it
// launched detached stays. The program is the child_starter fake.
#include "core/platform/child_keeper.h"

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/decimal.h"
#include "core/platform/process.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"

namespace thandrosil::platform {
namespace {

// The fields of /proc/<pid>/stat this test reads.
struct ProcessInfo {
  char state = '?';  // 'Z' for a zombie
  int parent = 0;
  int group = 0;
  std::uint64_t start_time = 0;  // in clock ticks since boot
};

std::optional<ProcessInfo> process_info(int pid) {
  std::string text;
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    text.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception&) {
    return std::nullopt;  // it ended between the open and the read ("No such process")
  }
  // The name in parentheses may hold spaces and parentheses: read after the last ')'.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 > text.size()) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 2));
  ProcessInfo stat;
  std::string skip;
  fields >> stat.state >> stat.parent >> stat.group;
  // Fields 6 to 21 lie between the group (5) and the start time (22).
  for (int field = 6; field <= 21; ++field) fields >> skip;
  fields >> stat.start_time;
  if (!fields) return std::nullopt;
  return stat;
}

// A process marked by its number and its start time, so that a number given
// to a new process meanwhile is never taken for the old one still running.
struct ProcessMark {
  int pid = 0;
  std::uint64_t start_time = 0;
};

std::optional<ProcessMark> mark_process(int pid) {
  const std::optional<ProcessInfo> stat = process_info(pid);
  if (!stat) return std::nullopt;
  return ProcessMark{pid, stat->start_time};
}

// Gone, a zombie (killed, waiting for whoever adopted it), or its number now
// names another process.
bool has_ended(const ProcessMark& mark) {
  const std::optional<ProcessInfo> stat = process_info(mark.pid);
  return !stat || stat->state == 'Z' || stat->start_time != mark.start_time;
}

// Every process of the system that is not a zombie and passes `keep`.
template <typename Keep>
std::vector<int> live_processes(Keep keep) {
  std::vector<int> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    const std::optional<ProcessInfo> stat = process_info(pid);
    if (stat && stat->state != 'Z' && keep(pid, *stat)) out.push_back(pid);
  }
  return out;
}

// The running children of a process.
std::vector<int> children_of(int parent) {
  return live_processes([parent](int, const ProcessInfo& stat) { return stat.parent == parent; });
}

// The running members of a process group.
std::vector<int> group_members(int group) {
  return live_processes([group](int, const ProcessInfo& stat) { return stat.group == group; });
}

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

int keeper_test_pid(const std::string& text) { return static_cast<int>(parse_decimal_u64(text).value_or(0)); }

// The process that ends a program's children: it is named "child-keeper" in
// its arguments and reads from a pipe whose other end the program holds.
std::optional<ProcessMark> keeper_of(int program) {
  std::set<std::filesystem::path> pipes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(program) + "/fd", error)) {
    std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().rfind("pipe:", 0) == 0) pipes.insert(target);
  }
  std::vector<int> keepers = live_processes([&](int pid, const ProcessInfo&) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string arguments = testing::read_file(proc + "/cmdline");
    std::error_code unreadable;
    return arguments.find(std::string("\0child-keeper\0", 14)) != std::string::npos &&
           pipes.count(std::filesystem::read_symlink(proc + "/fd/0", unreadable)) > 0;
  });
  if (keepers.size() != 1) return std::nullopt;
  return mark_process(keepers.front());
}

// The child_starter program, run until its children run.
class StartedProgram {
 public:
  // Starts it, leaving the way `how` says, and reads what it started. A
  // failure is a test failure, and `started()` is false.
  explicit StartedProgram(const char* how) {
    auto spawned = spawn_child(SpawnRequest{
        testing::built_program("child_starter"), {how, (folder_ / "detached.pid").string()}, {}, std::nullopt});
    EXPECT_TRUE(spawned) << (spawned ? "" : spawned.error().to_string());
    if (!spawned) return;
    program_ = std::move(*spawned);
    if (!read_until_ready()) return;
    EXPECT_EQ(groups_.size(), 2u);
    EXPECT_GT(helper_, 0);
    std::string text;
    EXPECT_TRUE(testing::wait_until([&] {
      text = testing::read_file(folder_ / "detached.pid");
      return !text.empty();
    }));
    detached_ = mark_process(keeper_test_pid(text.substr(0, text.find('\n'))));
    EXPECT_TRUE(detached_);
    started_ = groups_.size() == 2 && helper_ > 0 && detached_;
  }
  ~StartedProgram() {
    program_.process.kill_group_and_reap();
    if (detached_) ::kill(detached_->pid, SIGKILL);
  }

  bool started() const { return started_; }
  int pid() const { return program_.process.pid(); }
  const std::vector<int>& groups() const { return groups_; }
  int helper() const { return helper_; }
  const ProcessMark& detached() const { return *detached_; }

  // Sends a line to its standard input.
  bool tell(const std::string& line) { return write_all(program_.stdin_pipe, line + "\n").has_value(); }

  // Reads "group" and "helper" lines until "ready"; false when it ended first.
  bool read_until_ready() {
    while (true) {
      std::optional<std::string> line = keeper_test_line(program_.stdout_pipe);
      if (!line) {
        ADD_FAILURE() << "child_starter ended early: " << keeper_test_rest(program_.stderr_pipe);
        return false;
      }
      if (*line == "ready") return true;
      if (line->rfind("group ", 0) == 0) groups_.push_back(keeper_test_pid(line->substr(6)));
      if (line->rfind("helper ", 0) == 0) helper_ = keeper_test_pid(line->substr(7));
    }
  }

  // Waits for it to end; its exit code, none when a signal ended it.
  std::optional<int> wait() {
    EXPECT_TRUE(program_.process.wait_for(testing::kPatience));
    return program_.process.exit_code();
  }

  std::string errors() { return keeper_test_rest(program_.stderr_pipe); }

  // Waits until none of its piped children's groups has a member left.
  void expect_groups_end() {
    for (int group : groups_) {
      EXPECT_TRUE(testing::wait_until([&] { return group_members(group).empty(); })) << "group " << group << " runs on";
    }
  }

 private:
  const testing::TempFolder folder_;
  SpawnedChild program_;
  std::vector<int> groups_;
  int helper_ = 0;
  std::optional<ProcessMark> detached_;
  bool started_ = false;
};

void expect_ended(const ProcessMark& mark) {
  EXPECT_TRUE(testing::wait_until([&] { return has_ended(mark); })) << "pid " << mark.pid << " runs on";
}

TEST(ChildKeeperTest, ChildrenAndTheirGroupsEndWithTheProgramHoweverItEnds) {
  struct Ending {
    const char* how;
    bool killed;  // SIGKILL from us instead of a line on its standard input
  };
  for (const Ending ending : {Ending{"return", false}, Ending{"exit", false}, Ending{"_exit", false},
                              Ending{"abort", false}, Ending{"wait", true}}) {
    SCOPED_TRACE(ending.how);
    StartedProgram program(ending.how);
    ASSERT_TRUE(program.started());

    // The thread that started them has ended, and they run on.
    std::this_thread::sleep_for(testing::kQuietPeriod);
    for (int pid : {program.groups()[0], program.groups()[1], program.helper()}) {
      std::optional<ProcessMark> mark = mark_process(pid);
      ASSERT_TRUE(mark && !has_ended(*mark)) << "pid " << pid << " ended with its starter thread";
    }

    // Everything that must end: every child of the program but the detached
    // one, every member of the piped children's groups, and the keeper.
    std::vector<ProcessMark> must_end;
    auto add = [&](int pid) {
      if (std::optional<ProcessMark> mark = mark_process(pid)) must_end.push_back(*mark);
    };
    for (int child : children_of(program.pid())) {
      if (child != program.detached().pid) add(child);
    }
    for (int group : program.groups()) {
      for (int member : group_members(group)) add(member);
    }
    const std::optional<ProcessMark> keeper = keeper_of(program.pid());
    ASSERT_TRUE(keeper);
    must_end.push_back(*keeper);

    if (ending.killed) {
      ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
    } else {
      ASSERT_TRUE(program.tell("go"));
    }
    const std::optional<int> code = program.wait();
    if (!ending.killed && std::string(ending.how) != "abort") {
      EXPECT_EQ(code, 0) << program.errors();
    }
    for (const ProcessMark& mark : must_end) expect_ended(mark);
    program.expect_groups_end();
    // Nothing is left that could still end it: a detached launch stays.
    EXPECT_FALSE(has_ended(program.detached()));
  }
}

TEST(ChildKeeperTest, AKeeperKilledFromOutsideIsReplacedAndTakesOverEveryGroup) {
  StartedProgram program("wait");
  ASSERT_TRUE(program.started());
  const std::optional<ProcessMark> first = keeper_of(program.pid());
  ASSERT_TRUE(first);
  ASSERT_EQ(::kill(first->pid, SIGKILL), 0);
  expect_ended(*first);

  // The next start brings a successor, which holds the earlier groups too.
  ASSERT_TRUE(program.tell("more"));
  ASSERT_TRUE(program.read_until_ready());
  ASSERT_EQ(program.groups().size(), 3u);
  const std::optional<ProcessMark> successor = keeper_of(program.pid());
  ASSERT_TRUE(successor);
  std::optional<ProcessMark> helper = mark_process(program.helper());
  ASSERT_TRUE(helper);

  ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
  EXPECT_EQ(program.wait(), std::nullopt);
  program.expect_groups_end();
  expect_ended(*helper);
  expect_ended(*successor);
}

}  // namespace
}  // namespace thandrosil::platform
