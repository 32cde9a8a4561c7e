/*
 * Takes up recorded tournament folders again and checks the outcome on disk, in the session and in
 * what reaches the interface. One test kills a real runner in the middle of a match, resumes its
 * folder in this process and compares the log before and after. The refusal tests write a folder
 * by hand with recorded_folder, put a control and an event bus into the session with fill_slots,
 * and call resume_run. A refused resume must leave those slots empty, except where they belong to
 * a run that is already open.
 */
#include "gui/session/resume.h"

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config_text.h"
#include "core/events/run_dir.h"
#include "core/platform/process.h"
#include "gui/session/open.h"
#include "tests/gui/session/run_support.h"
#include "tests/tournament/log_writing.h"

namespace thandrosil {
namespace {

using testing::config_from;
using testing::pellmora_entry;
using testing::records_of;
using testing::run_config_text;

// The six games are relied on below: the killed run must end with 6 completed games, and the
// hand-written match start records carry the same 6. With one game at a time, games are still
// unplayed when the runner is killed after its second result.
constexpr std::string_view kMatchTop = "format = \"match\"\ngames = 6\nconcurrency = 1";

// The developer runner in a process of its own, to be killed mid-run or
// waited for.
class PlayProcess {
 public:
  // A failed spawn is reported with EXPECT, because a constructor cannot use the ASSERT macros,
  // which return from the function. process_ then stays default-constructed, and the other methods
  // still run on it.
  PlayProcess(const std::vector<std::string>& args, const std::filesystem::path& output) {
    // exec replaces the shell with the runner, so the exit code and the running check belong to
    // the runner itself. Each word stands in single quotes, so a path may hold spaces but no
    // single quote.
    std::string command = fmt::format("exec '{}'", testing::built_program("play"));
    for (const std::string& arg : args) command += fmt::format(" '{}'", arg);
    // Both output streams go to one file, in the order that sends stderr after stdout has been
    // redirected. The Swiss test compares that whole file with a single refusal line.
    command += fmt::format(" >>'{}' 2>&1", output.string());
    auto spawned = platform::spawn_child({"/bin/sh", {"-c", command}, {}, std::nullopt, true});
    EXPECT_TRUE(spawned.has_value()) << (spawned ? "" : spawned.error().to_string());
    if (spawned) process_ = std::move(spawned->process);
  }
  // Ends a runner that is still alive when a failed ASSERT leaves the test early. After an
  // explicit kill() this is the second call on the same process, so kill_group_and_reap has to
  // bear being repeated.
  ~PlayProcess() { process_.kill_group_and_reap(); }
  bool running() { return process_.is_running(); }
  void kill() { process_.kill_group_and_reap(); }
  // The exit code once it ended by itself within the patience of the tests.
  std::optional<int> wait() {
    // Running out of patience gives nullopt, which equals no exit code, so a hanging runner fails
    // the comparison in the test. The child itself lives on until the destructor.
    if (!process_.wait_for(testing::kRunPatience)) return std::nullopt;
    return process_.exit_code();
  }

