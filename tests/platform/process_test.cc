/*
 * Checks child processes from start to reap: their pipes, environment, process group, way of
 * ending, peak memory, priority and processor mask, and the append-only file beside them. Most
 * tests run a small shell script through `spawn_shell`, talk to it over its pipes, then wait for
 * it or kill its group. The state of a process is read from /proc, independent of the code under
 * test. A child must be reaped before its exit code, signal or peak memory can be asked for.
 */
#include "core/platform/process.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace thandrosil::platform {
namespace {

using namespace std::chrono_literals;

// One field of /proc/<pid>/status ("State", "SigIgn", ...), empty when absent.
std::string status_field(int pid, const std::string& key, const std::string& task = "") {
  std::string path = "/proc/" + std::to_string(pid) + (task.empty() ? "" : "/task/" + task) + "/status";
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The added colon stops a key from matching a longer one, as `Cpus_allowed` would match
    // `Cpus_allowed_list`.
    if (line.rfind(key + ":", 0) == 0) {
      auto value = line.substr(key.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return "";
}

// A zombie still has its /proc entry, so this turns false only once the process has been reaped.
bool process_exists(int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Reads from the pipe until `want` bytes arrived or the stream ended.
std::string read_until_size(const Fd& fd, std::size_t want) {
  std::string got;
  char buffer[256];
  while (got.size() < want) {
    // Asks for a full buffer whatever `want` is, so the result can be longer than `want`.
    auto n = read_some(fd, buffer, sizeof buffer);
    // An error ends the loop like the end of the stream does, and the caller gets what had
    // arrived.
    if (!n || *n == 0) break;
    got.append(buffer, *n);
  }
  return got;
}

// The largest size is never reached, so this reads until the stream ends. That needs every holder
// of the write end to be gone, a background process of the script included.
std::string read_to_end(const Fd& fd) { return read_until_size(fd, static_cast<std::size_t>(-1)); }

SpawnedChild spawn_shell(const std::string& script) {
  auto child = spawn_child(SpawnRequest{"sh", {"-c", script}, {}, std::nullopt});
  if (!child) {
    // The ASSERT macros need a function returning void, so the failure is recorded and an empty
    // child is handed back.
    ADD_FAILURE() << child.error().io_error().text();
    return {};
  }
  return std::move(child).value();
}

TEST(ProcessTest, PipesCarryLinesBothWays) {
  auto child = spawn_shell("read line; echo \"got $line\"; echo oops >&2");
  ASSERT_TRUE(write_all(child.stdin_pipe, "hello\n"));
  EXPECT_EQ(read_to_end(child.stdout_pipe), "got hello\n");
  EXPECT_EQ(read_to_end(child.stderr_pipe), "oops\n");
  EXPECT_TRUE(child.process.wait_for(testing::kPatience));
  // A successful wait also collects the child; no separate reap is needed.
  EXPECT_TRUE(child.process.reaped());
}

// What `wait_readable` said, as a word.
std::string poll_once(const Fd& fd, std::chrono::nanoseconds timeout) {
  auto readable = wait_readable(fd, timeout);
  if (!readable) return readable.error().to_string();
  return *readable ? "readable" : "quiet";
}

TEST(ProcessTest, NonBlockingPipeIsPolledAndReadAsBytesCome) {
  // The child answers only what it is sent, so before that nothing is there.
  auto first = spawn_shell("read line; echo \"got $line\"; sleep 30");
  auto second = spawn_shell("read line; echo \"got $line\"");
  for (SpawnedChild* child : {&first, &second}) ASSERT_TRUE(set_nonblocking(child->stdout_pipe));
  char buffer[64];
  // Three answers have to be kept apart: a failed result is an error, an empty optional means
  // nothing there yet, and a count of 0 means the end of the stream.
  auto nothing = read_available(first.stdout_pipe, buffer, sizeof buffer);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(poll_once(first.stdout_pipe, 10ms), "quiet");

  // Only the child that was sent a line becomes readable.
  const Fd* both[] = {&first.stdout_pipe, &second.stdout_pipe};
  // Both start as true, so the wait must clear the flag of the quiet pipe as well as set the
  // other.
  bool ready[2] = {true, true};
  ASSERT_TRUE(write_all(second.stdin_pipe, "b\n"));
  ASSERT_TRUE(wait_any_readable(both, ready, testing::kPatience));
  EXPECT_FALSE(ready[0]);
  EXPECT_TRUE(ready[1]);
  auto got = read_available(second.stdout_pipe, buffer, sizeof buffer);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(std::string_view(buffer, **got), "got b\n");
  // Its end is readable too, and reads as 0.
  EXPECT_EQ(poll_once(second.stdout_pipe, testing::kPatience), "readable");
  auto end = read_available(second.stdout_pipe, buffer, sizeof buffer);
  ASSERT_TRUE(end && *end);
  EXPECT_EQ(**end, 0u);

  ASSERT_TRUE(write_all(first.stdin_pipe, "a\n"));
  EXPECT_EQ(poll_once(first.stdout_pipe, testing::kPatience), "readable");
  EXPECT_EQ(read_until_size(first.stdout_pipe, 6), "got a\n");
  // This child still has its long sleep ahead, so it is killed instead of waited for.
  first.process.kill_group_and_reap();
  second.process.kill_group_and_reap();
}

TEST(ProcessTest, NullInputGivesTheChildTheNullDevice) {
  // `cat` ends at once on the null device. On an open pipe it would wait for input and `end` would
  // never be printed.
  SpawnRequest request{"sh", {"-c", "readlink /proc/self/fd/0; cat; echo end"}, {}, std::nullopt};
  request.null_input = true;
  auto child = spawn_child(request);
  ASSERT_TRUE(child) << child.error().io_error().text();
  EXPECT_FALSE(child->stdin_pipe.is_open());
  EXPECT_EQ(read_to_end(child->stdout_pipe), "/dev/null\nend\n");
  EXPECT_TRUE(child->process.wait_for(testing::kPatience));
}

TEST(ProcessTest, MissingProgramFailsWithTheExecError) {
  // The failure happens in exec, yet it must come back from the spawn call itself, not as a child
  // that ends early.
  auto child = spawn_child(SpawnRequest{"/nonexistent/engine", {}, {}, std::nullopt});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().io_error().text(), "No such file or directory (os error 2)");
  // A name without a slash is looked up along PATH, and finding it nowhere gives the same ENOENT.
  auto bare = spawn_child(SpawnRequest{"no-such-program-here", {}, {}, std::nullopt});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().io_error().os_code, 2);
}

TEST(ProcessTest, EnvironmentIsInheritedWithAddedVariablesAndFolderApplies) {
  auto dir = std::filesystem::temp_directory_path();
  // `B` is given twice and the later value wins. `HOME` is not in the list, so its value can only
  // come from this process.
  auto child = spawn_child(
      SpawnRequest{"sh", {"-c", "echo \"$A|$B|$HOME|$(pwd)\""}, {{"A", "one"}, {"B", "x"}, {"B", "two"}}, dir});
  ASSERT_TRUE(child);
  // An unset HOME is taken as empty, which is also what the shell expands it to.
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  EXPECT_EQ(read_to_end(child->stdout_pipe), "one|two|" + home + "|" + dir.string() + "\n");
  child->process.kill_group_and_reap();
}

TEST(ProcessTest, ChildRunsInItsOwnGroupWithDefaultSigpipe) {
  // With `exec` the shell becomes `sleep`, so the pid looked at below is that of the program
  // itself.
  auto child = spawn_shell("exec sleep 30");
  const int pid = child.process.pid();
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The second field is the program name in brackets and may itself hold blanks or brackets.
  // Counting therefore starts after the last bracket, where state, parent and group follow.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string state, ppid, pgrp;
  fields >> state >> ppid >> pgrp;
  // A group number equal to its own pid makes the child the leader of a new group, which is what
  // lets a group kill spare this process.
  EXPECT_EQ(pgrp, std::to_string(pid));
  // SIGPIPE (13) is ignored here but must not be ignored in the child.
  const std::string ignored = status_field(pid, "SigIgn");
  ASSERT_FALSE(ignored.empty());
  // Signal n is bit n - 1 of the mask, so 13 is tested with bit 12.
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << 12), 0u);
  child.process.kill_group_and_reap();
  EXPECT_FALSE(process_exists(pid));
}

