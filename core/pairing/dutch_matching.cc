/*
 * Finds maximum-weight matchings in general graphs whose weights span several 64-bit limbs. The
 * entry points at the end measure the weights, choose a limb count and run one solver object of
 * that width. Each stage of the solver roots trees at the free vertices, then alternates between
 * growing them over tight edges and changing the duals, until one augmentation succeeds or no step
 * is left. Mates, duals and blossoms of non-zero dual carry over between stages, while labels,
 * tight-edge marks and best edges start afresh. The bounded variant also reads the final duals and
 * blossoms, so it does that after the run.
 */
#include "core/pairing/dutch_matching.h"

#include <algorithm>
#include <bit>

namespace thandrosil {

namespace {

// A signed two's-complement integer of N limbs: the dual variables and slacks
// of the blossom algorithm, which may go below zero.
template <std::size_t N>
struct Wide {
  // Least significant limb first; the top bit of the last limb is the sign.
  std::array<std::uint64_t, N> limb{};

  // Copies the low N limbs and drops the rest, so N has to come from limbs_for, which also leaves
  // the sign bit of a weight clear.
  static Wide from(const MatchingWeight& w) {
    Wide out;
    for (std::size_t i = 0; i < N; ++i) out.limb[i] = w[i];
    return out;
  }
  // Requires: the value fits N limbs.
  static Wide from_dual(const MatchingDual& d) { return from(d); }
  // Limbs above N are filled with the sign, so a negative dual keeps its value when a later solver
  // reads it back at another width. With N = 1, -1 becomes all ones in every limb.
  MatchingDual to_dual() const {
    MatchingDual out;
    out.fill(negative() ? ~std::uint64_t{0} : 0);
    for (std::size_t i = 0; i < N; ++i) out[i] = limb[i];
    return out;
  }
  friend Wide operator+(Wide a, const Wide& b) {
    bool carry = false;
    for (std::size_t i = 0; i < N; ++i) {
      std::uint64_t s = 0;
      const bool c1 = __builtin_add_overflow(a.limb[i], b.limb[i], &s);
      // At most one of the two additions can overflow: if the first wraps, s is at most 2^64 - 2
      // and still has room for the carry. The carry out of the last limb is dropped, as two's
      // complement requires.
      const bool c2 = __builtin_add_overflow(s, std::uint64_t{carry}, &s);
      a.limb[i] = s;
      carry = c1 || c2;
    }
    return a;
  }
  friend Wide operator-(Wide a, const Wide& b) {
    bool borrow = false;
    for (std::size_t i = 0; i < N; ++i) {
      std::uint64_t s = 0;
      const bool b1 = __builtin_sub_overflow(a.limb[i], b.limb[i], &s);
      const bool b2 = __builtin_sub_overflow(s, std::uint64_t{borrow}, &s);
      a.limb[i] = s;
      borrow = b1 || b2;
    }
    return a;
  }
  Wide& operator+=(const Wide& b) { return *this = *this + b; }
  Wide& operator-=(const Wide& b) { return *this = *this - b; }
  // Floor division by two.
  Wide half() const {
    Wide out;
    for (std::size_t i = 0; i + 1 < N; ++i) out.limb[i] = (limb[i] >> 1) | (limb[i + 1] << 63);
    // The top limb shifts arithmetically to keep the sign, which makes the result round down: -3
    // becomes -2.
    out.limb[N - 1] = static_cast<std::uint64_t>(static_cast<std::int64_t>(limb[N - 1]) >> 1);
    return out;
  }
  bool negative() const { return (limb[N - 1] >> 63) != 0; }
  bool is_zero() const {
    return std::all_of(limb.begin(), limb.end(), [](std::uint64_t x) { return x == 0; });
  }
  friend bool operator==(const Wide&, const Wide&) = default;
  // Only the top limb is compared as signed. In two's complement the lower limbs count upwards for
  // negative values too, so they compare unsigned.
  friend bool operator<(const Wide& a, const Wide& b) {
    const auto ta = static_cast<std::int64_t>(a.limb[N - 1]);
    const auto tb = static_cast<std::int64_t>(b.limb[N - 1]);
    if (ta != tb) return ta < tb;
    for (std::size_t i = N - 1; i-- > 0;) {
      if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i];
    }
    return false;
  }
  friend bool operator<=(const Wide& a, const Wide& b) { return !(b < a); }
};

// Edmonds' blossom algorithm with dual variables, in the formulation of
// Galil ("Efficient algorithms for finding maximum matching in graphs",
// 1986): one stage per augmentation, each stage growing alternating trees
// from the single vertices over edges of zero slack, shrinking odd cycles
// into blossoms and expanding them, and changing the duals by the largest
// step that keeps every slack non-negative. Vertices are 0..n-1, blossoms
// n..2n-1; an edge k has the endpoints 2k (u) and 2k+1 (v).
template <std::size_t N>
class Blossom {
 public:
  using W = Wide<N>;

