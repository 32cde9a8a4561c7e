// A running demonstration with a live broadcast, for the browser tests of
// the spectator page: a match of two pellmora engines played through the
// session into RUN_FOLDER, and a broadcast server showing it.
//
//   broadcast_demo PELLMORA RUN_FOLDER [DELAY_MS]
//
// Standard output gets "port N" once the server listens, and again after
// each restart. Standard input takes one command a line:
//   restart     stops the server and starts a new one on the same port
//               (a new chat, numbered from 1 again)
//   say TEXT    posts TEXT to the chat as "Operator"; answers "said ID"
//   quit        stops the run and ends (so does the end of input)
// Anything that fails is written to standard error and ends the program
// with exit code 1.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/config/config_text.h"
#include "gui/broadcast/server.h"
#include "gui/session/emitter.h"
#include "gui/session/resume.h"
#include "gui/session/start.h"
#include "gui/session/state.h"

namespace {

using namespace thandrosil;

class QuietEmitter final : public Emitter {
 public:
  void emit(std::string_view, std::string_view) override {}
};

int fail(const std::string& text) {
  std::fprintf(stderr, "broadcast_demo: %s\n", text.c_str());
  return 1;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string engine_entry(std::string_view name, int seed, const std::string& program, const std::string& delay) {
  return fmt::format(
      "[[engine]]\nname = \"{}\"\ncmd = \"{}\"\nargs = [\"--name\", \"{}\", \"--seed\", \"{}\", \"--delay-ms\", "
      "\"{}\"]\n",
      name, program, name, seed, delay);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: broadcast_demo PELLMORA RUN_FOLDER [DELAY_MS]");
  const std::string program = argv[1];
  const std::filesystem::path folder = argv[2];
  const std::string delay = argc > 3 ? argv[3] : "40";

  // A long match of short games of slowed moves: a game is in play whenever
  // a test looks, games end every few seconds, and the standings follow each.
  const std::string text =
      "event = \"Broadcast demo\"\nformat = \"match\"\ngames = 400\nmaxmoves = 30\n" +
      engine_entry("Demo A", 1, program, delay) + engine_entry("Demo B", 2, program, delay) +
      fmt::format("[each]\ntc = \"120+1\"\n[output]\ndir = \"{}\"\nrating-interval = 1\n", folder.string());
  Result<TournamentConfig> config = load_config_text(text);
  if (!config) return fail(config.error().to_string());

  Session session = new_session();
  auto emitter = std::make_shared<QuietEmitter>();
  TextResult<std::string> started = start_run(session, emitter, std::move(*config), true);
  if (!started) return fail(started.error());

  broadcast::BroadcastState state;
  TextResult<broadcast::BroadcastStatus> serving = broadcast::start_broadcast_server(state, session, 0, true);
  if (!serving) return fail(serving.error());
  const std::uint16_t port = static_cast<std::uint16_t>(serving->port);
  say(fmt::format("port {}", port));

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line == "restart") {
      if (TextResult<> stopped = broadcast::stop_broadcast_server(state); !stopped) return fail(stopped.error());
      serving = broadcast::start_broadcast_server(state, session, port, true);
      if (!serving) return fail(serving.error());
      say(fmt::format("port {}", serving->port));
    } else if (line.rfind("say ", 0) == 0) {
      auto message = broadcast::post_operator_message(state, "Operator", line.substr(4));
      if (!message) return fail(message.error());
      say(fmt::format("said {}", message->id));
    } else {
      return fail(fmt::format("unknown command '{}'", line));
    }
  }

  (void)broadcast::stop_broadcast_server(state);
  if (std::optional<ControlHandle> control = clone_run_control(session)) {
    control->resume_dispatch();
    control->request_stop(StopCause::Operator);
  }
  // The run's threads hold the emitter until they end; the engines go with them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (emitter.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
