#include "core/tournament/pgn_recovery.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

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
  // After the end: what follows the complete games.
  std::string_view tail() const { return held_; }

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

// A 64-bit FNV-1a digest, fed piece by piece.
class Digest {
 public:
  void add(std::string_view text) {
    for (const char c : text) {
      value_ ^= static_cast<unsigned char>(c);
      value_ *= 0x100000001b3ULL;
    }
  }
  // A line break after each piece keeps "ab" + "c" apart from "a" + "bc".
  void add_piece(std::string_view text) {
    add(text);
    add("\n");
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

// The tags another writing of the same game may change: the date of the
// writing, and the time controls, which a game rebuilt from the log may not know.
bool varying_tag(std::string_view name) {
  return name == "Date" || name == "TimeControl" || name == "WhiteTimeControl" || name == "BlackTimeControl";
}

bool result_tag(std::string_view name) { return name == "Result" || name == "PlyCount" || name == "Termination"; }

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

// Walks the games of the run folder's log that `wanted` names: `ended` gets
// each game that ends (not voided) with the moves of its last start, as its
// end is read; `open`, when given, then gets each game still open at the end
// of the log. A voided game is dropped until it starts again.
Result<void> walk_logged_games(const std::filesystem::path& run_folder,
                               const std::function<bool(std::uint64_t)>& wanted,
                               const std::function<Result<void>(GameRecord)>& ended,
                               const std::function<void(GameRecord)>& open) {
  // The games started and not yet ended: those in flight at a moment of the log.
  std::map<std::uint64_t, GameRecord> building;
  Result<EventLogReplay> replay = EventLogReplay::open(run_folder);
  if (!replay) return fail(replay.error());
  for (;;) {
    Result<std::optional<LoggedEvent>> next = replay->next();
    if (!next) return fail(next.error());
    if (!*next) break;
    const Event& event = (*next)->event;
    if (const auto* started = std::get_if<GameStarted>(&event)) {
      if (!wanted(started->game)) continue;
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
    } else if (const auto* end = std::get_if<GameEnded>(&event)) {
      auto it = building.find(end->game);
      if (it == building.end()) continue;
      GameRecord record = std::move(it->second);
      building.erase(it);
      if (end->result.reason == TerminationReason::Voided) continue;
      record.result = end->result;
      record.final_fen = end->final_fen;
      record.white_name = end->white;
      record.black_name = end->black;
      record.spec.armageddon = end->armageddon;
      if (auto taken = ended(std::move(record)); !taken) return fail(taken.error());
    }
  }
  if (open) {
    for (auto& [number, record] : building) open(std::move(record));
  }
  return {};
}

// A list of game numbers for a line of text: the first ten, then how many more.
std::string number_list(const std::set<std::uint64_t>& numbers) {
  constexpr std::size_t kShown = 10;
  std::string out;
  std::size_t shown = 0;
  for (const std::uint64_t number : numbers) {
    if (shown == kShown) {
      out += fmt::format(" and {} more", numbers.size() - kShown);
      break;
    }
    out += shown == 0 ? fmt::format("{}", number) : fmt::format(", {}", number);
    ++shown;
  }
  return out;
}

}  // namespace

RunGameMark pgn_game_mark(std::string_view text, bool booked) {
  Digest play;
  Digest result;
  const std::size_t tags_end = std::min(text.find("\n\n"), text.size());
  for (std::size_t at = 0; at < tags_end;) {
    const std::size_t end = std::min(text.find('\n', at), tags_end);
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t blank = line.find(' ');
    const std::string_view name =
        line.starts_with('[') && blank != std::string_view::npos ? line.substr(1, blank - 1) : std::string_view();
    if (varying_tag(name)) continue;
    (result_tag(name) ? result : play).add_piece(line);
  }
  // The movetext as one line; its last brace comment, with the result after
  // it, closes it. No comment holds a brace of its own.
  std::string moves(tags_end < text.size() ? text.substr(tags_end + 2) : std::string_view());
  std::replace(moves.begin(), moves.end(), '\n', ' ');
  moves.erase(moves.find_last_not_of(' ') + 1);
  const std::size_t closing = std::min(moves.rfind('{'), moves.size());
  const std::string_view before = std::string_view(moves).substr(0, closing);
  play.add_piece(before.substr(0, before.find_last_not_of(' ') + 1));
  result.add_piece(std::string_view(moves).substr(closing));
  RunGameMark mark{.play = play.value(), .result = std::nullopt};
  if (booked) mark.result = result.value();
  return mark;
}

RunGameMark run_game_mark(const PgnHeader& header, const GameRecord& record, bool booked) {
  return pgn_game_mark(write_pgn_game(header, record), booked);
}

Result<RunGameMarks> read_run_game_marks(const std::filesystem::path& run_folder, const PgnHeaderOf& header_of) {
  RunGameMarks marks;
  Result<void> walked = walk_logged_games(
      run_folder, [](std::uint64_t) { return true; },
      [&](GameRecord record) -> Result<void> {
        marks.insert_or_assign(record.spec.game, run_game_mark(header_of(record), record, true));
        return {};
      },
      // A game booked once keeps its mark, whatever started under its number later.
      [&](GameRecord record) {
        const std::uint64_t game = record.spec.game;
        if (!marks.contains(game)) marks.emplace(game, run_game_mark(header_of(record), record, false));
      });
  if (!walked) return fail(walked.error());
  return marks;
}

Result<PgnMend> recover_pgn_file(const std::filesystem::path& path, const PgnHeader& header, const RunGameMarks& ours) {
  const std::string name = path_text(path);
  PgnMend mend;
  if (!platform::entry_exists(path)) return mend;
  Result<platform::File> file = platform::open_read_write(path);
  if (!file) return fail(file.error().with_context("reading " + name));

  // Step 1: the games kept; the games after the first one dropped that are
  // kept go to a file beside the PGN, to be written back in its place.
  std::optional<std::uint64_t> first_dropped;
  std::optional<platform::TempFile> kept;
  struct RemovedAtEnd {
    std::optional<platform::TempFile>& file;
    ~RemovedAtEnd() {
      if (file) (void)platform::remove_file(file->path);
    }
  } remove_kept{kept};
  const auto keep_aside = [&](std::string_view text) -> Result<void> {
    if (!kept) {
      const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
      Result<platform::TempFile> made = platform::create_unique_file(folder, ".kept-", ".pgn", 0600);
      if (!made) return fail(made.error().with_context("writing " + name));
      kept = std::move(*made);
    }
    if (auto r = kept->file.write_all(text); !r) return fail(r.error().with_context("writing " + name));
    return {};
  };
  GameScanner games(*file);
  for (;;) {
    Result<std::optional<std::string_view>> game = games.next();
    if (!game) return fail(game.error().with_context("reading " + name));
    if (!*game) break;
    const std::optional<std::uint64_t> number = game_number(**game);
    const auto mark = number ? ours.find(*number) : ours.end();
    const bool own = mark != ours.end() && pgn_game_mark(**game, mark->second.result.has_value()) == mark->second;
    const bool keep = !own || mark->second.result.has_value();
    if (!own) {
      ++mend.others;
    } else if (keep) {
      mend.present.insert(*number);
    } else {
      mend.dropped.insert(*number);
    }
    if (!keep && !first_dropped) first_dropped = games.game_start();
    if (!keep || !first_dropped) continue;
    if (auto r = keep_aside(**game); !r) return fail(r.error());
  }
  // The tail is a game of the run torn by a crash only if it begins as the
  // run's games do; anything else (another writer's text) is not the run's to cut.
  const std::uint64_t complete = games.game_start();
  const std::string first_line = [&] {
    const std::string text = write_pgn_game(header, GameRecord{});
    return text.substr(0, text.find('\n') + 1);
  }();
  const std::string_view tail = games.tail();
  const bool torn = !tail.empty() && (tail.starts_with(first_line) || first_line.starts_with(tail));
  if (torn) mend.torn_bytes = games.bytes_read() - complete;
  if (!first_dropped && !torn) return mend;

  // Step 2: cut at the first game dropped (or the torn tail), then append the
  // kept games after it, and a tail that is not the run's. A crash meanwhile
  // leaves fewer games, which the next resume rebuilds from the log.
  if (!torn && !tail.empty()) {
    if (auto r = keep_aside(tail); !r) return fail(r.error());
  }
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
  return mend;
}

Result<void> rebuild_game_records(const std::filesystem::path& run_folder, const std::set<std::uint64_t>& games,
                                  const RebuiltGameSink& sink) {
  if (games.empty()) return {};
  return walk_logged_games(run_folder, [&](std::uint64_t game) { return games.contains(game); }, sink, nullptr);
}

std::string describe_pgn_mend(const std::filesystem::path& path, const PgnMend& mend,
                              const std::set<std::uint64_t>& restored) {
  std::vector<std::string> parts;
  if (mend.torn_bytes > 0) {
    parts.push_back(
        fmt::format("cut off an incomplete last game ({} byte{})", mend.torn_bytes, mend.torn_bytes == 1 ? "" : "s"));
  }
  if (!mend.dropped.empty()) {
    parts.push_back(fmt::format("removed game(s) {} of this run, written ahead of its log, to be played again",
                                number_list(mend.dropped)));
  }
  if (!restored.empty()) parts.push_back(fmt::format("restored game(s) {} from the log", number_list(restored)));
  if (mend.others > 0) parts.push_back(fmt::format("kept {} game(s) that are not this run's", mend.others));
  if (parts.empty()) return "";
  return fmt::format("{}: {}", path_text(path), fmt::join(parts, "; "));
}

}  // namespace thandrosil
