/*
 * Puts recorded runs on disk, opens them and checks what the session then shows. A run folder
 * holds a config.toml and an events.jsonl; a test writes both, either from a list of events or
 * through a real desk or a real run, and then calls open_recorded_run on the fixture's session.
 * The returned value carries the config, a status and a count of completed games, while the shared
 * state behind the session is read back through state() or take_shared_snapshot. An open replaces
 * that shared state, so figures to be compared with a reopened run have to be copied out
 * beforehand.
 */
#include "gui/session/open.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config_text.h"
#include "core/desk/human.h"
#include "core/desk/human_results.h"
#include "core/desk/human_rounds.h"
#include "core/events/run_dir.h"
#include "core/events/store.h"
#include "gui/session/snapshot.h"
#include "gui/session/start.h"
#include "tests/gui/session/run_support.h"
#include "tests/tournament/log_writing.h"

namespace thandrosil {
namespace {

using testing::config_from;
using testing::pellmora_entry;
using testing::run_config_text;

// Adds to the session fixture what the tests for opening share: a way to write a run folder
// without playing any games, and one start record for its log.
class OpenTest : public testing::SessionTest {
 protected:
  // Writes a complete run folder from given events and returns its path. The text in engine_keys
  // is appended right after Alpha's entry and before Beta's, so it extends Alpha's table alone.
  // The log holds exactly the events passed, in that order, which lets a caller leave out the
  // start or the finish to get a broken or an unfinished run.
  std::filesystem::path recorded_folder(std::string_view name, std::string_view engine_keys,
                                        const std::vector<Event>& events) {
    const std::filesystem::path run = folder(name);
    TournamentConfig config = config_from(
        run_config_text("format = \"match\"\ngames = 4",
                        {pellmora_entry("Alpha", 1) + std::string(engine_keys), pellmora_entry("Beta", 2)}));
    // Both outputs are given as paths under the run folder here. A test that needs relative ones
    // rewrites config.toml afterwards.
    config.output.dir = run.string();
    config.output.pgn = (run / "games.pgn").string();
    testing::write_event_log(run, events);
    testing::write_file(run / "config.toml", save_config_text(config).value());
    return run;
  }
  // The opening record of the handwritten logs. Its names match the two engines of the config that
  // recorded_folder writes.
  const TournamentStarted start_{"Recorded", {"Alpha", "Beta"}, 7, "match", 4};
};

// config.toml as `play` writes it: no `output.dir`, outputs relative to the folder.
TEST_F(OpenTest, AFolderWithoutOutputDirTakesItsOutputsInsideItself) {
  // The folder is first written with full paths, then its config is read back, stripped of
  // output.dir and given a relative PGN path. The open must therefore work out both from the
  // folder it was given: "out/games.pgn" becomes run/out/games.pgn.
  const std::filesystem::path run = recorded_folder("relative", "", {start_});
  TournamentConfig config = config_from(testing::read_file(run / "config.toml"));
  config.output.dir.reset();
  config.output.pgn = "out/games.pgn";
  testing::write_file(run / "config.toml", save_config_text(config).value());

  auto opened = open_recorded_run(session, run);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->config.output.dir, run.string());
  EXPECT_EQ(opened->config.output.pgn, (run / "out" / "games.pgn").string());
}

// The TournamentFinished record at the end of the log is what separates this run from the
// unfinished ones below: it supplies the stop cause and the standings.
TEST_F(OpenTest, AFinishedRunShowsItsEndReadOnly) {
  StandingRow alpha;
  alpha.rank = 1;
  alpha.name = "Alpha";
  alpha.points = 2;
  const std::filesystem::path run = recorded_folder(
      "finished", "",
      {start_, testing::started_game(1, "Alpha", "Beta"),
       testing::game_ended(1, "Alpha", "Beta", GameOutcome::WhiteWins), testing::started_game(2, "Beta", "Alpha"),
       testing::game_ended(2, "Beta", "Alpha", GameOutcome::BlackWins), TournamentFinished{{alpha}, "completed", {}}});
  // Slots as a finished run leaves them: an open empties them.
  *lock_slot(session.control) = new_control_handle();
  *lock_slot(session.event_bus) = make_event_bus(0);

  auto opened = open_recorded_run(session, run);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->status, "finished");
  EXPECT_EQ(opened->completed, 2u);
  EXPECT_EQ(opened->config.output.dir, run.string());

