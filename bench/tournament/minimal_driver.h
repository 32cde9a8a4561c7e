// The least a program must do to play pellmora against pellmora: a reference
// for the runner's speed. One thread drives every game with one `poll` over
// all engines' pipes; each of `concurrency` slots keeps its two engines for
// all its games (as a worker does), starts each game with "ucinewgame" and
// "isready", sends "position startpos moves ..." and "go" with both clocks to
// the side to move, plays the answer on a board and ends the game by the
// rules of chess (mate, stalemate, material, repetition, move counters). No
// log, no PGN, no adjudication, no time forfeits: pellmora at
// "--delay-ms 0" answers at once.
#pragma once

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/chess/position.h"
#include "core/platform/process.h"

namespace thandrosil::bench {

struct DriverFigures {
  std::string error;  // empty when every game was played
  std::uint64_t games = 0;
  std::uint64_t plies = 0;
  double seconds = 0;      // from the first engine's start to the last one's end
  double cpu_seconds = 0;  // this thread's own CPU over the same span
};

namespace driver_detail {

inline double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Engine {
  platform::SpawnedChild child;
  std::string pending;        // bytes read after the last whole line
  std::string_view expect;    // the first word of the line waited for; empty: none
  bool done_waiting = false;  // the line waited for came
};

struct Slot {
  Engine engines[2];
  std::uint64_t game = 0;  // white is engines[game % 2]
  bool playing = false;
  bool finished = false;
  std::optional<Position> position;
  std::string moves;  // " m1 m2 ..."
  std::int64_t clock_ms[2] = {0, 0};
  std::chrono::steady_clock::time_point go_sent;
};

}  // namespace driver_detail

// Plays `games` games of `pellmora` (with `args`) at base + increment on
// `concurrency` slots at once.
inline DriverFigures run_minimal_driver(const std::string& pellmora, const std::vector<std::string>& args,
                                        std::uint64_t games, std::uint64_t concurrency, std::int64_t base_ms,
                                        std::int64_t increment_ms) {
  using namespace driver_detail;
  using Clock = std::chrono::steady_clock;
  DriverFigures figures;
  const auto begun = Clock::now();
  const double cpu_begun = thread_cpu_seconds();
  std::vector<Slot> slots(concurrency);
  std::uint64_t next_game = 0;

  const auto send = [&](Engine& engine, std::string_view text, std::string_view expect) {
    engine.expect = expect;
    engine.done_waiting = expect.empty();
    if (!platform::write_all(engine.child.stdin_pipe, text) && figures.error.empty()) {
      figures.error = "an engine's input pipe broke";
    }
  };
  const auto send_go = [&](Slot& slot) {
    const bool white_to_move = slot.position->board.side_to_move() == chess::Color::White;
    Engine& engine = slot.engines[(slot.game + (white_to_move ? 0 : 1)) % 2];
    slot.go_sent = Clock::now();
    send(
        engine,
        fmt::format("position startpos{}{}\ngo wtime {} btime {} winc {} binc {}\n", slot.moves.empty() ? "" : " moves",
                    slot.moves, slot.clock_ms[0], slot.clock_ms[1], increment_ms, increment_ms),
        "bestmove");
  };
  const auto start_game = [&](Slot& slot) {
    if (next_game == games) {
      slot.finished = true;
      for (Engine& engine : slot.engines) send(engine, "quit\n", "");
      return;
    }
    slot.game = next_game++;
    slot.playing = false;
    slot.position = create_start_position();
    slot.moves.clear();
    slot.clock_ms[0] = slot.clock_ms[1] = base_ms;
    for (Engine& engine : slot.engines) send(engine, "ucinewgame\nisready\n", "readyok");
  };
  // A line of one of the slot's engines; the slot moves on once every line it waits for came.
  const auto on_line = [&](Slot& slot, Engine& engine, std::string_view line) {
    if (engine.expect.empty() || line.substr(0, line.find(' ')) != engine.expect) return;
    engine.done_waiting = true;
    if (engine.expect == "uciok") {
      send(engine, "isready\n", "readyok");
      return;
    }
    if (engine.expect != "bestmove") {
      if (!slot.engines[0].done_waiting || !slot.engines[1].done_waiting) return;
      if (!slot.position) {
        start_game(slot);  // the handshakes are done
      } else if (!slot.playing) {
        slot.playing = true;
        send_go(slot);
      }
      return;
    }
    // The answer: charge the mover's clock, play the move, end the game or ask the other side.
    const bool white_to_move = slot.position->board.side_to_move() == chess::Color::White;
    const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - slot.go_sent).count();
    std::int64_t& clock = slot.clock_ms[white_to_move ? 0 : 1];
    clock = clock - used + increment_ms;
    const std::string_view rest = line.substr(std::min(line.size(), std::string_view("bestmove ").size()));
    const std::string_view move = rest.substr(0, rest.find(' '));
    if (!play_move_text(*slot.position, move)) {
      if (figures.error.empty()) figures.error = fmt::format("an engine played '{}'", move);
      slot.finished = true;
      return;
    }
    slot.moves += ' ';
    slot.moves += move;
    ++figures.plies;
    if (compute_game_status(*slot.position) != GameStatus::Ongoing) {
      ++figures.games;
      start_game(slot);
      return;
    }
    send_go(slot);
  };

  // 1. Every engine starts and shakes hands.
  for (Slot& slot : slots) {
    for (Engine& engine : slot.engines) {
      auto spawned = platform::spawn_child({pellmora, args, {}, std::nullopt, false});
      if (!spawned) {
        figures.error = spawned.error().to_string();
        return figures;
      }
      engine.child = std::move(*spawned);
      (void)platform::set_nonblocking(engine.child.stdout_pipe);
      (void)platform::set_nonblocking(engine.child.stderr_pipe);
      send(engine, "uci\n", "uciok");
    }
  }
  // 2. One poll over every engine's output until every slot has played its games.
  std::vector<pollfd> fds;
  std::vector<std::pair<Slot*, Engine*>> owners;
  char buffer[65536];
  for (;;) {
    fds.clear();
    owners.clear();
    for (Slot& slot : slots) {
      if (slot.finished) continue;
      for (Engine& engine : slot.engines) {
        fds.push_back({engine.child.stdout_pipe.get(), POLLIN, 0});
        owners.emplace_back(&slot, &engine);
      }
    }
    if (fds.empty() || !figures.error.empty()) break;
    if (::poll(fds.data(), fds.size(), 10'000) <= 0) {
      figures.error = "no engine answered within 10 s";
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto [slot, engine] = owners[i];
      for (;;) {
        auto got = platform::read_available(engine->child.stdout_pipe, buffer, sizeof buffer);
        if (!got || !*got) break;
        if (**got == 0) {
          figures.error = "an engine ended its output";
          slot->finished = true;
          break;
        }
        engine->pending.append(buffer, **got);
      }
      std::size_t from = 0;
      for (std::size_t end; !slot->finished && (end = engine->pending.find('\n', from)) != std::string::npos;
           from = end + 1) {
        std::string_view line(engine->pending.data() + from, end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        on_line(*slot, *engine, line);
      }
      engine->pending.erase(0, from);
    }
  }
  // 3. Every engine ends (it was sent "quit"; a late one is killed).
  for (Slot& slot : slots) {
    for (Engine& engine : slot.engines) {
      if (!engine.child.process.wait_for(std::chrono::seconds(5))) engine.child.process.kill_group_and_reap();
    }
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  figures.cpu_seconds = thread_cpu_seconds() - cpu_begun;
  return figures;
}

}  // namespace thandrosil::bench
