// The desktop program: one native window (GTK 3) with a web view (WebKitGTK)
// that shows the embedded interface from the app scheme, the command table
// behind the page's "invoke" handler, the file dialogs behind its "dialog"
// handler, the page's message dialogs as native ones, and the close guard.
//
// Start-up, in order: the timer period is raised; the command line is read
// (gui/commands/managed.h); the shell's context (the four embedded files,
// inflated and checked) is built on a thread of its own with an 8 MiB stack,
// joined at once; the display is opened and the window shown; then, inside
// the event loop, the managed state is set up (an autostarted run included),
// the dispatcher made and the page loaded, so no command is served before the
// set-up has returned. A failure of any of these writes one line beginning
// "failed to start the Thandrosil GUI" on standard error and ends the process
// with exit code 101, as does any failure escaping on the main thread later.
//
// The process ends only through an exit request (`confirm_exit`): the event
// loop stops and the process ends with the code asked for, tearing nothing
// down (a run is not stopped, its engines are not told, the managed state is
// not released; the run stays resumable from its event log).
//
// Threads: only the main thread touches GTK and WebKit. Events and the
// replies of task commands come from other threads and are posted to the main
// loop. GTK and WebKit headers stay inside window.cc.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace thandrosil::window {

// ---------------------------------------------------------------------------
// Types

inline constexpr std::string_view kWindowTitle = "Thandrosil — Chess Engine Tournament Manager";
inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
inline constexpr int kMinimumWidth = 1024;
inline constexpr int kMinimumHeight = 640;

// What a test or a benchmark adds to the window to watch the page from the
// inside; the program itself adds nothing, so none of this is reachable from
// its command line or its environment.
struct WindowExtras {
  // Run at the start of every document the view loads, before the page's own
  // scripts.
  std::string page_script;
  // When set, a "probe" message handler is registered and every text posted
  // to it arrives here, on the main thread.
  std::function<void(std::string_view text)> on_probe;
  // When set, called on the main thread as each well-formed command call
  // arrives, before it is dispatched.
  std::function<void(std::string_view command)> on_call;
};

// ---------------------------------------------------------------------------
// Operations

// Runs the desktop program with the arguments after the program's name.
// Never returns: the process ends with the exit code of its exit request, or
// 101 when the start fails.
[[noreturn]] void run_desktop_program(std::span<const std::string> arguments, WindowExtras extras = {});

}  // namespace thandrosil::window
