/*
 * Books board results into the two players' records, takes them out again for a correction, and
 * sets availability between rounds. Entering a result runs its checks first, then removes an
 * earlier result of that board, books the new one, emits its event and last stores it in the
 * round, all under a rollback that is committed at the end. Booking and removal work on the player
 * list alone, so they need no tournament and emit nothing. Scores and points are whole
 * half-points: 2 for a win, 1 for a draw.
 */
#include "core/desk/human_results.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/desk/human_rounds.h"

namespace thandrosil {
namespace {

constexpr const char* kFinishedText = "this tournament is finished; reopen it before recording anything further";

// The points go by the colour really played, not by the pairing's side; the booking swaps them
// when the colours were reversed.
struct KindPoints {
  std::uint32_t white = 0;  // half-points of the player on White
  std::uint32_t black = 0;
  bool played = false;  // over the board
};

KindPoints points_of(HumanResultKind kind) {
  switch (kind) {
    case HumanResultKind::WhiteWin:
      return {.white = 2, .black = 0, .played = true};
    case HumanResultKind::Draw:
      return {.white = 1, .black = 1, .played = true};
    case HumanResultKind::BlackWin:
      return {.white = 0, .black = 2, .played = true};
    case HumanResultKind::WhiteForfeitWin:
      return {.white = 2, .black = 0, .played = false};
    case HumanResultKind::BlackForfeitWin:
      return {.white = 0, .black = 2, .played = false};
    case HumanResultKind::DoubleForfeit:
      return {.white = 0, .black = 0, .played = false};
    case HumanResultKind::AdjournedDrawForPairing:
      return {.white = 1, .black = 1, .played = false};
  }
  // Reached only for a value outside the enumerators: no points, not played.
  return {};
}

// The player ahead floats down and the one behind floats up: 5 against 4 half-points is Down for
// the first and Up for the second. Equal scores give no float.
std::optional<FloatDirection> float_of(std::int32_t own, std::int32_t other) {
  if (own > other) return FloatDirection::Down;
  if (own < other) return FloatDirection::Up;
  return std::nullopt;
}

// Takes the newest entry of `round` with an opponent out of the player.
void remove_entry(DutchPlayer& player, std::uint32_t round) {
  // Searched from the back, so the newest matching entry goes. An entry without an opponent is a
  // bye and is passed over, even one of the same round.
  for (auto it = player.history.rbegin(); it != player.history.rend(); ++it) {
    if (it->round != round || !it->opponent) continue;
    player.score -= static_cast<std::int32_t>(it->points);
    // The base of a reverse iterator lies one past its element, so the element itself is at the
    // base of the next one. Erasing invalidates `it`, hence the break right after.
    player.history.erase(std::next(it).base());
    break;
  }
  // Worked out from what remains: the removed entry may have been the one that set the flag, or
  // another entry may still hold it.
  player.bye_ineligible = human_bye_ineligible(player);
}

}  // namespace

Result<HumanRoundView> human_record_result(HumanTournament& tournament, std::uint32_t board, HumanResultKind kind,
                                           bool reversed_colors, std::string_view reason) {
  // 1-4. The board of a published round of an unfinished tournament.
  if (tournament.finished) return fail(Error::config(kFinishedText));
  if (!tournament.round) return fail(Error::config("no generated round"));
  HumanRound& current = *tournament.round;
  if (!current.published) return fail(Error::config("publish the round before entering results"));
  const HumanPairingEvent* pairing = nullptr;
  for (const auto& p : current.pairings) {
    if (p.board == board) {
      pairing = &p;
      break;
    }
  }
  if (!pairing) return fail(Error::config(fmt::format("unknown board {}", board)));

  // 5. The revision; a correction says why.
  const auto stored = current.results_by_board.find(board);
  // A first entry gets revision 1, the first correction 2, the next 3, so `revision > 1` below
  // holds just for corrections.
  const bool correction = stored != current.results_by_board.end();
  const std::uint32_t revision = correction ? stored->second.revision + 1 : 1;
  if (revision > 1 && trim_unicode_whitespace(reason).empty()) {
    return fail(Error::config("a correction requires an audit reason"));
  }

  // Taken after the last check of the request and before the first change. A return before
  // `commit` puts the tournament back as it was here, including an earlier result already removed.
  HumanRollback rollback(tournament);
  // 6-8. The earlier result out, the new one in.
  if (correction) remove_human_result(tournament.players, stored->second);
  HumanResultEvent result{current.round, board,           pairing->white, pairing->black,
                          kind,          reversed_colors, revision,       std::string(reason)};
  // Floats come from the scores as they stand, so the earlier result must be out by now. With both
  // players on 4 and a White win stored (6 against 4), booking without the removal would record
  // White as floating down although the two met as equals.
  if (auto r = apply_human_result(tournament.players, result); !r) return fail(r.error());

  // 9. Announce it.
  if (auto r = emit_human_event(tournament, HumanResultRecorded{result}); !r) return fail(r.error());

  // 10. Store it in the round.
  HumanRound& round = *tournament.round;
  // A correction replaces the board's entry in the map, and the flat list is rebuilt from the map,
  // so both hold just the newest revision of each board.
  round.results_by_board.insert_or_assign(board, std::move(result));
  round.results.clear();
  for (const auto& [number, entry] : round.results_by_board) round.results.push_back(entry);
  rollback.commit();
  return human_round_view(round);
}

Result<> human_set_availability(HumanTournament& tournament, std::string_view player_id, Availability status) {
  if (tournament.finished) return fail(Error::config(kFinishedText));
  // Before the first round there is nothing to complete, so a bye can already be asked for round
  // 1.
  if (tournament.round && !human_round_complete(*tournament.round)) {
    return fail(Error::config("availability can change only between completed rounds"));
  }
  DutchPlayer* player = find_human_player(tournament.players, player_id);
  if (!player) return fail(Error::config(fmt::format("unknown player '{}'", player_id)));

  HumanRollback rollback(tournament);
  // Set before the event goes out; if emitting fails, the return without `commit` undoes it.
  player->status = status;
  if (auto r = emit_human_event(tournament, HumanAvailabilityChanged{std::string(player_id), status}); !r) return r;
  rollback.commit();
  return {};
}

std::uint64_t human_result_count(const HumanTournament& tournament) {
  // A game stands once in each player's history, so the entries are halved: 3 games make 6
  // entries. Byes have no opponent and are left out, forfeits count.
  std::uint64_t entries = 0;
  for (const auto& player : tournament.players) {
    for (const auto& entry : player.history) entries += entry.opponent.has_value();
  }
  return entries / 2;
}

Result<> apply_human_result(std::vector<DutchPlayer>& players, const HumanResultEvent& result) {
  // 1. Both players first: a failure changes nothing.
  DutchPlayer* white = find_human_player(players, result.white);
  if (!white) return fail(Error::config("unknown White participant"));
  DutchPlayer* black = find_human_player(players, result.black);
  if (!black) return fail(Error::config("unknown Black participant"));

  // 2. Floats from the scores before the result.
  const auto white_float = float_of(white->score, black->score);
  const auto black_float = float_of(black->score, white->score);

  // 3. Half-points: with reversed colours the pairing's White played Black.
  KindPoints points = points_of(result.kind);
  // A White win with reversed colours turns 2 and 0 into 0 and 2: the pairing's Black sat on White
  // and gets the 2 half-points.
  if (result.reversed_colors) std::swap(points.white, points.black);
  white->score += static_cast<std::int32_t>(points.white);
  black->score += static_cast<std::int32_t>(points.black);

  // 4. The two history entries.
  const Side white_colour = result.reversed_colors ? Side::Black : Side::White;
  const Side black_colour = result.reversed_colors ? Side::White : Side::Black;
  // The two entries share the round and name each other as opponent. The removal and the standings
  // find a game by these fields, so they must agree.
  white->history.push_back(DutchHistoryEntry{.opponent = result.black,
                                             .round = result.round,
                                             .points = points.white,
                                             .played = points.played,
                                             .colour = white_colour,
                                             .floated = white_float,
                                             .kind = 4});
  black->history.push_back(DutchHistoryEntry{.opponent = result.white,
                                             .round = result.round,
                                             .points = points.black,
                                             .played = points.played,
                                             .colour = black_colour,
                                             .floated = black_float,
                                             .kind = 4});

  // 5. A point without play bars the pairing-allocated bye.
  if (!points.played) {
    // Two half-points without play are a forfeit win. A double forfeit (0) and an adjourned draw
    // (1) set nothing.
    if (points.white == 2) white->bye_ineligible = true;
    if (points.black == 2) black->bye_ineligible = true;
  }
  return {};
}

void remove_human_result(std::vector<DutchPlayer>& players, const HumanResultEvent& stored) {
  if (DutchPlayer* white = find_human_player(players, stored.white)) remove_entry(*white, stored.round);
  if (DutchPlayer* black = find_human_player(players, stored.black)) remove_entry(*black, stored.round);
}

bool human_bye_ineligible(const DutchPlayer& player) {
  for (const auto& entry : player.history) {
    if (entry.opponent) {
      if (!entry.played && entry.points == 2) return true;
    } else if (entry.kind == static_cast<std::uint8_t>(ByeKind::PairingAllocated) || entry.points == 2) {
      return true;
    }
  }
  return false;
}

}  // namespace thandrosil
