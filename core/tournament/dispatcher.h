// The dispatcher and the workers of an engine tournament.
//
// For every batch of scheduled games the run loop starts one dispatcher
// thread (`dispatch_games`) that feeds the batch into the bounded job channel.
// N workers (`run_worker`, named "worker-{}") take jobs from it, play
// each game with `play_game` and send one `WorkerMessage` per job they took
// back on the result channel. A worker keeps its engines running from game to
// game, restarts them when they die, misbehave or are configured to restart,
// and produces forfeits for withdrawn participants without starting engines.
// Its engines are one `EngineOutputSet`: whenever the worker waits for a line
// of one of them, it reads every one that has written.
//
// Threads: `dispatch_games` runs on a thread of its own; each `run_worker`
// runs on a fiber of its own, a few threads driving all of them (the run
// loop's "games-{k}", `game_thread_count`), or on a plain thread: every wait
// it reaches suspends only its fiber. Workers share the job channel (each job reaches exactly one worker),
// the result channel, the control handle, the resource pool, the event bus,
// the books (read only) and the tablebase; a worker's engine slots are its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/channel.h"
#include "core/base/fiber_wait.h"
#include "core/config/config.h"
#include "core/config/engine_config.h"
#include "core/events/bus.h"
#include "core/events/control.h"
#include "core/openings/polyglot.h"
#include "core/pairing/scheduler.h"
#include "core/records/game_record.h"
#include "core/tournament/tablebase.h"

namespace thandrosil {

class GameWorkers;
class ResourcePool;

// ---- Types ----

// A worker's own failure (its display text); the run loop aborts the run on it.
struct WorkerFailure {
  std::string text;
  friend bool operator==(const WorkerFailure&, const WorkerFailure&) = default;
};

// A job a worker took and then dropped without playing it, because the stop
// or abort flag was set or no resources could be had. It books nothing, but tells the
// run loop that no other message will come for that game.
struct DroppedJob {
  std::uint64_t game = 0;
  friend bool operator==(const DroppedJob&, const DroppedJob&) = default;
};

// One message per job a worker took: the finished (or voided, or forfeited)
// game, the job's failure, or the drop.
using WorkerMessage = std::variant<GameRecord, WorkerFailure, DroppedJob>;

// The hand-off between the workers and the run loop's booking. A result can
// end the run (an SPRT verdict, a stop without `recover`) or withdraw an
// engine (`max-crashes`), and the game after it must see that: so a worker
// begins its next game only once the loop has dealt with every message up to
// its last one. The messages are numbered in the order the result channel
// delivers them, so the loop need not say whose message it dealt with.
//
// A result that ends the run must also keep every other worker from
// beginning a game after it: so a game's beginning (the last check that the
// run goes on, and its `game_started`) and the booking of a result exclude
// each other. A game then either began before the verdict's record or sees
// the verdict and is not begun.
//
// Threads: the workers call `send`, `wait_dealt_with` and `begin_game`, the
// run loop `dealt_with`, `open` and `hold_booking`.
class BookingGate {
 public:
  // Sends the message on the channel and returns its number (from 1);
  // nothing when the channel is closed.
  std::optional<std::uint64_t> send(const Sender<WorkerMessage>& results, WorkerMessage message);
  // The run loop has dealt with the next message it received.
  void dealt_with();
  // The run loop deals with no more messages: every wait ends, now and later.
  void open();
  // Waits until message `number` is dealt with; false when the gate was
  // opened or `stopped` answers true first (it is asked every few
  // milliseconds while the wait lasts, since a stop does not pass the gate).
  bool wait_dealt_with(std::uint64_t number, const std::function<bool()>& stopped);
  // Held by the run loop while it books a result and acts on it; no game
  // begins meanwhile.
  [[nodiscard]] std::unique_lock<FiberMutex> hold_booking();
  // Begins a game outside any booking: false, without calling `announce`,
  // when `stopped` answers true; otherwise calls `announce` (which emits the
  // game's `game_started`) and returns true.
  bool begin_game(const std::function<bool()>& stopped, const std::function<void()>& announce);

 private:
  // Held by a booking, or by a game's beginning, both of which may wait (an
  // emit for room in the store queue or for its sync): a fiber waiting for
  // it, or holding it meanwhile, suspends only itself.
  FiberMutex booking_;
  std::mutex mutex_;  // held only for a look or a change; the waits let go of it
  WaitCondition changed_;
  std::uint64_t sent_ = 0;        // guarded by mutex_
  std::uint64_t dealt_with_ = 0;  // guarded by mutex_
  bool open_ = false;             // guarded by mutex_
};

// The run settings a worker reads, copied from the configuration.
struct WorkerSettings {
  std::optional<GameSpec::DrawSettings> draw;
  std::optional<GameSpec::ResignSettings> resign;
  std::optional<std::uint32_t> maxmoves;
  std::optional<std::string> output_dir;       // "output.dir"; absent: "thandrosil-out" of the current folder
  bool debug = false;                          // "output.debug": engine transcripts
  std::optional<std::uint64_t> max_memory_mb;  // "resources.max-memory-mb": no engine outlives its game
  std::uint64_t wait_ms = 0;                   // "wait": the pause after each game the worker played, before its next