 private:
  platform::ChildProcess process_;
};

// Counts by searching the raw text rather than parsing records, so a line that the runner is still
// writing causes no parse error. It depends on the log having no space after the colon of the type
// key.
std::size_t ended_lines(const std::filesystem::path& run) {
  std::size_t count = 0;
  for (const std::string& line : testing::read_lines(run / "events.jsonl")) {
    count += line.find("\"type\":\"game_ended\"") != std::string::npos ? 1 : 0;
  }
  return count;
}

class ResumeTest : public testing::SessionTest {
 protected:
  // A folder as a start leaves it: config.toml naming the folder, and a log.
  std::filesystem::path recorded_folder(std::string_view name, const std::vector<std::string>& engines,
                                        const std::vector<Event>& events, std::string_view top = kMatchTop) {
    // Engines and events are written without being compared with each other, so a test can pair a
    // log with a config that does not fit it, as the reordered case does.
    const std::filesystem::path run = folder(name);
    TournamentConfig config = config_from(run_config_text(top, engines));
    config.output.dir = run.string();
    config.output.pgn = (run / "games.pgn").string();
    testing::write_event_log(run, events);
    testing::write_file(run / "config.toml", *save_config_text(config));
    return run;
  }
  // Slots filled as a finished run leaves them, so a refusal shows it empties them.
  void fill_slots() {
    *lock_slot(session.control) = new_control_handle();
    *lock_slot(session.event_bus) = make_event_bus(0);
  }
  // The order matters: the start records below name Alpha before Beta, and a config listing them
  // the other way round is refused as a different engine list.
  const std::vector<std::string> engines_ = {pellmora_entry("Alpha", 1), pellmora_entry("Beta", 2)};
};

TEST_F(ResumeTest, AKilledRunResumesWithoutReplayingItsGamesAndNumbersOn) {
  const std::filesystem::path config_file = folder("match.toml");
  testing::write_file(
      config_file, run_config_text(kMatchTop, {pellmora_entry("Alpha", 1, "", 5), pellmora_entry("Beta", 2, "", 5)}));
  const std::filesystem::path run = folder("run");
  {
    PlayProcess play({config_file.string(), run.string()}, folder("play.txt"));
    // The wait also ends when the runner stops by itself, so a runner that fails at once does not
    // use up the whole patience. The next line then fails and shows its output.
    ASSERT_TRUE(testing::wait_until([&] { return ended_lines(run) >= 2 || !play.running(); }, testing::kRunPatience));
    ASSERT_TRUE(play.running()) << testing::read_file(folder("play.txt"));
    // The process is reaped before the log is read, so nothing appends to it between this reading
    // and the resume.
    play.kill();
  }
  const std::vector<LoggedEvent> before = log_of(run);
  ASSERT_FALSE(before.empty());
  // More games may have ended between the last poll and the kill, so the expectations use what the
  // log really holds and not the number 2.
  const std::uint64_t last = before.back().seq;
  std::set<std::uint64_t> recorded;
  for (const GameEnded& ended : records_of<GameEnded>(before)) recorded.insert(ended.game);
  ASSERT_GE(recorded.size(), 2u);

  auto resumed = resume_run(session, app, run);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed->restored, recorded.size());
  EXPECT_EQ(resumed->config.output.dir, run.string());
  // The state and the log are compared with their final values below, so the resumed games must be
  // over first.
  ASSERT_TRUE(wait_finished());

  const SessionState done = state();
  ASSERT_FALSE(done.notes.empty());
  EXPECT_EQ(done.notes.front(),
            fmt::format("Resuming: {} finished game(s) restored from events.jsonl", recorded.size()));
  EXPECT_TRUE(done.finished);
  EXPECT_EQ(done.stop_cause, "completed");
  EXPECT_EQ(done.completed, 6u) << "the recorded games through the intake, the others as they ended";

  // The log replays cleanly: numbered on from its last record, each game ended once.
  const std::vector<LoggedEvent> after = log_of(run);
  ASSERT_GT(after.size(), before.size());
  // Sequence numbers serve as indexes here, which needs a log that starts at 0 and has no gaps. If
  // the killed run left records 0 to 9, last is 9, and the resumed run's first record is after[10]
  // with seq 10.
  EXPECT_EQ(after[last + 1].seq, last + 1);
  // A resumed run writes a start record of its own, so the log of a resumed tournament holds more
  // than one.
  EXPECT_TRUE(std::holds_alternative<TournamentStarted>(after[last + 1].event));
  std::map<std::uint64_t, int> ends;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (const auto* ended = std::get_if<GameEnded>(&after[i].event)) ++ends[ended->game];
    // Only records after the kill are checked, and only against games that had a result. A game
    // that was under way when the runner died may start a second time.
    const auto* started = std::get_if<GameStarted>(&after[i].event);
    if (started && i > last) {
      EXPECT_FALSE(recorded.count(started->game)) << "game " << started->game << " replayed";
    }
  }
  // Six different games with one result each: together with the loop below this rules out both a
  // lost and a repeated game.
  EXPECT_EQ(ends.size(), 6u);
  for (const auto& [game, count] : ends) EXPECT_EQ(count, 1) << "game " << game;

  // The interface saw only the resumed run's records, none of the replayed ones.
  ASSERT_TRUE(wait_run_events(after.size() - before.size()));
  const std::regex seq_key(R"(^\{"seq":(\d+),)");
  for (const std::string& payload : run_event_payloads()) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(payload, match, seq_key)) << payload;
    // Records read back from the old log have numbers up to last, so a payload at or below it
    // would be a replayed one.
    EXPECT_GT(std::stoull(match[1].str()), last) << payload;
  }
}

