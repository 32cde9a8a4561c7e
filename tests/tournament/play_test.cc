// End to end through the developer program `play`: a configuration file in,
// a run folder out; real engines; and runs killed with SIGKILL at random
// moments and resumed, which must end exactly as an uninterrupted run.
//
// THANDROSIL_CRASH_KILLS sets how many times the crash test kills the run
// (3 by default; many by hand), THANDROSIL_CRASH_SEED the seed of its kill
// moments (random by default; a failure names the one it had).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/base/decimal.h"
#include "core/events/comparison.h"
#include "core/events/replay.h"
#include "core/events/run_dir.h"
#include "core/platform/process.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"
#include "tests/tournament/run_support.h"

namespace thandrosil {
namespace {

using testing::read_file;
using testing::read_lines;
using testing::TempFolder;

// `play` with its output in a file, in its own process group.
class PlayProcess {
 public:
  PlayProcess(const std::vector<std::string>& args, const std::filesystem::path& output) {
    std::string command = fmt::format("exec '{}'", testing::built_program("play"));
    for (const std::string& arg : args) command += fmt::format(" '{}'", arg);
    command += fmt::format(" >>'{}' 2>&1", output.string());
    auto spawned = platform::spawn_child({"/bin/sh", {"-c", command}, {}, std::nullopt, true});
    EXPECT_TRUE(spawned.has_value()) << (spawned ? "" : spawned.error().to_string());
    if (spawned) process_ = std::move(spawned->process);
  }
  ~PlayProcess() { process_.kill_group_and_reap(); }

  bool running() { return process_.is_running(); }
  // The exit code once it ended by itself within the patience of the tests.
  std::optional<int> wait() {
    if (!process_.wait_for(std::chrono::minutes(10))) return std::nullopt;
    return process_.exit_code();
  }
  void kill() { process_.kill_group_and_reap(); }

 private:
  platform::ChildProcess process_;
};

// A game of our PGN as the crash test compares it: players, result and moves,
// without the comments, whose times differ from run to run.
using PgnGame = std::tuple<std::string, std::string, std::string, std::string>;

std::map<std::uint64_t, PgnGame> pgn_games(const std::filesystem::path& pgn, std::uint64_t* duplicates) {
  std::map<std::uint64_t, PgnGame> games;
  std::map<std::string, std::string> tags;
  std::string moves;
  const auto tag = [&](std::string_view name) { return tags.count(std::string(name)) ? tags[std::string(name)] : ""; };
  const auto close_game = [&] {
    if (tags.empty()) return;
    const std::uint64_t number = parse_decimal_u64(tag("GameNumber")).value_or(0);
    if (!games.emplace(number, PgnGame{tag("White"), tag("Black"), tag("Result"), moves}).second) ++*duplicates;
    tags.clear();
    moves.clear();
  };
  bool in_movetext = false;
  for (const std::string& line : read_lines(pgn)) {
    if (line.starts_with("[") && !in_movetext) {
      const std::size_t space = line.find(' ');
      const std::size_t open = line.find('"');
      tags[line.substr(1, space - 1)] = line.substr(open + 1, line.rfind('"') - open - 1);
    } else if (line.empty()) {
      if (in_movetext) close_game();
      in_movetext = !in_movetext && !tags.empty();
    } else {
      bool comment = false;
      for (char c : line) {
        if (c == '{') comment = true;
        if (!comment) moves += c;
        if (c == '}') comment = false;
      }
      moves += ' ';
    }
  }
  close_game();
  return games;
}

std::optional<TournamentFinished> finish_of(const std::filesystem::path& folder) {
  Result<std::vector<LoggedEvent>> log = replay_event_log(folder);
  EXPECT_TRUE(log.has_value()) << (log ? "" : log.error().to_string());
  if (!log || log->empty()) return std::nullopt;
  const auto* finished = std::get_if<TournamentFinished>(&log->back().event);
  if (!finished) return std::nullopt;
  return *finished;
}

class PlayTest : public ::testing::Test {
 protected:
  std::filesystem::path write_config(std::string_view name, const std::string& text) {
    const std::filesystem::path path = folder / name;
    testing::write_file(path, text);
    return path;
  }

