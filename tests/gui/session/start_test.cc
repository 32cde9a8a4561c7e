/*
 * Drives start_run and checks what a start leaves behind: the run folder with its files, the
 * folder lock, the session's state and slots, and the events the interface receives. The StartTest
 * cases work on one session and app from the fixture. The longer ones start a run paused, look at
 * it, resume dispatch and wait for the finish before they read its log. The refusal cases check
 * that a failed start leaves the control, the bus and the folder lock free. The StartPiecesTest
 * cases need no session and test the helpers for output paths, the stall threshold and the start
 * notes.
 */
#include "gui/session/start.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/events/run_dir.h"
#include "core/platform/files.h"
#include "core/tournament/preflight.h"
#include "gui/session/root.h"
#include "tests/gui/session/run_support.h"
#include "tests/tournament/log_writing.h"

namespace thandrosil {
namespace {

using testing::config_from;
using testing::pellmora_entry;
using testing::run_config_text;

class StartTest : public testing::SessionTest {
 protected:
  // A two-game match of two pellmora engines, into `dir` when given.
  TournamentConfig match(std::optional<std::filesystem::path> dir = std::nullopt,
                         std::string_view top = "event = \"Spring Open 2026!\"\nformat = \"match\"\ngames = 2") {
    // Without `dir` the text has no [output] table, so output.dir stays unset and start_run has to
    // make a folder under the root. With it, start_run uses that folder as given.
    std::string tables;
    if (dir) tables = fmt::format("[output]\ndir = \"{}\"\n", dir->string());
    return config_from(run_config_text(top, {pellmora_entry("Alpha", 1), pellmora_entry("Beta", 2)}, tables));
  }

  // Starts and pauses the run at once, so it is still running while the test
  // looks at it: no game is dispatched before `resume_run_dispatch`.
  std::string start_paused(TournamentConfig config) {
    auto started = start_run(session, app, std::move(config), false);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed start is recorded
    // here and the caller gets an empty string. The conditional keeps error() from being called on
    // a success.
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    if (std::optional<ControlHandle> control = clone_run_control(session)) control->pause_dispatch();
    return started.value_or("");
  }
  void resume_run_dispatch() {
    // The handle used for pausing was local to start_paused, so another clone is taken; both act
    // on the same run. A failed assertion returns from this helper only, and the calling test goes
    // on.
    std::optional<ControlHandle> control = clone_run_control(session);
    ASSERT_TRUE(control.has_value());
    control->resume_dispatch();
  }

  // An unfinished run's log in `dir`: a start and nothing else.
  void write_unfinished_log(const std::filesystem::path& dir) {
    // With no TournamentFinished after it, this log counts as a tournament that can still be
    // resumed, which start_run refuses unless its last argument asks for a fresh start.
    testing::write_event_log(dir, {TournamentStarted{"Old", {"Alpha", "Beta"}, 7, "match", 2}});
  }
};

TEST_F(StartTest, ARunGoesIntoANamedFolderUnderTheRootAndEndsCompleted) {
  // The stamps taken before and after the start enclose the one in the folder name, so the check
  // holds even when the second changes during the start.
  const std::string before = *run_folder_stamp(std::chrono::system_clock::now());
  const std::string answer = start_paused(match());
  const std::string after = *run_folder_stamp(std::chrono::system_clock::now());
  const std::filesystem::path run = answer;

  // The folder: stamp and slug under the root, config.toml, events.jsonl and the held lock.
  EXPECT_EQ(run.parent_path(), root());
  const std::string name = run.filename().string();
  // The slug is the event name in lower case with hyphens for spaces; the final "!" is dropped and
  // leaves no hyphen behind.
  ASSERT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d_\d{6}_spring-open-2026)"))) << name;
  // The stamp is the first 17 characters: 10 for the date, 1 for the underscore and 6 for the
  // time. Its fields have fixed widths and run from year to second, so comparing text compares
  // times.
  EXPECT_GE(name.substr(0, 17), before);
  EXPECT_LE(name.substr(0, 17), after);
  // The configuration passed in named no output folder. The written file does, with the PGN path
  // already completed, so it describes this run without the root.
  const TournamentConfig written = config_from(testing::read_file(run / "config.toml"));
  EXPECT_EQ(written.output.dir, run.string());
  EXPECT_EQ(written.output.pgn, (run / "games.pgn").string());
  EXPECT_EQ(testing::read_file(run / "thandrosil.lock"), fmt::format("{}\n", platform::current_process_id()));
  // The lock refuses a second holder even within the same process, which is why the PID in the
  // message is the test's own.
  Result<OutputLock> second = lock_output_dir(run);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().payload_text(),
            fmt::format("another Thandrosil process (PID {}) is using '{}'; wait for it to finish or choose another "
                        "output directory",
                        platform::current_process_id(), run.string()));
  SessionState running = state();
  EXPECT_TRUE(running.running);
  EXPECT_EQ(running.run_dir, run);
  ASSERT_FALSE(running.notes.empty());
  EXPECT_EQ(running.notes.front(), "Tournament files: " + answer);
  EXPECT_FALSE(running.artifact_paths.empty());
  EXPECT_EQ(running.run_health.configured_workers, 1u);
  EXPECT_TRUE(control_held());
  EXPECT_TRUE(bus_held());

