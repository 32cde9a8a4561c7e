/*
 * Exercises a human-run tournament through the session's desk calls, from the start over the
 * rounds to the finish, the report and a resume. The tests act on one shared session whose slots
 * hold the model, its event bus, the log writer and the folder lock, and then compare three views
 * of the same run: the state shown, the events that reached the interface and the lines of
 * events.jsonl. A round must be generated, published and fully recorded before the next one, and
 * helpers in the fixture keep that order. Failure tests plant a broken program, thread, sink or
 * disk and check that slots, folder and log are left as a refusal should leave them.
 */
#include "gui/session/human_bridge.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config_text.h"
#include "core/desk/human_replay.h"
#include "core/desk/human_results.h"
#include "core/desk/human_rounds.h"
#include "core/desk/human_standings.h"
#include "core/events/replay.h"
#include "core/platform/process.h"
#include "gui/session/open.h"
#include "gui/session/resume.h"
#include "gui/session/snapshot.h"
#include "gui/session/start.h"
#include "tests/gui/session/run_support.h"
#include "tests/pairing/real_bbp.h"
#include "tests/support/small_disk.h"

namespace thandrosil {
namespace {

using testing::config_from;
using testing::records_of;

// Ends in a newline because it is pasted into the config text directly in front of the first
// player table.
constexpr std::string_view kBuiltin = "dutch-backend = \"builtin-preview\"\n";

// Four players "p1".."p4", seeded in that order.
std::string human_config_text(std::uint32_t rounds, std::string_view backend) {
  // The backend lines come last here, still before the first [[player]] header; a key written
  // after that header would belong to the player and not to the tournament.
  std::string text = fmt::format(
      "mode = \"human\"\nevent = \"Club Night\"\nformat = \"swiss\"\npairing-system = \"fide-dutch-2026\"\n"
      "rounds = {}\ngames = 1\nrepeat = false\n{}",
      rounds, backend);
  const char* names[] = {"Ann", "Bob", "Cid", "Dee"};
  // Ratings fall by 100 per player, so i = 0 gives p1 Ann with 2400 and i = 3 gives p4 Dee with
  // 2100. The strict order makes the seeding unambiguous.
  for (int i = 0; i < 4; ++i) {
    text += fmt::format("[[player]]\nid = \"p{}\"\nname = \"{}\"\nrating = {}\n", i + 1, names[i], 2400 - 100 * i);
  }
  return text;
}

// The text of a refusal, or "ok".
template <typename T>
std::string outcome(const TextResult<T>& answer) {
  // Uses only the success test and the error text, so it serves results with a value and
  // TextResult<void> alike, and refusals of different calls can be compared as plain strings.
  return answer ? "ok" : answer.error();
}

// Refuses every write of the record numbered `fail_at`.
class FailingSink final : public EventSink {
 public:
  // Takes over the opened file. Records are numbered from 0, so a fail_at of 0 refuses the very
  // first record of a run.
  FailingSink(platform::File file, std::uint64_t fail_at) : file_(std::move(file)), fail_at_(fail_at) {}
  Result<> write_event_line(std::uint64_t seq, std::string_view line) override {
    if (seq == fail_at_) return fail(IoError::with_message(IoKind::Other, "device gone"));
    return file_.write_event_line(seq, line);
  }
  // Flush and sync go through to the real file, so the one failure this sink adds is the refused
  // write.
  Result<> flush_event_sink() override { return file_.flush_event_sink(); }
  Result<> sync_event_sink() override { return file_.sync_event_sink(); }

 private:
  FileSink file_;
  const std::uint64_t fail_at_;
};

// The crash test's child (tests/gui/session/fakes/human_desk.cc), killed once
// it has entered its result.
class DeskProcess {
 public:
  // The shell is there for the redirection: standard output and error are both appended to
  // `output`, which the test polls. With exec the shell is replaced by the desk, so the spawned
  // process is the desk itself and not a shell waiting for it.
  DeskProcess(const std::filesystem::path& config, const std::filesystem::path& output) {
    const std::string command = fmt::format("exec '{}' '{}' >>'{}' 2>&1", testing::built_program("human_desk"),
                                            config.string(), output.string());
    auto spawned = platform::spawn_child({"/bin/sh", {"-c", command}, {}, std::nullopt, true});
    EXPECT_TRUE(spawned.has_value()) << (spawned ? "" : spawned.error().to_string());
    if (spawned) process_ = std::move(spawned->process);
  }
  // Also covers a test that returns early from a failed assertion, so no desk outlives its test
  // and keeps writing into the run folder.
  ~DeskProcess() { process_.kill_group_and_reap(); }
  bool running() { return process_.is_running(); }
  void kill() { process_.kill_group_and_reap(); }

