#include "core/pairing/dutch.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/pairing/dutch_matching.h"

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
    // The pair's score difference leads its transposition, as in the
    // opponent order: a player is never floated for the sake of a smaller
    // pairing number while an opponent of its own score is left.
    q_.transpositions.push_back(static_cast<std::uint32_t>(r.score_difference));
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
    q_.transpositions.resize(q_.transpositions.size() - 3);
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

// ---------------------------------------------------------------------------
// The exact search: the quality order as the weights of a matching.
//
// Every field of the quality order but the last is a sum over the pairs: the
// counters directly, and each difference list, compared largest value first,
// through how many of its entries hold each value, from the largest value
// down. So one weight per allowed pair, a positional number with one digit
// field per criterion in the order's order, makes the matching of greatest
// weight the pairing that is best on all of them at once; each field is wide
// enough for its sum over a whole pairing, so no sum carries into the next.
//
// The last field, the transpositions in order of formation, is not a sum: it
// depends on who is left when each player is paired. It is settled the way
// the depth-first search forms pairs: the highest-ranked unpaired player F
// takes the first opponent by transposition (score difference, distance,
// then pairing number) with which the rest can still be completed as well as
// the optimum. The current optimal matching proves that for F's partner in
// it, once the optimal duals rule out every opponent F would rather have (a
// pair whose reduced cost exceeds what the tie digits can make up belongs to
// no pairing as good as the optimum, and is dropped for good). Otherwise the
// players left are matched again with tie digits below the criteria that
// rank the opponents of F and of the next players exactly, F's first; a
// lowest digit that already favours the natural opponents of the
// higher-ranked players keeps those second matchings few.

// A pair the rules allow, by positions in the ranking-order list of players:
// `high` ranks before `low`.
struct AllowedPair {
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  CompactAllocation allocation;
};

std::vector<AllowedPair> allowed_pairs(const DutchField& field, std::span<const std::size_t> players) {
  std::vector<AllowedPair> pairs;
  for (std::size_t i = 0; i < players.size(); ++i) {
    for (std::size_t j = i + 1; j < players.size(); ++j) {
      if (!players_can_meet(field, players[i], players[j])) continue;
      const auto allocation = allocate_pair_record(field, players[i], players[j]);
      if (!allocation) continue;
      pairs.push_back(AllowedPair{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), *allocation});
    }
  }
  return pairs;
}

// Whether the players 0..count-1 can all be paired over the given pairs.
template <typename Keep>
bool perfect_matching_exists(std::size_t count, std::span<const AllowedPair> pairs, Keep keep) {
  if (count % 2 == 1) return false;
  if (count == 0) return true;
  std::vector<MatchingEdge> edges;
  for (const AllowedPair& p : pairs) {
    if (keep(p)) edges.push_back(MatchingEdge{p.high, p.low, {}});
  }
  const auto mates = max_weight_matching(count, edges, true);
  return std::none_of(mates.begin(), mates.end(), [](std::int32_t m) { return m < 0; });
}

// The digit fields of the weights, most significant first.
class WeightLayout {
 public:
  // `differences`: the distinct positive score differences of the pairs
  // that may take part, largest first.
  WeightLayout(std::vector<std::int32_t> differences, std::size_t pair_count)
      : differences_(std::move(differences)), pair_count_(pair_count) {
    const std::size_t k = differences_.size();
    max_digit_.assign(5 * k + kCounters + kTieBlock + 1, 0);
  }

  // Players whose opponents one matching ranks exactly, in order of rank.
  static constexpr std::size_t kTieBlock = 24;
  // Ranks beyond this count alike for all but the first of them.
  static constexpr std::uint64_t kTieClamp = 15;

  std::size_t levels() const { return max_digit_.size(); }
  bool exact(std::size_t level) const { return level >= exact_level(0) && level < hint_level(); }
  std::size_t exact_level(std::size_t member) const { return levels() - 1 - kTieBlock + member; }
  std::size_t hint_level() const { return levels() - 1; }

  // Calls f(level, digit) for every non-zero digit of a pair's costs.
  template <typename F>
  void digits(const PairRecord& r, F&& f) const {
    const std::size_t k = differences_.size();
    const auto at = [&](std::int32_t difference) -> std::optional<std::size_t> {
      const auto found = std::find(differences_.begin(), differences_.end(), difference);
      if (found == differences_.end()) return std::nullopt;
      return static_cast<std::size_t>(found - differences_.begin());
    };
    const auto d = at(r.score_difference);
    if (d) f(*d, 1);
    f(k + 0, r.topscorer_colour_excess);
    f(k + 1, r.topscorer_colour_repeats);
    f(k + 2, r.preference_misses);
    f(k + 3, r.strong_preference_misses);
    const bool repeats[4] = {r.downfloat_repeat, r.upfloat_repeat, r.downfloat_repeat_two_back,
                             r.upfloat_repeat_two_back};
    for (std::size_t kind = 0; kind < 4; ++kind) {
      if (!repeats[kind]) continue;
      f(k + 4 + kind, 1);
      if (d) f(k + kCounters + kind * k + *d, 1);
    }
  }

