/*
 * Records passed to the board are booked into a ledger of its own, in the order they come, and the
 * texts are formatted from that ledger on request. The constructor replays the restored records
 * and then switches the ledger's SPRT off, so a later verdict comes in only through
 * book(SprtUpdate). Pairs are held in two counts, the ledger's pentanomial and sprt_pairs_, which
 * stops at the verdict; progress_text chooses between them. The free functions turn a row's
 * results into figures and lay out the table.
 */
#include "play/progress.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/events/bus.h"

namespace thandrosil::play {
namespace {

// Counts terminal columns, not bytes, so names with multi-byte characters line up. Text already
// wider than `width` comes back uncut, and the test keeps the unsigned subtraction from wrapping.
std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t used = display_width(text);
  if (used < width) out.append(width - used, ' ');
  return out;
}

std::string percent(double fraction) { return fixed(100.0 * fraction, 1) + "%"; }

// The rating code holds a score to 1e-9 .. 1 - 1e-9, which bounds an Elo at
// about ±3600: a value there is the bound, not a measurement.
constexpr double kEloBound = 3599.5;

}  // namespace

// An interval of 0 is raised to 1, since book(GameEnded) takes a remainder by it; an absent one
// means 10.
ProgressBoard::ProgressBoard(const TournamentConfig& config, const TournamentStarted& started,
                             const std::vector<ReplayedGame>& restored, const std::vector<ReplayedBye>& restored_byes,
                             const std::vector<std::uint64_t>& sprt_pairs,
                             const std::optional<SprtUpdate>& sprt_verdict)
    : interval_(config.output.rating_interval ? std::max<std::uint64_t>(*config.output.rating_interval, 1) : 10),
      planned_(started.planned_games),
      sprt_(config.sprt),
      // A bus of its own that nobody hears: the run's bus already announced
      // what this ledger would.
      ledger_(new_result_ledger(config, started.participants, make_event_bus(0))) {
  // The restored games are counted as the run's ledger counts them on resume.
  set_logged_sprt(ledger_, sprt_pairs, sprt_verdict);
  // The return value is dropped: no progress line is due for a replayed game.
  for (const ReplayedGame& game : restored) {
    const BookedGame booked{.white = game.white,
                            .black = game.black,
                            .pair = game.pair,
                            .result = game.result,
                            .round = game.round,
                            .plies = game.plies,
                            .announce = false,
                            .armageddon_game = game.armageddon};
    (void)record_game_result(ledger_, booked, abort_);
  }
  // Must come after the last restored game and before the copies below, which take over the pair
  // counts and the decision as they stand once settled.
  settle_replayed_pairs(ledger_, abort_);
  sprt_pairs_ = ledger_.pentanomial;
  sprt_decided_ = ledger_.sprt_decided;
  // A logged verdict goes before the one the ledger reached in the replay.
  verdict_ = sprt_verdict ? sprt_verdict : ledger_.replayed_verdict;
  // From here on the ledger counts every pair the log completes, as its
  // lines are printed, and decides nothing: the verdict is the run's.
  ledger_.sprt.reset();
  for (const ReplayedBye& bye : restored_byes) book(ByeAwarded{bye.round, bye.participant, bye.points});
}

// Points are turned to the view of rows[0]. A pair is worth 2 points: if the opponent is
// first_white and took 0.5, the tested engine took 1.5, which is bucket 3. Once the verdict has
// fallen, pairs are ignored, so the counts stay as they were.
void ProgressBoard::book(const PairCompleted& pair) {
  if (sprt_decided_ || ledger_.rows.empty()) return;
  const double tested = pair.first_white == ledger_.rows[0].name ? pair.points_first : 2.0 - pair.points_first;
  const double bucket = std::round(2.0 * tested);
  // The range is tested before the cast, because converting a double that does not fit the integer
  // type is undefined. NaN fails the test as well and is not counted.
  if (bucket >= 0.0 && bucket < 5.0) ++sprt_pairs_.counts[static_cast<std::size_t>(bucket)];
}

// Only the first deciding update is kept. Interim updates, and any update after a verdict, a
// restored one included, return false.
bool ProgressBoard::book(const SprtUpdate& update) {
  if (sprt_decided_ || !decides(update)) return false;
  sprt_decided_ = true;
  verdict_ = update;
  return true;
}