 private:
  platform::ChildProcess process_;
};

// Adds the human desk to the session fixture: building a run's config, reading the model under its
// slot, recording and advancing rounds with their checks, and putting an unfinished run away at
// the end of a test.
class HumanBridgeTest : public testing::SessionTest {
 protected:
  // Runs before the base fixture is destroyed, while the session and its slots still exist.
  ~HumanBridgeTest() override { close_open_run(); }

  // The folder is named after the run, so runs with different names in one test do not share a log
  // or a lock.
  TournamentConfig human_run(std::string_view name, std::uint32_t rounds = 3,
                             std::string_view backend = kBuiltin) const {
    TournamentConfig config = config_from(human_config_text(rounds, backend));
    config.output.dir = folder(name).string();
    return config;
  }

  // Leaves a run the test did not finish as a closed program would: its bus
  // closed (the bridge ends), its writer drained, its folder unlocked.
  void close_open_run() {
    // The model is moved out so that its bus can be closed without holding the slot. Moving from
    // an optional leaves it engaged with a moved-from value, which is why the slot is reset
    // separately on the next line.
    std::optional<HumanTournament> model = std::move(*lock_slot(session.human_tournament));
    lock_slot(session.human_tournament)->reset();
    // A run that was finished or never started has left the slot empty, and then there is no bus
    // to close here.
    if (model) close_event_bus(*model->bus);
    // The writer ends when its bus is closed, so waiting before the close above would hang. The
    // slot's guard lives as long as this if statement and is gone when the next line takes the
    // same slot again.
    if (auto log = lock_slot(session.human_log); log->has_value()) (void)(*log)->wait();
    lock_slot(session.human_log)->reset();
    // Released after the writer has drained, so nothing is still being appended once another
    // holder can take the folder.
    lock_slot(session.human_directory_lock)->reset();
    lock_slot(session.event_bus)->reset();
    lock_slot(session.state)->running = false;
  }

  // What the model in the session's slot says, read under the slot.
  template <typename Read>
  auto from_model(Read read) const {
    // The guard is held until the return, so `read` sees a model nobody else is changing. The
    // plain auto return type hands back a copy, which stays valid after the slot is released.
    auto human = lock_slot(session.human_tournament);
    EXPECT_TRUE(human->has_value());
    return read(**human);
  }

  bool human_slots_empty() const {
    return !lock_slot(session.human_tournament)->has_value() && !lock_slot(session.human_log)->has_value() &&
           !lock_slot(session.human_directory_lock)->has_value();
  }

  // Whether another holder is refused the folder's lock.
  static bool folder_locked(const std::filesystem::path& run) { return !lock_output_dir(run).has_value(); }

  static std::size_t log_lines(const std::filesystem::path& run) {
    return testing::read_lines(run / "events.jsonl").size();
  }

  void record(std::uint32_t board, HumanResultKind kind, std::optional<std::string> reason = std::nullopt) {
    // The assertion leaves only this helper when it fails; the calling test goes on with the
    // failure noted.
    auto view = record_board_result(session, board, kind, false, std::move(reason));
    ASSERT_TRUE(view) << view.error();
  }

  // Generates and publishes the next round; answers its view.
  HumanRoundView next_round(std::uint32_t expected_round) {
    // Uses EXPECT and an empty view on failure because ASSERT cannot be used in a function that
    // returns a value. A caller therefore sees round 0 or no pairings and fails at its own checks.
    auto generated = generate_next_round(session);
    EXPECT_TRUE(generated) << generated.error();
    if (!generated) return {};
    EXPECT_EQ(generated->round, expected_round);
    EXPECT_FALSE(generated->published);
    // The generated round must already be shown in the state while it is still unpublished, as the
    // arbiter looks at the pairings before publishing.
    EXPECT_EQ(state().human_round, *generated);
    auto published = publish_open_round(session);
    EXPECT_TRUE(published) << published.error();
    if (!published) return {};
    EXPECT_TRUE(published->published);
    return *published;
  }

  // Four players over three rounds through the session: every board of
  // round 1, a correction in round 2, a player taking a half-point bye in
  // round 3, the TRF export, the finish. `config` names the run folder.
  void play_whole_swiss(const TournamentConfig& config) {
    const std::filesystem::path run = *config.output.dir;
    auto started = start_run(session, app, config, false);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, run.string());
    {
      // state() is copied once, so the checks below look at one moment and not at a state that may
      // change between them.
      const SessionState shown = state();
      EXPECT_TRUE(shown.running);
      EXPECT_TRUE(shown.human_mode);
      EXPECT_EQ(shown.human_total_rounds, 3u);
      EXPECT_EQ(shown.run_dir, run);
      ASSERT_FALSE(shown.notes.empty());
      EXPECT_EQ(shown.notes.front(), fmt::format("Tournament files: {}", run.string()));
      // Starting pairs nobody: there is no round yet, but the standings already list the four
      // players in seed order, with Ann first.
      EXPECT_FALSE(shown.human_round.has_value());
      ASSERT_EQ(shown.human_standings.size(), 4u);
      EXPECT_EQ(shown.human_standings[0].name, "Ann");
      EXPECT_EQ(shown.completed, 0u);
    }
    EXPECT_FALSE(control_held()) << "a human run steers nothing through the control slot";
    EXPECT_TRUE(bus_held());
    EXPECT_TRUE(folder_locked(run));
    EXPECT_TRUE(std::filesystem::exists(run / "config.toml"));

