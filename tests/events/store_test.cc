/*
 * Exercises the event store end to end: a store is attached to a bus and a folder, events are
 * emitted, and the resulting log is replayed from disk to count what survived. In the normal path
 * the bus is closed before wait is called, so the writer drains its queue and ends; in the failure
 * path the writer ends by itself. Injected faults and a probe counter reach the store through
 * hooks, while failures are observed through the control handle, the store's health and standard
 * error. The last tests cover attaching again after a failed start or a damaged log end.
 */
#include "core/events/store.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "core/events/reader.h"
#include "core/events/replay.h"
#include "tests/events/test_support.h"

namespace thandrosil {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;
using testing_support::durable_event;
using testing_support::Fault;
using testing_support::plain_event;

// Shared state for one test: a bus numbering from 0, the control handle that receives a stop, and
// a temporary folder holding the log.
class EventStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<EventBus> bus_ = make_event_bus(0);
  ControlHandle control_;
  TempFolder folder_;
  // Shared with the hooks given to the store, so a test can still read the counts after the writer
  // has ended.
  std::shared_ptr<testing_support::ProbeSink::Shared> probe_ = std::make_shared<testing_support::ProbeSink::Shared>();

  // Attaches a store to the fixture's bus and folder; the default Fault injects nothing. EXPECT is
  // used because gtest's ASSERT macros need a function returning void.
  EventStore attach(Fault fault = {}) {
    auto store = attach_event_store(*bus_, folder_.path(), control_, testing_support::probe_hooks(fault, probe_));
    EXPECT_TRUE(store) << store.error().to_string();
    return std::move(*store);
  }
  std::string log() const { return read_file(folder_ / "events.jsonl"); }
};

// A log that cannot be opened, or a folder that cannot be made, is named in
// the error with the step.
TEST_F(EventStoreTest, AFailedAttachNamesTheStepAndTheFile) {
  // A directory occupying the log's name makes opening it for writing fail whatever the user's
  // permissions, so the test also holds when run as root.
  std::filesystem::create_directories(folder_ / "events.jsonl");
  auto folder_log = attach_event_store(*bus_, folder_.path(), control_);
  ASSERT_FALSE(folder_log);
  EXPECT_EQ(folder_log.error().to_string(),
            "io error: opening " + (folder_ / "events.jsonl").string() + ": Is a directory (os error 21)");
  // Here the parent of the wanted folder is a regular file, so the failure comes one step earlier,
  // while creating the folder.
  write_file(folder_ / "plain", "x");
  auto under_file = attach_event_store(*bus_, folder_ / "plain" / "run", control_);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().to_string(),
            "io error: creating " + (folder_ / "plain" / "run").string() + ": Not a directory (os error 20)");
}

TEST_F(EventStoreTest, CreatesTheFolderAndAppendsToAnExistingLog) {
  auto nested = folder_ / "a" / "b";
  auto store = attach_event_store(*bus_, nested, control_);
  ASSERT_TRUE(store);
  emit_event(*bus_, durable_event());
  close_event_bus(*bus_);
  EXPECT_TRUE(store->wait());
  std::string first = read_file(nested / "events.jsonl");
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1);

  // The log already holds sequence 0, so the second bus starts at 1 to continue the numbering.
  auto next_bus = make_event_bus(1);
  auto again = attach_event_store(*next_bus, nested, control_);
  ASSERT_TRUE(again);
  emit_event(*next_bus, plain_event());
  close_event_bus(*next_bus);
  EXPECT_TRUE(again->wait());
  std::string both = read_file(nested / "events.jsonl");
  // The old bytes must be an exact prefix of the new file, which rules out truncating or rewriting
  // earlier records.
  EXPECT_EQ(both.substr(0, first.size()), first);
  ASSERT_TRUE(replay_event_log(nested));
  EXPECT_EQ(replay_event_log(nested)->size(), 2u);
}

TEST_F(EventStoreTest, ASecondStoreIsRefusedAndTheFirstKeepsWriting) {
  EventStore first = attach();
  auto second = attach_event_store(*bus_, folder_.path(), control_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "config error: an event store is already attached");
  // The refused attach must leave the first store's place on the bus intact, so a durable event
  // still gets persisted through it.
  EXPECT_TRUE(emit_event(*bus_, durable_event()).persisted);
  close_event_bus(*bus_);
  EXPECT_TRUE(first.wait());
  EXPECT_EQ(replay_event_log(folder_.path())->size(), 1u);
}

