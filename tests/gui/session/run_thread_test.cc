/*
 * Runs real matches between pellmora engines through start_run and checks the session state,
 * incidents and event log they leave behind. A run test writes its config, starts the run, waits
 * for the finished event, and then reads a copy of the state. Anything that needs the run folder
 * again, such as locking, log reading or resuming, first waits for wait_idle. Failures of the log
 * are provoked by replacing its sink through the start hooks. The last two tests call finish_run
 * directly on a prepared state and a store whose bus is closed, so they play no games.
 */
#include "gui/session/run_thread.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/events/replay.h"
#include "core/events/store.h"
#include "gui/session/resume.h"
#include "gui/session/start.h"
#include "tests/events/test_support.h"
#include "tests/gui/session/run_support.h"

namespace thandrosil {
namespace {

using testing::config_from;
using testing::pellmora_entry;
using testing::records_of;
using testing::run_config_text;
using testing_support::Fault;

// The file sink, until the line of `fail_at`: there it throws what no writer
// expects, as a fault of our own code would.
class PanickingSink final : public EventSink {
 public:
  PanickingSink(platform::File file, std::uint64_t fail_at) : inner_(std::move(file)), fail_at_(fail_at) {}
  Result<> write_event_line(std::uint64_t seq, std::string_view line) override {
    // An int does not derive from std::exception, so a handler for that type would not catch it.
    // The line numbered fail_at_ never reaches the file, while the lines before it were passed on
    // as usual.
    if (seq == fail_at_) throw 42;  // NOLINT: not an exception type on purpose
    return inner_.write_event_line(seq, line);
  }
  // Flush and sync go straight through, so the throw in write_event_line is the one fault this
  // sink adds.
  Result<> flush_event_sink() override { return inner_.flush_event_sink(); }
  Result<> sync_event_sink() override { return inner_.sync_event_sink(); }

 private:
  FileSink inner_;
  const std::uint64_t fail_at_;
};

class RunThreadTest : public testing::SessionTest {
 protected:
  TournamentConfig match_into(const std::filesystem::path& dir, std::string_view top,
                              const std::vector<std::string>& engines) {
    // The output table goes in through the last argument because a TOML key belongs to the table
    // header above it; keys in `top` have to stay ahead of every table. The path is put between
    // quotes without escaping, so it must hold no quote or backslash.
    return config_from(run_config_text(top, engines, fmt::format("[output]\ndir = \"{}\"\n", dir.string())));
  }

  // Starts the run with the log's device failing as `hooks` say and waits for its end.
  void run_with_failing_log(const std::filesystem::path& run, StoreHooks store_hooks) {
    StartHooks hooks;
    hooks.store = std::move(store_hooks);
    auto started = start_run(
        session, app,
        match_into(run, "format = \"match\"\ngames = 4", {pellmora_entry("Alpha", 1), pellmora_entry("Beta", 2)}),
        false, std::move(hooks));
    // A failed ASSERT leaves this helper but not the test that called it, so the caller still goes
    // on to its own checks.
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_finished());
  }

  std::vector<Incident> incidents_with(std::string_view code) const {
    std::vector<Incident> found;
    // The loop's range is a member of the temporary that state() returns, which keeps that whole
    // copy alive until the loop ends. The state lock is already free by then, so a running session
    // is not held up.
    for (const auto& [id, incident] : state().incident_table) {
      if (incident.code == code) found.push_back(incident);
    }
    return found;
  }
};

// Twenty games at 20 ms a move give the stop a run that is still under way.
TEST_F(RunThreadTest, AnOperatorStopEndsTheRunFinishedWithThatCause) {
  const std::filesystem::path run = folder("run");
  auto started = start_run(session, app,
                           match_into(run, "format = \"match\"\ngames = 20",
                                      {pellmora_entry("Alpha", 1, "", 20), pellmora_entry("Beta", 2, "", 20)}),
                           false);
  ASSERT_TRUE(started) << started.error();
  // Stopping before a game has started would test another path, so the test first looks for a
  // game_started payload among the events the interface received.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        for (const std::string& payload : run_event_payloads()) {
          if (payload.find("\"type\":\"game_started\"") != std::string::npos) return true;
        }
        return false;
      },
      testing::kRunPatience));
  std::optional<ControlHandle> control = clone_run_control(session);
  ASSERT_TRUE(control.has_value());
  control->request_stop(StopCause::Operator);
  ASSERT_TRUE(wait_finished());

  const SessionState done = state();
  EXPECT_FALSE(done.running);
  EXPECT_TRUE(done.finished);
  EXPECT_EQ(done.stop_cause, "operator");
  // A stopped run counts as finished but has not played its plan, so fewer than the 20 planned
  // games may be complete.
  EXPECT_LT(done.completed, 20u);
  EXPECT_TRUE(done.errors.empty());
  // The stale handle is gone: stopping or pausing again finds no run.
  EXPECT_FALSE(clone_run_control(session).has_value());
  // The finished event is emitted while the run thread still holds the emitter, and perhaps the
  // folder too. Locking the folder right after wait_finished could therefore fail by chance.
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(lock_output_dir(run).has_value());
}

