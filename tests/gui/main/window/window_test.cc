// The desktop program as a user meets it: the window on the screen, the page
// drawn in it, the command line, closing it with and without a run, and the
// starts that fail.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/main/window.h"
#include "tests/gui/main/window/desktop.h"

namespace thandrosil::testing {
namespace {

namespace fs = std::filesystem;

const std::string kTitle(window::kWindowTitle);
// The title of the page's message dialogs.
constexpr std::string_view kDialogTitle = "Thandrosil";

// What the page draws, as the style sheet colours it.
struct Palette {
  Colour page = style_colour("--bg");
  Colour idle = style_colour("--status-idle-bg");
  Colour running = style_colour("--status-running-bg");
  Colour error = style_colour("--error-bg");
  Colour accent = style_colour("--accent");
};

// Enough pixels of a colour to be a drawn element rather than a stray one.
constexpr std::size_t kDrawn = 200;

// A match of two pellmora engines into the home's tournaments root.
std::string match_config(std::string_view event, int games, int concurrency, int delay_ms, std::string_view engine) {
  return fmt::format(
      "event = \"{0}\"\nformat = \"match\"\ngames = {1}\nconcurrency = {2}\nmaxmoves = 20\n\n"
      "[[engine]]\nname = \"A\"\ncmd = \"{4}\"\nargs = [\"--name\", \"A\", \"--seed\", \"1\", \"--delay-ms\", "
      "\"{3}\"]\n\n"
      "[[engine]]\nname = \"B\"\ncmd = \"{4}\"\nargs = [\"--name\", \"B\", \"--seed\", \"2\", \"--delay-ms\", "
      "\"{3}\"]\n\n"
      "[each]\ntc = \"600+1\"\n",
      event, games, concurrency, delay_ms, engine);
}

// A run that goes on for as long as any test looks at it.
std::string long_config(std::string_view event) { return match_config(event, 2, 2, 2000, pellmora_path()); }

std::size_t count_lines_with(const fs::path& file, std::string_view needle) {
  const std::vector<std::string> lines = read_lines(file);
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return line.find(needle) != std::string::npos; }));
}

class WindowTest : public DesktopTest {
 protected:
  // A returning user's home: no welcome stands in front of the page (its
  // backdrop would dim the colours these tests look for).
  WindowTest() {
    fs::create_directories(home.data_folder());
    write_file(home.data_folder() / "lifecycle.json", R"({"onboarding_completed": true})");
  }

  // Waits for the main window and for the page's first answered snapshot.
  WindowInfo wait_until_served(DesktopProgram& program) {
    std::optional<WindowInfo> window = wait_for_window(kTitle);
    EXPECT_TRUE(window) << "no window; stderr:\n" << program.err().text();
    EXPECT_TRUE(program.err().wait_for("ui: connected to backend\n")) << program.err().text();
    return window.value_or(WindowInfo{});
  }

  fs::path shot_file(std::string_view name) const { return home.root() / fmt::format("{}.ppm", name); }

  DesktopHome home;
  Palette palette;
};

TEST_F(WindowTest, TheWindowOpensAtItsSizeAboveItsMinimumAndShowsThePage) {
  DesktopProgram program(home, {});
  const WindowInfo window = wait_until_served(program);
  EXPECT_EQ(window.width, window::kWindowWidth);
  EXPECT_EQ(window.height, window::kWindowHeight);
  ASSERT_TRUE(window.minimum_size);
  EXPECT_EQ(*window.minimum_size, std::make_pair(window::kMinimumWidth, window::kMinimumHeight));

  // The page has drawn its run line from the first snapshot ("No tournament
  // is running." on its chip) over the page's own background, with text.
  std::optional<Screenshot> shot = wait_for_colour(shot_file("page"), palette.idle, window, kDrawn);
  ASSERT_TRUE(shot);
  EXPECT_GE(shot->count(palette.idle, window), kDrawn);
  const std::size_t area = static_cast<std::size_t>(window.width) * static_cast<std::size_t>(window.height);
  EXPECT_GT(shot->count(palette.page, window), area / 2);
  EXPECT_GT(shot->distinct_colours(window), 20u);  // anti-aliased text, not a blank frame
  EXPECT_EQ(shot->count(palette.error, window), 0u);

  // The Setup page is drawn under the header: the step numbers and seat
  // badges down the left edge of its main column are filled with the accent.
  WindowInfo left_edge = window;
  left_edge.width = 130;
  EXPECT_TRUE(wait_for_colour(shot_file("setup"), palette.accent, left_edge, kDrawn)) << "no Setup page drawn";
  EXPECT_TRUE(program.running());
}

