#include "core/tournament/pgn_recovery.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/decimal.h"
#include "core/base/path_text.h"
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

// The number of the game's "GameNumber" tag, if it has one that reads.
std::optional<std::uint64_t> game_number(std::string_view game) {
  constexpr std::string_view kTag = "[GameNumber \"";
  const std::size_t at = game.find(kTag);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t begin = at + kTag.size();
  const std::size_t end = game.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  return parse_decimal_u64(game.substr(begin, end - begin));
}

// The complete games of the text, each with its closing empty line.
std::vector<std::string_view> split_games(std::string_view text) {
  std::vector<std::string_view> games;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t tags_end = text.find("\n\n", at);
    const std::size_t moves_end = text.find("\n\n", tags_end + 2);
    games.push_back(text.substr(at, moves_end + 2 - at));
    at = moves_end + 2;
  }
  return games;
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

Result<std::set<std::uint64_t>> recover_pgn_file(const std::filesystem::path& path,
                                                 const std::set<std::uint64_t>& logged) {
  const std::string name = path_text(path);
  if (!platform::entry_exists(path)) return std::set<std::uint64_t>{};
  Result<std::string> text = platform::read_file(path);
  if (!text) return fail(text.error().with_context("reading " + name));
  const std::string_view complete = std::string_view(*text).substr(0, complete_games_length(*text));

  // The games kept, and where the first one dropped began.
  std::set<std::uint64_t> numbers;
  std::optional<std::size_t> first_dropped;
  std::string rewritten;
  for (const std::string_view game : split_games(complete)) {
    const std::optional<std::uint64_t> number = game_number(game);
    const bool keep = !number || logged.contains(*number);
    if (keep && number) numbers.insert(*number);
    if (!keep && !first_dropped) first_dropped = static_cast<std::size_t>(game.data() - text->data());
    if (keep && first_dropped) rewritten += game;
  }
  if (!first_dropped && complete.size() == text->size()) return numbers;

  const std::size_t cut = first_dropped.value_or(complete.size());
  Result<platform::File> file = platform::open_read_write(path);
  if (!file) return fail(file.error().with_context("opening " + name));
  if (auto r = file->truncate(cut); !r) return fail(r.error().with_context("cutting " + name));
  if (!rewritten.empty()) {
    if (auto r = file->seek(cut); !r) return fail(r.error().with_context("writing " + name));
    if (auto r = file->write_all(rewritten); !r) return fail(r.error().with_context("writing " + name));
  }
  if (auto r = file->sync_data(); !r) return fail(r.error().with_context("syncing " + name));
  return numbers;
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