  resume_run_dispatch();
  // The log is read only after this wait. Before it, the last record could still be missing and
  // the check for TournamentFinished would fail by chance.
  ASSERT_TRUE(wait_finished());
  const std::vector<LoggedEvent> log = log_of(run);
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(std::holds_alternative<TournamentStarted>(log.front().event));
  EXPECT_TRUE(std::holds_alternative<TournamentFinished>(log.back().event));

  // The end: completed, with its games and standings; the lock is free.
  const SessionState done = state();
  EXPECT_FALSE(done.running);
  EXPECT_TRUE(done.finished);
  EXPECT_EQ(done.stop_cause, "completed");
  EXPECT_EQ(done.completed, 2u);
  EXPECT_EQ(done.recent.size(), 2u);
  ASSERT_EQ(done.standings.size(), 2u);
  // Each game hands out one point in total, so two games give 2.0 however they end: 2 + 0, 1.5 +
  // 0.5 or 1 + 1.
  EXPECT_DOUBLE_EQ(done.standings[0].points + done.standings[1].points, 2.0);
  // The message is evaluated only when the check fails, that is when there is an error to show, so
  // front() is not called on an empty list.
  EXPECT_TRUE(done.errors.empty()) << done.errors.front();
  // The finished state is not taken as a sign that the folder is free: the lock is tried only
  // after wait_idle has passed.
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(lock_output_dir(run).has_value()) << "the folder lock is released at the end";

  // Every record reached the interface, and the end once, without a payload.
  ASSERT_TRUE(wait_run_events(log.size()));
  EXPECT_EQ(app->count(kRunFinishedName), 1u);
  for (const testing::EmittedEvent& event : app->events()) {
    if (event.name == kRunFinishedName) {
      EXPECT_EQ(event.payload, "");
    }
  }
  // An ended run takes no operator action; its bus stays until the next start.
  EXPECT_FALSE(clone_run_control(session).has_value());
  EXPECT_TRUE(bus_held());
}

TEST_F(StartTest, ASecondStartIsRefusedAndLeavesTheRunningRunAlone) {
  const std::string first = start_paused(match());
  // The second start names a folder of its own, so the refusal cannot come from the first run's
  // folder lock, and a folder made too early would show.
  auto second = start_run(session, app, match(folder("other")), false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "a tournament is already running");
  EXPECT_TRUE(state().running);
  EXPECT_EQ(state().run_dir, std::filesystem::path(first));
  EXPECT_TRUE(control_held());
  EXPECT_TRUE(bus_held());
  EXPECT_FALSE(std::filesystem::exists(folder("other"))) << "nothing was made for the refused start";
  // A paused run dispatches no game, so without this call wait_finished could not succeed.
  resume_run_dispatch();
  ASSERT_TRUE(wait_finished());
}

