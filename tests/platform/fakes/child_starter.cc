// Starts children through the platform layer from a thread that then ends,
// and leaves the way it is told: the program whose children must die with it.
//
//   child_starter HOW DETACHED_PID_FILE
//
// HOW is "return" (from main), "exit", "_exit", "abort" or "wait" (until it
// is killed). On a thread of its own it starts `sleep 600`, a shell that keeps
// a `sleep 600` helper in its group, and, detached, a shell that writes its
// pid to DETACHED_PID_FILE and becomes `sleep 600`. Once that thread has
// wholly ended it prints "group PID" for each piped child, "helper PID", then
// "ready", and waits for a line on standard input before it leaves ("more"
// first starts one more `sleep 600`).
// Exit code 2 on bad arguments, 1 when a start fails (its text on standard
// error).
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/process.h"
#include "core/platform/thread.h"

namespace {

using thandrosil::platform::SpawnedChild;
using thandrosil::platform::SpawnRequest;

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::_Exit(1);
}

SpawnedChild start(SpawnRequest request) {
  auto child = thandrosil::platform::spawn_child(request);
  if (!child) give_up(child.error().to_string());
  return std::move(*child);
}

std::string read_line(const thandrosil::platform::Fd& fd) {
  std::string line;
  char c;
  while (true) {
    auto n = thandrosil::platform::read_some(fd, &c, 1);
    if (!n || *n == 0 || c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: child_starter return|exit|_exit|abort|wait DETACHED_PID_FILE\n");
    return 2;
  }
  const std::string how = argv[1];
  const std::string pid_file = argv[2];
  if (how != "return" && how != "exit" && how != "_exit" && how != "abort" && how != "wait") return 2;

  std::vector<SpawnedChild> children;
  std::string helper;
  long starter = 0;
  auto thread = thandrosil::platform::start_thread("starter", [&] {
    starter = ::syscall(SYS_gettid);
    children.push_back(start(SpawnRequest{"sleep", {"600"}, {}, std::nullopt}));
    children.push_back(start(SpawnRequest{"sh", {"-c", "sleep 600 & echo $!; wait"}, {}, std::nullopt}));
    helper = read_line(children.back().stdout_pipe);
    auto detached = thandrosil::platform::launch_detached(
        SpawnRequest{"sh",
                     {"-c", "echo $$ > \"$1.part\" && mv \"$1.part\" \"$1\" && exec sleep 600", "sh", pid_file},
                     {},
                     std::nullopt});
    if (!detached) give_up(detached.error().to_string());
  });
  if (!thread) give_up(thread.error().to_string());
  thread->join();
  // Joined is not yet gone: the kernel lets the thread's children know of its
  // end only after the join has returned. Wait until it has left the task list.
  const std::filesystem::path task = "/proc/self/task/" + std::to_string(starter);
  while (std::filesystem::exists(task)) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  for (const SpawnedChild& child : children) std::cout << "group " << child.process.pid() << "\n";
  std::cout << "helper " << helper << "\nready" << std::endl;

  // "more" starts one more `sleep 600` and tells it as above; any other line,
  // or the end of the input, is the signal to leave.
  std::string line;
  while (std::getline(std::cin, line) && line == "more") {
    children.push_back(start(SpawnRequest{"sleep", {"600"}, {}, std::nullopt}));
    std::cout << "group " << children.back().process.pid() << "\nready" << std::endl;
  }
  if (how == "exit") std::exit(0);
  if (how == "_exit") ::_exit(0);
  if (how == "abort") {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::abort();
  }
  // "wait": the test kills us before the line comes; "return": just that.
  return 0;
}