TEST_F(RunThreadTest, ACrashingEngineGivesOneMergedProcessCrashIncident) {
  const std::filesystem::path run = folder("run");
  auto started =
      start_run(session, app,
                match_into(run, "format = \"match\"\ngames = 4",
                           {pellmora_entry("Crashy", 1, "\"--crash-at-ply\", \"6\""), pellmora_entry("Steady", 2)}),
                false);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(wait_finished());

  // The expected count comes from the log, since each crash leaves its own EngineError record
  // there. At least two are required, because a single crash would give one incident even without
  // merging.
  std::size_t crashes = 0;
  for (const EngineError& error : records_of<EngineError>(log_of(run))) crashes += error.kind == "crash" ? 1 : 0;
  ASSERT_GE(crashes, 2u);
  const std::vector<Incident> incidents = incidents_with("process-crash");
  ASSERT_EQ(incidents.size(), 1u) << "crashes that differ only in numbers merge";
  EXPECT_EQ(incidents[0].engine, "Crashy");
  EXPECT_EQ(incidents[0].severity, "warning");
  EXPECT_EQ(incidents[0].occurrence_count, crashes);
  EXPECT_EQ(state().stop_cause, "completed");
}

TEST_F(RunThreadTest, AStoreFailureEndsTheRunVisiblyAndTheFolderResumes) {
  const std::filesystem::path run = folder("run");
  run_with_failing_log(run, testing_support::probe_hooks(Fault{Fault::Step::Write, 8},
                                                         std::make_shared<testing_support::ProbeSink::Shared>()));

  const SessionState failed = state();
  EXPECT_FALSE(failed.running);
  EXPECT_FALSE(failed.finished);
  EXPECT_EQ(failed.stop_cause, "persistence-failure");
  ASSERT_TRUE(failed.persistence_failure.has_value());
  const PersistenceFailure& failure = *failed.persistence_failure;
  EXPECT_EQ(failure.path, run / "events.jsonl");
  EXPECT_EQ(failure.failed_seq, 8u);
  // The text is rebuilt from the recorded fields, so the error line and the incident must both
  // agree with the record. This leaves last_durable_seq free, as no fixed value is expected for
  // it.
  const std::string description =
      describe_store_failure(StoreFailure{failure.path, failure.failed_seq, failure.last_durable_seq, failure.error});
  EXPECT_NE(failure.error.find("injected write failure"), std::string::npos) << failure.error;
  // Other error lines may stand beside it, so the FATAL ones are picked out and compared as a
  // list, which also shows that the failure is reported once.
  std::vector<std::string> fatal;
  for (const std::string& line : failed.errors) {
    if (line.starts_with("FATAL: ")) fatal.push_back(line);
  }
  EXPECT_EQ(fatal, std::vector<std::string>{"FATAL: " + description});
  const std::vector<Incident> incidents = incidents_with("persistence-failure");
  ASSERT_EQ(incidents.size(), 1u);
  EXPECT_EQ(incidents[0].severity, "critical");
  EXPECT_EQ(incidents[0].summary, "Tournament recording failed");
  EXPECT_EQ(incidents[0].detail, description);
  EXPECT_EQ(incidents[0].recovery_result, "Tournament stopped before reporting success");
  EXPECT_FALSE(incidents[0].tournament_continues);
  EXPECT_EQ(incidents[0].available_actions, std::vector<std::string>{"reveal-run-folder"});
  EXPECT_FALSE(clone_run_control(session).has_value());

  // What reached the disk is a log that resumes and completes.
  ASSERT_TRUE(wait_idle());
  Result<EventLogState> log_state = read_event_log_state(run);
  ASSERT_TRUE(log_state);
  EXPECT_EQ(*log_state, EventLogState::Unfinished);
  auto resumed = resume_run(session, app, run);
  ASSERT_TRUE(resumed) << resumed.error();
  // The fixture counts finished events, so this waits for the second one and cannot be satisfied
  // by that of the failed run.
  ASSERT_TRUE(wait_finished());
  EXPECT_EQ(state().stop_cause, "completed");
  // Four is the size of the whole match, whichever side of the failure a game ended on. Resuming
  // also clears the failure record of the first part.
  EXPECT_EQ(state().completed, 4u);
  EXPECT_FALSE(state().persistence_failure.has_value());
}

