#include "core/tournament/run_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/base/channel.h"
#include "core/config/time_control.h"
#include "core/events/bus.h"
#include "core/events/operator_actions.h"
#include "core/events/stop_causes.h"
#include "core/openings/pgn_output.h"
#include "core/openings/polyglot.h"
#include "core/platform/fibers.h"
#include "core/platform/hardware.h"
#include "core/platform/host.h"
#include "core/platform/process.h"
#include "core/platform/thread.h"
#include "core/records/resources.h"
#include "core/tournament/dispatcher.h"
#include "core/tournament/pgn_recovery.h"
#include "core/tournament/resource_pool.h"
#include "core/tournament/run_inputs.h"
#include "core/tournament/tablebase.h"

namespace thandrosil {

namespace {

// How late the loop notices that its dispatcher has finished.
constexpr std::chrono::milliseconds kReceiveTimeout{100};

bool is_engine_fault(TerminationReason reason) {
  return reason == TerminationReason::IllegalMove || reason == TerminationReason::ProtocolViolation ||
         reason == TerminationReason::EngineCrash || reason == TerminationReason::EngineStall;
}

// One batch's dispatcher thread and what it reports when it is done.
struct Dispatcher {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The games of one batch in flight and the counts that say when it is done.
// The play list is the dispatcher's own, shared rather than copied: a
// schedule can hold a million games.
struct Batch {
  std::shared_ptr<const std::vector<ScheduledGame>> games;  // the play list, for replays of voided games
  std::uint64_t received = 0;
  std::uint64_t expected = 0;
  std::uint64_t replays_before_join = 0;
  std::vector<ScheduledGame> pending_replays;  // voided games waiting for room in the job channel
  bool joined = false;
};

class RunLoop {
 public:
  explicit RunLoop(Tournament tournament)
      : t_(std::move(tournament)),
        abort_(std::make_shared<std::atomic<bool>>(false)),
        gate_(std::make_shared<BookingGate>()) {}

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  ~RunLoop() { let_go(); }

  Result<TournamentOutcome> run() {
    if (auto prepared = prepare(); !prepared) return fail(prepared.error());
    for (;;) {
      Result<bool> more = play_batch();
      if (!more) return fail(more.error());
      if (!*more) break;
    }
    return finish();
  }

 private:
  // ---- Preparation: everything that can fail before a worker exists

  Result<void> prepare() {
    const TournamentConfig& config = t_.config;
    std::vector<std::string> names;
    names.reserve(t_.participants.size());
    for (const ResolvedEngine& engine : t_.participants) names.push_back(engine.name);

    Result<SchedulerState> inputs = assemble_run_inputs(config, t_.participants, t_.seed);
    if (!inputs) return fail(inputs.error());
    schedule_.emplace(std::move(*inputs));

    const HardwareProfile hardware = capture_run_environment();
    Result<ResourcePlan> plan = build_resource_plan(config.resources, t_.participants, config.concurrency, hardware);
    if (!plan) return fail(plan.error());
    pool_ = new_resource_pool(*plan);

    pgn_header_.event = config.event.value_or("Thandrosil tournament");
    pgn_header_.site = config.site.value_or("?");
    pgn_header_.pgn_pv = config.output.pgn_pv;
    pgn_header_.armageddon = config.armageddon;
    emit_event(*t_.bus, TournamentStarted{pgn_header_.event, names, t_.seed, std::string(to_text(config.format)),
                                          planned_games(*schedule_)});
    emit_event(*t_.bus, RunEnvironmentCaptured{hardware, *plan});

    if (config.tb) {
      Result<TablebaseHandle> tablebase = tablebase_init(config.tb->path, config.tb->pieces);
      if (!tablebase) return fail(tablebase.error());
      tablebase_ = std::make_shared<const TablebaseHandle>(std::move(*tablebase));
    }
    books_.resize(t_.participants.size());
    for (std::size_t i = 0; i < t_.participants.size(); ++i) {
      if (!t_.participants[i].book) continue;
      Result<PolyglotBook> book = read_polyglot_book(*t_.participants[i].book);
      if (!book) return fail(book.error());
      books_[i] = std::make_shared<const PolyglotBook>(std::move(*book));
    }

    if (auto started = start_workers(hardware); !started) return fail(started.error());

    ledger_.emplace(new_result_ledger(config, std::move(names), t_.bus));
    set_logged_sprt(*ledger_, t_.logged_sprt_pairs, t_.logged_verdict);
    if (config.output.pgn) pgn_path_ = *config.output.pgn;
    if (config.output.epd) epd_path_ = *config.output.epd;
    rating_interval_ = config.output.rating_interval ? std::max<std::uint64_t>(*config.output.rating_interval, 1) : 10;
    return recover_game_output();
  }

