#include "core/tournament/ledger.h"

#include <cmath>

#include <fmt/format.h>

namespace thandrosil {

namespace {

// A number bound for a record: the log cannot carry NaN or an infinity.
double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }

std::string joined_names(const std::vector<StandingRow>& rows) {
  std::string out;
  for (const StandingRow& row : rows) {
    if (!out.empty()) out += ", ";
    out += row.name;
  }
  return out;
}

// White's and Black's points for the outcome, by the one booking rule.
std::pair<double, double> points_of(const ResultLedger& ledger, const BookedGame& game) {
  const BookedPoints points = booked_points(game.result.outcome, ledger.armageddon || game.armageddon_game);
  return {points.white, points.black};
}

CrosstableCell& cell_of(ResultLedger& ledger, std::uint64_t row, std::uint64_t col) {
  auto [it, inserted] = ledger.cells.try_emplace({row, col});
  if (inserted) {
    it->second.row = row;
    it->second.col = col;
  }
  return it->second;
}

void count_fault(StandingRow& row, TerminationReason reason) {
  switch (reason) {
    case TerminationReason::TimeForfeit:
    case TerminationReason::TimeForfeitDraw:
      ++row.time_losses;
      break;
    case TerminationReason::IllegalMove:
    case TerminationReason::ProtocolViolation:
      ++row.illegal;
      break;
    case TerminationReason::EngineCrash:
    case TerminationReason::EngineStall:
      ++row.crashes;
      break;
    default:
      break;
  }
}

// One completed pair reaches the pentanomial counts and the SPRT, unless the
// SPRT already has its verdict. A played pair announces its update; a
// replayed one that decides holds the update for the run loop to write, when
// the log lacks it.
void count_pair(ResultLedger& ledger, double points_tested, bool announce, std::atomic<bool>& abort) {
  if (ledger.sprt_decided) return;
  const double bucket = std::round(2.0 * points_tested);
  if (bucket >= 0.0 && bucket < 5.0) ++ledger.pentanomial.counts[static_cast<std::size_t>(bucket)];
  if (!ledger.sprt) return;
  const SprtState state = sprt_llr(*ledger.sprt, ledger.pentanomial);
  if (state.verdict != SprtVerdict::Undecided) {
    // The abort flag goes up before the update is announced, so the workers
    // stop taking queued games as early as they can.
    ledger.sprt_decided = true;
    ledger.stop_cause = stop_cause_text(state.verdict == SprtVerdict::AcceptH1 ? StopCause::SprtH1 : StopCause::SprtH0);
    abort.store(true);
  }
  const SprtUpdate update{finite_or_zero(state.llr), finite_or_zero(state.lower), finite_or_zero(state.upper),
                          ledger.games_booked};
  if (announce) {
    emit_event(*ledger.bus, update);
  } else if (ledger.sprt_decided && !ledger.logged_verdict) {
    ledger.replayed_verdict = update;
  }
}

// The replayed pairs whose turn has come: the logged ones in log order, then,
// once every logged one is counted, those the log lacks.
void count_waiting_pairs(ResultLedger& ledger, std::atomic<bool>& abort) {
  while (!ledger.replay_order.empty()) {
    const auto waiting = ledger.replay_waiting.find(ledger.replay_order.front());
    if (waiting == ledger.replay_waiting.end()) return;
    count_pair(ledger, waiting->second, false, abort);
    ledger.replay_waiting.erase(waiting);
    ledger.replay_order.pop_front();
  }
  for (const double points : ledger.replay_unlogged) count_pair(ledger, points, false, abort);
  ledger.replay_unlogged.clear();
}

// Pair tracking: a pair completes with its second game; its score for
// participant 0 fills the pentanomial counts and steers the SPRT. Once the
// SPRT has its verdict, the pairs that the games still in flight then complete
// are announced but counted no more: the counts, the last `sprt_update` and
// the stop cause stay those of the verdict.
void track_pair(ResultLedger& ledger, const BookedGame& game, std::uint64_t w, double wp, double bp,
                std::atomic<bool>& abort) {
  auto [it, inserted] = ledger.pairs.try_emplace(game.pair);
  PairTrack& track = it->second;
  if (inserted) track.first = ledger.first_of_pair;
  track.points_first += (w == track.first) ? wp : bp;
  track.points_tested += (w == 0) ? wp : bp;
  ++track.booked;
  if (track.booked != 2) return;
  // A complete pair is never looked up again: only pairs in play are kept.
  const PairTrack done = track;
  ledger.pairs.erase(it);

  if (game.announce) {
    emit_event(*ledger.bus, PairCompleted{game.pair, ledger.rows[done.first].name, ledger.rows[1 - done.first].name,
                                          finite_or_zero(done.points_first)});
    count_pair(ledger, done.points_tested, true, abort);
    return;
  }
  if (ledger.replay_logged.contains(game.pair)) {
    ledger.replay_waiting.emplace(game.pair, done.points_tested);
  } else {
    ledger.replay_unlogged.push_back(done.points_tested);
  }
  count_waiting_pairs(ledger, abort);
}

}  // namespace

