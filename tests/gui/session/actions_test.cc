#include "gui/session/actions.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/text.h"
#include "core/events/reader.h"
#include "core/events/store.h"
#include "gui/session/snapshot.h"
#include "gui/session/start.h"
#include "tests/gui/session/run_support.h"

namespace thandrosil {
namespace {

using testing::config_from;
using testing::kPatience;
using testing::kQuietPeriod;
using testing::kRunPatience;
using testing::pellmora_entry;
using testing::records_of;
using testing::run_config_text;
using testing::wait_until;

using ActionResult = TextResult<void>;

// Every action the operator has, as the interface calls it.
struct NamedAction {
  std::string_view name;
  std::function<ActionResult(const Session&)> act;
};
const std::vector<NamedAction>& every_action() {
  static const std::vector<NamedAction> actions = {
      {"pause", [](const Session& s) { return pause_run(s); }},
      {"resume", [](const Session& s) { return unpause_run(s); }},
      {"void", [](const Session& s) { return void_or_override_game(s, 1, VoidRequest::void_game("again")); }},
      {"override", [](const Session& s) { return override_game_result(s, 1, "1-0", "decided"); }},
      {"withdraw", [](const Session& s) { return withdraw_run_engine(s, "Alpha", "gone"); }},
      {"stop", [](const Session& s) { return stop_run(s); }},
  };
  return actions;
}

void expect_every_action_refused(const Session& session, std::string_view where) {
  for (const NamedAction& action : every_action()) {
    const ActionResult result = action.act(session);
    ASSERT_FALSE(result.has_value()) << action.name << " " << where;
    EXPECT_EQ(result.error(), "no tournament is running") << action.name << " " << where;
  }
}

std::vector<OperatorAction> actions_named(const std::vector<LoggedEvent>& records, std::string_view name) {
  std::vector<OperatorAction> out;
  for (const OperatorAction& action : records_of<OperatorAction>(records)) {
    if (action.action == name) out.push_back(action);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Refusals and the control handle, without a run

TEST(Actions, EverythingIsRefusedWithoutARunAndNothingChanges) {
  // A fresh session; and one as a human tournament leaves it: its bus in the
  // slot, no control handle.
  Session fresh = new_session();
  Session human = new_session();
  std::shared_ptr<EventBus> human_bus = make_event_bus(0);
  Receiver<SharedEvent> human_events = subscribe_events(*human_bus);
  *lock_slot(human.event_bus) = human_bus;
  {
    auto state = lock_slot(human.state);
    state->running = true;
    state->human_mode = true;
    state->run_health.active_since = platform::MonotonicClock::now();
  }
  for (const auto& [session, where] : {std::pair{&fresh, "with no run"}, std::pair{&human, "in a human run"}}) {
    const RunHealth before = lock_slot(session->state)->run_health;
    expect_every_action_refused(*session, where);
    EXPECT_EQ(lock_slot(session->state)->run_health, before) << where;
    EXPECT_FALSE(lock_slot(session->control)->has_value()) << where;
  }
  EXPECT_EQ(human_events.try_recv().status, RecvStatus::Timeout) << "nothing was emitted on the human bus";
}

TEST(Actions, WithdrawNeedsTheRunsBusButPauseDoesNot) {
  Session session = new_session();
  const ControlHandle control = new_control_handle();
  *lock_slot(session.control) = control;

  const ActionResult withdrawn = withdraw_run_engine(session, "Alpha", "gone");
  ASSERT_FALSE(withdrawn.has_value());
  EXPECT_EQ(withdrawn.error(), "no tournament is running");
  EXPECT_EQ(control.withdrawal_reason("Alpha"), std::nullopt) << "nothing is withdrawn";

  ASSERT_TRUE(pause_run(session).has_value());
  EXPECT_TRUE(control.is_paused());
  ASSERT_TRUE(unpause_run(session).has_value());
  EXPECT_FALSE(control.is_paused());
  ASSERT_TRUE(stop_run(session).has_value());
  EXPECT_TRUE(control.stop_requested());
  EXPECT_EQ(control.read_stop_cause(), StopCause::Operator);
}

TEST(Actions, OnlyTheThreeResultTextsOverrideAndABadOneIsRefusedFirst) {
  struct Good {
    std::string_view text;
    GameOutcome outcome;
  };
  for (const Good& good :
       {Good{"1-0", GameOutcome::WhiteWins}, Good{"0-1", GameOutcome::BlackWins}, Good{"1/2-1/2", GameOutcome::Draw}}) {
    Session session = new_session();
    const ControlHandle control = new_control_handle();
    *lock_slot(session.control) = control;
    // A void first: the override replaces it.
    ASSERT_TRUE(void_or_override_game(session, 7, VoidRequest::void_game("first")).has_value());
    ASSERT_TRUE(override_game_result(session, 7, good.text, "arbiter").has_value()) << good.text;
    EXPECT_EQ(control.peek_void_request(7), VoidRequest::override_result("arbiter", good.outcome)) << good.text;
  }

  const std::vector<std::string_view> bad = {"½-½", "1/2", "1-0 ", " 0-1", "1–0", "", "1-0\n", "draw", "1/2-1/2\t"};
  Session idle = new_session();
  Session running = new_session();
  const ControlHandle control = new_control_handle();
  *lock_slot(running.control) = control;
  for (std::string_view text : bad) {
    for (const Session* session : {&idle, &running}) {
      const ActionResult result = override_game_result(*session, 3, text, "r");
      ASSERT_FALSE(result.has_value()) << text;
      EXPECT_EQ(result.error(), fmt::format("bad result '{}'", text));
    }
  }
  EXPECT_EQ(control.peek_void_request(3), std::nullopt) << "no request reached the run";
}

// ---------------------------------------------------------------------------
// The timing of pause and resume

class PauseTiming : public ::testing::Test {
 protected:
  PauseTiming() { *lock_slot(session_.control) = control_; }

  RunHealth health() const { return lock_slot(session_.state)->run_health; }
  void set_health(const std::function<void(RunHealth&)>& change) { change(lock_slot(session_.state)->run_health); }

  // Calls `action`, and gives the instants just before and just after it.
  std::pair<MonotonicInstant, MonotonicInstant> timed(const std::function<ActionResult(const Session&)>& action) {
    const MonotonicInstant before = platform::MonotonicClock::now();
    EXPECT_TRUE(action(session_).has_value());
    return {before, platform::MonotonicClock::now()};
  }

  Session session_ = new_session();
  const ControlHandle control_ = new_control_handle();
};

TEST_F(PauseTiming, APauseClosesTheActiveStretchOnceAndResumeAddsTheWholePause) {
  const MonotonicInstant started = platform::MonotonicClock::now() - std::chrono::seconds(5);
  set_health([&](RunHealth& h) {
    h.active_since = started;
    h.active_time = 1000;
  });

  // The first pause: the stretch from `started` joins the active time.
  const auto [before, after] = timed(pause_run);
  RunHealth paused = health();
  EXPECT_TRUE(control_.is_paused());
  EXPECT_FALSE(paused.active_since.has_value());
  ASSERT_TRUE(paused.paused_since.has_value());
  EXPECT_GE(*paused.paused_since, before);
  EXPECT_LE(*paused.paused_since, after);
  EXPECT_GE(paused.active_time, 1000 + whole_ms(before - started));
  EXPECT_LE(paused.active_time, 1000 + whole_ms(after - started));
  EXPECT_EQ(paused.paused_time, 0u);

  // A second pause changes no timing; the pause still counts from the first.
  ASSERT_TRUE(pause_run(session_).has_value());
  EXPECT_EQ(health(), paused);
  EXPECT_TRUE(control_.is_paused());

  // Resume adds everything since the first pause to the paused time.
  const MonotonicInstant first_pause = *paused.paused_since;
  const auto [resume_before, resume_after] = timed(unpause_run);
  const RunHealth resumed = health();
  EXPECT_FALSE(control_.is_paused());
  EXPECT_FALSE(resumed.paused_since.has_value());
  ASSERT_TRUE(resumed.active_since.has_value());
  EXPECT_GE(*resumed.active_since, resume_before);
  EXPECT_LE(*resumed.active_since, resume_after);
  EXPECT_GE(resumed.paused_time, whole_ms(resume_before - first_pause));
  EXPECT_LE(resumed.paused_time, whole_ms(resume_after - first_pause));
  EXPECT_EQ(resumed.active_time, paused.active_time);

  // A resume without a pause leaves the timing alone.
  ASSERT_TRUE(unpause_run(session_).has_value());
  EXPECT_EQ(health(), resumed);
}

TEST_F(PauseTiming, AnInstantInTheFutureAddsNothingAndTotalsSaturate) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  set_health([](RunHealth& h) {
    h.active_since = platform::MonotonicClock::now() + std::chrono::hours(1);
    h.active_time = 40;
  });
  ASSERT_TRUE(pause_run(session_).has_value());
  EXPECT_EQ(health().active_time, 40u);
  EXPECT_TRUE(health().paused_since.has_value());

  set_health([](RunHealth& h) {
    h.paused_since = platform::MonotonicClock::now() - std::chrono::seconds(2);
    h.paused_time = kMax - 1;
  });
  ASSERT_TRUE(unpause_run(session_).has_value());
  EXPECT_EQ(health().paused_time, kMax);

  set_health([](RunHealth& h) {
    h.active_since = platform::MonotonicClock::now() - std::chrono::seconds(2);
    h.active_time = kMax - 1;
  });
  ASSERT_TRUE(pause_run(session_).has_value());
  EXPECT_EQ(health().active_time, kMax);
}

// ---------------------------------------------------------------------------
// The durable events on a log whose syncs the test holds

// A file sink whose next sync waits, once armed, until the test lets it go.
struct SyncGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;    // guarded by mutex
  bool holding = false;  // guarded by mutex

  void arm() {
    std::lock_guard lock(mutex);
    armed = true;
  }
  bool wait_holding() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [this] { return holding; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      armed = false;
    }
    changed.notify_all();
  }
};

class GatedSink final : public EventSink {
 public:
  GatedSink(platform::File file, std::shared_ptr<SyncGate> gate) : inner_(std::move(file)), gate_(std::move(gate)) {}
  Result<> write_event_line(std::uint64_t seq, std::string_view line) override {
    return inner_.write_event_line(seq, line);
  }
  Result<> flush_event_sink() override { return inner_.flush_event_sink(); }
  Result<> sync_event_sink() override {
    {
      std::unique_lock lock(gate_->mutex);
      if (gate_->armed) {
        gate_->holding = true;
        gate_->changed.notify_all();
        gate_->changed.wait(lock, [this] { return !gate_->armed; });
        gate_->holding = false;
      }
    }
    return inner_.sync_event_sink();
  }