TEST(ProcessTest, GroupKillEndsGrandchildrenToo) {
  // `$!` is the pid of the background sleep, and `wait` keeps the shell alive so that both are
  // running when the kill comes.
  auto child = spawn_shell("sleep 30 & echo $!; wait");
  std::string line = read_until_size(child.stdout_pipe, 1);
  while (line.back() != '\n') line += read_until_size(child.stdout_pipe, 1);
  const int grandchild = std::stoi(line);
  ASSERT_TRUE(process_exists(grandchild));
  child.process.kill_group_and_reap();
  EXPECT_FALSE(child.process.is_running());
  // The grandchild is an orphan now; whoever adopts it reaps it, but it must not run.
  testing::wait_until([&] {
    // The outcome of this wait is not used; the state is read again below so that a failure can
    // show it.
    const std::string state = status_field(grandchild, "State");
    return state.empty() || state[0] == 'Z';
  });
  const std::string state = status_field(grandchild, "State");
  EXPECT_TRUE(state.empty() || state.rfind("Z", 0) == 0) << state;
}

// Whether the process is gone or a zombie (killed, waiting for its new parent).
bool process_ended(int pid) {
  const std::string state = status_field(pid, "State");
  return state.empty() || state[0] == 'Z';
}

TEST(ProcessTest, ChildThatEndsFirstTakesItsGroupWithIt) {
  // The child leaves a helper behind that holds its output, then ends. However
  // its end is noticed, the helper must not outlive it.
  enum class Noticed { ByWaiting, ByTesting, ByStopping };
  for (Noticed noticed : {Noticed::ByWaiting, Noticed::ByTesting, Noticed::ByStopping}) {
    SCOPED_TRACE(static_cast<int>(noticed));
    // The helper inherits the output pipe and holds it for 300 seconds. Reading to the end would
    // hang, so only the first line is read.
    auto child = spawn_shell("sleep 300 & echo $!; exit 0");
    std::string line = read_until_size(child.stdout_pipe, 1);
    while (!line.empty() && line.back() != '\n') line += read_until_size(child.stdout_pipe, 1);
    // `stoi` throws on an empty string, which would hide the real cause.
    ASSERT_FALSE(line.empty());
    const int helper = std::stoi(line);
    const int pid = child.process.pid();
    switch (noticed) {
      case Noticed::ByWaiting:
        EXPECT_TRUE(child.process.wait_for(30s));
        break;
      case Noticed::ByTesting:
        // Asking whether the child runs is enough to collect it once it has ended, and that too
        // must end the helper.
        EXPECT_TRUE(testing::wait_until([&] { return !child.process.is_running(); }));
        break;
      case Noticed::ByStopping:
        // Ended but not reaped yet: a zombie.
        ASSERT_TRUE(testing::wait_until([&] { return status_field(pid, "State").rfind("Z", 0) == 0; }));
        child.process.kill_group_and_reap();
        break;
    }
    EXPECT_TRUE(child.process.reaped());
    // In the third case the kill hits a zombie, whose exit status is already settled, so code 0
    // must survive it.
    EXPECT_EQ(child.process.exit_code(), 0);
    // Polled, because a killed process takes a moment to go. The child itself was reaped already,
    // so its entry can be checked straight after.
    EXPECT_TRUE(testing::wait_until([&] { return process_ended(helper); })) << "helper " << helper << " still runs";
    EXPECT_FALSE(process_exists(pid));
  }
}