  void see(std::size_t level, std::uint64_t digit) { max_digit_[level] = std::max(max_digit_[level], digit); }

  // Places the fields from the least significant up; false when they do not
  // fit the widest weight.
  bool place() {
    offset_.assign(levels(), 0);
    bits_.assign(levels(), 0);
    std::size_t offset = 0;
    for (std::size_t level = levels(); level-- > 0;) {
      // A tie digit of the block counts for one pair; the others sum over all.
      const std::uint64_t most = exact(level) ? max_digit_[level] : max_digit_[level] * pair_count_;
      bits_[level] = static_cast<std::size_t>(std::bit_width(most));
      offset_[level] = offset;
      offset += bits_[level];
    }
    return offset < kMatchingWeightBits;
  }

  // A digit as the weight holds it: the larger, the better.
  void put(MatchingWeight& w, std::size_t level, std::uint64_t digit) const {
    put_weight_bits(w, offset_[level], bits_[level], max_digit_[level] - digit);
  }

  std::uint64_t max_digit(std::size_t level) const { return max_digit_[level]; }

  // The most the two tie digits can add up to over a whole pairing: two
  // pairings closer than this in weight are equal on every criterion.
  MatchingWeight tie_margin() const {
    MatchingWeight margin{};
    const std::size_t bits = offset_[exact_level(0)] + bits_[exact_level(0)];
    for (std::size_t offset = 0; offset < bits; offset += 64) {
      const std::size_t width = std::min<std::size_t>(64, bits - offset);
      put_weight_bits(margin, offset, width, width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1);
    }
    return margin;
  }

 private:
  // Topscorer excess and repeats, preference and strong preference misses,
  // and the four kinds of repeated floats.
  static constexpr std::size_t kCounters = 8;

  std::vector<std::int32_t> differences_;
  std::size_t pair_count_ = 0;
  std::vector<std::uint64_t> max_digit_;
  std::vector<std::size_t> offset_;
  std::vector<std::size_t> bits_;
};

class ExactSearch {
 public:
  ExactSearch(const DutchField& field, std::span<const std::size_t> players)
      : field_(field), players_(players.begin(), players.end()) {}