TEST_F(StartTest, AnUnfinishedRunInTheFolderIsRefusedUnlessFresh) {
  const std::filesystem::path run = folder("run");
  write_unfinished_log(run);
  // The old text is compared twice: after the refusal the log must be unchanged, and after the
  // fresh start the archive must hold the same bytes.
  const std::string old_log = testing::read_file(run / "events.jsonl");

  auto refused = start_run(session, app, match(run), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            fmt::format("config error: {} holds an unfinished tournament that can still be resumed", run.string()));
  EXPECT_FALSE(state().running);
  EXPECT_FALSE(control_held());
  EXPECT_FALSE(bus_held());
  // The lock taken here is a temporary and is released at the end of the statement. The fresh
  // start below depends on that, since it locks the same folder.
  EXPECT_TRUE(lock_output_dir(run).has_value()) << "the refused start released the folder";
  EXPECT_EQ(testing::read_file(run / "events.jsonl"), old_log);

  // Fresh: the old log is archived, and the note says so second. No root is
  // needed for a folder the configuration names.
  testing::ScopedEnv no_home("HOME", std::nullopt);
  auto started = start_run(session, app, match(run), true);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, run.string());
  ASSERT_TRUE(wait_finished());
  const std::vector<ArchivedLog> archives = list_archived_logs(run);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(testing::read_file(archives[0].path), old_log);
  const SessionState done = state();
  ASSERT_EQ(done.notes.size(), 2u);
  EXPECT_EQ(done.notes[0], "Tournament files: " + run.string());
  EXPECT_EQ(done.notes[1], "Archived the previous event log to " + archives[0].path.filename().string());
  EXPECT_EQ(done.stop_cause, "completed");
}

TEST_F(StartTest, ALogWriterThatCannotStartGivesTheClaimBack) {
  const std::filesystem::path run = folder("run");
  StartHooks hooks;
  // Stands in for the start of the log writer's thread and fails each time. By then the start has
  // already set the run's folder and notes in the state, so this tests the way back from a late
  // failure.
  hooks.store.start_thread = [](std::function<void()>) -> Result<std::thread> {
    return fail(IoError::with_message(IoKind::Other, "no threads left"));
  };
  auto refused = start_run(session, app, match(run), false, std::move(hooks));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "io error: no threads left");
  // A late failure is not undone completely: the running flag, control, bus and lock are given
  // back, while run_dir and the notes keep the new run's values.
  const SessionState after = state();
  EXPECT_FALSE(after.running);
  EXPECT_EQ(after.run_dir, run) << "the new run's folder and notes stay shown";
  EXPECT_EQ(after.notes.front(), "Tournament files: " + run.string());
  EXPECT_FALSE(control_held());
  EXPECT_FALSE(bus_held());
  EXPECT_TRUE(lock_output_dir(run).has_value());
  EXPECT_TRUE(wait_idle()) << "the bridge ended with the dropped tournament";
  // Counted after wait_idle, so that an event sent late by the bridge would be seen. A start that
  // failed sends no finish event; its error is start_run's result.
  EXPECT_EQ(app->count(kRunFinishedName), 0u);
}

TEST_F(StartTest, RefusalsBeforeTheClaimTouchNothing) {
  struct Case {
    const char* what;
    TournamentConfig config;
    // Only the beginning of the text is compared; what follows it is not checked here.
    std::string error_start;
  };
  // Both configurations get through config_from without trouble, so it is start_run's own checking
  // that refuses them and not the reader.
  TournamentConfig missing_engine = match(folder("missing"));
  missing_engine.engine[1].cmd = (folder("nowhere") / "engine").string();
  TournamentConfig lonely_human = config_from(
      "mode = \"human\"\nformat = \"swiss\"\npairing-system = \"fide-dutch-2026\"\ndutch-backend = "
      "\"builtin-preview\"\nrounds = 1\n"
      "[[player]]\nid = \"a\"\nname = \"Ann\"\n");
  lonely_human.output.dir = folder("human").string();
  const Case cases[] = {
      {"an engine that is not there", missing_engine, "[engine."},
      {"a human tournament of one player", lonely_human, "[config.invalid] tournament: "},
  };
  for (const Case& c : cases) {
    auto refused = start_run(session, app, c.config, false);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_TRUE(refused.error().starts_with(c.error_start)) << c.what << ": " << refused.error();
    EXPECT_FALSE(state().running) << c.what;
    // Both configurations set output.dir, so the dereference is valid. The folder must not exist,
    // because the checks come before any folder is made.
    EXPECT_FALSE(std::filesystem::exists(*c.config.output.dir)) << c.what;
  }
  EXPECT_TRUE(app->events().empty());
}

