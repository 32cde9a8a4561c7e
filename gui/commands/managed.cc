#include "gui/commands/managed.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "core/config/config_json.h"
#include "core/config/config_text.h"
#include "core/platform/files.h"
#include "gui/broadcast/server.h"
#include "gui/internet/share.h"
#include "gui/session/root.h"
#include "gui/session/start.h"

namespace thandrosil::commands {

LaunchRequest read_launch_request(std::span<const std::string> arguments) {
  bool autostart = false;
  std::optional<std::string> path;
  for (const std::string& argument : arguments) {
    if (argument == "-r" || argument == "--run") {
      autostart = true;
    } else if (!argument.empty() && argument.front() == '-') {
      continue;
    } else {
      path = argument;  // a later path replaces an earlier one, which is never read
    }
  }
  LaunchRequest request;
  if (!path) return request;

  auto text = platform::read_file(std::filesystem::path(*path));
  if (!text) {
    request.options.error = fmt::format("could not load {}: {}", *path, text.error().to_string());
    return request;
  }
  auto config = load_config_text(*text);
  if (!config) {
    request.options.error = fmt::format("could not load {}: {}", *path, config.error().to_string());
    return request;
  }
  auto value = serialize_config_json_value(*config);
  if (!value) {
    request.options.error = fmt::format("could not load {}: {}", *path, value.error().to_string());
    return request;
  }
  request.options.config = std::move(*value);
  request.options.autostarted = autostart;
  if (autostart) request.autostart = std::move(*config);
  return request;
}

std::shared_ptr<internet::InternetShareState> new_internet_share_state(
    std::shared_ptr<broadcast::BroadcastState> broadcast, const internet::ConnectorDescription& connector) {
  // The watch holds the broadcast slot weakly: it never keeps it alive. A
  // slot lock poisoned meanwhile only leaves the flag as it was.
  std::weak_ptr<broadcast::BroadcastState> weak = broadcast;
  return std::make_shared<internet::InternetShareState>(connector, [weak](bool connectors_live) {
    if (std::shared_ptr<broadcast::BroadcastState> held = weak.lock()) {
      (void)broadcast::set_forwarded_address_trust(*held, connectors_live);
    }
  });
}

TextResult<ManagedState> setup_managed_state(std::shared_ptr<AppHandle> app, LaunchRequest launch) {
  ManagedState state;
  state.app = std::move(app);
  state.session = new_session();
  state.broadcast = std::make_shared<broadcast::BroadcastState>();
  state.internet = new_internet_share_state(state.broadcast, internet::pinned_connector());

  TextResult<std::filesystem::path> data_folder =
      state.app ? state.app->data_folder() : TextResult<std::filesystem::path>(fail_text("no application handle"));
  TextResult<std::filesystem::path> root = []() -> TextResult<std::filesystem::path> {
    auto resolved = resolve_tournaments_root();
    if (!resolved) return fail_text(std::move(resolved.error()));
    return resolved->folder;
  }();
  auto store = lifecycle::load_lifecycle_store(data_folder, root);
  if (!store) return fail_text(std::move(store.error()));
  state.lifecycle = std::shared_ptr<lifecycle::LifecycleStore>(std::move(*store));
  state.guard = std::make_shared<ExitGuard>();

  if (launch.autostart) {
    // The run folder is not recorded in the history: a later scan finds it.
    auto started = start_run(state.session, state.app, std::move(*launch.autostart), false);
    if (!started) {
      // The window shows the reason as it shows a configuration that did not
      // load, over the setup it fills in, so the user can mend it there.
      launch.options.error = fmt::format("autostart failed: {}", started.error());
      platform::write_standard_error(fmt::format("{}\n", *launch.options.error));
    }
  }
  state.launch = std::make_shared<const LaunchOptions>(std::move(launch.options));
  return state;
}

}  // namespace thandrosil::commands
