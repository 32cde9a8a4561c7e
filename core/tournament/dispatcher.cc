#include "core/tournament/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/base/utf8.h"
#include "core/chess/position.h"
#include "core/config/time_control.h"
#include "core/engine/cecp.h"
#include "core/engine/process.h"
#include "core/engine/uci.h"
#include "core/events/engine_error_kinds.h"
#include "core/events/operator_actions.h"
#include "core/platform/fibers.h"
#include "core/platform/process.h"
#include "core/platform/thread.h"
#include "core/tournament/engine_keep.h"
#include "core/tournament/game_runner.h"
#include "core/tournament/game_workers.h"
#include "core/tournament/resource_pool.h"

namespace thandrosil {

namespace {

// One engine slot of a worker: the running session of a participant, if any.
struct EngineSlot {
  std::unique_ptr<EngineAdapter> session;
  bool restart_pending = false;  // the engine died or was at fault; its next start is a restart
};

// The reasons by which a game ends with a side at fault that sends its engine
// away to be started again.
bool faulted(const GameResult& result, Side side) {
  if (result.loser_at_fault != side) return false;
  return result.reason == TerminationReason::ProtocolViolation || result.reason == TerminationReason::EngineCrash ||
         result.reason == TerminationReason::EngineStall;
}

class Worker {
 public:
  explicit Worker(WorkerContext context)
      : context_(std::move(context)), slots_(context_.participants ? context_.participants->size() : 0) {}

  ~Worker() { quit_all(); }

  void run() {
    while (std::optional<ScheduledGame> job = context_.jobs ? context_.jobs->recv() : std::nullopt) {
      if (!carry(std::move(*job))) return;
    }
  }

 private:
  const std::vector<ResolvedEngine>& participants() const { return *context_.participants; }
  // A stop, or the run's abort flag: no job is begun any more.
  bool stopped() const { return context_.control.stop_requested() || (context_.abort && context_.abort->load()); }

  // Carries one job through; false when the worker is to end.
  bool carry(ScheduledGame job) {
    // 1. Once the loop has dealt with this worker's last result, a stop or
    // abort seen after a pause drops the job.
    if (last_sent_ && context_.gate && !context_.gate->wait_dealt_with(*last_sent_, [this] { return stopped(); })) {
      return drop(job.game);
    }
    if (!pause_after_last_game()) return drop(job.game);
    context_.control.wait_while_paused();
    if (stopped()) return drop(job.game);

    // 2. The schedule's sides must name two different participants.
    const std::size_t count = participants().size();
    if (job.white == job.black || job.white >= count || job.black >= count) {
      return deliver(fail(Error::config("white == black in schedule")), std::nullopt);
    }
    const ResolvedEngine& white = participants()[job.white];
    const ResolvedEngine& black = participants()[job.black];

    // 3. A lease for both engines; none means the run stopped while waiting.
    std::optional<ResourceLease> lease;
    if (context_.pool) {
      const ResourceRequest request{white.resource_threads, white.resource_memory_mb, black.resource_threads,
                                    black.resource_memory_mb};
      lease = acquire_resources(context_.pool, request, context_.control);
      if (!lease) return drop(job.game);
    }
    context_.control.wait_while_paused();
    if (stopped()) {
      lease.reset();
      return drop(job.game);
    }

    // 4. A withdrawn side forfeits without any engine started.
    std::optional<std::string> white_out = context_.control.withdrawal_reason(white.name);
    std::optional<std::string> black_out = context_.control.withdrawal_reason(black.name);
    // (Each outcome is made before the lease moves into `deliver`.)
    if (white_out || black_out) {
      Result<GameRecord> forfeited = forfeit(job, white, black, white_out, black_out);
      if (not_begun_) {
        lease.reset();
        return drop(job.game);
      }
      return deliver(std::move(forfeited), std::move(lease));
    }
    Result<GameRecord> played = play(job, lease ? &*lease : nullptr);
    if (played) last_game_end_ = std::chrono::steady_clock::now();
    // A verdict or a stop booked while the engines got ready: the job goes back unplayed.
    if (not_begun_) {
      lease.reset();
      return drop(job.game);
    }
    return deliver(std::move(played), std::move(lease));
  }

