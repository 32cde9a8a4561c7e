// A scripted CECP engine for the adapter tests.
//
// Every line it receives is appended to the --log file. After "protover 2" it
// prints the --feature lines; it answers pings, and answers "go" as its
// switches say; times are milliseconds.
#include "fake_io.h"

namespace {

struct Script {
  std::vector<std::string> features;      // --feature: text after "feature "
  bool no_pong;                           // --no-pong
  bool exit_on_protover;                  // --exit-on-protover
  std::string move;                       // --move
  int answer_after;                       // --answer-after: delay of the move after go (-1: never)
  std::vector<std::string> before_move;   // --before-move: lines printed right before the move
  std::vector<std::string> on_interrupt;  // --on-interrupt: lines printed when "?" arrives
  int interrupt_move_after;               // --interrupt-move-after: move this long after "?" (-1: never)
  bool exit_on_go;                        // --exit-on-go
  bool exit_on_uci;                       // --exit-on-uci: leave at once when spoken to in UCI
  std::optional<std::string> move_line;   // --move-line: the whole line of the move, in place of "move {move}"
};

}  // namespace

int main(int argc, char** argv) {
  const fake::Switches s(argc, argv);
  const Script script{s.all("--feature"),
                      s.flag("--no-pong"),
                      s.flag("--exit-on-protover"),
                      s.text("--move", "e7e5"),
                      s.number("--answer-after", 0),
                      s.all("--before-move"),
                      s.all("--on-interrupt"),
                      s.number("--interrupt-move-after", -1),
                      s.flag("--exit-on-go"),
                      s.flag("--exit-on-uci"),
                      s.text("--move-line")};
  std::optional<double> answer_at;

  auto handle = [&](const std::string& line) {
    if (line == "uci" && script.exit_on_uci) std::exit(0);
    if (line == "protover 2") {
      if (script.exit_on_protover) std::exit(0);
      for (const auto& f : script.features) fake::say("feature " + f);
    } else if (line.starts_with("ping ")) {
      if (!script.no_pong) fake::say("pong " + line.substr(5));
    } else if (line == "go") {
      if (script.exit_on_go) std::exit(3);
      answer_at = script.answer_after < 0 ? std::nullopt : std::optional(fake::now() + script.answer_after);
    } else if (line == "?") {
      for (const auto& text : script.on_interrupt) fake::say(text);
      if (script.interrupt_move_after >= 0) answer_at = fake::now() + script.interrupt_move_after;
    } else if (line == "quit") {
      std::exit(0);
    }
  };

  fake::Input input(s.text("--log"));
  for (;;) {
    input.wait(answer_at ? std::optional(*answer_at - fake::now()) : std::nullopt);
    while (auto line = input.take()) handle(*line);
    if (input.ended) break;
    if (answer_at && fake::now() >= *answer_at) {
      for (const auto& text : script.before_move) fake::say(text);
      fake::say(script.move_line ? *script.move_line : "move " + script.move);
      answer_at.reset();
    }
  }
  return 0;
}
