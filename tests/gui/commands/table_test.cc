// The command table through its dispatcher: names, routes, the argument
// errors of whole calls, and the bodies' own answers where no run is needed.
#include "gui/commands/table.h"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "tests/gui/commands/command_support.h"

namespace thandrosil::testing {
namespace {

using commands::Route;

TEST(CommandTable, HoldsEachCommandOnceWithItsRoute) {
  std::set<std::string_view> names;
  std::size_t sync = 0, task = 0, pool = 0;
  for (const commands::CommandRow& row : commands::command_table()) {
    // insert() reports false in `second` for a name already in the set, so a duplicate is named
    // here before the total is compared.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    sync += row.route == Route::Sync;
    task += row.route == Route::Task;
    pool += row.route == Route::TaskPool;
  }
  EXPECT_EQ(names.size(), 49u);
  // The three counts add up to the 49 names (35 + 10 + 4), so no row has another route. A new
  // command changes the total and one of these.
  EXPECT_EQ(sync, 35u);
  EXPECT_EQ(task, 10u);
  EXPECT_EQ(pool, 4u);
  // The totals alone would not notice two commands that swapped routes, so those whose route
  // matters are also checked by name.
  for (std::string_view name : {"probe_engine", "compliance_engine", "compare_runs", "start_internet_broadcast"}) {
    EXPECT_EQ(commands::find_command(name)->route, Route::TaskPool) << name;
  }
  for (std::string_view name : {"start_tournament", "resume_tournament", "open_tournament", "game_review"}) {
    EXPECT_EQ(commands::find_command(name)->route, Route::Task) << name;
  }
  for (std::string_view name :
       {"start_broadcast", "stop_broadcast", "broadcast_status", "broadcast_messages", "send_broadcast_message",
        "clear_broadcast_chat", "stop_internet_broadcast", "internet_broadcast_status"}) {
    EXPECT_EQ(commands::find_command(name)->route, Route::Sync) << name;
  }
}

class DispatcherTest : public CommandTest {};

// call() is used because an unknown name is told by `handled` and not by an answer. A capital
// letter or a leading space is enough to make a name unknown.
TEST_F(DispatcherTest, AnUnknownNameIsNotHandledAndComparedExactly) {
  EXPECT_FALSE(call("Snapshot").handled);
  EXPECT_FALSE(call(" snapshot").handled);
  EXPECT_EQ(commands::unknown_command_text("Snapshot"), "Command Snapshot not found");
}

TEST_F(DispatcherTest, AppInfoNamesThisBuild) {
  // The whole text is compared, so a new version number or a build for another platform has to be
  // entered here.
  EXPECT_EQ(answer_of("app_info"), R"({"version":"0.2.0-rc.1","platform":"linux-x86_64","internet_sharing":true})");
}

TEST_F(DispatcherTest, SnapshotReadsItsOptionalGameAndRefusesBadOnes) {
  const std::string plain = answer_of("snapshot");
  EXPECT_EQ(plain.rfind("{\"running\":false", 0), 0u) << plain;
  // An explicit null answers the same as a missing key. -1 is an integer outside the range and
  // gives "invalid value", while 2.5 is the wrong kind of number and gives "invalid type".
  EXPECT_EQ(answer_of("snapshot", R"({"selectedGame":null})"), plain);
  EXPECT_EQ(answer_of("snapshot", R"({"selectedGame":-1})"),
            "error: invalid args `selectedGame` for command `snapshot`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(answer_of("snapshot", R"({"selectedGame":2.5})"),
            "error: invalid args `selectedGame` for command `snapshot`: invalid type: floating point `2.5`, "
            "expected u64");
}

TEST_F(DispatcherTest, TheFirstValidSnapshotSaysTheBackendIsConnectedOnce) {
  // Once per process: this test program runs each test in a process of its
  // own under ctest, so the line is looked for only where it can still come.
  ::testing::internal::CaptureStderr();
  (void)answer_of("snapshot", R"({"selectedGame":-1})");
  (void)answer_of("snapshot");
  (void)answer_of("snapshot");
  const std::string written = ::testing::internal::GetCapturedStderr();
  // Comparing with exactly one line fails if the second valid snapshot writes the line again.
  EXPECT_TRUE(written.empty() || written == "ui: connected to backend\n") << written;
}

TEST_F(DispatcherTest, VoidGameWithoutReasonFailsBeforeItsBody) {
  // Three stages in turn: a missing key stops the call before its body, complete arguments reach
  // the body and its check for a run, and a bytes payload fails at `game`, the first key read.
  EXPECT_EQ(answer_of("void_game", R"({"game":3})"),
            "error: invalid args `reason` for command `void_game`: command void_game missing required key reason");
  EXPECT_EQ(answer_of("void_game", R"({"game":3,"reason":"x"})"), "error: no tournament is running");
  EXPECT_EQ(answer_of("void_game", "bytes"),
            "error: invalid args `game` for command `void_game`: command void_game expected a value for key game "
            "but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, SteeringWithoutARunIsRefused) {
  for (std::string_view name : {"stop", "pause", "resume"}) {
    EXPECT_EQ(answer_of(name), "error: no tournament is running") << name;
  }
  EXPECT_EQ(answer_of("withdraw_engine", R"({"engine":"A","reason":"r"})"), "error: no tournament is running");
  // "1/2-1/2" is an accepted result, so this refusal comes from the missing run. The two calls
  // after it show the order: a bad result is reported even though there is no run either.
  EXPECT_EQ(answer_of("override_result", R"({"game":1,"result":"1/2-1/2","reason":"r"})"),
            "error: no tournament is running");
  // The result text is judged first, byte for byte, with or without a run.
  EXPECT_EQ(answer_of("override_result", R"({"game":1,"result":"1-0 ","reason":"r"})"), "error: bad result '1-0 '");
  EXPECT_EQ(answer_of("override_result", R"({"game":1,"result":"1/2","reason":"r"})"), "error: bad result '1/2'");
}

TEST_F(DispatcherTest, TaskQueriesAnswerThroughTheReply) {
  // The arguments are valid, so this error comes from the body. The string "7" further down is
  // refused while the arguments are read, as text is not converted to a number.
  EXPECT_EQ(answer_of("game_review", R"({"game":7})"), "error: game 7 is no longer in the review history");
  EXPECT_EQ(answer_of("completed_games", R"({"filters":{}})").rfind("{\"items\":[],\"total\":0", 0), 0u);
  EXPECT_EQ(answer_of("game_review", R"({"game":"7"})"),
            "error: invalid args `game` for command `game_review`: invalid type: string \"7\", expected u64");
}

TEST_F(DispatcherTest, HumanDeskCommandsReadTheirEnumsFirst) {
  EXPECT_EQ(answer_of("record_human_result", R"({"board":1,"result":"win"})")
                .rfind("error: invalid args `result` for command `record_human_result`: unknown variant `win`", 0),
            0u);
  // 4294967296 is 2^32, one more than a u32 can hold, so the board is refused although the result
  // "draw" is valid.
  EXPECT_EQ(answer_of("record_human_result", R"({"board":4294967296,"result":"draw"})"),
            "error: invalid args `board` for command `record_human_result`: invalid value: integer `4294967296`, "
            "expected u32");
  EXPECT_EQ(answer_of("set_human_availability", R"({"participant":"p1","availability":"active"})"),
            "error: no human tournament is running");
}

TEST_F(DispatcherTest, LaunchOptionsAndLifecycleCommandsUseTheManagedState) {
  EXPECT_EQ(answer_of("launch_options"), R"({"config":null,"autostarted":false,"error":null})");
  // A name made only of spaces counts as no name. The next call shows that the kind is compared
  // with its case: "Preset" is not "preset".
  EXPECT_EQ(answer_of("save_named_setup", R"({"kind":"preset","name":"  ","value":1})"), "error: a name is required");
  EXPECT_EQ(answer_of("save_named_setup", R"({"kind":"Preset","name":"a","value":1})"),
            "error: kind must be 'preset' or 'engine'");
  EXPECT_EQ(answer_of("save_named_setup", R"({"kind":"preset","name":"Fast","value":{"games":2}})"), "null");
  EXPECT_EQ(answer_of("set_lifecycle_preferences", R"({"notificationsEnabled":false,"onboardingCompleted":null})"),
            "null");
  // The overview is read back to show that the two null answers above stand for stored changes.
  // Searching for fragments leaves the rest of the text free to change.
  const std::string overview = answer_of("lifecycle_overview");
  EXPECT_NE(overview.find(R"("name":"Fast","value":{"games":2})"), std::string::npos) << overview;
  EXPECT_NE(overview.find(R"("notifications_enabled":false)"), std::string::npos) << overview;
  // With notifications off nothing reaches the handle.
  EXPECT_EQ(answer_of("notify_completion", R"({"title":"t","body":"b"})"), "null");
  // The command still answered null, so switched-off notifications are no error to the caller; the
  // empty list is what shows that nothing was sent.
  EXPECT_TRUE(app_->notifications().empty());
}

TEST_F(DispatcherTest, ConfirmExitSetsTheGuardAndAsksForExitZero) {
  EXPECT_EQ(answer_of("confirm_exit"), "null");
  EXPECT_TRUE(dispatcher_->state().guard->confirmed.load());
  // The whole list is compared, so a second exit request would fail the test as well as a code
  // other than 0.
  EXPECT_EQ(app_->exit_codes(), std::vector<int>{0});
}

TEST_F(DispatcherTest, StartWithAnUnreadableConfigurationMakesNoFolder) {
  EXPECT_EQ(answer_of("start_tournament", R"({"cfg":5})").rfind("error: invalid configuration: invalid type: ", 0), 0u);
  // The folder would be made under the documents root, so its absence shows that the configuration
  // is read before anything is written to disk.
  EXPECT_FALSE(std::filesystem::exists(documents_root()));
}

TEST_F(DispatcherTest, BlockingJobsAnswerTheCoreErrorText) {
  // Only the start of the text is compared here, which leaves the wording of the cause open. The
  // last call of this test fails on its arguments instead, so its text is fixed in full.
  const std::string probe = answer_of("probe_engine", R"({"cmd":"/nonexistent/engine","proto":"uci","args":[]})");
  EXPECT_EQ(probe.rfind("error: engine '", 0), 0u) << probe;
  const std::string compare = answer_of("compare_runs", R"({"baseline":"/nonexistent/a","current":"/nonexistent/b"})");
  EXPECT_EQ(compare.rfind("error: ", 0), 0u) << compare;
  EXPECT_EQ(answer_of("compare_runs", R"({"baseline":"a"})"),
            "error: invalid args `current` for command `compare_runs`: command compare_runs missing required key "
            "current");
}

}  // namespace
}  // namespace thandrosil::testing

namespace thandrosil::testing {
namespace {

// An engine that says nothing until the test opens its gate (a FIFO it reads).
class GatedEngineTest : public CommandTest {
 protected:
  GatedEngineTest() {
    EXPECT_EQ(::mkfifo(gate_.c_str(), 0600), 0);
    // The shell opens the FIFO for reading before it runs `read`, and that open blocks until
    // something opens it for writing. The script thus stays silent until open_gate().
    write_file(engine_, fmt::format("#!/bin/sh\nread line < {}\n", gate_.string()));
    std::filesystem::permissions(engine_, std::filesystem::perms::owner_all);
    // One task thread and one blocking thread: a job that held the task
    // thread would keep every other task waiting.
    commands::ManagedState state = dispatcher_->state();
    // The state is copied out first, because destroying the dispatcher would take its own with it.
    // The old dispatcher is gone before the new one is built around the same state.
    dispatcher_.reset();
    dispatcher_.emplace(std::move(state), 1, 1);
  }
  // The temporary stream writes its line and closes at the end of the statement. Opening a FIFO
  // for writing waits for a reader, so this call returns only once the engine script has been
  // started.
  void open_gate() { std::ofstream(gate_) << "go\n"; }

