#include "core/pairing/dutch.h"

#include <algorithm>
#include <functional>
#include <string>

#include <fmt/format.h>

namespace thandrosil {

namespace {

// The running quality of a partial pairing, kept normalised: each difference
// list stays sorted in descending order as pairs come and go, which is what
// a normalised copy would hold. Pairs are added and taken back in stack
// order, so one accumulator serves the whole depth-first search.
class RunningQuality {
 public:
  void add(const PairRecord& r, const Transposition& t) {
    insert(q_.score_differences, r.score_difference);
    q_.topscorer_colour_excess += r.topscorer_colour_excess;
    q_.topscorer_colour_repeats += r.topscorer_colour_repeats;
    q_.preference_misses += r.preference_misses;
    q_.strong_preference_misses += r.strong_preference_misses;
    if (r.downfloat_repeat) ++q_.downfloat_repeats, insert(q_.downfloat_repeat_differences, r.score_difference);
    if (r.upfloat_repeat) ++q_.upfloat_repeats, insert(q_.upfloat_repeat_differences, r.score_difference);
    if (r.downfloat_repeat_two_back) {
      ++q_.downfloat_repeats_two_back;
      insert(q_.downfloat_two_back_differences, r.score_difference);
    }
    if (r.upfloat_repeat_two_back) {
      ++q_.upfloat_repeats_two_back;
      insert(q_.upfloat_two_back_differences, r.score_difference);
    }
    q_.transpositions.push_back(t.distance);
    q_.transpositions.push_back(t.tpn);
  }

  void remove(const PairRecord& r) {
    erase(q_.score_differences, r.score_difference);
    q_.topscorer_colour_excess -= r.topscorer_colour_excess;
    q_.topscorer_colour_repeats -= r.topscorer_colour_repeats;
    q_.preference_misses -= r.preference_misses;
    q_.strong_preference_misses -= r.strong_preference_misses;
    if (r.downfloat_repeat) --q_.downfloat_repeats, erase(q_.downfloat_repeat_differences, r.score_difference);
    if (r.upfloat_repeat) --q_.upfloat_repeats, erase(q_.upfloat_repeat_differences, r.score_difference);
    if (r.downfloat_repeat_two_back) {
      --q_.downfloat_repeats_two_back;
      erase(q_.downfloat_two_back_differences, r.score_difference);
    }
    if (r.upfloat_repeat_two_back) {
      --q_.upfloat_repeats_two_back;
      erase(q_.upfloat_two_back_differences, r.score_difference);
    }
    q_.transpositions.resize(q_.transpositions.size() - 2);
  }

  const PairQuality& quality() const { return q_; }

 private:
  static void insert(std::vector<std::int32_t>& list, std::int32_t value) {
    list.insert(std::upper_bound(list.begin(), list.end(), value, std::greater<>()), value);
  }
  static void erase(std::vector<std::int32_t>& list, std::int32_t value) {
    list.erase(std::lower_bound(list.begin(), list.end(), value, std::greater<>()));
  }