TEST_F(ResumeTest, RefusalsGiveTheClaimBackWithTheirTexts) {
  const TournamentStarted start{"Old", {"Alpha", "Beta"}, 7, "match", 6};
  const Event begun = testing::started_game(1, "Alpha", "Beta");
  const Event game = testing::game_ended(1, "Alpha", "Beta", GameOutcome::WhiteWins);
  // The error is compared as a beginning, which leaves the system's own wording after "io error: "
  // open.
  struct Case {
    std::filesystem::path run;
    std::string error;
  };
  const std::filesystem::path finished =
      recorded_folder("finished", engines_, {start, begun, game, TournamentFinished{{}, "completed", {}}});
  const std::filesystem::path no_start = recorded_folder("no-start", engines_, {begun, game});
  const std::filesystem::path reordered =
      recorded_folder("reordered", {pellmora_entry("Beta", 2), pellmora_entry("Alpha", 1)}, {start, begun, game});
  // The added line falls into Alpha's own table. The config can still be saved and loaded, and the
  // refusal comes only when the engines are resolved.
  const std::filesystem::path unresolvable = recorded_folder(
      "unresolvable", {pellmora_entry("Alpha", 1) + "tc = \"soon\"\n", pellmora_entry("Beta", 2)}, {start});
  const std::filesystem::path no_config = recorded_folder("no-config", engines_, {start});
  std::filesystem::remove(no_config / "config.toml");
  const std::filesystem::path no_log = recorded_folder("no-log", engines_, {start});
  std::filesystem::remove(no_log / "events.jsonl");
  // Game 1's records copied by hand after themselves.
  const std::filesystem::path twice = recorded_folder("twice", engines_, {start, begun, game, begun, game});
  const Case cases[] = {
      {finished, "this tournament already finished; nothing to resume"},
      {no_start, "event log has no tournament_started record"},
      {reordered,
       fmt::format("{} was written by a different engine list; resume needs the original config", reordered.string())},
      {unresolvable, fmt::format("resolving engines in {}: config error: ", (unresolvable / "config.toml").string())},
      {no_config, fmt::format("loading {}: io error: ", (no_config / "config.toml").string())},
      {no_log, fmt::format("replaying {}: io error: ", no_log.string())},
      {twice, fmt::format("replaying {}: log error: {}: line 4: game 1 starts again after its result", twice.string(),
                          (twice / "events.jsonl").string())},
  };
  for (const Case& c : cases) {
    // Each refusal empties the slots, so they are filled anew for every case; otherwise the later
    // checks would pass without proving anything.
    fill_slots();
    auto refused = resume_run(session, app, c.run);
    ASSERT_FALSE(refused) << c.run;
    EXPECT_TRUE(refused.error().starts_with(c.error)) << refused.error();
    EXPECT_FALSE(state().running) << c.run;
    EXPECT_FALSE(control_held()) << c.run;
    EXPECT_FALSE(bus_held()) << c.run;
    // The lock taken here is a temporary and is given up at the end of the statement.
    EXPECT_TRUE(lock_output_dir(c.run).has_value()) << "the folder is free again: " << c.run;
  }
  EXPECT_TRUE(app->events().empty());
}

