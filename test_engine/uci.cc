/*
 * Runs a UCI dialogue on one thread: each command is read, handled to its end and answered before
 * the next is read. The loop owns a single DialogueState, in which "position" sets the board and
 * ply that a later "go" uses. A move request either ends in a bestmove at once or stays pending
 * until "stop" or "ponderhit" has it answered. Handlers write straight to the output, and only
 * answer_go can ask the loop to end, through the exit code in its Flow.
 */
#include "test_engine/uci.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

#include "test_engine/move_choice.h"

namespace thandrosil::pellmora {

namespace {

void answer_uci(const EngineSwitches& switches, const Output& out) {
  out.line(fmt::format("id name {}", switches.name));
  out.line("id author Thandrosil project");
  out.line("option name UCI_Chess960 type check default false");
  out.line("uciok");
}

void set_option(DialogueState& state, const Command& command) {
  // Plain substring tests on the whole line, as loose as managers' spellings.
  if (command.line.find("UCI_Chess960") == std::string::npos) return;
  // A line naming the option without "true" switches it off. The board stays as it is; the flag
  // takes effect when "position" next builds one.
  state.chess960 = command.line.find("true") != std::string::npos;
}

// "position [startpos | fen <FEN>] [moves <m>...]": sets the board and counts the moves played.
void set_position(DialogueState& state, const Command& command) {
  const std::vector<std::string>& w = command.words;  // w[0] is "position"
  // Reset before the line is examined, so even a bare "position" restarts the count while keeping
  // the board.
  state.ply = 0;
  if (w.size() == 1) return;
  std::size_t moves_at = 1;  // where the word "moves" is looked for
  if (w[1] == "startpos") {
    state.board = create_start_position(state.chess960);
    moves_at = 2;
  } else if (w[1] == "fen") {
    // Without "moves" the search ends at w.end(), so all remaining words form the FEN and moves_at
    // equals w.size(), which the check below turns into a return.
    const auto fen_end = std::find(w.begin() + 2, w.end(), "moves");
    const std::string fen = fmt::format("{}", fmt::join(w.begin() + 2, fen_end, " "));
    // A FEN that does not parse leaves the previous board in place.
    if (Result<Position> parsed = parse_fen(fen, state.chess960)) state.board = std::move(*parsed);
    moves_at = static_cast<std::size_t>(fen_end - w.begin());
  }
  if (moves_at >= w.size() || w[moves_at] != "moves") return;
  for (std::size_t i = moves_at + 1; i < w.size(); ++i) {
    Result<chess::Move> move = parse_uci_move(state.board, w[i]);
    if (!move) continue;  // a bad or illegal word is skipped; later words are still tried
    play_move(state.board, *move);
    // Only moves really played count: "moves e2e4 zzzz e7e5" from the start position advances the
    // ply twice.
    state.ply = next_ply(state.ply);
  }
}

// A move request: every misbehaviour acts here, in this order.
Flow answer_go(DialogueState& state, const EngineSwitches& switches, const Command& command, const Output& out) {
  if (!start_move_request(state, command)) return std::nullopt;
  // Tested first, so a crash wins over a stall set for the same ply and comes without the delay.
  // The returned code makes run_uci_loop end, while nullopt lets it go on.
  if (threshold_reached(switches.crash_at_ply, state.ply)) return kExitCrash;
  if (threshold_reached(switches.stall_at_ply, state.ply)) stall_forever();
  sleep_ms(switches.delay_ms);
  // Comes after the delay but before the choice, so an illegal answer draws nothing from the
  // generator.
  if (threshold_reached(switches.illegal_at_ply, state.ply)) {
    out.line("bestmove a1a1");  // a1a1 is never a legal move
    return std::nullopt;
  }
  // The chosen move is not played on state.board; the board changes when the peer sends its next
  // "position".
  const std::optional<ChosenMove> chosen = choose_test_move(state.board, state.rng, switches.random_mode);
  if (!chosen) {
    out.line("bestmove 0000");
    return std::nullopt;
  }
  // The time field is the configured delay, not a measured time.
  out.line(fmt::format("info depth 1 score cp {} nodes {} time {} pv {}", chosen->score, chosen->legal_move_count,
                       switches.delay_ms, chosen->text));
  out.line(fmt::format("bestmove {}", chosen->text));
  return std::nullopt;
}

}  // namespace

void answer_pending_search(DialogueState& state, const EngineSwitches& switches, const Output& out) {
  if (!state.pending) return;
  state.pending = false;
  // Draws from the same generator as answer_go, so an answer given here shifts the noise of later
  // ones.
  const std::optional<ChosenMove> chosen = choose_test_move(state.board, state.rng, switches.random_mode);
  if (!chosen) {
    out.line("bestmove 0000");
    return;
  }
  out.line(fmt::format("info depth 1 score cp {} nodes 1 time 1 pv {}", chosen->score, chosen->text));
  out.line(fmt::format("bestmove {}", chosen->text));
}

int run_uci_loop(const EngineSwitches& switches, LineReader& input, const Output& out) {
  // Seeded once for the whole dialogue: "ucinewgame" leaves the generator where it is, so a second
  // game continues the sequence.
  DialogueState state(switches.seed);
  while (std::optional<Command> command = read_command(input)) {
    // front() needs at least one word in the command, a condition read_command has to keep.
    const std::string& verb = command->words.front();
    if (verb == "uci") {
      answer_uci(switches, out);
    } else if (verb == "isready") {
      out.line("readyok");
    } else if (verb == "setoption") {
      set_option(state, *command);
    } else if (verb == "ucinewgame") {
      state.board = create_start_position();
      state.ply = 0;
    } else if (verb == "position") {
      set_position(state, *command);
    } else if (verb == "go") {
      if (const Flow end = answer_go(state, switches, *command, out)) return *end;
    } else if (verb == "stop" || verb == "ponderhit") {
      answer_pending_search(state, switches, out);
    } else if (verb == "genfens") {
      // Passes the seed rather than state.rng, so generating positions does not disturb the draws
      // of the game.
      answer_genfens(command->words, switches.seed, out);
    } else if (verb == "quit") {
      return kExitNormal;
    }
  }
  return kExitNormal;
}

}  // namespace thandrosil::pellmora