  // Without a start each vertex dual begins at the heaviest weight W, so an edge of weight w has
  // slack 2W - 2w, which is never negative, and the heaviest edges are tight at once.
  Blossom(std::size_t n, std::span<const MatchingEdge> edges, bool max_cardinality,
          const MatchingStart* start = nullptr)
      : n_(static_cast<int>(n)), max_cardinality_(max_cardinality) {
    const int m = static_cast<int>(edges.size());
    endpoint_.resize(2 * static_cast<std::size_t>(m));
    weight2_.resize(static_cast<std::size_t>(m));
    neighbend_.resize(n);
    W max_weight{};
    for (int k = 0; k < m; ++k) {
      const MatchingEdge& e = edges[static_cast<std::size_t>(k)];
      endpoint_[2 * k] = static_cast<int>(e.u);
      endpoint_[2 * k + 1] = static_cast<int>(e.v);
      const W w = W::from(e.weight);
      weight2_[k] = w + w;
      if (max_weight < w) max_weight = w;
      // Each vertex lists the far endpoints of its edges. For such an endpoint p, p / 2 is the
      // edge and p ^ 1 the near end.
      neighbend_[e.u].push_back(2 * k + 1);
      neighbend_[e.v].push_back(2 * k);
    }
    const std::size_t n2 = 2 * n;
    mate_.assign(n, -1);
    label_.assign(n2, 0);
    labelend_.assign(n2, -1);
    inblossom_.resize(n);
    for (int v = 0; v < n_; ++v) inblossom_[v] = v;
    blossomparent_.assign(n2, -1);
    blossomchilds_.assign(n2, {});
    blossomendps_.assign(n2, {});
    blossombase_.assign(n2, -1);
    for (int v = 0; v < n_; ++v) blossombase_[v] = v;
    bestedge_.assign(n2, -1);
    blossombestedges_.assign(n2, {});
    has_bestedges_.assign(n2, false);
    // Pushed in descending order, so the first blossom taken from the back is n.
    for (int b = 2 * n_ - 1; b >= n_; --b) unused_.push_back(b);
    dualvar_.assign(n2, W{});
    for (int v = 0; v < n_; ++v) dualvar_[v] = max_weight;
    allowedge_.assign(static_cast<std::size_t>(m), false);
    if (start) warm_start(*start);
  }

  // Each augmenting stage adds one pair, so n stages are more than enough; the loop ends at the
  // first stage that finds no augmentation.
  std::vector<std::int32_t> run() {
    for (int stage = 0; stage < n_; ++stage) {
      if (!stage_augments()) break;
      // Blossoms of dual zero that are outer at the end of a stage are taken apart.
      for (int b = n_; b < 2 * n_; ++b) {
        // A blossom of dual zero adds nothing to any reduced cost, so it can go. One with a
        // positive dual must stay, because the edges inside it rely on that dual.
        if (blossomparent_[b] == -1 && blossombase_[b] >= 0 && label_[b] == 1 && dualvar_[b].is_zero()) {
          expand_blossom(b, true);
        }
      }
    }
    std::vector<std::int32_t> out(static_cast<std::size_t>(n_), -1);
    for (int v = 0; v < n_; ++v) {
      // mate_ holds endpoint numbers, which are turned into vertex numbers here; an unmatched
      // vertex stays -1.
      if (mate_[v] >= 0) out[v] = endpoint_[mate_[v]];
    }
    return out;
  }

  // After run(): each vertex's dual with the duals of the blossoms that hold
  // it added, which keeps every edge's reduced cost at least as large (an
  // edge inside a blossom counted its dual twice, once per end).
  std::vector<MatchingDual> vertex_duals() const {
    std::vector<MatchingDual> out(static_cast<std::size_t>(n_));
    for (int v = 0; v < n_; ++v) {
      W d = dualvar_[v];
      // Walks outwards through the nested blossoms: a vertex of dual 5 inside blossoms of duals 2
      // and 4 gets 11. The result needs no blossoms to cover the edges, which is the form
      // warm_start takes.
      for (int b = blossomparent_[v]; b != -1; b = blossomparent_[b]) d += dualvar_[b];
      out[v] = d.to_dual();
    }
    return out;
  }