  // Plays the configuration through `play` into the run folder `name`; the
  // run's log once `play` has ended with success.
  std::vector<LoggedEvent> play_to_end(std::string_view name, const std::string& text) {
    const std::filesystem::path config = write_config(fmt::format("{}.toml", name), text);
    const std::filesystem::path out = folder / fmt::format("{}.txt", name);
    PlayProcess play({config.string(), (folder / name).string()}, out);
    const std::optional<int> code = play.wait();
    EXPECT_EQ(code, 0) << read_file(out);
    if (code != 0) return {};
    Result<std::vector<LoggedEvent>> log = replay_event_log(folder / name);
    EXPECT_TRUE(log.has_value()) << (log ? "" : log.error().to_string());
    return log ? std::move(*log) : std::vector<LoggedEvent>{};
  }

  template <typename Kind>
  static std::vector<Kind> of_kind(const std::vector<LoggedEvent>& events) {
    std::vector<Kind> out;
    for (const LoggedEvent& e : events) {
      if (const Kind* kind = std::get_if<Kind>(&e.event)) out.push_back(*kind);
    }
    return out;
  }

  // The PGN of the run, read back through pgn-extract, holds every booked
  // game with the log's players, round and result, and its results and the
  // byes add up to the final standings. Nothing is checked without the tool.
  void expect_pgn_matches_log(const std::filesystem::path& run, const std::vector<LoggedEvent>& events) {
    if (!testing::find_tool("pgn-extract")) return;
    const std::vector<testing::ReadBackGame> games = testing::read_back_pgn(run / "games.pgn", folder.path());
    const std::vector<GameEnded> ended = of_kind<GameEnded>(events);
    ASSERT_EQ(games.size(), ended.size());
    std::map<std::uint64_t, const testing::ReadBackGame*> by_number;
    for (const testing::ReadBackGame& game : games) by_number[std::stoull(game.tags.at("GameNumber"))] = &game;
    for (const GameEnded& g : ended) {
      ASSERT_TRUE(by_number.contains(g.game)) << "game " << g.game;
      const auto& tags = by_number[g.game]->tags;
      EXPECT_EQ(tags.at("White"), g.white) << "game " << g.game;
      EXPECT_EQ(tags.at("Black"), g.black) << "game " << g.game;
      EXPECT_EQ(tags.at("Round"), std::to_string(g.round)) << "game " << g.game;
      EXPECT_EQ(tags.at("Result"), result_token(g.result.outcome)) << "game " << g.game;
    }
    std::map<std::string, double> points = testing::points_of_games(games);
    for (const ByeAwarded& bye : of_kind<ByeAwarded>(events)) points[bye.participant] += bye.points;
    ASSERT_FALSE(events.empty());
    const auto* finished = std::get_if<TournamentFinished>(&events.back().event);
    ASSERT_NE(finished, nullptr);
    for (const StandingRow& row : finished->standings) EXPECT_DOUBLE_EQ(points[row.name], row.points) << row.name;
  }