TEST_F(RunThreadTest, AWriterThatFailsInOurCodeIsReportedWithoutTheFailureRecord) {
  const std::filesystem::path run = folder("run");
  StoreHooks panicking;
  panicking.make_sink = [](platform::File file) -> std::unique_ptr<EventSink> {
    return std::make_unique<PanickingSink>(std::move(file), 8);
  };
  run_with_failing_log(run, std::move(panicking));

  const SessionState failed = state();
  EXPECT_FALSE(failed.running);
  EXPECT_FALSE(failed.finished);
  // Compared with a failed write, the stop cause differs and no PersistenceFailure is stored, yet
  // the incident carries the same code. Code that looks for a failure record alone would miss this
  // case.
  EXPECT_EQ(failed.stop_cause, "event-log-worker-panic");
  EXPECT_FALSE(failed.persistence_failure.has_value());
  ASSERT_FALSE(failed.errors.empty());
  EXPECT_EQ(failed.errors.back(), "fatal: Event-log worker panicked; the run is incomplete");
  const std::vector<Incident> incidents = incidents_with("persistence-failure");
  ASSERT_EQ(incidents.size(), 1u);
  EXPECT_EQ(incidents[0].detail, "Event-log worker panicked; the run is incomplete");
  EXPECT_EQ(incidents[0].recovery_result, std::nullopt);
  ASSERT_TRUE(wait_idle());
  // The folder lock must be released even when the writer ended by throwing.
  EXPECT_TRUE(lock_output_dir(run).has_value());
}

// finish_run on its own: a store whose writer has ended, a state as the
// intake left it.
class FinishRunTest : public ::testing::Test {
 protected:
  FinishRunTest() {
    close_event_bus(*bus_);
    auto guard = lock_slot(session_.state);
    guard->running = true;
    // Opening the clock in the past lets the tests expect at least 1500 ms without sleeping.
    guard->run_health.active_since = platform::MonotonicClock::now() - std::chrono::milliseconds(1500);
  }
  SessionState finish(const Result<TournamentOutcome>& outcome) {
    // The store is dereferenced here, so each test asserts store_ before it calls this.
    finish_run(session_.state, outcome, *store_);
    return *lock_slot(session_.state);
  }

  testing::TempFolder folder_;
  // Declaration order matters: the store is built from the folder and the bus, and is destroyed
  // before them.
  std::shared_ptr<EventBus> bus_ = make_event_bus(0);
  Result<EventStore> store_ = attach_event_store(*bus_, folder_.path(), new_control_handle());
  Session session_ = new_session();
};

TEST_F(FinishRunTest, ASucceededRunRecordsItsOutcomeAndClosesTheClock) {
  ASSERT_TRUE(store_);
  TournamentOutcome outcome;
  outcome.stop_cause = "sprt-h1";
  outcome.standings.resize(2);
  outcome.standings[0].name = "Alpha";
  outcome.crosstable.names = {"Alpha", "Beta"};
  outcome.pentanomial.counts = {1, 2, 3, 4, 5};
  const SessionState done = finish(outcome);
  EXPECT_FALSE(done.running);
  EXPECT_TRUE(done.finished);
  EXPECT_EQ(done.stop_cause, "sprt-h1");
  EXPECT_EQ(done.standings, outcome.standings);
  EXPECT_EQ(done.crosstable, outcome.crosstable);
  EXPECT_EQ(done.pentanomial, (std::array<std::uint64_t, 5>{1, 2, 3, 4, 5}));
  // A lower bound, since real time also passes between the fixture's constructor and finish_run.
  EXPECT_GE(done.run_health.active_time, 1500u);
  EXPECT_FALSE(done.run_health.active_since.has_value());
  EXPECT_TRUE(done.errors.empty());
  EXPECT_TRUE(done.incident_table.empty());
}

TEST_F(FinishRunTest, AFailedRunLoopAddsOneErrorLineAndLeavesTheEventsFields) {
  ASSERT_TRUE(store_);
  {
    // The block gives the state lock back before finish() takes the same slot.
    auto guard = lock_slot(session_.state);
    // With the active clock closed and the paused one open, the 1200 ms must go to paused_time and
    // leave active_time at 0.
    guard->run_health.active_since.reset();
    guard->run_health.paused_since = platform::MonotonicClock::now() - std::chrono::milliseconds(1200);
  }
  const SessionState done = finish(Result<TournamentOutcome>(fail(Error::engine("worker", "boom"))));
  EXPECT_FALSE(done.running);
  EXPECT_FALSE(done.finished);
  EXPECT_EQ(done.stop_cause, std::nullopt);
  EXPECT_EQ(done.errors, std::vector<std::string>{"tournament failed: engine 'worker': boom"});
  EXPECT_GE(done.run_health.paused_time, 1200u);
  EXPECT_EQ(done.run_health.active_time, 0u);
  EXPECT_FALSE(done.run_health.paused_since.has_value());
}

}  // namespace
}  // namespace thandrosil
