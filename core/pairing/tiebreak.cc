#include "core/pairing/tiebreak.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace thandrosil {

namespace {

using Index = std::uint64_t;
using Group = std::vector<Index>;

bool near(double a, double b) { return std::fabs(a - b) <= kTieTolerance; }

// What one participant met: per opponent, the points taken and the games
// played, for the direct encounters.
struct Meeting {
  Index opponent = 0;
  double points = 0.0;
  std::uint64_t games = 0;
};

// The inputs regrouped per participant, built once per call.
class Crosstab {
 public:
  Crosstab(const std::vector<StandingRow>& rows, const std::vector<TieBreakGame>& games,
           const std::vector<TieBreakBye>& byes, std::uint32_t rounds, FormatKind format)
      : rows_(rows), games_(games), byes_(byes), rounds_(rounds), swiss_(format == FormatKind::Swiss) {
    const std::size_t n = rows.size();
    games_of_.resize(n);
    byes_of_.resize(n);
    meetings_.resize(n);
    for (std::size_t g = 0; g < games.size(); ++g) {
      games_of_[games[g].white].push_back(g);
      games_of_[games[g].black].push_back(g);
    }
    for (std::size_t b = 0; b < byes.size(); ++b) byes_of_[byes[b].participant].push_back(b);
    for (const StandingRow& row : rows) most_games_ = std::max(most_games_, row.games);
    last_round_ = rounds;
    for (const TieBreakGame& game : games) last_round_ = std::max<std::uint64_t>(last_round_, game.round);
    for (const TieBreakBye& bye : byes) last_round_ = std::max<std::uint64_t>(last_round_, bye.round);
    adjusted_.resize(n);
    for (Index p = 0; p < n; ++p) {
      double adjusted = rows[p].points;
      for (std::size_t g : games_of_[p]) {
        if (games[g].forfeit) adjusted += 0.5 - own_points(games[g], p);
      }
      for (std::size_t b : byes_of_[p]) adjusted += 0.5 - byes[b].points;
      adjusted_[p] = adjusted;
    }
    // Direct encounters: swiss leaves forfeits out, other formats count every
    // game. Each participant's games, in booking order, are sorted by
    // opponent (stably, so each meeting sums its points in booking order) and
    // merged, so a round robin of many engines costs no scan per game.
    for (Index p = 0; p < n; ++p) {
      std::vector<std::pair<Index, double>> met;
      met.reserve(games_of_[p].size());
      for (std::size_t g : games_of_[p]) {
        const TieBreakGame& game = games[g];
        if (swiss_ && game.forfeit) continue;
        met.emplace_back(opponent(game, p), own_points(game, p));
      }
      std::stable_sort(met.begin(), met.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [q, pts] : met) {
        if (meetings_[p].empty() || meetings_[p].back().opponent != q) {
          meetings_[p].push_back(Meeting{q, pts, 1});
        } else {
          meetings_[p].back().points += pts;
          ++meetings_[p].back().games;
        }
      }
    }
  }

  std::size_t size() const { return rows_.size(); }
  double points(Index p) const { return rows_[p].points; }

  double value(TieBreakCriterion criterion, Index p) const {
    switch (criterion) {
      case TieBreakCriterion::Buchholz:
        return buchholz(p, false);
      case TieBreakCriterion::BuchholzCut1:
        return buchholz(p, true);
      case TieBreakCriterion::SonnebornBerger:
        return sonneborn_berger(p);
      case TieBreakCriterion::Wins:
        return wins(p);
      case TieBreakCriterion::BlackWins:
        return black_wins(p);
      case TieBreakCriterion::Koya:
        return koya(p);
      case TieBreakCriterion::Progressive:
        return progressive(p);
      case TieBreakCriterion::TournamentPairingNumber:
        return static_cast<double>(p + 1);
      case TieBreakCriterion::DirectEncounter:
        break;  // needs the groups: direct_encounter()
    }
    return 0.0;
  }