  // A resumed run mends its PGN: a crash can leave it behind the log (its
  // torn last game is cut off, and the booked games it lacks are rebuilt from
  // the log and appended), and an older run that went on after a failure of
  // its log can leave it ahead (those games of the run are dropped, to be
  // played again). A game is the run's only when its text is the one the run
  // writes for what the log holds of it: the games of other runs that share
  // the file stay as they are. What was mended is told to the run's caller.
  //
  // The rebuilt games are appended as the log is read, one held at a time, in
  // the order they ended. Only a knockout's wait for the schedule to reach
  // them: their kind (a tie-break's scaled clocks, an armageddon game) comes
  // from the schedule, which decides it from the results as it goes. Its
  // bracket keeps a knockout short.
  Result<void> recover_game_output() {
    const std::optional<std::string>& folder = t_.config.output.dir;
    if (t_.first_seq == 0 || !pgn_path_ || !folder) return {};
    Result<RunGameMarks> ours =
        read_run_game_marks(*folder, [this](const GameRecord& record) { return pgn_header_for(record); });
    if (!ours) return fail(ours.error());
    Result<PgnMend> mend = recover_pgn_file(*pgn_path_, pgn_header_, *ours);
    if (!mend) return fail(mend.error());
    std::set<std::uint64_t> missing;
    for (const auto& entry : t_.replayed_games) {
      if (!mend->present.contains(entry.first)) missing.insert(missing.end(), entry.first);
    }
    if (t_.on_pgn_mended) {
      if (std::string said = describe_pgn_mend(*pgn_path_, *mend, missing); !said.empty()) {
        t_.on_pgn_mended(std::move(said));
      }
    }
    if (t_.config.format == FormatKind::Knockout) {
      return rebuild_game_records(*folder, missing, [this](GameRecord record) -> Result<void> {
        const std::uint64_t game = record.spec.game;
        rebuilt_.insert_or_assign(game, std::move(record));
        return {};
      });
    }
    return rebuild_game_records(*folder, missing, [this](GameRecord record) {
      const auto white = ledger_->index_of.find(record.white_name);
      const auto black = ledger_->index_of.find(record.black_name);
      const std::size_t none = t_.participants.size();
      return write_rebuilt_record(std::move(record), white == ledger_->index_of.end() ? none : white->second,
                                  black == ledger_->index_of.end() ? none : black->second, GameKind::Regular);
    });
  }

  // The workers are fibers on a few threads "games-{k}" (`game_thread_count`),
  // each thread driving its workers' engines with one wait.
  Result<void> start_workers(const HardwareProfile& hardware) {
    const std::uint64_t n = std::max<std::uint64_t>(t_.config.concurrency, 1);
    auto [job_sender, job_receiver] = make_channel<ScheduledGame>(2 * n);
    auto [result_sender, result_receiver] = make_channel<WorkerMessage>();
    job_sender_ = std::move(job_sender);
    results_ = std::move(result_receiver);
    auto jobs = std::make_shared<Receiver<ScheduledGame>>(std::move(job_receiver));
    auto participants = std::make_shared<const std::vector<ResolvedEngine>>(t_.participants);
    const WorkerSettings settings = WorkerSettings::from_config(t_.config);
    Result<std::unique_ptr<platform::FiberThreads>> games =
        platform::FiberThreads::start(game_thread_count(n, usable_hardware_threads(hardware)), "games");
    if (!games) return fail(games.error());
    games_ = std::move(*games);
    for (std::uint64_t i = 0; i < n; ++i) {
      WorkerContext context{.participants = participants,
                            .jobs = jobs,
                            .results = result_sender,
                            .control = t_.control,
                            .pool = pool_,
                            .bus = t_.bus,
                            .books = books_,
                            .tablebase = tablebase_,
                            .settings = settings,
                            .worker = i,
                            .abort = abort_,
                            .gate = gate_,
                            .game_workers = t_.game_workers};
      if (Result<void> spawned =
              games_->spawn([context = std::move(context)]() mutable { run_worker(std::move(context)); });
          !spawned) {
        return fail(spawned.error());
      }
    }
    // The result channel closes once every worker has ended; one job sender
    // stays here for the replays of voided games.
    return {};
  }