  // The configured `wait` from the end of the last game this worker played
  // to the beginning of its next, so a game that outlasts the pause still
  // gets it; false when the run stopped meanwhile (a stop ends the pause at
  // once, the abort flag within a poll).
  bool pause_after_last_game() const {
    if (!last_game_end_ || context_.settings.wait_ms == 0) return !stopped();
    constexpr std::chrono::milliseconds kAbortPoll{20};
    const auto until = *last_game_end_ + std::chrono::milliseconds(context_.settings.wait_ms);
    while (!stopped()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return true;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      (void)context_.control.wait_for_stop(std::min(left, kAbortPoll));
    }
    return false;
  }

  // The game's beginning, against the run loop's booking: false (and the
  // job not begun) when the run has stopped by then.
  bool begin(const std::function<void()>& announce) {
    if (!context_.gate) {
      announce();
      return true;
    }
    not_begun_ = !context_.gate->begin_game([this] { return stopped(); }, announce);
    return !not_begun_;
  }

  Result<GameRecord> play(const ScheduledGame& job, const ResourceLease* lease) {
    const ResolvedEngine& white_engine = participants()[job.white];
    const ResolvedEngine& black_engine = participants()[job.black];

    // 5. Both engines, White's first. The game is noted as this worker's
    // first, so that a failed start, too, points to this worker's transcripts.
    if (context_.game_workers) context_.game_workers->record(job.game, context_.worker);
    quit_beyond_bound(job.white, job.black);
    if (Result<void> started = ensure_started(job.white, job.game); !started) return fail(started.error());
    if (Result<void> started = ensure_started(job.black, job.game); !started) return fail(started.error());
    EngineAdapter& white_session = *slots_[job.white].session;
    EngineAdapter& black_session = *slots_[job.black].session;

    // 6. The start position and the opening moves.
    const OpeningEntry& opening = *job.opening;
    Result<Position> position =
        opening.start_fen ? parse_fen(*opening.start_fen, opening.chess960) : create_start_position(opening.chess960);
    if (!position) return fail(position.error());
    for (const std::string& text : opening.moves) {
      Result<chess::Move> move = parse_uci_move(*position, text);
      if (!move) {
        return fail(Error::opening(fmt::format("applying opening move '{}': {}", text, move.error().to_string())));
      }
      play_move(*position, *move);
    }

    // 7. CPUs: White's share first, Black's the rest.
    if (lease && !lease->cpus().empty() && lease->white_threads() > 0) {
      if (Result<void> pinned = white_session.apply_affinity(lease->white_cpus()); !pinned) return fail(pinned.error());
      if (Result<void> pinned = black_session.apply_affinity(lease->black_cpus()); !pinned) return fail(pinned.error());
    }

    // 8. The time controls of a tie-break game are scaled copies.
    ResolvedEngine white_played = white_engine;
    ResolvedEngine black_played = black_engine;
    if (std::optional<TimeFactors> factors = time_factors(job.kind)) {
      white_played.time_control = scale_time_control(white_engine.time_control, factors->white);
      black_played.time_control = scale_time_control(black_engine.time_control, factors->black);
    }

    // 9. The game.
    GameSpec spec;
    if (names_an_opening(opening.info)) spec.opening = opening.info;  // none for a run without a suite
    spec.draw = context_.settings.draw;
    spec.maxmoves = context_.settings.maxmoves;
    spec.game = job.game;
    spec.pair = job.pair;
    spec.resign = context_.settings.resign;
    spec.round = job.round;
    spec.armageddon = job.kind == GameKind::Armageddon;
    const GamePlayer white{white_played, white_session, book_of(job.white)};
    const GamePlayer black{black_played, black_session, book_of(job.black)};
    Result<GameRecord> record =
        play_game(std::move(spec), std::move(*position), white, black,
                  GameServices{*context_.bus, context_.tablebase.get(), &context_.control,
                               [this](const std::function<void()>& announce) { return begin(announce); }});
    if (!record) return record;

    // 10. Engines that died, were at fault or restart after every game leave their slots.
    after_game(job.white, Side::White, record->result);
    after_game(job.black, Side::Black, record->result);
    return record;
  }

  const PolyglotBook* book_of(std::uint64_t participant) const {
    if (participant >= context_.books.size()) return nullptr;
    return context_.books[participant].get();
  }

