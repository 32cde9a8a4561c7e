/*
 * Collects movetext line by line until a tag line or the end of the text closes the game, then
 * feeds its tokens to a fresh GameReader. The reader plays the moves on its own board and keeps
 * them both as UCI texts and as one line of text. A game that yields moves becomes an entry, while
 * a move that cannot be played fails the whole read.
 */
#include "core/openings/pgnbook.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/base/utf8.h"
#include "core/chess/position.h"
#include "core/openings/opening_file.h"

namespace thandrosil {

namespace {

bool is_tag_line(std::string_view line) { return line.size() >= 2 && line.front() == '[' && line.back() == ']'; }

bool is_result(std::string_view token) {
  return token == "*" || token == "1-0" || token == "0-1" || token == "1/2-1/2";
}

// Reads one game's movetext into its line. Returns false with `error` set when
// a move cannot be played.
class GameReader {
 public:
  GameReader(std::uint32_t plies) : plies_(plies), position_(create_start_position()) {}

  // Feeds one white-space separated token; false when the line is complete
  // (ply limit reached) or a move failed (error() is then set).
  bool feed(std::string_view token) {
    // Strips comment text from the front of the token until a move or nothing is left. For "{x}e4"
    // the first pass enters the comment, the second leaves it after the brace, and the third stops
    // with "e4".
    for (;;) {
      if (in_comment_) {
        std::size_t close = token.find('}');
        if (close == std::string_view::npos) return true;  // the whole token is comment
        in_comment_ = false;
        token.remove_prefix(close + 1);
        if (token.empty()) return true;
        continue;  // text glued after the brace is a token of its own
      }
      if (token.front() == '{') {
        in_comment_ = true;
        token.remove_prefix(1);
        if (token.empty()) return true;
        continue;
      }
      break;
    }
    // Parentheses in comment text stripped above are not counted. "(2." raises the depth to 1 and
    // a later "d5)" brings it back to 0; both tokens are dropped whole. The depth is held at 0 or
    // above, so a surplus closing one cannot hide later moves.
    long opens = std::count(token.begin(), token.end(), '(');
    long closes = std::count(token.begin(), token.end(), ')');
    if (depth_ > 0) {
      depth_ = std::max(depth_ + opens - closes, 0L);
      return true;
    }
    if (opens > 0) {
      depth_ = std::max(opens - closes, 0L);
      return true;
    }
    while (!token.empty() && token.back() == ')') token.remove_suffix(1);
    // Results must go before move numbers are cut off: "1-0" would lose its "1" and the rest would
    // be played as a move.
    if (token.empty() || token.front() == '$' || is_result(token)) return true;

    std::string move(token);
    // Castling written with zeros would lose its first zero as a move number. Otherwise "12.e4"
    // becomes "e4", "1.0-0" becomes "0-0", and a bare "12..." leaves nothing to play.
    if (!token.starts_with("0-0")) {
      std::size_t skip = 0;
      while (skip < token.size() && token[skip] >= '0' && token[skip] <= '9') ++skip;
      while (skip < token.size() && token[skip] == '.') ++skip;
      move = token.substr(skip);
      if (move.empty()) return true;
    }
    std::replace(move.begin(), move.end(), '0', 'O');

    // Tested only when a further move arrives, before it is played, so an illegal move beyond the
    // limit does not fail the game. `failed_move_` stays empty here, which lets the caller tell
    // this false from an error.
    if (plies_ != 0 && uci_.size() >= plies_) return false;
    if (!play_move_text(position_, move)) {
      failed_move_ = std::move(move);
      return false;
    }
    uci_.push_back(position_.moves.back());
    if (!san_line_.empty()) san_line_ += ' ';
    san_line_ += move;
    return true;
  }

  const std::optional<std::string>& failed_move() const { return failed_move_; }
  bool has_moves() const { return !uci_.empty(); }
  std::vector<std::string> take_moves() { return std::move(uci_); }
  std::string take_san_line() { return std::move(san_line_); }

 private:
  const std::uint32_t plies_;
  Position position_;
  bool in_comment_ = false;
  long depth_ = 0;  // variation nesting
  std::vector<std::string> uci_;
  std::string san_line_;
  std::optional<std::string> failed_move_;
};

}  // namespace

Result<std::vector<OpeningEntry>> read_pgn_book(const std::filesystem::path& path, std::uint32_t plies) {
  auto text = read_opening_text(path);
  if (!text) return fail(text.error());
  const std::string source = opening_source_name(path);

  std::vector<OpeningEntry> entries;
  std::uint64_t game_number = 0;
  std::string movetext;
  // Set once movetext has been collected, so in a block of tag lines only the first closes a game.
  bool pending = false;

  auto close_game = [&]() -> Result<void> {
    if (!pending) return {};
    pending = false;
    // Counted before the moves are known, so a game without moves uses up a number in error
    // messages but no entry index.
    ++game_number;
    GameReader reader(plies);
    for (std::string_view token : split_unicode_whitespace(movetext)) {
      if (!reader.feed(token)) break;
    }
    movetext.clear();
    if (reader.failed_move()) {
      return fail(Error::opening(
          fmt::format("{} game {}: illegal book move '{}'", path_text(path), game_number, *reader.failed_move())));
    }
    if (!reader.has_moves()) return {};
    OpeningEntry entry;
    entry.info.index = entries.size();
    entry.info.source = source;
    entry.info.san_line = reader.take_san_line();
    entry.moves = reader.take_moves();
    entries.push_back(std::move(entry));
    return {};
  };

  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::string_view line = trim_unicode_whitespace(take_line(rest));
    // Blank lines do not end a game; movetext continues after them.
    if (line.empty()) continue;
    if (is_tag_line(line)) {
      if (auto closed = close_game(); !closed) return fail(closed.error());
      continue;
    }
    // The blank keeps the last token of one line apart from the first of the next.
    movetext += ' ';
    movetext += line;
    pending = true;
  }
  // The last game has no tag line after it to close it.
  if (auto closed = close_game(); !closed) return fail(closed.error());
  return entries;
}

}  // namespace thandrosil
