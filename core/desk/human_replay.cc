/*
 * Rebuilds a tournament by registering the configured players again and then applying the logged
 * events in order to the same fields the desk operations change. Nothing is emitted on the way;
 * the bus made by registration is replaced at the end by one that continues the log's numbering.
 * Two groups of records count only when whole: a start with its registrations, and a round's byes
 * with the round generated after them. The replayer keeps the state of a group still open between
 * calls to apply.
 */
#include "core/desk/human_replay.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/desk/human_results.h"
#include "core/desk/human_rounds.h"

namespace thandrosil {
namespace {

// A letter of no kind counts as a zero-point bye.
ByeKind bye_kind_of(std::string_view letter) { return bye_kind_of_letter(letter).value_or(ByeKind::ZeroPoint); }

// Applies the log, record by record.
class Replayer {
 public:
  // Keeps a reference, so the tournament must outlive the replayer.
  explicit Replayer(HumanTournament& tournament) : tournament_(tournament) {}

  // Updates the group state first, then acts on the record's kind. Kinds without a branch change
  // no field of the tournament but still break an open group.
  Result<> apply(const Event& event) {
    // A group broken by another record was never completed by the desk.
    if (!std::holds_alternative<HumanByeRecorded>(event) && !std::holds_alternative<HumanRoundGenerated>(event)) {
      pending_byes_.clear();
    }
    // Any other record ends the registration group, so a start cut short leaves `started` false,
    // just as human_start rolls it back when an emit fails.
    if (!std::holds_alternative<HumanPlayerRegistered>(event)) registrations_due_.reset();

    if (std::holds_alternative<TournamentStarted>(event)) {
      start_seen_ = true;
      // With 3 players the count goes 3, 2, 1, 0, and the third registration marks the tournament
      // started. No players means no registration will follow, so the start alone is enough.
      registrations_due_ = tournament_.players.size();
      if (*registrations_due_ == 0) tournament_.started = true;
    } else if (std::holds_alternative<HumanPlayerRegistered>(event)) {
      if (registrations_due_ && *registrations_due_ > 0 && --*registrations_due_ == 0) tournament_.started = true;
    } else if (const auto* bye = std::get_if<HumanByeRecorded>(&event)) {
      pending_byes_.push_back(*bye);
    } else if (const auto* generated = std::get_if<HumanRoundGenerated>(&event)) {
      generate(*generated);
    } else if (const auto* published = std::get_if<HumanRoundPublished>(&event)) {
      // A publication of a round other than the current one is ignored.
      if (tournament_.round && tournament_.round->round == published->round) tournament_.round->published = true;
    } else if (const auto* changed = std::get_if<HumanAvailabilityChanged>(&event)) {
      if (DutchPlayer* player = find_human_player(tournament_.players, changed->participant)) {
        player->status = changed->availability;
      }
    } else if (const auto* recorded = std::get_if<HumanResultRecorded>(&event)) {
      return record(recorded->result);
    } else if (std::holds_alternative<TournamentFinished>(event)) {
      tournament_.finished = true;
    }
    return {};
  }

  bool start_seen() const { return start_seen_; }

 private:
  // The round's byes, then the round itself.
  void generate(const HumanRoundGenerated& generated) {
    HumanRound round;
    for (const auto& bye : pending_byes_) {
      if (bye.round != generated.round) continue;
      round.byes.push_back(bye);
      const ByeKind kind = bye_kind_of(bye.kind);
      (void)record_human_bye(tournament_, bye.round, bye.participant, kind, bye.points_half, false);
      // A pairing-allocated bye was not requested by the player, so it leaves the availability
      // alone.
      if (kind == ByeKind::PairingAllocated) continue;
      if (DutchPlayer* player = find_human_player(tournament_.players, bye.participant);
          player && player->status != Availability::Withdrawn) {
        // A requested bye covers this round only, so the player is active again for the next; a
        // withdrawn player stays withdrawn.
        player->status = Availability::Active;
      }
    }
    pending_byes_.clear();
    round.round = generated.round;
    round.pairings = generated.pairings;
    round.pairing_bye = generated.pairing_bye;
    // Replaces the previous round, with no results yet and unpublished until its own publication
    // record comes.
    tournament_.round = std::move(round);
  }

  Result<> record(const HumanResultEvent& result) {
    // Null when the result belongs to another round: it is then applied to the players but not
    // entered in the current round.
    HumanRound* current = tournament_.round && tournament_.round->round == result.round ? &*tournament_.round : nullptr;
    if (current) {
      if (auto stored = current->results_by_board.find(result.board); stored != current->results_by_board.end()) {
        // A correction must take the board's old result off the players before the new one is
        // applied, or the board would count twice.
        remove_human_result(tournament_.players, stored->second);
      }
    }
    // On failure the old result is already removed, but human_replay returns the error and drops
    // the half-built tournament.
    if (auto r = apply_human_result(tournament_.players, result); !r) return r;
    if (current) {
      current->results_by_board.insert_or_assign(result.board, result);
      // Rebuilt from the map, whose keys are sorted, so the list stays in board order even when
      // results were logged out of order.
      current->results.clear();
      for (const auto& [board, entry] : current->results_by_board) current->results.push_back(entry);
    }
    return {};
  }

  HumanTournament& tournament_;
  bool start_seen_ = false;
  std::optional<std::size_t> registrations_due_;  // after a start record, until every player is registered
  std::vector<HumanByeRecorded> pending_byes_;    // since the last record of another kind
};

}  // namespace

Result<HumanTournament> human_replay(const TournamentConfig& configuration, const std::vector<LoggedEvent>& events) {
  // 1. The players of the configuration.
  auto tournament = human_register_players(configuration);
  if (!tournament) return fail(tournament.error());

  // 2. The logged changes, in order.
  Replayer replayer(*tournament);
  for (const auto& record : events) {
    if (auto r = replayer.apply(record.event); !r) return fail(r.error());
  }

  // 3. A log without a start is no human tournament.
  if (!replayer.start_seen()) return fail(Error::config("event log has no tournament_started record"));

  // 4. The bus continues after the last logged record.
  const std::uint64_t last = events.back().seq;
  // A start was seen, so the log has a last record to read. The next number is one past it, except
  // at the 64-bit maximum, where adding 1 would wrap to 0.
  tournament->bus = make_event_bus(last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1);
  return tournament;
}

}  // namespace thandrosil
