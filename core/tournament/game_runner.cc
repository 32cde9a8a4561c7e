#include "core/tournament/game_runner.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/chacha.h"
#include "core/base/saturating.h"
#include "core/tournament/adjudication.h"
#include "core/tournament/clock.h"

namespace thandrosil {

namespace {

Side side_of(chess::Color color) { return color == chess::White ? Side::White : Side::Black; }

std::uint64_t time_left(const SideClock& clock) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(clock.remaining_ms, 0));
}

// The working state of one game; private to one `play_game` call.
class Game {
 public:
  Game(GameSpec spec, Position position, const GamePlayer& white, const GamePlayer& black, const GameServices& services)
      : spec_(std::move(spec)),
        position_(std::move(position)),
        white_(white),
        black_(black),
        services_(services),
        clocks_(clock_pair_new(white.engine.time_control, black.engine.time_control)),
        book_rng_(book_seed(spec_.game)) {}

  GameRecord play() {
    if (!begin()) {
      white_.session.end_game();
      black_.session.end_game();
      return record(voided("the run no longer begins games"));
    }
    replay_opening();
    request_ = SearchRequest{position_.moves, position_.start_fen, position_.chess960};
    white_.session.set_ponder_limits([this](std::uint64_t ms_used) { return ponder_limits(Side::White, ms_used); });
    black_.session.set_ponder_limits([this](std::uint64_t ms_used) { return ponder_limits(Side::Black, ms_used); });
    GameResult result = play_plies();
    finish(result);
    return record(std::move(result));
  }

  // The game of a side whose engine was lost while it got ready: announced
  // like any game, then lost by that side as a crash before any move.
  GameRecord forfeit_lost_engine(Side lost, const Error& error) {
    if (!begin()) {
      white_.session.end_game();
      black_.session.end_game();
      return record(voided("the run no longer begins games"));
    }
    replay_opening();
    GameResult result = engine_fault(lost, TerminationReason::EngineCrash, error.to_string());
    finish(result);
    return record(std::move(result));
  }

 private:
  const GamePlayer& player(Side side) const { return side == Side::White ? white_ : black_; }
  SideClock& clock(Side side) { return side == Side::White ? clocks_.white : clocks_.black; }
  static Side opponent(Side side) { return side == Side::White ? Side::Black : Side::White; }
  static const SideClock& side_clock(const ClockPair& clocks, Side side) {
    return side == Side::White ? clocks.white : clocks.black;
  }

  // ---- Start of the game

  bool begin() {
    if (!services_.begin) {
      announce();
      return true;
    }
    return services_.begin([this] { announce(); });
  }

  void announce() {
    // Nobody can act on this play before it is announced, so a request still
    // stored under its number was meant for an earlier play (a voided game is
    // replayed under the same number) and must not end this one.
    if (services_.control) (void)services_.control->take_void_request(spec_.game);
    emit_event(services_.bus, GameStarted{spec_.game, spec_.round, spec_.pair, white_.engine.name, black_.engine.name,
                                          spec_.opening, position_.start_fen, position_.chess960});
  }

  // The opening moves already on the position become book plies of the record,
  // replayed on a fresh start position for their SAN and FEN. A move that no
  // longer reads ends the replay quietly: the game itself goes on from the
  // position as given.
  void replay_opening() {
    Result<Position> fresh = position_.start_fen ? parse_fen(*position_.start_fen, position_.chess960)
                                                 : create_start_position(position_.chess960);
    if (!fresh) return;
    for (const std::string& text : position_.moves) {
      Result<chess::Move> move = parse_uci_move(*fresh, text);
      if (!move) return;
      const Side side = side_of(fresh->board.side_to_move());
      std::string san = play_move(*fresh, *move);
      record_ply(*fresh, PlyRecord{.eval = std::nullopt,
                                   .uci = text,
                                   .san = std::move(san),
                                   .ms_used = 0,
                                   .clock_ms = clock_shown_ms(clock(side)),
                                   .ply = static_cast<std::uint32_t>(plies_.size() + 1),
                                   .side = side,
                                   .book = true});
    }
  }

  // ---- The plies