 private:
  FileSink inner_;
  std::shared_ptr<SyncGate> gate_;
};

class SlowLog : public ::testing::Test {
 protected:
  SlowLog() {
    StoreHooks hooks;
    hooks.make_sink = [gate = gate_](platform::File file) -> std::unique_ptr<EventSink> {
      return std::make_unique<GatedSink>(std::move(file), gate);
    };
    Result<EventStore> attached = attach_event_store(*bus_, folder_.path(), control_, std::move(hooks));
    EXPECT_TRUE(attached.has_value()) << (attached ? "" : attached.error().to_string());
    if (attached) store_.emplace(std::move(*attached));
    control_.set_participants({"Alpha", "Beta"});
    *lock_slot(session_.control) = control_;
    *lock_slot(session_.event_bus) = bus_;
    lock_slot(session_.state)->run_health.active_since = platform::MonotonicClock::now();
  }
  ~SlowLog() override {
    gate_->release();
    close_event_bus(*bus_);
    if (store_) {
      EXPECT_TRUE(store_->wait());
    }
  }

  // Runs `action` on a thread of its own while the log's next sync is held:
  // `check` sees the action still waiting for the sync; then the sync goes on.
  void while_sync_held(const std::function<ActionResult(const Session&)>& action, const std::function<void()>& check) {
    gate_->arm();
    std::atomic<bool> returned = false;
    std::thread caller([&] {
      EXPECT_TRUE(action(session_).has_value());
      returned = true;
    });
    ASSERT_TRUE(gate_->wait_holding());
    EXPECT_FALSE(returned) << "the action returned before its line was synced";
    EXPECT_EQ(subscription_.try_recv().status, RecvStatus::Timeout) << "delivered before it was synced";
    check();
    gate_->release();
    caller.join();
    EXPECT_TRUE(returned);
    // Delivered once synced, before the action returned.
    EXPECT_EQ(subscription_.try_recv().status, RecvStatus::Value);
  }

