#include "core/tournament/tablebase.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <tbprobe.h>

#include "core/base/poison_mutex.h"
#include "core/base/utf8.h"

namespace thandrosil {

namespace {

using chess::PieceKind;

// Debian's Fathom splits its folder list at ':' (not at ';' as on Windows).
constexpr char kListSeparator = ':';

// The folder list the library was last set up with successfully; absent at
// first and after a failed set-up.
PoisonMutex<std::optional<std::string>>& library_state() {
  static PoisonMutex<std::optional<std::string>> state("tablebase lock");
  return state;
}

// Sets the library up with the list unless it already holds it. Requires: the
// tablebase lock is held (`stored` is its value).
bool set_up_library(std::optional<std::string>& stored, const std::string& folder_list) {
  if (stored == folder_list) return true;
  stored.reset();
  // Fathom reports success also when it found no table (largest size 0):
  // such a set-up could never adjudicate, so it counts as failed.
  if (!tb_init(folder_list.c_str()) || TB_LARGEST == 0) return false;
  stored = folder_list;
  return true;
}

std::optional<GameOutcome> outcome_of(unsigned wdl, bool white_to_move) {
  const GameOutcome mover_wins = white_to_move ? GameOutcome::WhiteWins : GameOutcome::BlackWins;
  const GameOutcome mover_loses = white_to_move ? GameOutcome::BlackWins : GameOutcome::WhiteWins;
  switch (wdl) {
    case TB_LOSS:
      return mover_loses;
    case TB_BLESSED_LOSS:
    case TB_DRAW:
    case TB_CURSED_WIN:
      return GameOutcome::Draw;
    case TB_WIN:
      return mover_wins;
    default:
      return std::nullopt;
  }
}

}  // namespace

Result<TablebaseHandle> tablebase_init(std::span<const std::string> paths, std::optional<std::uint32_t> pieces) {
  // 1. Every folder canonical, a directory, valid text, free of the separator.
  std::string folder_list;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(paths[i], error);
    if (error) return fail(Error::config(fmt::format("tb path '{}': {}", paths[i], error.message())));
    if (!std::filesystem::is_directory(canonical, error) || error) {
      return fail(Error::config("tb path is not a directory"));
    }
    const std::string& text = canonical.native();
    if (!is_valid_utf8(text)) return fail(Error::config("tb path must be UTF-8"));
    if (text.find(kListSeparator) != std::string::npos) {
      return fail(Error::config("tb path contains a path-list separator"));
    }
    // 2. Joined in configured order.
    if (i > 0) folder_list += kListSeparator;
    folder_list += text;
  }
  if (folder_list.find('\0') != std::string::npos) return fail(Error::config("tb path contains NUL"));

  // 3.-4. The library, under the process-wide lock.
  auto state = library_state().lock();
  if (!state) return fail(Error::config(state.error().text));
  if (!set_up_library(**state, folder_list)) return fail(Error::config("tablebase initialization failed"));
  const std::uint32_t limit = pieces ? std::min<std::uint32_t>(*pieces, 7) : 6;
  return TablebaseHandle(std::move(folder_list), limit);
}

unsigned tablebase_ep_square(const Position& position) {
  const chess::Board& board = position.board;
  const std::optional<int> file = board.ep_file();
  if (!file) return 0;
  const bool white = board.side_to_move() == chess::White;
  const chess::Square target = chess::make_square(*file, white ? 5 : 2);
  for (const chess::Move move : board.legal_moves()) {
    if (move.to() == target && chess::file_of(move.from()) != *file && board.moving_kind(move) == PieceKind::Pawn) {
      return target;
    }
  }
  return 0;
}

std::optional<GameResult> tablebase_probe(const TablebaseHandle& handle, const Position& position) {
  const chess::Board& board = position.board;
  // 1. Small enough, and no castling right left (the tables know none).
  const unsigned men = static_cast<unsigned>(std::popcount(board.occupied()));
  if (men > handle.piece_limit() || board.has_castling_rights()) return std::nullopt;

  // 2.-3. The lock, and the library set up with this run's folders.
  auto state = library_state().lock();
  if (!state) return std::nullopt;
  if (!set_up_library(**state, handle.folder_list())) return std::nullopt;

  // 4.-5. The en passant square, and a table of this size.
  const unsigned ep = tablebase_ep_square(position);
  if (men > TB_LARGEST) return std::nullopt;

  // 6. The root probe respects the fifty-move counter; at 0 the plain probe is enough.
  const bool white_to_move = board.side_to_move() == chess::White;
  const auto bb = [&](PieceKind kind) { return board.pieces(kind); };
  unsigned result = 0;
  if (position.halfmove_clock > 0) {
    result = tb_probe_root_impl(board.pieces(chess::White), board.pieces(chess::Black), bb(PieceKind::King),
                                bb(PieceKind::Queen), bb(PieceKind::Rook), bb(PieceKind::Bishop), bb(PieceKind::Knight),
                                bb(PieceKind::Pawn), std::min<std::uint32_t>(position.halfmove_clock, 100), ep,
                                white_to_move, nullptr);
  } else {
    result = tb_probe_wdl_impl(board.pieces(chess::White), board.pieces(chess::Black), bb(PieceKind::King),
                               bb(PieceKind::Queen), bb(PieceKind::Rook), bb(PieceKind::Bishop), bb(PieceKind::Knight),
                               bb(PieceKind::Pawn), ep, white_to_move);
  }
  // 7.-8. The verdict.
  if (result == TB_RESULT_FAILED) return std::nullopt;
  const std::optional<GameOutcome> outcome = outcome_of(TB_GET_WDL(result), white_to_move);
  if (!outcome) return std::nullopt;
  return GameResult{*outcome, TerminationReason::TbAdjudication, std::nullopt, std::nullopt};
}

}  // namespace thandrosil