  TempFolder folder;
};

TEST_F(PlayTest, TheDemonstrationMatchFillsAFreshRunFolder) {
  const std::string engine = testing::pellmora_path();
  const std::filesystem::path config = write_config(
      "demo.toml", fmt::format("event = \"Thandrosil demo match\"\nsite = \"localhost\"\nformat = \"match\"\n"
                               "games = 4\nrepeat = true\nmaxmoves = 80\n"
                               "[[engine]]\nname = \"Demo A\"\ncmd = \"{0}\"\nargs = [\"--name\", \"Demo A\", "
                               "\"--seed\", \"1\"]\n"
                               "[[engine]]\nname = \"Demo B\"\ncmd = \"{0}\"\nargs = [\"--name\", \"Demo B\", "
                               "\"--seed\", \"2\"]\n"
                               "[each]\ntc = \"10+0.1\"\ntimemargin = 50\n"
                               "[draw]\nmovenumber = 40\nmovecount = 8\nscore = 20\n"
                               "[resign]\nmovecount = 5\nscore = 900\n"
                               "[output]\npgn = \"games.pgn\"\nrating-interval = 1\n",
                               engine));
  const std::filesystem::path run = folder / "runs" / "demo";
  PlayProcess play({config.string(), run.string()}, folder / "out.txt");
  ASSERT_EQ(play.wait(), 0) << read_file(folder / "out.txt");
  const std::string out = read_file(folder / "out.txt");
  EXPECT_NE(out.find("[4/4] game 4: "), std::string::npos) << out;
  EXPECT_NE(out.find("stopped: completed, 4 game(s)"), std::string::npos) << out;
  EXPECT_NE(out.find("Demo A"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(run / "config.toml"));
  const std::optional<TournamentFinished> finished = finish_of(run);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->stop_cause, "completed");
  std::uint64_t duplicates = 0;
  EXPECT_EQ(pgn_games(run / "games.pgn", &duplicates).size(), 4u);
  EXPECT_EQ(duplicates, 0u);

  // A finished run cannot be resumed.
  PlayProcess again({"--resume", run.string()}, folder / "again.txt");
  EXPECT_EQ(again.wait(), 1);
  EXPECT_NE(read_file(folder / "again.txt").find("this tournament already finished; nothing to resume"),
            std::string::npos);
}

// A second start in the folder of a finished run archives the first run's
// PGN and EPD file with its log, under the log's stamp: the folder's game
// output then holds the second run alone.
TEST_F(PlayTest, ASecondRunInAFolderStartsItsOwnGameOutput) {
  const std::string text = "format = \"match\"\ngames = 2\nseed = 3\nmaxmoves = 40\n" +
                           testing::pellmora_engine("A", 1) + testing::pellmora_engine("B", 2) +
                           testing::quick_games((folder / "run").string()) + "epd = \"games.epd\"\n";
  const std::filesystem::path config = write_config("twice.toml", text);
  for (const char* name : {"first.txt", "second.txt"}) {
    PlayProcess play({config.string(), (folder / "run").string()}, folder / name);
    ASSERT_EQ(play.wait(), 0) << read_file(folder / name);
  }
  const std::vector<ArchivedLog> archives = list_archived_logs(folder / "run");
  ASSERT_EQ(archives.size(), 1u);
  const std::string log_name = archives[0].path.filename().string();
  const std::string stamp = log_name.substr(7, log_name.size() - 7 - 6);
  for (const std::string& name : {std::string("games.pgn"), "games-" + stamp + ".pgn"}) {
    std::uint64_t duplicates = 0;
    EXPECT_EQ(pgn_games(folder / "run" / name, &duplicates).size(), 2u) << name;
    EXPECT_EQ(duplicates, 0u) << name;
  }
  EXPECT_EQ(read_lines(folder / "run" / "games.epd").size(), 2u);
  EXPECT_EQ(read_lines(folder / "run" / ("games-" + stamp + ".epd")).size(), 2u);
}

TEST_F(PlayTest, TwoRecordedRunsCompareOnTheirAnchor) {
  const std::string engine = testing::pellmora_path();
  const auto config_text = [&](std::string_view event) {
    return fmt::format("event = \"{1}\"\nseed = 7\nformat = \"match\"\ngames = 4\nrepeat = true\nmaxmoves = 60\n"
                       "[[engine]]\nname = \"Base\"\ncmd = \"{0}\"\nargs = [\"--seed\", \"1\"]\n"
                       "[[engine]]\nname = \"Other\"\ncmd = \"{0}\"\nargs = [\"--seed\", \"2\"]\n"
                       "[each]\ntc = \"10+0.1\"\n[output]\npgn = \"games.pgn\"\n",
                       engine, event);
  };
  const std::filesystem::path baseline = folder / "runs" / "baseline";
  const std::filesystem::path current = folder / "runs" / "current";
  PlayProcess first({write_config("a.toml", config_text("Before")).string(), baseline.string()}, folder / "a.txt");
  ASSERT_EQ(first.wait(), 0) << read_file(folder / "a.txt");
  PlayProcess second({write_config("b.toml", config_text("After")).string(), current.string()}, folder / "b.txt");
  ASSERT_EQ(second.wait(), 0) << read_file(folder / "b.txt");

  Result<ComparisonReport> report = compare_recorded_runs(baseline, current, std::nullopt);
  ASSERT_TRUE(report.has_value()) << report.error().to_string();
  EXPECT_EQ(report->anchor, "Base");
  for (const RunSummary* run : {&report->baseline, &report->current}) {
    EXPECT_EQ(run->games, 4u);
    EXPECT_EQ(run->wdl.wins + run->wdl.losses + run->wdl.draws, 4u);
    EXPECT_EQ(run->participants, (std::vector<std::string>{"Base", "Other"}));
    EXPECT_TRUE(run->finished);
    EXPECT_EQ(run->stop_cause, "completed");
    EXPECT_EQ(run->pentanomial.size(), 5u);
    EXPECT_GT(run->speed.samples, 0u);
  }
  // Only the event name and the run's own output paths differ; none bears on strength.
  std::vector<std::string> paths;
  for (const ConfigDifference& d : report->config_differences) {
    paths.push_back(d.path);
    EXPECT_FALSE(d.performance_relevant) << d.path;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/event", "/output/dir", "/output/pgn"}));
  EXPECT_EQ(report->same_hardware, true);
  ASSERT_EQ(report->signals.size(), 3u);
  EXPECT_EQ(report->signals[0].metric, "score");
  // One seed, one engine process per side and one game at a time: the same
  // games, so the same score.
  EXPECT_EQ(report->signals[0].status, SignalStatus::Stable);
  EXPECT_EQ(report->signals[0].delta, 0.0);
  EXPECT_NE(report->verdict, ComparisonVerdict::Regression);
}

TEST_F(PlayTest, RealEnginesPlayAMatch) {
  const std::string stockfish = testing::installed_engine("stockfish");
  const std::string fairymax = testing::installed_engine("fairymax");
  if (stockfish.empty() || fairymax.empty()) GTEST_SKIP() << "stockfish and fairymax are not both installed";
  const std::filesystem::path config = write_config(
      "real.toml", fmt::format("format = \"match\"\ngames = 2\nconcurrency = 2\nmaxmoves = 30\n"
                               "[[engine]]\nname = \"Stockfish\"\ncmd = \"{}\"\ndepth = 8\n"
                               "option = {{ Threads = 1, Hash = 16 }}\n"
                               "[[engine]]\nname = \"Fairy-Max\"\ncmd = \"{}\"\nproto = \"cecp\"\n"
                               "[each]\ntc = \"20+0.2\"\nstart-timeout = {}\n",
                               stockfish, fairymax, testing::kPatienceMs));
  const std::filesystem::path run = folder / "real";
  PlayProcess play({config.string(), run.string()}, folder / "out.txt");
  ASSERT_EQ(play.wait(), 0) << read_file(folder / "out.txt");
  const std::optional<TournamentFinished> finished = finish_of(run);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->stop_cause, "completed");
  double points = 0;
  for (const StandingRow& row : finished->standings) {
    EXPECT_EQ(row.games, 2u) << row.name;
    points += row.points;
  }
  EXPECT_DOUBLE_EQ(points, 2.0);
  if (!testing::find_tool("pgn-extract")) return;
  const std::vector<testing::ReadBackGame> games = testing::read_back_pgn(run / "games.pgn", folder.path());
  ASSERT_EQ(games.size(), 2u);
  std::map<std::string, double> from_pgn = testing::points_of_games(games);
  for (const StandingRow& row : finished->standings) EXPECT_DOUBLE_EQ(from_pgn[row.name], row.points) << row.name;
}

// A Swiss of five engines through `play`, paired by scores round by round
// (the score-based pairer, and the FIDE Dutch rules by the built-in solver):
// each round seats every engine once, at a board or on the bye; nobody meets
// twice or gets two byes; the PGN and the byes add up to the standings.
TEST_F(PlayTest, SwissRoundsArePairedAndPlayedThroughPlay) {
  const std::vector<std::pair<std::string, std::string>> systems = {
      {"score", "pairing-system = \"score-swiss-legacy\"\n"},
      {"dutch", "pairing-system = \"fide-dutch-2026\"\ndutch-backend = \"builtin-preview\"\n"},
  };
  constexpr std::uint32_t kRounds = 3;
  for (const auto& [name, lines] : systems) {
    SCOPED_TRACE(name);
    std::string text = fmt::format(
        "format = \"swiss\"\nrounds = {}\ngames = 1\nrepeat = false\nconcurrency = 2\nseed = 3\nmaxmoves = 60\n{}",
        kRounds, lines);
    std::vector<std::string> names;
    for (int i = 1; i <= 5; ++i) {
      names.push_back(fmt::format("S{}", i));
      text += testing::pellmora_engine(names.back(), static_cast<std::uint64_t>(i));
    }
    text += testing::quick_games((folder / name).string());
    const std::vector<LoggedEvent> events = play_to_end(name, text);
    ASSERT_FALSE(events.empty());
    const auto* started = std::get_if<TournamentStarted>(&events.front().event);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->planned_games, kRounds * 2u);
    const auto* finished = std::get_if<TournamentFinished>(&events.back().event);
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->stop_cause, "completed");