  // The settings of a run configuration.
  static WorkerSettings from_config(const TournamentConfig& config);
};

// What one worker receives from the run loop. The shared parts are
// shared by reference counting and outlive every worker that holds them.
struct WorkerContext {
  std::shared_ptr<const std::vector<ResolvedEngine>> participants;  // by participant index
  std::shared_ptr<Receiver<ScheduledGame>> jobs;                    // shared by every worker; its recv is thread-safe
  Sender<WorkerMessage> results;
  ControlHandle control;
  std::shared_ptr<ResourcePool> pool;  // null: every game is admitted at once, without CPUs
  std::shared_ptr<EventBus> bus;
  // One entry per participant (null: no engine book); shorter lists mean no book for the rest.
  std::vector<std::shared_ptr<const PolyglotBook>> books;
  std::shared_ptr<const TablebaseHandle> tablebase;  // null: no tablebase adjudication
  WorkerSettings settings;
  std::uint64_t worker = 0;  // the worker's index, from 0
  // The run's abort flag (an SPRT verdict, a failure): a job taken once it is
  // set is dropped like one taken after a stop. Null: never set.
  std::shared_ptr<const std::atomic<bool>> abort;
  // Shared by the workers and the run loop. Null: each game begins as soon as it is taken.
  std::shared_ptr<BookingGate> gate;
  std::shared_ptr<GameWorkers> game_workers = nullptr;  // notes each game this worker plays; null: none noted
};

// What one dispatcher thread receives for its batch.
struct DispatchInput {
  // In the order to send; shared with the run loop, which looks up a voided
  // game in it to queue it again, so it is only read here (each job is a copy).
  std::shared_ptr<const std::vector<ScheduledGame>> batch;
  Sender<ScheduledGame> jobs;
  ControlHandle control;
  std::shared_ptr<const std::atomic<bool>> abort;  // the run's abort flag; null: never set
};

// ---- Operations ----

// Sends the batch's games in order, each after `wait_while_paused`, stopping
// at the abort or stop flag or when no worker is left to receive. Returns the
// number sent. (The configured `wait` is the workers' pause between their
// games, not a pause of the hand-out.)
std::uint64_t dispatch_games(DispatchInput input);

// The body of one worker (a fiber's or a thread's): plays the jobs it takes until the job channel
// closes, the stop or abort flag is seen, no resources can be had or the result
// channel closes; then quits every engine it still runs. A job taken is begun
// only after the gate says the worker's previous message was dealt with and,
// when the worker played a game before it, `settings.wait_ms` after that
// game's end (a stop or the abort flag ends that pause and drops the job), and
// is dropped if the run has stopped by then or the gate was opened, or at the
// game's beginning (`BookingGate::begin_game`), once its engines are ready. A
// game it has begun is played to its end whatever flag goes up meanwhile
// (only searches without a budget heed a stop). Sends exactly one message per
// job taken (a `DroppedJob` for a job it gives up). Job failures are messages;
// only a poisoned shared lock (bus, pool) throws, which is fatal.
void run_worker(WorkerContext context);

// The worker's name for its index: "worker-{}". A worker on a plain thread
// gives it to its thread; one on a fiber leaves its thread the group's name.
std::string worker_thread_name(std::uint64_t worker);

// How many threads drive the `concurrency` workers of a run as fibers, on a
// host whose process may run on `hardware_threads` logical CPUs: one per
// `kGamesPerThread` games in flight, rounded up, at most half the hardware
// threads (the engines need the rest) and at least 1. A thread's own work is
// small beside its engines' searches, so a few serve many games, and each
// thread more costs the switches between threads that fibers save.
inline constexpr std::uint64_t kGamesPerThread = 8;
std::uint64_t game_thread_count(std::uint64_t concurrency, std::uint64_t hardware_threads);

// The text with every character that is not a Unicode letter or digit, nor
// '-', replaced by '_' (one per character; invalid UTF-8 bytes count as one
// character each). A file name part that is safe on every file system.
std::string sanitize_file_name(std::string_view text);

// The transcript file of an engine on a worker: "{name}-worker{worker}.log"
// (the name sanitized) in the folder "transcripts" of the output folder.
std::string transcript_path(const WorkerSettings& settings, std::string_view engine_name, std::uint64_t worker);

// The factors by which a game of this kind scales White's and Black's time
// controls; nothing for a regular game, which plays the configured controls.
// An armageddon game gives White more time, since Black wins a drawn one.
struct TimeFactors {
  double white = 1.0;
  double black = 1.0;
};
std::optional<TimeFactors> time_factors(GameKind kind);

}  // namespace thandrosil