  std::vector<LoggedEvent> log() {
    Result<std::vector<LoggedEvent>> records = replay_event_log(folder_.path());
    EXPECT_TRUE(records.has_value()) << (records ? "" : records.error().to_string());
    return records.value_or(std::vector<LoggedEvent>{});
  }

  testing::TempFolder folder_;
  std::shared_ptr<SyncGate> gate_ = std::make_shared<SyncGate>();
  std::shared_ptr<EventBus> bus_ = make_event_bus(0);
  Receiver<SharedEvent> subscription_ = subscribe_events(*bus_);
  const ControlHandle control_ = new_control_handle();
  Session session_ = new_session();
  std::optional<EventStore> store_;
};

TEST_F(SlowLog, PauseResumeAndWithdrawReturnOnlyOnceTheirLinesAreSynced) {
  while_sync_held(pause_run, [] {});
  while_sync_held(unpause_run, [] {});
  // Withdraw has let the bus slot go while its line is synced.
  while_sync_held([](const Session& s) { return withdraw_run_engine(s, "Alpha", "left the hall"); },
                  [this] {
                    std::atomic<bool> slot_taken = false;
                    std::thread taker([&] {
                      (void)lock_slot(session_.event_bus);
                      slot_taken = true;
                    });
                    EXPECT_TRUE(wait_until([&] { return slot_taken.load(); }));
                    gate_->release();  // a withdraw that kept the slot gets it back now
                    taker.join();
                  });
  // A second withdrawal of the same name is refused and leaves the first
  // reason and no second line. A name that is no participant is refused and
  // leaves no line: a resume would refuse the log that withdraws it.
  const ActionResult again = withdraw_run_engine(session_, "Alpha", "gone home");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "'Alpha' is already withdrawn");
  EXPECT_EQ(control_.withdrawal_reason("Alpha"), "left the hall");
  for (const char* stranger : {"Nobody", "alpha", "Alpha ", ""}) {
    const ActionResult refused = withdraw_run_engine(session_, stranger, "");
    ASSERT_FALSE(refused.has_value()) << stranger;
    EXPECT_EQ(refused.error(),
              std::string("cannot withdraw '") + stranger + "': no participant of this run has that name");
    EXPECT_EQ(control_.withdrawal_reason(stranger), std::nullopt);
  }