// Debian's Fair-Max speaks CECP without setboard: a start whose games begin
// from the positions of an EPD file is refused with that finding before the
// claim, where it would otherwise lose every game at its first move.
TEST_F(StartTest, AnEngineThatCannotStartFromAFenIsRefusedBeforeTheClaim) {
  const std::string fairymax = testing::installed_engine("fairymax");
  if (fairymax.empty()) GTEST_SKIP() << "fairymax is not installed";
  const std::filesystem::path epd = folder("openings") / "fens.epd";
  std::filesystem::create_directories(epd.parent_path());
  // This is the position after 1. e4 with Black to move. It differs from the standard start, so a
  // game from it needs an engine that can be given a position.
  testing::write_file(epd, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n");
  TournamentConfig config = config_from(
      run_config_text("format = \"match\"\ngames = 2",
                      {pellmora_entry("Alpha", 1),
                       fmt::format("[[engine]]\nname = \"Fairy-Max\"\ncmd = \"{}\"\nproto = \"cecp\"\n", fairymax)},
                      fmt::format("[openings]\nfile = \"{}\"\nformat = \"epd\"\n[output]\ndir = \"{}\"\n", epd.string(),
                                  folder("fairy").string())));
  auto refused = start_run(session, app, config, false);
  ASSERT_FALSE(refused);
  // The index counts from zero: engine[1] is the second engine, and Alpha at index 0 raises no
  // finding.
  EXPECT_TRUE(refused.error().starts_with("[engine.setboard_missing] engine[1].cmd: Fairy-Max speaks CECP"))
      << refused.error();
  EXPECT_FALSE(state().running);
  EXPECT_FALSE(std::filesystem::exists(folder("fairy")));
  EXPECT_TRUE(app->events().empty());
}

TEST(StartPiecesTest, OutputPathsAreCompletedAgainstTheRunFolder) {
  const std::filesystem::path run = "/runs/r1";
  // Covers four kinds of value: an unset pgn gets the default games.pgn in the run folder, a
  // relative path is joined to that folder, "-" passes through unchanged, and an absolute path is
  // kept.
  TournamentConfig engine_run;
  engine_run.output.epd = "results/games.epd";
  engine_run.output.jsonl = "-";
  engine_run.output.live_pgn = "/srv/live.pgn";
  complete_output_paths(engine_run, run);
  EXPECT_EQ(engine_run.output.pgn, "/runs/r1/games.pgn");
  EXPECT_EQ(engine_run.output.epd, "/runs/r1/results/games.epd");
  EXPECT_EQ(engine_run.output.jsonl, "-");
  EXPECT_EQ(engine_run.output.live_pgn, "/srv/live.pgn");

  TournamentConfig relative_pgn;
  relative_pgn.output.pgn = "results\\games.pgn";  // not absolute on Linux: a name like any other
  complete_output_paths(relative_pgn, run);
  EXPECT_EQ(relative_pgn.output.pgn, "/runs/r1/results\\games.pgn");

  // In human mode no default games.pgn is filled in, so an unset path stays unset.
  TournamentConfig human;
  human.mode = TournamentMode::Human;
  complete_output_paths(human, run);
  EXPECT_EQ(human.output.pgn, std::nullopt);
  EXPECT_EQ(human.output.epd, std::nullopt);
}

TEST(StartPiecesTest, StallThresholdIsTheLargestEngineBound) {
  struct Case {
    std::string engines;
    std::uint64_t threshold;
  };
  // The real pellmora path lets the preflight below resolve these engines; `keys` holds the
  // further lines of the engine's table.
  const auto engine = [](std::string_view name, std::string_view keys) {
    return fmt::format("[[engine]]\nname = \"{}\"\ncmd = \"{}\"\n{}\n", name, testing::pellmora_path(), keys);
  };
  // The largest bound among the engines counts. In the second case A gives 10000 + 200 + 15000 =
  // 25200, so B's unlimited clock decides with 315000. In the third, B's shorter stall timeout
  // lowers only its own bound and A's 17000 stands. In the fourth, A's 60 s stage decides and the
  // increment of its other stage adds nothing, while B reaches only 5000 + 10000 + 15000 = 30000.
  const Case cases[] = {
      // 60 s + 0.6 s with the default stall timeout: 60000 + 1200 + 10000 + 5000.
      {engine("A", "tc = \"60+0.6\"") + engine("B", "tc = \"60+0.6\""), 76200},
      {engine("A", "tc = \"10+0.1\"") + engine("B", "tc = \"inf\"\ndepth = 3"), 300000 + 10000 + 5000},
      {engine("A", "st = 2") + engine("B", "st = 2\nstall-timeout = 1000"), 2000 + 10000 + 5000},
      {engine("A", "tc = \"40/60:20/30+0.5\"") + engine("B", "tc = \"5+5\""), 60000 + 10000 + 5000},
      // No engine resolves: the flat threshold, without the margin.
      {"", 300000},
  };
  for (const Case& c : cases) {
    const TournamentConfig config = config_from("format = \"match\"\n" + c.engines);
    EXPECT_EQ(stall_threshold_ms(config), c.threshold) << c.engines;
    // A start's way: over the engines its preflight resolved, the same bound.
    const PreflightRun preflight = preflight_run(config);
    // Takes the place of the engine list when the preflight gives none; an empty list leads to the
    // flat 300000.
    const std::vector<ResolvedEngine> none;
    EXPECT_EQ(new_run_health(config, preflight.engines ? *preflight.engines : none).stall_threshold, c.threshold)
        << c.engines;
  }
  // The time control is spoilt after parsing, so the engine exists but does not resolve. Left at
  // 1+0 it would give 1000 + 15000 = 16000; without it the flat threshold applies.
  TournamentConfig unresolved = config_from("format = \"match\"\n" + engine("A", "tc = \"1+0\""));
  unresolved.engine[0].tc = "not a time control";
  EXPECT_EQ(stall_threshold_ms(unresolved), 300000u);
  EXPECT_EQ(new_run_health(unresolved).stall_threshold, 300000u);
}

TEST(StartPiecesTest, NotesNameTheFolderTheRootTheArchiveAndThePrunedLogs) {
  OutputPreparation preparation;
  preparation.archived = "/runs/r1/events-20261214-141502.jsonl";
  preparation.pruned = {"/runs/r1/events-20261201-090000.jsonl", "/runs/r1/events-20261202-090000.jsonl"};
  // One byte below the size at which the note about archived logs appears, so the list expected
  // here ends with the pruned logs.
  preparation.remaining_bytes = 268435455;
  EXPECT_EQ(start_notes("/runs/r1", std::string(kAppDataRootNote), preparation),
            (std::vector<std::string>{"Tournament files: /runs/r1", std::string(kAppDataRootNote),
                                      "Archived the previous event log to events-20261214-141502.jsonl",
                                      "Pruned old log events-20261201-090000.jsonl",
                                      "Pruned old log events-20261202-090000.jsonl"}));
  // The reset clears the archive and the pruned logs, so only the size can add a note. 268435456
  // bytes is 256 * 1024 * 1024, about 0.27 GB and shown as 0.3; the limit itself already counts.
  preparation = OutputPreparation{};
  preparation.remaining_bytes = 268435456;
  EXPECT_EQ(start_notes("/runs/r1", std::nullopt, preparation),
            (std::vector<std::string>{"Tournament files: /runs/r1",
                                      "/runs/r1 holds 0.3 GB of archived event logs \u2014 set an output `keep-logs` "
                                      "limit or run `thandrosil prune`"}));
}

}  // namespace
}  // namespace thandrosil
