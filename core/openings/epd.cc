/*
 * Turns each position line of a text file into a six-field FEN and keeps it only once the chess
 * parser accepts it. The whole text is loaded first, then cut line by line into views; the two
 * counters come from plain numbers or from EPD operations, with 0 and 1 as defaults. The first bad
 * line fails the whole read, so no partial list is returned.
 */
#include "core/openings/epd.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/path_text.h"
#include "core/base/utf8.h"
#include "core/chess/position.h"
#include "core/openings/opening_file.h"

namespace thandrosil {

namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Fields 5 onward as EPD operations: "hmvc N" and "fmvn N" set the counters
// (the last of each wins); every other operation is ignored. Requires: at least four fields.
void read_counter_operations(const std::vector<std::string_view>& fields, std::string& halfmove,
                             std::string& fullmove) {
  // Rejoined because an operation spans several fields: "hmvc 3; fmvn 12;" splits into "hmvc 3",
  // "fmvn 12" and an empty piece, giving 3 and 12. With exactly four fields the text is empty and
  // the defaults stay.
  const std::string joined = fmt::format("{}", fmt::join(fields.begin() + 4, fields.end(), " "));
  std::string_view rest = joined;
  for (;;) {
    std::size_t semicolon = rest.find(';');
    std::string_view piece = trim_unicode_whitespace(rest.substr(0, semicolon));
    if (piece.size() >= 5) {
      if (piece.starts_with("hmvc "))
        halfmove = trim_unicode_whitespace(piece.substr(5));
      else if (piece.starts_with("fmvn "))
        fullmove = trim_unicode_whitespace(piece.substr(5));
    }
    // Must come before the advance: npos + 1 wraps to 0, and the loop would never end.
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
}

}  // namespace

Result<std::vector<OpeningEntry>> read_epd_openings(const std::filesystem::path& path, bool chess960) {
  auto text = read_opening_text(path);
  if (!text) return fail(text.error());
  const std::string shown = path_text(path);
  const std::string source = opening_source_name(path);

  std::vector<OpeningEntry> entries;
  std::string_view rest = *text;
  std::size_t line_number = 0;
  while (!rest.empty()) {
    ++line_number;
    const std::string_view line = trim_unicode_whitespace(take_line(rest));
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    std::vector<std::string_view> fields = split_unicode_whitespace(line);
    if (fields.size() < 4) return fail(Error::opening(fmt::format("{}:{}: not an EPD/FEN line", shown, line_number)));

    std::string halfmove = "0";
    std::string fullmove = "1";
    // Both must be numbers; a lone fifth field "7" is treated as an unknown operation, leaving 0
    // and 1.
    if (fields.size() >= 6 && all_digits(fields[4]) && all_digits(fields[5])) {
      halfmove = fields[4];
      fullmove = fields[5];
    } else {
      read_counter_operations(fields, halfmove, fullmove);
    }
    std::string fen = fmt::format("{} {} {} {} {} {}", fields[0], fields[1], fields[2], fields[3], halfmove, fullmove);
    auto position = parse_fen(fen, chess960);
    if (!position) return fail(Error::opening(fmt::format("{}:{}: {}", shown, line_number, position.error())));

    OpeningEntry entry;
    entry.info.index = entries.size();
    entry.info.source = source;
    // Copied here, before the next line moves the string away.
    entry.info.fen = fen;
    entry.start_fen = std::move(fen);
    entry.chess960 = chess960;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace thandrosil