  // Keys and values of the direct encounter within each current group.
  void direct_encounter(const std::vector<Group>& groups, std::vector<double>& keys,
                        std::vector<double>& values) const {
    keys.assign(size(), 0.0);
    values.assign(size(), 0.0);
    for (const Group& group : groups) {
      Group u = group;
      while (u.size() >= 2) {
        std::vector<double> de(u.size());
        std::vector<std::size_t> unmet(u.size(), 0);
        for (std::size_t i = 0; i < u.size(); ++i) {
          for (std::size_t j = 0; j < u.size(); ++j) {
            if (i == j) continue;
            const Meeting* m = meeting(u[i], u[j]);
            if (m == nullptr) {
              ++unmet[i];
            } else {
              de[i] += m->points / static_cast<double>(m->games);
            }
          }
        }
        if (std::all_of(unmet.begin(), unmet.end(), [](std::size_t k) { return k == 0; })) {
          for (std::size_t i = 0; i < u.size(); ++i) keys[u[i]] = values[u[i]] = de[i];
          break;
        }
        // A member whose score among the group no other member can reach,
        // even winning every game it has yet to play there, is separated.
        std::optional<std::size_t> leader;
        for (std::size_t v = 0; v < u.size() && !leader; ++v) {
          bool ahead = true;
          for (std::size_t w = 0; w < u.size() && ahead; ++w) {
            if (w != v && !(de[v] > de[w] + static_cast<double>(unmet[w]) + kTieTolerance)) ahead = false;
          }
          if (ahead) leader = v;
        }
        if (!leader) break;
        keys[u[*leader]] = static_cast<double>(u.size());
        values[u[*leader]] = de[*leader];
        u.erase(u.begin() + static_cast<std::ptrdiff_t>(*leader));
      }
    }
  }

 private:
  static double own_points(const TieBreakGame& game, Index p) {
    return game.white == p ? game.white_points : game.black_points;
  }
  static Index opponent(const TieBreakGame& game, Index p) { return game.white == p ? game.black : game.white; }

  // Requires: `meetings_[p]` sorted by opponent.
  const Meeting* meeting(Index p, Index q) const {
    const std::vector<Meeting>& met = meetings_[p];
    const auto at = std::lower_bound(met.begin(), met.end(), q,
                                     [](const Meeting& m, Index opponent) { return m.opponent < opponent; });
    return at != met.end() && at->opponent == q ? &*at : nullptr;
  }

  double opponent_value(const TieBreakGame& game, Index p) const {
    const double adjusted = adjusted_[opponent(game, p)];
    return swiss_ && game.forfeit ? std::min(points(p), adjusted) : adjusted;
  }
  // The stand-in for a pairing-allocated bye's opponent.
  double bye_value(Index p) const { return std::min(points(p), static_cast<double>(rounds_) * 0.5); }