    std::map<std::uint32_t, std::multiset<std::string>> seated;
    std::set<std::pair<std::string, std::string>> met;
    std::set<std::string> had_bye;
    for (const GameEnded& g : of_kind<GameEnded>(events)) {
      seated[g.round].insert(g.white);
      seated[g.round].insert(g.black);
      EXPECT_TRUE(met.insert(std::minmax(g.white, g.black)).second) << g.white << " and " << g.black << " meet twice";
    }
    for (const ByeAwarded& bye : of_kind<ByeAwarded>(events)) {
      seated[bye.round].insert(bye.participant);
      EXPECT_TRUE(had_bye.insert(bye.participant).second) << bye.participant << " has two byes";
    }
    EXPECT_EQ(met.size(), kRounds * 2u);
    EXPECT_EQ(had_bye.size(), kRounds);
    ASSERT_EQ(seated.size(), kRounds);
    for (const auto& [round, engines] : seated) {
      EXPECT_EQ(engines, std::multiset<std::string>(names.begin(), names.end())) << "round " << round;
    }
    expect_pgn_matches_log(folder / name, events);
  }
}

// Debian's engines, two UCI and one CECP, in one round robin on two games at
// once. Depth limits keep the games short; the clocks are far longer than
// the engines need, and every ending a game may have is accepted. Starts get
// the tests' patience: on a busy machine Toga's first "isready", which clears
// its hash table, alone takes seconds (16 MB here instead of its own 128 MB).
TEST_F(PlayTest, RealEnginesPlayARoundRobin) {
  const std::string stockfish = testing::installed_engine("stockfish");
  const std::string toga = testing::installed_engine("toga2");
  const std::string fairymax = testing::installed_engine("fairymax");
  if (stockfish.empty() || toga.empty() || fairymax.empty()) {
    GTEST_SKIP() << "stockfish, toga2 and fairymax are not all installed";
  }
  const std::string text = fmt::format(
      "format = \"round-robin\"\ngames = 2\nconcurrency = 2\nmaxmoves = 40\n"
      "[[engine]]\nname = \"Stockfish\"\ncmd = \"{}\"\ndepth = 6\noption = {{ Threads = 1, Hash = 16 }}\n"
      "[[engine]]\nname = \"Toga II\"\ncmd = \"{}\"\ndepth = 4\noption = {{ Hash = 16 }}\n"
      "[[engine]]\nname = \"Fairy-Max\"\ncmd = \"{}\"\nproto = \"cecp\"\ndepth = 4\n"
      "[each]\ntc = \"120+1\"\nstart-timeout = {}\nstall-timeout = {}\n"
      "[resign]\nmovecount = 3\nscore = 800\n",
      stockfish, toga, fairymax, testing::kPatienceMs, testing::kPatienceMs);
  const std::vector<LoggedEvent> events = play_to_end("real-rr", text);
  ASSERT_FALSE(events.empty());
  const auto* finished = std::get_if<TournamentFinished>(&events.back().event);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->stop_cause, "completed");
  ASSERT_EQ(finished->standings.size(), 3u);
  double points = 0;
  for (const StandingRow& row : finished->standings) {
    EXPECT_EQ(row.games, 4u) << row.name;
    EXPECT_EQ(row.wins + row.losses + row.draws, 4u) << row.name;
    points += row.points;
  }
  EXPECT_DOUBLE_EQ(points, 6.0);
  EXPECT_EQ(of_kind<GameEnded>(events).size(), 6u);
  expect_pgn_matches_log(folder / "real-rr", events);
}

