/*
 * Runs the desktop program on a private virtual X display and observes it from outside.
 * DesktopHome supplies the folders and environment, DesktopProgram starts the program in them, and
 * a WatchedOutput per pipe collects what it prints on a detached thread. Windows are found and
 * asked to close over one shared X connection, while key presses and screenshots go through
 * external tools started by run_tool. The display starts on first use, either by that connection
 * or by building an environment, and is shared by the whole test process.
 */
#include "tests/gui/main/window/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/platform/pipe_drain.h"

namespace thandrosil::testing {

namespace fs = std::filesystem;

namespace {

// Starts Xvfb on a free display (it writes the number it took on its
// output) and keeps one connection of the test's own to it. The server ends
// when its last client goes, so a test program that is killed leaves no
// display behind: its connection is the one that outlives the programs.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    auto started = platform::spawn_child(platform::SpawnRequest{
        "Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-terminate"}, {}, {}, true});
    if (!started) {
      ADD_FAILURE() << "cannot start Xvfb: " << started.error().to_string();
      return;
    }
    process_ = std::move(started->process);
    // Both pipes are watched before the wait below, so the server's own error text is at hand if
    // it names no display.
    errors_ = std::make_unique<WatchedOutput>(std::move(started->stderr_pipe));
    output_ = std::make_unique<WatchedOutput>(std::move(started->stdout_pipe));
    // Waiting for the line break, not just for some output, makes sure the number is whole: "12"
    // could arrive as "1" and then "2\n". From "12\n" the name becomes ":12".
    if (!output_->wait_for("\n")) {
      ADD_FAILURE() << "Xvfb named no display: " << errors_->text();
      return;
    }
    std::string number = output_->text();
    number.erase(number.find('\n'));
    name_ = ":" + number;
    // A window may go between listing it and asking about it: such an error
    // only makes that request fail.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) ADD_FAILURE() << "cannot open display " << name_;
  }
  ~VirtualDisplay() { process_.kill_group_and_reap(); }

  const std::string& name() const { return name_; }
  Display* display() const { return display_; }

 private:
  platform::ChildProcess process_;
  // Stays null when the server did not start or could not be reached, so users of x_display()
  // check it first.
  Display* display_ = nullptr;
  std::unique_ptr<WatchedOutput> output_;
  std::unique_ptr<WatchedOutput> errors_;
  std::string name_;
};

// A function-local static: the server starts at the first call, is shared by later ones, and is
// killed by the destructor at normal exit.
VirtualDisplay& the_display() {
  static VirtualDisplay display;
  return display;
}

}  // namespace