TEST_F(EventStoreTest, NonDurableLinesAreFlushedButNotSynced) {
  EventStore store = attach();
  emit_event(*bus_, plain_event());
  emit_event(*bus_, plain_event());
  close_event_bus(*bus_);
  EXPECT_TRUE(store.wait());
  EXPECT_EQ(probe_->syncs.load(), 0);
  // Both lines are in the file, yet no durable sequence is reported: that value follows syncs, not
  // writes.
  EXPECT_EQ(read_last_durable(store.health()), std::nullopt);
  EXPECT_EQ(replay_event_log(folder_.path())->size(), 2u);
}

TEST_F(EventStoreTest, ClosingWithEntriesQueuedWritesThemAll) {
  EventStore store = attach();
  // Durable events fall on i = 99, 199 and 299. The 300 plain events after them, sequences 300 to
  // 599, may still be queued when the bus closes.
  for (int i = 0; i < 300; ++i) emit_event(*bus_, i % 100 == 99 ? durable_event() : plain_event());
  for (int i = 0; i < 300; ++i) emit_event(*bus_, plain_event());
  close_event_bus(*bus_);
  EXPECT_TRUE(store.wait());
  EXPECT_EQ(replay_event_log(folder_.path())->size(), 600u);
  // All 600 lines are written, but the last durable sequence stays 299 because the plain tail does
  // not advance it.
  EXPECT_EQ(read_last_durable(store.health()), 299u);
}

// One injected failure: the step that fails and the exact message the store must report for it.
struct FaultCase {
  Fault::Step step;
  const char* message;
};

class EventStoreFaultTest : public EventStoreTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(EventStoreFaultTest, FirstFailureStopsTheRunAndDetachesTheStore) {
  const FaultCase& c = GetParam();
  // The 2 is an event sequence, not a count of calls: in the Sync case only sequence 0 has been
  // synced before, yet sequence 2 is the one that fails.
  EventStore store = attach(Fault{c.step, 2});
  // Subscribed before the first emit, so the delivered list checked below covers the whole run
  // from sequence 0.
  auto subscription = subscribe_events(*bus_);
  control_.request_stop(StopCause::Operator);  // a persistence failure replaces any earlier cause

  EXPECT_TRUE(emit_event(*bus_, durable_event()).persisted);  // seq 0
  EXPECT_TRUE(emit_event(*bus_, plain_event()).persisted);    // seq 1
  ::testing::internal::CaptureStderr();
  Emitted failed = emit_event(*bus_, durable_event());  // seq 2: fails
  EXPECT_FALSE(failed.persisted);
  // The bus is still open here, so wait can return only because the failure itself ended the
  // writer. Waiting also comes before the captured text is read, so the writer's report is
  // complete by then.
  EXPECT_TRUE(store.wait()) << "the writer ends without hanging";
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string path = (folder_ / "events.jsonl").string();
  const std::string message = std::string(c.message);
  EXPECT_EQ(err, "error: event-store failure at " + path + " sequence 2: " + message + "; stopping safely\n");
  EXPECT_EQ(control_.read_stop_cause(), StopCause::PersistenceFailure);
  EXPECT_TRUE(control_.stop_requested());

  auto failure = read_store_failure(store.health());
  ASSERT_TRUE(failure);
  // The failing sequence is 2 but the last durable one is 0, not 1, because sequence 1 was a plain
  // event and was not synced.
  EXPECT_EQ(*failure, (StoreFailure{folder_ / "events.jsonl", 2, 0, message}));
  EXPECT_EQ(describe_store_failure(*failure), "event-store failure at " + path +
                                                  " (sequence 2; last durable sequence 0): " + message +
                                                  ". The run stopped and must be resumed from the durable event log.");