  PairQuality q_;
};

// Everything one search shares across its recursion.
struct Search {
  const DutchField& field;
  SearchBudget& budget;
  RunningQuality running;
  std::vector<FormedPair> partial;
  std::optional<SearchOutcome> best;
};

// Whether the partial pairing can still beat the best: only the score
// differences and, when they are equal, the topscorer colour excess decide.
bool bounded_out(const Search& s) {
  if (!s.best) return false;
  const PairQuality& q = s.running.quality();
  const auto c = q.score_differences <=> s.best->quality.score_differences;
  if (c > 0) return true;
  return c == 0 && q.topscorer_colour_excess > s.best->quality.topscorer_colour_excess;
}

std::vector<std::size_t> without(std::span<const std::size_t> list, std::size_t a, std::size_t b) {
  std::vector<std::size_t> rest;
  rest.reserve(list.size() - 2);
  for (std::size_t i : list) {
    if (i != a && i != b) rest.push_back(i);
  }
  return rest;
}

void search_level(Search& s, std::span<const std::size_t> remaining) {
  // 1. A complete pairing: kept when strictly better than the best, so the
  // first of equal pairings stays.
  if (remaining.empty()) {
    if (!s.best || compare_quality(s.running.quality(), s.best->quality) < 0) {
      s.best = SearchOutcome{s.partial, s.running.quality()};
    }
    return;
  }
  // 2. The highest-ranked unpaired player against its candidates in order.
  const std::size_t first = remaining.front();
  for (const Candidate& candidate : opponent_order(s.field, remaining)) {
    // 3.1-3.2. One step per candidate tried, refused or not.
    if (s.budget.steps == 0) {
      s.budget.ran_out = true;
      return;
    }
    --s.budget.steps;
    // 3.3. The absolute criteria and the colour rules.
    if (!players_can_meet(s.field, first, candidate.player)) continue;
    const auto allocation = allocate_pair_record(s.field, first, candidate.player);
    if (!allocation) continue;
    // 3.4-3.5. The pair's record and its transposition, then the bound.
    s.running.add(allocation->record, candidate.transposition);
    if (!bounded_out(s)) {
      // 3.6. The rest of the round.
      s.partial.push_back(FormedPair{first, candidate.player, allocation->a_black});
      search_level(s, without(remaining, first, candidate.player));
      s.partial.pop_back();
    }
    s.running.remove(allocation->record);
  }
}

std::string budget_text() { return fmt::format("its search budget of {} steps", kDutchSearchBudget); }

}  // namespace

void normalise_quality(PairQuality& quality) {
  for (auto* list : {&quality.score_differences, &quality.downfloat_repeat_differences,
                     &quality.upfloat_repeat_differences, &quality.downfloat_two_back_differences,
                     &quality.upfloat_two_back_differences}) {
    std::sort(list->begin(), list->end(), std::greater<>());
  }
}

bool can_pair_all(const DutchField& field, std::span<const std::size_t> players, SearchBudget& budget) {
  if (players.empty()) return true;
  if (players.size() == 1) return false;
  const std::size_t first = players.front();
  for (std::size_t k = 1; k < players.size(); ++k) {
    if (budget.steps == 0) {
      budget.ran_out = true;
      return false;
    }
    --budget.steps;
    const std::size_t x = players[k];
    if (players_can_meet(field, first, x) && allocate_pair_record(field, first, x) &&
        can_pair_all(field, without(players, first, x), budget)) {
      return true;
    }
  }
  return false;
}

std::optional<std::size_t> choose_pairing_bye(const DutchField& field, std::span<const std::size_t> candidates,
                                              std::span<const std::size_t> available,
                                              std::vector<std::size_t>& passed_over) {
  std::vector<std::size_t> rest;
  for (std::size_t candidate : candidates) {
    rest.clear();
    for (std::size_t i : available) {
      if (i != candidate) rest.push_back(i);
    }
    SearchBudget budget;
    if (can_pair_all(field, rest, budget)) return candidate;
    if (budget.ran_out) passed_over.push_back(candidate);
  }
  return std::nullopt;
}

std::optional<SearchOutcome> dutch_search(const DutchField& field, std::span<const std::size_t> players,
                                          SearchBudget& budget) {
  Search s{field, budget, {}, {}, std::nullopt};
  s.partial.reserve(players.size() / 2);
  search_level(s, players);
  return std::move(s.best);
}

std::vector<DutchPair> assemble_dutch_pairs(const DutchField& field, std::span<const FormedPair> pairs) {
  std::vector<FormedPair> boards(pairs.begin(), pairs.end());
  std::sort(boards.begin(), boards.end(), [&](const FormedPair& x, const FormedPair& y) {
    return board_before(field, x.first, x.second, y.first, y.second);
  });
  std::vector<DutchPair> out;
  out.reserve(boards.size());
  for (const FormedPair& p : boards) {
    const std::string& first = field.input().players[p.first].id;
    const std::string& second = field.input().players[p.second].id;
    out.push_back(DutchPair{p.first_black ? second : first, p.first_black ? first : second,
                            static_cast<std::uint32_t>(out.size() + 1)});
  }
  return out;
}

Result<DutchPairing> dutch_pair_round(const DutchRoundInput& input) {
  // 1. The input checks.
  if (auto checked = check_dutch_input(input); !checked) return fail(checked.error());
  const DutchField field(input);

  // 2. The active players in ranking order.
  std::vector<std::size_t> available;
  for (std::size_t i = 0; i < input.players.size(); ++i) {
    if (input.players[i].status == Availability::Active) available.push_back(i);
  }
  std::sort(available.begin(), available.end(),
            [&](std::size_t a, std::size_t b) { return ranks_before(field, a, b); });
  if (available.empty()) {
    return fail(Error::config(fmt::format("FIDE Dutch round {} has no available players", input.round)));
  }

  DutchPairing pairing;
  pairing.system = kDutchPairingSystem;

  // 3. An odd count: the pairing-allocated bye.
  if (available.size() % 2 == 1) {
    std::vector<std::size_t> candidates;
    for (std::size_t i : available) {
      if (!input.players[i].bye_ineligible) candidates.push_back(i);
    }
    std::sort(candidates.begin(), candidates.end(),
              [&](std::size_t a, std::size_t b) { return bye_before(field, a, b); });
    std::vector<std::size_t> passed_over;
    const auto bye = choose_pairing_bye(field, candidates, available, passed_over);
    if (!bye && !passed_over.empty()) {
      return fail(Error::config(fmt::format(
          "FIDE Dutch round {} could not be paired within {}: no bye candidate was shown to leave a complete "
          "pairing before its check ran out, but one may exist; the Chief Arbiter must decide how to proceed",
          input.round, budget_text())));
    }
    if (!bye) {
      return fail(Error::config(fmt::format("FIDE Dutch round {} has no legal pairing-allocated bye", input.round)));
    }
    for (std::size_t i : passed_over) {
      pairing.warnings.push_back(fmt::format(
          "the check of bye candidate '{}' ran out of {} and the bye went to a later candidate",
          input.players[i].id, budget_text()));
    }
    pairing.bye = input.players[*bye].id;
    std::erase(available, *bye);
  }

  // 4-5. The search.
  SearchBudget budget;
  const auto best = dutch_search(field, available, budget);
  if (!best && budget.ran_out) {
    return fail(Error::config(fmt::format(
        "FIDE Dutch round {} could not be paired within {}: no complete pairing was found before it ran out, "
        "but one may exist; the Chief Arbiter must decide how to proceed",
        input.round, budget_text())));
  }
  if (!best) {
    return fail(Error::config(fmt::format(
        "FIDE Dutch round {} has no legal complete pairing; the Chief Arbiter must decide how to proceed",
        input.round)));
  }
  if (budget.ran_out) {
    pairing.warnings.push_back(fmt::format(
        "the search ran out of {} before it had compared every pairing; this is the best pairing it found",
        budget_text()));
  }

  // 6. The boards.
  pairing.pairs = assemble_dutch_pairs(field, best->pairs);
  return pairing;
}

Result<DutchPairing> pair_dutch_round_builtin(const TournamentConfig&, const DutchRoundInput& input) {
  return dutch_pair_round(input);
}

}  // namespace thandrosil
