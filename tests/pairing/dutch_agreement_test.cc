// The built-in FIDE Dutch solver against the outside pairing program: random
// tournaments paired round by round by both from the same players and
// results, with draws, forfeits, requested byes, withdrawals and odd fields.
// Each round continues from the outside program's pairing, so both always
// see the same history.
//
// The suite runs two tournaments (59 and 84 players over 6 rounds) and holds
// the solver to the agreement it reached there; a run by hand sets how many
// tournaments with THANDROSIL_DUTCH_AGREEMENT_COUNT and the seed of the first
// with THANDROSIL_DUTCH_AGREEMENT_SEED (the agreement figures quoted for the
// solver are of 100 tournaments from seed 20261216) and reads them printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pairing/real_bbp.h"

#include "core/pairing/bbp.h"
#include "core/pairing/dutch.h"

namespace thandrosil {
namespace {

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// How the two answers of one round compare.
struct RoundComparison {
  bool same_bye = true;
  std::size_t pairs = 0;         // pairs of the outside program
  std::size_t same_pairs = 0;    // of those, also paired by the solver
  std::size_t same_colours = 0;  // of those, with the same colours
  bool cut_short = false;        // the solver's budget ran out
  bool identical() const { return same_bye && same_pairs == pairs && same_colours == pairs; }
};

struct Figures {
  std::size_t tournaments = 0, rounds = 0, identical_rounds = 0, identical_tournaments = 0;
  std::size_t round_one = 0, round_one_same_pairs = 0, round_one_all_present = 0, round_one_identical = 0;
  std::size_t pairs = 0, same_pairs = 0, same_colours = 0, bye_rounds = 0, same_byes = 0;
  std::size_t cut_short = 0, cut_short_identical = 0, solver_errors = 0, program_errors = 0;
  std::map<std::string, std::size_t> error_texts;
  std::map<std::string, std::string> examples;  // the first disagreement of each class
};

// The pairs and bye one pairing has and the other lacks, with the players'
// scores and colour histories (most recent last), for the first example of
// each class of disagreement.
std::string difference_text(const std::vector<DutchPlayer>& players, const DutchPairing& program,
                            const DutchPairing& solver) {
  std::map<std::string, const DutchPlayer*> by_id;
  for (const auto& p : players) by_id[p.id] = &p;
  const auto who = [&](const std::string& id) {
    const DutchPlayer& p = *by_id.at(id);
    std::string colours;
    for (const auto& e : p.history) {
      colours += !e.opponent ? '-' : !e.played ? 'f' : e.colour == Side::White ? 'w' : 'b';
    }
    std::string floats;
    for (const auto& e : p.history) floats += !e.floated ? '.' : *e.floated == FloatDirection::Down ? 'v' : '^';
    return fmt::format("{}({}:{}:{})", id, p.score, colours, floats);
  };
  const auto only = [&](const DutchPairing& a, const DutchPairing& b) {
    std::set<std::pair<std::string, std::string>> theirs;
    for (const auto& p : b.pairs) theirs.insert({p.white, p.black});
    std::string out;
    for (const auto& p : a.pairs) {
      if (!theirs.count({p.white, p.black})) out += fmt::format(" {}-{}", who(p.white), who(p.black));
    }
    if (a.bye != b.bye && a.bye) out += fmt::format(" bye {}", who(*a.bye));
    return out;
  };
  return fmt::format("program:{}\n      solver: {}", only(program, solver), only(solver, program));
}

// Every active player sits on exactly one board or has the bye, nobody else
// is seated, nobody meets an opponent met over the board before, and the bye
// goes to an eligible player.
void expect_legal(const std::vector<DutchPlayer>& players, const DutchPairing& pairing, const std::string& who) {
  std::map<std::string, const DutchPlayer*> by_id;
  for (const auto& p : players) by_id[p.id] = &p;
  std::map<std::string, int> seats;
  for (const auto& pair : pairing.pairs) {
    ++seats[pair.white];
    ++seats[pair.black];
    const DutchPlayer* white = by_id.at(pair.white);
    for (const auto& e : white->history) {
      EXPECT_FALSE(e.played && e.opponent == pair.black)
          << who << ": " << pair.white << " meets " << pair.black << " again";
    }
  }
  if (pairing.bye) {
    ++seats[*pairing.bye];
    EXPECT_FALSE(by_id.at(*pairing.bye)->bye_ineligible) << who << ": second bye for " << *pairing.bye;
  }
  for (const auto& p : players) {
    EXPECT_EQ(seats[p.id], p.status == Availability::Active ? 1 : 0) << who << ": seats of " << p.id;
  }
}

RoundComparison compare(const DutchPairing& reference, const DutchPairing& solver) {
  RoundComparison c;
  c.same_bye = reference.bye == solver.bye;
  c.pairs = reference.pairs.size();
  std::map<std::set<std::string>, std::string> white_of;
  for (const auto& p : solver.pairs) white_of[{p.white, p.black}] = p.white;
  for (const auto& p : reference.pairs) {
    const auto found = white_of.find({p.white, p.black});
    if (found == white_of.end()) continue;
    ++c.same_pairs;
    if (found->second == p.white) ++c.same_colours;
  }
  c.cut_short = !solver.warnings.empty();
  return c;
}

// The quality of a pairing by the solver's own rules, its pairs taken in the
// order the search forms them (the highest-ranked unpaired player and its
// opponent); none when the pairing breaks an absolute or colour rule.
std::optional<PairQuality> rated(const DutchRoundInput& input, const DutchPairing& pairing) {
  const DutchField field(input);
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < input.players.size(); ++i) index[input.players[i].id] = i;
  std::map<std::size_t, std::pair<std::size_t, Side>> partner;
  for (const auto& p : pairing.pairs) {
    partner[index.at(p.white)] = {index.at(p.black), Side::White};
    partner[index.at(p.black)] = {index.at(p.white), Side::Black};
  }
  std::vector<std::size_t> remaining;
  for (const auto& [player, _] : partner) remaining.push_back(player);
  std::sort(remaining.begin(), remaining.end(), [&](auto a, auto b) { return ranks_before(field, a, b); });
  PairQuality total;
  while (!remaining.empty()) {
    const std::size_t first = remaining.front();
    const auto [second, colour] = partner.at(first);
    if (!players_can_meet(field, first, second)) return std::nullopt;
    const auto q = evaluate_pair(field, first, second, colour);
    if (!q) return std::nullopt;
    const Transposition t = transposition_distance(field, remaining, second);
    const auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(total.score_differences, q->score_differences);
    total.topscorer_colour_excess += q->topscorer_colour_excess;
    total.topscorer_colour_repeats += q->topscorer_colour_repeats;
    total.preference_misses += q->preference_misses;
    total.strong_preference_misses += q->strong_preference_misses;
    total.downfloat_repeats += q->downfloat_repeats;
    total.upfloat_repeats += q->upfloat_repeats;
    total.downfloat_repeats_two_back += q->downfloat_repeats_two_back;
    total.upfloat_repeats_two_back += q->upfloat_repeats_two_back;
    append(total.downfloat_repeat_differences, q->downfloat_repeat_differences);
    append(total.upfloat_repeat_differences, q->upfloat_repeat_differences);
    append(total.downfloat_two_back_differences, q->downfloat_two_back_differences);
    append(total.upfloat_two_back_differences, q->upfloat_two_back_differences);
    total.transpositions.push_back(static_cast<std::uint32_t>(q->score_differences.front()));
    total.transpositions.push_back(t.distance);
    total.transpositions.push_back(t.tpn);
    std::erase(remaining, first);
    std::erase(remaining, second);
  }
  normalise_quality(total);
  return total;
}

// Which field of the quality order first tells two pairings apart.
std::string first_difference(const PairQuality& a, const PairQuality& b) {
  if (a.score_differences != b.score_differences) return "score differences";
  if (a.topscorer_colour_excess != b.topscorer_colour_excess) return "topscorer colour excess";
  if (a.topscorer_colour_repeats != b.topscorer_colour_repeats) return "topscorer colour repeats";
  if (a.preference_misses != b.preference_misses) return "preference misses";
  if (a.strong_preference_misses != b.strong_preference_misses) return "strong preference misses";
  if (a.downfloat_repeats != b.downfloat_repeats) return "downfloat repeats";
  if (a.upfloat_repeats != b.upfloat_repeats) return "upfloat repeats";
  if (a.downfloat_repeats_two_back != b.downfloat_repeats_two_back) return "downfloat repeats two back";
  if (a.upfloat_repeats_two_back != b.upfloat_repeats_two_back) return "upfloat repeats two back";
  if (a != b && a.transpositions == b.transpositions) return "float differences";
  return a == b ? "nothing" : "transpositions";
}

// One random tournament, played on from the outside program's pairings.
class RandomTournament {
 public:
  RandomTournament(std::uint64_t seed, std::string program) : rng_(seed), program_(std::move(program)) {
    const std::uint32_t n = pick(20, 200);
    rounds_ = pick(5, 11);
    for (std::uint32_t tpn = 1; tpn <= n; ++tpn) {
      DutchPlayer p;
      p.id = fmt::format("p{}", tpn);
      p.name = fmt::format("Player {}", tpn);
      p.tpn = tpn;
      players_.push_back(std::move(p));
    }
    config_.rounds = rounds_;
    config_.pairing_engine = program_;
    config_.initial_color = pick(0, 1) == 0 ? InitialColor::White : InitialColor::Black;
    quiet_first_round_ = pick(0, 1) == 0;
  }

