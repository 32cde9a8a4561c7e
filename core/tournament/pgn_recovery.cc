#include "core/tournament/pgn_recovery.h"

#include <cstdint>
#include <map>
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

// The complete games of an open PGN file, one at a time, read in chunks so
// that no more than one game and one chunk are held. A game is its tags, an
// empty line, its movetext and an empty line; neither part holds an empty
// line of its own (tag values and comments never hold a line break), so a
// crash during an append leaves a tail that lacks one of the two.
class GameScanner {
 public:
  explicit GameScanner(const platform::File& file) : file_(file) {}

  // The next complete game with its closing empty line, or nothing at the
  // end of the complete games (a torn tail is left unread as a game).
  Result<std::optional<std::string_view>> next() {
    held_.erase(0, taken_);
    game_start_ += taken_;
    taken_ = 0;
    for (;;) {
      const std::size_t tags_end = held_.find("\n\n", 0);
      const std::size_t moves_end =
          tags_end == std::string::npos ? std::string::npos : held_.find("\n\n", tags_end + 2);
      if (moves_end != std::string::npos) {
        taken_ = moves_end + 2;
        return std::optional<std::string_view>(std::string_view(held_).substr(0, taken_));
      }
      char chunk[kChunk];
      Result<std::size_t> read = file_.read_at(read_at_, chunk, sizeof chunk);
      if (!read) return fail(read.error());
      if (*read == 0) return std::optional<std::string_view>();
      held_.append(chunk, *read);
      read_at_ += *read;
    }
  }

  // Where the game last returned began; after the end, where the complete games end.
  std::uint64_t game_start() const { return game_start_; }
  // The bytes read so far: the whole file once the end was reached.
  std::uint64_t bytes_read() const { return read_at_; }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  const platform::File& file_;
  std::string held_;       // from the current game's start to what was read
  std::size_t taken_ = 0;  // bytes of `held_` returned as the last game
  std::uint64_t game_start_ = 0;
  std::uint64_t read_at_ = 0;
};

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
  Result<platform::File> file = platform::open_read_write(path);
  if (!file) return fail(file.error().with_context("reading " + name));

  // Step 1: the games kept; the games after the first one dropped that are
  // kept go to a file beside the PGN, to be written back in its place.
  std::set<std::uint64_t> numbers;
  std::optional<std::uint64_t> first_dropped;
  std::optional<platform::TempFile> kept;
  struct RemovedAtEnd {
    std::optional<platform::TempFile>& file;
    ~RemovedAtEnd() {
      if (file) (void)platform::remove_file(file->path);
    }
  } remove_kept{kept};
  GameScanner games(*file);
  for (;;) {
    Result<std::optional<std::string_view>> game = games.next();
    if (!game) return fail(game.error().with_context("reading " + name));
    if (!*game) break;
    const std::optional<std::uint64_t> number = game_number(**game);
    const bool keep = !number || logged.contains(*number);
    if (keep && number) numbers.insert(*number);
    if (!keep && !first_dropped) first_dropped = games.game_start();
    if (!keep || !first_dropped) continue;
    if (!kept) {
      const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
      Result<platform::TempFile> made = platform::create_unique_file(folder, ".kept-", ".pgn", 0600);
      if (!made) return fail(made.error().with_context("writing " + name));
      kept = std::move(*made);
    }
    if (auto r = kept->file.write_all(**game); !r) return fail(r.error().with_context("writing " + name));
  }
  const std::uint64_t complete = games.game_start();
  if (!first_dropped && complete == games.bytes_read()) return numbers;

  // Step 2: cut at the first game dropped (or the torn tail), then append the
  // kept games after it. A crash meanwhile leaves fewer games, which the next
  // resume rebuilds from the log.
  const std::uint64_t cut = first_dropped.value_or(complete);
  if (auto r = file->truncate(cut); !r) return fail(r.error().with_context("cutting " + name));
  if (kept) {
    if (auto r = file->seek(cut); !r) return fail(r.error().with_context("writing " + name));
    std::vector<char> chunk(64 * 1024);
    for (std::uint64_t at = 0;;) {
      Result<std::size_t> read = kept->file.read_at(at, chunk.data(), chunk.size());
      if (!read) return fail(read.error().with_context("writing " + name));
      if (*read == 0) break;
      if (auto r = file->write_all(std::string_view(chunk.data(), *read)); !r) {
        return fail(r.error().with_context("writing " + name));
      }
      at += *read;
    }
  }
  if (auto r = file->sync_data(); !r) return fail(r.error().with_context("syncing " + name));
  return numbers;
}

Result<void> rebuild_game_records(const std::filesystem::path& run_folder, const std::set<std::uint64_t>& games,
                                  const RebuiltGameSink& sink) {
  // The games started and not yet ended: those in flight at a moment of the
  // log, and a voided one until it starts again.
  std::map<std::uint64_t, GameRecord> building;
  if (games.empty()) return {};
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
      if (auto taken = sink(std::move(record)); !taken) return fail(taken.error());
    }
  }
  return {};
}

}  // namespace thandrosil