    // Round 1: every board.
    HumanRoundView round = next_round(1);
    ASSERT_EQ(round.pairings.size(), 2u);
    record(1, HumanResultKind::WhiteWin);
    auto second = record_board_result(session, 2, HumanResultKind::Draw, false, std::nullopt);
    ASSERT_TRUE(second) << second.error();
    // The returned view holds the whole round so far, so after board 2 it contains both results.
    EXPECT_EQ(second->results.size(), 2u);
    EXPECT_EQ(state().completed, 2u);

    // Round 2, and a correction of board 1.
    round = next_round(2);
    ASSERT_EQ(round.pairings.size(), 2u);
    record(1, HumanResultKind::BlackWin);
    record(2, HumanResultKind::WhiteWin);
    auto corrected = record_board_result(session, 1, HumanResultKind::Draw, false, "scoresheet misread");
    ASSERT_TRUE(corrected) << corrected.error();
    // A correction replaces the board's entry and raises its revision from 1 to 2. The list keeps
    // two results, not three, and the reason is stored with the entry.
    ASSERT_EQ(corrected->results.size(), 2u);
    EXPECT_EQ(corrected->results[0].kind, HumanResultKind::Draw);
    EXPECT_EQ(corrected->results[0].revision, 2u);
    EXPECT_EQ(corrected->results[0].reason, "scoresheet misread");
    EXPECT_EQ(state().human_round, *corrected);
    EXPECT_EQ(state().completed, 4u) << "a correction is no new game";

    // Round 3 without Dee, who asked for a half-point bye.
    ASSERT_TRUE(set_player_availability(session, "p4", Availability::HalfPointBye));
    const SessionState asked = state();
    for (const HumanStandingView& row : asked.human_standings) {
      if (row.id == "p4") {
        EXPECT_EQ(row.availability, Availability::HalfPointBye);
      }
    }
    round = next_round(3);
    // With Dee away three players remain, which makes one board and one player left over. That
    // player gets the pairing bye, and it must not be Dee, who already has the requested one.
    ASSERT_EQ(round.pairings.size(), 1u);
    ASSERT_TRUE(round.pairing_bye.has_value());
    EXPECT_NE(*round.pairing_bye, "p4");
    record(1, HumanResultKind::WhiteWin);
    // Two games each in rounds 1 and 2 and one in round 3 make 2 + 2 + 1 = 5.
    EXPECT_EQ(state().completed, 5u) << "byes are no games";

    // The TRF export is the model's own text.
    const std::filesystem::path trf = folder("club.trf");
    ASSERT_TRUE(export_trf_file(session, trf.string()));
    EXPECT_EQ(testing::read_file(trf),
              from_model([](const HumanTournament& model) { return human_export_trf(model); }));

    // Once every record reached the interface (each as its log line), the
    // state shows the model's standings, no record counted twice.
    const std::vector<std::string> lines = testing::read_lines(run / "events.jsonl");
    ASSERT_TRUE(wait_run_events(lines.size()));
    // Compares text and order, so a record that was lost, sent twice or overtaken by another on
    // its way to the interface fails here.
    EXPECT_EQ(run_event_payloads(), lines);
    // Taken before the finish, which empties the slot; the same value is then compared with the
    // state, the final snapshot and the standings replayed from the log.
    const std::vector<HumanStandingView> standings =
        from_model([](const HumanTournament& model) { return human_standings(model); });
    EXPECT_EQ(state().human_standings, standings);

    // The finish.
    ASSERT_TRUE(finish_human_run(session, app));
    const StatusSnapshot done = take_snapshot(session, std::nullopt);
    EXPECT_FALSE(done.running);
    EXPECT_TRUE(done.finished);
    EXPECT_EQ(done.stop_cause, "completed");
    EXPECT_EQ(done.throughput_state, "finished");
    EXPECT_EQ(done.completed, 5u);
    EXPECT_EQ(done.human_standings, standings);
    // The last round stays on show after the finish, although the model that produced it has left
    // its slot.
    ASSERT_TRUE(done.human_round.has_value());
    EXPECT_EQ(done.human_round->round, 3u);
    EXPECT_TRUE(human_slots_empty());
    EXPECT_FALSE(bus_held());
    EXPECT_FALSE(folder_locked(run)) << "another process may take the folder at once";
    const std::vector<std::string> final_lines = testing::read_lines(run / "events.jsonl");
    // Finishing appends exactly one record, the tournament_finished line checked next.
    ASSERT_EQ(final_lines.size(), lines.size() + 1);
    EXPECT_NE(final_lines.back().find("\"type\":\"tournament_finished\""), std::string::npos);
    ASSERT_TRUE(wait_run_events(final_lines.size()));
    EXPECT_EQ(run_event_payloads(), final_lines);
    EXPECT_TRUE(wait_idle()) << "the bridge ended with the closed bus";