  GameResult play_plies() {
    for (;;) {
      const Side mover = side_of(position_.board.side_to_move());
      // 1. The operator's void or override request.
      if (services_.control) {
        if (std::optional<VoidRequest> request = services_.control->peek_void_request(spec_.game)) {
          return void_result(*request);
        }
      }
      // 2.-4. The rules, the tables, the length limit. The legal moves serve
      // the rules and then the check of the move played.
      const chess::MoveList legal = position_.board.legal_moves();
      if (std::optional<GameResult> ended = status_result(compute_game_status(position_, legal), mover)) return *ended;
      if (services_.tablebase) {
        if (std::optional<GameResult> verdict = tablebase_probe(*services_.tablebase, position_)) return *verdict;
      }
      if (spec_.maxmoves && position_.fullmove_number > *spec_.maxmoves) {
        return GameResult{GameOutcome::Draw, TerminationReason::MaxMoves, std::nullopt, std::nullopt};
      }
      // 5. The mover's own book, while it is in book.
      if (play_book_move(mover, legal)) continue;
      // 6.-12. The engine's move.
      if (std::optional<GameResult> ended = play_engine_move(mover, legal)) return *ended;
    }
  }

  GameResult void_result(const VoidRequest& request) {
    if (request.override_outcome) {
      services_.control->take_void_request(spec_.game);
      return GameResult{*request.override_outcome, TerminationReason::OperatorDecision, std::nullopt, request.reason};
    }
    // A plain void stays stored: the run loop plays the game again.
    std::optional<std::string> detail;
    if (!request.reason.empty()) detail = request.reason;
    return GameResult{GameOutcome::Unterminated, TerminationReason::Voided, std::nullopt, std::move(detail)};
  }

  // The end of a game whose unbounded search an operator action reached: the
  // void or override as requested; after a withdrawal or a stop the game is
  // voided, so it is played again (then as a forfeit) or, after a stop, left
  // for a resumed run.
  std::optional<GameResult> outside_end() {
    if (!services_.control) return std::nullopt;
    if (std::optional<VoidRequest> request = services_.control->peek_void_request(spec_.game)) {
      return void_result(*request);
    }
    for (const GamePlayer* side : {&white_, &black_}) {
      if (services_.control->withdrawal_reason(side->engine.name)) {
        return voided(fmt::format("{} was withdrawn during a search without a time limit", side->engine.name));
      }
    }
    if (services_.control->stop_requested())
      return voided("the tournament stopped during a search without a time limit");
    return std::nullopt;
  }

  static GameResult voided(std::string detail) {
    return GameResult{GameOutcome::Unterminated, TerminationReason::Voided, std::nullopt, std::move(detail)};
  }

  bool play_book_move(Side mover, const chess::MoveList& legal) {
    const GamePlayer& me = player(mover);
    if (!me.book || position_.moves.size() / 2 >= me.engine.book_depth) return false;
    const std::optional<std::string> text = pick_book_move(*me.book, position_, book_rng_);
    if (!text) return false;
    const Result<chess::Move> move = parse_uci_move(position_, *text, legal);
    if (!move) return false;  // a book entry that does not read: the engine is asked instead
    std::string san = play_move(position_, *move);
    const std::string& uci = position_.moves.back();
    request_.moves.push_back(uci);
    record_ply(position_, PlyRecord{.eval = std::nullopt,
                                    .uci = uci,
                                    .san = std::move(san),
                                    .ms_used = 0,
                                    .clock_ms = clock_shown_ms(clock(mover)),
                                    .ply = static_cast<std::uint32_t>(position_.moves.size()),
                                    .side = mover,
                                    .book = true});
    return true;
  }

