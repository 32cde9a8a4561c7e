#include "core/chess/chess960.h"

#include <cctype>

#include <fmt/format.h>

namespace thandrosil {

std::string derive_chess960_back_rank(std::uint32_t number) {
  // Reduced here too, so a number of 960 and above cannot run past the knight table.
  number %= 960;
  std::string rank(8, ' ');
  // The n-th empty square from the a-side.
  auto nth_empty = [&rank](std::uint32_t n) {
    for (std::size_t file = 0; file < 8; ++file) {
      if (rank[file] != ' ') continue;
      if (n == 0) return file;
      --n;
    }
    return std::size_t{8};
  };
  rank[2 * (number % 4) + 1] = 'B';
  rank[2 * ((number / 4) % 4)] = 'B';
  rank[nth_empty((number / 16) % 6)] = 'Q';
  // Knight pairs among the five squares still empty, both indices counted before either is placed.
  constexpr std::uint32_t kKnights[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                             {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  const auto& pair = kKnights[number / 96];
  const std::size_t first = nth_empty(pair[0]);
  const std::size_t second = nth_empty(pair[1]);
  rank[first] = 'N';
  rank[second] = 'N';
  rank[nth_empty(0)] = 'R';
  rank[nth_empty(0)] = 'K';
  rank[nth_empty(0)] = 'R';
  return rank;
}

std::string build_chess960_fen(std::uint32_t white_number, std::uint32_t black_number) {
  const std::string white = derive_chess960_back_rank(white_number % 960);
  std::string black = derive_chess960_back_rank(black_number % 960);
  std::string white_castling, black_castling;
  for (std::size_t file = 0; file < 8; ++file) {
    if (white[file] == 'R') white_castling += static_cast<char>('A' + file);
    if (black[file] == 'R') black_castling += static_cast<char>('a' + file);
  }
  for (char& c : black) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return fmt::format("{}/pppppppp/8/8/8/8/PPPPPPPP/{} w {}{} - 0 1", black, white, white_castling, black_castling);
}

}  // namespace thandrosil