TEST(ProcessTest, AnExitAndADeathBySignalAreToldApart) {
  struct Case {
    const char* script;
    std::optional<int> code;
    std::optional<int> signal;
  };
  // `$$` is the shell's own pid, so the script kills itself. Exactly one of code and signal is set
  // in each case.
  const Case cases[] = {
      {"exit 3", 3, std::nullopt}, {"kill -TERM $$", std::nullopt, 15}, {"kill -KILL $$", std::nullopt, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = spawn_shell(c.script);
    EXPECT_EQ(child.process.exit_signal(), std::nullopt) << "not before the reap";
    ASSERT_TRUE(child.process.wait_for(testing::kPatience));
    EXPECT_EQ(child.process.exit_code(), c.code);
    EXPECT_EQ(child.process.exit_signal(), c.signal);
  }
}

TEST(ProcessTest, EndedChildIsReapedOnceAndNeverSignalled) {
  auto child = spawn_shell("exit 3");
  EXPECT_FALSE(child.process.wait_for(0ms));  // a zero wait does not even look
  EXPECT_TRUE(child.process.wait_for(testing::kPatience));
  EXPECT_TRUE(child.process.reaped());
  EXPECT_FALSE(child.process.is_running());
  child.process.kill_group_and_reap();  // nothing to do, and no signal to a stale pid
  EXPECT_FALSE(child.process.is_running());
}

TEST(ProcessTest, AReapedChildTellsItsPeakMemoryWhetherItExitedOrWasKilled) {
  auto small = spawn_shell("exit 0");
  ASSERT_TRUE(small.process.wait_for(testing::kPatience));
  ASSERT_TRUE(small.process.peak_rss_kib().has_value());
  EXPECT_GT(*small.process.peak_rss_kib(), 0u);

  // Linux counts in a child's peak the copy of this program it was before its
  // exec, so the big child holds 64 MiB more than this program ever did.
  const std::uint64_t own_peak_kib = std::stoull(status_field(::getpid(), "VmHWM"));
  // Counted in KiB: an own peak of 20000 gives 20000 + 65536 = 85536, more than the copied start
  // could account for.
  const std::uint64_t hold_kib = own_peak_kib + 64 * 1024;
  EXPECT_LT(*small.process.peak_rss_kib(), hold_kib);
  // Repeating a byte writes to every page, so the memory is really resident and not just reserved.
  // `ready` is printed only after that, so the kill below cannot come too early.
  auto big = spawn_child(
      SpawnRequest{"python3",
                   {"-c", "import sys,time\nb=b'a'*int(sys.argv[1])\nprint('ready',flush=True)\ntime.sleep(600)",
                    std::to_string(hold_kib * 1024)},
                   {},
                   std::nullopt});
  ASSERT_TRUE(big);
  EXPECT_EQ(read_until_size(big->stdout_pipe, 6), "ready\n");
  // The peak comes with the reap, so a running child has none yet.
  EXPECT_FALSE(big->process.peak_rss_kib().has_value());
  big->process.kill_group_and_reap();
  ASSERT_TRUE(big->process.peak_rss_kib().has_value());
  // At least, not equal: the interpreter needs memory of its own on top.
  EXPECT_GE(*big->process.peak_rss_kib(), hold_kib);
}

TEST(ProcessTest, PipesAreCloseOnExecSoSiblingsDoNotHoldThem) {
  // If the second child inherited the first child's stdin writer, cat would
  // never see end of input after we close ours.
  auto first = spawn_child(SpawnRequest{"cat", {}, {}, std::nullopt});
  ASSERT_TRUE(first);
  // Must start while the first child's stdin pipe is open here, or there would be nothing to
  // inherit.
  auto second = spawn_shell("exec sleep 30");
  first->stdin_pipe.reset();
  EXPECT_TRUE(first->process.wait_for(testing::kPatience));
  second.process.kill_group_and_reap();
}

TEST(ProcessTest, WriteToEndedChildFailsInsteadOfKillingUs) {
  auto child = spawn_shell("exit 0");
  // Once the child is gone, no reader of the pipe is left. Before that the write could succeed by
  // just filling the pipe's buffer.
  ASSERT_TRUE(child.process.wait_for(testing::kPatience));
  auto written = write_all(child.stdin_pipe, "anyone?\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().io_error().os_code, 32);  // EPIPE
}

TEST(ProcessTest, NiceAndAffinityReachEveryThread) {
  // python3 with one extra thread: two tasks in /proc/<pid>/task.
  auto child = spawn_child(
      SpawnRequest{"python3",
                   {"-c",
                    "import threading,time,sys\nt=threading.Thread(target=time.sleep,args=(600,),daemon=True)\n"
                    "t.start()\nprint('up',flush=True)\ntime.sleep(600)"},
                   {},
                   std::nullopt});
  ASSERT_TRUE(child);
  // Printed after the thread was started, so both tasks are there before the settings are applied.
  EXPECT_EQ(read_until_size(child->stdout_pipe, 3), "up\n");
  const int pid = child->process.pid();
  // On Linux the nice value and the processor mask belong to each thread, so setting only the main
  // one would leave the second unchanged.
  ASSERT_TRUE(set_process_nice(pid, 10));
  // Bit 0 stands for processor 0, hence the list "0" expected below.
  ASSERT_TRUE(set_process_affinity(pid, 0b1));
  int threads = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const std::string tid = entry.path().filename().string();
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    // The first field after the bracket is number 3, so the loop starts there and leaves field 19
    // in `f`.
    for (int i = 3; i <= 19; ++i) fields >> f;  // field 19 is the nice value
    EXPECT_EQ(f, "10") << "thread " << tid;
    EXPECT_EQ(status_field(pid, "Cpus_allowed_list", tid), "0") << "thread " << tid;
    ++threads;
  }
  // Makes sure that the checks in the loop saw both threads.
  EXPECT_EQ(threads, 2);
  child->process.kill_group_and_reap();
}

TEST(ProcessTest, AffinityOfAnEndedProcessFails) {
  auto child = spawn_shell("exit 0");
  const int pid = child.process.pid();
  // After the reap the pid names no process, which gives ESRCH. A zombie would still have it.
  ASSERT_TRUE(child.process.wait_for(testing::kPatience));
  auto applied = set_process_affinity(pid, 1);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().io_error().os_code, 3);  // ESRCH
}

TEST(ProcessTest, AppendFileCreatesFoldersAndAppends) {
  const testing::TempFolder dir;
  auto path = dir / "a" / "b" / "file.log";
  {
    // The block closes the file, so the second open has to find the end of the existing content by
    // itself.
    auto file = AppendFile::open(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all("one\n"));
  }
  {
    auto file = AppendFile::open(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all("two\n"));
  }
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "one\ntwo\n");
  // `file.log` is a regular file, so it cannot serve as a folder and the open must fail.
  auto blocked = AppendFile::open(path / "below-a-file.log");
  EXPECT_FALSE(blocked);
}

}  // namespace
}  // namespace thandrosil::platform