// Debian's Fair-Max speaks CECP without setboard: the resume of a run whose
// games start from the positions of an EPD file is refused with that finding,
// as its start would be, and gives the claim back.
TEST_F(ResumeTest, AnEngineThatCannotStartFromAFenRefusesTheResume) {
  const std::string fairymax = testing::installed_engine("fairymax");
  if (fairymax.empty()) GTEST_SKIP() << "fairymax is not installed";
  const std::filesystem::path epd = folder("fens.epd");
  testing::write_file(epd, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n");
  // The openings' table follows the last engine.
  const std::string fairy = fmt::format(
      "[[engine]]\nname = \"Fairy-Max\"\ncmd = \"{}\"\nproto = \"cecp\"\n[openings]\nfile = \"{}\"\nformat = \"epd\"\n",
      fairymax, epd.string());
  // The start record names the engines in the config's order, so the refusal cannot come from a
  // differing engine list.
  const std::filesystem::path run = recorded_folder("fairy", {pellmora_entry("Alpha", 1), fairy},
                                                    {TournamentStarted{"Old", {"Alpha", "Fairy-Max"}, 7, "match", 6}});
  fill_slots();
  auto refused = resume_run(session, app, run);
  ASSERT_FALSE(refused);
  // Engines are counted from 0 in the finding, so engine[1] is the second entry, Fairy-Max.
  EXPECT_TRUE(refused.error().starts_with("[engine.setboard_missing] engine[1].cmd: Fairy-Max speaks CECP"))
      << refused.error();
  EXPECT_FALSE(state().running);
  EXPECT_FALSE(control_held());
  EXPECT_FALSE(bus_held());
  EXPECT_TRUE(app->events().empty());
}

// A Swiss paired by the outside program whose program does not answer as one
// (it exits at once, saying nothing of pairings) is refused before it goes
// on, with the words the developer's runner refuses its resume with.
TEST_F(ResumeTest, ASwissWhosePairingProgramIsNotOneIsRefusedAsPlayRefusesIt) {
  const std::string swiss =
      "format = \"swiss\"\npairing-system = \"fide-dutch-2026\"\ndutch-backend = \"bbp-pairings\"\n"
      "pairing-engine = \"/bin/true\"\ngames = 1\nrepeat = false\nrounds = 1\nconcurrency = 1";
  const std::filesystem::path run =
      recorded_folder("swiss", engines_, {TournamentStarted{"Old", {"Alpha", "Beta"}, 7, "swiss", 1}}, swiss);
  fill_slots();
  auto refused = resume_run(session, app, run);
  ASSERT_FALSE(refused) << "the resume went on";
  EXPECT_NE(refused.error().find("BBP Pairings"), std::string::npos) << refused.error();
  EXPECT_FALSE(state().running);
  EXPECT_FALSE(control_held());
  EXPECT_FALSE(bus_held());
  // The folder has to be free at this point for another reason too: the runner started next would
  // otherwise be refused for a folder in use and print a different text.
  EXPECT_TRUE(lock_output_dir(run).has_value());

  PlayProcess play({"--resume", run.string()}, folder("play.txt"));
  EXPECT_EQ(play.wait(), std::optional<int>(1));
  // Apart from its "play: " prefix, the runner must print word for word what resume_run returned,
  // and nothing else.
  EXPECT_EQ(testing::read_file(folder("play.txt")), fmt::format("play: {}\n", refused.error()));
}

// A folder another process holds is refused before the log is replayed into
// anything or any engine is started for its handshake.
TEST_F(ResumeTest, AFolderInUseIsRefusedBeforeAnyEngineStarts) {
  const std::filesystem::path mark = folder("started");
  const std::filesystem::path script = folder("engine.sh");
  // Both engines run this script, which leaves the mark file behind as soon as it is started. The
  // file's absence after the refusal shows that neither was launched.
  testing::write_file(script, fmt::format("#!/bin/sh\ntouch '{}'\n", mark.string()));
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const auto entry = [&](std::string_view name) {
    return fmt::format("[[engine]]\nname = \"{}\"\ncmd = \"{}\"\n", name, script.string());
  };
  const std::filesystem::path run = recorded_folder("in-use", {entry("Alpha"), entry("Beta")},
                                                    {TournamentStarted{"Old", {"Alpha", "Beta"}, 7, "match", 6}});
  // The lock is held by this same process, and the refusal still speaks of another one. It must
  // stay alive across resume_run, which is why it is a named variable.
  Result<OutputLock> other = lock_output_dir(run);
  ASSERT_TRUE(other);
  fill_slots();
  auto refused = resume_run(session, app, run);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("another Thandrosil process (PID ")) << refused.error();
  EXPECT_FALSE(std::filesystem::exists(mark)) << "an engine was started for a folder in use";
  EXPECT_FALSE(state().running);
  EXPECT_FALSE(control_held());
  EXPECT_FALSE(bus_held());
}

TEST_F(ResumeTest, NothingIsResumedOrOpenedWhileARunIsOpen) {
  const std::filesystem::path run =
      recorded_folder("run", engines_, {TournamentStarted{"Old", {"Alpha", "Beta"}, 7, "match", 6}});
  fill_slots();
  // Setting the flag by hand makes the session look busy without starting any games.
  lock_slot(session.state)->running = true;
  lock_slot(session.state)->notes = {"the open run's"};
  auto resumed = resume_run(session, app, run);
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(), "a tournament is already running");
  auto opened = open_recorded_run(session, run);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "a tournament is already running");
  EXPECT_TRUE(state().running);
  EXPECT_EQ(state().notes, std::vector<std::string>{"the open run's"});
  // Here the slots must stay filled, unlike after the other refusals: they belong to the open run,
  // and emptying them would cut it off from its control and its events.
  EXPECT_TRUE(control_held());
  EXPECT_TRUE(bus_held());
  lock_slot(session.state)->running = false;  // nothing of ours runs: let the fixture go
}

}  // namespace
}  // namespace thandrosil