  const std::vector<OperatorAction> expected = {
      {"pause", std::nullopt, std::nullopt, "operator paused dispatch"},
      {"resume", std::nullopt, std::nullopt, "operator resumed dispatch"},
      {"withdraw", std::nullopt, "Alpha", "left the hall"},
  };
  EXPECT_EQ(records_of<OperatorAction>(log()), expected);
}

// ---------------------------------------------------------------------------
// Live runs of pellmora engines

class LiveActions : public testing::SessionTest {
 protected:
  // The records the interface received so far, read back.
  std::vector<LoggedEvent> forwarded() const {
    std::vector<LoggedEvent> records;
    for (const std::string& payload : run_event_payloads()) {
      Result<LoggedEvent> record = read_logged_event(payload);
      EXPECT_TRUE(record.has_value()) << payload;
      if (record) records.push_back(std::move(*record));
    }
    return records;
  }

  // Waits until the `start`-th start of `game` (from 1) has reached `ply`.
  bool wait_game_at(std::uint64_t game, std::size_t start, std::uint32_t ply) {
    return wait_until(
        [&] {
          std::size_t starts = 0;
          for (const LoggedEvent& record : forwarded()) {
            if (const auto* started = std::get_if<GameStarted>(&record.event)) starts += started->game == game;
            const auto* move = std::get_if<MovePlayed>(&record.event);
            if (starts == start && move && move->game == game && move->ply >= ply) return true;
          }
          return false;
        },
        kRunPatience);
  }

  // The games that started after the first "pause" the interface received.
  std::size_t games_started_after_pause() const {
    bool paused = false;
    std::size_t started = 0;
    for (const LoggedEvent& record : forwarded()) {
      if (const auto* action = std::get_if<OperatorAction>(&record.event)) paused |= action->action == "pause";
      if (paused && std::holds_alternative<GameStarted>(record.event)) ++started;
    }
    return started;
  }