  // The first emit after the writer ended detaches the store; from then on
  // every event is delivered, none written.
  Emitted after_durable = emit_event(*bus_, durable_event());  // seq 3
  Emitted after_plain = emit_event(*bus_, plain_event());      // seq 4
  Emitted later_durable = emit_event(*bus_, durable_event());  // seq 5
  EXPECT_FALSE(after_durable.persisted);
  EXPECT_FALSE(after_plain.persisted);
  EXPECT_FALSE(later_durable.persisted);
  std::vector<std::uint64_t> delivered;
  // The bus is not closed, so a status other than Value just means nothing more is waiting;
  // try_recv lets the loop end without blocking.
  while (true) {
    auto r = subscription.try_recv();
    if (r.status != RecvStatus::Value) break;
    delivered.push_back((*r.value)->seq);
  }
  // Sequences 2 and 3 are used up but withheld from subscribers: 2 failed in the writer, and 3 was
  // a durable event that met the ended writer. Events 4 and 5 come after the detach, so they are
  // delivered even though persisted is false.
  EXPECT_EQ(delivered, (std::vector<std::uint64_t>{0, 1, 4, 5}));

  // What reached the file stays replayable: the two lines before the failure,
  // and for a failed sync the failing line too (a torn or whole last line).
  auto replayed = replay_event_log(folder_.path());
  ASSERT_TRUE(replayed) << replayed.error().to_string();
  // The sync runs after the line is written and flushed, so in that case sequence 2 is readable
  // although it was reported as not persisted.
  EXPECT_EQ(replayed->size(), c.step == Fault::Step::Sync ? 3u : 2u);
  // A new store on the same bus is accepted once the dead one is detached.
  auto again = attach_event_store(*bus_, folder_.path(), control_);
  EXPECT_TRUE(again);
}

// Each message carries its step's verb and the event number, so a failure attributed to the wrong
// step breaks the exact comparisons in the test.
INSTANTIATE_TEST_SUITE_P(Steps, EventStoreFaultTest,
                         ::testing::Values(FaultCase{Fault::Step::Write, "writing event 2: injected write failure"},
                                           FaultCase{Fault::Step::Flush, "flushing event 2: injected flush failure"},
                                           FaultCase{Fault::Step::Sync, "syncing event 2: injected sync failure"},
                                           // Memory running out inside a step is that step's failure.
                                           FaultCase{Fault::Step::ThrowOnWrite, "writing event 2: std::bad_alloc"}));

TEST_F(EventStoreTest, AFailureStopsTheRunEvenWhenStandardErrorCannotBeWritten) {
  EventStore store = attach(Fault{Fault::Step::Sync, 0});
  bool ended_normally = false;
  Emitted failed;
  {
    // Both the emit and the wait must happen while this guard lives, since the writer reports its
    // failure in that span. Their results are kept in outer variables and checked once the block
    // has ended.
    testing_support::ClosedStandardError closed;
    failed = emit_event(*bus_, durable_event());
    ended_normally = store.wait();
  }
  EXPECT_FALSE(failed.persisted);
  // A true result from wait tells that the writer ended in order, not that the events were stored;
  // the failure shows up in the stop cause and the health.
  EXPECT_TRUE(ended_normally);
  EXPECT_EQ(control_.read_stop_cause(), StopCause::PersistenceFailure);
  ASSERT_TRUE(read_store_failure(store.health()));
}

// A number the log could not read back is that write's failure: the run
// stops safely with nothing of the record on disk, and stays resumable.
TEST_F(EventStoreTest, ARequiredNumberThatIsNotFiniteStopsTheRunAndKeepsTheLogResumable) {
  EventStore store = attach();
  EXPECT_TRUE(emit_event(*bus_, durable_event()).persisted);  // seq 0
  ::testing::internal::CaptureStderr();
  // NaN cannot be written as a number the log reads back, so this fails while serializing, before
  // any byte of the record reaches the file.
  Emitted failed = emit_event(*bus_, ByeAwarded{1, "C", NAN});  // seq 1, durable
  EXPECT_FALSE(failed.persisted);
  EXPECT_TRUE(store.wait());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string message = "serializing event 1: points: NaN is not a finite number";
  EXPECT_EQ(err, "error: event-store failure at " + (folder_ / "events.jsonl").string() + " sequence 1: " + message +
                     "; stopping safely\n");
  EXPECT_EQ(control_.read_stop_cause(), StopCause::PersistenceFailure);
  auto failure = read_store_failure(store.health());
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, (StoreFailure{folder_ / "events.jsonl", 1, 0, message}));

  auto replayed = replay_event_log(folder_.path());
  ASSERT_TRUE(replayed) << replayed.error().to_string();
  EXPECT_EQ(replayed->size(), 1u);
  // The failed record left no line behind, so its sequence 1 is free and the resumed bus starts
  // there.
  auto resumed = make_event_bus(1);
  auto again = attach_event_store(*resumed, folder_.path(), control_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(emit_event(*resumed, ByeAwarded{1, "C", 1.0}).persisted);
  close_event_bus(*resumed);
  EXPECT_TRUE(again->wait());
  replayed = replay_event_log(folder_.path());
  ASSERT_TRUE(replayed) << replayed.error().to_string();
  EXPECT_EQ(replayed->size(), 2u);
}