  const SessionState shown = state();
  EXPECT_FALSE(shown.running);
  EXPECT_TRUE(shown.finished);
  EXPECT_EQ(shown.stop_cause, "completed");
  EXPECT_EQ(shown.event_name, "Recorded");
  EXPECT_EQ(shown.completed, 2u);
  // Wins are counted from Alpha's side and not by colour: Alpha wins game 1 as White, and game 2
  // as Black against Beta.
  EXPECT_EQ(shown.wins, 2u);
  EXPECT_EQ(shown.recent.size(), 2u);
  // An ASSERT, because the next check indexes the first row and must not run on an empty list.
  ASSERT_EQ(shown.standings.size(), 1u);
  EXPECT_EQ(shown.standings[0].name, "Alpha");
  EXPECT_EQ(shown.run_dir, run);
  EXPECT_EQ(shown.notes.front(), "Opened recorded tournament from " + run.string());
  EXPECT_FALSE(shown.artifact_paths.empty());
  EXPECT_EQ(shown.run_health.stall_threshold, 60000u + 2000u + 10000u + 5000u);
  // Both slots were filled just before the open, so these checks fail if it leaves either of them
  // as it was.
  EXPECT_FALSE(control_held());
  EXPECT_FALSE(bus_held());
  // Read-only: no lock file, nothing written, nothing emitted.
  EXPECT_FALSE(std::filesystem::exists(run / "thandrosil.lock"));
  // The open changes the shared state without telling the emitter, so a caller has to fetch the
  // new state itself.
  EXPECT_TRUE(app->events().empty());
}

TEST_F(OpenTest, AnUnfinishedRunOpensAndCanBeResumedAfterwards) {
  // Three games start and end but no finish record follows, which makes the run "unfinished". Game
  // 2 ends as Voided, so the completed games are 1 and 3.
  const std::filesystem::path run = recorded_folder(
      "unfinished", "",
      {start_, testing::started_game(1, "Alpha", "Beta"), testing::game_ended(1, "Alpha", "Beta", GameOutcome::Draw),
       testing::started_game(2, "Beta", "Alpha"),
       testing::game_ended(2, "Beta", "Alpha", GameOutcome::Draw, TerminationReason::Voided),
       testing::started_game(3, "Alpha", "Beta"), testing::game_ended(3, "Alpha", "Beta", GameOutcome::WhiteWins)});
  // Kept to compare the log's text after the open: a resume carries on from this file, so looking
  // at the run must not change it.
  const std::string log_before = testing::read_file(run / "events.jsonl");

  auto opened = open_recorded_run(session, run);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->status, "unfinished");
  EXPECT_EQ(opened->completed, 2u) << "the voided game does not count";
  const SessionState shown = state();
  EXPECT_FALSE(shown.running);
  EXPECT_FALSE(shown.finished);
  EXPECT_EQ(testing::read_file(run / "events.jsonl"), log_before);
  // Taking the folder's lock works right after the open, which shows that the open does not hold
  // it. A resume in the same session would otherwise be shut out by the earlier look.
  EXPECT_TRUE(lock_output_dir(run).has_value());
}

TEST_F(OpenTest, ABlockingPreflightFindingDoesNotStopAnOpen) {
  const std::filesystem::path run = recorded_folder(
      "gone", "",
      {start_, testing::started_game(1, "Alpha", "Beta"), testing::game_ended(1, "Alpha", "Beta", GameOutcome::Draw)});
  TournamentConfig config = config_from(testing::read_file(run / "config.toml"));
  // Nothing creates an engine at this path, so the config names a program that could not be
  // launched. Replaying a log launches no engine, and an old run must stay readable after its
  // engines have moved or gone.
  config.engine[0].cmd = (folder("nowhere") / "engine").string();
  testing::write_file(run / "config.toml", save_config_text(config).value());
  auto opened = open_recorded_run(session, run);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->status, "unfinished");
}