  // The hardware threads this process may run on: its affinity mask, within the host's count.
  static std::uint64_t usable_hardware_threads(const HardwareProfile& hardware) {
    const auto cpus = platform::affinity_cpus();
    if (!cpus || cpus->empty()) return hardware.logical_cpus;
    return std::min<std::uint64_t>(cpus->size(), hardware.logical_cpus);
  }

  // ---- Batches: the batch's games from the schedule, then its booking step
  // (the games the log already holds) and its result step (the games played)

  // One batch: false when the run goes to its ending.
  Result<bool> play_batch() {
    Result<std::optional<std::vector<ScheduledGame>>> next = next_games(*schedule_, feedback_);
    if (!next) return fail(next.error());
    if (!*next) {
      // The games that had an opening are played: the run ends as a finished one.
      if (schedule_->openings_exhausted && ledger_->stop_cause == stop_cause_text(StopCause::Completed)) {
        ledger_->stop_cause = stop_cause_text(StopCause::OpeningsExhausted);
      }
      return false;
    }
    feedback_.clear();

    // 1. Byes, announced unless the log already holds them.
    for (const ByeAward& bye : std::exchange(schedule_->byes_awarded, {})) {
      record_bye(*ledger_, bye.participant, bye.points, bye.round);
      const std::string& name = ledger_->rows[bye.participant].name;
      if (!t_.replayed_byes.contains({bye.round, name})) {
        emit_event(*t_.bus, ByeAwarded{bye.round, name, ledger_->tie_break_byes.back().points});
      }
    }

    // 2. A stop takes effect between batches.
    if (t_.control.stop_requested()) {
      ledger_->stop_cause = stop_cause_text(t_.control.read_stop_cause().value_or(StopCause::Operator));
      abort_->store(true);
    }
    if (abort_->load()) return false;

    // 3. The booking step; what is left is the play list.
    std::vector<ScheduledGame>& games = **next;
    if (auto booked = book_replayed_games(games); !booked) return fail(booked.error());
    if (abort_->load()) return false;
    if (games.empty()) return true;
    Batch batch;
    batch.games = std::make_shared<const std::vector<ScheduledGame>>(std::move(games));

    // 4. The dispatcher feeds the play list to the workers.
    Dispatcher dispatcher;
    {
      DispatchInput input{.batch = batch.games, .jobs = job_sender_, .control = t_.control, .abort = abort_};
      Result<std::thread> thread =
          platform::start_thread("dispatcher", [input = std::move(input), finished = dispatcher.finished,
                                                failed = dispatcher.failed, sent = dispatcher.sent]() mutable {
            try {
              sent->store(dispatch_games(std::move(input)));
            } catch (...) {
              failed->store(true);
            }
            finished->store(true);
          });
      if (!thread) return fail(thread.error());
      dispatcher.thread = std::move(*thread);
    }

    // 5. The result step.
    return collect_results(batch, dispatcher);
  }

  // The booking step: the games of `games` the log already holds are booked
  // now and the rest stay in it, in order, to be played. An armageddon game
  // is booked as it was when played: its record marks it (an older log's
  // does not), and so does the schedule, which the logged seed reproduces.
  // The caller checks the abort flag a booking may set.
  Result<void> book_replayed_games(std::vector<ScheduledGame>& games) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < games.size(); ++i) {
      ScheduledGame& game = games[i];
      const auto replayed = t_.replayed_games.find(game.game);
      if (replayed == t_.replayed_games.end()) {
        if (kept != i) games[kept] = std::move(game);
        ++kept;
        continue;
      }
      const ReplayedGame& r = replayed->second;
      const BookedGame booked{.white = r.white,
                              .black = r.black,
                              .pair = r.pair,
                              .result = r.result,
                              .round = r.round,
                              .plies = r.plies,
                              .announce = false,
                              .armageddon_game = game.kind == GameKind::Armageddon || r.armageddon};
      Result<PairingFeedback> feedback = record_game_result(*ledger_, booked, *abort_);
      if (!feedback) return fail(feedback.error());
      if (auto noted = keep_feedback(*feedback); !noted) return fail(noted.error());
      if (auto written = write_rebuilt_game(game); !written) return fail(written.error());
    }
    games.erase(games.begin() + static_cast<std::ptrdiff_t>(kept), games.end());
    // A run ended between its deciding game and the update of the verdict:
    // the update is written now, so the log's last one is the verdict.
    if (ledger_->replayed_verdict) emit_event(*t_.bus, *std::exchange(ledger_->replayed_verdict, std::nullopt));
    return {};
  }