  // After run(): whether each edge's reduced cost, counting the duals of the
  // blossoms that hold both its ends, exceeds twice `margin`.
  std::vector<bool> loose_edges(const MatchingWeight& margin) const {
    // Slacks are kept in doubled units, so the margin is doubled as well. With a margin of 3 an
    // edge is loose from slack 7 on, not at 6.
    const W limit = W::from(margin) + W::from(margin);
    // Each vertex's blossoms from the outermost in.
    std::vector<std::vector<int>> chain(static_cast<std::size_t>(n_));
    for (int v = 0; v < n_; ++v) {
      for (int b = blossomparent_[v]; b != -1; b = blossomparent_[b]) chain[v].push_back(b);
      // With the outermost blossom first, the blossoms that two vertices share form a common
      // prefix: {9, 7} and {9, 8} share just 9.
      std::reverse(chain[v].begin(), chain[v].end());
    }
    const int m = static_cast<int>(weight2_.size());
    std::vector<bool> out(static_cast<std::size_t>(m), false);
    for (int k = 0; k < m; ++k) {
      const auto& ci = chain[endpoint_[2 * k]];
      const auto& cj = chain[endpoint_[2 * k + 1]];
      W s = slack(k);
      for (std::size_t d = 0; d < std::min(ci.size(), cj.size()) && ci[d] == cj[d]; ++d) {
        // A shared blossom's dual counts twice because weights and slacks are doubled.
        s += dualvar_[ci[d]] + dualvar_[ci[d]];
      }
      out[k] = limit < s;
    }
    return out;
  }

 private:
  // Zero means tight. Blossom duals are left out, so this is the true reduced cost only while no
  // blossom holds both ends; loose_edges adds the missing part itself.
  W slack(int k) const { return dualvar_[endpoint_[2 * k]] + dualvar_[endpoint_[2 * k + 1]] - weight2_[k]; }

  // Duals and mates from a start instead of the heaviest weight everywhere
  // and no mates: each edge's duals raised to cover it, the given mates kept
  // where their edge is tight, then free vertices matched over tight edges
  // in edge order. A feasible dual solution and a matching of tight edges
  // are all the stages need; no blossom exists yet.
  void warm_start(const MatchingStart& start) {
    const int m = static_cast<int>(weight2_.size());
    if (!start.duals.empty()) {
      for (int v = 0; v < n_; ++v) dualvar_[v] = W::from_dual(start.duals[v]);
      for (int k = 0; k < m; ++k) {
        const W s = slack(k);
        // Raising one end by the shortage makes the edge tight: slack -4 adds 4 to the dual. One
        // pass is enough, since a raised dual can only increase the slack of edges already
        // checked.
        if (s.negative()) dualvar_[endpoint_[2 * k]] -= s;
      }
    }
    // Matches the edge of endpoint p by giving each end the other end's endpoint number.
    const auto match = [&](int p) {
      mate_[endpoint_[p ^ 1]] = p;
      mate_[endpoint_[p]] = p ^ 1;
    };
    if (!start.mates.empty()) {
      for (int v = 0; v < n_; ++v) {
        const int w = start.mates[v];
        // Takes each given pair once, from its lower vertex; the same test skips an unmatched
        // vertex, whose entry is -1. A pair without a tight edge is dropped, and its vertices stay
        // free for the pass below.
        if (w <= v || mate_[v] != -1 || mate_[w] != -1) continue;
        for (int p : neighbend_[v]) {
          if (endpoint_[p] == w && slack(p / 2).is_zero()) {
            match(p);
            break;
          }
        }
      }
    }
    for (int k = 0; k < m; ++k) {
      if (mate_[endpoint_[2 * k]] == -1 && mate_[endpoint_[2 * k + 1]] == -1 && slack(k).is_zero()) match(2 * k + 1);
    }
  }

  template <typename F>
  void for_leaves(int b, F&& f) const {
    if (b < n_) {
      f(b);
      return;
    }
    for (int t : blossomchilds_[b]) for_leaves(t, f);
  }

  // Labels w and its outermost blossom as outer (1) or inner (2). p is the endpoint on the side
  // the label came from, or -1 for the root of a tree.
  void assign_label(int w, int t, int p) {
    const int b = inblossom_[w];
    label_[w] = label_[b] = t;
    labelend_[w] = labelend_[b] = p;
    bestedge_[w] = bestedge_[b] = -1;
    if (t == 1) {
      // Any vertex of an outer blossom can be reached by an alternating path of even length, so
      // each of them has to be scanned.
      for_leaves(b, [&](int v) { queue_.push_back(v); });
    } else {
      // An inner blossom is left through the matched edge at its base, so the mate becomes outer
      // at once. The base must be matched, which holds because free vertices are made outer when
      // the stage begins.
      const int base = blossombase_[b];
      assign_label(endpoint_[mate_[base]], 1, mate_[base] ^ 1);
    }
  }

