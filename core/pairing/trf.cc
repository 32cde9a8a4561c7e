/*
 * Builds a fixed-column text from a tournament, keeping each line as a list of characters rather
 * than bytes so that an accented name does not shift the columns after it. write_trf fills a
 * player's line through put_trf_field, which pads or cuts a value to its width, and through
 * put_block for the rounds; trf_line_text then joins it. Points are counted in halves throughout,
 * so 2 is a full point. A player's history is written before the bye for the round to pair, which
 * is added when that round is still free.
 */
#include "core/pairing/trf.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/base/utf8.h"

namespace thandrosil {
namespace {

// The characters of a text (repaired to valid UTF-8 first), one per element.
TrfLine characters_of(std::string_view text) {
  // Repair comes first because the lead byte alone decides how many bytes are taken: a stray
  // continuation byte such as 0x80 would otherwise swallow the byte after it.
  const std::string valid = repair_utf8(text);
  TrfLine out;
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.emplace_back(valid.substr(i, length));
    i += length;
  }
  return out;
}

bool is_numeric_field(const TrfLine& chars) {
  return std::all_of(chars.begin(), chars.end(), [](const std::string& c) {
    return c.size() == 1 && ((c[0] >= '0' && c[0] <= '9') || c[0] == '.');
  });
}

// The column of round j's block (from 1).
constexpr std::size_t block_column(std::uint32_t round) { return 92 + 10 * (static_cast<std::size_t>(round) - 1); }

// Round 1 puts the opponent at 92 to 95, the colour at 97 and the result at 99; round 3 starts at
// 112. The round must be at least 1: 0 would work out as column 82, inside the points field.
void put_block(TrfLine& line, std::uint32_t round, std::string_view opponent, std::string_view colour,
               std::string_view result) {
  const std::size_t column = block_column(round);
  put_trf_field(line, column, 4, opponent);
  put_trf_field(line, column + 5, 1, colour);
  put_trf_field(line, column + 7, 1, result);
}

// A kind that indexes kByeLetters gives its letter directly; a kind past its end is judged by the
// points, 1 for a half-point bye, 2 for a pairing-allocated one and anything else for a zero-point
// one.
std::string_view bye_code(const DutchHistoryEntry& entry) {
  if (entry.kind < kByeLetters.size()) return kByeLetters[entry.kind];
  return bye_letter(entry.points == 1   ? ByeKind::HalfPoint
                    : entry.points == 2 ? ByeKind::PairingAllocated
                                        : ByeKind::ZeroPoint);
}

// Unplayed games get their own signs, so a win without play is + and not 1; points other than 1 or
// 2 count as a loss.
std::string_view game_result_code(const DutchHistoryEntry& entry) {
  if (entry.played) return entry.points == 2 ? "1" : entry.points == 1 ? "=" : "0";
  return entry.points == 2 ? "+" : entry.points == 1 ? "D" : "-";
}

// The bye code of a player kept out of the round being paired, if any.
std::optional<std::string_view> requested_bye_code(Availability status) {
  switch (status) {
    case Availability::Active:
      return std::nullopt;
    case Availability::HalfPointBye:
      return bye_letter(ByeKind::HalfPoint);
    case Availability::FullPointBye:
      return bye_letter(ByeKind::FullPoint);
    case Availability::ZeroPointBye:
    case Availability::Withdrawn:
      return bye_letter(ByeKind::ZeroPoint);
  }
  return std::nullopt;
}

std::string points_text(std::int32_t half_points) {
  // Widened first so that negating the smallest 32-bit value cannot overflow. The sign is printed
  // apart because -1 / 2 is 0: -1 gives -0.5, and 5 gives 2.5.
  const std::int64_t hp = half_points;
  const std::int64_t magnitude = hp < 0 ? -hp : hp;
  return fmt::format("{}{}.{}", hp < 0 ? "-" : "", magnitude / 2, magnitude % 2 == 0 ? 0 : 5);
}

}  // namespace