TEST(StoreFailureText, NamesTheSequenceAndTheLastDurableOne) {
  StoreFailure failure{"/runs/a/events.jsonl", 7, 5, "writing event 7: disk full"};
  EXPECT_EQ(describe_store_failure(failure),
            "event-store failure at /runs/a/events.jsonl (sequence 7; last durable sequence 5): writing event 7: disk "
            "full. The run stopped and must be resumed from the durable event log.");
  // With no durable event yet, the text must say "none" rather than show a number such as 0, which
  // is a valid sequence.
  failure.last_durable_seq.reset();
  EXPECT_NE(describe_store_failure(failure).find("(sequence 7; last durable sequence none)"), std::string::npos);
}

TEST_F(EventStoreTest, AWriterThatCannotStartLeavesTheSlotEmpty) {
  StoreHooks hooks;
  // Stands in for thread creation and returns an error, so attaching fails at its thread step
  // although the folder and log are usable.
  hooks.start_thread = [](std::function<void()>) -> Result<std::thread> {
    return fail(IoError::with_message(IoKind::Other, "no threads left"));
  };
  auto store = attach_event_store(*bus_, folder_.path(), control_, hooks);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().to_string(), "io error: no threads left");
  // No dead queue was left behind: a durable event is delivered unwritten,
  // and a new store can be attached at once.
  auto subscription = subscribe_events(*bus_);
  // With no store attached, even a durable event goes to subscribers, unlike the withheld one that
  // meets a store whose writer has ended.
  EXPECT_FALSE(emit_event(*bus_, durable_event()).persisted);
  EXPECT_EQ(subscription.try_recv().status, RecvStatus::Value);
  EventStore good = attach();
  EXPECT_TRUE(emit_event(*bus_, durable_event()).persisted);
  close_event_bus(*bus_);
  EXPECT_TRUE(good.wait());
}

TEST_F(EventStoreTest, ATornLastLineIsCutBeforeTheFirstAppend) {
  std::string good;
  ASSERT_TRUE(serialize_logged_event(LoggedEvent{0, 0, 0, durable_event()}, good));
  // One whole record with its line feed, then the first 17 characters of another without one, as
  // an interrupted write would leave.
  write_file(folder_ / "events.jsonl", good + "\n" + good.substr(0, 17));
  {
    auto resumed = make_event_bus(1);
    ::testing::internal::CaptureStderr();
    auto store = attach_event_store(*resumed, folder_.path(), control_);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store);
    emit_event(*resumed, durable_event());
    close_event_bus(*resumed);
    EXPECT_TRUE(store->wait());
  }
  auto replayed = replay_event_log(folder_.path());
  ASSERT_TRUE(replayed) << replayed.error().to_string();
  // Sequence 0 survives and the new sequence 1 follows it. Had the fragment stayed, the new record
  // would have been joined to it on one unreadable line.
  EXPECT_EQ(replayed->size(), 2u);

  // A whole last record that lost only its line feed is kept and ended.
  std::string second;
  ASSERT_TRUE(serialize_logged_event(LoggedEvent{2, 0, 0, plain_event()}, second));
  std::string text = log();
  // No line feed is added after the third record, so only the terminator is lacking while its
  // content is complete.
  write_file(folder_ / "events.jsonl", text + second);
  {
    // The unterminated record counts as sequence 2, so numbering resumes at 3, not 2 as it would
    // after a cut.
    auto resumed = make_event_bus(3);
    auto store = attach_event_store(*resumed, folder_.path(), control_);
    ASSERT_TRUE(store);
    emit_event(*resumed, durable_event());
    close_event_bus(*resumed);
    EXPECT_TRUE(store->wait());
  }
  replayed = replay_event_log(folder_.path());
  ASSERT_TRUE(replayed) << replayed.error().to_string();
  // Sequences 0 to 3: two from the first repair, the record that was given its line feed, and the
  // newly appended one.
  EXPECT_EQ(replayed->size(), 4u);
}

}  // namespace
}  // namespace thandrosil