// A bye for a participant the ledger does not know is dropped.
void ProgressBoard::book(const ByeAwarded& bye) {
  const auto at = ledger_.index_of.find(bye.participant);
  if (at != ledger_.index_of.end()) record_bye(ledger_, at->second, bye.points, bye.round);
}

bool ProgressBoard::book(const GameEnded& ended) {
  if (ended.result.reason == TerminationReason::Voided) return false;
  const BookedGame booked{.white = ended.white,
                          .black = ended.black,
                          .pair = ended.pair,
                          .result = ended.result,
                          .round = ended.round,
                          .plies = ended.plies,
                          .announce = false,
                          .armageddon_game = ended.armageddon};
  // A game the ledger turns down never makes a line due, even if the count stands at a multiple of
  // the interval. The count includes restored games: with an interval of 10 and 7 booked at the
  // start, the first line is due at 10.
  if (!record_game_result(ledger_, booked, abort_)) return false;
  return ledger_.games_booked % interval_ == 0;
}

std::string ProgressBoard::progress_text(bool last) const {
  std::string out = planned_ ? fmt::format("progress: {} of {} games", ledger_.games_booked, *planned_)
                             : fmt::format("progress: {} games", ledger_.games_booked);
  if (ledger_.participant_count == 2) {
    // The same row that book(PairCompleted) takes as the tested engine, so game figures and pair
    // counts share one point of view.
    const StandingRow& first = ledger_.rows[0];
    const MatchFigures m = match_figures(first);
    out += fmt::format("; {} {}-{}-{} (W-D-L), {}, Elo {} ± {}, LOS {}", first.name, m.wins, m.draws, m.losses,
                       percent(m.score), elo_text(m.elo, 1), m.elo_error ? fixed(*m.elo_error, 1) : "n/a",
                       m.los ? percent(*m.los) : "n/a");
    if (sprt_) {
      // Until the verdict every pair the lines so far complete; from it on
      // the pairs the run counted up to it.
      const PentanomialCounts& counts = sprt_decided_ ? sprt_pairs_ : ledger_.pentanomial;
      // Worked out afresh from the chosen counts, so the ratio agrees with the pentanomial printed
      // beside it.
      const SprtState state = sprt_llr(*sprt_, counts);
      const auto& p = counts.counts;
      // Zeros for wins, draws and losses make this Elo rest on the pairs alone, while
      // match_figures passes an empty pentanomial and rests on the games.
      const MatchStatistics paired = match_statistics(0, 0, 0, counts);
      const std::string elo = counts.pairs() == 0 ? "n/a"
                                                  : fmt::format("{} ± {}", elo_text(paired.elo, 1),
                                                                paired.elo_error ? fixed(*paired.elo_error, 1) : "n/a");
      out +=
          fmt::format("; LLR {} ({}, {}), pentanomial {} {} {} {} {} over {} pairs (SPRT, Elo {})", fixed(state.llr, 2),
                      fixed(state.lower, 2), fixed(state.upper, 2), p[0], p[1], p[2], p[3], p[4], counts.pairs(), elo);
      if (verdict_) {
        // The counts are unsigned, so the comparison prevents wrapping: 1204 booked with a verdict
        // at 1200 gives 4, and 1200 or fewer gives 0.
        const std::uint64_t after = ledger_.games_booked > verdict_->games ? ledger_.games_booked - verdict_->games : 0;
        out += fmt::format("; {} after {} games, {} more game(s) played out", verdict_text(*verdict_), verdict_->games,
                           after);
      }
    }
    return out + "\n";
  }
  if (last) return out + "\n";
  std::vector<StandingRow> rows = current_standings(ledger_);
  if (ledger_.participant_count > 2) {
    const std::vector<double> elo = elo_estimates(ledger_.ratings);
    for (StandingRow& row : rows) {
      // Estimates are in the ledger's participant order, so each is found through the name, not
      // the row's place in the standings. A missing or non-finite estimate leaves the row's Elo as
      // it was.
      const auto at = ledger_.index_of.find(row.name);
      if (at != ledger_.index_of.end() && at->second < elo.size() && std::isfinite(elo[at->second])) {
        row.elo = elo[at->second];
      }
    }
  }
  std::vector<std::string> names;
  for (const StandingRow& row : ledger_.rows) names.push_back(row.name);
  // Indexed like `names`, which follows ledger_.rows; standings_table relies on the two sharing
  // that order.
  std::vector<std::uint64_t> byes(names.size(), 0);
  for (const TieBreakBye& bye : ledger_.tie_break_byes) {
    if (bye.participant < byes.size()) ++byes[bye.participant];
  }
  return out + "\n" + standings_table(rows, names, byes);
}