    // The log rebuilds the finished tournament.
    Result<HumanTournament> rebuilt = human_replay(config_from(testing::read_file(run / "config.toml")), log_of(run));
    // Reads the config written into the run folder instead of using the one in memory, so this
    // shows that the two files in the folder are enough to rebuild the tournament.
    ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
    EXPECT_TRUE(rebuilt->finished);
    EXPECT_EQ(human_standings(*rebuilt), standings);
  }
};

TEST_F(HumanBridgeTest, AWholeSwissWithTheBuiltInSolver) { play_whole_swiss(human_run("club")); }

TEST_F(HumanBridgeTest, AWholeSwissWithTheExternalPairingProgram) {
  REQUIRE_REAL_BBP(program);
  play_whole_swiss(
      human_run("club-bbp", 3, fmt::format("dutch-backend = \"bbp-pairings\"\npairing-engine = \"{}\"\n", program)));
}

TEST_F(HumanBridgeTest, EveryDeskOperationNeedsAnOpenHumanRun) {
  // Kept as closures so that the same calls can be made twice, before any run and after a finish.
  // Each runs when it is invoked, against the session as it is then.
  const std::vector<std::pair<const char*, std::function<std::string()>>> operations = {
      {"generate", [&] { return outcome(generate_next_round(session)); }},
      {"publish", [&] { return outcome(publish_open_round(session)); }},
      {"record", [&] { return outcome(record_board_result(session, 1, HumanResultKind::Draw, false, "r")); }},
      {"availability", [&] { return outcome(set_player_availability(session, "p1", Availability::Withdrawn)); }},
      {"finish", [&] { return outcome(finish_human_run(session, app)); }},
      {"export", [&] { return outcome(export_trf_file(session, folder("x.trf").string())); }},
  };
  const auto all_refused = [&](const char* when, bool export_too) {
    for (const auto& [name, operation] : operations) {
      // The name is a char pointer; wrapping it in a string_view compares the text, where a bare
      // == with a literal would compare addresses.
      if (!export_too && std::string_view(name) == "export") continue;
      EXPECT_EQ(operation(), "no human tournament is running") << name << " " << when;
    }
  };
  all_refused("before any run", true);
  // The refusal comes before the target is opened, so a refused export leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(folder("x.trf")));

  // After a finish the state keeps the end to show, and the desk is closed.
  const TournamentConfig config = human_run("short", 1);
  ASSERT_TRUE(start_run(session, app, config, false));
  next_round(1);
  record(1, HumanResultKind::WhiteWin);
  record(2, HumanResultKind::BlackWin);
  ASSERT_TRUE(finish_human_run(session, app));
  // The report still goes out after the finish (below).
  all_refused("after the finish", false);
  EXPECT_TRUE(state().finished);
  EXPECT_EQ(state().completed, 2u);
}

// The arbiter sends the report after the last round: the finished run's TRF
// comes from its log, also once the run is opened again from its folder, and
// the interface hears of the finish as of an engine run's.
TEST_F(HumanBridgeTest, AFinishedRunExportsItsReportFromItsLogAndAnnouncesTheEnd) {
  const TournamentConfig config = human_run("report", 1);
  const std::filesystem::path run = *config.output.dir;
  ASSERT_TRUE(start_run(session, app, config, false));
  next_round(1);
  record(1, HumanResultKind::WhiteWin);
  record(2, HumanResultKind::Draw);
  // The model's own text has to be taken now, as the finish empties the slot. The two exports
  // below must match it byte for byte.
  const std::string before_finish = from_model([](const HumanTournament& model) { return human_export_trf(model); });
  ASSERT_TRUE(finish_human_run(session, app));
  ASSERT_TRUE(wait_finished());

  const std::filesystem::path trf = folder("after-finish.trf");
  auto exported = export_trf_file(session, trf.string());
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(testing::read_file(trf), before_finish);
  const std::filesystem::path nowhere = folder("no-such-folder") / "t.trf";
  // rfind with position 0 tests for a prefix: it gives 0 only if the text starts with it. The
  // system's own reason after the colon is left unchecked.
  EXPECT_EQ(outcome(export_trf_file(session, nowhere.string())).rfind("writing " + nowhere.string() + ": ", 0), 0u);

  // Lets the finished run's bridge end before the folder is opened, so a late event cannot mix
  // with the opened run.
  ASSERT_TRUE(wait_idle());
  auto opened = open_recorded_run(session, run);
  ASSERT_TRUE(opened) << opened.error();
  const std::filesystem::path reopened = folder("opened.trf");
  exported = export_trf_file(session, reopened.string());
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(testing::read_file(reopened), before_finish);
  // The single announcement is the one from the finish above; opening must not raise the count to
  // 2.
  EXPECT_EQ(app->count(kRunFinishedName), 1u) << "opening a run announces nothing";
}

// A full disk refuses the report: a file there keeps its old bytes, and a
// file that was not there is not left behind empty.
TEST_F(HumanBridgeTest, AReportOnAFullDiskLeavesTheOldFileWholeAndMakesNoEmptyFile) {
  testing::SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here (needs root)";
  TournamentConfig config = human_run("full-disk", 1);
  // Longer than the pages emptying the old file would free.
  config.event = std::string(5 * 4096, 'E');
  ASSERT_TRUE(start_run(session, app, config, false));
  next_round(1);
  const std::filesystem::path old_file = disk / "report.trf";
  // Only 20 bytes, against 5 * 4096 = 20480 bytes in the event name alone, so overwriting in place
  // could not fit the new report.
  const std::string old_text = "012 An older report\n";
  testing::write_file(old_file, old_text);
  // Filled only after the old report exists, as there would be no room to write it afterwards.
  ASSERT_TRUE(disk.fill());
  // One path exists and one does not; both must give the same refusal, where 28 is the Linux
  // number for a full device.
  for (const std::filesystem::path& path : {old_file, disk / "new.trf"}) {
    EXPECT_EQ(outcome(export_trf_file(session, path.string())),
              "writing " + path.string() + ": No space left on device (os error 28)");
  }
  EXPECT_EQ(testing::read_file(old_file), old_text);
  EXPECT_FALSE(std::filesystem::exists(disk / "new.trf"));
  // Counting the entries also catches a temporary file left under a name the test does not know.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(disk.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "the filler and the old report, no temporary file";
}

TEST_F(HumanBridgeTest, TheModelsRefusalsChangeNothing) {
  const TournamentConfig config = human_run("refusals", 1);
  const std::filesystem::path run = *config.output.dir;
  ASSERT_TRUE(start_run(session, app, config, false));
  // One step of a script. The steps run in order on one run, and those answering "ok" move it on
  // to the stage that the next refusals need.
  struct Step {
    const char* what;
    std::function<std::string()> call;
    std::string answer;  // "ok", or the refusal
  };
  const auto generate = [&] { return outcome(generate_next_round(session)); };
  const auto publish = [&] { return outcome(publish_open_round(session)); };
  const auto result = [&](std::uint32_t board, std::optional<std::string> reason = std::nullopt) {
    // The board and the reason are captured by value because they are parameters of the outer
    // lambda and are gone when the inner one is called.
    return [&, board, reason] {
      return outcome(record_board_result(session, board, HumanResultKind::Draw, false, reason));
    };
  };
  const auto available = [&](std::string id) {
    return [&, id] { return outcome(set_player_availability(session, id, Availability::ZeroPointBye)); };
  };
  const auto finish = [&] { return outcome(finish_human_run(session, app)); };
  // With one round and four players, boards 1 and 2 exist and board 9 does not. Once board 1 has a
  // result, another entry for it is a correction, so blank or empty reasons are refused. Board 2
  // completes the round, which lets the last two steps get past the open-round checks to the
  // unknown player and the missing next round.
  const std::vector<Step> steps = {
      {"finish before a round", finish, "config error: no round has been played"},
      {"publish before generate", publish, "config error: generate a round first"},
      {"result before generate", result(1), "config error: no generated round"},
      {"generate", generate, "ok"},
      {"result before publish", result(1), "config error: publish the round before entering results"},
      {"availability within a round", available("p1"),
       "config error: availability can change only between completed rounds"},
      {"publish", publish, "ok"},
      {"generate within a round", generate, "config error: complete every result before generating the next round"},
      {"unknown board", result(9), "config error: unknown board 9"},
      {"finish within a round", finish, "config error: finish only after every declared round is complete"},
      {"result", result(1), "ok"},
      {"blank correction", result(1, " \t"), "config error: a correction requires an audit reason"},
      {"empty correction", result(1, ""), "config error: a correction requires an audit reason"},
      {"result", result(2), "ok"},
      {"unknown player", available("zz"), "config error: unknown player 'zz'"},
      {"generate past the last round", generate, "config error: all declared rounds are complete"},
  };
  for (const Step& step : steps) {
    const SessionState before = state();
    const std::size_t lines = log_lines(run);
    EXPECT_EQ(step.call(), step.answer) << step.what;
    // Accepted steps are meant to change the state and the log, so the comparison below applies to
    // refusals only.
    if (step.answer == "ok") continue;
    const SessionState after = state();
    EXPECT_EQ(after.human_round, before.human_round) << step.what;
    EXPECT_EQ(after.human_standings, before.human_standings) << step.what;
    EXPECT_EQ(after.completed, before.completed) << step.what;
    EXPECT_TRUE(after.running) << step.what;
    EXPECT_EQ(log_lines(run), lines) << step.what << ": nothing logged";
  }
}

TEST_F(HumanBridgeTest, AFailedStartGivesTheFolderBack) {
  // A program in the pairing program's place that does not identify itself.
  const std::filesystem::path impostor = folder("impostor");
  // A runnable script that exits normally, so it is the wrong identification that fails the probe
  // and not a failure to start the program.
  testing::write_file(impostor, "#!/bin/sh\necho something else\n");
  std::filesystem::permissions(impostor, std::filesystem::perms::owner_all);
  StartHooks no_thread;
  // Stands in for creating the store's thread and returns an error, so the start fails before the
  // new run is shown.
  no_thread.store.start_thread = [](std::function<void()>) -> Result<std::thread> {
    return fail(IoError::with_message(IoKind::Other, "no threads left"));
  };
  StartHooks dead_device;
  dead_device.store.make_sink = [](platform::File file) -> std::unique_ptr<EventSink> {
    // The store opens normally but the first record is refused, which moves the failure to the
    // model's start, after the state has been replaced.
    return std::make_unique<FailingSink>(std::move(file), 0);
  };
  struct Case {
    const char* what;
    TournamentConfig config;
    StartHooks hooks;
    std::string error_start;
    bool state_replaced;  // the model's start failed after the new run was shown
  };
  const Case cases[] = {
      {"the pairing program's probe",
       human_run("probe", 3,
                 fmt::format("dutch-backend = \"bbp-pairings\"\npairing-engine = \"{}\"\n", impostor.string())),
       {},
       fmt::format("config error: {} did not identify itself as BBP Pairings", impostor.string()),
       false},
      {"the event store", human_run("store"), no_thread, "io error: no threads left", false},
      {"the model's start", human_run("device"), dead_device, "log error: event-store failure at ", true},
  };
  for (const Case& c : cases) {
    // A marker: it survives if the start failed before replacing the state, and is gone if the new
    // run was already shown.
    lock_slot(session.state)->notes = {"before"};
    ::testing::internal::CaptureStderr();
    auto refused = start_run(session, app, c.config, false, c.hooks);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused) << c.what;
    EXPECT_TRUE(refused.error().starts_with(c.error_start)) << c.what << ": " << refused.error();
    const SessionState shown = state();
    EXPECT_FALSE(shown.running) << c.what;
    if (c.state_replaced) {
      EXPECT_EQ(shown.run_dir, std::filesystem::path(*c.config.output.dir)) << c.what;
      ASSERT_FALSE(shown.notes.empty());
      EXPECT_TRUE(shown.notes.front().starts_with("Tournament files: ")) << c.what;
    } else {
      EXPECT_EQ(shown.notes, std::vector<std::string>{"before"}) << c.what;
    }
    // The lock must be given back at whichever stage the start failed, or a second try in the same
    // folder would be refused.
    EXPECT_FALSE(folder_locked(*c.config.output.dir)) << c.what;
    EXPECT_TRUE(human_slots_empty()) << c.what;
    EXPECT_FALSE(bus_held()) << c.what;
    EXPECT_TRUE(wait_idle()) << c.what << ": the bridge ended with the dropped bus";
  }
  // The bridges were waited for in the loop, so no event can still be on its way when this is
  // checked.
  EXPECT_TRUE(app->events().empty()) << "nothing of a failed start reaches the interface";
}

