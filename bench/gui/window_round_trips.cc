// window_bench [--calls N]: how long a command's round trip through the
// desktop window takes, page to program and back: `app_info` with no run,
// then `app_info` and `snapshot` during a run with 64 games in flight (two
// pellmora engines thinking slowly, concurrency 64, a slow time control), and
// the same two again beside a busy loop on every core. Needs a display (run
// it under xvfb-run -a); it keeps its files in a temporary home of its own.
//
// The page's timers tick too coarsely for this, so the time is taken in the
// program: the page makes its calls one after the other, each as soon as the
// previous answer arrived, and the gap between two arrivals at the program is
// one whole round trip.
//
// The busy loops are another program's load: each runs in a session of its
// own, as a program started from a terminal or a desktop's launcher does, so
// the kernel shares the CPU between that program and the window (autogroups)
// rather than thread by thread.
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/platform/pipe_drain.h"
#include "core/platform/process.h"
#include "gui/main/window.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kGamesInFlight = 64;
constexpr int kWarmUp = 20;  // round trips left out of each series

std::string page_script(int calls, bool with_run) {
  return fmt::format(R"((() => {{
if (location.protocol !== 'thandrosil:') return;
const invoke = window.webkit.messageHandlers.invoke;
const probe = (text) => window.webkit.messageHandlers.probe.postMessage(text);
const series = async (name, cmd, args) => {{
  probe('begin ' + name);
  for (let i = 0; i < {0}; i++) await invoke.postMessage(JSON.stringify({{id: 'bench-' + i, cmd, args}}));
  probe('end ' + name);
}};
window.addEventListener('load', async () => {{
  if ({1}) {{
    for (;;) {{
      const snapshot = JSON.parse(await invoke.postMessage(JSON.stringify({{id: 'wait', cmd: 'snapshot', args: {{}}}})));
      if (snapshot.active_games >= {2}) break;
      await new Promise((done) => setTimeout(done, 250));
    }}
    probe('in flight');
    await series('app_info, 64 games in flight', 'app_info', {{}});
    await series('snapshot, 64 games in flight', 'snapshot', {{selectedGame: null}});
    probe('load');
    await series('app_info, 64 games, every core busy', 'app_info', {{}});
    await series('snapshot, 64 games, every core busy', 'snapshot', {{selectedGame: null}});
  }} else {{
    await series('app_info, no run', 'app_info', {{}});
  }}
  probe('done');
}});
}})();
)",
                     calls + kWarmUp + 1, with_run ? "true" : "false", kGamesInFlight);
}

std::string run_config(const std::string& engine) {
  std::string config =
      fmt::format("event = \"Window benchmark\"\nformat = \"match\"\ngames = {0}\nconcurrency = {1}\n\n",
                  4 * kGamesInFlight, kGamesInFlight);
  for (const char* name : {"A", "B"}) {
    config += fmt::format(
        "[[engine]]\nname = \"{0}\"\ncmd = \"{1}\"\nargs = [\"--name\", \"{0}\", \"--delay-ms\", \"2000\"]\n\n", name,
        engine);
  }
  config += "[each]\ntc = \"3600+10\"\n";
  return config;
}

// The arrivals of one series of calls at the program.
struct Series {
  std::vector<Clock::time_point> arrivals;
};

// The gaps between consecutive arrivals, in milliseconds.
void report(const std::string& label, const Series& series) {
  std::vector<double> gaps;
  for (std::size_t i = kWarmUp + 1; i < series.arrivals.size(); ++i) {
    gaps.push_back(std::chrono::duration<double, std::milli>(series.arrivals[i] - series.arrivals[i - 1]).count());
  }
  if (gaps.empty()) return;
  std::sort(gaps.begin(), gaps.end());
  const auto at = [&](double q) {
    return gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(q * static_cast<double>(gaps.size())))];
  };
  double sum = 0;
  for (double g : gaps) sum += g;
  std::printf("%-40s %6zu round trips  median %7.3f ms  p90 %7.3f ms  p99 %7.3f ms  max %7.3f ms  mean %7.3f ms\n",
              label.c_str(), gaps.size(), at(0.5), at(0.9), at(0.99), gaps.back(),
              sum / static_cast<double>(gaps.size()));
  std::fflush(stdout);
}