  // Keeps a booked game's feedback for the next `next_games`. Every
  // `kFoldedFeedback` games the schedule folds in now what it needs only the
  // sums of, so a batch of many games keeps no list of them.
  Result<void> keep_feedback(const PairingFeedback& feedback) {
    constexpr std::size_t kFoldedFeedback = 256;
    feedback_.push_back(feedback);
    if (feedback_.size() < kFoldedFeedback) return {};
    Result<bool> folded = fold_pairing_feedback(*schedule_, feedback_);
    if (!folded) return fail(folded.error());
    if (*folded) feedback_.clear();
    return {};
  }

  // The result step: results, until every game sent (and replayed) is
  // accounted for; false when the run goes to its ending. Every return
  // leaves the dispatcher thread joined or detached.
  Result<bool> collect_results(Batch& batch, Dispatcher& dispatcher) {
    while (!batch.joined || batch.received < batch.expected || !batch.pending_replays.empty()) {
      // After a stop nothing is queued again, so the loop lets go of its job
      // sender: idle workers then see the job channel close and end, and a
      // job dropped by a worker is reported as such.
      if (t_.control.stop_requested()) job_sender_.reset();
      send_replays(batch);
      Received<WorkerMessage> got = results_.recv_for(kReceiveTimeout);
      if (got.status == RecvStatus::Closed) {
        // Every worker has ended: nobody will play what is still queued.
        if (dispatcher.thread.joinable()) dispatcher.thread.detach();
        return false;
      }
      if (got.status == RecvStatus::Value) {
        ++batch.received;
        if (auto* record = std::get_if<GameRecord>(&*got.value)) {
          // A voided game changes nothing its worker must see, and its
          // replay may wait for room in the job channel, which that worker
          // makes by going on: so it passes the gate first.
          const bool voided = record->result.reason == TerminationReason::Voided;
          if (voided) gate_->dealt_with();
          if (auto handled = handle_record(std::move(*record), batch); !handled) {
            if (dispatcher.thread.joinable()) dispatcher.thread.detach();
            return fail(handled.error());
          }
          // Whatever the game brought (a verdict, a withdrawal, a stop) is
          // now in place for the next game its worker would begin.
          if (!voided) gate_->dealt_with();
        } else {
          if (auto* failure = std::get_if<WorkerFailure>(&*got.value)) {
            if (!first_failure_) first_failure_ = failure->text;
            abort_->store(true);
          }
          // A dropped job books nothing: it is only accounted for.
          gate_->dealt_with();
        }
      }
      if (!batch.joined && dispatcher.finished->load()) {
        dispatcher.thread.join();
        batch.joined = true;
        batch.expected = dispatcher.sent->load() + batch.replays_before_join;
        if (dispatcher.failed->load()) return false;
      }
    }
    return true;
  }

  // The replays of voided games, each sent once the job channel has room.
  // The loop never waits for room: a worker makes it only after the loop has
  // booked its last game, so waiting here could hold both up for good.
  void send_replays(Batch& batch) {
    while (!batch.pending_replays.empty()) {
      if (t_.control.stop_requested() || abort_->load() || !job_sender_ || job_sender_.is_closed()) {
        batch.pending_replays.clear();  // nothing is queued again once the run stops
        return;
      }
      if (job_sender_.try_send(batch.pending_replays.front())) return;  // no room yet
      batch.pending_replays.erase(batch.pending_replays.begin());
      if (batch.joined) {
        ++batch.expected;
      } else {
        ++batch.replays_before_join;
      }
    }
  }

  // ---- One finished game

