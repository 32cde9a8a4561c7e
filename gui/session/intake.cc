/*
 * Applies each event of a run to the session state and passes it on, serialised, to the interface.
 * The bridge loop hands an event to `intake_event`, which takes the state lock, and `apply_event`
 * then chooses a handler by the event's type. The handlers share one `SessionState`, so a single
 * event can touch the live games, the reviews, the run's timing and the incidents together. An
 * engine game enters `live_games` when it starts, is marked finished when it ends, and is later
 * moved to `just_ended`. The last functions build the lines shown for engine analysis and
 * recompute the run's timing from a log.
 */
#include "gui/session/intake.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/base/saturating.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/chess/position.h"
#include "core/events/engine_error_kinds.h"
#include "core/events/operator_actions.h"
#include "core/records/human_records.h"
#include "gui/session/incidents.h"

namespace thandrosil {

namespace {

// Source and number, counted from one: index 0 of the source "book" reads "book #1".
constexpr std::string_view kOpeningLabel = "{} #{}";

// ---------------------------------------------------------------------------
// Small rules shared by several kinds

// "black" when the FEN's second field is exactly "b", else "white".
Side side_to_move_of(std::string_view fen) {
  // Repeated spaces produce empty fields, which are skipped and not counted, so "8/8  b" still has
  // "b" as its second field.
  std::vector<std::string_view> fields = split_fields(trim_leading_unicode_whitespace(fen), ' ');
  std::size_t seen = 0;
  for (std::string_view field : fields) {
    if (field.empty()) continue;
    if (++seen == 2) return field == "b" ? Side::Black : Side::White;
  }
  return Side::White;
}

std::string result_text(GameOutcome outcome) { return std::string(result_token(outcome)); }

bool tournament_continues(const SessionState& state) { return state.running && !state.stopping; }

std::string text_before(std::string_view text, std::size_t colon) {
  return std::string(trim_unicode_whitespace(text.substr(0, colon)));
}
// `colon` must be a position inside the text. For `npos` the sum wraps to 0 and the whole text
// would come back, so callers test for it first.
std::string text_after(std::string_view text, std::size_t colon) {
  return std::string(trim_unicode_whitespace(text.substr(colon + 1)));
}

template <typename T>
void drop_oldest_beyond(std::deque<T>& queue, std::size_t limit) {
  while (queue.size() > limit) queue.pop_front();
}

// ---------------------------------------------------------------------------
// The run's identity

void apply(SessionState& state, const TournamentStarted& e) {
  state.started = true;
  state.finished = false;
  state.stop_cause.reset();
  state.event_name = e.name;
  state.participants = e.participants;
  state.seed = e.seed;
  state.format = e.format;
  // The format text alone decides here, and the flag is overwritten, so a mode left from an
  // earlier run does not survive. The human records below set it as well.
  state.human_mode = e.format.find("FIDE Dutch") != std::string::npos;
  state.planned_games = e.planned_games;
  // Kept apart from `planned_games`, which `note_human_round_boards` overwrites. The number of
  // rounds has to be derived from this unchanged figure each time.
  state.started_planned_games = e.planned_games;
  // Board counts of an earlier run would otherwise enter this run's total of possible results.
  state.human_round_boards.clear();
}

void apply(SessionState& state, const TournamentFinished& e) {
  // Must come while the finished games are still in `live_games` or `just_ended`, as one of them
  // is chosen to stay shown.
  end_live_play(state);
  state.finished = true;
  state.standings = e.standings;
  state.stop_cause = e.stop_cause;
  state.crosstable = e.crosstable;
}

// ---------------------------------------------------------------------------
// Human tournaments

template <typename E>
constexpr bool is_human_record =
    std::is_same_v<E, HumanPlayerRegistered> || std::is_same_v<E, HumanRoundGenerated> ||
    std::is_same_v<E, HumanRoundPublished> || std::is_same_v<E, HumanAvailabilityChanged> ||
    std::is_same_v<E, HumanResultRecorded> || std::is_same_v<E, HumanByeRecorded>;

// Returns null for an unknown identifier, which callers take as nothing to do. The pointer is
// meant for immediate use, before rows are added or sorted.
HumanStandingView* find_row(SessionState& state, std::string_view id) {
  for (HumanStandingView& row : state.human_standings) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Half-points of a result for (white, black), swapped when the colours were reversed.
std::pair<std::uint32_t, std::uint32_t> half_points(const HumanResultEvent& result) {
  std::pair<std::uint32_t, std::uint32_t> points{0, 0};
  switch (result.kind) {
    case HumanResultKind::WhiteWin:
    case HumanResultKind::WhiteForfeitWin:
      points = {2, 0};
      break;
    case HumanResultKind::BlackWin:
    case HumanResultKind::BlackForfeitWin:
      points = {0, 2};
      break;
    case HumanResultKind::Draw:
    case HumanResultKind::AdjournedDrawForPairing:
      points = {1, 1};
      break;
    case HumanResultKind::DoubleForfeit:
      points = {0, 0};
      break;
  }
  // Callers credit the pair to `result.white` and `result.black` in that order. A `WhiteWin` with
  // reversed colours therefore gives {0, 2}, and the full point goes to `result.black`.
  if (result.reversed_colors) std::swap(points.first, points.second);
  return points;
}

// Points are half-points in 32 bits, moved with wrapping arithmetic.
void add_half_points(SessionState& state, std::string_view id, std::uint32_t points, bool subtract) {
  HumanStandingView* row = find_row(state, id);
  if (row == nullptr) return;
  // Unsigned arithmetic keeps an overflow defined. Taking 2 from 0 gives 4294967294, which
  // converts back to -2, and adding 2 later returns to 0.
  const auto current = static_cast<std::uint32_t>(row->points_half);
  row->points_half = static_cast<std::int32_t>(subtract ? current - points : current + points);
}

// The intake's provisional order: points descending, then pairing number.
// Tie-breaks and shared ranks come from the desk, which replaces these rows.
void rerank(SessionState& state) {
  std::stable_sort(state.human_standings.begin(), state.human_standings.end(),
                   [](const HumanStandingView& a, const HumanStandingView& b) {
                     if (a.points_half != b.points_half) return a.points_half > b.points_half;
                     return a.tpn < b.tpn;
                   });
  std::uint32_t rank = 0;
  // Ranks run 1, 2, 3 without gaps, so players level on points still get different ranks here.
  for (HumanStandingView& row : state.human_standings) row.rank = ++rank;
}

}  // namespace

// Records a round's real board count and recomputes the planned games from it. With 20
// participants and 90 games announced, a full round has 10 boards, which makes 9 rounds; the
// counts noted so far are then passed along for the rounds that differ.
void note_human_round_boards(SessionState& state, std::uint32_t round, std::uint64_t boards) {
  // A round generated again replaces its earlier count.
  state.human_round_boards[round] = boards;
  // The division rounds down, so 21 participants make 10 boards and one player is left over. Fewer
  // than two participants give 0, which the next line must catch before it is used as a divisor.
  const std::uint64_t per_round = state.participants.size() / 2;
  if (!state.started_planned_games || per_round == 0) return;
  const std::uint64_t rounds = *state.started_planned_games / per_round;
  const auto whole_rounds =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(rounds, std::numeric_limits<std::uint32_t>::max()));
  state.planned_games = human_results_possible(whole_rounds, per_round, state.human_round_boards);
}

namespace {

void apply(SessionState& state, const HumanPlayerRegistered& e) {
  state.human_mode = true;
  // A second registration of the same player is ignored, so points and availability already
  // gathered are kept.
  if (find_row(state, e.player.id) != nullptr) return;
  HumanStandingView row;
  row.id = e.player.id;
  row.name = e.player.name;
  // The pairing number stands in as the rank until the first result or bye triggers `rerank`.
  row.rank = e.player.tpn;
  row.tpn = e.player.tpn;
  state.human_standings.push_back(std::move(row));
}

void apply(SessionState& state, const HumanRoundGenerated& e) {
  state.human_mode = true;
  note_human_round_boards(state, e.round, e.pairings.size());
  HumanRoundView view;
  view.round = e.round;
  view.pairings = e.pairings;
  view.pairing_bye = e.pairing_bye;
  // The whole view is replaced, so the results listed for the round before go with it. They remain
  // in `human_results`, which corrections and the completed count rely on.
  state.human_round = std::move(view);
}

void apply(SessionState& state, const HumanRoundPublished& e) {
  // Publication of a round other than the one held changes nothing.
  if (state.human_round && state.human_round->round == e.round) state.human_round->published = true;
}

void apply(SessionState& state, const HumanAvailabilityChanged& e) {
  if (HumanStandingView* row = find_row(state, e.participant)) row->availability = e.availability;
}

void apply(SessionState& state, const HumanResultRecorded& e) {
  const HumanResultEvent& result = e.result;
  const HumanResultKey key{result.round, result.board};
  // A result for a board already recorded is a correction. The old points are first taken from the
  // players the old record names, then the new ones are added. A board changed from a white win to
  // a draw moves white by +2, -2, +1 and black by 0, 0, +1, so each ends one half-point up.
  if (auto earlier = state.human_results.find(key); earlier != state.human_results.end()) {
    auto [w, b] = half_points(earlier->second);
    add_half_points(state, earlier->second.white, w, true);
    add_half_points(state, earlier->second.black, b, true);
    // Overwritten after the subtraction above, which still reads the old result and its players.
    earlier->second = result;
  } else {
    state.human_results.emplace(key, result);
  }
  auto [w, b] = half_points(result);
  add_half_points(state, result.white, w, false);
  add_half_points(state, result.black, b, false);
  // The list shown with the round takes results of that round alone; a late correction to an
  // earlier round affects points and `human_results` but not this list.
  if (state.human_round && state.human_round->round == result.round) {
    auto& results = state.human_round->results;
    auto same_board = std::find_if(results.begin(), results.end(),
                                   [&](const HumanResultEvent& r) { return r.board == result.board; });
    if (same_board != results.end()) {
      *same_board = result;
    } else {
      results.push_back(result);
      // Results may arrive in any order, and the list is kept by board number.
      std::stable_sort(results.begin(), results.end(),
                       [](const HumanResultEvent& a, const HumanResultEvent& c) { return a.board < c.board; });
    }
  }
  // The map has one entry per round and board, so a correction does not raise the count.
  state.completed = state.human_results.size();
  rerank(state);
}

void apply(SessionState& state, const HumanByeRecorded& e) {
  // Byes are added without a key to replace by, so each record may be applied once. The sequence
  // test in `apply_event` keeps out those the desk's view already includes.
  add_half_points(state, e.participant, static_cast<std::uint32_t>(e.points_half), false);
  rerank(state);
}

// ---------------------------------------------------------------------------
// Engine games

void apply(SessionState& state, const GameStarted& e, std::uint64_t now) {
  // `now` is the run's active time in milliseconds, not a clock time, so durations derived from it
  // leave out pauses.
  state.run_health.game_start_times[e.game] = now;
  state.run_health.last_progress[e.game] = now;
  const std::string start_fen = e.start_fen.value_or(std::string(chess::kStartFen));
  std::optional<std::string> opening;
  // An opening without a source (older logs' form of "none") gets no label.
  if (e.opening && names_an_opening(*e.opening)) {
    opening = fmt::format(kOpeningLabel, e.opening->source, e.opening->index + 1);
  }

  // A game number that starts again gets a fresh review in place of the old one. The loop below
  // then drops entries from the front until the history is within its limit.
  state.review_history.insert_or_assign(e.game, review_of_start(e));
  while (state.review_history.size() > kReviewHistoryLimit) state.review_history.erase(state.review_history.begin());

  LiveGame live;
  live.game = e.game;
  live.round = e.round;
  live.pair = e.pair;
  live.white = e.white;
  live.black = e.black;
  live.opening = std::move(opening);
  live.fen = start_fen;
  live.turn = side_to_move_of(start_fen);
  live.chess960 = e.chess960;
  // A replayed number could still be waiting here as finished; it must not be reported as ended
  // while it is in play.
  state.just_ended.erase(e.game);
  state.live_games.insert_or_assign(e.game, std::move(live));
}

void apply(SessionState& state, const MovePlayed& e, std::uint64_t now) {
  state.run_health.last_progress[e.game] = now;
  // The review is extended before the live game is looked up, so the move is kept there even when
  // the game is not among the live ones.
  if (auto review = state.review_history.find(e.game); review != state.review_history.end()) {
    review->second.plies.push_back(review_ply(e));
  }

  const std::optional<EvalInfo>& eval = e.eval;
  // Reads one optional field of the evaluation through a member pointer, and gives an empty value
  // when the move came without an evaluation.
  const auto from_eval = [&](auto member) { return eval ? (*eval).*member : std::nullopt; };

  auto found = state.live_games.find(e.game);
  if (found == state.live_games.end()) return;
  LiveGame& live = found->second;
  const bool black = e.side == Side::Black;
  // The engine searched the position before this move.
  if (eval && eval->pv) {
    // This must run before `live.fen` is set to the new position below, or the line would be
    // replayed from the wrong side's turn. When no move of the line can be played, the side keeps
    // the line it had.
    if (std::optional<PvLine> line = build_pv_line(live.fen, *eval->pv, live.chess960)) {
      (black ? live.black_pv : live.white_pv) = std::move(line);
    }
  }
  live.ply = e.ply;
  live.fen = e.fen;
  live.sans.push_back(e.san);
  EvalPoint point;
  point.side = e.side;
  point.cp = from_eval(&EvalInfo::score_cp);
  point.mate = from_eval(&EvalInfo::mate);
  point.depth = from_eval(&EvalInfo::depth);
  point.seldepth = from_eval(&EvalInfo::seldepth);
  point.nodes = from_eval(&EvalInfo::nodes);
  point.ms = e.ms_used;
  point.book = e.book;
  live.series.push_back(point);
  live.last_move = e.uci;
  live.turn = side_to_move_of(e.fen);
  std::optional<std::uint64_t> clock;
  // The marker for "no clock" becomes an empty value, so it is not shown as a time.
  if (e.clock_ms != kNoClock) clock = e.clock_ms;
  (black ? live.black_clock_ms : live.white_clock_ms) = clock;
  // A move without an evaluation leaves the side's last one standing, whereas its clock is
  // replaced on every move.
  if (eval) (black ? live.black_eval : live.white_eval) = eval;
}

// Keeps the live games near the games in play: finished games go once
// another is still playing; with none left, only the latest finished stays,
// so the last game of a run stays shown.
// The games that go wait in `just_ended` for the page's next snapshot.
void prune_live_games(SessionState& state) {
  std::map<std::uint64_t, LiveGame>& live_games = state.live_games;
  // Worked out once, which is enough because the loop below removes finished games alone.
  const bool any_playing =
      std::any_of(live_games.begin(), live_games.end(), [](const auto& entry) { return !entry.second.finished; });
  // Moves the game to `just_ended` and returns the iterator after it, since erasing makes the old
  // one invalid.
  const auto leave = [&](auto it) {
    state.just_ended.insert_or_assign(it->first, std::move(it->second));
    return live_games.erase(it);
  };
  for (auto it = live_games.begin(); it != live_games.end();) {
    const bool last = std::next(it) == live_games.end();
    // "Latest" means the highest game number. With 1 and 2 finished and 3 in play, 1 and 2 leave;
    // with all three finished, 1 and 2 leave and 3 stays. A finished game with the highest number
    // also leaves while another is in play.
    it = it->second.finished && (any_playing || !last) ? leave(it) : std::next(it);
  }
  while (state.just_ended.size() > kRecentLimit) state.just_ended.erase(state.just_ended.begin());
}

// Wins and losses are seen from the first participant, and are kept for runs of exactly two. If
// that participant has black and white wins, `losses` goes up.
void count_for_first_participant(SessionState& state, const GameEnded& e) {
  if (state.participants.size() != 2) return;
  const bool first_is_white = e.white == state.participants[0];
  switch (e.result.outcome) {
    case GameOutcome::WhiteWins:
      ++(first_is_white ? state.wins : state.losses);
      break;
    case GameOutcome::BlackWins:
      ++(first_is_white ? state.losses : state.wins);
      break;
    case GameOutcome::Draw:
      ++state.draws;
      break;
    case GameOutcome::Unterminated:
      break;
  }
}

void apply(SessionState& state, const LoggedEvent& record, const GameEnded& e, std::uint64_t now) {
  const GameResult& result = e.result;
  // Leaves before any count, summary or completion time is touched. The live entry and the timing
  // of a voided game are removed by the void action's handler.
  if (result.reason == TerminationReason::Voided) return;
  record_game_completion(state.run_health, e.game, now);
  ++state.completed;
  const std::string result_string = result_text(result.outcome);
  const std::string reason = describe_game_result(result);

  if (result.reason == TerminationReason::TimeForfeit || result.reason == TerminationReason::TimeForfeitDraw) {
    IncidentReport report;
    report.game = e.game;
    report.code = "time-forfeit";
    report.summary = "Engine lost on time";
    report.detail = reason;
    // When the result names nobody at fault the report has no engine, so it falls under a separate
    // incident without the engine actions.
    if (result.loser_at_fault) report.engine = *result.loser_at_fault == Side::White ? e.white : e.black;
    report.severity = kWarning;
    report.tournament_continues = tournament_continues(state);
    record_incident(state, record.seq, record.t_ms, record.wall_ms, report);
  }

  std::optional<std::string> opening;
  if (auto live = state.live_games.find(e.game); live != state.live_games.end()) {
    live->second.finished = true;
    live->second.result = result_string;
    live->second.reason = reason;
    // The label has to be copied now, because `prune_live_games` at the end may move this game
    // away.
    opening = live->second.opening;
  }
  if (auto review = state.review_history.find(e.game); review != state.review_history.end()) {
    review->second.result = result_string;
    review->second.reason = reason;
  }
  count_for_first_participant(state, e);

  GameSummary summary{e.game, e.round, e.white, e.black, result_string, reason, e.plies, std::move(opening)};
  summary.termination = result.reason;
  summary.at_fault = result.loser_at_fault;
  // The first list takes a copy and the second takes the object itself, so these two lines cannot
  // change places.
  state.ended_games.push_back(summary);
  state.recent.push_back(std::move(summary));
  while (state.recent.size() > kRecentLimit) state.recent.erase(state.recent.begin());
  // Runs last, when the game is already marked as finished and nothing more is read from its live
  // entry.
  prune_live_games(state);
}

// ---------------------------------------------------------------------------
// Failures, pairs, byes and operator actions

std::string engine_error_code(const EngineError& e) {
  const std::optional<EngineErrorKind> kind = engine_error_kind_of(e.kind);
  // An unknown kind becomes the code itself. It then gets the fallback summary and still forms an
  // incident of its own.
  if (!kind) return e.kind;
  switch (*kind) {
    case EngineErrorKind::Protocol:
      return "protocol-failure";
    case EngineErrorKind::Restart:
      return "automatic-restart-failed";
    case EngineErrorKind::IllegalMove: {
      // The runner reports an illegal move as "illegal-move"; both spellings are
      // told apart from a null move the same way.
      std::string lower = e.detail;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      // UCI writes a null move as "0000", so a detail such as "bestmove 0000" gives "null-move"
      // although the words are absent.
      const bool null_move = lower.find("null move") != std::string::npos || lower.find("0000") != std::string::npos;
      return null_move ? "null-move" : "illegal-move";
    }
    case EngineErrorKind::Crash:
      return "process-crash";
    case EngineErrorKind::Start:
      return "startup-failure";
    case EngineErrorKind::Stall:
      return "stall";
  }
  return e.kind;
}

void apply(SessionState& state, const LoggedEvent& record, const EngineError& e) {
  IncidentReport report;
  report.game = e.game;
  report.code = engine_error_code(e);
  const IncidentCodeInfo info = incident_code_info(report.code);
  report.summary = info.summary;
  report.severity = info.severity;
  report.recovery_attempted = info.recovery_attempted;
  report.detail = e.detail;
  report.engine = e.engine;
  // The text announces a restart that is still to come. `note_engine_restart` replaces it once an
  // automatic restart is logged.
  if (info.recovery_attempted) report.recovery_result = std::string(kRestartScheduled);
  // A critical code, such as a failed start, marks the tournament as not continuing even while the
  // run is still going.
  report.tournament_continues = tournament_continues(state) && info.severity != kCritical;
  record_incident(state, record.seq, record.t_ms, record.wall_ms, report);
  // The error list gets a line for every error, including those that merge into an existing
  // incident.
  append_error(state, fmt::format("{} {}: {}", e.engine, e.kind, e.detail));
}

// The pentanomial counts are the SPRT's: the pairs completed after its
// verdict are played out as games and counted as such, not as pairs, live
// and in a reopened run alike.
void apply(SessionState& state, const PairCompleted& e) {
  // The verdict is read from the latest `SprtUpdate`, so a pair that arrives before the update
  // reaching a bound still counts. A ratio exactly on a bound is already a verdict.
  if (state.sprt && (state.sprt->llr >= state.sprt->upper || state.sprt->llr <= state.sprt->lower)) return;
  // Doubling turns the first side's score for the pair into an index: 0, 0.5, 1, 1.5 and 2 points
  // become 0 to 4.
  const double doubled = std::round(e.points_first * 2.0);  // halves away from zero
  // Written as a negation because every comparison with NaN is false; `doubled < 0.0` would let
  // NaN through to the branches below. A score that doubles to 5 or more is not counted.
  if (!(doubled >= 0.0)) {
    ++state.pentanomial[0];  // a negative value (or NaN) saturates at 0
  } else if (doubled < 5.0) {
    ++state.pentanomial[static_cast<std::size_t>(doubled)];
  }
}

void apply(SessionState& state, const ByeAwarded& e) {
  append_note(state, fmt::format("Round {}: {} received a {}-point pairing bye", e.round, e.participant, e.points));
}

void apply(SessionState& state, const LoggedEvent& record, const OperatorAction& e) {
  if (is_operator_action(e, OperatorActionKind::VoidReplay)) {
    // The voided play is over: it no longer holds a worker, and its replay is
    // a new play that announces itself when it starts.
    if (e.game) {
      // Erased outright and not passed to `just_ended`, so the voided play does not appear among
      // the ended games. Its start time goes too, so that no duration is measured from it.
      state.live_games.erase(*e.game);
      state.run_health.game_start_times.erase(*e.game);
      state.run_health.last_progress.erase(*e.game);
    }
  } else if (is_operator_action(e, OperatorActionKind::Disqualify)) {
    IncidentReport report;
    report.game = e.game;
    report.code = "automatic-withdrawal";
    report.summary = "Engine automatically withdrawn";
    report.detail = e.reason;
    // A separate engine field takes precedence. Without one the name is read from the reason, so
    // "Alpha: three crashes" gives "Alpha"; with no colon either, the incident has no engine.
    if (e.engine) {
      report.engine = e.engine;
    } else if (std::size_t colon = e.reason.find(':'); colon != std::string::npos) {
      report.engine = text_before(e.reason, colon);
    }
    report.recovery_result = "Engine removed from remaining pairings";
    report.severity = kCritical;
    report.recovery_attempted = true;
    report.tournament_continues = true;
    record_incident(state, record.seq, record.t_ms, record.wall_ms, report);
  } else if (is_operator_action(e, OperatorActionKind::AutomaticRestart)) {
    const std::size_t colon = e.reason.find(':');
    std::string name;
    std::string text;
    if (e.engine) {
      name = *e.engine;
      // With the engine known, a reason without a colon is used whole; otherwise a leading name is
      // cut off.
      text = colon == std::string::npos ? e.reason : text_after(e.reason, colon);
    } else if (colon != std::string::npos) {
      name = text_before(e.reason, colon);
      text = text_after(e.reason, colon);
    } else {
      // With neither a field nor a colon there is no engine to look up, so the restart is not
      // noted.
      return;
    }
    note_engine_restart(state, name, text, record.seq, record.t_ms, record.wall_ms);
  }
}

}  // namespace

GameReview review_of_start(const GameStarted& started) {
  GameReview review;
  review.game = started.game;
  review.round = started.round;
  review.white = started.white;
  review.black = started.black;
  review.chess960 = started.chess960;
  // The same fallback as for the live game, so the review and the live board begin from one
  // position.
  review.start_fen = started.start_fen.value_or(std::string(chess::kStartFen));
  return review;
}

ReviewPly review_ply(const MovePlayed& move) {
  ReviewPly ply;
  ply.san = move.san;
  ply.uci = move.uci;
  ply.fen = move.fen;
  ply.side = move.side;
  ply.book = move.book;
  // Without an evaluation these three fields keep their defaults.
  if (move.eval) {
    ply.cp = move.eval->score_cp;
    ply.mate = move.eval->mate;
    ply.depth = move.eval->depth;
  }
  ply.ms = move.ms_used;
  return ply;
}

// ---------------------------------------------------------------------------
// The bridge

void forward_bus_events(std::shared_ptr<Emitter> app, Receiver<SharedEvent> subscription,
                        SessionSlot<SessionState> state) {
  // The buffers live outside the loop so that their storage can be used again for the next events.
  std::string payload;
  std::deque<SharedEvent> batch;
  while (subscription.recv_batch(batch, kBridgeGather)) {
    for (const SharedEvent& record : batch) {
      // The state is updated before the event goes out, so an interface that reads the state in
      // response finds the event already applied. The lock is taken for each event and not for the
      // batch, which lets other users of the state in between. Without an emitter the state is
      // still kept up to date.
      intake_event(state, *record);
      payload.clear();
      // A payload that cannot be written in full (a number that is not finite)
      // still goes out with null in its place: the interface shows, it does not store.
      (void)serialize_logged_event(*record, payload);
      if (app) app->emit(kRunEventName, payload);
    }
  }
}

// Leaves at most one game shown. With 5 finished and 7 in play, and 6 waiting in `just_ended`, the
// merge gives 5, 6 and 7, the unfinished 7 is removed, and of 5 and 6 the higher stays.
void end_live_play(SessionState& state) {
  std::map<std::uint64_t, LiveGame>& live_games = state.live_games;
  // Where a number is in both maps the live entry is kept, and the other is discarded by the clear
  // that follows.
  live_games.merge(state.just_ended);
  state.just_ended.clear();
  std::erase_if(live_games, [](const auto& entry) { return !entry.second.finished; });
  // As with nothing left in play: the highest finished game stays shown.
  if (!live_games.empty()) live_games.erase(live_games.begin(), std::prev(live_games.end()));
}

// ---------------------------------------------------------------------------
// Applying events

void intake_event(const SessionSlot<SessionState>& state, const LoggedEvent& event) {
  auto guard = state->lock();
  if (!guard) return;  // a poisoned state: the event is skipped, nothing is reported
  // The time is taken once the lock is held, so it does not include the wait, and events applied
  // later do not get earlier times. The guard must outlive this call.
  apply_event(**guard, event, platform::MonotonicClock::now());
}

void apply_event(SessionState& state, const LoggedEvent& record, MonotonicInstant now) {
  // A function and not a value, so that the active time is worked out just for the events that use
  // it.
  const auto active_now = [&] { return run_active_ms(state.run_health, now); };
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, GameStarted> || std::is_same_v<E, MovePlayed>) {
          apply(state, e, active_now());
        } else if constexpr (std::is_same_v<E, GameEnded>) {
          apply(state, record, e, active_now());
        } else if constexpr (std::is_same_v<E, EngineError> || std::is_same_v<E, OperatorAction>) {
          apply(state, record, e);
        } else if constexpr (std::is_same_v<E, SprtUpdate>) {
          state.sprt = SprtStatus{e.llr, e.lower, e.upper, e.games};
        } else if constexpr (std::is_same_v<E, StandingsSnapshot>) {
          state.standings = e.rows;
        } else if constexpr (std::is_same_v<E, RunEnvironmentCaptured>) {
          // Nothing of the run's environment is shown live.
        } else if constexpr (is_human_record<E>) {
          // A record the desk's own view already holds is not applied again.
          if (state.human_view_seq && record.seq <= *state.human_view_seq) return;
          apply(state, e);
        } else {
          // Overload resolution picks the handler, so a new event type without one fails to
          // compile here and cannot be dropped unnoticed.
          apply(state, e);
        }
      },
      record.event);
}