  void play(Figures& figures) {
    ++figures.tournaments;
    bool all_identical = true;
    for (std::uint32_t round = 1; round <= rounds_; ++round) {
      SCOPED_TRACE(fmt::format("{} players, round {} of {}", players_.size(), round, rounds_));
      set_availability(round);
      const bool all_present = std::all_of(players_.begin(), players_.end(),
                                           [](const DutchPlayer& p) { return p.status == Availability::Active; });
      const DutchRoundInput input{players_, round, rounds_, config_.initial_color};
      const auto reference = pair_dutch_round_with_bbp(config_, input);
      if (!reference) {
        ++figures.program_errors;
        ++figures.error_texts["program: " + reference.error().payload_text()];
        return;
      }
      expect_legal(players_, *reference, "program");
      const auto solver = dutch_pair_round(input);
      ++figures.rounds;
      if (round == 1) ++figures.round_one;
      if (!solver) {
        ++figures.solver_errors;
        ++figures.error_texts["solver: " + solver.error().payload_text()];
        all_identical = false;
      } else {
        expect_legal(players_, *solver, "solver");
        const RoundComparison c = compare(*reference, *solver);
        figures.pairs += c.pairs;
        figures.same_pairs += c.same_pairs;
        figures.same_colours += c.same_colours;
        if (reference->bye || solver->bye) {
          ++figures.bye_rounds;
          if (c.same_bye) ++figures.same_byes;
        }
        if (c.cut_short) ++figures.cut_short;
        if (round == 1) {
          if (c.same_bye && c.same_pairs == c.pairs) ++figures.round_one_same_pairs;
          if (c.identical()) ++figures.round_one_identical;
          if (all_present) ++figures.round_one_all_present;
        }
        std::string kind;
        if (!c.identical() && reference->bye == solver->bye) {
          const auto theirs = rated(input, *reference);
          const auto ours = rated(input, *solver);
          if (!theirs) {
            kind = "class: program's pairing breaks the solver's rules";
          } else if (ours) {
            const auto order = compare_quality(*theirs, *ours);
            kind = fmt::format("class: program's pairing {} by the solver's order, on {}",
                               order < 0   ? "better"
                               : order > 0 ? "worse"
                                           : "equal",
                               first_difference(*theirs, *ours));
          }
        } else if (!c.identical()) {
          kind = "class: different bye";
        }
        if (!kind.empty()) {
          ++figures.error_texts[kind];
          figures.examples.emplace(kind, fmt::format("{} players, round {} of {}:\n      {}", players_.size(), round,
                                                     rounds_, difference_text(players_, *reference, *solver)));
        }
        if (c.identical()) {
          ++figures.identical_rounds;
          if (c.cut_short) ++figures.cut_short_identical;
        } else {
          all_identical = false;
        }
      }
      apply(round, *reference);
    }
    if (all_identical) ++figures.identical_tournaments;
  }