ResultLedger new_result_ledger(const TournamentConfig& config, std::vector<std::string> names,
                               std::shared_ptr<EventBus> bus) {
  ResultLedger ledger;
  const std::uint64_t n = names.size();
  ledger.rows.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    ledger.index_of.emplace(names[i], i);
    StandingRow row;
    row.name = std::move(names[i]);
    ledger.rows.push_back(std::move(row));
  }
  ledger.ratings = new_rating_table(n);
  ledger.tie_break_policy = effective_tie_breaks(config);
  // Shared ranks over points need no game: a long match keeps none per game.
  ledger.keeps_tie_break_games =
      config.format == FormatKind::Knockout ||
      (ledger.tie_break_policy.mode == TieBreakMode::Ordered && !ledger.tie_break_policy.criteria.empty());
  ledger.sprt = config.sprt;
  ledger.bus = std::move(bus);
  ledger.participant_count = n;
  ledger.rounds = config.rounds;
  ledger.armageddon = config.armageddon;
  ledger.pair_tracking = n == 2 && config.repeat;
  ledger.first_of_pair = config.reverse ? 1 : 0;
  ledger.format = config.format;
  return ledger;
}

BookedGame booked_game(const GameRecord& record) {
  return BookedGame{.white = record.white_name,
                    .black = record.black_name,
                    .pair = record.spec.pair,
                    .result = record.result,
                    .round = record.spec.round,
                    .plies = static_cast<std::uint32_t>(record.plies.size()),
                    .announce = true,
                    .armageddon_game = record.spec.armageddon};
}

Result<PairingFeedback> record_game_result(ResultLedger& ledger, const BookedGame& game, std::atomic<bool>& abort) {
  // 1. Both names must be participants, before anything changes.
  const auto white_it = ledger.index_of.find(std::string(game.white));
  const auto black_it = ledger.index_of.find(std::string(game.black));
  if (white_it == ledger.index_of.end() || black_it == ledger.index_of.end()) {
    return fail(Error::config(
        fmt::format("the event log records a game between '{}' and '{}', but this configuration has {}. The engine "
                    "list changed since the log was written; resume needs the configuration that produced it.",
                    game.white, game.black, joined_names(ledger.rows))));
  }
  const std::uint64_t w = white_it->second;
  const std::uint64_t b = black_it->second;
  const GameOutcome outcome = game.result.outcome;
  ++ledger.games_booked;

  // 2. Points, tie-break inputs, rows and rating table.
  const auto [wp, bp] = points_of(ledger, game);
  const bool fault_without_play = game.plies == 0 && game.result.loser_at_fault.has_value();
  if (ledger.keeps_tie_break_games) {
    ledger.tie_break_games.push_back(TieBreakGame{w, b, wp, bp, game.round, fault_without_play});
  }
  StandingRow& white_row = ledger.rows[w];
  StandingRow& black_row = ledger.rows[b];
  white_row.points += wp;
  black_row.points += bp;
  ++white_row.games;
  ++black_row.games;
  record_rating_game(ledger.ratings, w, b, outcome, wp);

  // 3. Crosstable, and the win, loss and draw counts of the rows.
  CrosstableCell& white_cell = cell_of(ledger, w, b);
  white_cell.points += wp;
  CrosstableCell& black_cell = cell_of(ledger, b, w);
  black_cell.points += bp;
  switch (outcome) {
    case GameOutcome::WhiteWins:
      ++white_cell.wins, ++black_cell.losses, ++white_row.wins, ++black_row.losses;
      break;
    case GameOutcome::BlackWins:
      ++white_cell.losses, ++black_cell.wins, ++white_row.losses, ++black_row.wins;
      break;
    case GameOutcome::Draw:
      ++white_cell.draws, ++black_cell.draws, ++white_row.draws, ++black_row.draws;
      break;
    case GameOutcome::Unterminated:
      break;
  }

  // 4. Faults of the side to blame.
  if (game.result.loser_at_fault) {
    count_fault(*game.result.loser_at_fault == Side::White ? white_row : black_row, game.result.reason);
  }

  // 5. Pairs, pentanomial counts and SPRT of a two-engine match.
  if (ledger.pair_tracking) track_pair(ledger, game, w, wp, bp, abort);

  // 6. What the scheduler learns.
  PairingFeedback feedback;
  feedback.white = w;
  feedback.black = b;
  feedback.white_points = wp;
  feedback.unterminated = outcome == GameOutcome::Unterminated;
  if (fault_without_play && (outcome == GameOutcome::WhiteWins || outcome == GameOutcome::BlackWins)) {
    feedback.forfeit = true;
    feedback.credited = outcome == GameOutcome::WhiteWins ? w : b;
  }
  return feedback;
}