  // The engines this worker used longest ago, beyond what it keeps (engine_keep.h), quit.
  void quit_beyond_bound(std::uint64_t white, std::uint64_t black) {
    std::vector<std::unique_ptr<EngineAdapter>> leaving;
    for (std::uint64_t p :
         keep_.before_game(white, black, [this](std::uint64_t p) { return slots_[p].session != nullptr; })) {
      leaving.push_back(std::move(slots_[p].session));
    }
    quit_sessions(leaving);
  }

  // Starts the participant's engine unless its slot holds one.
  Result<void> ensure_started(std::uint64_t participant, std::uint64_t game) {
    EngineSlot& slot = slots_[participant];
    if (slot.session) return {};
    const ResolvedEngine& engine = participants()[participant];
    std::optional<std::filesystem::path> transcript;
    if (context_.settings.debug) transcript = transcript_path(context_.settings, engine.name, context_.worker);

    Result<std::unique_ptr<EngineAdapter>> started = start_engine(engine, transcript);
    if (!started) {
      const EngineErrorKind kind = slot.restart_pending ? EngineErrorKind::Restart : EngineErrorKind::Start;
      emit_event(*context_.bus, EngineError{game, engine.name, std::string(engine_error_kind_text(kind)),
                                            started.error().to_string()});
      return fail(started.error());
    }
    slot.session = std::move(*started);
    if (slot.restart_pending) {
      emit_event(*context_.bus,
                 make_operator_action(OperatorActionKind::AutomaticRestart, game, engine.name,
                                      fmt::format("{}: restart succeeded before game {}", engine.name, game)));
      slot.restart_pending = false;
    }
    return {};
  }

  static Result<std::unique_ptr<EngineAdapter>> start_engine(const ResolvedEngine& engine,
                                                             const std::optional<std::filesystem::path>& transcript) {
    if (engine.proto == Proto::Cecp) return start_as<CecpEngine>(engine, transcript);
    Result<std::unique_ptr<EngineAdapter>> uci = start_as<UciEngine>(engine, transcript);
    if (uci || engine.proto == Proto::Uci) return uci;
    return start_as<CecpEngine>(engine, transcript);
  }

  // A failed start leaves no process behind: it gets "quit", up to 2 s, then a forced stop.
  template <typename Adapter>
  static Result<std::unique_ptr<EngineAdapter>> start_as(const ResolvedEngine& engine,
                                                         const std::optional<std::filesystem::path>& transcript) {
    auto adapter = std::make_unique<Adapter>(engine, transcript);
    if (Result<void> started = adapter->start(); !started) {
      adapter->quit();
      return fail(started.error());
    }
    return std::unique_ptr<EngineAdapter>(std::move(adapter));
  }

  void after_game(std::uint64_t participant, Side side, const GameResult& result) {
    EngineSlot& slot = slots_[participant];
    if (!slot.session) return;
    const bool dead = !slot.session->is_alive();
    const bool at_fault = faulted(result, side);
    if (dead || at_fault) slot.restart_pending = true;
    if (dead || at_fault || participants()[participant].restart == RestartMode::On) {
      slot.session->quit();
      slot.session.reset();
    }
  }

  Result<GameRecord> forfeit(const ScheduledGame& job, const ResolvedEngine& white, const ResolvedEngine& black,
                             const std::optional<std::string>& white_out, const std::optional<std::string>& black_out) {
    GameRecord record;
    record.white_time_control = white.time_control;
    record.black_time_control = black.time_control;
    record.white_name = white.name;
    record.black_name = black.name;
    record.final_fen = format_fen(create_start_position());
    record.spec.game = job.game;
    record.spec.pair = job.pair;
    record.spec.round = job.round;
    record.spec.armageddon = job.kind == GameKind::Armageddon;
    record.result.reason = TerminationReason::OperatorDecision;
    if (white_out && black_out) {
      record.result.outcome = GameOutcome::Draw;
      record.result.detail = fmt::format("{}; {}", *white_out, *black_out);
    } else if (white_out) {
      record.result.outcome = GameOutcome::BlackWins;
      record.result.loser_at_fault = Side::White;
      record.result.detail = *white_out;
    } else {
      record.result.outcome = GameOutcome::WhiteWins;
      record.result.loser_at_fault = Side::Black;
      record.result.detail = *black_out;
    }
    const bool begun = begin([&] {
      emit_event(*context_.bus, GameStarted{.game = job.game,
                                            .round = job.round,
                                            .pair = job.pair,
                                            .white = white.name,
                                            .black = black.name,
                                            .opening = std::nullopt,
                                            .start_fen = std::nullopt,
                                            .chess960 = false});
    });
    if (!begun) return record;
    emit_event(*context_.bus, GameEnded{.game = job.game,
                                        .round = job.round,
                                        .pair = job.pair,
                                        .white = white.name,
                                        .black = black.name,
                                        .result = record.result,
                                        .plies = 0,
                                        .final_fen = record.final_fen,
                                        .armageddon = record.spec.armageddon});
    return record;
  }