  // `legal`: the moves of the position the engine is asked about.
  std::optional<GameResult> play_engine_move(Side mover, const chess::MoveList& legal) {
    const GamePlayer& me = player(mover);
    SideClock& my_clock = clock(mover);

    // 6. The search. One without a budget ends only at the limit of a move
    // without a clock (a stall), unless an operator action ends the game
    // before it starts or interrupts it sooner (a move the engine still gives
    // counts; a failure then is no fault of the engine).
    const MoveBudget budget = budget_for(mover);
    const bool unbounded = !budget.budget_ms;
    if (unbounded) {
      if (std::optional<GameResult> ended = outside_end()) return ended;
    }
    SearchResult reply = me.session.go(request_, limits_for(mover), budget);
    if (unbounded && !reply) {
      if (std::optional<GameResult> ended = outside_end()) return ended;
    }

    // 7. A failed search: a resignation or an engine fault.
    if (!reply) {
      const TerminationReason reason = failure_reason(reply.error().kind);
      if (reason == TerminationReason::Resignation) return resignation_result(mover);
      return engine_fault(mover, reason, std::move(reply.error().detail));
    }

    // 8.-9. The clock: a fallen flag loses before the move is looked at.
    const ClockCharge charge = clock_consume(my_clock, reply->ms_used, me.engine.timemargin);
    if (charge.flag_fell) return flag_fall_result(position_.board, mover);
    clock_credit_hourglass(clock(opponent(mover)), charge.charged_ms);

    // 10. The move itself.
    Result<std::string> san = play_move_text(position_, reply->move, legal);
    if (!san) {
      return engine_fault(mover, TerminationReason::IllegalMove,
                          illegal_move_detail(reply->move, san.error(), reply->engine_text));
    }

    // 11. The record.
    const std::string uci = position_.moves.empty() ? reply->move : position_.moves.back();
    request_.moves.push_back(uci);
    record_ply(position_, PlyRecord{.eval = reply->eval,
                                    .uci = uci,
                                    .san = std::move(*san),
                                    .ms_used = charge.charged_ms,
                                    .clock_ms = clock_shown_ms(my_clock),
                                    .ply = static_cast<std::uint32_t>(position_.moves.size()),
                                    .side = mover,
                                    .book = false});

    // 12. Agreement and adjudication.
    const AdjudicatedMove adjudicated{mover, reply->eval ? &*reply->eval : nullptr, reply->draw_offer,
                                      me.engine.whitepov, position_.fullmove_number};
    return adjudicate_after_move(adjudication_, spec_.draw, spec_.resign, adjudicated);
  }

  // An engine fault: reported as an `engine_error`, decided by the material rule.
  GameResult engine_fault(Side mover, TerminationReason reason, std::string detail) {
    emit_event(services_.bus,
               EngineError{spec_.game, player(mover).engine.name, std::string(engine_error_kind(reason)), detail});
    return fault_result(reason, position_.board, mover, std::move(detail));
  }

  // What the engine is told: its limits and, by its own kind of control, both
  // sides' clocks (its own less its overhead) or its time per move.
  SearchLimits limits_for(Side mover) const { return limits_for(mover, clocks_); }

  SearchLimits limits_for(Side mover, const ClockPair& clocks) const {
    const ResolvedEngine& me = player(mover).engine;
    const SideClock& my_clock = side_clock(clocks, mover);
    SearchLimits limits;
    limits.nodes = me.nodes;
    limits.depth = me.depth;
    if (my_clock.time_control.sessions()) {
      for (const Side side : {Side::White, Side::Black}) {
        const SideClock& c = side_clock(clocks, side);
        if (c.time_control.is_infinite()) continue;
        std::uint64_t time = time_left(c);
        if (side == mover) time = saturating_sub(time, me.overhead);
        (side == Side::White ? limits.wtime : limits.btime) = time;
        (side == Side::White ? limits.winc : limits.binc) = clock_increment_ms(c);
      }
      limits.movestogo = clock_moves_to_go(my_clock);
      limits.session_index = my_clock.session_index;
    } else if (const auto* per_move = my_clock.time_control.per_move()) {
      limits.movetime = saturating_sub(per_move->move_ms, me.overhead);
    }
    return limits;
  }

  // What the mover's ponder search after a reply of `ms_used` is told: the
  // limits of its next search with both clocks as they will stand once the
  // expected move has been played. The move is charged to a copy of the
  // mover's clock as the clock rules charge it (the delay, the increment, a
  // new session's time); the opponent's clock stands as it is (after the
  // hourglass credit). Nothing when the charge makes the flag fall.
  std::optional<SearchLimits> ponder_limits(Side mover, std::uint64_t ms_used) const {
    ClockPair after = clocks_;
    SideClock& mine = mover == Side::White ? after.white : after.black;
    const ClockCharge charge = clock_consume(mine, ms_used, player(mover).engine.timemargin);
    if (charge.flag_fell) return std::nullopt;
    clock_credit_hourglass(mover == Side::White ? after.black : after.white, charge.charged_ms);
    return limits_for(mover, after);
  }