 private:
  std::uint32_t pick(std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(rng_);
  }

  // Withdrawals stay; requested byes hold for one round.
  void set_availability(std::uint32_t round) {
    for (DutchPlayer& p : players_) {
      if (p.status == Availability::Withdrawn) continue;
      p.status = Availability::Active;
      const std::uint32_t roll = pick(0, 999);
      if (round == 1 && quiet_first_round_) continue;
      if (round > 1 && roll < 15) {
        p.status = Availability::Withdrawn;
      } else if (roll < 35) {
        p.status = Availability::HalfPointBye;
      } else if (roll < 45) {
        p.status = Availability::ZeroPointBye;
      } else if (roll < 50) {
        p.status = Availability::FullPointBye;
      }
    }
  }

  static void add(DutchPlayer& p, DutchHistoryEntry entry) {
    p.score += static_cast<std::int32_t>(entry.points);
    p.history.push_back(std::move(entry));
  }

  // The round's results: the higher-ranked player is the favourite; one game
  // in twenty is forfeited.
  void apply(std::uint32_t round, const DutchPairing& pairing) {
    std::map<std::string, DutchPlayer*> by_id;
    for (auto& p : players_) by_id[p.id] = &p;
    std::vector<std::pair<DutchPlayer*, DutchHistoryEntry>> entries;
    for (const auto& pair : pairing.pairs) {
      DutchPlayer* white = by_id.at(pair.white);
      DutchPlayer* black = by_id.at(pair.black);
      const bool forfeit = pick(0, 19) == 0;
      const std::uint32_t roll = pick(0, 99);
      const bool white_favoured = white->tpn < black->tpn;
      std::uint32_t white_half;
      if (forfeit) {
        white_half = roll < 50 ? 2 : 0;
      } else {
        white_half = roll < 40 ? (white_favoured ? 2 : 0) : roll < 70 ? 1 : (white_favoured ? 0 : 2);
      }
      const auto float_of = [](std::int32_t own, std::int32_t other) -> std::optional<FloatDirection> {
        if (own > other) return FloatDirection::Down;
        if (own < other) return FloatDirection::Up;
        return std::nullopt;
      };
      entries.emplace_back(white, DutchHistoryEntry{black->id, round, white_half, !forfeit,
                                                    forfeit ? std::nullopt : std::optional(Side::White),
                                                    float_of(white->score, black->score), 4});
      entries.emplace_back(black, DutchHistoryEntry{white->id, round, 2 - white_half, !forfeit,
                                                    forfeit ? std::nullopt : std::optional(Side::Black),
                                                    float_of(black->score, white->score), 4});
      if (forfeit) (white_half == 2 ? white : black)->bye_ineligible = true;
    }
    for (auto& [player, entry] : entries) add(*player, std::move(entry));
    if (pairing.bye) {
      DutchPlayer* p = by_id.at(*pairing.bye);
      add(*p, DutchHistoryEntry{std::nullopt, round, 2, false, std::nullopt, FloatDirection::Down, 0});
      p->bye_ineligible = true;
    }
    for (auto& p : players_) {
      switch (p.status) {
        case Availability::HalfPointBye:
          add(p, {std::nullopt, round, 1, false, std::nullopt, std::nullopt, 1});
          break;
        case Availability::FullPointBye:
          add(p, {std::nullopt, round, 2, false, std::nullopt, std::nullopt, 2});
          p.bye_ineligible = true;
          break;
        case Availability::ZeroPointBye:
          add(p, {std::nullopt, round, 0, false, std::nullopt, std::nullopt, 3});
          break;
        default:
          break;
      }
    }
  }