  // A two-game match without clocks or adjudication, its searches bounded by
  // depth alone, in which Alpha stops answering once a move has been played:
  // at its second move as White, at its first as Black. Such a game stays in
  // play until the operator ends it.
  std::string start_stalling_match() {
    const std::string limits = "depth = 1\nstall-timeout = 500\n";
    TournamentConfig config = config_from("format = \"match\"\ngames = 2\nconcurrency = 1\n" +
                                          pellmora_entry("Alpha", 1, "\"--stall-at-ply\", \"2\"") + limits +
                                          pellmora_entry("Beta", 2) + limits + "[each]\ntc = \"inf\"\n");
    auto started = start_run(session, app, std::move(config), false);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    return started.value_or("");
  }
};

TEST_F(LiveActions, PauseHoldsBackNewGamesUntilResumeAndBothAreLoggedAtOnce) {
  TournamentConfig config = config_from(run_config_text("format = \"match\"\ngames = 4\nconcurrency = 1",
                                                        {pellmora_entry("Alpha", 1), pellmora_entry("Beta", 2)}));
  auto started = start_run(session, app, std::move(config), false);
  ASSERT_TRUE(started.has_value()) << started.error();
  const std::filesystem::path run = *started;

  ASSERT_TRUE(pause_run(session).has_value());
  // Durable: the line is on disk when the call returns.
  ASSERT_EQ(actions_named(log_of(run), "pause").size(), 1u);
  EXPECT_TRUE(take_snapshot(session, std::nullopt).paused);
  {
    const RunHealth health = state().run_health;
    EXPECT_FALSE(health.active_since.has_value());
    EXPECT_TRUE(health.paused_since.has_value());
  }
  // A game that was already past the pause gate plays to its end; nothing
  // more starts (with one worker, at most one game starts after the pause).
  ASSERT_TRUE(wait_until(
      [&] {
        const SessionState s = state();
        for (const auto& [game, live] : s.live_games) {
          if (!live.finished) return false;
        }
        return true;
      },
      kRunPatience));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_LE(games_started_after_pause(), 1u);

  ASSERT_TRUE(unpause_run(session).has_value());
  ASSERT_EQ(actions_named(log_of(run), "resume").size(), 1u);
  EXPECT_GE(state().run_health.paused_time, static_cast<std::uint64_t>(kQuietPeriod.count()));
  EXPECT_FALSE(take_snapshot(session, std::nullopt).paused);

  ASSERT_TRUE(wait_finished());
  EXPECT_EQ(state().stop_cause, "completed");
  EXPECT_EQ(state().completed, 4u);
  // In the log: one game at most started between pause and resume (the one
  // past the gate, with one worker), and the pause lasted the quiet period.
  const std::vector<LoggedEvent> log = log_of(run);
  std::optional<std::uint64_t> pause_ms;
  std::optional<std::uint64_t> resume_ms;
  std::size_t started_while_paused = 0;
  for (const LoggedEvent& record : log) {
    if (const auto* action = std::get_if<OperatorAction>(&record.event)) {
      if (action->action == "pause") pause_ms = record.t_ms;
      if (action->action == "resume") resume_ms = record.t_ms;
    }
    if (std::holds_alternative<GameStarted>(record.event) && pause_ms && !resume_ms) ++started_while_paused;
  }
  ASSERT_TRUE(pause_ms && resume_ms);
  EXPECT_GE(*resume_ms - *pause_ms, static_cast<std::uint64_t>(kQuietPeriod.count()));
  EXPECT_LE(started_while_paused, 1u);
  EXPECT_EQ(records_of<GameEnded>(log).size(), 4u);
}