  // The end of every job carried this far: the memory rule, the lease back, the message.
  bool deliver(Result<GameRecord> outcome, std::optional<ResourceLease> lease) {
    if (context_.settings.max_memory_mb) quit_all();
    lease.reset();
    if (!outcome) return send(WorkerFailure{outcome.error().to_string()});
    return send(std::move(*outcome));
  }

  // A job taken and not played: the run loop still hears of it. The worker ends.
  bool drop(std::uint64_t game) {
    (void)send(DroppedJob{game});
    return false;
  }

  // False when the result channel is closed.
  template <typename Message>
  bool send(Message message) {
    WorkerMessage sent(std::in_place_type<Message>, std::move(message));
    if (!context_.gate) return !context_.results.send(std::move(sent)).has_value();
    last_sent_ = context_.gate->send(context_.results, std::move(sent));
    return last_sent_.has_value();
  }

  void quit_all() {
    std::vector<std::unique_ptr<EngineAdapter>> running;
    for (EngineSlot& slot : slots_) {
      if (slot.session) running.push_back(std::move(slot.session));
    }
    quit_sessions(running);
  }

  // Each quit waits for its engine's exit. A worker of a run of many engines
  // may hold hundreds at its end, so they are let go of side by side, by a
  // few threads taking the next one in turn: the end of a run then lasts
  // about as long as a few quits, not as all of them one after the other.
  // The worker waits for its helpers by a count, not by joining them, so a
  // worker on a fiber leaves its thread to the other fibers meanwhile.
  static void quit_sessions(std::vector<std::unique_ptr<EngineAdapter>>& sessions) {
    constexpr std::size_t kSessionsPerHelper = 8;
    constexpr std::size_t kMostHelpers = 8;
    struct Turns {
      std::vector<std::unique_ptr<EngineAdapter>>* sessions = nullptr;
      std::atomic<std::size_t> next{0};
      std::mutex mutex;
      WaitCondition ended;
      std::size_t helpers = 0;  // guarded by mutex: those still quitting
    };
    const auto turns = std::make_shared<Turns>();
    turns->sessions = &sessions;
    const auto quit_in_turn = [](Turns& t) {
      for (std::size_t i = t.next++; i < t.sessions->size(); i = t.next++) {
        (*t.sessions)[i]->quit();
        (*t.sessions)[i].reset();
      }
    };
    const std::size_t wanted = std::min(kMostHelpers, sessions.size() / kSessionsPerHelper);
    for (std::size_t h = 0; h < wanted; ++h) {
      {
        std::lock_guard lock(turns->mutex);
        ++turns->helpers;
      }
      try {
        // A helper touches the sessions only before it counts itself out;
        // the rest it uses is its own share of `turns`.
        std::thread([turns, quit_in_turn] {
          quit_in_turn(*turns);
          std::lock_guard lock(turns->mutex);
          --turns->helpers;
          turns->ended.notify_all();
        }).detach();
      } catch (const std::system_error&) {
        std::lock_guard lock(turns->mutex);
        --turns->helpers;
        break;  // no thread to be had: this one quits the rest
      }
    }
    quit_in_turn(*turns);
    std::unique_lock lock(turns->mutex);
    turns->ended.wait(lock, [&] { return turns->helpers == 0; });
  }