// Killed with SIGKILL at random moments and resumed from events.jsonl, a run
// ends with the standings, crosstable and PGN games of an uninterrupted run of
// the same seed, with every game finished exactly once.
TEST_F(PlayTest, ARunKilledAtRandomMomentsEndsAsAnUninterruptedOne) {
  const char* kills_setting = std::getenv("THANDROSIL_CRASH_KILLS");
  const std::uint64_t kills = kills_setting ? parse_decimal_u64(kills_setting).value_or(3) : 3;
  const char* seed_setting = std::getenv("THANDROSIL_CRASH_SEED");
  const std::uint64_t seed = seed_setting ? parse_decimal_u64(seed_setting).value_or(0) : std::random_device{}();
  SCOPED_TRACE(fmt::format("random seed {} (THANDROSIL_CRASH_SEED)", seed));
  std::mt19937_64 random(seed);

  // Fresh engines for every game (`restart`), so each game depends only on
  // the engines' seeds and its opening, whichever process plays it.
  testing::write_file(folder / "openings.epd",
                      "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -\n"
                      "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq -\n"
                      "rnbqkbnr/pppppppp/8/8/2P5/8/PP1PPPPP/RNBQKBNR b KQkq -\n"
                      "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq -\n"
                      "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -\n"
                      "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -\n");
  const std::string top = "format = \"round-robin\"\ngames = 2\nconcurrency = 2\nseed = 11\nmaxmoves = 50\n";
  const std::string tables = fmt::format(
      "[openings]\nfile = \"{}\"\n"
      "[each]\ntc = \"60+1\"\nrestart = \"on\"\nstart-timeout = {}\n"
      "[draw]\nmovenumber = 30\nmovecount = 4\nscore = 20\n"
      "[resign]\nmovecount = 3\nscore = 600\n",
      (folder / "openings.epd").string(), testing::kPatienceMs);
  std::string engines;
  for (int i = 1; i <= 3; ++i) {
    engines += testing::pellmora_engine(fmt::format("P{}", i), static_cast<std::uint64_t>(i), "\"--delay-ms\", \"3\"");
  }
  const std::filesystem::path config = write_config("crash.toml", top + engines + tables);
  constexpr std::uint64_t kGames = 6;

  const std::filesystem::path whole = folder / "whole";
  {
    PlayProcess play({config.string(), whole.string()}, folder / "whole.txt");
    ASSERT_EQ(play.wait(), 0) << read_file(folder / "whole.txt");
  }

  const std::filesystem::path crashed = folder / "crashed";
  bool finished = false;
  std::vector<std::size_t> killed_at;  // the log's length in lines after each kill
  for (std::uint64_t attempt = 0; attempt <= kills && !finished; ++attempt) {
    std::vector<std::string> args = attempt == 0 ? std::vector<std::string>{config.string(), crashed.string()}
                                                 : std::vector<std::string>{"--resume", crashed.string()};
    PlayProcess play(args, folder / "crashed.txt");
    if (attempt == kills) {
      ASSERT_EQ(play.wait(), 0) << read_file(folder / "crashed.txt");
      finished = true;
      break;
    }
    // Kill once the log has grown by a random number of lines, whether in a
    // game, between games or at the start.
    const std::size_t before = read_lines(crashed / "events.jsonl").size();
    const std::size_t grow = std::uniform_int_distribution<std::size_t>(1, 120)(random);
    ASSERT_TRUE(testing::wait_until(
        [&] { return !play.running() || read_lines(crashed / "events.jsonl").size() >= before + grow; },
        std::chrono::minutes(10)))
        << read_file(folder / "crashed.txt");
    if (!play.running()) {
      ASSERT_EQ(play.wait(), 0) << read_file(folder / "crashed.txt");
      finished = true;
      break;
    }
    play.kill();
    killed_at.push_back(read_lines(crashed / "events.jsonl").size());
    // Whatever the moment, the log is resumable or already finished.
    Result<EventLogState> state = read_event_log_state(crashed);
    ASSERT_TRUE(state.has_value()) << state.error().to_string();
    if (*state == EventLogState::Finished) finished = true;
  }
  SCOPED_TRACE(fmt::format("killed with {} log lines", fmt::join(killed_at, ", ")));
  ASSERT_TRUE(finished);

  const std::optional<TournamentFinished> expected = finish_of(whole);
  const std::optional<TournamentFinished> got = finish_of(crashed);
  ASSERT_TRUE(expected.has_value());
  ASSERT_TRUE(got.has_value()) << read_file(folder / "crashed.txt");
  EXPECT_EQ(got->stop_cause, "completed");
  EXPECT_EQ(got->standings, expected->standings);
  EXPECT_EQ(got->crosstable, expected->crosstable);

  std::uint64_t duplicates = 0;
  const std::map<std::uint64_t, PgnGame> expected_games = pgn_games(whole / "games.pgn", &duplicates);
  EXPECT_EQ(expected_games.size(), kGames);
  const std::map<std::uint64_t, PgnGame> got_games = pgn_games(crashed / "games.pgn", &duplicates);
  EXPECT_EQ(duplicates, 0u);
  EXPECT_EQ(got_games, expected_games);

  // Each game ended exactly once in the log, whatever was cut short.
  Result<std::vector<LoggedEvent>> log = replay_event_log(crashed);
  ASSERT_TRUE(log.has_value());
  std::map<std::uint64_t, int> ends;
  for (const LoggedEvent& record : *log) {
    if (const auto* ended = std::get_if<GameEnded>(&record.event)) ++ends[ended->game];
  }
  EXPECT_EQ(ends.size(), kGames);
  for (const auto& [game, count] : ends) EXPECT_EQ(count, 1) << "game " << game;
}

}  // namespace
}  // namespace thandrosil
