// Readers for pellmora's answer lines in the engine tests, and checks of an
// answer against the board the engine should hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/chess/position.h"

namespace thandrosil::testing {

// "info depth 1 score cp S nodes N time T pv M" (UCI) or "1 S 1 N M" (CECP thinking line).
struct Thinking {
  std::int64_t score = 0;
  std::int64_t nodes = 0;
  std::int64_t time = 0;
  std::string pv;
};

inline std::vector<std::string> split_words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

inline std::optional<Thinking> read_uci_info(const std::string& line) {
  const std::vector<std::string> w = split_words(line);
  if (w.size() != 12 || w[0] != "info" || w[1] != "depth" || w[2] != "1" || w[3] != "score" || w[4] != "cp" ||
      w[6] != "nodes" || w[8] != "time" || w[10] != "pv")
    return std::nullopt;
  return Thinking{std::stoll(w[5]), std::stoll(w[7]), std::stoll(w[9]), w[11]};
}

inline std::optional<Thinking> read_cecp_thinking(const std::string& line) {
  const std::vector<std::string> w = split_words(line);
  if (w.size() != 5 || w[0] != "1" || w[2] != "1") return std::nullopt;
  return Thinking{std::stoll(w[1]), std::stoll(w[3]), 1, w[4]};
}

// The two lines of a normal UCI answer starting at lines[at]: returns the
// thinking, checking the bestmove line repeats its move.
inline std::optional<Thinking> read_uci_answer(const std::vector<std::string>& lines, std::size_t at) {
  if (at + 1 >= lines.size()) return std::nullopt;
  std::optional<Thinking> info = read_uci_info(lines[at]);
  if (!info || lines[at + 1] != "bestmove " + info->pv) return std::nullopt;
  return info;
}

inline std::size_t legal_move_count(const Position& position) { return position.board.legal_moves().size(); }

// The move text is legal on `board` (read in the board's own castling form).
inline ::testing::AssertionResult legal_on(const Position& board, const std::string& text) {
  if (Result<chess::Move> m = parse_uci_move(board, text); !m)
    return ::testing::AssertionFailure() << m.error().to_string() << " on " << format_fen(board);
  return ::testing::AssertionSuccess();
}

inline Position board_from(const std::string& fen, bool chess960 = false) {
  Result<Position> p = parse_fen(fen, chess960);
  EXPECT_TRUE(p) << fen;
  return p ? *p : create_start_position();
}

inline Position board_after(std::initializer_list<const char*> moves) {
  Position p = create_start_position();
  for (const char* m : moves) {
    Result<chess::Move> move = parse_uci_move(p, m);
    EXPECT_TRUE(move) << m;
    if (move) play_move(p, *move);
  }
  return p;
}

}  // namespace thandrosil::testing
