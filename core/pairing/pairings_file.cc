/*
 * Turns the operator's text file into a single batch of games. The scheduling function reads and
 * validates the whole file, then walks it line by line, resolving both players to zero-based
 * indices through the lookup and either drawing the next opening or picking one by index. The
 * first bad line ends the run with an error and no batch is returned. Openings and the game and
 * pair counters come from the shared scheduler state, so file order decides who gets which.
 */
#include "core/pairing/pairings_file.h"

#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/pairing/encounters.h"
#include "core/platform/files.h"

namespace thandrosil {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// An unsigned decimal with an optional leading "+" that fits below `limit`.
std::optional<std::uint64_t> parse_pairings_number(std::string_view token, std::uint64_t limit) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, and `limit` itself is still accepted. With limit
    // 4294967295 and value 429496729, digit 5 gives (limit - 5) / 10 = 429496729 and passes, while
    // digit 6 gives 429496728 and is refused.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

Result<std::uint64_t> lookup_pairings_participant(const SchedulerState& state, std::string_view token,
                                                  std::string_view path, std::size_t line_index) {
  // A number in range wins over a name: with 8 participants "2" is index 1 even if another engine
  // is called "2", whereas "12" falls through to the name search.
  if (auto number = parse_pairings_number(token, std::numeric_limits<std::uint64_t>::max());
      number && *number >= 1 && *number <= state.participant_count) {
    return *number - 1;
  }
  for (std::uint64_t i = 0; i < state.participant_names.size(); ++i) {
    if (state.participant_names[i] == token) return i;
  }
  return fail(Error::config(fmt::format("{}:{}: unknown engine '{}'", path, line_index + 1, token)));
}

Result<std::vector<ScheduledGame>> schedule_pairings_file(SchedulerState& state) {
  // 1. The schedule is this one batch.
  state.done = true;
  // `done` is already set here, so this and every later error also leave the schedule finished.
  if (!state.pairings_file) return fail(Error::config("scheduled format requires pairings-file"));
  const std::string& path = *state.pairings_file;
  const std::string shown = repair_utf8(path);

  // 2. The whole file as UTF-8.
  auto bytes = platform::read_file(path);
  if (!bytes) return fail(bytes.error());
  if (!is_valid_utf8(*bytes)) {
    return fail(Error::io(IoError::with_message(IoKind::InvalidData, "stream did not contain valid UTF-8")));
  }
  // `rest`, and the lines and tokens cut from it, are views into `bytes`, which must outlive the
  // loop.
  std::string_view rest = *bytes;
  if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());

  // 3. One game per line.
  std::vector<ScheduledGame> batch;
  for (std::size_t ln = 0; !rest.empty(); ++ln) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    // The last line may lack a newline; `npos + 1` would wrap to 0, remove nothing and loop
    // forever.
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode_whitespace(line);
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string_view> tokens = split_unicode_whitespace(line);
    // Skipped lines count too, so messages match an editor's numbering. The lookup takes the
    // zero-based `ln` and adds the one itself.
    const std::size_t number = ln + 1;
    if (tokens.size() < 3) {
      return fail(Error::config(fmt::format("{}:{}: expected 'round white black [opening]'", shown, number)));
    }
    // The 32-bit limit is what makes the later narrowing of the round lossless.
    const auto round = parse_pairings_number(tokens[0], std::numeric_limits<std::uint32_t>::max());
    if (!round) return fail(Error::config(fmt::format("{}:{}: bad round", shown, number)));
    auto white = lookup_pairings_participant(state, tokens[1], shown, ln);
    if (!white) return fail(white.error());
    auto black = lookup_pairings_participant(state, tokens[2], shown, ln);
    if (!black) return fail(black.error());
    // Compares resolved indices, so a number and a name for the same engine are caught as well.
    if (*white == *black) return fail(Error::config(fmt::format("{}:{}: an engine cannot play itself", shown, number)));

    std::shared_ptr<const OpeningEntry> opening;
    // Without a suite a fourth token is not even parsed, so it cannot cause an error.
    if (tokens.size() == 3 || !state.openings) {
      auto drawn = draw_next_opening(state);
      if (!drawn) return fail(drawn.error());
      opening = std::move(*drawn);
    } else {
      const auto index = parse_pairings_number(tokens[3], std::numeric_limits<std::uint64_t>::max());
      if (!index) return fail(Error::config(fmt::format("{}:{}: bad opening index", shown, number)));
      auto picked = pick_opening_by_index(*state.openings, *index);
      if (!picked) return fail(Error::config(fmt::format("{}:{}: opening index must be 1 or more", shown, number)));
      opening = std::make_shared<const OpeningEntry>(std::move(*picked));
    }
    // Both counters step for each game, so every game is a pair of its own.
    ++state.game_counter;
    ++state.pair_counter;
    batch.push_back(ScheduledGame{.opening = std::move(opening),
                                  .game = state.game_counter,
                                  .pair = state.pair_counter,
                                  .white = *white,
                                  .black = *black,
                                  .round = static_cast<std::uint32_t>(*round),
                                  .kind = GameKind::Regular});
  }

  // 4. A file without games is a mistake.
  if (batch.empty()) return fail(Error::config(fmt::format("no pairings found in '{}'", shown)));
  return batch;
}

}  // namespace thandrosil