// Looks the tools up without touching the_display(), so a fixture can skip its test before a
// server is needed.
std::string missing_desktop_tools() {
  std::string missing;
  for (const char* tool : {"Xvfb", "xdotool", "import"}) {
    if (!find_tool(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
  }
  return missing;
}

namespace {

// The test's own connection, for its X requests.
Display* x_display() { return the_display().display(); }

// Prefers the UTF-8 title and falls back to the older WM_NAME. With neither set the result is
// nullopt, which equals no title, so find_window passes over such a window.
std::optional<std::string> window_title(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so 4096 reads up to 16384 bytes of title. Xlib
  // allocates the data, and it has to go back through XFree once copied.
  if (XGetWindowProperty(display, window, net_name, 0, 4096, False, utf8, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<char*>(data), items);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

// Asking for the display's name starts the server if it is not up yet. The memory backend keeps
// GSettings away from the user's stored settings, and NO_AT_BRIDGE keeps GTK off the accessibility
// bus.
Environment display_environment() {
  return {{"DISPLAY", virtual_display()}, {"GSETTINGS_BACKEND", "memory"}, {"NO_AT_BRIDGE", "1"}};
}

}  // namespace

// ---------------------------------------------------------------------------
// The display

const std::string& virtual_display() { return the_display().name(); }

// ---------------------------------------------------------------------------
// Watched output

struct WatchedOutput::Shared {
  mutable std::mutex mutex;
  // Notified after each appended chunk and once at the end, so both kinds of wait can share it.
  mutable std::condition_variable changed;
  std::string text;    // guarded by mutex
  bool ended = false;  // guarded by mutex
};

WatchedOutput::WatchedOutput(platform::Fd pipe) : shared_(std::make_shared<Shared>()) {
  // The thread keeps the shared state; it is let go, since a program's
  // helpers may hold the pipe open after the program has ended.
  std::thread([shared = shared_, pipe = std::move(pipe)] {
    char buffer[4096];
    for (;;) {
      // The read may block for long, so it happens before the lock is taken. Reading under the
      // lock would hold up text() and stretch the timed waits past their timeout.
      auto n = platform::read_some(pipe, buffer, sizeof buffer);
      std::lock_guard lock(shared->mutex);
      // A failed read counts as the end of the stream just as zero bytes do.
      if (!n || *n == 0) {
        shared->ended = true;
        shared->changed.notify_all();
        return;
      }
      shared->text.append(buffer, *n);
      shared->changed.notify_all();
    }
  }).detach();
}

WatchedOutput::~WatchedOutput() = default;

std::string WatchedOutput::text() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->text;
}

bool WatchedOutput::wait_for(std::string_view needle, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  // Searches all the text since the start, so a needle that came before the call is found at once,
  // and one split over two reads is found when its second part arrives. Only the text is looked
  // at, not whether the stream has ended.
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->text.find(needle) != std::string::npos; });
}

bool WatchedOutput::wait_for_end(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->ended; });
}

// ---------------------------------------------------------------------------
// The home

DesktopHome::DesktopHome() {
  for (const char* folder : {"data", "config", "cache", "run", "Documents"}) fs::create_directories(root() / folder);
  // The XDG rules require the runtime folder to be accessible to its owner alone.
  fs::permissions(root() / "run", fs::perms::owner_all, fs::perm_options::replace);
  // Points the Documents lookup at this home; $HOME here takes the value environment() sets.
  write_file(root() / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
}

fs::path DesktopHome::data_folder() const { return root() / "data" / "org.thandrosil.desktop"; }

fs::path DesktopHome::tournaments() const { return root() / "Documents" / "Thandrosil" / "Tournaments"; }

std::vector<fs::path> DesktopHome::run_folders() const {
  std::vector<fs::path> folders;
  std::error_code error;
  // With an error code the iterator does not throw when the folder is not there yet: the loop sees
  // no entries and the result is empty.
  for (const auto& entry : fs::directory_iterator(tournaments(), error)) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  // Directory order is unspecified; sorting by path gives tests a stable order.
  std::sort(folders.begin(), folders.end());
  return folders;
}

Environment DesktopHome::environment() const {
  Environment env = display_environment();
  const std::string home = root().string();
  env.insert(env.end(), {{"HOME", home},
                         {"XDG_DATA_HOME", home + "/data"},
                         {"XDG_CONFIG_HOME", home + "/config"},
                         {"XDG_CACHE_HOME", home + "/cache"},
                         {"XDG_RUNTIME_DIR", home + "/run"},
                         // A bus that is not there: nothing reaches the user's own desktop.
                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus"}});
  return env;
}

// ---------------------------------------------------------------------------
// The program

DesktopProgram::DesktopProgram(const DesktopHome& home, std::vector<std::string> arguments, std::string program,
                               Environment extra) {
  Environment env = home.environment();
  env.insert(env.end(), extra.begin(), extra.end());
  auto started =
      platform::spawn_child(platform::SpawnRequest{std::move(program), std::move(arguments), env, home.root(), true});
  if (!started) {
    ADD_FAILURE() << "cannot start the program: " << started.error().to_string();
    // The watchers are made even when the start failed, because out() and err() dereference them
    // without a check.
    out_ = std::make_unique<WatchedOutput>(platform::Fd());
    err_ = std::make_unique<WatchedOutput>(platform::Fd());
    return;
  }
  process_ = std::move(started->process);
  out_ = std::make_unique<WatchedOutput>(std::move(started->stdout_pipe));
  err_ = std::make_unique<WatchedOutput>(std::move(started->stderr_pipe));
}

DesktopProgram::~DesktopProgram() { process_.kill_group_and_reap(); }

std::optional<int> DesktopProgram::wait_exit(std::chrono::milliseconds timeout) {
  // A successful wait reaps the process, after which its /proc entry is gone. A caller who also
  // cares about the helpers must use wait_exit_and_helpers instead.
  if (!process_.wait_for(timeout)) return std::nullopt;
  return process_.exit_code();
}

namespace {

// The state letter of a process ('Z': ended, not yet reaped) and its process
// group, from /proc; nothing once it is gone.
std::optional<std::pair<char, int>> process_state(const fs::path& stat_file) {
  const std::string stat = read_file(stat_file);
  // The name in parentheses may itself hold spaces or ")", so fields are counted from the last
  // ")". In "42 (a) b) S 1 42 ..." the state "S" is two characters after it, and the numbers that
  // follow are the parent, 1, and the group, 42.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  char state = stat[close + 2];
  int parent = 0;
  int group = 0;
  if (std::sscanf(stat.c_str() + close + 3, "%d %d", &parent, &group) != 2) return std::nullopt;
  return std::make_pair(state, group);
}

// Scans /proc for live members of the leader's process group. The leader itself is skipped, and so
// are zombies: they have finished their work and only wait to be reaped.
bool group_has_others(int leader) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])) || name == std::to_string(leader)) continue;
    auto state = process_state(entry.path() / "stat");
    if (state && state->second == leader && state->first != 'Z') return true;
  }
  return false;
}

}  // namespace

