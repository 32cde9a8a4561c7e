#include "test_engine/cecp.h"

#include <fmt/format.h>

#include <optional>

#include "test_engine/move_choice.h"
#include "test_engine/uci.h"

namespace thandrosil::pellmora {

namespace {

// The one feature line, written in answer to "protover" whatever its argument.
// The advertised option is never acted on.
std::string feature_line(std::string_view name) {
  return fmt::format(
      "feature ping=1 setboard=1 usermove=1 san=0 sigint=0 sigterm=0 myname=\"{}\" "
      "variants=\"normal,fischerandom\" option=\"Noise -spin 25 0 100\" done=1",
      name);
}

// "setboard <FEN>": the rest of the line after the command word.
void set_board(DialogueState& state, const Command& command) {
  if (command.words.size() < 2) return;
  const std::string_view rest = std::string_view(command.line).substr(command.words[0].size());
  if (Result<Position> parsed = parse_fen(rest, state.chess960)) state.board = std::move(*parsed);
}

void play_user_move(DialogueState& state, const Command& command) {
  if (command.words.size() < 2) return;
  Result<chess::Move> move = parse_uci_move(state.board, command.words[1]);
  if (!move) return;  // ignored without an answer
  play_move(state.board, *move);
  state.ply = next_ply(state.ply);
}

// A move request: the engine plays its own move on the board. Of the
// misbehaviours only the crash and the delay act under this protocol.
Flow answer_go(DialogueState& state, const EngineSwitches& switches, const Command& command, const Output& out) {
  if (!start_move_request(state, command)) return std::nullopt;
  if (threshold_reached(switches.crash_at_ply, state.ply)) return kExitCrash;
  sleep_ms(switches.delay_ms);
  const std::optional<ChosenMove> chosen = choose_test_move(state.board, state.rng, switches.random_mode);
  if (!chosen) {
    out.line("resign");
    return std::nullopt;
  }
  // Thinking output in the protocol's order: depth, score, time, nodes, principal variation.
  out.line(fmt::format("1 {} 1 {} {}", chosen->score, chosen->legal_move_count, chosen->text));
  Result<chess::Move> reread = parse_uci_move(state.board, chosen->text);
  if (!reread) fail_internal("legal generated move", &reread.error());
  play_move(state.board, *reread);
  out.line(fmt::format("move {}", chosen->text));
  return std::nullopt;
}

}  // namespace

int run_cecp_loop(const EngineSwitches& switches, LineReader& input, const Output& out) {
  DialogueState state(switches.seed);
  while (std::optional<Command> command = read_command(input)) {
    const std::vector<std::string>& words = command->words;
    const std::string& verb = words.front();
    if (verb == "protover") {
      out.line(feature_line(switches.name));
    } else if (verb == "new") {
      state.board = create_start_position();
      state.chess960 = false;
      state.ply = 0;
    } else if (verb == "variant") {
      state.chess960 = words.size() > 1 && words[1] == "fischerandom";
    } else if (verb == "setboard") {
      set_board(state, *command);
    } else if (verb == "usermove") {
      play_user_move(state, *command);
    } else if (verb == "go") {
      if (const Flow end = answer_go(state, switches, *command, out)) return *end;
    } else if (verb == "ping") {
      if (words.size() > 1) out.line(fmt::format("pong {}", words[1]));
    } else if (verb == "stop" || verb == "ponderhit") {
      answer_pending_search(state, switches, out);
    } else if (verb == "quit") {
      return kExitNormal;
    }
  }
  return kExitNormal;
}

}  // namespace thandrosil::pellmora