TEST_F(HumanBridgeTest, ASecondStartIsRefusedWhileTheDeskIsOpen) {
  ASSERT_TRUE(start_run(session, app, human_run("first"), false));
  auto second = start_run(session, app, human_run("second"), false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "a tournament is already running");
  // Names the folder of the open run itself. The answer speaks of the running tournament and not
  // of a locked folder, so the session is checked before the folder's lock.
  auto resumed = resume_run(session, app, folder("first"));
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(), "a tournament is already running");
  EXPECT_TRUE(state().running);
  EXPECT_EQ(state().run_dir, folder("first"));
  EXPECT_TRUE(lock_slot(session.human_tournament)->has_value());
  EXPECT_TRUE(next_round(1).round == 1) << "the first run's desk still works";
}

TEST_F(HumanBridgeTest, FinishingDoesNotWaitOnACopyOfTheBus) {
  const TournamentConfig config = human_run("copy", 1);
  const std::filesystem::path run = *config.output.dir;
  ASSERT_TRUE(start_run(session, app, config, false));
  next_round(1);
  record(1, HumanResultKind::Draw);
  record(2, HumanResultKind::Draw);
  // Someone else still holds the bus when the desk finishes.
  const std::shared_ptr<EventBus> extra = *lock_slot(session.event_bus);
  ASSERT_NE(extra, nullptr);
  // Run on its own thread so that a finish that hangs can be noticed by the timeout below instead
  // of blocking the test.
  std::future<TextResult<void>> finished =
      std::async(std::launch::async, [&] { return finish_human_run(session, app); });
  if (finished.wait_for(testing::kPatience) != std::future_status::ready) {
    // The future from std::async waits in its destructor for the task to end, so returning from
    // here with the finish still blocked would hang the test instead of failing it.
    close_event_bus(*extra);  // let the finish end, so the test can report
    FAIL() << "the finish waited for the log writer of a bus it did not close";
  }
  ASSERT_TRUE(finished.get());
  EXPECT_FALSE(folder_locked(run));
  EXPECT_NE(testing::read_lines(run / "events.jsonl").back().find("\"type\":\"tournament_finished\""),
            std::string::npos);
  EXPECT_TRUE(wait_idle()) << "the bridge's subscription closed with the bus";
}