  // Traces back from v and w to find a new blossom's base, or -1 when the
  // two trees differ (an augmenting path).
  int scan_blossom(int v, int w) {
    std::vector<int> path;
    int base = -1;
    while (v != -1 || w != -1) {
      int b = inblossom_[v];
      // Bit 4 marks a blossom already passed by one of the two traces, so meeting it again gives
      // the common ancestor.
      if (label_[b] & 4) {
        base = blossombase_[b];
        break;
      }
      path.push_back(b);
      label_[b] = 5;
      if (labelend_[b] == -1) {
        v = -1;
      } else {
        // Two steps at a time: from an outer blossom to the inner one above it, then to the next
        // outer one.
        v = endpoint_[labelend_[b]];
        b = inblossom_[v];
        v = endpoint_[labelend_[b]];
      }
      // Takes turns between the two traces, so a nearby ancestor is found without first walking a
      // long branch to its root. When one trace has ended, the swap keeps v valid for the next
      // round.
      if (w != -1) std::swap(v, w);
    }
    // Removes the marks; the blossoms on the path were outer before, so 1 restores them.
    for (int b : path) label_[b] = 1;
    return base;
  }

  // Shrinks the odd cycle closed by edge k into a new outer blossom. The children are stored
  // around the cycle: the base first, down to v's side, across k, and back up w's side.
  void add_blossom(int base, int k) {
    int v = endpoint_[2 * k];
    int w = endpoint_[2 * k + 1];
    const int bb = inblossom_[base];
    int bv = inblossom_[v];
    int bw = inblossom_[w];
    const int b = unused_.back();
    unused_.pop_back();
    blossombase_[b] = base;
    blossomparent_[b] = -1;
    blossomparent_[bb] = b;
    std::vector<int>& path = blossomchilds_[b];
    std::vector<int>& endps = blossomendps_[b];
    path.clear();
    endps.clear();
    while (bv != bb) {
      blossomparent_[bv] = b;
      path.push_back(bv);
      // labelend_ names the end in the parent. After the reversal below, entry i is thus the
      // endpoint within child i of the edge to child i + 1; the w side uses ^ 1 to keep the same
      // rule.
      endps.push_back(labelend_[bv]);
      v = endpoint_[labelend_[bv]];
      bv = inblossom_[v];
    }
    path.push_back(bb);
    std::reverse(path.begin(), path.end());
    std::reverse(endps.begin(), endps.end());
    endps.push_back(2 * k);
    while (bw != bb) {
      blossomparent_[bw] = b;
      path.push_back(bw);
      endps.push_back(labelend_[bw] ^ 1);
      w = endpoint_[labelend_[bw]];
      bw = inblossom_[w];
    }
    label_[b] = 1;
    labelend_[b] = labelend_[bb];
    // Starting at zero leaves the reduced cost of each edge unchanged.
    dualvar_[b] = W{};
    for_leaves(b, [&](int leaf) {
      // Formerly inner vertices are now outer and have not been scanned yet. The test must come
      // before inblossom_ is overwritten, as it reads the label of the old child.
      if (label_[inblossom_[leaf]] == 2) queue_.push_back(leaf);
      inblossom_[leaf] = b;
    });
    // The least-slack edges from the new blossom to each other outer blossom.
    std::vector<int> bestedgeto(static_cast<std::size_t>(2 * n_), -1);
    const auto consider = [&](int edge) {
      int i = endpoint_[2 * edge];
      int j = endpoint_[2 * edge + 1];
      // Makes j the outside end. If both ends lie inside, bj equals b and the edge is rejected.
      if (inblossom_[j] == b) std::swap(i, j);
      const int bj = inblossom_[j];
      if (bj != b && label_[bj] == 1 && (bestedgeto[bj] == -1 || slack(edge) < slack(bestedgeto[bj]))) {
        bestedgeto[bj] = edge;
      }
    };
    for (int child : path) {
      // A child that was itself shrunk in this stage brings a ready list of candidates; for the
      // others the edges of their vertices are searched.
      if (!has_bestedges_[child]) {
        for_leaves(child, [&](int leaf) {
          for (int p : neighbend_[leaf]) consider(p / 2);
        });
      } else {
        for (int edge : blossombestedges_[child]) consider(edge);
      }
      blossombestedges_[child].clear();
      has_bestedges_[child] = false;
      bestedge_[child] = -1;
    }
    std::vector<int>& best = blossombestedges_[b];
    best.clear();
    for (int edge : bestedgeto) {
      if (edge != -1) best.push_back(edge);
    }
    has_bestedges_[b] = true;
    bestedge_[b] = -1;
    for (int edge : best) {
      if (bestedge_[b] == -1 || slack(edge) < slack(bestedge_[b])) bestedge_[b] = edge;
    }
  }

