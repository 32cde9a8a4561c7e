// Shared helpers of the engine tests: fake and real engine commands, settings,
// and a fixture that checks no engine outlives a test.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/engine_config.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"

namespace thandrosil::testing {

// A scripted engine built from tests/engine/fakes/<name>.cc, or a script there.
inline std::string fake_engine(const std::string& name) {
  if (name.ends_with(".sh") || name.ends_with(".py")) return source_file("tests/engine/fakes/" + name).string();
  return built_program(name);
}

// The arguments the tests start a Debian engine with. The CECP protocol
// gives an engine 2 s from "protover 2" to declare its features, and clearing
// a large hash table takes seconds on a loaded machine: fairymax gets its
// smallest recommended table (6 MB, argument 19), and hoichess starts without
// Debian's hoichess.rc, which asks for 32 MB.
inline std::vector<std::string> debian_engine_args(const std::string& name) {
  if (name == "fairymax") return {"19"};
  if (name == "hoichess") return {"--norc"};
  return {};
}

#define REQUIRE_ENGINE(path, name)                                   \
  do {                                                               \
    if ((path).empty()) GTEST_SKIP() << name << " is not installed"; \
  } while (0)

// Settings for a test engine: a start timeout a loaded machine cannot reach
// (a real engine's start there takes seconds), and a stop wait of 1 s.
inline ResolvedEngine engine_settings(const std::string& name, const std::string& cmd,
                                      std::vector<std::string> args = {}) {
  ResolvedEngine e;
  e.name = name;
  e.cmd = cmd;
  e.args = std::move(args);
  e.start_timeout = kPatienceMs;
  e.stall_timeout = 1000;
  return e;
}

// One process as /proc/<pid>/stat shows it.
struct ProcessStat {
  int pid = 0;
  std::string head;  // "pid (command)"
  std::string state;
  std::string ppid;
  std::string pgrp;
};

// The stat of the process under /proc/<pid>, if it (still) exists.
inline std::optional<ProcessStat> read_process_stat(const std::filesystem::path& folder) {
  std::string text;
  try {
    std::ifstream stat(folder / "stat");
    text.assign(std::istreambuf_iterator<char>(stat), {});
  } catch (const std::exception&) {
    return std::nullopt;  // the process ended between opening and reading its stat ("No such process")
  }
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  ProcessStat found;
  found.pid = std::atoi(text.c_str());
  found.head = text.substr(0, close + 1);
  std::istringstream fields(text.substr(close + 2));
  fields >> found.state >> found.ppid >> found.pgrp;
  return found;
}

// Every process of the machine, in any state (zombies too).
inline std::vector<ProcessStat> every_process() {
  std::vector<ProcessStat> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto stat = read_process_stat(entry.path())) found.push_back(std::move(*stat));
  }
  return found;
}

// Processes whose parent is this test program, in any state (zombies too).
inline std::vector<std::string> child_processes() {
  const std::string self = std::filesystem::read_symlink("/proc/self").string();
  std::vector<std::string> found;
  for (const auto& p : every_process()) {
    if (p.ppid == self) found.push_back(p.head + " " + p.state);
  }
  return found;
}

// Whether a process exists and is not a zombie.
inline bool process_alive(int pid) {
  auto stat = read_process_stat("/proc/" + std::to_string(pid));
  return stat && stat->state != "Z";
}

// Live (not zombie) processes whose process group is `pgid`.
inline std::vector<int> live_group_members(int pgid) {
  std::vector<int> found;
  for (const auto& p : every_process()) {
    if (p.pgrp == std::to_string(pgid) && p.state != "Z") found.push_back(p.pid);
  }
  return found;
}

// Every engine test ends with no child process left: none running, none unreaped.
class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(child_processes(), std::vector<std::string>{}); }
};

}  // namespace thandrosil::testing

namespace thandrosil::testing {

// A fake engine that logs every line it receives: settings plus the log's lines.
class FakeEngineTest : public EngineTest {
 protected:
  // Settings for tests/engine/fakes/<script> with the given switches and the log.
  ResolvedEngine fake(const std::string& script, std::vector<std::string> switches, const std::string& name = "fake") {
    std::vector<std::string> args = {"--log", log_path()};
    args.insert(args.end(), switches.begin(), switches.end());
    return engine_settings(name, fake_engine(script), std::move(args));
  }
  std::string log_path() const { return dir_.file("received.log"); }
  // Every line the fake has received so far.
  std::vector<std::string> received() const { return read_lines(log_path()); }
  // The received lines from the first one equal to `from` on (all when absent).
  std::vector<std::string> received_from(const std::string& from) const {
    auto lines = received();
    auto it = std::find(lines.begin(), lines.end(), from);
    return std::vector<std::string>(it, lines.end());
  }
  bool received_line(const std::string& line) const {
    auto lines = received();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  const TempFolder& dir() const { return dir_; }

 private:
  TempFolder dir_;
};

// Starts the CECP adapter `make` gives until its engine declared its features
// (all the Debian engines declare ping), up to ten times. The protocol gives
// an engine 2 s from "protover 2" to speak, and a start on a loaded machine
// can miss that; such a start is a correct one without features, but not the
// one a test of the features needs. Null (with a failure) when none started.
template <typename Make>
auto start_declaring_features(Make make) -> decltype(make()) {
  for (int attempt = 1;; ++attempt) {
    auto engine = make();
    auto started = engine->start();
    if (!started) {
      ADD_FAILURE() << started.error().to_string();
      return nullptr;
    }
    if (engine->has_ping() || attempt == 10) return engine;
    engine->quit();
  }
}

// Milliseconds since `start`.
inline long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace thandrosil::testing