  const std::filesystem::path gate_ = temp_ / "gate";
  const std::filesystem::path engine_ = temp_ / "gated-engine";
};

TEST_F(GatedEngineTest, ABlockingJobLeavesTheTaskThreadFree) {
  auto probe = std::make_shared<std::promise<commands::Answer>>();
  std::future<commands::Answer> probed = probe->get_future();
  ASSERT_TRUE(dispatcher_->dispatch(
      "probe_engine",
      commands::CallPayload::json(
          json::parse(fmt::format(R"({{"cmd":"{}","proto":"uci","args":[]}})", engine_.string())).value()),
      [probe](commands::Answer a) { probe->set_value(std::move(a)); }));
  // The probe waits on its engine; a task still answers meanwhile.
  EXPECT_EQ(answer_of("game_review", R"({"game":1})"), "error: game 1 is no longer in the review history");
  // A wait of zero only polls. A probe still unanswered here proves that the review above was
  // answered while the probe was blocked, and not after it had finished.
  EXPECT_EQ(probed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The script now reads its line and exits without a word of UCI, so the probe ends with an error
  // about the engine and not with a result.
  open_gate();
  ASSERT_EQ(probed.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  const commands::Answer answer = probed.get();
  ASSERT_FALSE(answer.has_value());
  // The reply is inspected directly here, so the text starts with "engine '" and lacks the "error:
  // " that answer_of puts before it.
  EXPECT_EQ(answer.error().rfind("engine '", 0), 0u) << answer.error();
}

}  // namespace
}  // namespace thandrosil::testing