  // Dissolves b and makes its children outermost. At the end of a stage children of dual zero are
  // dissolved too and no labels are repaired, since the next stage resets them; during a stage an
  // inner b leaves a gap in its tree that must be relabelled.
  void expand_blossom(int b, bool endstage) {
    for (int s : blossomchilds_[b]) {
      blossomparent_[s] = -1;
      if (s < n_) {
        inblossom_[s] = s;
      } else if (endstage && dualvar_[s].is_zero()) {
        expand_blossom(s, endstage);
      } else {
        for_leaves(s, [&](int leaf) { inblossom_[leaf] = s; });
      }
    }
    if (!endstage && label_[b] == 2) {
      // The blossom was inner: relabel the even-length path through it from
      // the entry child to the base.
      const std::vector<int>& childs = blossomchilds_[b];
      const std::vector<int>& endps = blossomendps_[b];
      const int size = static_cast<int>(childs.size());
      const auto at = [&](const std::vector<int>& list, int index) {
        return list[static_cast<std::size_t>(((index % size) + size) % size)];
      };
      // The child through which the tree entered b.
      const int entrychild = inblossom_[endpoint_[labelend_[b] ^ 1]];
      int j = static_cast<int>(std::find(childs.begin(), childs.end(), entrychild) - childs.begin());
      int jstep = 0;
      int endptrick = 0;
      // Picks the direction that reaches the base at index 0 in an even number of steps. With 5
      // children, entry 3 becomes -2 and goes forward over 4 to 0, while entry 2 goes back over 1
      // to 0.
      if (j & 1) {
        j -= size;
        jstep = 1;
        endptrick = 0;
      } else {
        jstep = -1;
        endptrick = 1;
      }
      int p = labelend_[b];
      while (j != 0) {
        label_[endpoint_[p ^ 1]] = 0;
        label_[endpoint_[at(endps, j - endptrick) ^ endptrick ^ 1]] = 0;
        assign_label(endpoint_[p ^ 1], 2, p);
        allowedge_[at(endps, j - endptrick) / 2] = true;
        j += jstep;
        // Going backwards uses the entry of the preceding child, whose endpoint lies at the other
        // end of the edge; endptrick supplies both the offset and the flip.
        p = at(endps, j - endptrick) ^ endptrick;
        allowedge_[p / 2] = true;
        j += jstep;
      }
      int bv = at(childs, j);
      // The base child is labelled directly rather than through assign_label: its mate outside b
      // already became outer when b became inner and must not be queued again.
      label_[endpoint_[p ^ 1]] = label_[bv] = 2;
      labelend_[endpoint_[p ^ 1]] = labelend_[bv] = p;
      bestedge_[bv] = -1;
      j += jstep;
      while (at(childs, j) != entrychild) {
        bv = at(childs, j);
        if (label_[bv] == 1) {
          j += jstep;
          continue;
        }
        int found = -1;
        // The remaining children have left the tree unless one of their vertices was also reached
        // from an outer vertex. Such a vertex carries its own label, noted while b was still
        // inner, and the child rejoins the tree through it.
        for_leaves(bv, [&](int leaf) {
          if (found == -1 && label_[leaf] != 0) found = leaf;
        });
        if (found != -1) {
          label_[found] = 0;
          label_[endpoint_[mate_[blossombase_[bv]]]] = 0;
          assign_label(found, 2, labelend_[found]);
        }
        j += jstep;
      }
    }
    label_[b] = labelend_[b] = -1;
    blossomchilds_[b].clear();
    blossomendps_[b].clear();
    // A base of -1 marks the number as unused, which the loops over blossoms test before they read
    // anything else.
    blossombase_[b] = -1;
    blossombestedges_[b].clear();
    has_bestedges_[b] = false;
    bestedge_[b] = -1;
    unused_.push_back(b);
  }

  // Swaps matched and unmatched edges on the path through blossom b from
  // vertex v to the base, which becomes v.
  void augment_blossom(int b, int v) {
    // Climbs to the direct child of b that holds v.
    int t = v;
    while (blossomparent_[t] != b) t = blossomparent_[t];
    if (t >= n_) augment_blossom(t, v);
    std::vector<int>& childs = blossomchilds_[b];
    std::vector<int>& endps = blossomendps_[b];
    const int size = static_cast<int>(childs.size());
    const auto at = [&](const std::vector<int>& list, int index) {
      return list[static_cast<std::size_t>(((index % size) + size) % size)];
    };
    const int i = static_cast<int>(std::find(childs.begin(), childs.end(), t) - childs.begin());
    int j = i;
    int jstep = 0;
    int endptrick = 0;
    // Same choice of direction as in expand_blossom: the way to the base must cover an even number
    // of children, so that they can be paired off among themselves and t is left for the outside
    // edge.
    if (i & 1) {
      j -= size;
      jstep = 1;
      endptrick = 0;
    } else {
      jstep = -1;
      endptrick = 1;
    }
    while (j != 0) {
      j += jstep;
      t = at(childs, j);
      // p is the end of the newly matched edge in the first child of the pair and p ^ 1 the end in
      // the second. A child that is a blossom first moves its own base to that end.
      const int p = at(endps, j - endptrick) ^ endptrick;
      if (t >= n_) augment_blossom(t, endpoint_[p]);
      j += jstep;
      t = at(childs, j);
      if (t >= n_) augment_blossom(t, endpoint_[p ^ 1]);
      mate_[endpoint_[p]] = p ^ 1;
      mate_[endpoint_[p ^ 1]] = p;
    }
    // Index 0 must hold the base child, since both walks through a blossom stop there.
    std::rotate(childs.begin(), childs.begin() + i, childs.end());
    std::rotate(endps.begin(), endps.begin() + i, endps.end());
    blossombase_[b] = blossombase_[childs[0]];
  }

