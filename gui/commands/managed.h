// The managed state: the objects every command works on, made once at start
// and never released, and the reading of the command line they start from.
//
// The shell registers them in this order: `Session`, the broadcast state,
// the Internet-share state, `LaunchOptions`, the `LifecycleStore`,
// `ExitGuard`. A command names the ones it needs by their parameter names
// ("session", "broadcast", "internet", "launch", "lifecycle", "guard", "app").
// The broadcast state belongs to gui/broadcast, the Internet-share state to
// gui/internet; the share's connectors tell the broadcast server when a
// loopback peer may be the tunnel speaking for a visitor.
//
// Threads: `read_launch_request` and `setup_managed_state` run once on the
// main thread; the objects themselves guard their own data.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/base/result.h"
#include "core/config/config.h"
#include "gui/commands/app.h"
#include "gui/lifecycle/store.h"
#include "gui/records/shell.h"
#include "gui/session/snapshot.h"
#include "gui/session/state.h"

namespace thandrosil {

// Defined by gui/broadcast and gui/internet.
namespace broadcast {
class BroadcastState;
}  // namespace broadcast
namespace internet {
class InternetShareState;
struct ConnectorDescription;
}  // namespace internet

namespace commands {

// ---------------------------------------------------------------------------
// Types

// Leaving was confirmed: false after start, set only by `confirm_exit`; the
// window-close handler reads it.
struct ExitGuard {
  std::atomic<bool> confirmed{false};
};

// What the command line asked for: the interface's record and, when "-r" or
// "--run" came with a configuration that loaded, that configuration to start.
struct LaunchRequest {
  LaunchOptions options;
  std::optional<TournamentConfig> autostart;
};

// The last `snapshot` answer and what it was taken from: polls of a session
// that did not change are answered from it.
struct SnapshotAnswer {
  std::mutex mutex;                    // taken before the session's slots
  std::optional<SnapshotStamp> stamp;  // guarded by mutex
  std::string json;                    // guarded by mutex
};

// The six objects, shared by reference; an empty pointer is a state not
// registered (a command that needs it answers an argument error naming it).
struct ManagedState {
  std::shared_ptr<AppHandle> app;
  Session session = new_session();
  std::shared_ptr<broadcast::BroadcastState> broadcast;
  std::shared_ptr<internet::InternetShareState> internet;
  std::shared_ptr<const LaunchOptions> launch;
  std::shared_ptr<lifecycle::LifecycleStore> lifecycle;
  std::shared_ptr<ExitGuard> guard;
  // Not registered with the shell: the `snapshot` command's own store.
  std::shared_ptr<SnapshotAnswer> snapshot_answer = std::make_shared<SnapshotAnswer>();
};

// ---------------------------------------------------------------------------
// Operations

// Reads the arguments after the program's name: exactly "-r" or "--run" asks
// for a start; any other argument beginning with "-" is ignored; anything
// else (an empty one too) is the configuration path, a later one replacing an
// earlier one. A path whose file cannot be read or parsed gives "could not
// load {path}: {core error}" and no configuration; an unnamed path, no error.
LaunchRequest read_launch_request(std::span<const std::string> arguments);

// An empty share slot for `connector` whose connectors, while any runs, make
// `broadcast`'s server believe the visitor address the tunnel forwards. The
// program's slot runs the pinned connector; the tests describe their own.
std::shared_ptr<internet::InternetShareState> new_internet_share_state(
    std::shared_ptr<broadcast::BroadcastState> broadcast, const internet::ConnectorDescription& connector);

// Builds the managed state: a new session, an empty broadcast slot, an empty
// share slot for the pinned connector, the launch options, the lifecycle store
// (`store_folder` is the application data folder; a failure to find or read
// it is the answer, and the start must fail), the exit guard; then starts the autostart configuration, if any.
// A start that fails gives the launch options the error "autostart failed: {cause}", also written on
// standard error; the configuration and "autostarted" stay.
TextResult<ManagedState> setup_managed_state(std::shared_ptr<AppHandle> app, LaunchRequest launch);

}  // namespace commands
}  // namespace thandrosil