// Replays the moves of an analysis line on a copy of the position and collects notation, positions
// and moves. The three lists grow together, so entry `i` of `fens` is the position after entry `i`
// of `ucis`.
std::optional<PvLine> build_pv_line(std::string_view fen, std::string_view pv, bool chess960) {
  Result<Position> parsed = parse_fen(fen, chess960);
  if (!parsed) return std::nullopt;
  Position& position = *parsed;
  PvLine line;
  for (std::string_view word : split_unicode_whitespace(pv)) {
    if (line.ucis.size() >= kPvMoveLimit) break;
    Result<chess::Move> move = parse_uci_move(position, word);
    // A word that is not a playable move ends the line, and the moves before it are kept.
    if (!move) break;
    // Side and move number are read before `play_move`, which changes the position.
    const bool white_to_move = position.board.side_to_move() == chess::White;
    const std::uint32_t number = position.fullmove_number;
    const std::string san = play_move(position, *move);
    // White's moves carry the number, and black's does so just at the start of a line. With black
    // to move at move 12 the tokens are "12… Nf6", "13. Bg5", "h6".
    if (white_to_move) {
      line.tokens.push_back(fmt::format("{}. {}", number, san));
    } else if (line.tokens.empty()) {
      line.tokens.push_back(fmt::format("{}\u2026 {}", number, san));
    } else {
      line.tokens.push_back(san);
    }
    line.fens.push_back(format_fen(position));
    line.ucis.emplace_back(word);
  }
  if (line.ucis.empty()) return std::nullopt;
  return line;
}