  // The best pairing; none when there is no complete pairing. `fits` turns
  // false when the weights would not fit, and nothing is returned.
  std::optional<SearchOutcome> run(bool& fits) {
    fits = true;
    const std::size_t n = players_.size();
    if (n == 0) return SearchOutcome{};
    std::vector<AllowedPair> all = allowed_pairs(field_, players_);
    if (!perfect_matching_exists(n, all, [](const AllowedPair&) { return true; })) return std::nullopt;

    // 1. The largest score difference any best pairing needs: no pair above
    // it can take part.
    std::vector<std::int32_t> differences;
    for (const AllowedPair& p : all) differences.push_back(p.allocation.record.score_difference);
    std::sort(differences.begin(), differences.end());
    differences.erase(std::unique(differences.begin(), differences.end()), differences.end());
    std::size_t low = 0, high = differences.size() - 1;
    while (low < high) {
      const std::size_t mid = (low + high) / 2;
      const std::int32_t limit = differences[mid];
      if (perfect_matching_exists(
              n, all, [&](const AllowedPair& p) { return p.allocation.record.score_difference <= limit; })) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    const std::int32_t limit = differences[low];
    std::erase_if(all, [&](const AllowedPair& p) { return p.allocation.record.score_difference > limit; });
    pairs_ = std::move(all);

    // 2. The digit fields.
    std::vector<std::int32_t> positive;
    for (std::int32_t d : differences) {
      if (d > 0 && d <= limit) positive.push_back(d);
    }
    std::reverse(positive.begin(), positive.end());
    layout_.emplace(std::move(positive), n / 2);
    hint_ = hints();
    for (std::size_t k = 0; k < pairs_.size(); ++k) {
      layout_->digits(pairs_[k].allocation.record,
                      [&](std::size_t level, std::uint64_t digit) { layout_->see(level, digit); });
      layout_->see(layout_->hint_level(), hint_[k]);
    }
    for (std::size_t member = 0; member < WeightLayout::kTieBlock; ++member) {
      layout_->see(layout_->exact_level(member), member == 0 ? n : std::min<std::uint64_t>(n, WeightLayout::kTieClamp));
    }
    if (!layout_->place()) {
      fits = false;
      return std::nullopt;
    }
    base_.resize(pairs_.size());
    for (std::size_t k = 0; k < pairs_.size(); ++k) {
      MatchingWeight& w = base_[k];
      w = {};
      std::vector<std::uint64_t> digit(layout_->levels(), 0);
      layout_->digits(pairs_[k].allocation.record, [&](std::size_t level, std::uint64_t d) { digit[level] += d; });
      digit[layout_->hint_level()] = hint_[k];
      for (std::size_t level = 0; level < layout_->levels(); ++level) {
        if (layout_->exact(level)) continue;  // set per matching
        layout_->put(w, level, digit[level]);
      }
    }

    // 3. Pair from the top. An opponent ranked before the partner the
    // optimum gives F needs a second matching only when the duals cannot
    // rule it out.
    alive_.assign(n, true);
    dropped_.assign(pairs_.size(), false);
    by_high_.assign(n, {});
    for (std::size_t k = 0; k < pairs_.size(); ++k) by_high_[pairs_[k].high].push_back(k);
    std::vector<std::int32_t> mate = match(0);
    SearchOutcome out;
    RunningQuality quality;
    for (std::uint32_t first = 0; first < n; ++first) {
      if (!alive_[first]) continue;
      const std::vector<Ranked> candidates = ranked_candidates(first);
      for (const Ranked& c : candidates) {
        if (static_cast<std::int32_t>(c.position) == mate[first]) break;
        if (!dropped_[c.pair]) {
          mate = match(first);
          ++second_matchings_;
          break;
        }
      }
      const auto partner = static_cast<std::uint32_t>(mate[first]);
      const auto ranked =
          std::find_if(candidates.begin(), candidates.end(), [&](const Ranked& c) { return c.position == partner; });
      const AllowedPair& pair = pairs_[ranked->pair];
      quality.add(pair.allocation.record, ranked->transposition);
      out.pairs.push_back(FormedPair{players_[first], players_[partner], pair.allocation.a_black});
      alive_[first] = alive_[partner] = false;
    }
    out.quality = quality.quality();
    return out;
  }

  std::size_t second_matchings() const { return second_matchings_; }

 private:
  struct Ranked {
    std::uint32_t position = 0;
    std::size_t pair = 0;
    Transposition transposition;
  };

  // The candidates of `first`, the highest-ranked unpaired player, by the
  // transposition criterion: score difference, distance in its score group
  // of the players left, then pairing number.
  std::vector<Ranked> ranked_candidates(std::uint32_t first) const {
    const std::int32_t score = field_.facts(players_[first]).score;
    std::vector<std::uint32_t> group;  // the players left on F's score, in ranking order
    for (std::uint32_t i = first; i < players_.size(); ++i) {
      if (alive_[i] && field_.facts(players_[i]).score == score) group.push_back(i);
    }
    const std::size_t g = group.size();
    const std::size_t h = g / 2;
    std::vector<Ranked> out;
    for (std::size_t k : by_high_[first]) {
      const AllowedPair& p = pairs_[k];
      if (!alive_[p.low] || dropped_[k]) continue;
      Transposition t{0, field_.facts(players_[p.low]).tpn};
      if (h > 0) {
        const auto q = std::find(group.begin(), group.end(), p.low);
        if (q != group.end()) {
          const auto position = static_cast<std::size_t>(q - group.begin());
          t.distance = static_cast<std::uint32_t>(position >= h ? position - h : h - position + g);
        }
      }
      out.push_back(Ranked{p.low, k, t});
    }
    std::sort(out.begin(), out.end(), [&](const Ranked& a, const Ranked& b) {
      return std::tuple(pairs_[a.pair].allocation.record.score_difference, a.transposition.distance,
                        a.transposition.tpn) < std::tuple(pairs_[b.pair].allocation.record.score_difference,
                                                          b.transposition.distance, b.transposition.tpn);
    });
    return out;
  }

  // The lowest digit of each pair: how far down the higher-ranked player's
  // candidates the lower one stands by the transposition criterion over the
  // whole field, weighted by the higher player's rank.
  std::vector<std::uint64_t> hints() const {
    const std::size_t n = players_.size();
    std::vector<std::vector<std::size_t>> by_high(n);
    for (std::size_t k = 0; k < pairs_.size(); ++k) by_high[pairs_[k].high].push_back(k);
    std::vector<std::uint64_t> out(pairs_.size(), 0);
    std::size_t start = 0;  // first position of the current score group
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::int32_t score = field_.facts(players_[i]).score;
      if (field_.facts(players_[start]).score != score) start = i;
      std::size_t end = i;
      while (end < n && field_.facts(players_[end]).score == score) ++end;
      const std::size_t g = end - start, h = g / 2, p = i - start;
      const auto key = [&](std::size_t k) {
        const std::uint32_t low = pairs_[k].low;
        std::size_t distance = 0;
        if (p < h && low < end) {
          const std::size_t q = low - start, natural = p + h;
          distance = (q > natural ? q - natural : natural - q) + (q < h ? g : 0);
        }
        return std::tuple(pairs_[k].allocation.record.score_difference, distance, field_.facts(players_[low]).tpn);
      };
      std::vector<std::size_t>& list = by_high[i];
      std::sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
      for (std::size_t r = 0; r < list.size(); ++r) out[list[r]] = r * (n - i);
    }
    return out;
  }