  Result<void> handle_record(GameRecord record, Batch& batch) {
    const std::uint64_t game = record.spec.game;
    const GameResult& result = record.result;

    // 1. A voided game is played again under its number, unless the run stops.
    if (result.reason == TerminationReason::Voided) {
      (void)t_.control.take_void_request(game);
      emit_event(*t_.bus, make_operator_action(OperatorActionKind::VoidReplay, game, std::nullopt,
                                               result.detail.value_or("voided")));
      // Voids are rare: a scan of the play list is cheap enough.
      const auto scheduled = std::find_if(batch.games->begin(), batch.games->end(),
                                          [game](const ScheduledGame& g) { return g.game == game; });
      if (t_.control.stop_requested() || abort_->load() || !job_sender_ || scheduled == batch.games->end()) return {};
      batch.pending_replays.push_back(*scheduled);
      send_replays(batch);
      return {};
    }

    // 2. Book it, then the game output. No game begins while it is booked:
    // one that began before is in flight, one after sees a verdict's abort.
    Result<PairingFeedback> feedback = [&] {
      const std::unique_lock booking = gate_->hold_booking();
      return record_game_result(*ledger_, booked_game(record), *abort_);
    }();
    if (!feedback) return fail(feedback.error());
    if (auto written = write_game_output(record); !written) return fail(written.error());

    // 3. Standings every rating interval.
    if (ledger_->games_booked % rating_interval_ == 0) {
      emit_event(*t_.bus, StandingsSnapshot{current_standings(*ledger_)});
    }
    if (auto noted = keep_feedback(*feedback); !noted) return fail(noted.error());

    if (!is_engine_fault(result.reason)) return {};
    const std::optional<std::string> at_fault =
        result.loser_at_fault
            ? std::optional<std::string>(*result.loser_at_fault == Side::White ? record.white_name : record.black_name)
            : std::nullopt;

    // As with a verdict, no game begins between the stop of step 5 and its record.
    const std::unique_lock booking = gate_->hold_booking();

    // 4. Too many faults withdraw the engine, once.
    if (t_.config.max_crashes && at_fault) {
      const auto row = ledger_->index_of.find(*at_fault);
      const std::uint64_t faults =
          row == ledger_->index_of.end() ? 0 : ledger_->rows[row->second].crashes + ledger_->rows[row->second].illegal;
      const std::uint64_t limit = *t_.config.max_crashes;
      const std::string reason = fmt::format("withdrawn after {} engine faults (limit {})", faults, limit);
      if (faults >= limit && t_.control.withdraw_participant_once(*at_fault, reason)) {
        emit_event(*t_.bus, make_operator_action(OperatorActionKind::Disqualify, game, *at_fault, reason));
      }
    }

    // 5. Without `recover`, an engine failure stops the run.
    if (!t_.config.recover) {
      const std::string name = at_fault.value_or("an engine");
      t_.control.request_stop(StopCause::EngineFailure);
      emit_event(*t_.bus,
                 make_operator_action(
                     OperatorActionKind::Stop, game, at_fault,
                     fmt::format("{} failed in game {} and `recover` is off, so the tournament stops", name, game)));
    }
    return {};
  }

  // The game in the PGN and EPD output. The point of view of the scores is
  // that of the engines that played this game.
  //
  // A game reaches these files only after its `game_ended` is durable in the
  // log, so a resume finds them never ahead of the log. The worker's emit of
  // that record waits for its sync; when the store fails instead, it records
  // the stop cause "persistence-failure" (which no other cause replaces)
  // before the emit returns, so the loop, which hears of the game after that,
  // sees it here. From the first failure on nothing more is appended: the
  // games booked since are in the log or not, and a resume sorts them out.
  Result<void> write_game_output(const GameRecord& record) const {
    if (t_.control.stop_requested() && t_.control.read_stop_cause() == StopCause::PersistenceFailure) return {};
    if (pgn_path_) {
      if (auto written = append_pgn_game(*pgn_path_, pgn_header_for(record), record); !written) {
        return fail(written.error());
      }
    }
    if (epd_path_) {
      if (auto written = append_epd_result(*epd_path_, record); !written) return fail(written.error());
    }
    return {};
  }

  // The run's PGN header for the game: the point of view of the scores is
  // that of the engines that played it.
  PgnHeader pgn_header_for(const GameRecord& record) const {
    PgnHeader header = pgn_header_;
    header.white_pov.white = participant_setting(record.white_name, &ResolvedEngine::whitepov);
    header.white_pov.black = participant_setting(record.black_name, &ResolvedEngine::whitepov);
    return header;
  }

  // A replayed knockout game that the PGN lacked, once the schedule reaches it.
  Result<void> write_rebuilt_game(const ScheduledGame& game) {
    auto node = rebuilt_.extract(game.game);
    if (node.empty()) return {};
    return write_rebuilt_record(std::move(node.mapped()), game.white, game.black, game.kind);
  }

  // A game rebuilt from the log, with the time controls it was played under
  // (those of its participants, by index, scaled by its kind).
  Result<void> write_rebuilt_record(GameRecord record, std::size_t white, std::size_t black, GameKind kind) const {
    if (white < t_.participants.size() && black < t_.participants.size()) {
      record.white_time_control = t_.participants[white].time_control;
      record.black_time_control = t_.participants[black].time_control;
      if (const std::optional<TimeFactors> factors = time_factors(kind)) {
        record.white_time_control = scale_time_control(record.white_time_control, factors->white);
        record.black_time_control = scale_time_control(record.black_time_control, factors->black);
      }
    }
    record.spec.armageddon = record.spec.armageddon || kind == GameKind::Armageddon;
    return write_game_output(record);
  }