// `t` must be on the same active-time scale as the stored start times.
void record_game_completion(RunHealth& health, std::uint64_t game, std::uint64_t t) {
  health.completion_times.push_back(t);
  drop_oldest_beyond(health.completion_times, kCompletionTimeLimit);
  // A game without a known start still adds a completion time, but no duration. The subtraction
  // stops at 0 if the start lies later than `t`.
  if (auto start = health.game_start_times.find(game); start != health.game_start_times.end()) {
    health.game_durations.push_back(saturating_sub(t, start->second));
    health.game_start_times.erase(start);
    drop_oldest_beyond(health.game_durations, kGameDurationLimit);
  }
  health.last_progress.erase(game);
}

// Replays the time stamps of a log to split the elapsed time into active and paused. `health` is
// taken by value, so the caller's object changes only if the result is assigned to it. The totals
// are reset here, but the game maps and lists are added to.
RunHealth rebuild_run_clock(RunHealth health, const std::vector<LoggedEvent>& records, MonotonicInstant now) {
  health.active_since.reset();
  health.paused_since.reset();
  health.active_time = 0;
  health.paused_time = 0;
  std::uint64_t previous = 0;
  bool paused = false;
  for (const LoggedEvent& record : records) {
    // Time before the first record is measured from 0, and a stamp earlier than the one before it
    // adds nothing.
    const std::uint64_t gap = saturating_sub(record.t_ms, previous);
    // The gap belongs to the state before this record, so a pause closes an active stretch. With a
    // start at 1000, a pause at 5000, a resume at 9000 and a move at 10000, the active time is
    // 5000 + 1000 = 6000 and the paused time 4000.
    std::uint64_t& total = paused ? health.paused_time : health.active_time;
    total = saturating_add(total, gap);
    previous = record.t_ms;
    // Taken after the gap is added, so the games are stamped with active time; the move in that
    // example gets 6000.
    const std::uint64_t t = health.active_time;
    if (const auto* started = std::get_if<GameStarted>(&record.event)) {
      health.game_start_times[started->game] = t;
      health.last_progress[started->game] = t;
    } else if (const auto* move = std::get_if<MovePlayed>(&record.event)) {
      health.last_progress[move->game] = t;
    } else if (const auto* ended = std::get_if<GameEnded>(&record.event)) {
      // Voided games are left out here as they are when events arrive live.
      if (ended->result.reason != TerminationReason::Voided) record_game_completion(health, ended->game, t);
    } else if (const auto* action = std::get_if<OperatorAction>(&record.event)) {
      if (is_operator_action(*action, OperatorActionKind::Pause)) paused = true;
      if (is_operator_action(*action, OperatorActionKind::Resume)) paused = false;
    }
  }
  // The clock runs on from `now` even if the log ends in a pause. The time between the last record
  // and `now` is in neither total.
  health.active_since = now;
  return health;
}

}  // namespace thandrosil