  // An optimal matching of the players left, the opponents of the first
  // kTieBlock of them from `start` on ranked in digits of their own, the
  // first highest. Mates by position, -1 for the players already paired;
  // `loose_` tells the pairs that no pairing as good on every criterion can
  // hold.
  std::vector<std::int32_t> match(std::uint32_t start) {
    const std::size_t n = players_.size();
    std::vector<std::uint32_t> vertex(n, 0), position;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!alive_[i]) continue;
      vertex[i] = static_cast<std::uint32_t>(position.size());
      position.push_back(i);
    }
    // rank[k]: the tie digit of pair k, for pairs led by a member of the block.
    std::vector<std::optional<std::pair<std::size_t, std::uint64_t>>> rank(pairs_.size());
    std::size_t member = 0;
    for (std::uint32_t i = start; i < n && member < WeightLayout::kTieBlock; ++i) {
      if (!alive_[i]) continue;
      const std::size_t level = layout_->exact_level(member);
      const auto candidates = ranked_candidates(i);
      for (std::size_t r = 0; r < candidates.size(); ++r) {
        rank[candidates[r].pair] = std::pair(level, std::min<std::uint64_t>(r, layout_->max_digit(level)));
      }
      ++member;
    }
    std::vector<MatchingEdge> edges;
    std::vector<std::size_t> pair_of;
    for (std::size_t k = 0; k < pairs_.size(); ++k) {
      const AllowedPair& p = pairs_[k];
      if (!alive_[p.high] || !alive_[p.low] || dropped_[k]) continue;
      MatchingEdge e{vertex[p.high], vertex[p.low], base_[k]};
      if (rank[k]) layout_->put(e.weight, rank[k]->first, rank[k]->second);
      edges.push_back(e);
      pair_of.push_back(k);
    }
    // Each matching starts from the last one's optimum: the players paired
    // since are gone and only the tie digits of the block have moved, so
    // most of the old pairs stay tight and few stages remain. The first
    // starts from each player's heaviest pair.
    MatchingStart warm;
    if (!dual_.empty()) {
      warm.mates.assign(position.size(), -1);
      for (std::size_t v = 0; v < position.size(); ++v) {
        warm.duals.push_back(dual_[position[v]]);
        const std::int32_t m = last_mate_[position[v]];
        if (m >= 0 && alive_[static_cast<std::size_t>(m)]) warm.mates[v] = static_cast<std::int32_t>(vertex[m]);
      }
    }
    BoundedMatching matched =
        max_cardinality_matching_with_bounds(position.size(), edges, layout_->tie_margin(), &warm);
    // A loose pair has no place in any pairing as good as the optimum, now
    // or after more pairs are fixed from it: it is dropped for good.
    for (std::size_t e = 0; e < edges.size(); ++e) {
      if (matched.loose[e]) dropped_[pair_of[e]] = true;
    }
    const std::vector<std::int32_t>& mates = matched.mates;
    std::vector<std::int32_t> out(n, -1);
    dual_.assign(n, MatchingDual{});
    for (std::size_t v = 0; v < position.size(); ++v) {
      if (mates[v] >= 0) out[position[v]] = static_cast<std::int32_t>(position[static_cast<std::size_t>(mates[v])]);
      dual_[position[v]] = matched.duals[v];
    }
    last_mate_ = out;
    return out;
  }

  const DutchField& field_;
  const std::vector<std::size_t> players_;
  std::vector<AllowedPair> pairs_;
  std::optional<WeightLayout> layout_;
  std::vector<std::uint64_t> hint_;
  std::vector<MatchingWeight> base_;
  std::vector<bool> alive_;
  std::vector<std::vector<std::size_t>> by_high_;  // the pairs of each player as the higher-ranked
  std::vector<bool> dropped_;                      // pairs proven to have no place in the best pairing
  // The last matching's optimum by position, where the next one starts.
  std::vector<MatchingDual> dual_;
  std::vector<std::int32_t> last_mate_;
  std::size_t second_matchings_ = 0;
};

}  // namespace