TEST_F(OpenTest, AHumanTournamentShowsItsRoundAndCountsACorrectedBoardOnce) {
  // Four players make two boards in a round. This config is used twice: the desk runs from it, and
  // it is saved into the folder afterwards for the open to read.
  TournamentConfig config = config_from(
      "mode = \"human\"\nevent = \"Club Night\"\nformat = \"swiss\"\npairing-system = \"fide-dutch-2026\"\n"
      "dutch-backend = \"builtin-preview\"\nrounds = 2\ngames = 1\nrepeat = false\n"
      "[[player]]\nid = \"p1\"\nname = \"Ann\"\nrating = 2400\n[[player]]\nid = \"p2\"\nname = \"Bob\"\nrating = 2300\n"
      "[[player]]\nid = \"p3\"\nname = \"Cid\"\nrating = 2200\n[[player]]\nid = \"p4\"\nname = \"Dee\"\nrating = "
      "2100\n");
  const std::filesystem::path run = folder("club");
  config.output.dir = run.string();
  {
    // The desk's own calls write the log, as an arbiter's evening would.
    Result<HumanTournament> made = human_register_players(config);
    ASSERT_TRUE(made) << made.error().to_string();
    HumanTournament& desk = *made;
    // The store joins the desk's bus before the desk starts, so the start, the round and the
    // results all have a writer when they are sent.
    Result<EventStore> store = attach_event_store(*desk.bus, run, new_control_handle());
    ASSERT_TRUE(store) << store.error().to_string();
    desk.store_health = store->health();
    ASSERT_TRUE(human_start(desk));
    ASSERT_TRUE(human_generate_round(desk));
    ASSERT_TRUE(human_publish_round(desk));
    ASSERT_TRUE(human_record_result(desk, 1, HumanResultKind::WhiteWin, false, ""));
    ASSERT_TRUE(human_record_result(desk, 2, HumanResultKind::Draw, false, ""));
    // The second result for board 1 replaces the first and gives a reason. The log now holds three
    // results for two boards, so counting records would give 3 where the test expects 2.
    ASSERT_TRUE(human_record_result(desk, 1, HumanResultKind::BlackWin, false, "scoresheet misread"));
    // The order matters: closing the bus ends the store's input, and wait() then lets it finish
    // the file. Opening the folder earlier could replay a log that is still being written.
    close_event_bus(*desk.bus);
    ASSERT_TRUE(store->wait());
  }
  testing::write_file(run / "config.toml", save_config_text(config).value());

  auto opened = open_recorded_run(session, run);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->status, "unfinished");
  EXPECT_EQ(opened->completed, 2u) << "the corrected board counts once";
  const SessionState shown = state();
  EXPECT_FALSE(shown.running);
  EXPECT_FALSE(shown.finished);
  EXPECT_TRUE(shown.human_mode);
  EXPECT_EQ(shown.human_total_rounds, 2u);
  EXPECT_EQ(shown.completed, 2u);
  ASSERT_TRUE(shown.human_round.has_value());
  EXPECT_EQ(shown.human_round->round, 1u);
  EXPECT_TRUE(shown.human_round->published);
  ASSERT_EQ(shown.human_round->results.size(), 2u);
  // The later result for board 1 stands: a win for Black, not the win for White recorded first.
  EXPECT_EQ(shown.human_round->results[0].kind, HumanResultKind::BlackWin);
  EXPECT_EQ(shown.human_standings.size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(run / "thandrosil.lock"));
}

// The pentanomial counts are the SPRT's: a pair the games in flight at the
// verdict complete after it is counted as games, not as a pair, so a reopened
// run shows the verdict's counts and its statistics over them.
TEST_F(OpenTest, ARunReopenedAfterItsVerdictShowsTheVerdictsCounts) {
  using testing::game_ended;
  using testing::started_game;
  std::vector<Event> log{start_};
  // Odd games give Alpha White and even games give Beta White. A White win is thus Alpha's in
  // games 1 and 3 but Beta's in game 2, and Black's win in game 4 is Alpha's.
  const auto play = [&](std::uint64_t game, GameOutcome outcome) {
    const bool alpha_white = game % 2 == 1;
    log.push_back(started_game(game, alpha_white ? "Alpha" : "Beta", alpha_white ? "Beta" : "Alpha"));
    log.push_back(game_ended(game, alpha_white ? "Alpha" : "Beta", alpha_white ? "Beta" : "Alpha", outcome));
  };
  // Game 2 is still being played while 3 and 4 end, so pair 2 is complete before pair 1.
  play(1, GameOutcome::WhiteWins);
  play(3, GameOutcome::WhiteWins);
  play(4, GameOutcome::BlackWins);
  log.push_back(PairCompleted{2, "Alpha", "Beta", 2.0});
  // The ratio 1.5 has passed the upper bound 1.39 after three games, so the figures freeze here.
  log.push_back(SprtUpdate{1.5, -1.39, 1.39, 3});  // the verdict
  // Beta wins as White, so pair 1 comes to one win and one loss for Alpha, a score of 1.0.
  play(2, GameOutcome::WhiteWins);
  log.push_back(PairCompleted{1, "Alpha", "Beta", 1.0});  // played out after it
  const std::filesystem::path run = recorded_folder("verdict", "", log);

  ASSERT_TRUE(open_recorded_run(session, run)) << "opens";
  const StatusSnapshot shown = take_shared_snapshot(session);
  EXPECT_EQ(shown.completed, 4u);
  // Three wins and one loss: the game that ended after the verdict is still counted here.
  EXPECT_EQ(shown.wins + shown.losses, 4u);
  // The cells run from a pair score of 0 to 2 in steps of a half. Pair 2 scored 2.0 and lands in
  // the last cell; pair 1, with 1.0, would have raised the middle one.
  EXPECT_EQ(shown.pentanomial, (std::array<std::uint64_t, 5>{0, 0, 0, 0, 1}));
  ASSERT_TRUE(shown.sprt.has_value());
  EXPECT_EQ(shown.sprt->games, 3u);
  ASSERT_TRUE(shown.stats.has_value());
  EXPECT_EQ(shown.stats->pairs, 1u);
}