void put_trf_field(TrfLine& line, std::size_t column, std::size_t width, std::string_view text) {
  TrfLine field = characters_of(text);
  if (field.size() > width) {
    field.resize(width);
  } else {
    const std::size_t pad = width - field.size();
    if (!field.empty() && is_numeric_field(field)) {
      field.insert(field.begin(), pad, " ");
    } else {
      field.insert(field.end(), pad, " ");
    }
  }
  const std::size_t start = column - 1;
  if (line.size() < start + width) line.resize(start + width, " ");
  std::copy(field.begin(), field.end(), line.begin() + static_cast<std::ptrdiff_t>(start));
}

std::string trf_line_text(const TrfLine& line) {
  std::string out;
  for (const auto& c : line) out += c;
  return out;
}

std::string write_trf(const TournamentConfig& config, const std::vector<DutchPlayer>& players,
                      std::optional<std::uint32_t> round_to_pair) {
  std::string out = fmt::format("012 {}\r\n142 {}\r\n092 FIDE_DUTCH_2026\r\n152 {}\r\n",
                                config.event.value_or("Thandrosil tournament"), config.rounds,
                                config.initial_color == InitialColor::Black ? "B" : "W");
  // The keys are views, so the players must outlive this map; a repeated id keeps its first
  // number.
  std::map<std::string_view, std::uint32_t> tpn_of;
  for (const auto& p : players) tpn_of.emplace(p.id, p.tpn);

  for (const auto& player : players) {
    const HumanPlayerConfig* configured = nullptr;
    for (const auto& c : config.player) {
      if (c.id == player.id) {
        configured = &c;
        break;
      }
    }
    TrfLine line;
    put_trf_field(line, 1, 3, "001");
    put_trf_field(line, 5, 4, fmt::format("{}", player.tpn));
    if (configured && configured->title) put_trf_field(line, 11, 3, to_text(*configured->title));
    put_trf_field(line, 15, 33, player.name);
    // Without a configuration the rating falls as the pairing number rises, 1 giving 3999 and 2
    // giving 3998, and it stays at 0 past 4000 instead of going below it.
    const std::uint32_t rating = configured ? configured->rating : player.tpn > 4000 ? 0 : 4000 - player.tpn;
    put_trf_field(line, 49, 4, fmt::format("{}", rating));
    if (configured && configured->federation) put_trf_field(line, 54, 3, *configured->federation);
    if (configured && configured->fide_id) put_trf_field(line, 58, 11, fmt::format("{}", *configured->fide_id));
    if (configured && configured->birth_date) put_trf_field(line, 70, 10, *configured->birth_date);
    put_trf_field(line, 81, 4, points_text(player.score));
    put_trf_field(line, 86, 4, fmt::format("{}", player.tpn));

    // Each entry goes into the block of its own round; when a round has two
    // entries the first stands. Rounds without one stay blank.
    std::vector<std::uint32_t> filled;
    for (const auto& entry : player.history) {
      if (entry.round == 0 || std::find(filled.begin(), filled.end(), entry.round) != filled.end()) continue;
      filled.push_back(entry.round);
      if (!entry.opponent) {
        put_block(line, entry.round, "0000", "-", bye_code(entry));
        continue;
      }
      const auto found = tpn_of.find(*entry.opponent);
      const std::string opponent = fmt::format("{}", found == tpn_of.end() ? 0 : found->second);
      const std::string_view colour = !entry.colour ? "-" : *entry.colour == Side::White ? "w" : "b";
      put_block(line, entry.round, opponent, colour, game_result_code(entry));
    }
    if (round_to_pair && *round_to_pair > 0 &&
        std::find(filled.begin(), filled.end(), *round_to_pair) == filled.end()) {
      if (const auto code = requested_bye_code(player.status)) put_block(line, *round_to_pair, "0000", "-", *code);
    }
    out += trf_line_text(line);
    out += "\r\n";
  }
  return out;
}

}  // namespace thandrosil
