// perft DEPTH FEN [--divide] [--chess960]
//
// Counts the leaf nodes of the legal move tree (bulk-counted at the last ply)
// and prints "<nodes> nodes <nps> nps" as its last line. The FEN is one
// argument or the word "startpos". With --divide each root move comes first,
// in UCI form, with its count. With --chess960 castling is read from the FEN's
// Chess960 forms and written as king takes rook. Errors go to standard error
// with exit code 2.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/chess/board.h"
#include "core/chess/position.h"

namespace {

constexpr std::string_view kUsage = "usage: perft DEPTH FEN [--divide] [--chess960]";

int usage_error(std::string_view message) {
  fmt::print(stderr, "perft: {}\n{}\n", message, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace thandrosil;
  bool divide = false;
  bool chess960 = false;
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--divide")
      divide = true;
    else if (arg == "--chess960")
      chess960 = true;
    else if (arg.starts_with("--"))
      return usage_error(fmt::format("unknown option '{}'", arg));
    else
      positional.push_back(arg);
  }
  if (positional.size() != 2) return usage_error("expected a depth and a FEN");

  int depth = 0;
  {
    const std::string_view text = positional[0];
    if (text.empty() || text.size() > 2) return usage_error(fmt::format("bad depth '{}'", text));
    for (char c : text) {
      if (c < '0' || c > '9') return usage_error(fmt::format("bad depth '{}'", text));
      depth = depth * 10 + (c - '0');
    }
  }

  Position position;
  if (positional[1] == "startpos") {
    position = create_start_position();
    position.chess960 = chess960;
  } else {
    auto parsed = parse_fen(positional[1], chess960);
    if (!parsed) {
      fmt::print(stderr, "perft: {}\n", parsed.error().to_string());
      return 2;
    }
    position = std::move(*parsed);
  }

  const auto start = std::chrono::steady_clock::now();
  std::uint64_t nodes = 0;
  if (divide && depth > 0) {
    for (chess::Move move : position.board.legal_moves()) {
      chess::Board child = position.board;
      child.play(move);
      const std::uint64_t count = chess::perft(child, depth - 1);
      fmt::print("{}: {}\n", format_uci_move(position, move), count);
      nodes += count;
    }
  } else {
    nodes = chess::perft(position.board, depth);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto nps = static_cast<std::uint64_t>(seconds > 0 ? static_cast<double>(nodes) / seconds : 0.0);
  fmt::print("{} nodes {} nps\n", nodes, nps);
  return 0;
}
