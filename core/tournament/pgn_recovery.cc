#include "core/tournament/pgn_recovery.h"

#include <string>
#include <string_view>
#include <variant>

#include "core/base/decimal.h"
#include "core/events/replay.h"
#include "core/platform/files.h"

namespace thandrosil {

namespace {

// The length of the text's leading complete games. A game is its tags, an
// empty line, its movetext and an empty line; neither part holds an empty
// line of its own (tag values and comments never hold a line break), so a
// crash during an append leaves a tail that lacks one of the two.
std::size_t complete_games_length(std::string_view text) {
  std::size_t kept = 0;
  for (;;) {
    const std::size_t tags_end = text.find("\n\n", kept);
    if (tags_end == std::string_view::npos) return kept;
    const std::size_t moves_end = text.find("\n\n", tags_end + 2);
    if (moves_end == std::string_view::npos) return kept;
    kept = moves_end + 2;
  }
}

std::set<std::uint64_t> game_numbers(std::string_view text) {
  constexpr std::string_view kTag = "[GameNumber \"";
  std::set<std::uint64_t> numbers;
  for (std::size_t at = text.find(kTag); at != std::string_view::npos; at = text.find(kTag, at + 1)) {
    const std::size_t begin = at + kTag.size();
    const std::size_t end = text.find('"', begin);
    if (end == std::string_view::npos) break;
    if (auto number = parse_decimal_u64(text.substr(begin, end - begin))) numbers.insert(*number);
  }
  return numbers;
}

PlyRecord ply_of(const MovePlayed& move) {
  PlyRecord ply;
  ply.eval = move.eval;
  ply.uci = move.uci;
  ply.san = move.san;
  ply.ms_used = move.ms_used;
  ply.clock_ms = move.clock_ms == kNoClock ? -1 : static_cast<std::int64_t>(move.clock_ms);
  ply.ply = move.ply;
  ply.side = move.side;
  ply.book = move.book;
  return ply;
}

}  // namespace

Result<std::set<std::uint64_t>> recover_pgn_file(const std::filesystem::path& path) {
  if (!platform::entry_exists(path)) return std::set<std::uint64_t>{};
  Result<std::string> text = platform::read_file(path);
  if (!text) return fail(text.error());
  std::string_view kept = *text;
  const std::size_t length = complete_games_length(kept);
  if (length < kept.size()) {
    kept = kept.substr(0, length);
    Result<platform::File> file = platform::open_read_write(path);
    if (!file) return fail(file.error());
    if (auto cut = file->truncate(kept.size()); !cut) return fail(cut.error());
    if (auto synced = file->sync_data(); !synced) return fail(synced.error());
  }
  return game_numbers(kept);
}

Result<std::map<std::uint64_t, GameRecord>> rebuild_game_records(const std::filesystem::path& run_folder,
                                                                 const std::set<std::uint64_t>& games) {
  std::map<std::uint64_t, GameRecord> building;
  std::map<std::uint64_t, GameRecord> finished;
  if (games.empty()) return finished;
  Result<EventLogReplay> replay = EventLogReplay::open(run_folder);
  if (!replay) return fail(replay.error());
  for (;;) {
    Result<std::optional<LoggedEvent>> next = replay->next();
    if (!next) return fail(next.error());
    if (!*next) break;
    const Event& event = (*next)->event;
    if (const auto* started = std::get_if<GameStarted>(&event)) {
      if (!games.contains(started->game)) continue;
      // A game played again (voided, or cut short by a crash) starts afresh.
      GameRecord record;
      record.white_name = started->white;
      record.black_name = started->black;
      if (started->opening && names_an_opening(*started->opening)) record.spec.opening = started->opening;
      record.spec.game = started->game;
      record.spec.pair = started->pair;
      record.spec.round = started->round;
      record.start_fen = started->start_fen;
      record.chess960 = started->chess960;
      building.insert_or_assign(started->game, std::move(record));
    } else if (const auto* move = std::get_if<MovePlayed>(&event)) {
      if (auto it = building.find(move->game); it != building.end()) it->second.plies.push_back(ply_of(*move));
    } else if (const auto* ended = std::get_if<GameEnded>(&event)) {
      auto it = building.find(ended->game);
      if (it == building.end()) continue;
      if (ended->result.reason == TerminationReason::Voided) continue;
      GameRecord record = std::move(it->second);
      building.erase(it);
      record.result = ended->result;
      record.final_fen = ended->final_fen;
      record.white_name = ended->white;
      record.black_name = ended->black;
      finished.insert_or_assign(ended->game, std::move(record));
    }
  }
  return finished;
}

}  // namespace thandrosil
