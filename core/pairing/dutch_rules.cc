/*
 * Checks the players of a round, condenses their histories into per-player facts, and from those
 * judges pairs, allots colours and ranks candidates, byes and boards. check_dutch_input comes
 * first: later steps rely on unique ids and pairing numbers and on histories that agree with each
 * other. DutchField then computes the facts once, and the functions below it read them by player
 * index. A pair passes through evaluate_pair_record for each colouring, allocate_pair_record
 * chooses between the two compact records, and quality_of expands the chosen one into the form
 * compare_quality orders. transposition_distance and opponent_order number the same candidates in
 * two ways and must stay in step.
 */
#include "core/pairing/dutch_rules.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace thandrosil {

namespace {

Side other(Side side) { return side == Side::White ? Side::Black : Side::White; }

// Subtracts in 64 bits because two distant 32-bit scores can overflow, then caps the result:
// 2000000000 against -2000000000 gives 2147483647 instead of wrapping.
std::int32_t score_difference(std::int32_t a, std::int32_t b) {
  const std::int64_t d = std::llabs(std::int64_t{a} - std::int64_t{b});
  return static_cast<std::int32_t>(std::min<std::int64_t>(d, std::numeric_limits<std::int32_t>::max()));
}

Error inconsistent(const std::string& detail) {
  return Error::config(fmt::format("FIDE Dutch input has inconsistent histories: {}", detail));
}

// Every game named in a history must stand in the opponent's history too, in
// the same round, played or not alike, and with opposite colours when both
// sides say which colour they had.
Result<void> check_histories(const DutchRoundInput& input) {
  // The keys are views into the ids held by `input`, which outlives the map.
  std::unordered_map<std::string_view, std::size_t> by_id;
  for (std::size_t i = 0; i < input.players.size(); ++i) by_id.emplace(input.players[i].id, i);
  for (const DutchPlayer& player : input.players) {
    for (const DutchHistoryEntry& entry : player.history) {
      if (!entry.opponent) continue;
      const auto found = by_id.find(*entry.opponent);
      if (found == by_id.end()) {
        return fail(inconsistent(
            fmt::format("'{}' met unknown opponent '{}' in round {}", player.id, *entry.opponent, entry.round)));
      }
      if (*entry.opponent == player.id) {
        return fail(inconsistent(fmt::format("'{}' met itself in round {}", player.id, entry.round)));
      }
      const DutchPlayer& opponent = input.players[found->second];
      // The mirror entry must name this player in the same round. A bye has no opponent, so it can
      // never match.
      const auto mirror = std::find_if(opponent.history.begin(), opponent.history.end(), [&](const auto& e) {
        return e.round == entry.round && e.opponent == player.id;
      });
      if (mirror == opponent.history.end()) {
        return fail(inconsistent(fmt::format("'{}' met '{}' in round {}, but '{}' has no such game", player.id,
                                             opponent.id, entry.round, opponent.id)));
      }
      if (mirror->played != entry.played) {
        return fail(inconsistent(fmt::format("'{}' and '{}' disagree whether their game of round {} was played",
                                             player.id, opponent.id, entry.round)));
      }
      // Colours are compared only for games both sides call played. A forfeit may carry the same
      // colour on both sides without being refused.
      if (entry.played && entry.colour && mirror->colour && *entry.colour == *mirror->colour) {
        return fail(
            inconsistent(fmt::format("'{}' and '{}' both had {} in their game of round {}", player.id, opponent.id,
                                     kSideTexts[static_cast<std::size_t>(*entry.colour)], entry.round)));
      }
    }
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Quality order

std::strong_ordering compare_quality(const PairQuality& a, const PairQuality& b) {
  // Criteria run from the most to the least important, and the first difference decides, so moving
  // a line changes which pairing counts as better. Smaller is better throughout. The
  // transpositions come last and only separate pairings equal in everything else.
  if (auto c = a.score_differences <=> b.score_differences; c != 0) return c;
  if (auto c = a.topscorer_colour_excess <=> b.topscorer_colour_excess; c != 0) return c;
  if (auto c = a.topscorer_colour_repeats <=> b.topscorer_colour_repeats; c != 0) return c;
  if (auto c = a.preference_misses <=> b.preference_misses; c != 0) return c;
  if (auto c = a.strong_preference_misses <=> b.strong_preference_misses; c != 0) return c;
  if (auto c = a.downfloat_repeats <=> b.downfloat_repeats; c != 0) return c;
  if (auto c = a.upfloat_repeats <=> b.upfloat_repeats; c != 0) return c;
  if (auto c = a.downfloat_repeats_two_back <=> b.downfloat_repeats_two_back; c != 0) return c;
  if (auto c = a.upfloat_repeats_two_back <=> b.upfloat_repeats_two_back; c != 0) return c;
  if (auto c = a.downfloat_repeat_differences <=> b.downfloat_repeat_differences; c != 0) return c;
  if (auto c = a.upfloat_repeat_differences <=> b.upfloat_repeat_differences; c != 0) return c;
  if (auto c = a.downfloat_two_back_differences <=> b.downfloat_two_back_differences; c != 0) return c;
  if (auto c = a.upfloat_two_back_differences <=> b.upfloat_two_back_differences; c != 0) return c;
  return a.transpositions <=> b.transpositions;
}

// Turns one pair's flags into counts of 0 or 1. A repeated float also enters the score difference
// into its own list, while an unset flag leaves that list as it was constructed. The
// transpositions are not filled here, since a record knows nothing of the candidate's place in its
// group.
PairQuality quality_of(const PairRecord& record) {
  PairQuality q;
  q.score_differences = {record.score_difference};
  q.topscorer_colour_excess = record.topscorer_colour_excess;
  q.topscorer_colour_repeats = record.topscorer_colour_repeats;
  q.preference_misses = record.preference_misses;
  q.strong_preference_misses = record.strong_preference_misses;
  q.downfloat_repeats = record.downfloat_repeat ? 1 : 0;
  q.upfloat_repeats = record.upfloat_repeat ? 1 : 0;
  q.downfloat_repeats_two_back = record.downfloat_repeat_two_back ? 1 : 0;
  q.upfloat_repeats_two_back = record.upfloat_repeat_two_back ? 1 : 0;
  if (record.downfloat_repeat) q.downfloat_repeat_differences = {record.score_difference};
  if (record.upfloat_repeat) q.upfloat_repeat_differences = {record.score_difference};
  if (record.downfloat_repeat_two_back) q.downfloat_two_back_differences = {record.score_difference};
  if (record.upfloat_repeat_two_back) q.upfloat_two_back_differences = {record.score_difference};
  return q;
}

// ---------------------------------------------------------------------------
// Input checks

Result<void> check_dutch_input(const DutchRoundInput& input) {
  // The subtraction is unsigned, so round 0 wraps to the largest value and is refused by the same
  // test that refuses a round beyond the last. With 9 rounds, round 9 gives 8 and passes, round 10
  // gives 9 and fails.
  if (input.round - 1 >= input.rounds || input.players.size() < 2) {
    return fail(Error::config("invalid FIDE Dutch round input"));
  }
  std::unordered_set<std::string_view> ids;
  std::unordered_set<std::uint32_t> tpns;
  for (const DutchPlayer& player : input.players) {
    // The insertions double as the uniqueness tests: `second` is false when the value was already
    // there. Unique pairing numbers matter later, where they settle the ties of every order in
    // this code.
    if (player.id.empty() || !ids.insert(player.id).second || !tpns.insert(player.tpn).second) {
      return fail(Error::config("FIDE Dutch input needs unique non-empty ids and TPNs"));
    }
  }
  return check_histories(input);
}

// ---------------------------------------------------------------------------
// Players

ColourPreference colour_preference(const std::vector<DutchHistoryEntry>& history) {
  // Latest game first. Byes, forfeits and games without a recorded colour are left out, so the
  // "last two" are the last two games really played with a colour, even if a bye lies between
  // them.
  std::vector<Side> colours;
  for (auto e = history.rbegin(); e != history.rend(); ++e) {
    if (e->played && e->colour) colours.push_back(*e->colour);
  }
  ColourPreference pref;
  if (colours.empty()) return pref;
  std::int32_t cd = 0;
  // Whites minus blacks: positive means more games with White.
  for (Side s : colours) cd += s == Side::White ? 1 : -1;
  pref.colour_difference = cd;
  // The last two played games had the same colour (colours[0], the latest).
  const bool last_two = colours.size() >= 2 && colours[0] == colours[1];
  // Equal colours: a mild wish to alternate from the latest game.
  if (cd == 0 && !last_two) {
    // A difference of one is strong only while the last two colours differ. Latest first, W B W
    // gives 1 and a strong preference for Black; W W B also gives 1, but falls through to the
    // absolute case.
    pref = {other(colours[0]), PreferenceStrength::Mild, cd};
  } else if (cd == 1 && !last_two) {
    pref = {Side::Black, PreferenceStrength::Strong, cd};
  } else if (cd == -1 && !last_two) {
    pref = {Side::White, PreferenceStrength::Strong, cd};
  } else if (cd <= -2) {
    pref = {Side::White, PreferenceStrength::Absolute, cd};
  } else if (last_two) {
    pref = {other(colours[0]), PreferenceStrength::Absolute, cd};
  } else {  // cd >= 2, the last two differ
    pref = {Side::Black, PreferenceStrength::Absolute, cd};
  }
  return pref;
}

// Builds the facts in the order of `input.players`, so an index means the same player in both.
// Scores are gathered first because each player's group is a position in the list of distinct
// scores.
DutchField::DutchField(const DutchRoundInput& input) : input_(input) {
  const auto& players = input.players;
  std::unordered_map<std::string_view, std::size_t> by_id;
  for (std::size_t i = 0; i < players.size(); ++i) by_id.emplace(players[i].id, i);

  std::vector<std::int32_t> scores;
  for (const DutchPlayer& p : players) scores.push_back(p.score);
  // Descending order, then duplicates removed: scores 4, 6, 2, 4 become 6, 4, 2, and the group
  // count is 3.
  std::sort(scores.begin(), scores.end(), std::greater<>());
  scores.erase(std::unique(scores.begin(), scores.end()), scores.end());
  group_count_ = scores.size();

  facts_.resize(players.size());
  for (std::size_t i = 0; i < players.size(); ++i) {
    const DutchPlayer& p = players[i];
    DutchPlayerFacts& f = facts_[i];
    f.score = p.score;
    f.tpn = p.tpn;
    f.preference = colour_preference(p.history);
    for (auto e = p.history.rbegin(); e != p.history.rend(); ++e) {
      if (e->played && e->colour) f.colours.push_back(*e->colour);
    }
    f.has_history = !p.history.empty();
    // The float flags come from the last two history entries, whatever their kind, so a bye's
    // float counts too. With a single entry `float_before` stays empty and never equals a
    // direction.
    if (f.has_history) f.last_float = p.history.back().floated;
    if (p.history.size() >= 2) f.float_before = p.history[p.history.size() - 2].floated;
    for (const DutchHistoryEntry& e : p.history) {
      // Byes and forfeits both count here, for bye_before. Only played games go into `met`, so two
      // players whose game was forfeited may still be paired.
      if (!e.played) ++f.unplayed;
      if (e.played && e.opponent) {
        if (auto found = by_id.find(*e.opponent); found != by_id.end()) f.met.push_back(found->second);
      }
    }
    // players_can_meet searches this list by bisection and needs it sorted.
    std::sort(f.met.begin(), f.met.end());
    // Group 0 is the highest score. The search must use the same descending order as the sort: in
    // 6, 4, 2 a score of 4 finds group 1.
    f.group = static_cast<std::size_t>(std::lower_bound(scores.begin(), scores.end(), p.score, std::greater<>()) -
                                       scores.begin());
  }
  final_round_ = input.round == input.rounds;
}

bool DutchField::topscorer(std::size_t player) const {
  // Scores are in half-points, so round - 1 is half of what the earlier rounds could yield at a
  // full point each. In round 9 of 9 a player needs more than 8 half-points, that is 9 or more.
  // The comparison is in 64 bits because the round is unsigned and a score may be negative.
  return final_round_ && std::int64_t{facts_[player].score} > std::int64_t{input_.round} - 1;
}

// ---------------------------------------------------------------------------
// One pair

bool players_can_meet(const DutchField& field, std::size_t a, std::size_t b) {
  const DutchPlayerFacts& fa = field.facts(a);
  // Looking in one player's list is enough, because check_histories has made sure that a game
  // stands in both histories.
  if (std::binary_search(fa.met.begin(), fa.met.end(), b)) return false;
  const ColourPreference& pa = fa.preference;
  const ColourPreference& pb = field.facts(b).preference;
  // Two absolute preferences for the same colour cannot both be met. Such a pair is allowed only
  // when at least one of the two is a topscorer.
  if (pa.strength == PreferenceStrength::Absolute && pb.strength == PreferenceStrength::Absolute &&
      pa.colour == pb.colour) {
    return field.topscorer(a) || field.topscorer(b);
  }
  return true;
}

// Judges one fixed colouring, going over the two players in turn and adding both into one record.
// An empty result means the colouring is forbidden; a colouring that merely disappoints a player
// is returned with its misses counted.
std::optional<PairRecord> evaluate_pair_record(const DutchField& field, std::size_t a, std::size_t b,
                                               Side colour_of_a) {
  PairRecord record;
  record.score_difference = score_difference(field.facts(a).score, field.facts(b).score);
  const bool topscorer_pair = field.topscorer(a) || field.topscorer(b);
  const std::size_t players[2] = {a, b};
  const Side colours[2] = {colour_of_a, other(colour_of_a)};
  for (int k = 0; k < 2; ++k) {
    const DutchPlayerFacts& p = field.facts(players[k]);
    const DutchPlayerFacts& o = field.facts(players[1 - k]);
    const Side colour = colours[k];
    // 1. The preference.
    if (p.preference.colour && *p.preference.colour != colour) {
      ++record.preference_misses;
      if (p.preference.strength >= PreferenceStrength::Strong) ++record.strong_preference_misses;
    }
    // 2. The colour rules.
    const std::int32_t cd = p.preference.colour_difference + (colour == Side::White ? 1 : -1);
    const bool excess = cd > 2 || cd < -2;
    // `colours` is latest first, so this tests for the same colour a third time running.
    const bool third = p.colours.size() >= 2 && p.colours[0] == colour && p.colours[1] == colour;
    if (excess || third) {
      // Without a topscorer in the pair a breach rules the colouring out. With one, the breach is
      // allowed but counted, so that the colouring still loses to one without it.
      if (!topscorer_pair) return std::nullopt;
      if (excess) ++record.topscorer_colour_excess;
      if (third) ++record.topscorer_colour_repeats;
    }
    // 3. The floats.
    if (p.score != o.score && p.has_history) {
      const FloatDirection direction = p.score > o.score ? FloatDirection::Down : FloatDirection::Up;
      const bool again = p.last_float == direction;
      const bool two_back = p.float_before == direction;
      if (direction == FloatDirection::Down) {
        record.downfloat_repeat = record.downfloat_repeat || again;
        record.downfloat_repeat_two_back = record.downfloat_repeat_two_back || two_back;
      } else {
        record.upfloat_repeat = record.upfloat_repeat || again;
        record.upfloat_repeat_two_back = record.upfloat_repeat_two_back || two_back;
      }
    }
  }
  return record;
}

std::optional<PairQuality> evaluate_pair(const DutchField& field, std::size_t a, std::size_t b, Side colour_of_a) {
  auto record = evaluate_pair_record(field, a, b, colour_of_a);
  if (!record) return std::nullopt;
  return quality_of(*record);
}

namespace {

// The quality order on compact records: the fields in order; the float
// difference lists follow from the flags and the score difference, which are
// already compared.
std::strong_ordering compare_records(const PairRecord& a, const PairRecord& b) {
  const auto key = [](const PairRecord& r) {
    // The order must match compare_quality. A false flag sorts before a true one, so a pair
    // without a repeated float is better.
    return std::tuple(r.score_difference, r.topscorer_colour_excess, r.topscorer_colour_repeats, r.preference_misses,
                      r.strong_preference_misses, r.downfloat_repeat, r.upfloat_repeat, r.downfloat_repeat_two_back,
                      r.upfloat_repeat_two_back);
  };
  return key(a) <=> key(b);
}

}  // namespace

// Evaluates both colourings and returns the chosen one with its record, so callers need not
// evaluate again. The result is empty only when both are forbidden. Each later step is reached
// only if the earlier ones left a tie.
std::optional<CompactAllocation> allocate_pair_record(const DutchField& field, std::size_t a, std::size_t b) {
  // 1-2. Both allocations; a forbidden one leaves the other.
  const auto white = evaluate_pair_record(field, a, b, Side::White);
  const auto black = evaluate_pair_record(field, a, b, Side::Black);
  if (!white && !black) return std::nullopt;
  if (!black) return CompactAllocation{false, *white};
  if (!white) return CompactAllocation{true, *black};
  // 3. The better record.
  if (const auto c = compare_records(*white, *black); c != 0) {
    return c < 0 ? CompactAllocation{false, *white} : CompactAllocation{true, *black};
  }
  // 4. A tie: alternate from the most recent game in which the colours differed.
  const auto& ca = field.facts(a).colours;
  const auto& cb = field.facts(b).colours;
  // Both lists start at the latest game and are compared place by place, up to the shorter one's
  // end. If a had W W and b had W B, latest first, place 0 is equal and place 1 differs: a had
  // White there, so a now gets Black.
  for (std::size_t k = 0; k < std::min(ca.size(), cb.size()); ++k) {
    if (ca[k] != cb[k]) {
      const bool a_black = ca[k] == Side::White;
      return CompactAllocation{a_black, a_black ? *black : *white};
    }
  }
  // 5. The higher-ranked player's preference.
  const bool a_higher = ranks_before(field, a, b);
  const std::size_t higher = a_higher ? a : b;
  // The lower-ranked player need not be asked. If only that player had a preference, the two
  // colourings would differ in preference misses and step 3 would have decided.
  if (const auto& pref = field.facts(higher).preference; pref.colour) {
    const bool higher_black = *pref.colour == Side::Black;
    const bool a_black = a_higher ? higher_black : !higher_black;
    return CompactAllocation{a_black, a_black ? *black : *white};
  }
  // 6. The parity of the higher-ranked player's pairing number.
  const Side initial = field.input().initial_color == InitialColor::White ? Side::White : Side::Black;
  // Reached when neither player has a preference, as in the first round. With White as the initial
  // colour, an odd number gives the higher-ranked player White and an even one Black.
  const Side higher_colour = field.facts(higher).tpn % 2 == 1 ? initial : other(initial);
  const bool a_black = (a_higher ? higher_colour : other(higher_colour)) == Side::Black;
  return CompactAllocation{a_black, a_black ? *black : *white};
}

std::optional<ColourAllocation> allocate_pair_colours(const DutchField& field, std::size_t a, std::size_t b) {
  auto chosen = allocate_pair_record(field, a, b);
  if (!chosen) return std::nullopt;
  return ColourAllocation{chosen->a_black, quality_of(chosen->record)};
}

// ---------------------------------------------------------------------------
// Score groups and transpositions

Transposition transposition_distance(const DutchField& field, std::span<const std::size_t> remaining, std::size_t x) {
  // `remaining` must not be empty. Its first player sets the score group that distances are
  // measured in.
  const std::size_t first = remaining.front();
  const std::int32_t score = field.facts(first).score;
  std::vector<std::uint32_t> group;
  for (std::size_t i : remaining) {
    if (field.facts(i).score == score) group.push_back(field.facts(i).tpn);
  }
  std::sort(group.begin(), group.end());
  const std::size_t g = group.size();
  const std::size_t h = g / 2;
  // The index among the group's sorted pairing numbers; empty for a player of another score, who
  // has no place in the group.
  const auto position = [&](std::size_t player) -> std::optional<std::size_t> {
    if (field.facts(player).score != score) return std::nullopt;
    return static_cast<std::size_t>(std::lower_bound(group.begin(), group.end(), field.facts(player).tpn) -
                                    group.begin());
  };
  const std::size_t p = *position(first);
  const auto q = position(x);
  Transposition t{0, field.facts(x).tpn};
  // A distance applies only when the first player is in the upper half and x shares the score;
  // otherwise it stays 0 and the pairing number alone tells candidates apart.
  if (p < h && q) {
    const std::size_t natural = p + h;
    std::size_t distance = *q > natural ? *q - natural : natural - *q;
    // Adding the group size puts every upper-half opponent behind all lower-half ones. In a group
    // of 6 with the first player at 0, the natural opponent is at 3: position 5 has distance 2,
    // position 2 has 1 + 6 = 7.
    if (*q < h) distance += g;
    t.distance = static_cast<std::uint32_t>(distance);
  }
  return t;
}

std::vector<Candidate> opponent_order(const DutchField& field, std::span<const std::size_t> remaining) {
  // F leads the remaining list, so it holds the highest score and, within
  // it, the smallest pairing number: position 0 of its score group, which is
  // the list's prefix of that score. Its candidates by distance are the lower
  // half from the natural opponent on, then the upper half from its bottom
  // up; every other candidate has distance 0, and a greater score difference
  // the further down the list it stands.
  std::vector<Candidate> order;
  if (remaining.size() < 2) return order;
  order.reserve(remaining.size() - 1);
  const std::int32_t score = field.facts(remaining[0]).score;
  std::size_t g = 1;
  while (g < remaining.size() && field.facts(remaining[g]).score == score) ++g;
  const std::size_t h = g / 2;
  const auto add = [&](std::size_t q, std::size_t distance) {
    order.push_back(Candidate{remaining[q], {static_cast<std::uint32_t>(distance), field.facts(remaining[q]).tpn}});
  };
  // Begins at 1 at the lowest, so that the first player is never its own candidate. In a group of
  // 5 the half is 2, and positions 2, 3, 4 get distances 0, 1, 2.
  for (std::size_t q = std::max<std::size_t>(h, 1); q < g; ++q) add(q, h == 0 ? 0 : q - h);
  // The test lowers q before the body runs: with a half of 3 the body sees 2, then 1, and stops
  // short of position 0. In a group of 6 these get 7 and 8, the values transposition_distance
  // gives.
  for (std::size_t q = h; q-- > 1;) add(q, h - q + g);
  for (std::size_t q = g; q < remaining.size(); ++q) add(q, 0);
  return order;
}

// ---------------------------------------------------------------------------
// Orders

bool ranks_before(const DutchField& field, std::size_t a, std::size_t b) {
  // Higher score first, then the smaller pairing number. Unique numbers make this a strict order
  // without ties between different players.
  const auto& fa = field.facts(a);
  const auto& fb = field.facts(b);
  if (fa.score != fb.score) return fa.score > fb.score;
  return fa.tpn < fb.tpn;
}

bool bye_before(const DutchField& field, std::size_t a, std::size_t b) {
  const auto& fa = field.facts(a);
  const auto& fb = field.facts(b);
  // Whoever should get the bye sooner comes first: the lower score, then fewer unplayed rounds,
  // then the larger pairing number.
  if (fa.score != fb.score) return fa.score < fb.score;
  if (fa.unplayed != fb.unplayed) return fa.unplayed < fb.unplayed;
  return fa.tpn > fb.tpn;
}

bool board_before(const DutchField& field, std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
  const std::int64_t sa = field.facts(a).score, sb = field.facts(b).score;
  const std::int64_t sc = field.facts(c).score, sd = field.facts(d).score;
  // Compares the pair a, b with the pair c, d: the higher top score goes first, then the higher
  // sum, then the smaller of the pair's pairing numbers. Scores 6 and 2 go before 5 and 5 although
  // the sum is lower. The 64-bit values keep the sums from overflowing.
  if (std::max(sa, sb) != std::max(sc, sd)) return std::max(sa, sb) > std::max(sc, sd);
  if (sa + sb != sc + sd) return sa + sb > sc + sd;
  return std::min(field.facts(a).tpn, field.facts(b).tpn) < std::min(field.facts(c).tpn, field.facts(d).tpn);
}

}  // namespace thandrosil
