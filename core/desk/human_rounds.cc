/*
 * Moves a human tournament from one round to the next: it turns availabilities into byes, has the
 * pairer pair the round, books the byes and announces the result. Generating runs the checks and
 * the pairer before it changes anything; after that, changes and events sit under a rollback that
 * is committed once the new round is in place. A generated round starts unpublished and has to be
 * published before results can be entered. The byes go through one booking function, which can
 * also book without emitting.
 */
#include "core/desk/human_rounds.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

namespace thandrosil {

std::optional<RequestedBye> requested_bye(Availability status) {
  switch (status) {
    case Availability::Active:
      return std::nullopt;
    case Availability::ZeroPointBye:
    case Availability::Withdrawn:
      // A withdrawn player is treated like one asking for a zero-point bye; the difference shows
      // in round generation, where its status is not reset.
      return RequestedBye{ByeKind::ZeroPoint, 0};
    case Availability::HalfPointBye:
      return RequestedBye{ByeKind::HalfPoint, 1};
    case Availability::FullPointBye:
      return RequestedBye{ByeKind::FullPoint, 2};
  }
  return std::nullopt;
}

Result<HumanRoundView> human_generate_round(HumanTournament& tournament) {
  // 1-2. Only an active tournament whose current round is done moves on.
  if (!tournament.started || tournament.finished) return fail(Error::config("human tournament is not active"));
  // Round 1 when there is no round yet, otherwise the current number plus one. With 5 declared
  // rounds, a complete round 4 leads to 5 and a complete round 5 is refused.
  std::uint32_t number = 1;
  if (tournament.round) {
    if (!human_round_complete(*tournament.round)) {
      return fail(Error::config("complete every result before generating the next round"));
    }
    if (tournament.round->round >= tournament.configuration.rounds) {
      return fail(Error::config("all declared rounds are complete"));
    }
    number = tournament.round->round + 1;
  }

  // 3. The byes the availabilities ask for, in pairing-number order.
  std::vector<std::pair<std::string, RequestedBye>> requested;
  // Collected before the pairer runs and booked only after it succeeds, so a pairing failure
  // leaves scores and statuses alone.
  for (const auto& player : tournament.players) {
    if (auto bye = requested_bye(player.status)) requested.emplace_back(player.id, *bye);
  }

  // 4. The pairing, from a copy of the records. A failure changes nothing.
  if (!tournament.pairer) {
    return fail(Error::config(fmt::format("FIDE Dutch pairing backend '{}' is not available",
                                          to_text(tournament.configuration.dutch_backend))));
  }
  const DutchRoundInput input{.players = tournament.players,
                              .round = number,
                              .rounds = tournament.configuration.rounds,
                              .initial_color = tournament.configuration.initial_color};
  // The pairer sees the players before this round's byes are booked, with their statuses as
  // requested.
  auto pairing = tournament.pairer(tournament.configuration, input);
  if (!pairing) return fail(pairing.error());

  // From here on the players change. A return before `commit` takes back the byes booked so far as
  // well as the status changes.
  HumanRollback rollback(tournament);
  HumanRound round;
  // 5. The requested byes; a bye returns its player to the pairing.
  for (const auto& [id, bye] : requested) {
    if (auto r = record_human_bye(tournament, number, id, bye.kind, bye.points_half, true); !r) return fail(r.error());
    round.byes.push_back(HumanByeRecorded{number, id, std::string(bye_letter(bye.kind)), bye.points_half});
    // A requested bye is good for one round, so the status falls back to active. A withdrawn
    // player keeps its status and gets a zero-point bye again in each later round until the status
    // is changed.
    if (DutchPlayer* player = find_human_player(tournament.players, id);
        player && player->status != Availability::Withdrawn) {
      player->status = Availability::Active;
    }
  }
  // 6. The pairing-allocated bye.
  if (pairing->bye) {
    // Worth 2 half-points, a full point. It is booked after the requested byes, which fixes the
    // order of the events.
    if (auto r = record_human_bye(tournament, number, *pairing->bye, ByeKind::PairingAllocated, 2, true); !r) {
      return fail(r.error());
    }
    round.byes.push_back(
        HumanByeRecorded{number, *pairing->bye, std::string(bye_letter(ByeKind::PairingAllocated)), 2});
  }

  // 7-8. Announce the round and make it current.
  round.round = number;
  round.pairing_bye = pairing->bye;
  for (const auto& pair : pairing->pairs)
    round.pairings.push_back(HumanPairingEvent{pair.board, pair.white, pair.black});
  // Takes copies of the pairings and the bye, because `round` itself is moved into the tournament
  // below.
  HumanRoundGenerated generated{number, pairing->system, round.pairings, round.pairing_bye};
  if (auto r = emit_human_event(tournament, std::move(generated)); !r) return fail(r.error());
  tournament.round = std::move(round);
  rollback.commit();

  // 9. Its view.
  return human_round_view(*tournament.round);
}

Result<HumanRoundView> human_publish_round(HumanTournament& tournament) {
  if (!tournament.round) return fail(Error::config("generate a round first"));
  if (tournament.round->published) return human_round_view(*tournament.round);
  HumanRollback rollback(tournament);
  // Set before the event goes out; if emitting fails, the rollback makes the round unpublished
  // again.
  tournament.round->published = true;
  if (auto r = emit_human_event(tournament, HumanRoundPublished{tournament.round->round}); !r) return fail(r.error());
  rollback.commit();
  return human_round_view(*tournament.round);
}

std::optional<HumanRoundView> human_view(const HumanTournament& tournament) {
  if (!tournament.round) return std::nullopt;
  return human_round_view(*tournament.round);
}

Result<> record_human_bye(HumanTournament& tournament, std::uint32_t round, std::string_view player_id, ByeKind kind,
                          std::int32_t points_half, bool emit) {
  // 1. An unknown id books nothing.
  DutchPlayer* player = find_human_player(tournament.players, player_id);
  // Reported as success, so a caller cannot tell from the return value that nothing was booked.
  if (!player) return {};
  // 2-4. Score, history entry and eligibility.
  player->score += points_half;
  DutchHistoryEntry entry;
  entry.round = round;
  // The entry's points are unsigned, so a negative value becomes 0 there, while the score above
  // takes the signed value as given.
  entry.points = static_cast<std::uint32_t>(points_half < 0 ? 0 : points_half);
  entry.played = false;
  // The pairing-allocated bye counts as a downfloat; the other byes leave the float unset. The
  // opponent stays unset for all of them, which is how the histories tell a bye from a game.
  if (kind == ByeKind::PairingAllocated) entry.floated = FloatDirection::Down;
  entry.kind = static_cast<std::uint8_t>(kind);
  player->history.push_back(std::move(entry));
  // Agrees with `human_bye_ineligible`, which derives the same bar from the history when a result
  // is taken out.
  if (kind == ByeKind::PairingAllocated || points_half == 2) player->bye_ineligible = true;
  // 5. The event.
  if (!emit) return {};
  return emit_human_event(tournament,
                          HumanByeRecorded{round, std::string(player_id), std::string(bye_letter(kind)), points_half});
}

}  // namespace thandrosil