TEST_F(HumanBridgeTest, AStaleControlHandleIsDroppedAtAHumanStart) {
  *lock_slot(session.control) = new_control_handle();
  ASSERT_TRUE(start_run(session, app, human_run("stale"), false));
  EXPECT_FALSE(control_held()) << "an ended engine run's handle would take operator actions into this log";
}

// ---------------------------------------------------------------------------
// Resuming

TEST_F(HumanBridgeTest, AKilledDeskResumesInANewSessionAndNumbersOn) {
  TournamentConfig config = human_run("evening");
  const std::filesystem::path run = *config.output.dir;
  const std::filesystem::path config_file = folder("evening.toml");
  // The child reads its settings from this file, including the output folder, so that it writes
  // into the same run folder that is resumed below.
  testing::write_file(config_file, save_config_text(config).value());
  {
    DeskProcess desk(config_file, folder("desk.txt"));
    // Waits for the desk's own word that a result was recorded, or for its early end. The check
    // after this tells the two apart and prints the desk's output if it died.
    ASSERT_TRUE(testing::wait_until(
        [&] { return testing::read_file(folder("desk.txt")).find("recorded") != std::string::npos || !desk.running(); },
        testing::kRunPatience));
    ASSERT_TRUE(desk.running()) << testing::read_file(folder("desk.txt"));
    // Returns once the process has been reaped, so the log read next can no longer grow.
    desk.kill();
  }
  const std::vector<LoggedEvent> before = log_of(run);
  ASSERT_FALSE(before.empty());
  // The number the resumed desk has to continue from.
  const std::uint64_t last = before.back().seq;

  *lock_slot(session.control) = new_control_handle();  // an ended engine run's
  auto resumed = resume_run(session, app, run);
  ASSERT_TRUE(resumed) << resumed.error();
  // The desk entered one result before it was killed, and that is the one restored from the log.
  EXPECT_EQ(resumed->restored, 1u);
  EXPECT_EQ(resumed->config.output.dir, run.string());
  {
    const SessionState shown = state();
    EXPECT_TRUE(shown.running);
    EXPECT_FALSE(shown.finished);
    EXPECT_TRUE(shown.started);
    EXPECT_TRUE(shown.human_mode);
    EXPECT_EQ(shown.event_name, "Club Night");
    EXPECT_EQ(shown.human_total_rounds, 3u);
    EXPECT_EQ(shown.completed, 1u);
    EXPECT_EQ(shown.notes.front(), "Resuming human tournament: 1 result(s) restored from events.jsonl");
    ASSERT_TRUE(shown.human_round.has_value());
    EXPECT_EQ(shown.human_round->round, 1u);
    EXPECT_TRUE(shown.human_round->published);
    // Round 1 comes back as it was left: published, with one of its two boards still to be played.
    ASSERT_EQ(shown.human_round->results.size(), 1u);
    EXPECT_EQ(shown.human_round->results[0].kind, HumanResultKind::WhiteWin);
    EXPECT_EQ(shown.human_standings, from_model([](const HumanTournament& model) { return human_standings(model); }));
  }
  EXPECT_FALSE(control_held());
  EXPECT_TRUE(bus_held());
  EXPECT_TRUE(folder_locked(run));

  // The desk goes on where the killed one stopped; the new records follow the
  // log's last one, and only they reach the interface.
  record(2, HumanResultKind::Draw);
  // The restored records are not sent to the interface again, so the first event here is the
  // result just entered.
  ASSERT_TRUE(wait_run_events(1));
  ASSERT_EQ(run_event_payloads().size(), 1u);
  // The doubled brace is fmt's way to write a single one. If the killed desk's last record had
  // number 5, the new line would have to start with {"seq":6,.
  EXPECT_TRUE(run_event_payloads()[0].starts_with(fmt::format("{{\"seq\":{},", last + 1))) << run_event_payloads()[0];
  EXPECT_EQ(state().completed, 2u);
  next_round(2);
  record(1, HumanResultKind::WhiteWin);
  record(2, HumanResultKind::BlackWin);
  next_round(3);
  record(1, HumanResultKind::Draw);
  record(2, HumanResultKind::Draw);
  ASSERT_TRUE(finish_human_run(session, app));
  EXPECT_FALSE(folder_locked(run));

  const std::vector<LoggedEvent> after = log_of(run);  // contiguous, or the replay fails
  ASSERT_GT(after.size(), before.size());
  // Records are numbered from 0 without gaps, so a record's number is also its index, and last + 1
  // is the first one written after the resume.
  EXPECT_EQ(after[last + 1].seq, last + 1);
  EXPECT_TRUE(std::holds_alternative<HumanResultRecorded>(after[last + 1].event));
  EXPECT_EQ(records_of<TournamentStarted>(after).size(), 1u) << "a resumed desk does not start again";
  // The interface hears of the new records alone, which are the lines the log gained since the
  // kill.
  ASSERT_TRUE(wait_run_events(after.size() - before.size()));
}