  double buchholz(Index p, bool cut) const {
    struct Entry {
      double value;
      bool cut_first;
    };
    std::vector<Entry> entries;
    for (std::size_t g : games_of_[p]) {
      const TieBreakGame& game = games_[g];
      const bool lost_forfeit =
          swiss_ && game.forfeit && own_points(game, opponent(game, p)) > own_points(game, p) + kTieTolerance;
      entries.push_back(Entry{opponent_value(game, p), lost_forfeit});
    }
    for (std::size_t b : byes_of_[p]) {
      entries.push_back(byes_[b].requested ? Entry{0.0, true} : Entry{bye_value(p), false});
    }
    if (cut) {
      if (entries.size() <= 1) return 0.0;
      const bool any_flagged =
          swiss_ && std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.cut_first; });
      std::optional<std::size_t> least;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (any_flagged && !entries[i].cut_first) continue;
        if (!least || entries[i].value < entries[*least].value) least = i;
      }
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*least));
    }
    double sum = 0.0;
    for (const Entry& e : entries) sum += e.value;
    return sum;
  }

  double sonneborn_berger(Index p) const {
    double sum = 0.0;
    for (std::size_t g : games_of_[p]) sum += opponent_value(games_[g], p) * own_points(games_[g], p);
    for (std::size_t b : byes_of_[p]) {
      if (!byes_[b].requested) sum += bye_value(p) * byes_[b].points;
    }
    return sum;
  }

  double wins(Index p) const {
    double count = 0;
    for (std::size_t g : games_of_[p]) count += near(own_points(games_[g], p), 1.0) ? 1 : 0;
    for (std::size_t b : byes_of_[p]) count += near(byes_[b].points, 1.0) ? 1 : 0;
    return count;
  }

  double black_wins(Index p) const {
    double count = 0;
    for (std::size_t g : games_of_[p]) {
      const TieBreakGame& game = games_[g];
      if (!game.forfeit && game.black == p && near(game.black_points, 1.0)) ++count;
    }
    return count;
  }

  double koya(Index p) const {
    const double threshold = 0.5 * static_cast<double>(most_games_);
    double sum = 0.0;
    for (std::size_t g : games_of_[p]) {
      const TieBreakGame& game = games_[g];
      if (points(opponent(game, p)) + kTieTolerance >= threshold) sum += own_points(game, p);
    }
    return sum;
  }

  // The sum of the running score after every round 1..R: each result counts
  // once for every round from its own to the last, so rounds need not be
  // walked one by one (a pairings file may number them sparsely).
  double progressive(Index p) const {
    double sum = 0.0;
    auto add = [&](std::uint32_t round, double pts) {
      if (round != 0) sum += pts * static_cast<double>(last_round_ - round + 1);
    };
    for (std::size_t g : games_of_[p]) add(games_[g].round, own_points(games_[g], p));
    for (std::size_t b : byes_of_[p]) add(byes_[b].round, byes_[b].points);
    return sum;
  }

  const std::vector<StandingRow>& rows_;
  const std::vector<TieBreakGame>& games_;
  const std::vector<TieBreakBye>& byes_;
  const std::uint32_t rounds_;
  const bool swiss_;
  std::vector<std::vector<std::size_t>> games_of_;  // per participant: positions in games_
  std::vector<std::vector<std::size_t>> byes_of_;   // per participant: positions in byes_
  std::vector<std::vector<Meeting>> meetings_;      // per participant, by opponent ascending
  std::vector<double> adjusted_;                    // points with every game not played over the board as a draw
  std::uint64_t most_games_ = 0;                    // the largest `games` of all rows (Koya)
  std::uint64_t last_round_ = 0;                    // the last round counted by the progressive score
};

// Sorts a group by key (higher first unless `lower_first`), keys within the
// tolerance counting as equal with the smaller index first. Insertion into an
// exactly pre-sorted list keeps the tolerance comparison well defined.
void sort_group(Group& group, const std::vector<double>& keys, bool lower_first) {
  auto before = [&](Index a, Index b) {
    if (near(keys[a], keys[b])) return a < b;
    return lower_first ? keys[a] < keys[b] : keys[a] > keys[b];
  };
  std::stable_sort(group.begin(), group.end(),
                   [&](Index a, Index b) { return lower_first ? keys[a] < keys[b] : keys[a] > keys[b]; });
  for (std::size_t i = 1; i < group.size(); ++i) {
    for (std::size_t j = i; j > 0 && before(group[j], group[j - 1]); --j) std::swap(group[j], group[j - 1]);
  }
}

// Splits every group where keys differ, each new group measured against its first member.
std::vector<Group> split_groups(const std::vector<Group>& groups, const std::vector<double>& keys) {
  std::vector<Group> out;
  for (const Group& group : groups) {
    std::size_t opened = out.size();
    for (Index p : group) {
      if (out.size() > opened && near(keys[p], keys[out.back().front()])) {
        out.back().push_back(p);
      } else {
        out.push_back(Group{p});
      }
    }
  }
  return out;
}

