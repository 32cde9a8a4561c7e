/*
 * Builds a human tournament from a checked configuration, announces its start as events, and holds
 * the helpers that other desk code shares. Registration fills the players, the registry, the bus
 * and the pairer without emitting; the start then emits the tournament event and one event per
 * player, and can succeed only once. Operations that change state pair a HumanRollback with
 * emit_human_event: change the fields, emit, return early on an error so that the destructor
 * restores them, and commit after the last event.
 */
#include "core/desk/human.h"

#include <fmt/format.h>

#include "core/config/checks.h"
#include "core/pairing/bbp.h"
#include "core/pairing/dutch.h"
#include "core/pairing/trf.h"

namespace thandrosil {
namespace {

constexpr const char* kDefaultHumanEvent = "Human chess tournament";
constexpr const char* kHumanFormat = "swiss / FIDE Dutch 2026";

// The pairer of the configured backend.
DutchRoundPairer pairer_of(DutchPairingBackend backend) {
  switch (backend) {
    case DutchPairingBackend::BbpPairings:
      return pair_dutch_round_with_bbp;
    case DutchPairingBackend::BuiltinPreview:
      return pair_dutch_round_builtin;
  }
  // Reached only for a value outside the enumerators; the empty pairer means that no backend is
  // available.
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Building and start

Result<HumanTournament> human_register_players(const TournamentConfig& configuration) {
  // 1. Validate; the seeded order gives the pairing numbers.
  auto seeded = validate_human_config(configuration);
  if (!seeded) return fail(seeded.error());

  // 2-3. Players, registry and a bus of our own.
  HumanTournament tournament;
  tournament.configuration = configuration;
  tournament.players.reserve(seeded->size());
  for (std::size_t i = 0; i < seeded->size(); ++i) {
    const HumanPlayerConfig& player = (*seeded)[i];
    tournament.registry.emplace(player.id, player);
    DutchPlayer entry;
    entry.id = player.id;
    entry.name = player.name;
    // The seeded position gives the number, so the first player gets 1 and players[i].tpn == i + 1
    // holds from the start.
    entry.tpn = static_cast<std::uint32_t>(i + 1);
    tournament.players.push_back(std::move(entry));
  }
  tournament.bus = make_event_bus(0);
  tournament.pairer = pairer_of(configuration.dutch_backend);
  return tournament;
}

Result<> human_start(HumanTournament& tournament) {
  if (tournament.started) return fail(Error::config("human tournament already started"));
  // Taken before `started` changes, so the copy holds false and each early return below puts that
  // back.
  HumanRollback rollback(tournament);
  tournament.started = true;

  const TournamentConfig& config = tournament.configuration;
  TournamentStarted start;
  start.name = config.event ? *config.event : kDefaultHumanEvent;
  for (const auto& player : tournament.players) start.participants.push_back(player.name);
  start.seed = config.seed.value_or(0);
  start.format = kHumanFormat;
  // Integer division leaves out the odd player, who has no game in a round: 5 rounds of 9 players
  // plan 5 * 4 = 20 games. The rounds are widened first so the product is computed in 64 bits.
  start.planned_games = std::uint64_t{config.rounds} * (tournament.players.size() / 2);
  if (auto r = emit_human_event(tournament, std::move(start)); !r) return r;

  for (const auto& player : tournament.players) {
    HumanPlayerEvent registered;
    registered.id = player.id;
    registered.name = player.name;
    registered.tpn = player.tpn;
    // A player without a registry entry is still announced, with id, name and number only.
    if (auto found = tournament.registry.find(player.id); found != tournament.registry.end()) {
      const HumanPlayerConfig& details = found->second;
      registered.rating = details.rating;
      if (details.title) registered.title = std::string(to_text(*details.title));
      registered.federation = details.federation;
      registered.fide_id = details.fide_id;
    }
    if (auto r = emit_human_event(tournament, HumanPlayerRegistered{std::move(registered)}); !r) return r;
  }
  // Must follow the last emit: committing earlier would leave the tournament marked started
  // although a registration was not persisted.
  rollback.commit();
  return {};
}

std::string human_export_trf(const HumanTournament& tournament) {
  // The report names the event as the tournament's start did, whose name
  // for an unnamed human tournament is not the engine runs' one.
  TournamentConfig named = tournament.configuration;
  if (!named.event) named.event = kDefaultHumanEvent;
  return write_trf(named, tournament.players);
}

// ---------------------------------------------------------------------------
// Shared by the desk units

DutchPlayer* find_human_player(std::vector<DutchPlayer>& players, std::string_view id) {
  for (auto& player : players) {
    if (player.id == id) return &player;
  }
  return nullptr;
}

const DutchPlayer* find_human_player(const std::vector<DutchPlayer>& players, std::string_view id) {
  for (const auto& player : players) {
    if (player.id == id) return &player;
  }
  return nullptr;
}

HumanRoundView human_round_view(const HumanRound& round) {
  return HumanRoundView{round.round, round.published, round.pairings, round.pairing_bye, round.byes, round.results};
}

// Compares counts, so a round without pairings is complete at once. The map is what counts here,
// since a corrected result replaces its board's entry instead of adding one.
bool human_round_complete(const HumanRound& round) { return round.results_by_board.size() == round.pairings.size(); }

Result<> emit_human_event(HumanTournament& tournament, Event event) {
  const Emitted emitted = emit_event(*tournament.bus, std::move(event));
  // Without store_health there is nothing to wait for, so an event that was not persisted still
  // counts as a success.
  if (emitted.persisted || !tournament.store_health) return {};
  if (auto failure = read_store_failure(tournament.store_health)) {
    return fail(Error::log(describe_store_failure(*failure)));
  }
  // The store let go of its queue without recording a failure (it was closed).
  return fail(Error::log(
      fmt::format("event {} ({}) did not reach the event log", emitted.record->seq, event_tag(emitted.record->event))));
}

// Copies the whole player list and the round, so later changes to them in place do not reach the
// saved state.
HumanRollback::HumanRollback(HumanTournament& tournament)
    : tournament_(tournament),
      players_(tournament.players),
      round_(tournament.round),
      started_(tournament.started),
      finished_(tournament.finished) {}

// Restores the fields by moving the copies back. The registry, configuration and bus are not
// covered, and events emitted before the failure are not taken back, so an operation must not rely
// on this for them.
HumanRollback::~HumanRollback() {
  if (committed_) return;
  tournament_.players = std::move(players_);
  tournament_.round = std::move(round_);
  tournament_.started = started_;
  tournament_.finished = finished_;
}

}  // namespace thandrosil