TEST_F(HumanBridgeTest, ResumeRefusalsGiveTheClaimBack) {
  // A folder left as a desk leaves it, with what `write` did on its log.
  const auto desk_folder = [&](std::string_view name, const std::function<void(HumanTournament&)>& write) {
    TournamentConfig config = human_run(name, 1);
    const std::filesystem::path run = *config.output.dir;
    Result<HumanTournament> made = human_register_players(config);
    EXPECT_TRUE(made);
    Result<EventStore> store = attach_event_store(*made->bus, run, new_control_handle());
    EXPECT_TRUE(store);
    made->store_health = store->health();
    write(*made);
    close_event_bus(*made->bus);
    EXPECT_TRUE(store->wait());
    testing::write_file(run / "config.toml", save_config_text(config).value());
    return run;
  };
  const std::filesystem::path finished = desk_folder("finished", [](HumanTournament& desk) {
    ASSERT_TRUE(human_start(desk));
    ASSERT_TRUE(human_generate_round(desk));
    ASSERT_TRUE(human_publish_round(desk));
    ASSERT_TRUE(human_record_result(desk, 1, HumanResultKind::Draw, false, ""));
    ASSERT_TRUE(human_record_result(desk, 2, HumanResultKind::Draw, false, ""));
    ASSERT_TRUE(human_finish(desk));
  });
  // The log holds a record but not the start of a tournament, which sets it apart from an empty
  // log.
  const std::filesystem::path no_start = desk_folder("no-start", [](HumanTournament& desk) {
    emit_event(*desk.bus, OperatorAction{"pause", std::nullopt, std::nullopt, "operator"});
  });
  const auto started = [](HumanTournament& desk) { ASSERT_TRUE(human_start(desk)); };
  const std::filesystem::path unpairable = desk_folder("unpairable", started);
  // The log stays valid and only the config is changed, to name a pairing program that does not
  // exist, so the refusal comes from the program and not from the log.
  TournamentConfig missing_program = config_from(testing::read_file(unpairable / "config.toml"));
  missing_program.dutch_backend = DutchPairingBackend::BbpPairings;
  missing_program.pairing_engine = folder("nowhere").string();
  testing::write_file(unpairable / "config.toml", save_config_text(missing_program).value());
  const std::filesystem::path in_use = desk_folder("in-use", started);
  // Held by this variable to the end of the test, so the folder is still in use when its case
  // comes up.
  Result<OutputLock> other = lock_output_dir(in_use);
  ASSERT_TRUE(other);

  struct Case {
    std::filesystem::path run;
    std::string error_start;
  };
  const Case cases[] = {
      {finished, "this tournament already finished; nothing to resume"},
      {no_start, "config error: event log has no tournament_started record"},
      {unpairable, "[pairing.engine_missing] pairing-engine: "},
      {in_use, "another Thandrosil process (PID "},
  };
  for (const Case& c : cases) {
    *lock_slot(session.control) = new_control_handle();
    *lock_slot(session.event_bus) = make_event_bus(0);
    // Counted before the attempt, because a refused resume must leave the log untouched. The stale
    // control handle and bus set just above must be cleared even though the resume fails.
    const std::size_t lines = log_lines(c.run);
    auto refused = resume_run(session, app, c.run);
    ASSERT_FALSE(refused) << c.run;
    EXPECT_TRUE(refused.error().starts_with(c.error_start)) << c.run << ": " << refused.error();
    EXPECT_FALSE(state().running) << c.run;
    EXPECT_FALSE(control_held()) << c.run;
    EXPECT_FALSE(bus_held()) << c.run;
    EXPECT_TRUE(human_slots_empty()) << c.run;
    EXPECT_EQ(log_lines(c.run), lines) << c.run << ": nothing appended";
    // The in-use folder is skipped, since its lock is held by the test itself and not by the
    // refused resume.
    if (c.run != in_use) {
      EXPECT_FALSE(folder_locked(c.run)) << c.run;
    }
  }
  EXPECT_TRUE(wait_idle());
  EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace thandrosil
