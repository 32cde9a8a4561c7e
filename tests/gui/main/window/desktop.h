// How the window tests drive the desktop program as a user's desktop does: a
// virtual display of their own, a home folder per test, the program started
// there with its output watched as it comes, its windows found and closed as
// a window manager closes them, keys pressed, and the screen read back.
//
// Every wait is for a condition, under the tests' patience.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/process.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"

namespace thandrosil::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------
// The display

// The name (":N") of this test program's own X display: an Xvfb of
// 1920 × 1080 with 24-bit colour on a display number it picked free, started
// at the first call and ended with the test program.
const std::string& virtual_display();

// The X tools the tests drive the window with (scripts/install-deps installs
// them) that are not installed, as "Xvfb, import"; "" when none is missing.
std::string missing_desktop_tools();

// The tests' fixture: where a tool is missing, each test is skipped, naming it.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = missing_desktop_tools();
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing << " (scripts/install-deps installs them)";
  }
};

// ---------------------------------------------------------------------------
// A child's output, read as it arrives

class WatchedOutput {
 public:
  // Reads `pipe` on a thread of its own to its end.
  explicit WatchedOutput(platform::Fd pipe);
  ~WatchedOutput();
  WatchedOutput(const WatchedOutput&) = delete;
  WatchedOutput& operator=(const WatchedOutput&) = delete;

  std::string text() const;
  // Waits until the text read so far holds `needle`.
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout = kPatience) const;
  // Waits until the stream has ended (every holder of its write end is gone).
  bool wait_for_end(std::chrono::milliseconds timeout = kPatience) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// ---------------------------------------------------------------------------
// A home of its own

// A temporary home with its data, configuration, cache and runtime folders,
// and a Documents folder named in its user-dirs file.
class DesktopHome {
 public:
  DesktopHome();

  const std::filesystem::path& root() const { return folder_.path(); }
  // The program's data folder, which holds lifecycle.json.
  std::filesystem::path data_folder() const;
  // Where the program puts its run folders.
  std::filesystem::path tournaments() const;
  // The run folders made there so far.
  std::vector<std::filesystem::path> run_folders() const;

  // The variables that place the program in this home on the test display,
  // with no session bus and no accessibility bus.
  Environment environment() const;

 private:
  TempFolder folder_;
};

// ---------------------------------------------------------------------------
// The program

class DesktopProgram {
 public:
  // Starts `program` (the desktop program by default) with `arguments` in
  // `home`; `extra` variables are added last (an empty value unsets).
  DesktopProgram(const DesktopHome& home, std::vector<std::string> arguments,
                 std::string program = built_program("thandrosil"), Environment extra = {});
  // Ends a program still running (its process group) and reaps it.
  ~DesktopProgram();
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  const WatchedOutput& out() const { return *out_; }
  const WatchedOutput& err() const { return *err_; }

  // Waits for the process to end; its exit code, or nothing when it did not
  // end in time or a signal ended it.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kPatience);
  // The same, but once the process has ended it first waits for the rest of
  // its process group (the web view's own processes, which save the page's
  // storage as they go) to end by themselves; reaping the process would kill
  // them.
  std::optional<int> wait_exit_and_helpers(std::chrono::milliseconds timeout = kPatience);
  bool running() { return process_.is_running(); }
  int pid() const { return process_.pid(); }
  // SIGINT, as Ctrl-C sends it.
  void send_stop_signal() { process_.send_stop_signal(); }

 private:
  platform::ChildProcess process_;
  std::unique_ptr<WatchedOutput> out_;
  std::unique_ptr<WatchedOutput> err_;
};

// The processes whose parent is `parent` and whose name (as /proc shows it,
// at most 15 bytes) begins with `name`.
std::vector<int> child_processes(int parent, std::string_view name);

// A tool run to its end with our display: its exit code and output.
struct ToolRun {
  std::optional<int> code;
  std::string out;
  std::string err;
};
ToolRun run_tool(std::string program, std::vector<std::string> arguments);

// ---------------------------------------------------------------------------
// Windows

struct WindowInfo {
  unsigned long id = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
  std::optional<std::pair<int, int>> minimum_size;  // the size hints' minimum
};

// The top-level window whose title is exactly `title` (UTF-8), if any.
std::optional<WindowInfo> find_window(std::string_view title);
// Waits until that window is on the screen.
std::optional<WindowInfo> wait_for_window(std::string_view title, std::chrono::milliseconds timeout = kPatience);
// Waits until no window of that title is on the screen.
bool wait_for_no_window(std::string_view title, std::chrono::milliseconds timeout = kPatience);

// Sends the window WM_DELETE_WINDOW, as a window manager does when the user
// clicks the close button.
void send_close_request(unsigned long window);

// Gives the window the keyboard focus and presses the keys (xdotool's names:
// "Return", "Escape", "ctrl+l"); false when that failed (the window is gone).
bool press_keys(unsigned long window, const std::vector<std::string>& keys);
// Gives the window the keyboard focus and types the text.
bool type_text(unsigned long window, std::string_view text);

// ---------------------------------------------------------------------------
// The screen

struct Colour {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// The colour a custom property of the interface's style sheet
// (gui/ui/styles.css) sets, "--status-running-bg: #1f7a3a".
Colour style_colour(std::string_view property);

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // row by row, three bytes a pixel

  Colour at(int x, int y) const;
  // The pixels of exactly `colour` inside the window's rectangle.
  std::size_t count(Colour colour, const WindowInfo& within) const;
  // The different colours inside the window's rectangle.
  std::size_t distinct_colours(const WindowInfo& within) const;
};

// The whole screen as `import -window root` takes it, kept in `file` (a .ppm).
std::optional<Screenshot> take_screenshot(const std::filesystem::path& file);

// Takes screenshots until one holds at least `least` pixels of `colour` in
// the window; the last one taken.
std::optional<Screenshot> wait_for_colour(const std::filesystem::path& file, Colour colour, const WindowInfo& within,
                                          std::size_t least, std::chrono::milliseconds timeout = kPatience);

}  // namespace thandrosil::testing
