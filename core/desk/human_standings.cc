/*
 * Turns the players' histories into the rows, games and byes that the shared tie-break computation
 * takes, and shapes its answer either as views for display or as the final rows of the finish
 * event. Inside, a row is named by the player's id, so that it can be matched back to its player;
 * only the final rows swap in the display name. Nothing is cached: each call works from the
 * histories as they are. Half-points become points here by dividing by 2.
 */
#include "core/desk/human_standings.h"

#include <map>
#include <string_view>

#include "core/desk/human_rounds.h"
#include "core/events/stop_causes.h"
#include "core/pairing/tiebreak.h"

namespace thandrosil {
namespace {

// The tie-break computation's rows, in standings order, each named by its
// player's id, with the games, wins, draws and losses of the histories.
std::vector<StandingRow> ranked_rows(const HumanTournament& tournament) {
  const auto& players = tournament.players;
  // The keys are views into the players' own ids, so the map may not outlive or see changes to the
  // player list; it is local and the tournament is const.
  std::map<std::string_view, std::uint64_t> index_of;
  for (std::uint64_t i = 0; i < players.size(); ++i) index_of.emplace(players[i].id, i);

  std::vector<StandingRow> rows;
  std::vector<TieBreakGame> games;
  std::vector<TieBreakBye> byes;
  rows.reserve(players.size());
  for (std::uint64_t i = 0; i < players.size(); ++i) {
    const DutchPlayer& player = players[i];
    StandingRow row;
    row.name = player.id;
    // Stored half-points become points: 7 gives 3.5.
    row.points = player.score / 2.0;
    for (const auto& entry : player.history) {
      if (!entry.opponent) {
        // The last field is true for a requested bye and false for the pairing-allocated one.
        byes.push_back(TieBreakBye{i, entry.points / 2.0, entry.round,
                                   entry.kind != static_cast<std::uint8_t>(ByeKind::PairingAllocated)});
        continue;
      }
      // Counts each entry with an opponent, played or forfeited; a double forfeit is a loss for
      // both sides.
      ++row.games;
      if (entry.points == 2) ++row.wins;
      if (entry.points == 1) ++row.draws;
      if (entry.points == 0) ++row.losses;

      // One record per game: from the side that had White, or, without
      // colours, from the lower index.
      const auto opponent = index_of.find(*entry.opponent);
      // An opponent missing from the player list still counts in the row's games above, but no
      // game record can be made without its index.
      if (opponent == index_of.end()) continue;
      const std::uint64_t j = opponent->second;
      const bool as_white = entry.colour ? *entry.colour == Side::White : i < j;
      if (!as_white) continue;
      // Read from the opponent's own entry rather than taken as the rest of a full point: a double
      // forfeit gives 0 to both sides. It stays 0 if no matching entry is found.
      double black_points = 0.0;
      for (const auto& theirs : players[j].history) {
        if (theirs.round == entry.round && theirs.opponent == player.id) {
          black_points = theirs.points / 2.0;
          break;
        }
      }
      games.push_back(TieBreakGame{i, j, entry.points / 2.0, black_points, entry.round, !entry.played});
    }
    rows.push_back(std::move(row));
  }
  const TournamentConfig& config = tournament.configuration;
  return compute_tie_breaks(rows, games, byes, effective_tie_breaks(config), config.rounds, config.format);
}

}  // namespace

std::vector<HumanStandingView> human_standings(const HumanTournament& tournament) {
  std::vector<HumanStandingView> views;
  for (auto& row : ranked_rows(tournament)) {
    const DutchPlayer* player = find_human_player(tournament.players, row.name);
    if (!player) continue;  // every row is named by a player's id
    // The points come from the player's score in half-points, not from the row, where they are
    // already halved.
    views.push_back(HumanStandingView{row.rank, row.shared_rank, player->id, player->name, player->tpn, player->score,
                                      player->status, std::move(row.tie_breaks)});
  }
  return views;
}

std::vector<StandingRow> human_final_rows(const HumanTournament& tournament) {
  std::vector<StandingRow> rows = ranked_rows(tournament);
  for (auto& row : rows) {
    // The lookup needs the id, so the display name replaces it only now. Names need not be unique,
    // so rows can no longer be matched to players by them afterwards.
    if (const DutchPlayer* player = find_human_player(tournament.players, row.name)) row.name = player->name;
  }
  return rows;
}

Result<> human_finish(HumanTournament& tournament) {
  // 1-3. Only after the last declared round is complete, and once.
  if (tournament.finished) {
    return fail(Error::config("this tournament is finished; reopen it before recording anything further"));
  }
  if (!tournament.round) return fail(Error::config("no round has been played"));
  if (tournament.round->round != tournament.configuration.rounds || !human_round_complete(*tournament.round)) {
    return fail(Error::config("finish only after every declared round is complete"));
  }

  // 4-7. Freeze and announce the final standings.
  HumanRollback rollback(tournament);
  // Set before the event goes out; a failed emit returns without `commit`, and the tournament
  // stays open.
  tournament.finished = true;
  TournamentFinished finished{human_final_rows(tournament), std::string(stop_cause_text(StopCause::Completed)),
                              Crosstable{}};
  if (auto r = emit_human_event(tournament, std::move(finished)); !r) return r;
  rollback.commit();
  return {};
}

}  // namespace thandrosil