  // Flips the path from each end of edge k back to the root of its tree. Both roots were free, so
  // the matching grows by one pair.
  void augment_matching(int k) {
    const int ends[2][2] = {{endpoint_[2 * k], 2 * k + 1}, {endpoint_[2 * k + 1], 2 * k}};
    for (const auto& start : ends) {
      int s = start[0];
      int p = start[1];
      for (;;) {
        const int bs = inblossom_[s];
        // Moves the base of the blossom to s before s gets its new mate, so that the rest of the
        // blossom is matched within itself.
        if (bs >= n_) augment_blossom(bs, s);
        mate_[s] = p;
        if (labelend_[bs] == -1) break;
        const int t = endpoint_[labelend_[bs]];
        const int bt = inblossom_[t];
        // The tree edge that labelled the inner blossom becomes matched: j is its end inside bt
        // and s its end in the next outer blossom, where the loop continues.
        s = endpoint_[labelend_[bt]];
        const int j = endpoint_[labelend_[bt] ^ 1];
        if (bt >= n_) augment_blossom(bt, j);
        mate_[j] = labelend_[bt];
        p = labelend_[bt] ^ 1;
      }
    }
  }

  // One stage: true when it augmented the matching.
  bool stage_augments() {
    std::fill(label_.begin(), label_.end(), 0);
    std::fill(bestedge_.begin(), bestedge_.end(), -1);
    for (int b = n_; b < 2 * n_; ++b) {
      blossombestedges_[b].clear();
      has_bestedges_[b] = false;
    }
    std::fill(allowedge_.begin(), allowedge_.end(), false);
    queue_.clear();
    for (int v = 0; v < n_; ++v) {
      if (mate_[v] == -1 && label_[inblossom_[v]] == 0) assign_label(v, 1, -1);
    }
    for (;;) {
      // 1. Grow the trees over edges of zero slack.
      while (!queue_.empty()) {
        const int v = queue_.back();
        queue_.pop_back();
        for (int p : neighbend_[v]) {
          const int k = p / 2;
          const int w = endpoint_[p];
          if (inblossom_[v] == inblossom_[w]) continue;
          W kslack{};
          if (!allowedge_[k]) {
            kslack = slack(k);
            if (kslack <= W{}) allowedge_[k] = true;
          }
          if (allowedge_[k]) {
            // An unlabelled w joins the tree as inner. An outer w closes a cycle if both ends
            // share a root, and otherwise completes an augmenting path.
            if (label_[inblossom_[w]] == 0) {
              assign_label(w, 2, p ^ 1);
            } else if (label_[inblossom_[w]] == 1) {
              const int base = scan_blossom(v, w);
              if (base >= 0) {
                add_blossom(base, k);
              } else {
                augment_matching(k);
                return true;
              }
            } else if (label_[w] == 0) {
              // w lies in an inner blossom but had not been reached itself. The note changes
              // nothing now; expand_blossom needs it if that blossom is dissolved.
              label_[w] = 2;
              labelend_[w] = p ^ 1;
            }
          } else if (label_[inblossom_[w]] == 1) {
            // Not tight yet: the closest edge is remembered, per outer blossom for edges between
            // outer vertices and per vertex for those to a vertex not reached, so step 2 need not
            // search the edges again.
            const int b = inblossom_[v];
            if (bestedge_[b] == -1 || kslack < slack(bestedge_[b])) bestedge_[b] = k;
          } else if (label_[w] == 0) {
            if (bestedge_[w] == -1 || kslack < slack(bestedge_[w])) bestedge_[w] = k;
          }
        }
      }
      // 2. The largest dual step that keeps every slack non-negative.
      int deltatype = -1;
      W delta{};
      int deltaedge = -1;
      int deltablossom = -1;
      // Without max_cardinality no vertex dual may fall below zero, and the search ends when the
      // smallest reaches it, even if more pairs could be formed.
      if (!max_cardinality_) {
        deltatype = 1;
        delta = dualvar_[0];
        for (int v = 1; v < n_; ++v) {
          if (dualvar_[v] < delta) delta = dualvar_[v];
        }
      }
      for (int v = 0; v < n_; ++v) {
        if (label_[inblossom_[v]] == 0 && bestedge_[v] != -1) {
          const W d = slack(bestedge_[v]);
          if (deltatype == -1 || d < delta) {
            delta = d;
            deltatype = 2;
            deltaedge = bestedge_[v];
          }
        }
      }
      for (int b = 0; b < 2 * n_; ++b) {
        if (blossomparent_[b] == -1 && label_[b] == 1 && bestedge_[b] != -1) {
          // Both ends are outer and fall together, so the slack shrinks by twice the step: slack 6
          // allows a step of 3.
          const W d = slack(bestedge_[b]).half();
          if (deltatype == -1 || d < delta) {
            delta = d;
            deltatype = 3;
            deltaedge = bestedge_[b];
          }
        }
      }
      for (int b = n_; b < 2 * n_; ++b) {
        // The dual of an inner blossom falls with the step and must not pass zero; at zero the
        // blossom is dissolved.
        if (blossombase_[b] >= 0 && blossomparent_[b] == -1 && label_[b] == 2 &&
            (deltatype == -1 || dualvar_[b] < delta)) {
          delta = dualvar_[b];
          deltatype = 4;
          deltablossom = b;
        }
      }
      if (deltatype == -1) {
        // Only with max_cardinality: no further growth is possible.
        deltatype = 1;
        delta = dualvar_[0];
        for (int v = 1; v < n_; ++v) {
          if (dualvar_[v] < delta) delta = dualvar_[v];
        }
        if (delta.negative()) delta = W{};
      }
      // 3. Apply the step.
      for (int v = 0; v < n_; ++v) {
        // Outer vertices fall and inner ones rise by the same amount, so tree edges stay tight.
        const int l = label_[inblossom_[v]];
        if (l == 1) {
          dualvar_[v] -= delta;
        } else if (l == 2) {
          dualvar_[v] += delta;
        }
      }
      for (int b = n_; b < 2 * n_; ++b) {
        if (blossombase_[b] >= 0 && blossomparent_[b] == -1) {
          if (label_[b] == 1) {
            // Offsets the fall of both ends of an inside edge: each loses delta, and the blossom's
            // dual counts twice in the reduced cost.
            dualvar_[b] += delta;
          } else if (label_[b] == 2) {
            dualvar_[b] -= delta;
          }
        }
      }
      // 4. What the step made possible.
      if (deltatype == 1) return false;
      if (deltatype == 2) {
        allowedge_[deltaedge] = true;
        int i = endpoint_[2 * deltaedge];
        // The scan has to restart from the outer end, the one already in a tree.
        if (label_[inblossom_[i]] == 0) i = endpoint_[2 * deltaedge + 1];
        queue_.push_back(i);
      } else if (deltatype == 3) {
        allowedge_[deltaedge] = true;
        queue_.push_back(endpoint_[2 * deltaedge]);
      } else {
        expand_blossom(deltablossom, false);
      }
    }
  }

