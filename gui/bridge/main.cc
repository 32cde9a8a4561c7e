// thandrosil-bridge: the desktop program's command table and interface served
// to a browser on this machine instead of a window (gui/bridge/bridge.h). It
// reads the desktop program's command line, sets up the same managed state,
// and prints "bridge: http://127.0.0.1:PORT/TOKEN/" once it serves.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/platform/timer_resolution.h"
#include "gui/bridge/bridge.h"
#include "gui/bridge/hub.h"
#include "gui/commands/managed.h"
#include "gui/commands/table.h"
#include "gui/internet/connector.h"
#include "gui/internet/share.h"

namespace {

using namespace thandrosil;

constexpr std::string_view kUsage =
    "usage: thandrosil-bridge [-r|--run] [CONFIG]\n"
    "       thandrosil-bridge --help\n"
    "\n"
    "Serves the desktop program's interface and commands to a browser on this\n"
    "machine, on 127.0.0.1 and a free port, behind a token made at each start;\n"
    "prints \"bridge: http://127.0.0.1:PORT/TOKEN/\" once it serves. Open that\n"
    "address in a browser. It runs until a page confirms the exit, or until it\n"
    "is stopped.\n"
    "\n"
    "  CONFIG     a configuration file to fill the setup in with\n"
    "  -r, --run  start CONFIG's run at once\n"
    "  --help     this text\n"
    "Other arguments beginning with \"-\" are ignored, as the desktop program\n"
    "ignores them.\n"
    "\n"
    "File dialogs are answered by a test double: POST /TOKEN/test/dialog with\n"
    "a JSON string (an absolute path) or null queues the answer of the next\n"
    "dialog; a dialog with none queued is cancelled.\n"
    "\n"
    "The Internet share's connector has a test double too: with\n"
    "THANDROSIL_BRIDGE_CONNECTOR set to a file name, the share runs that file\n"
    "of the tools folder under the data folder instead of the pinned connector,\n"
    "trusting the digest it has when the bridge starts; nothing is downloaded.\n"
    "A name with a \"/\", or one that is no plain file there (a link, say),\n"
    "ends the start.\n";

// Ends the start: nothing is torn down, an autostarted run included.
[[noreturn]] void fail_start(std::string_view why) {
  platform::write_standard_error(fmt::format("failed to start the Thandrosil bridge: {}\n", why));
  std::fflush(nullptr);
  ::_exit(101);
}

// The share's connector in the tests' place (see kUsage), or the pinned one.
TextResult<internet::ConnectorDescription> bridge_connector(commands::AppHandle& app) {
  internet::ConnectorDescription connector = internet::pinned_connector();
  const char* name = std::getenv("THANDROSIL_BRIDGE_CONNECTOR");
  if (name == nullptr || *name == '\0') return connector;
  TextResult<std::filesystem::path> data = app.data_folder();
  if (!data) return fail_text("locating the connector double: " + data.error());
  // Only a file already in the tools folder, which the share would run
  // anyway once it holds the pinned digest: a path elsewhere, or a link out
  // of the folder, would let the variable run any program of the machine.
  const std::filesystem::path tools = internet::tools_folder(*data);
  const std::string_view text = name;
  const std::filesystem::path file = tools / text;
  std::error_code ec;
  if (text.find('/') != std::string_view::npos || text == "." || text == ".." ||
      std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::regular) {
    return fail_text(fmt::format("the connector double must be a plain file of {}, not '{}'", tools.string(), text));
  }
  TextResult<std::string> digest = internet::sha256_file_hex(file);
  if (!digest) return fail_text(fmt::format("reading the connector double {}: {}", file.string(), digest.error()));
  connector.file_name = name;
  // Never fetched: the file is in place with the digest it is pinned by.
  connector.address = "https://127.0.0.1:9/never-fetched";
  connector.digest = std::move(*digest);
  return connector;
}

}  // namespace

int main(int argc, char** argv) {
  platform::TimerResolutionGuard timer_resolution;
  // A page that went away must not end the process through a write to its socket.
  platform::ignore_broken_pipe_signal();

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    arguments.emplace_back(argument);
  }
  commands::LaunchRequest launch = commands::read_launch_request(arguments);

  auto hub = std::make_shared<bridge::EventHub>();
  // Set up before serving, as the window does: an autostarted run has started
  // (or failed) before the first command is answered.
  auto state = commands::setup_managed_state(std::make_shared<bridge::BridgeApp>(hub), std::move(launch));
  if (!state) fail_start(state.error());
  TextResult<internet::ConnectorDescription> connector = bridge_connector(*state->app);
  if (!connector) fail_start(connector.error());
  state->internet = commands::new_internet_share_state(state->broadcast, *connector);
  // Lives until the process ends: nothing is torn down at exit.
  auto* dispatcher = new commands::Dispatcher(std::move(*state));
  auto server = bridge::BridgeServer::start(hub, *dispatcher);
  if (!server) fail_start(server.error());

  const std::string ready = fmt::format("bridge: {}\n", (*server)->page_url());
  std::fwrite(ready.data(), 1, ready.size(), stdout);
  std::fflush(stdout);
  (*server)->run_calls();
}
