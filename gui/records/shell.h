// The records the desktop program hands its interface about itself rather
// than about a tournament: the close request's payload, the program's
// identity (`app_info`), what its command line asked for (`launch_options`)
// and the demonstration setup (`demo_setup`). The compliance report, the
// other record of the shell's commands, is written by
// core/engine/compliance.h.
//
// Each is written by its `write_json` (gui/records/conventions.h): one compact
// JSON object, keys in field order; an absent value is null (no key here is
// ever left out), and no writer here can fail. Keys and texts reach
// the interface's script: never change them.
//
// Plain values; pure functions: safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_text.h"
#include "core/base/result.h"
#include "core/base/version.h"

namespace thandrosil {

// ---------------------------------------------------------------------------
// Types

// The payload of "thandrosil://close-requested", taken at each close request.
struct CloseRequestNotice {
  bool running = false;  // a tournament of the session is running
  friend bool operator==(const CloseRequestNotice&, const CloseRequestNotice&) = default;
};

// The program itself; every call builds the same.
struct AppInfo {
  std::string version;            // kAppVersion
  std::string platform;           // operating system and architecture, "linux-x86_64"
  bool internet_sharing = false;  // this build offers the Internet share
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

// What the command line asked for, made once at start and never changed.
struct LaunchOptions {
  std::optional<json::Value> config;  // the named configuration's JSON form, when it loaded
  bool autostarted = false;           // "-r" or "--run" was given and the configuration loaded
  std::optional<std::string> error;   // "could not load {path}: {cause}" or "autostart failed: {cause}"
  friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
};

// The demonstration match: its configuration always, and whether it can run here.
struct DemoSetup {
  bool available = false;             // the demonstration engine was found
  json::Value config;                 // the demonstration configuration's JSON form
  std::optional<std::string> reason;  // why it is not available; absent when it is
  friend bool operator==(const DemoSetup&, const DemoSetup&) = default;
};

// ---------------------------------------------------------------------------
// Operations

// The program's version, "{os}-{arch}" of the build, and whether the build
// offers the Internet share (this one does).
AppInfo build_app_info();

// {"running":…}
TextResult<> write_json(std::string& out, const CloseRequestNotice& notice);
// {"version":…,"platform":…,"internet_sharing":…}
TextResult<> write_json(std::string& out, const AppInfo& info);
// {"config":… or null,"autostarted":…,"error":… or null}
TextResult<> write_json(std::string& out, const LaunchOptions& options);
// {"available":…,"config":…,"reason":… or null}
TextResult<> write_json(std::string& out, const DemoSetup& setup);

}  // namespace thandrosil