std::vector<int> child_processes(int parent, std::string_view name) {
  std::vector<int> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    // Guards the offset used next: with close + 3 inside the text, close + 4 is at worst the
    // terminating zero.
    if (open == std::string::npos || close == std::string::npos || close + 3 >= stat.size()) continue;
    int ppid = 0;
    // The parent's number starts four characters after the last ")", past a space, the state
    // letter and another space. For "77 (helper) S 42 ..." it is 42, so pid 77 is found for parent
    // 42 and the prefix "help".
    if (std::sscanf(stat.c_str() + close + 4, "%d", &ppid) != 1 || ppid != parent) continue;
    if (std::string_view(stat).substr(open + 1, close - open - 1).starts_with(name)) found.push_back(std::stoi(pid));
  }
  return found;
}

std::optional<int> DesktopProgram::wait_exit_and_helpers(std::chrono::milliseconds timeout) {
  const int pid = process_.pid();
  const fs::path stat = fs::path("/proc") / std::to_string(pid) / "stat";
  // Watches /proc instead of waiting on the process, because that would reap it. An unreaped
  // zombie keeps its pid, so the number cannot pass to another process while the group is being
  // checked.
  const bool ended = wait_until(
      [&] {
        auto state = process_state(stat);
        return !state || state->first == 'Z';
      },
      timeout);
  if (!ended) return std::nullopt;
  // An expectation, not an assertion: helpers that linger fail the test, but the process is still
  // reaped below. Each of the three waits has the full timeout to itself.
  EXPECT_TRUE(wait_until([&] { return !group_has_others(pid); }, timeout)) << "the program's helpers did not end";
  return wait_exit(timeout);
}

// The code stays empty when the tool did not start or did not end in time. Callers compare it with
// 0, so an empty code counts as failure.
ToolRun run_tool(std::string program, std::vector<std::string> arguments) {
  ToolRun run;
  auto started = platform::spawn_child(
      platform::SpawnRequest{std::move(program), std::move(arguments), display_environment(), {}, true});
  if (!started) {
    run.err = started.error().to_string();
    return run;
  }
  // Standard error is drained while standard output is read to its end. Read one after the other,
  // a tool that filled the unread pipe would block, and neither side would move on.
  auto errors = platform::PipeDrain::start(std::move(started->stderr_pipe), "tool stderr");
  run.out = platform::read_pipe_to_end(started->stdout_pipe);
  if (errors) run.err = errors->finish(platform::MonotonicClock::now() + kPatience);
  if (started->process.wait_for(kPatience)) run.code = started->process.exit_code();
  started->process.kill_group_and_reap();
  return run;
}