void normalise_quality(PairQuality& quality) {
  for (auto* list :
       {&quality.score_differences, &quality.downfloat_repeat_differences, &quality.upfloat_repeat_differences,
        &quality.downfloat_two_back_differences, &quality.upfloat_two_back_differences}) {
    std::sort(list->begin(), list->end(), std::greater<>());
  }
}

bool can_pair_completely(const DutchField& field, std::span<const std::size_t> players) {
  const std::vector<AllowedPair> pairs = allowed_pairs(field, players);
  return perfect_matching_exists(players.size(), pairs, [](const AllowedPair&) { return true; });
}

std::optional<std::size_t> choose_pairing_bye(const DutchField& field, std::span<const std::size_t> candidates,
                                              std::span<const std::size_t> available) {
  std::vector<std::size_t> rest;
  for (std::size_t candidate : candidates) {
    rest.clear();
    for (std::size_t i : available) {
      if (i != candidate) rest.push_back(i);
    }
    if (can_pair_completely(field, rest)) return candidate;
  }
  return std::nullopt;
}

ExactSearchOutcome exact_dutch_search(const DutchField& field, std::span<const std::size_t> players) {
  ExactSearch search(field, players);
  ExactSearchOutcome out;
  out.best = search.run(out.weights_fit);
  out.second_matchings = search.second_matchings();
  return out;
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
  // Round 1: nobody has a colour to alternate from or a preference, so the
  // board decides. The higher-ranked player of an odd board takes the initial
  // colour, of an even board the other. With everyone present this is the
  // parity of the pairing numbers; with players sitting the round out the
  // colours still alternate down the boards, so they are set here, once the
  // boards are known, over whatever the search chose.
  if (field.input().round == 1) {
    const Side initial = field.input().initial_color == InitialColor::White ? Side::White : Side::Black;
    const auto other = [](Side side) { return side == Side::White ? Side::Black : Side::White; };
    for (std::size_t board = 0; board < boards.size(); ++board) {
      FormedPair& pair = boards[board];
      const Side higher = board % 2 == 0 ? initial : other(initial);  // board number board + 1
      const bool first_higher = ranks_before(field, pair.first, pair.second);
      pair.first_black = (first_higher ? higher : other(higher)) == Side::Black;
    }
  }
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
    const auto bye = choose_pairing_bye(field, candidates, available);
    if (!bye) {
      return fail(Error::config(fmt::format("FIDE Dutch round {} has no legal pairing-allocated bye", input.round)));
    }
    pairing.bye = input.players[*bye].id;
    std::erase(available, *bye);
  }

  // 4-5. The search: exact wherever the criteria fit the matching's weights.
  const ExactSearchOutcome exact = exact_dutch_search(field, available);
  if (exact.weights_fit && !exact.best) {
    return fail(Error::config(
        fmt::format("FIDE Dutch round {} has no legal complete pairing; the Chief Arbiter must decide how to proceed",
                    input.round)));
  }
  std::vector<FormedPair> formed;
  if (exact.weights_fit) {
    formed = exact.best->pairs;
  } else {
    // Too many distinct score differences for one weight: the depth-first
    // search within its budget, which says when the budget cut it short.
    SearchBudget budget;
    auto best = dutch_search(field, available, budget);
    if (!best) {
      return fail(Error::config(fmt::format(
          "FIDE Dutch round {} could not be paired within {}: no complete pairing was found before it ran out, "
          "but one may exist; the Chief Arbiter must decide how to proceed",
          input.round, budget_text())));
    }
    if (budget.ran_out) {
      pairing.warnings.push_back(fmt::format(
          "the search ran out of {} before it had compared every pairing; this is the best pairing it found",
          budget_text()));
    }
    formed = std::move(best->pairs);
  }

  // 6. The boards.
  pairing.pairs = assemble_dutch_pairs(field, formed);
  return pairing;
}

Result<DutchPairing> pair_dutch_round_builtin(const TournamentConfig&, const DutchRoundInput& input) {
  return dutch_pair_round(input);
}

}  // namespace thandrosil