  const int n_;
  const bool max_cardinality_;
  std::vector<int> endpoint_;
  std::vector<W> weight2_;  // twice each edge's weight
  std::vector<std::vector<int>> neighbend_;
  std::vector<int> mate_;  // the remote endpoint of the matched edge, or -1
  // 0 unlabelled, 1 outer, 2 inner, 5 outer and marked by scan_blossom, -1 a dissolved blossom.
  std::vector<int> label_;
  std::vector<int> labelend_;
  std::vector<int> inblossom_;
  // -1 for an outermost vertex or blossom.
  std::vector<int> blossomparent_;
  std::vector<std::vector<int>> blossomchilds_;
  std::vector<std::vector<int>> blossomendps_;
  std::vector<int> blossombase_;
  std::vector<int> bestedge_;
  std::vector<std::vector<int>> blossombestedges_;
  std::vector<bool> has_bestedges_;
  std::vector<int> unused_;
  // Vertex duals first, then those of the blossoms.
  std::vector<W> dualvar_;
  // Edges known to be tight in the current stage.
  std::vector<bool> allowedge_;
  std::vector<int> queue_;
};

template <std::size_t N>
std::vector<std::int32_t> solve(std::size_t vertices, std::span<const MatchingEdge> edges, bool max_cardinality) {
  return Blossom<N>(vertices, edges, max_cardinality).run();
}

// run() has to come first, because the other two calls read the duals and blossoms it leaves
// behind.
template <std::size_t N>
BoundedMatching solve_bounded(std::size_t vertices, std::span<const MatchingEdge> edges, const MatchingWeight& margin,
                              const MatchingStart* start) {
  Blossom<N> blossom(vertices, edges, true, start);
  BoundedMatching out;
  out.mates = blossom.run();
  out.loose = blossom.loose_edges(margin);
  out.duals = blossom.vertex_duals();
  return out;
}

// The bits of the largest magnitude among the duals.
std::size_t dual_bits(std::span<const MatchingDual> duals) {
  std::size_t bits = 0;
  for (const MatchingDual& d : duals) {
    MatchingDual magnitude = d;
    if (d[kMatchingWeightLimbs - 1] >> 63) {
      // Two's complement negation; -x needs no more bits than ~x + 1.
      for (std::uint64_t& limb : magnitude) limb = ~limb;
    }
    // The extra bit makes up for using the complement: for -4 it gives 3, which has 2 bits, while
    // 4 needs 3.
    bits = std::max(bits, weight_bits(magnitude) + 1);
  }
  return bits;
}

// Rounds up to whole limbs after adding 4 spare bits: 60 bits fit one limb, 61 need two.
std::size_t limbs_for(std::span<const MatchingEdge> edges, std::size_t at_least) {
  std::size_t bits = at_least;
  for (const MatchingEdge& e : edges) bits = std::max(bits, weight_bits(e.weight));
  // Room for twice a weight plus the duals' sums, and the sign.
  return (bits + 4 + 63) / 64;
}

}  // namespace