  WorkerContext context_;
  std::vector<EngineSlot> slots_;           // by participant index
  EngineKeep keep_;                         // which engines stay between games
  std::optional<std::uint64_t> last_sent_;  // the gate's number of this worker's last message
  std::optional<std::chrono::steady_clock::time_point> last_game_end_;  // of the last game this worker played
  bool not_begun_ = false;  // the run refused the beginning of the job's game
};

}  // namespace

WorkerSettings WorkerSettings::from_config(const TournamentConfig& config) {
  WorkerSettings settings;
  if (config.draw)
    settings.draw = GameSpec::DrawSettings{config.draw->movenumber, config.draw->movecount, config.draw->score};
  if (config.resign) {
    settings.resign = GameSpec::ResignSettings{config.resign->movecount, config.resign->score, config.resign->twosided};
  }
  settings.maxmoves = config.maxmoves;
  settings.output_dir = config.output.dir;
  settings.debug = config.output.debug;
  settings.max_memory_mb = config.resources.max_memory_mb;
  settings.wait_ms = config.wait;
  return settings;
}

std::optional<std::uint64_t> BookingGate::send(const Sender<WorkerMessage>& results, WorkerMessage message) {
  // The number and the send under one lock: the channel then delivers the
  // messages in the order of their numbers. The result channel has no bound,
  // so the send never waits for the loop while the lock is held.
  std::lock_guard lock(mutex_);
  if (results.send(std::move(message))) return std::nullopt;
  return ++sent_;
}

void BookingGate::dealt_with() {
  {
    std::lock_guard lock(mutex_);
    ++dealt_with_;
  }
  changed_.notify_all();
}

void BookingGate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

bool BookingGate::wait_dealt_with(std::uint64_t number, const std::function<bool()>& stopped) {
  constexpr std::chrono::milliseconds kStopPoll{20};
  std::unique_lock lock(mutex_);
  while (!changed_.wait_for(lock, kStopPoll, [&] { return open_ || dealt_with_ >= number; })) {
    if (stopped()) return false;
  }
  return dealt_with_ >= number;
}

std::unique_lock<FiberMutex> BookingGate::hold_booking() { return std::unique_lock(booking_); }

bool BookingGate::begin_game(const std::function<bool()>& stopped, const std::function<void()>& announce) {
  std::lock_guard lock(booking_);
  if (stopped()) return false;
  announce();
  return true;
}

std::uint64_t dispatch_games(DispatchInput input) {
  std::uint64_t sent = 0;
  if (!input.batch) return 0;
  for (const ScheduledGame& game : *input.batch) {
    input.control.wait_while_paused();
    if ((input.abort && input.abort->load()) || input.control.stop_requested()) break;
    if (input.jobs.send(game)) break;  // no worker is left to receive
    ++sent;
  }
  return sent;
}

void run_worker(WorkerContext context) {
  // A fiber has no name of its own: its thread keeps the name of its group.
  if (!platform::on_fiber()) platform::set_current_thread_name(worker_thread_name(context.worker));
  // Every engine the worker starts is read as it writes, also while its
  // opponent is to move; the set outlives the worker's engines (it is the
  // worker's own, on a fiber as on a thread).
  EngineOutputSet outputs;
  Worker worker(std::move(context));
  worker.run();
}

std::string worker_thread_name(std::uint64_t worker) { return fmt::format("worker-{}", worker); }

std::uint64_t game_thread_count(std::uint64_t concurrency, std::uint64_t hardware_threads) {
  const std::uint64_t wanted = concurrency / kGamesPerThread + (concurrency % kGamesPerThread != 0 ? 1 : 0);
  return std::max<std::uint64_t>(1, std::min(wanted, hardware_threads / 2));
}

std::string sanitize_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Sequence sequence = decode_utf8(text, 0);
    if (!sequence.valid) {
      out.push_back('_');  // one per byte
      text.remove_prefix(1);
      continue;
    }
    if (sequence.code_point == U'-' || u_isalnum(static_cast<UChar32>(sequence.code_point))) {
      out.append(text.substr(0, sequence.length));
    } else {
      out.push_back('_');
    }
    text.remove_prefix(sequence.length);
  }
  return out;
}

std::string transcript_path(const WorkerSettings& settings, std::string_view engine_name, std::uint64_t worker) {
  const std::filesystem::path folder =
      settings.output_dir ? std::filesystem::path(*settings.output_dir) : std::filesystem::path("thandrosil-out");
  return (folder / "transcripts" / fmt::format("{}-worker{}.log", sanitize_file_name(engine_name), worker)).string();
}

std::optional<TimeFactors> time_factors(GameKind kind) {
  switch (kind) {
    case GameKind::FirstTiebreak:
      return TimeFactors{1.0, 1.0};
    case GameKind::SecondTiebreak:
      return TimeFactors{0.25, 0.25};
    case GameKind::Armageddon:
      return TimeFactors{0.6, 0.25};
    case GameKind::Regular:
      break;
  }
  return std::nullopt;
}

}  // namespace thandrosil