TEST_F(LiveActions, VoidReplaysAGameOverrideDecidesOneAndWithdrawForfeitsTheRest) {
  const std::filesystem::path run = start_stalling_match();
  ASSERT_FALSE(run.empty());
  const std::optional<ControlHandle> control = clone_run_control(session);
  ASSERT_TRUE(control.has_value());
  // A void of a game that never comes is accepted and changes nothing.
  ASSERT_TRUE(void_or_override_game(session, 99, VoidRequest::void_game("never played")).has_value());

  // Game 1 (Alpha White) waits for Alpha: void it; it is played again last.
  ASSERT_TRUE(wait_game_at(1, 1, 2));
  ASSERT_TRUE(void_or_override_game(session, 1, VoidRequest::void_game("board knocked over")).has_value());
  // Game 2 (Alpha Black) waits for Alpha: White wins by decision.
  ASSERT_TRUE(wait_game_at(2, 1, 1));
  ASSERT_TRUE(override_game_result(session, 2, "1-0", "arbiter's decision").has_value());
  // Game 1 again, waiting for Alpha: a name that is no participant is
  // refused, then Alpha is withdrawn (last: the run may end as soon as Alpha is out).
  ASSERT_TRUE(wait_game_at(1, 2, 2));
  EXPECT_EQ(withdraw_run_engine(session, "Nobody", "not here").error(),
            "cannot withdraw 'Nobody': no participant of this run has that name");
  ASSERT_TRUE(withdraw_run_engine(session, "Alpha", "left the hall").has_value());
  EXPECT_EQ(control->withdrawal_reason("Alpha"), "left the hall");

  ASSERT_TRUE(wait_finished());
  const SessionState end = state();
  EXPECT_EQ(end.stop_cause, "completed");
  EXPECT_EQ(end.completed, 2u);

  const std::vector<LoggedEvent> log = log_of(run);
  EXPECT_EQ(actions_named(log, "void-replay"),
            (std::vector<OperatorAction>{
                {"void-replay", 1, std::nullopt, "board knocked over"},
                {"void-replay", 1, std::nullopt, "Alpha was withdrawn during a search without a time limit"}}));
  EXPECT_EQ(actions_named(log, "withdraw"),
            (std::vector<OperatorAction>{{"withdraw", std::nullopt, "Alpha", "left the hall"}}));
  EXPECT_TRUE(actions_named(log, "pause").empty());

  // Each game is booked once: game 2 by the decision, game 1 as a forfeit.
  const std::vector<GameEnded> ended = records_of<GameEnded>(log);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0].game, 2u);
  EXPECT_EQ(ended[0].white, "Beta");
  EXPECT_EQ(ended[0].result.outcome, GameOutcome::WhiteWins);
  EXPECT_EQ(ended[0].result.reason, TerminationReason::OperatorDecision);
  EXPECT_EQ(ended[0].result.detail, "arbiter's decision");
  EXPECT_EQ(ended[0].plies, 1u) << "decided before Alpha's move";
  EXPECT_EQ(ended[1].game, 1u);
  EXPECT_EQ(ended[1].white, "Alpha");
  EXPECT_EQ(ended[1].result.outcome, GameOutcome::BlackWins);
  EXPECT_EQ(ended[1].result.reason, TerminationReason::OperatorDecision);
  EXPECT_EQ(ended[1].plies, 0u) << "a forfeit is not played";
  ASSERT_EQ(end.standings.size(), 2u);
  EXPECT_EQ(end.standings[0].name, "Beta");
  EXPECT_DOUBLE_EQ(end.standings[0].points, 2.0);
  EXPECT_EQ(control->peek_void_request(99), VoidRequest::void_game("never played"));

  // The ended run takes no more actions.
  ASSERT_TRUE(wait_idle());
  expect_every_action_refused(session, "after the run");
}

TEST_F(LiveActions, StopEndsTheRunWithTheOperatorCauseAndBooksNoUnfinishedGame) {
  const std::filesystem::path run = start_stalling_match();
  ASSERT_FALSE(run.empty());
  ASSERT_TRUE(wait_game_at(1, 1, 2));
  ASSERT_TRUE(stop_run(session).has_value());

  ASSERT_TRUE(wait_finished());
  const SessionState end = state();
  EXPECT_FALSE(end.running);
  EXPECT_TRUE(end.finished);
  EXPECT_EQ(end.stop_cause, "operator");
  EXPECT_EQ(end.completed, 0u);
  const std::vector<LoggedEvent> log = log_of(run);
  EXPECT_TRUE(records_of<GameEnded>(log).empty());
  const std::vector<TournamentFinished> finished = records_of<TournamentFinished>(log);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].stop_cause, "operator");

  ASSERT_TRUE(wait_idle());
  expect_every_action_refused(session, "after a stop");
  EXPECT_EQ(log_of(run).size(), log.size()) << "nothing more is logged";
}

}  // namespace
}  // namespace thandrosil