// How far each participant came in a knockout: twice the last round it played,
// plus one when it leads that round's encounter, so the champion comes first,
// the finalist second, and those out in the same round after them. Every
// stage of an encounter before its last was level, so the round's points
// decide it.
std::vector<std::uint64_t> knockout_progress(std::size_t n, const std::vector<TieBreakGame>& games) {
  std::vector<std::uint32_t> reached(n, 0);
  for (const TieBreakGame& g : games) {
    reached[g.white] = std::max(reached[g.white], g.round);
    reached[g.black] = std::max(reached[g.black], g.round);
  }
  std::vector<double> lead(n, 0.0);  // own points less the opponent's in the round reached
  for (const TieBreakGame& g : games) {
    if (g.round == reached[g.white]) lead[g.white] += g.white_points - g.black_points;
    if (g.round == reached[g.black]) lead[g.black] += g.black_points - g.white_points;
  }
  std::vector<std::uint64_t> progress(n);
  for (std::size_t p = 0; p < n; ++p) progress[p] = 2 * std::uint64_t{reached[p]} + (lead[p] > kTieTolerance ? 1 : 0);
  return progress;
}

}  // namespace

std::vector<StandingRow> compute_tie_breaks(const std::vector<StandingRow>& rows,
                                            const std::vector<TieBreakGame>& games,
                                            const std::vector<TieBreakBye>& byes, const TieBreakPolicy& policy,
                                            std::uint32_t rounds, FormatKind format) {
  const std::size_t n = rows.size();
  const Crosstab table(rows, games, byes, rounds, format);

  // 1-2. Score groups: exact sort by points, grouping within the tolerance of
  // each group's first member. A knockout ranks by the stage reached first:
  // tie-break games must not lift a loser above the one who beat it.
  const std::vector<std::uint64_t> progress =
      format == FormatKind::Knockout ? knockout_progress(n, games) : std::vector<std::uint64_t>(n, 0);
  Group order(n);
  std::iota(order.begin(), order.end(), Index{0});
  std::stable_sort(order.begin(), order.end(), [&](Index a, Index b) {
    if (progress[a] != progress[b]) return progress[a] > progress[b];
    return rows[a].points > rows[b].points;
  });
  std::vector<Group> groups;
  for (Index p : order) {
    const Index first = groups.empty() ? p : groups.back().front();
    if (!groups.empty() && progress[p] == progress[first] && near(rows[p].points, rows[first].points)) {
      groups.back().push_back(p);
    } else {
      groups.push_back(Group{p});
    }
  }

  // 3. Each criterion in turn splits the groups still tied.
  std::vector<std::pair<TieBreakCriterion, std::vector<double>>> kept;
  if (policy.mode == TieBreakMode::Ordered) {
    for (TieBreakCriterion criterion : policy.criteria) {
      std::vector<double> keys;
      std::vector<double> values;
      if (criterion == TieBreakCriterion::DirectEncounter) {
        table.direct_encounter(groups, keys, values);
      } else {
        values.resize(n);
        for (Index p = 0; p < n; ++p) values[p] = table.value(criterion, p);
        keys = values;
      }
      const bool lower_first = criterion == TieBreakCriterion::TournamentPairingNumber;
      for (Group& group : groups) sort_group(group, keys, lower_first);
      groups = split_groups(groups, keys);
      kept.emplace_back(criterion, std::move(values));
    }
  }

  // 4. Rows in order; a group shares the rank of its first place.
  std::vector<StandingRow> out;
  out.reserve(n);
  for (const Group& group : groups) {
    const auto rank = static_cast<std::uint32_t>(out.size() + 1);
    for (Index p : group) {
      StandingRow row = rows[p];
      row.rank = rank;
      row.shared_rank = group.size() >= 2;
      row.tie_breaks.clear();
      for (const auto& [criterion, values] : kept) row.tie_breaks.push_back(TieBreakValue{criterion, values[p]});
      out.push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace thandrosil