// The thread names of the program's web processes, one list for each.
std::vector<std::vector<std::string>> web_process_threads(int program_pid) {
  std::vector<std::vector<std::string>> found;
  for (const int pid : child_processes(program_pid, "WebKitWebProces")) {
    std::vector<std::string> threads;
    std::error_code error;
    for (const fs::directory_entry& task :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
      const std::vector<std::string> thread = read_lines(task.path() / "comm");
      if (!thread.empty()) threads.push_back(thread[0]);
    }
    found.push_back(std::move(threads));
  }
  return found;
}

TEST_F(WindowTest, ARunningPageIsPaintedWithoutAGlRasterizer) {
  // Composited through software GL, the page of a run kept a rasterizer
  // thread busy on every core.
  write_file(home.root() / "run.toml", long_config("Painted run"));
  DesktopProgram program(home, {"-r", "run.toml"});
  const WindowInfo window = wait_until_served(program);
  ASSERT_TRUE(wait_for_colour(shot_file("running"), palette.running, window, kDrawn))
      << "the page never showed the run";

  const std::vector<std::vector<std::string>> processes = web_process_threads(program.pid());
  ASSERT_EQ(processes.size(), 1u);
  for (const std::string& thread : processes[0]) EXPECT_FALSE(thread.starts_with("llvmpipe")) << thread;
}

TEST_F(WindowTest, AClosedWindowWithoutARunEndsTheProgramWithExitCodeZero) {
  DesktopProgram program(home, {});
  const WindowInfo window = wait_until_served(program);
  send_close_request(window.id);
  EXPECT_EQ(program.wait_exit(), 0) << program.err().text();
  EXPECT_FALSE(find_window(std::string(kDialogTitle))) << "no question without a run";
}

TEST_F(WindowTest, AClosedWindowDuringARunAsksFirstAndAConfirmedCloseLeavesTheRunResumable) {
  // A thousand games of about a second each (25 ms a move): the run is still
  // going when the window closes, however slowly the test gets there, and
  // each resumed game ends soon.
  write_file(home.root() / "run.toml", match_config("Closed run", 1000, 2, 25, pellmora_path()));
  DesktopProgram program(home, {"-r", "run.toml"});
  const WindowInfo window = wait_until_served(program);
  ASSERT_TRUE(wait_for_colour(shot_file("running"), palette.running, window, kDrawn))
      << "the page never showed the run";
  ASSERT_EQ(home.run_folders().size(), 1u);
  const fs::path log = home.run_folders()[0] / "events.jsonl";
  ASSERT_TRUE(wait_until([&] { return count_lines_with(log, "\"type\":\"game_ended\"") > 0; }));

  // Declined: the window stays, the program runs on, the next close asks again.
  send_close_request(window.id);
  std::optional<WindowInfo> question = wait_for_window(kDialogTitle);
  ASSERT_TRUE(question) << program.err().text();
  ASSERT_TRUE(press_keys(question->id, {"Escape"}));
  ASSERT_TRUE(wait_for_no_window(kDialogTitle));
  EXPECT_EQ(program.wait_exit(kQuietPeriod), std::nullopt);
  EXPECT_TRUE(find_window(kTitle));

  send_close_request(window.id);
  question = wait_for_window(kDialogTitle);
  ASSERT_TRUE(question) << program.err().text();
  ASSERT_TRUE(press_keys(question->id, {"Return"}));
  EXPECT_EQ(program.wait_exit(), 0) << program.err().text();

  // Nothing stopped the run: its log has no end, and play takes it up again.
  const std::vector<fs::path> runs = home.run_folders();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(count_lines_with(log, "\"type\":\"tournament_finished\""), 0u);
  const std::size_t games_before = count_lines_with(log, "\"type\":\"game_ended\"");

  DesktopProgram resumed(home, {"--resume", runs[0].string()}, built_program("play"));
  ASSERT_TRUE(resumed.out().wait_for(fmt::format("[{}/1000] game ", games_before + 1)))
      << resumed.out().text() << resumed.err().text();
  resumed.send_stop_signal();
  const std::optional<int> code = resumed.wait_exit();
  EXPECT_TRUE(code == 130 || code == 0) << resumed.err().text();
  EXPECT_GT(count_lines_with(log, "\"type\":\"game_ended\""), games_before);
}

// ---------------------------------------------------------------------------
// The command line

struct LaunchCase {
  const char* name;
  std::vector<std::string> arguments;  // "FIRST", "SECOND", "CANNOT", "ABSENT" name the home's files
  std::optional<std::string> run;      // the slug of the run that starts; none: no run folder at all
  bool launch_error = false;           // the page shows the launch error
  bool autostart_failed = false;       // "autostart failed: ..." on standard error
  bool any_runs = false;               // a folder may or may not be left: not checked
};

// Test names show the case's name, not its bytes.
void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.name; }