void set_logged_sprt(ResultLedger& ledger, const std::vector<std::uint64_t>& order, std::optional<SprtUpdate> verdict) {
  ledger.replay_order.assign(order.begin(), order.end());
  ledger.replay_logged.insert(order.begin(), order.end());
  ledger.logged_verdict = std::move(verdict);
}

void settle_replayed_pairs(ResultLedger& ledger, std::atomic<bool>& abort) {
  for (const std::uint64_t pair : ledger.replay_order) {
    const auto waiting = ledger.replay_waiting.find(pair);
    if (waiting != ledger.replay_waiting.end()) count_pair(ledger, waiting->second, false, abort);
  }
  ledger.replay_order.clear();
  ledger.replay_waiting.clear();
  count_waiting_pairs(ledger, abort);
}

bool decides(const SprtUpdate& update) { return update.llr >= update.upper || update.llr <= update.lower; }

void record_bye(ResultLedger& ledger, std::uint64_t participant, double points, std::uint32_t round) {
  const double booked = finite_or_zero(points);
  ledger.rows[participant].points += booked;
  ledger.tie_break_byes.push_back(
      TieBreakBye{.participant = participant, .points = booked, .round = round, .requested = false});
}

std::vector<StandingRow> current_standings(const ResultLedger& ledger) {
  return compute_tie_breaks(ledger.rows, ledger.tie_break_games, ledger.tie_break_byes, ledger.tie_break_policy,
                            ledger.rounds, ledger.format);
}

TournamentOutcome finish_tournament(ResultLedger ledger) {
  if (ledger.stop_cause == stop_cause_text(StopCause::Completed) && ledger.sprt) {
    ledger.stop_cause = stop_cause_text(StopCause::MaxGames);
  }
  if (ledger.participant_count > 2) {
    const std::vector<double> elo = elo_estimates(ledger.ratings);
    for (std::size_t i = 0; i < elo.size() && i < ledger.rows.size(); ++i) ledger.rows[i].elo = finite_or_zero(elo[i]);
  }
  TournamentOutcome outcome;
  outcome.standings = current_standings(ledger);
  outcome.stop_cause = ledger.stop_cause;
  for (const StandingRow& row : ledger.rows) outcome.crosstable.names.push_back(row.name);
  outcome.crosstable.cells.reserve(ledger.cells.size());
  for (const auto& [key, cell] : ledger.cells) outcome.crosstable.cells.push_back(cell);
  outcome.pentanomial = ledger.pentanomial;
  outcome.games_booked = ledger.games_booked;
  outcome.byes.assign(ledger.rows.size(), 0);
  for (const TieBreakBye& bye : ledger.tie_break_byes) {
    if (bye.participant < outcome.byes.size()) ++outcome.byes[bye.participant];
  }
  if (outcome.stop_cause != kInterruptedStopCause) {
    emit_event(*ledger.bus, TournamentFinished{outcome.standings, outcome.stop_cause, outcome.crosstable});
  }
  return outcome;
}

}  // namespace thandrosil
