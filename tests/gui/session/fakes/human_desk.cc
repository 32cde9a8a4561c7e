// An arbiter's evening cut short: the crash test's child. Starts the human
// tournament of a configuration file through the session (its `output.dir`
// names the run folder), generates and publishes round 1, enters a white win
// on board 1, writes "recorded" and a line feed to standard output and then
// waits to be killed, with its folder locked and its log writer running.
//
//   human_desk CONFIG
//
// Exit code 1 when a step fails (its text on standard error).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/config/config_text.h"
#include "core/platform/files.h"
#include "gui/session/human_bridge.h"
#include "gui/session/start.h"

namespace {

int failed(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace thandrosil;
  if (argc != 2) {
    std::fprintf(stderr, "usage: human_desk CONFIG\n");
    return 2;
  }
  Result<std::string> text = platform::read_file(argv[1]);
  if (!text) return failed(text.error().to_string());
  Result<TournamentConfig> config = load_config_text(*text);
  if (!config) return failed(config.error().to_string());

  const Session session = new_session();
  if (auto started = start_run(session, nullptr, std::move(*config), false); !started) return failed(started.error());
  if (auto round = generate_next_round(session); !round) return failed(round.error());
  if (auto round = publish_open_round(session); !round) return failed(round.error());
  if (auto round = record_board_result(session, 1, HumanResultKind::WhiteWin, false, std::nullopt); !round) {
    return failed(round.error());
  }
  std::printf("recorded\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