  // A participant's setting by name; false for a name that is not one.
  bool participant_setting(const std::string& name, bool ResolvedEngine::* setting) const {
    const auto index = ledger_->index_of.find(name);
    if (index == ledger_->index_of.end() || index->second >= t_.participants.size()) return false;
    return t_.participants[index->second].*setting;
  }

  // ---- Ending

  Result<TournamentOutcome> finish() {
    job_sender_.reset();
    gate_->open();  // a worker still waiting on a message no longer received
    if (games_) games_->join();
    games_.reset();
    results_ = Receiver<WorkerMessage>();
    if (first_failure_) return fail(Error::engine("worker", *first_failure_));
    if (t_.control.stop_requested() && ledger_->stop_cause == stop_cause_text(StopCause::Completed)) {
      ledger_->stop_cause = stop_cause_text(t_.control.read_stop_cause().value_or(StopCause::Operator));
    }
    ResultLedger ledger = std::move(*ledger_);
    ledger_.reset();
    return finish_tournament(std::move(ledger));
  }

  // The error return: the dispatcher stops sending, the workers end once
  // their channels close, and nobody waits for them.
  void let_go() {
    abort_->store(true);
    gate_->open();
    job_sender_.reset();
    results_ = Receiver<WorkerMessage>();
    if (!games_) return;
    // The group joins as it ends: a thread of its own ends it, detached.
    std::shared_ptr<platform::FiberThreads> games(std::move(games_));
    Result<std::thread> ender = platform::start_thread("games-end", [games]() mutable {
      games->join();
      games.reset();
    });
    if (ender) {
      ender->detach();
    } else {
      // No thread to be had: the group is left to run on, never ended.
      static_cast<void>(new std::shared_ptr<platform::FiberThreads>(std::move(games)));
    }
  }

  Tournament t_;
  std::shared_ptr<std::atomic<bool>> abort_;
  std::shared_ptr<BookingGate> gate_;  // shared with the workers
  std::optional<SchedulerState> schedule_;
  std::optional<ResultLedger> ledger_;
  std::vector<PairingFeedback> feedback_;  // booked since the last `next_games`
  Sender<ScheduledGame> job_sender_;       // for the replays of voided games; dropped after a stop
  Receiver<WorkerMessage> results_;
  std::unique_ptr<platform::FiberThreads> games_;  // the workers' threads; null before their start
  std::optional<std::string> first_failure_;
  std::shared_ptr<ResourcePool> pool_;
  std::shared_ptr<const TablebaseHandle> tablebase_;
  std::vector<std::shared_ptr<const PolyglotBook>> books_;  // one per participant
  std::optional<std::filesystem::path> pgn_path_;
  std::optional<std::filesystem::path> epd_path_;
  PgnHeader pgn_header_;
  std::uint64_t rating_interval_ = 10;
  std::map<std::uint64_t, GameRecord> rebuilt_;  // replayed knockout games the PGN lacks, by number
};

}  // namespace

std::optional<std::uint64_t> planned_games(const SchedulerState& state) {
  const std::uint64_t n = state.participant_count;
  const std::uint64_t per_encounter = std::uint64_t{state.rounds} * state.games;
  switch (state.format) {
    case FormatKind::Match:
      if (state.sprt) {
        std::uint64_t games = state.sprt->max_games.value_or(20000);
        if (games % 2 == 1) ++games;
        return games;
      }
      return per_encounter;
    case FormatKind::RoundRobin:
    case FormatKind::Pyramid:
      return per_encounter * (n * (n - 1) / 2);
    case FormatKind::DoubleRoundRobin:
      return per_encounter * n * (n - 1);
    case FormatKind::Gauntlet: {
      const std::uint64_t seeds = std::min(state.seeds, n);
      return per_encounter * seeds * (n - seeds);
    }
    case FormatKind::Swiss:
      return per_encounter * (n / 2);
    case FormatKind::Knockout:
    case FormatKind::Scheduled:
      break;
  }
  return std::nullopt;
}

Result<TournamentOutcome> run_tournament(Tournament tournament) {
  RunLoop loop(std::move(tournament));
  return loop.run();
}

}  // namespace thandrosil