// A busy loop on every core: one program of that many processes, in a
// session of its own. It dies with this process, and after ten minutes
// whatever happens. Returns its process group.
pid_t start_busy_loops(long cores) {
  const pid_t leader = ::fork();
  if (leader != 0) return leader;
  ::setsid();
  for (long i = 1; i < cores; ++i) {
    if (::fork() == 0) break;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::alarm(600);
  volatile unsigned long spin = 0;
  for (;;) spin = spin + 1;
}

void stop_busy_loops(pid_t group) {
  if (group <= 0) return;
  ::kill(-group, SIGKILL);
  ::waitpid(group, nullptr, 0);
}

// One phase in this process: the window with the page's series of calls.
[[noreturn]] void run_phase(const std::string& phase, int calls, const std::vector<std::string>& arguments) {
  // Main thread only, like the callbacks.
  static Series current;
  static pid_t busy_loops = -1;
  thandrosil::window::WindowExtras extras;
  extras.page_script = page_script(calls, phase == "run");
  extras.on_call = [](std::string_view text) {
    if (text.find("\"id\":\"bench-") == std::string_view::npos) return;
    current.arrivals.push_back(Clock::now());
  };
  extras.on_probe = [](std::string_view text) {
    if (text.starts_with("begin ")) {
      current.arrivals.clear();
    } else if (text.starts_with("end ")) {
      report(std::string(text.substr(4)), current);
    } else if (text == "in flight") {
      std::printf("%d games in flight\n", kGamesInFlight);
      std::fflush(stdout);
    } else if (text == "load") {
      const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
      busy_loops = start_busy_loops(cores);
      std::printf("%ld busy loops started\n", cores);
      std::fflush(stdout);
    } else if (text == "done") {
      stop_busy_loops(busy_loops);
      std::fflush(stdout);
      ::_exit(0);
    }
  };
  thandrosil::window::run_desktop_program(arguments, std::move(extras));
}

int run_child(const std::vector<std::string>& arguments) {
  auto child = thandrosil::platform::spawn_child(
      thandrosil::platform::SpawnRequest{"/proc/self/exe", arguments, {}, std::nullopt, true});
  if (!child) {
    std::fprintf(stderr, "window_bench: %s\n", child.error().to_string().c_str());
    return 1;
  }
  auto errors = thandrosil::platform::PipeDrain::start(std::move(child->stderr_pipe), "bench stderr", 16384);
  char buffer[4096];
  for (;;) {
    auto n = thandrosil::platform::read_some(child->stdout_pipe, buffer, sizeof buffer);
    if (!n || *n == 0) break;
    std::fwrite(buffer, 1, *n, stdout);
    std::fflush(stdout);
  }
  child->process.wait_for(std::chrono::minutes(10));
  const std::optional<int> code = child->process.exit_code();
  child->process.kill_group_and_reap();
  if (code != 0) {
    std::fprintf(
        stderr, "window_bench: a phase failed:\n%s\n",
        errors ? errors->finish(thandrosil::platform::MonotonicClock::now() + std::chrono::seconds(5)).c_str() : "");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int calls = 1000;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--calls") calls = std::max(10, std::atoi(args[i + 1].c_str()));
  }
  // A phase never starts phases of its own.
  if (!args.empty() && args[0] == "--phase") {
    if (args.size() < 3) {
      std::fputs("usage: window_bench --phase idle|run CALLS [PROGRAM ARGUMENTS...]\n", stderr);
      return 2;
    }
    run_phase(args[1], std::atoi(args[2].c_str()), std::vector<std::string>(args.begin() + 3, args.end()));
  }
  if (getenv("DISPLAY") == nullptr) {
    std::fputs("window_bench: no display (run it under xvfb-run -a)\n", stderr);
    return 2;
  }

  // A home of its own: its runs, its store and the view's data go there.
  std::string pattern = (fs::temp_directory_path() / "thandrosil-window-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path home = pattern;
  for (const char* folder : {"data", "config", "cache", "run"}) fs::create_directories(home / folder);
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  const fs::path engine = fs::read_symlink("/proc/self/exe").parent_path() / "pellmora";
  const fs::path config = home / "bench.toml";
  std::ofstream(config) << run_config(engine.string());

  int failed = run_child({"--phase", "idle", std::to_string(calls)});
  if (failed == 0) failed = run_child({"--phase", "run", std::to_string(calls), "-r", config.string()});
  std::error_code error;
  fs::remove_all(home, error);
  return failed;
}