MatchFigures match_figures(const StandingRow& row) {
  MatchFigures m;
  m.wins = row.wins;
  m.draws = row.draws;
  m.losses = row.losses;
  const MatchStatistics stats = match_statistics(row.wins, row.draws, row.losses, PentanomialCounts{});
  m.score = stats.score;
  m.elo = stats.elo;
  m.elo_error = stats.elo_error;
  m.los = stats.los;
  // A decided game measures which side is the stronger even where every
  // game went the same way.
  if (!m.los && row.wins + row.losses > 0) m.los = spread_los(trinomial_spread(row.wins, row.draws, row.losses));
  return m;
}

// The bounds are tested before rounding: 3599.5 gives ">+3600", while 3599.4 without decimals
// gives "3599".
std::string elo_text(double elo, int decimals) {
  if (elo >= kEloBound) return ">+3600";
  if (elo <= -kEloBound) return "<-3600";
  return fixed(elo, decimals);
}

// Meant for an update that decides: a ratio still between the bounds would also read as H0.
std::string_view verdict_text(const SprtUpdate& verdict) {
  return verdict.llr >= verdict.upper ? "H1 accepted" : "H0 accepted";
}

// The sign goes only when no other digit than 0 is left: -0.04 with one decimal becomes "0.0",
// while -0.06 stays "-0.1".
std::string fixed(double value, int decimals) {
  std::string text = fmt::format("{:.{}f}", value, decimals);
  if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

std::string standings_table(const std::vector<StandingRow>& rows, const std::vector<std::string>& names,
                            const std::vector<std::uint64_t>& byes) {
  std::size_t width = display_width("engine");
  for (const StandingRow& row : rows) width = std::max(width, display_width(row.name));
  // Looks the count up by name, as `rows` need not be in the order of `names`. An unknown name, or
  // an index beyond `byes`, gives 0.
  const auto byes_of = [&](const std::string& name) -> std::uint64_t {
    const auto at = std::find(names.begin(), names.end(), name);
    const auto index = static_cast<std::size_t>(at - names.begin());
    return at == names.end() || index >= byes.size() ? 0 : byes[index];
  };
  std::string out = fmt::format("{:>4}  {} {:>7} {:>6} {:>5} {:>5} {:>5} {:>5} {:>6} {:>7} {:>5} {:>7}\n", "rank",
                                pad_right("engine", width), "points", "games", "won", "lost", "drawn", "time", "crash",
                                "illegal", "byes", "elo");
  for (const StandingRow& row : rows) {
    const std::string elo = row.elo ? elo_text(*row.elo, 0) : "";
    // The tie mark and the space after it fill the two columns that are blank in the header.
    // Column widths here and in the header's format must change together.
    out += fmt::format("{:>4}{} {} {:>7.1f} {:>6} {:>5} {:>5} {:>5} {:>5} {:>6} {:>7} {:>5} {:>7}\n", row.rank,
                       row.shared_rank ? "=" : " ", pad_right(row.name, width), row.points, row.games, row.wins,
                       row.losses, row.draws, row.time_losses, row.crashes, row.illegal, byes_of(row.name), elo);
  }
  return out;
}

std::vector<StandingRow> with_match_elo(std::vector<StandingRow> rows, std::string_view first) {
  if (rows.size() != 2) return rows;
  const auto tested = std::find_if(rows.begin(), rows.end(), [&](const StandingRow& r) { return r.name == first; });
  if (tested == rows.end()) return rows;
  const double elo = match_figures(*tested).elo;
  for (StandingRow& row : rows) {
    // An Elo already present is kept. Rows are told apart by address, which holds because the
    // vector is not resized after the search. With 35 for `first` the opponent gets -35; zero is
    // written out, since negating it would give -0.0.
    if (!row.elo) row.elo = &row == &*tested ? elo : (elo == 0.0 ? 0.0 : -elo);
  }
  return rows;
}

}  // namespace thandrosil::play
