// Shared by the human desk tests: a human-mode configuration, two small
// pairers of our own (one pairing by score without rematches, one playing back
// fixed rounds), the events a tournament emitted, and a text of the whole
// model state so a live and a rebuilt tournament compare as one string.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/desk/human.h"
#include "core/events/bus.h"
#include "core/pairing/swiss_rounds.h"

namespace thandrosil::human_testing {

// Players "p1".."pn" named "Player 1".., rated so that seeding keeps that order.
inline TournamentConfig human_config(std::size_t players, std::uint32_t rounds) {
  TournamentConfig config;
  config.mode = TournamentMode::Human;
  config.format = FormatKind::Swiss;
  config.pairing_system = SwissPairingSystem::FideDutch2026;
  config.games = 1;
  config.repeat = false;
  config.reverse = false;
  config.swiss_bye = 1.0;
  config.rounds = rounds;
  for (std::size_t i = 1; i <= players; ++i) {
    HumanPlayerConfig player;
    player.id = fmt::format("p{}", i);
    player.name = fmt::format("Player {}", i);
    player.rating = static_cast<std::uint32_t>(2500 - 10 * i);
    config.player.push_back(player);
  }
  return config;
}

// Pairs the active players by score (then pairing number) top down without
// rematches; with an odd count the lowest placed player still eligible whose
// absence leaves the rest pairable gets the bye. The player with fewer games
// as White gets White, the higher placed one on equal counts.
inline Result<DutchPairing> score_pairer(const TournamentConfig&, const DutchRoundInput& input) {
  const auto& players = input.players;
  std::map<std::string, std::uint64_t> index_of;
  for (std::uint64_t i = 0; i < players.size(); ++i) index_of[players[i].id] = i;
  std::set<std::pair<std::uint64_t, std::uint64_t>> played;
  std::vector<int> whites(players.size(), 0);
  for (std::uint64_t i = 0; i < players.size(); ++i) {
    for (const auto& entry : players[i].history) {
      if (!entry.opponent) continue;
      const std::uint64_t j = index_of.at(*entry.opponent);
      played.insert({std::min(i, j), std::max(i, j)});
      if (entry.colour == Side::White) ++whites[i];
      if (entry.colour == Side::Black) --whites[i];
    }
  }
  std::vector<std::uint64_t> order;
  for (std::uint64_t i = 0; i < players.size(); ++i) {
    if (players[i].status == Availability::Active) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return players[a].score > players[b].score; });

  DutchPairing pairing;
  pairing.system = "score pairer";
  if (order.size() % 2 == 1) {
    for (auto candidate = order.rbegin(); candidate != order.rend(); ++candidate) {
      if (players[*candidate].bye_ineligible) continue;
      std::vector<std::uint64_t> rest;
      for (std::uint64_t i : order) {
        if (i != *candidate) rest.push_back(i);
      }
      std::uint64_t budget = kSwissSearchBudget;
      if (!pair_without_repeats(rest, played, budget)) continue;
      pairing.bye = players[*candidate].id;
      order = std::move(rest);
      break;
    }
    if (!pairing.bye) return fail(Error::config(fmt::format("score pairer: no bye for round {}", input.round)));
  }
  std::uint64_t budget = kSwissSearchBudget;
  auto pairs = pair_without_repeats(order, played, budget);
  if (!pairs) return fail(Error::config(fmt::format("score pairer: round {} cannot be paired", input.round)));
  std::uint32_t board = 0;
  for (const auto& [a, b] : *pairs) {
    const bool a_white = whites[a] <= whites[b];
    pairing.pairs.push_back(DutchPair{players[a_white ? a : b].id, players[a_white ? b : a].id, ++board});
  }
  return pairing;
}

// Plays back fixed rounds: round r gets rounds[r - 1] ("white-black" ids per
// board, and the bye's id or ""). A round beyond the table is an error.
struct ScriptedRound {
  std::vector<std::pair<std::string, std::string>> boards;
  std::string bye;
};

inline DutchRoundPairer scripted_pairer(std::vector<ScriptedRound> rounds) {
  return [rounds = std::move(rounds)](const TournamentConfig&, const DutchRoundInput& input) -> Result<DutchPairing> {
    if (input.round == 0 || input.round > rounds.size()) {
      return fail(Error::config(fmt::format("scripted pairer has no round {}", input.round)));
    }
    const ScriptedRound& round = rounds[input.round - 1];
    DutchPairing pairing;
    pairing.system = "scripted";
    std::uint32_t board = 0;
    for (const auto& [white, black] : round.boards) pairing.pairs.push_back(DutchPair{white, black, ++board});
    if (!round.bye.empty()) pairing.bye = round.bye;
    return pairing;
  };
}

// Everything a subscription received so far, without waiting (the bus
// delivers before `emit_event` returns).
inline std::vector<LoggedEvent> drain(Receiver<SharedEvent>& events) {
  std::vector<LoggedEvent> out;
  for (;;) {
    auto got = events.try_recv();
    if (!got.value) return out;
    out.push_back(**got.value);
  }
}

inline std::string tags(const std::vector<LoggedEvent>& events) {
  std::string out;
  for (const auto& e : events) out += fmt::format("{}{}", out.empty() ? "" : " ", event_tag(e.event));
  return out;
}

// The model state, one line per player and one for the round: ids, numbers,
// scores, availabilities, bye bars, every history entry, the round's boards,
// byes and results, and the two flags.
inline std::string state_text(const HumanTournament& t) {
  std::string out = fmt::format("started={} finished={}\n", t.started, t.finished);
  for (const auto& p : t.players) {
    out += fmt::format("{} tpn={} score={} status={} bye_ineligible={} |", p.id, p.tpn, p.score,
                       availability_text(p.status), p.bye_ineligible);
    for (const auto& e : p.history) {
      out += fmt::format(" r{}:{}:{}{}{}{}k{}", e.round, e.opponent.value_or("-"), e.points, e.played ? "p" : "u",
                         !e.colour                  ? "-"
                         : *e.colour == Side::White ? "w"
                                                    : "b",
                         !e.floated                           ? ""
                         : *e.floated == FloatDirection::Down ? "v"
                                                              : "^",
                         e.kind);
    }
    out += '\n';
  }
  if (t.round) {
    const HumanRound& r = *t.round;
    out += fmt::format("round {} published={} bye={} |", r.round, r.published, r.pairing_bye.value_or("-"));
    for (const auto& b : r.pairings) out += fmt::format(" {}:{}-{}", b.board, b.white, b.black);
    out += " | byes";
    for (const auto& b : r.byes) out += fmt::format(" r{}:{}:{}:{}", b.round, b.participant, b.kind, b.points_half);
    out += " | results";
    for (const auto& res : r.results) {
      out += fmt::format(" {}:{}-{}:{}{}:rev{}:'{}'", res.board, res.white, res.black, human_result_kind_text(res.kind),
                         res.reversed_colors ? ":reversed" : "", res.revision, res.reason);
    }
    out += fmt::format(" | by board {}\n", r.results_by_board.size());
  }
  return out;
}

}  // namespace thandrosil::human_testing