  // How long the adapter waits: the time the clock allows (with the margin),
  // then the stall grace. In delay and Bronstein modes a move may run the
  // delay longer than the clock shows without losing, so the delay is added:
  // otherwise an engine within its time could be ruled a stall.
  MoveBudget budget_for(Side mover) {
    const ResolvedEngine& me = player(mover).engine;
    const SideClock& my_clock = clock(mover);
    MoveBudget budget;
    budget.grace_ms = me.stall_timeout;
    if (const auto* per_move = my_clock.time_control.per_move()) {
      budget.budget_ms = saturating_add(per_move->move_ms, me.timemargin);
    } else if (my_clock.time_control.sessions()) {
      budget.budget_ms = saturating_add(saturating_add(time_left(my_clock), me.timemargin), clock_delay_ms(my_clock));
    }
    return budget;
  }

  // Emits the ply's `move_played` with the FEN of `after` and appends it.
  void record_ply(const Position& after, PlyRecord ply) {
    emit_event(services_.bus, MovePlayed{.game = spec_.game,
                                         .ply = ply.ply,
                                         .side = ply.side,
                                         .uci = ply.uci,
                                         .san = ply.san,
                                         .ms_used = ply.ms_used,
                                         .clock_ms = clock_ms_field(ply.clock_ms),
                                         .eval = ply.eval,
                                         .book = ply.book,
                                         .fen = format_fen(after)});
    plies_.push_back(std::move(ply));
  }

  // ---- End of the game

  void finish(const GameResult& result) {
    white_.session.set_ponder_limits({});
    black_.session.set_ponder_limits({});
    white_.session.end_game();
    black_.session.end_game();
    if (result.reason == TerminationReason::Voided) return;
    emit_event(services_.bus, GameEnded{.game = spec_.game,
                                        .round = spec_.round,
                                        .pair = spec_.pair,
                                        .white = white_.engine.name,
                                        .black = black_.engine.name,
                                        .result = result,
                                        .plies = static_cast<std::uint32_t>(plies_.size()),
                                        .final_fen = format_fen(position_),
                                        .armageddon = spec_.armageddon});
  }

  GameRecord record(GameResult result) {
    GameRecord record;
    record.white_time_control = white_.engine.time_control;
    record.black_time_control = black_.engine.time_control;
    record.white_name = white_.engine.name;
    record.black_name = black_.engine.name;
    record.plies = std::move(plies_);
    record.final_fen = format_fen(position_);
    record.spec = std::move(spec_);
    record.result = std::move(result);
    record.start_fen = position_.start_fen;
    record.chess960 = position_.chess960;
    return record;
  }

  GameSpec spec_;
  Position position_;
  const GamePlayer& white_;
  const GamePlayer& black_;
  const GameServices& services_;
  ClockPair clocks_;
  ChaCha12 book_rng_;
  AdjudicationState adjudication_;
  SearchRequest request_;  // the moves so far, kept in step with the position
  std::vector<PlyRecord> plies_;
};

}  // namespace

Result<GameRecord> play_game(GameSpec spec, Position position, const GamePlayer& white, const GamePlayer& black,
                             const GameServices& services) {
  // Both engines accept the game before anything is announced or timed. An
  // engine that is gone by then (it exited, or it could no longer be written
  // to, and was ended) loses the game as a crash; a refusal is the error.
  for (const Side side : {Side::White, Side::Black}) {
    const GamePlayer& player = side == Side::White ? white : black;
    Result<void> ready = player.session.new_game(position.chess960);
    if (ready) continue;
    if (player.session.is_alive()) return fail(ready.error());
    return Game(std::move(spec), std::move(position), white, black, services).forfeit_lost_engine(side, ready.error());
  }
  // Searches without a budget listen for the operator's actions for as long as
  // the game runs.
  struct InterruptScope {
    EngineSession& white;
    EngineSession& black;
    ~InterruptScope() {
      white.set_search_interrupt({});
      black.set_search_interrupt({});
    }
  };
  InterruptScope scope{white.session, black.session};
  if (const ControlHandle* control = services.control) {
    const std::uint64_t game = spec.game;
    SearchInterrupt interrupt = [control, game, white_name = white.engine.name, black_name = black.engine.name] {
      return control->stop_requested() || control->peek_void_request(game) || control->withdrawal_reason(white_name) ||
             control->withdrawal_reason(black_name);
    };
    white.session.set_search_interrupt(interrupt);
    black.session.set_search_interrupt(std::move(interrupt));
  }
  return Game(std::move(spec), std::move(position), white, black, services).play();
}

}  // namespace thandrosil