class CommandLineTest : public WindowTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(CommandLineTest, TheWindowOpensAndShowsWhatTheCommandLineAskedFor) {
  const LaunchCase& c = GetParam();
  write_file(home.root() / "first.toml", long_config("First"));
  write_file(home.root() / "second.toml", long_config("Second"));
  write_file(home.root() / "cannot.toml", match_config("Cannot", 2, 1, 0, "/nonexistent/engine"));
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) {
    if (argument == "FIRST")
      arguments.push_back("first.toml");
    else if (argument == "SECOND")
      arguments.push_back((home.root() / "second.toml").string());
    else if (argument == "CANNOT")
      arguments.push_back("cannot.toml");
    else if (argument == "ABSENT")
      arguments.push_back("absent.toml");
    else
      arguments.push_back(argument);
  }

  DesktopProgram program(home, arguments);
  const WindowInfo window = wait_until_served(program);
  // The run line is drawn after the launch options were read and shown.
  const Colour settled = c.run ? palette.running : palette.idle;
  std::optional<Screenshot> shot = wait_for_colour(shot_file(c.name), settled, window, kDrawn);
  ASSERT_TRUE(shot) << program.err().text();
  if (c.launch_error) {
    EXPECT_TRUE(wait_for_colour(shot_file(c.name), palette.error, window, kDrawn)) << "no launch error shown";
  } else {
    EXPECT_EQ(shot->count(palette.error, window), 0u) << "a launch error shown";
  }

  if (c.autostart_failed) {
    EXPECT_TRUE(program.err().wait_for("autostart failed: ")) << program.err().text();
  } else {
    EXPECT_EQ(program.err().text().find("autostart failed: "), std::string::npos) << program.err().text();
  }
  if (!c.any_runs) {
    const std::vector<fs::path> runs = home.run_folders();
    if (c.run) {
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_TRUE(runs[0].filename().string().ends_with("_" + *c.run)) << runs[0];
    } else {
      EXPECT_TRUE(runs.empty()) << runs.front();
    }
  }
  EXPECT_TRUE(program.running());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(LaunchCase{"NoArguments", {}, std::nullopt},
                      LaunchCase{"TheRunSwitchAlone", {"-r"}, std::nullopt},
                      LaunchCase{"TheLongRunSwitchStartsTheFile", {"--run", "FIRST"}, "first"},
                      LaunchCase{"ALaterPathReplacesAnEarlierOne", {"-r", "FIRST", "SECOND"}, "second"},
                      LaunchCase{"AnOptionBeforeAFileIsIgnored", {"-r", "--x", "FIRST"}, "first"},
                      LaunchCase{"AFileWithoutTheSwitchOnlyLoads", {"FIRST"}, std::nullopt},
                      LaunchCase{"AnUpperCaseShortSwitchIsIgnored", {"-R", "FIRST"}, std::nullopt},
                      LaunchCase{"AnUpperCaseLongSwitchIsIgnored", {"--RUN", "FIRST"}, std::nullopt},
                      LaunchCase{"ALongSwitchWithAValueIsIgnored", {"--run=1", "FIRST"}, std::nullopt},
                      LaunchCase{"AnEmptyArgumentIsAPathThatCannotLoad", {"-r", ""}, std::nullopt, true},
                      LaunchCase{"TheSwitchWithAFileThatCannotLoad", {"-r", "ABSENT"}, std::nullopt, true},
                      LaunchCase{"TheSwitchWithARunThatCannotStart", {"-r", "CANNOT"}, std::nullopt, true, true, true}),
    [](const ::testing::TestParamInfo<LaunchCase>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Starts that fail

struct FailedStart {
  const char* name;
  Environment environment;
  std::string error;  // what follows "failed to start the Thandrosil GUI: "
};

TEST_F(WindowTest, StartsThatCannotBeCompletedEndWithExitCode101) {
  const fs::path store = home.data_folder() / "lifecycle.json";
  const std::vector<FailedStart> cases = {
      {"a lifecycle store that is not UTF-8 text", {}, "reading " + store.string()},
      {"a lifecycle store that is a folder", {}, "reading " + store.string()},
      {"no home folder", {{"HOME", ""}, {"XDG_DATA_HOME", ""}}, "cannot locate app data: "},
      {"no display", {{"DISPLAY", ""}}, "cannot open the display"},
  };
  for (const FailedStart& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(store);
    fs::create_directories(home.data_folder());
    if (std::string_view(c.name).find("not UTF-8") != std::string_view::npos)
      write_file(store, "{\"presets\":\"\xff\xfe\"}");
    if (std::string_view(c.name).find("a folder") != std::string_view::npos) fs::create_directories(store);

    DesktopProgram program(home, {}, built_program("thandrosil"), c.environment);
    EXPECT_EQ(program.wait_exit(), 101) << program.err().text();
    // The process has ended, but its last line may still be in the pipe.
    EXPECT_TRUE(program.err().wait_for_end());
    EXPECT_TRUE(program.err().text().starts_with("failed to start the Thandrosil GUI: " + c.error))
        << program.err().text();
  }
  EXPECT_FALSE(find_window(kTitle));
}

}  // namespace
}  // namespace thandrosil::testing