// ---------------------------------------------------------------------------
// Windows

std::optional<WindowInfo> find_window(std::string_view title) {
  Display* display = x_display();
  if (display == nullptr) return std::nullopt;
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::optional<WindowInfo> found;
  // Only direct children of the root are listed. Nothing here starts a window manager, so no frame
  // window comes between the root and a program's window.
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return std::nullopt;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (window_title(display, children[i]) != title) continue;
    XWindowAttributes attributes;
    // The window may have closed since it was listed; it is then skipped like one with another
    // title.
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    WindowInfo info;
    info.id = children[i];
    // The position is relative to the parent, which is the root, so it doubles as screen
    // coordinates for the screenshot functions.
    info.x = attributes.x;
    info.y = attributes.y;
    info.width = attributes.width;
    info.height = attributes.height;
    info.viewable = attributes.map_state == IsViewable;
    XSizeHints hints;
    long supplied = 0;
    // The minimum fields mean something only when the PMinSize flag is set; otherwise minimum_size
    // stays empty.
    if (XGetWMNormalHints(display, children[i], &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0) {
      info.minimum_size = std::make_pair(hints.min_width, hints.min_height);
    }
    // Another window of the same title that is on the screen wins over a
    // withdrawn one.
    if (info.viewable) found = info;
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<WindowInfo> wait_for_window(std::string_view title, std::chrono::milliseconds timeout) {
  std::optional<WindowInfo> found;
  // The predicate stores its last result in `found`, so a timeout leaves it empty and success
  // returns the very window that ended the wait.
  wait_until([&] { return (found = find_window(title)).has_value(); }, timeout);
  return found;
}

bool wait_for_no_window(std::string_view title, std::chrono::milliseconds timeout) {
  // find_window reports viewable windows only, so a hidden window satisfies this as well as a
  // destroyed one.
  return wait_until([&] { return !find_window(title).has_value(); }, timeout);
}

// Sends a request, not a kill: the program receives it as an event and decides itself whether to
// close. To know the outcome, a test follows it with a wait.
void send_close_request(unsigned long window) {
  Display* display = x_display();
  if (display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &event);
  // Xlib buffers requests; unflushed, this one could sit in the buffer while the test waits for
  // its effect.
  XFlush(display);
}

bool press_keys(unsigned long window, const std::vector<std::string>& keys) {
  // xdotool runs these commands in sequence in one call. --sync holds the keys back until the
  // window has the focus, and windowfocus, unlike windowactivate, works without a window manager.
  std::vector<std::string> arguments = {"windowfocus", "--sync", std::to_string(window), "key", "--clearmodifiers"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  return run_tool("xdotool", arguments).code == 0;
}

bool type_text(unsigned long window, std::string_view text) {
  return run_tool("xdotool",
                  {"windowfocus", "--sync", std::to_string(window), "type", "--delay", "10", std::string(text)})
             .code == 0;
}

// ---------------------------------------------------------------------------
// The screen

Colour style_colour(std::string_view property) {
  const std::string css = read_file(source_file("gui/ui/styles.css"));
  // The colon makes the search match where the property is set, not its uses in var(), nor a
  // longer name that begins the same way.
  const std::string key = std::string(property) + ":";
  std::size_t at = css.find(key);
  if (at != std::string::npos) at = css.find('#', at);
  // Needs room for "#" and six digits; the three-digit short form is not understood.
  if (at == std::string::npos || at + 7 > css.size()) {
    ADD_FAILURE() << "gui/ui/styles.css sets no colour " << property;
    return {};
  }
  const auto hex = [&](std::size_t offset) {
    return static_cast<std::uint8_t>(std::stoi(css.substr(at + offset, 2), nullptr, 16));
  };
  // Two hex digits per channel after the "#": "#1f7a3a" gives 31, 122, 58.
  return Colour{hex(1), hex(3), hex(5)};
}

Colour Screenshot::at(int x, int y) const {
  // Rows are stored one after the other, three bytes a pixel: at width 1920, the pixel (2, 1)
  // starts at (1920 + 2) * 3 = 5766. There is no range check, so the caller keeps x and y inside
  // the picture.
  const std::size_t i =
      (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return Colour{rgb[i], rgb[i + 1], rgb[i + 2]};
}

namespace {

template <typename F>
void each_pixel(const Screenshot& shot, const WindowInfo& within, F&& visit) {
  // The window's rectangle is clipped to the screen, which keeps at() in range. A window 100 wide
  // at x = -10 is visited from column 0 to 89.
  const int right = std::min(shot.width, within.x + within.width);
  const int bottom = std::min(shot.height, within.y + within.height);
  for (int y = std::max(0, within.y); y < bottom; ++y) {
    for (int x = std::max(0, within.x); x < right; ++x) visit(shot.at(x, y));
  }
}

}  // namespace

std::size_t Screenshot::count(Colour colour, const WindowInfo& within) const {
  std::size_t n = 0;
  each_pixel(*this, within, [&](Colour c) { n += c == colour ? 1 : 0; });
  return n;
}

std::size_t Screenshot::distinct_colours(const WindowInfo& within) const {
  std::set<std::uint32_t> seen;
  // Packs a colour into one number for the set, so #1f7a3a is stored as 0x1f7a3a.
  each_pixel(*this, within,
             [&](Colour c) { seen.insert((std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b); });
  return seen.size();
}

std::optional<Screenshot> take_screenshot(const fs::path& file) {
  // The "ppm:" prefix fixes the format whatever the file is called, and a depth of 8 gives the one
  // byte per channel that the parser below expects.
  ToolRun run = run_tool("import", {"-window", "root", "-depth", "8", "ppm:" + file.string()});
  if (run.code != 0) {
    ADD_FAILURE() << "import failed: " << run.err;
    return std::nullopt;
  }
  // A binary portable pixmap: "P6", width, height, the largest value (255),
  // one white-space byte, then the pixels.
  const std::string bytes = read_file(file);
  std::size_t at = 0;
  std::vector<long> header;
  if (bytes.rfind("P6", 0) != 0) return std::nullopt;
  at = 2;
  while (header.size() < 3 && at < bytes.size()) {
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    if (at < bytes.size() && bytes[at] == '#') {
      // A comment with no line break sets `at` to npos, which ends the loop; the check for three
      // numbers then refuses the file.
      at = bytes.find('\n', at);
      continue;
    }
    std::size_t end = at;
    while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
    header.push_back(std::stol(bytes.substr(at, end - at)));
    at = end;
  }
  // Skips exactly one byte. Skipping all white space would swallow leading pixels whose values
  // happen to be 10 or 32. For "P6\n1920 1080\n255\n" the pixels start at byte 17.
  ++at;
  if (header.size() != 3 || header[2] != 255) {
    ADD_FAILURE() << "not an 8-bit pixmap: " << file;
    return std::nullopt;
  }
  Screenshot shot;
  shot.width = static_cast<int>(header[0]);
  shot.height = static_cast<int>(header[1]);
  const std::size_t size = static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height) * 3;
  // A file shorter than its header promises is refused, so the copy below stays within the bytes
  // read.
  if (bytes.size() < at + size) return std::nullopt;
  shot.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  return shot;
}

// Each try overwrites `file`, so the picture left on disk is the last one taken. After a timeout
// that last picture is returned even though it holds too few pixels, so the caller still has to
// check the count.
std::optional<Screenshot> wait_for_colour(const fs::path& file, Colour colour, const WindowInfo& within,
                                          std::size_t least, std::chrono::milliseconds timeout) {
  std::optional<Screenshot> shot;
  wait_until(
      [&] {
        shot = take_screenshot(file);
        return shot && shot->count(colour, within) >= least;
      },
      timeout);
  return shot;
}

}  // namespace thandrosil::testing