  std::mt19937_64 rng_;
  std::string program_;
  std::uint32_t rounds_ = 0;
  bool quiet_first_round_ = false;  // nobody sits out round 1
  TournamentConfig config_;
  std::vector<DutchPlayer> players_;
};

std::string report(const Figures& f) {
  const auto pct = [](std::size_t a, std::size_t b) { return b == 0 ? 100.0 : 100.0 * double(a) / double(b); };
  std::string out = fmt::format(
      "{} tournaments, {} rounds: identical rounds {} ({:.1f}%), identical tournaments {} ({:.1f}%)\n"
      "round 1: same pairs and byes {} of {}, identical {} ({} with every player present); pairs in common {} of {} "
      "({:.1f}%), of those same colours {} ({:.1f}%)\n"
      "byes the same {} of {} rounds with a bye; rounds cut short by the budget {} (identical {}); "
      "solver errors {}, program errors {}\n",
      f.tournaments, f.rounds, f.identical_rounds, pct(f.identical_rounds, f.rounds), f.identical_tournaments,
      pct(f.identical_tournaments, f.tournaments), f.round_one_same_pairs, f.round_one, f.round_one_identical,
      f.round_one_all_present, f.same_pairs, f.pairs, pct(f.same_pairs, f.pairs), f.same_colours,
      pct(f.same_colours, f.same_pairs), f.same_byes, f.bye_rounds, f.cut_short, f.cut_short_identical, f.solver_errors,
      f.program_errors);
  for (const auto& [text, count] : f.error_texts) {
    out += fmt::format("  {} x {}\n", count, text);
    if (const auto example = f.examples.find(text); example != f.examples.end()) {
      out += fmt::format("    e.g. {}\n", example->second);
    }
  }
  return out;
}

// Both backends pair legally every round. In round 1, where the rules leave
// no choice, they seat the same pairs and bye with the same colours, also
// with players sitting the round out. The
// suite's own tournament must agree at least as well as it did when the
// figures below were taken, so a change that pairs worse shows at once.
TEST(DutchAgreementTest, RandomTournamentsRoundByRound) {
  REQUIRE_REAL_BBP(program);
  constexpr std::uint64_t kSuiteCount = 2, kSuiteSeed = 20261217;
  const std::uint64_t count = env_number("THANDROSIL_DUTCH_AGREEMENT_COUNT", kSuiteCount);
  const std::uint64_t seed = env_number("THANDROSIL_DUTCH_AGREEMENT_SEED", kSuiteSeed);
  Figures figures;
  for (std::uint64_t t = 0; t < count; ++t) {
    SCOPED_TRACE(fmt::format("tournament {} of seed {}", t, seed));
    RandomTournament(seed + t, program).play(figures);
  }
  std::cout << report(figures);
  EXPECT_EQ(figures.program_errors, 0u);
  EXPECT_EQ(figures.round_one_same_pairs, figures.round_one);
  EXPECT_EQ(figures.round_one_identical, figures.round_one);
  if (count == kSuiteCount && seed == kSuiteSeed) {
    EXPECT_GE(figures.identical_rounds, 2u);
    EXPECT_GE(figures.same_pairs, 340u) << "of 393";
    EXPECT_GE(figures.same_colours, 340u);
    EXPECT_EQ(figures.same_byes, figures.bye_rounds);
  }
}

}  // namespace
}  // namespace thandrosil