// The position of the highest set bit, counted from 1: a value of 5 in limb 1 above a lower limb
// gives 64 + 3 = 67. Zero gives 0.
std::size_t weight_bits(const MatchingWeight& weight) {
  for (std::size_t i = kMatchingWeightLimbs; i-- > 0;) {
    if (weight[i] != 0) return 64 * i + static_cast<std::size_t>(std::bit_width(weight[i]));
  }
  return 0;
}

// Joins the value in by OR without masking, so it must fit in `bits` and the target bits must
// still be zero. At offset 60 the 8-bit value 0xAB puts 0xB into the top of one limb and 0xA into
// the next.
void put_weight_bits(MatchingWeight& weight, std::size_t offset, std::size_t bits, std::uint64_t value) {
  if (bits == 0) return;
  const std::size_t limb = offset / 64;
  const std::size_t shift = offset % 64;
  weight[limb] |= value << shift;
  // The test for a zero shift avoids a shift by 64, which is undefined.
  if (shift != 0 && shift + bits > 64) weight[limb + 1] |= value >> (64 - shift);
}

// Returns each vertex's partner, or -1. The width is a template argument, so a need between the
// listed sizes is rounded up: 5 limbs run with 6, and 7 with 8.
std::vector<std::int32_t> max_weight_matching(std::size_t vertices, std::span<const MatchingEdge> edges,
                                              bool max_cardinality) {
  if (vertices == 0) return {};
  const std::size_t limbs = limbs_for(edges, 0);
  if (limbs <= 1) return solve<1>(vertices, edges, max_cardinality);
  if (limbs <= 2) return solve<2>(vertices, edges, max_cardinality);
  if (limbs <= 3) return solve<3>(vertices, edges, max_cardinality);
  if (limbs <= 4) return solve<4>(vertices, edges, max_cardinality);
  if (limbs <= 6) return solve<6>(vertices, edges, max_cardinality);
  return solve<8>(vertices, edges, max_cardinality);
}

BoundedMatching max_cardinality_matching_with_bounds(std::size_t vertices, std::span<const MatchingEdge> edges,
                                                     const MatchingWeight& margin, const MatchingStart* start) {
  if (vertices == 0) return {};
  // The margin's double is compared with sums of the same size as the
  // weights'; a start's duals, raised by up to twice a weight, must fit too.
  std::size_t at_least = weight_bits(margin);
  // Start duals can be wider than the weights: duals of 100 bits ask for 102, which limbs_for
  // turns into two limbs.
  if (start) at_least = std::max(at_least, dual_bits(start->duals) + 2);
  const std::size_t limbs = limbs_for(edges, at_least);
  if (limbs <= 1) return solve_bounded<1>(vertices, edges, margin, start);
  if (limbs <= 2) return solve_bounded<2>(vertices, edges, margin, start);
  if (limbs <= 3) return solve_bounded<3>(vertices, edges, margin, start);
  if (limbs <= 4) return solve_bounded<4>(vertices, edges, margin, start);
  if (limbs <= 5) return solve_bounded<5>(vertices, edges, margin, start);
  if (limbs <= 6) return solve_bounded<6>(vertices, edges, margin, start);
  return solve_bounded<8>(vertices, edges, margin, start);
}

}  // namespace thandrosil