// A run that plays on past its verdict (four games at once) shows the same
// figures live at its end and reopened from its folder.
TEST_F(OpenTest, AVerdictsFiguresAreTheSameLiveAndReopened) {
  // An engine playing at random and loose error rates bring a verdict early: Wald's bounds for
  // alpha and beta of 0.2 are about -1.39 and 1.39. With four games at once, others can still be
  // in play at that moment.
  TournamentConfig config =
      config_from(run_config_text("format = \"match\"\nconcurrency = 4\nseed = 5\nmaxmoves = 60",
                                  {pellmora_entry("Sensible", 1), pellmora_entry("Random", 2, "\"--random\"")},
                                  "[sprt]\nelo0 = 0\nelo1 = 300\nalpha = 0.2\nbeta = 0.2\nmax-games = 400\n"));
  const std::filesystem::path run = folder("live");
  config.output.dir = run.string();
  auto started = start_run(session, app, std::move(config), false);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(app->wait_for(kRunFinishedName, 1, testing::kRunPatience));
  // Waits for the session to be idle as well as for the finished event, so that the snapshot shows
  // settled figures and the open below meets no active run.
  ASSERT_TRUE(wait_idle());
  const StatusSnapshot live = take_shared_snapshot(session);
  ASSERT_TRUE(live.finished);
  // Either verdict will do. The check rules out a run that stopped for another reason, such as
  // reaching max-games, which would not test the frozen figures.
  ASSERT_TRUE(live.stop_cause == "sprt-h1" || live.stop_cause == "sprt-h0") << *live.stop_cause;

  ASSERT_TRUE(open_recorded_run(session, run)) << "opens";
  const StatusSnapshot reopened = take_shared_snapshot(session);
  EXPECT_EQ(reopened.completed, live.completed);
  EXPECT_EQ(reopened.wins, live.wins);
  EXPECT_EQ(reopened.losses, live.losses);
  EXPECT_EQ(reopened.draws, live.draws);
  EXPECT_EQ(reopened.pentanomial, live.pentanomial);
  EXPECT_EQ(reopened.sprt, live.sprt);
  EXPECT_EQ(reopened.stats, live.stats);
  EXPECT_EQ(reopened.stop_cause, live.stop_cause);
}

TEST_F(OpenTest, RefusalsLeaveTheSessionIdle) {
  // Three folders that fail at different points: a log without its start record, a missing config,
  // and a log with a line that cannot be parsed.
  const std::filesystem::path no_start = recorded_folder(
      "no-start", "",
      {testing::started_game(1, "Alpha", "Beta"), testing::game_ended(1, "Alpha", "Beta", GameOutcome::Draw)});
  const std::filesystem::path no_config = recorded_folder("no-config", "", {start_});
  std::filesystem::remove(no_config / "config.toml");
  const std::filesystem::path broken = recorded_folder("broken", "", {start_});
  // Another line follows the bad one, so it cannot pass for a last line cut off in the middle of a
  // write.
  testing::write_file(broken / "events.jsonl", testing::read_file(broken / "events.jsonl") + "not json\n{}\n");
  // A mark in the shared state. If a refused open cleared or replaced the state, or added a note
  // of its own, this list would differ.
  lock_slot(session.state)->notes = {"before"};
  struct Case {
    std::filesystem::path run;
    std::string error;
  };
  const Case cases[] = {
      {no_start, "event log has no tournament_started record"},
      {no_config, fmt::format("loading {}: io error: ", (no_config / "config.toml").string())},
      {broken, fmt::format("replaying {}: log error: ", broken.string())},
  };
  // The cases share one session, so each refusal must also leave it fit for the next attempt.
  // Errors are compared by their beginning, since what follows can be wording from the system or
  // the parser.
  for (const Case& c : cases) {
    auto refused = open_recorded_run(session, c.run);
    ASSERT_FALSE(refused) << c.run;
    EXPECT_TRUE(refused.error().starts_with(c.error)) << refused.error();
    EXPECT_FALSE(state().running);
    EXPECT_EQ(state().notes, std::vector<std::string>{"before"}) << "the state is as it was";
  }
}

}  // namespace
}  // namespace thandrosil