namespace thandrosil {
namespace {

// Six players after two rounds: the leaders p1 and p2 have both had black
// twice, so both must have white next. Only in the final round may they
// meet all the same; the declared number of rounds (the TRF's 142 line for
// the program) tells which round is the final one.
std::vector<DutchPlayer> leaders_both_due_white() {
  std::vector<DutchPlayer> players;
  for (std::uint32_t tpn = 1; tpn <= 6; ++tpn) {
    DutchPlayer p;
    p.id = fmt::format("p{}", tpn);
    p.name = p.id;
    p.tpn = tpn;
    players.push_back(p);
  }
  const auto game = [&](std::uint32_t round, int white, int black, std::uint32_t white_half) {
    DutchPlayer& w = players[white - 1];
    DutchPlayer& b = players[black - 1];
    const auto f = [](std::int32_t own, std::int32_t other) -> std::optional<FloatDirection> {
      if (own == other) return std::nullopt;
      return own > other ? FloatDirection::Down : FloatDirection::Up;
    };
    const auto wf = f(w.score, b.score), bf = f(b.score, w.score);
    w.history.push_back({b.id, round, white_half, true, Side::White, wf, 4});
    b.history.push_back({w.id, round, 2 - white_half, true, Side::Black, bf, 4});
    w.score += static_cast<std::int32_t>(white_half);
    b.score += static_cast<std::int32_t>(2 - white_half);
  };
  game(1, 3, 1, 0);
  game(1, 4, 2, 0);
  game(1, 5, 6, 1);
  game(2, 5, 1, 0);
  game(2, 6, 2, 0);
  game(2, 3, 4, 1);
  return players;
}

bool pairs(const DutchPairing& pairing, const std::string& a, const std::string& b) {
  return std::any_of(pairing.pairs.begin(), pairing.pairs.end(), [&](const DutchPair& p) {
    return (p.white == a && p.black == b) || (p.white == b && p.black == a);
  });
}

// The initial colour (the TRF's 152 line for the program) gives the first
// board's higher-ranked player its colour in round 1, alike in both.
TEST(DutchAgreementTest, TheInitialColourDecidesRoundOne) {
  REQUIRE_REAL_BBP(program);
  for (const InitialColor initial : {InitialColor::White, InitialColor::Black}) {
    std::vector<DutchPlayer> players;
    for (std::uint32_t tpn = 1; tpn <= 6; ++tpn) {
      DutchPlayer p;
      p.id = fmt::format("p{}", tpn);
      p.name = p.id;
      p.tpn = tpn;
      players.push_back(p);
    }
    const DutchRoundInput input{players, 1, 5, initial};
    TournamentConfig config;
    config.rounds = 5;
    config.initial_color = initial;
    config.pairing_engine = program;
    const auto theirs = pair_dutch_round_with_bbp(config, input);
    ASSERT_TRUE(theirs) << theirs.error().payload_text();
    const auto ours = dutch_pair_round(input);
    ASSERT_TRUE(ours) << ours.error().payload_text();
    const std::string expected = initial == InitialColor::White ? "p1-p4 p5-p2 p3-p6" : "p4-p1 p2-p5 p6-p3";
    for (const DutchPairing* pairing : {&*theirs, &*ours}) {
      std::string got;
      for (const auto& p : pairing->pairs) got += fmt::format("{}{}-{}", got.empty() ? "" : " ", p.white, p.black);
      EXPECT_EQ(got, expected) << (pairing == &*ours ? "solver" : "program");
    }
  }
}

// Round 1 of eight with p3 sitting it out on a half-point bye and p8 on the
// pairing-allocated bye: boards 1-5, 6-2 and 4-7. The colours alternate down
// the boards over the players present, so p4, the higher-ranked player of
// the third board, has White although its pairing number is even. The
// outside program, where present, pairs the round alike.
TEST(DutchAgreementTest, RoundOneColoursAlternateDownTheBoardsOverThePlayersPresent) {
  std::vector<DutchPlayer> players;
  for (std::uint32_t tpn = 1; tpn <= 8; ++tpn) {
    DutchPlayer p;
    p.id = fmt::format("p{}", tpn);
    p.name = p.id;
    p.tpn = tpn;
    players.push_back(p);
  }
  players[2].status = Availability::HalfPointBye;
  const DutchRoundInput input{players, 1, 5, InitialColor::White};
  const auto boards = [](const DutchPairing& pairing) {
    std::string out;
    for (const auto& p : pairing.pairs) out += fmt::format("{}{}-{}", out.empty() ? "" : " ", p.white, p.black);
    return out + " bye " + pairing.bye.value_or("none");
  };
  const auto ours = dutch_pair_round(input);
  ASSERT_TRUE(ours) << ours.error().payload_text();
  EXPECT_EQ(boards(*ours), "p1-p5 p6-p2 p4-p7 bye p8");

  REQUIRE_REAL_BBP(program);
  TournamentConfig config;
  config.rounds = 5;
  config.pairing_engine = program;
  const auto theirs = pair_dutch_round_with_bbp(config, input);
  ASSERT_TRUE(theirs) << theirs.error().payload_text();
  EXPECT_EQ(boards(*theirs), boards(*ours));
}

TEST(DutchAgreementTest, LeadersDueTheSameColourMeetOnlyInTheFinalRound) {
  REQUIRE_REAL_BBP(program);
  for (const std::uint32_t rounds : {3u, 5u}) {
    SCOPED_TRACE(fmt::format("{} rounds", rounds));
    const DutchRoundInput input{leaders_both_due_white(), 3, rounds, InitialColor::White};
    TournamentConfig config;
    config.rounds = rounds;
    config.pairing_engine = program;
    const auto theirs = pair_dutch_round_with_bbp(config, input);
    ASSERT_TRUE(theirs) << theirs.error().payload_text();
    const auto ours = dutch_pair_round(input);
    ASSERT_TRUE(ours) << ours.error().payload_text();
    EXPECT_EQ(pairs(*theirs, "p1", "p2"), rounds == 3);
    EXPECT_EQ(pairs(*ours, "p1", "p2"), rounds == 3);
  }
}

}  // namespace
}  // namespace thandrosil
