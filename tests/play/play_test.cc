// End to end through the developer program `play`: a configuration file in,
// a run folder out; real engines; and runs killed with SIGKILL at random
// moments and resumed, which must end exactly as an uninterrupted run.
//
// THANDROSIL_CRASH_KILLS sets how many times the crash test kills the run
// (3 by default; many by hand), THANDROSIL_CRASH_SEED the seed of its kill
// moments (random by default; a failure names the one it had).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/base/decimal.h"
#include "core/base/utf8.h"
#include "core/base/version.h"
#include "core/config/engine_config.h"
#include "core/events/comparison.h"
#include "core/events/replay.h"
#include "core/events/run_dir.h"
#include "core/pairing/ratings.h"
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

// How the shell that starts `play` sets it up: its standard error apart from
// its output, and shell lines run before it (limits, signal dispositions).
struct PlaySetup {
  std::optional<std::filesystem::path> errors;
  std::string shell_lines;
};

// `play` with its output in a file, in its own process group, started in
// `working_folder` when one is given.
class PlayProcess {
 public:
  PlayProcess(const std::vector<std::string>& args, const std::filesystem::path& output,
              std::optional<std::filesystem::path> working_folder = std::nullopt, const PlaySetup& setup = {}) {
    std::string command = setup.shell_lines + fmt::format("exec '{}'", testing::built_program("play"));
    for (const std::string& arg : args) command += fmt::format(" '{}'", arg);
    command += fmt::format(" >>'{}'", output.string());
    command += setup.errors ? fmt::format(" 2>>'{}'", setup.errors->string()) : std::string(" 2>&1");
    auto spawned = platform::spawn_child({"/bin/sh", {"-c", command}, {}, std::move(working_folder), true});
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
  // Ctrl-C's SIGINT, or SIGTERM with `terminate`, to `play` itself.
  bool interrupt(bool terminate = false) { return process_.send_stop_signal(terminate); }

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

// The code points of a UTF-8 text, each as its own bytes.
std::vector<std::string> code_points(std::string_view text) {
  std::vector<std::string> out;
  for (char c : text) {
    if (out.empty() || (static_cast<unsigned char>(c) & 0xC0) != 0x80) out.emplace_back();
    out.back() += c;
  }
  return out;
}

// One row of the final table: the engine's name and the columns after it.
struct TableRow {
  std::string name;
  std::vector<std::string> columns;
};

// The final table of `play`'s output, cut by the header's columns counted in
// code points: a name that pushed its row out of line reads as a wrong name.
std::vector<TableRow> final_table(const std::string& output, std::vector<std::string>* header) {
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> all;
    std::size_t at = 0;
    while (at < output.size()) {
      const std::size_t end = output.find('\n', at);
      all.push_back(output.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? output.size() : end + 1;
    }
    return all;
  }();
  const auto split = [](const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
      const std::size_t end = text.find(' ', at);
      words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? text.size() : end;
    }
    return words;
  };
  const auto join = [](const std::vector<std::string>& points, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < std::min(to, points.size()); ++i) out += points[i];
    return out;
  };
  std::vector<TableRow> rows;
  constexpr std::size_t kNameStart = 6;  // "rank" and two spaces
  std::optional<std::size_t> name_end;
  bool stopped = false;  // the final table follows the "stopped:" line; progress tables come before it
  for (const std::string& line : lines) {
    const std::vector<std::string> points = code_points(line);
    if (!name_end) {
      stopped = stopped || line.starts_with("stopped: ");
      if (!stopped || !line.starts_with("rank  engine")) continue;
      const std::string text = join(points, 0, points.size());
      name_end = code_points(text.substr(0, text.find(" points"))).size() - 1;
      *header = split(join(points, *name_end, points.size()));
      continue;
    }
    if (line.empty() || line.starts_with("pentanomial") || line.starts_with("the run") ||
        line.starts_with("winner: ")) {
      break;
    }
    std::string name = join(points, kNameStart, *name_end);
    name.erase(name.find_last_not_of(' ') + 1);
    rows.push_back(TableRow{name, split(join(points, *name_end, points.size()))});
  }
  return rows;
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
    return fmt::format(
        "event = \"{1}\"\nseed = 7\nformat = \"match\"\ngames = 4\nrepeat = true\nmaxmoves = 60\n"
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
  // Output paths are kept relative to the run folder, so two runs differ in nothing else.
  EXPECT_EQ(paths, (std::vector<std::string>{"/event"}));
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
  const std::filesystem::path config =
      write_config("real.toml", fmt::format("format = \"match\"\ngames = 2\nconcurrency = 2\nmaxmoves = 30\n"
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

    // The final table counts each engine's byes.
    std::vector<std::string> header;
    const std::vector<TableRow> table = final_table(read_file(folder / fmt::format("{}.txt", name)), &header);
    ASSERT_EQ(table.size(), names.size());
    std::map<std::string, std::uint64_t> byes;
    for (const ByeAwarded& bye : of_kind<ByeAwarded>(events)) ++byes[bye.participant];
    const auto byes_column = std::find(header.begin(), header.end(), "byes") - header.begin();
    for (const TableRow& row : table) {
      ASSERT_GT(row.columns.size(), static_cast<std::size_t>(byes_column)) << row.name;
      EXPECT_EQ(row.columns[byes_column], std::to_string(byes[row.name])) << row.name;
    }
  }
}

// An engine disqualified after its fault limit forfeits its later games:
// their lines name the forfeit's reason, and the final table counts the
// crash, with a name longer than the old fixed column kept in line.
TEST_F(PlayTest, ForfeitsNameTheirReasonAndTheTableCountsFailures) {
  const std::string long_name = "Ünïcödé Pellmora With A Much Longer Name";
  std::string text = "format = \"round-robin\"\ngames = 2\nconcurrency = 1\nseed = 5\nmaxmoves = 60\nmax-crashes = 1\n";
  text += testing::pellmora_engine("Crashy", 1, "\"--crash-at-ply\", \"1\"");
  text += testing::pellmora_engine(long_name, 2);
  text += testing::pellmora_engine("P3", 3);
  text += testing::quick_games((folder / "forfeits").string());
  const std::vector<LoggedEvent> events = play_to_end("forfeits", text);
  ASSERT_FALSE(events.empty());
  const std::string out = read_file(folder / "forfeits.txt");

  std::uint64_t forfeits = 0;
  for (const GameEnded& g : of_kind<GameEnded>(events)) {
    if (g.result.reason != TerminationReason::OperatorDecision) continue;
    ++forfeits;
    EXPECT_NE(out.find(fmt::format(
                  "game {}: {} - {} {} (Crashy forfeits: withdrawn after 1 engine faults (limit 1), 0 plies)", g.game,
                  g.white, g.black, result_token(g.result.outcome))),
              std::string::npos)
        << out;
  }
  EXPECT_GT(forfeits, 0u) << out;
  EXPECT_EQ(out.find("Adjudicated by operator"), std::string::npos) << out;

  std::vector<std::string> header;
  const std::vector<TableRow> table = final_table(out, &header);
  EXPECT_EQ(header, (std::vector<std::string>{"points", "games", "won", "lost", "drawn", "time", "crash", "illegal",
                                              "byes", "elo"}))
      << out;
  const auto* finished = std::get_if<TournamentFinished>(&events.back().event);
  ASSERT_NE(finished, nullptr);
  ASSERT_EQ(table.size(), finished->standings.size()) << out;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const StandingRow& row = finished->standings[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(table[i].name, row.name) << out;
    ASSERT_GE(table[i].columns.size(), 9u) << out;
    EXPECT_EQ(table[i].columns[1], std::to_string(row.games));
    EXPECT_EQ(table[i].columns[5], std::to_string(row.time_losses));
    EXPECT_EQ(table[i].columns[6], std::to_string(row.crashes));
    EXPECT_EQ(table[i].columns[7], std::to_string(row.illegal));
    EXPECT_EQ(table[i].columns[8], "0");
    if (row.name == "Crashy") {
      EXPECT_GE(row.crashes, 1u);  // a game already handed out when the limit fell may crash too
    }
  }
}

// A run that stops before its end for an engine failure (`recover` off)
// says so and exits with the code of a stopped run, not with success.
TEST_F(PlayTest, AnEngineFailureThatStopsTheRunExitsWithItsOwnCode) {
  std::string text = "format = \"match\"\ngames = 4\nconcurrency = 1\nseed = 5\nmaxmoves = 60\nrecover = false\n";
  text += testing::pellmora_engine("Crashy", 1, "\"--crash-at-ply\", \"1\"");
  text += testing::pellmora_engine("P2", 2);
  text += testing::quick_games((folder / "failure").string());
  const std::filesystem::path config = write_config("failure.toml", text);
  const std::filesystem::path out = folder / "failure.txt";
  PlayProcess play({config.string(), (folder / "failure").string()}, out);
  EXPECT_EQ(play.wait(), 3) << read_file(out);
  const std::string output = read_file(out);
  EXPECT_NE(output.find("stopped: engine-failure"), std::string::npos) << output;
  EXPECT_NE(output.find("play: the run stopped before its end: engine-failure"), std::string::npos) << output;
}

// Ctrl-C or SIGTERM stops `play` in order: the exit code of the signal, a
// word on how to resume, a log left unfinished, and --resume plays the rest.
TEST_F(PlayTest, AStopSignalLeavesARunThatResumesToCompletion) {
  struct Case {
    bool terminate;
    int exit_code;
  };
  constexpr std::uint64_t kGames = 40;
  for (const Case& c : {Case{false, 130}, Case{true, 143}}) {
    const std::string name = c.terminate ? "sigterm" : "sigint";
    SCOPED_TRACE(name);
    const std::filesystem::path run = folder / name;
    std::string text = fmt::format("format = \"match\"\ngames = {}\nrepeat = true\nseed = 9\nmaxmoves = 60\n", kGames);
    text += testing::pellmora_engine("A", 1, "\"--delay-ms\", \"1\"");
    text += testing::pellmora_engine("B", 2, "\"--delay-ms\", \"1\"");
    text += testing::quick_games(run.string());
    const std::filesystem::path config = write_config(name + ".toml", text);
    const std::filesystem::path out = folder / (name + ".txt");
    {
      PlayProcess play({config.string(), run.string()}, out);
      ASSERT_TRUE(testing::wait_until(
          [&] { return read_file(out).find(fmt::format("[1/{}] game", kGames)) != std::string::npos; },
          std::chrono::minutes(5)))
          << read_file(out);
      ASSERT_TRUE(play.interrupt(c.terminate));
      EXPECT_EQ(play.wait(), c.exit_code) << read_file(out);
    }
    const std::string said = read_file(out);
    EXPECT_NE(said.find(fmt::format("resume it with: play --resume {}", run.string())), std::string::npos) << said;
    EXPECT_NE(said.find("stopped: interrupted"), std::string::npos) << said;
    Result<EventLogState> state = read_event_log_state(run);
    ASSERT_TRUE(state.has_value()) << state.error().to_string();
    EXPECT_EQ(*state, EventLogState::Unfinished) << said;

    PlayProcess resumed({"--resume", run.string()}, folder / (name + "-resumed.txt"));
    ASSERT_EQ(resumed.wait(), 0) << read_file(folder / (name + "-resumed.txt"));
    const std::optional<TournamentFinished> finished = finish_of(run);
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->stop_cause, "completed");
    Result<std::vector<LoggedEvent>> log = replay_event_log(run);
    ASSERT_TRUE(log.has_value());
    std::set<std::uint64_t> ended;
    for (const GameEnded& g : of_kind<GameEnded>(*log)) {
      if (g.result.reason != TerminationReason::Voided) {
        EXPECT_TRUE(ended.insert(g.game).second) << "game " << g.game;
      }
    }
    EXPECT_EQ(ended.size(), kGames);
  }
}

// A round robin of the most engines a run may take, its figures (the
// standings of every engine with their Elo) printed after every game: Ctrl-C
// ends it once the games in play end, however many engines its workers have
// started and however far its figures have come.
TEST_F(PlayTest, ARunOfTheMostEnginesEndsOnCtrlC) {
  const std::filesystem::path run = folder / "limit";
  std::string text = "format = \"round-robin\"\nconcurrency = 2\nmaxmoves = 10\nseed = 3\n";
  for (std::size_t i = 0; i < kMaxEngines; ++i) text += testing::pellmora_engine(fmt::format("E{}", i), i + 1);
  text += testing::quick_games(run.string()) + "rating-interval = 1\n";
  const std::filesystem::path out = folder / "limit.txt";
  PlayProcess play({write_config("limit.toml", text).string(), run.string()}, out);
  const std::string games = std::to_string(kMaxEngines * (kMaxEngines - 1));
  ASSERT_TRUE(testing::wait_until([&] { return read_file(out).find("[30/" + games + "] game") != std::string::npos; },
                                  std::chrono::minutes(5)))
      << read_file(out).substr(0, 2000);
  ASSERT_TRUE(play.interrupt());
  EXPECT_EQ(play.wait(), 130);
  const std::string said = read_file(out);
  EXPECT_NE(said.find("stopped: interrupted"), std::string::npos)
      << said.substr(said.size() - std::min<std::size_t>(said.size(), 2000));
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

// A run started with relative paths, from one working folder, is resumed
// from another: the folder's config.toml holds what the run reads as absolute
// paths and what it writes relative to the folder.
TEST_F(PlayTest, ARunStartedWithRelativePathsResumesFromAnotherWorkingFolder) {
  const std::filesystem::path work = folder / "work";
  std::filesystem::create_directories(work / "engines");
  std::filesystem::create_directories(folder / "elsewhere");
  std::filesystem::create_symlink(testing::pellmora_path(), work / "engines" / "pellmora");
  testing::write_file(work / "openings.epd",
                      "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -\n"
                      "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq -\n");
  // Slow moves and many games: the run is still going when its first game ends.
  constexpr std::uint64_t kGames = 8;
  const std::string engine_a =
      "[[engine]]\nname = \"A\"\ncmd = \"engines/pellmora\"\n"
      "args = [\"--name\", \"A\", \"--seed\", \"1\", \"--delay-ms\", \"5\"]\n";
  const std::string engine_b =
      "[[engine]]\nname = \"B\"\ncmd = \"./engines/pellmora\"\ndir = \"engines\"\n"
      "args = [\"--name\", \"B\", \"--seed\", \"2\", \"--delay-ms\", \"5\"]\n";
  testing::write_file(work / "relative.toml",
                      fmt::format("format = \"match\"\ngames = {}\nseed = 3\nmaxmoves = 60\n{}{}"
                                  "[openings]\nfile = \"openings.epd\"\n"
                                  "[each]\ntc = \"60+1\"\nstart-timeout = {}\n"
                                  "[draw]\nmovenumber = 30\nmovecount = 4\nscore = 20\n"
                                  "[output]\npgn = \"out/games.pgn\"\nepd = \"games.epd\"\n",
                                  kGames, engine_a, engine_b, testing::kPatienceMs));

  const std::filesystem::path run = work / "run";
  {
    PlayProcess play({"relative.toml", "run"}, folder / "first.txt", work);
    ASSERT_TRUE(testing::wait_until(
        [&] { return !play.running() || read_file(folder / "first.txt").find("game 1:") != std::string::npos; },
        std::chrono::minutes(5)))
        << read_file(folder / "first.txt");
    ASSERT_TRUE(play.running()) << read_file(folder / "first.txt");
    play.kill();
  }
  ASSERT_EQ(read_event_log_state(run).value_or(EventLogState::Empty), EventLogState::Unfinished);

  PlayProcess resumed({"--resume", "../work/run"}, folder / "second.txt", folder / "elsewhere");
  ASSERT_EQ(resumed.wait(), 0) << read_file(folder / "second.txt");
  const std::optional<TournamentFinished> finished = finish_of(run);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->stop_cause, "completed");
  std::uint64_t duplicates = 0;
  EXPECT_EQ(pgn_games(run / "out" / "games.pgn", &duplicates).size(), kGames);
  EXPECT_EQ(duplicates, 0u);
  EXPECT_GE(read_lines(run / "games.epd").size(), kGames - 1);
  // Nothing was written beside the working folders.
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere" / "run"));
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere" / "games.epd"));
}

// A start that cannot run is refused before its first record, with what
// would stop it, and leaves the folder to a corrected start.
TEST_F(PlayTest, AStartThatCannotRunIsRefusedBeforeItsFirstRecord) {
  const std::string good_engines = testing::pellmora_engine("A", 1) + testing::pellmora_engine("B", 2);
  // An engine of ours that reads the first line and exits.
  const std::filesystem::path dead = folder / "dead-engine";
  testing::write_file(dead, "#!/bin/sh\nread line\nexit 3\n");
  std::filesystem::permissions(dead, std::filesystem::perms::owner_all);
  const std::string quick = "[each]\ntc = \"60+1\"\n[draw]\nmovenumber = 10\nmovecount = 2\nscore = 30\n";
  std::string many_engines;
  for (int i = 0; i <= 1000; ++i) many_engines += testing::pellmora_engine(fmt::format("E{}", i), 1);
  struct Case {
    std::string name;
    std::string config;
    std::string expected;  // in the refusal
    bool whole = false;    // the refusal is all `play` says
  };
  const std::vector<Case> cases = {
      {"missing-engine",
       "format = \"match\"\ngames = 2\nmaxmoves = 20\n" + testing::pellmora_engine("A", 1) +
           "[[engine]]\nname = \"Gone\"\ncmd = \"/nonexistent/engine\"\n" + quick,
       "/nonexistent/engine"},
      {"missing-pairing-program",
       "format = \"swiss\"\npairing-system = \"fide-dutch-2026\"\ndutch-backend = \"bbp-pairings\"\n"
       "pairing-engine = \"/nonexistent/bbpPairings\"\ngames = 1\nrepeat = false\nrounds = 1\nmaxmoves = 20\n" +
           good_engines + quick,
       "pairing.engine_missing"},
      {"engine-crashing-in-its-handshake",
       "format = \"match\"\ngames = 2\nmaxmoves = 20\n" + testing::pellmora_engine("A", 1) +
           fmt::format("[[engine]]\nname = \"Dead\"\ncmd = \"{}\"\n", dead.string()) + quick,
       "engine 'Dead': engine exited during handshake"},
      // Said first, before anything a human tournament lacks for `play`.
      {"human-tournament",
       "mode = \"human\"\nformat = \"swiss\"\npairing-system = \"fide-dutch-2026\"\n"
       "pairing-engine = \"/nonexistent/bbpPairings\"\nrounds = 3\ngames = 1\nrepeat = false\n"
       "[[player]]\nid = \"p1\"\nname = \"Ana\"\n[[player]]\nid = \"p2\"\nname = \"Bo\"\n",
       "play: play does not run human tournaments (mode = \"human\"); the desk of the desktop program directs them\n",
       true},
      {"too-many-engines", "format = \"round-robin\"\n" + many_engines + quick,
       "too many engines: 1001 (a tournament takes at most 1000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path run = folder / c.name;
    const std::filesystem::path out = folder / (c.name + ".txt");
    PlayProcess broken({write_config(c.name + ".toml", c.config).string(), run.string()}, out);
    EXPECT_EQ(broken.wait(), 1) << read_file(out);
    EXPECT_NE(read_file(out).find(c.expected), std::string::npos) << read_file(out);
    if (c.whole) {
      EXPECT_EQ(read_file(out), c.expected);
    }
    EXPECT_EQ(read_event_log_state(run).value_or(EventLogState::Finished), EventLogState::Empty);
    EXPECT_FALSE(std::filesystem::exists(run / "config.toml"));
    EXPECT_FALSE(std::filesystem::exists(run / "thandrosil.lock"));

    const std::string fixed = "format = \"match\"\ngames = 2\nmaxmoves = 20\n" + good_engines + quick;
    PlayProcess corrected({write_config(c.name + "-fixed.toml", fixed).string(), run.string()}, out);
    EXPECT_EQ(corrected.wait(), 0) << read_file(out);
  }
}

// A log that holds no valid record (a crash tore the first one) gets one
// answer from a start and a resume: it cannot be resumed, and --fresh
// archives it and starts anew.
TEST_F(PlayTest, ALogWithoutAValidRecordIsAnsweredAlikeByStartAndResume) {
  const std::filesystem::path run = folder / "torn";
  std::filesystem::create_directories(run);
  testing::write_file(run / "events.jsonl", "{\"seq\":0,\"t_ms\":0,\"wall_ms\":17672");
  const std::filesystem::path config =
      write_config("torn.toml", "format = \"match\"\ngames = 2\nmaxmoves = 20\n" + testing::pellmora_engine("A", 1) +
                                    testing::pellmora_engine("B", 2) + "[each]\ntc = \"60+1\"\n");
  testing::write_file(run / "config.toml", read_file(config));

  PlayProcess start({config.string(), run.string()}, folder / "start.txt");
  EXPECT_EQ(start.wait(), 1);
  PlayProcess resume({"--resume", run.string()}, folder / "resume.txt");
  EXPECT_EQ(resume.wait(), 1);
  for (const std::string& out : {read_file(folder / "start.txt"), read_file(folder / "resume.txt")}) {
    EXPECT_NE(out.find("event log has no tournament_started record"), std::string::npos) << out;
    EXPECT_NE(out.find("--fresh"), std::string::npos) << out;
    EXPECT_EQ(out.find("can still be resumed"), std::string::npos) << out;
  }

  PlayProcess fresh({config.string(), run.string(), "--fresh"}, folder / "fresh.txt");
  EXPECT_EQ(fresh.wait(), 0) << read_file(folder / "fresh.txt");
}

// An unfinished run refuses a new start and says how to go on.
TEST_F(PlayTest, AnUnfinishedRunRefusesANewStartAndNamesTheWaysOn) {
  const std::filesystem::path run = folder / "unfinished";
  std::filesystem::create_directories(run);
  testing::write_file(run / "events.jsonl",
                      "{\"seq\":0,\"t_ms\":0,\"wall_ms\":1767225600000,\"type\":\"tournament_started\",\"name\":\"T\","
                      "\"participants\":[\"A\",\"B\"],\"seed\":1,\"format\":\"match\",\"planned_games\":2}\n");
  const std::filesystem::path config =
      write_config("u.toml", "format = \"match\"\ngames = 2\nmaxmoves = 20\n" + testing::pellmora_engine("A", 1) +
                                 testing::pellmora_engine("B", 2) + "[each]\ntc = \"60+1\"\n");
  PlayProcess start({config.string(), run.string()}, folder / "start.txt");
  EXPECT_EQ(start.wait(), 1);
  const std::string out = read_file(folder / "start.txt");
  EXPECT_NE(out.find("holds an unfinished tournament that can still be resumed"), std::string::npos) << out;
  EXPECT_NE(out.find("play --resume"), std::string::npos) << out;
  EXPECT_NE(out.find("--fresh"), std::string::npos) << out;
}

// What validation lets pass and a run then pays for on every move is said
// before the start, here one that the folder's unfinished run then refuses.
TEST_F(PlayTest, TheClockWarningsArePrintedBeforeTheStart) {
  const std::filesystem::path run = folder / "warned";
  std::filesystem::create_directories(run);
  testing::write_file(run / "events.jsonl",
                      "{\"seq\":0,\"t_ms\":0,\"wall_ms\":1767225600000,\"type\":\"tournament_started\",\"name\":\"T\","
                      "\"participants\":[\"A\",\"B\"],\"seed\":1,\"format\":\"match\",\"planned_games\":2}\n");
  const std::filesystem::path config =
      write_config("warned.toml", "format = \"match\"\ngames = 2\nmaxmoves = 30\n" +
                                      testing::pellmora_engine("A", 1, "", "tc = \"inf\"") +
                                      testing::pellmora_engine("B", 2, "", "st = 0.5"));
  PlayProcess start({config.string(), run.string()}, folder / "warned.txt");
  EXPECT_EQ(start.wait(), 1);
  const std::string out = read_file(folder / "warned.txt");
  EXPECT_NE(out.find("play: warning [engine.search_without_bound] engine[0].tc: A searches without a clock, a "
                     "`depth` or a `nodes` limit"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("play: warning [engine.st_without_timemargin] engine[1].st: B has `st` (500 ms a move) and no "
                     "`timemargin`"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("holds an unfinished tournament"), std::string::npos) << out;
}

// An option the engine does not declare, or a value outside its
// declaration, is said before the first game; the run plays on.
TEST_F(PlayTest, OptionsTheEngineDoesNotTakeAreWarnedOfBeforeTheFirstGame) {
  const std::filesystem::path config = write_config(
      "options.toml", "format = \"match\"\ngames = 2\nmaxmoves = 20\n" +
                          testing::pellmora_engine("A", 1, "", "option = { Ghost = 1, UCI_Chess960 = \"maybe\" }") +
                          testing::pellmora_engine("B", 2) + testing::quick_games((folder / "options").string()));
  PlayProcess play({config.string(), (folder / "options").string()}, folder / "options.txt");
  ASSERT_EQ(play.wait(), 0) << read_file(folder / "options.txt");
  const std::string out = read_file(folder / "options.txt");
  const std::size_t first_game = out.find("] game 1: ");
  ASSERT_NE(first_game, std::string::npos) << out;
  for (const std::string_view warning :
       {"play: warning [engine.option_not_declared] engine[0].option.Ghost: A declares no option \"Ghost\"",
        "play: warning [engine.option_out_of_range] engine[0].option.UCI_Chess960: A declares the option "
        "\"UCI_Chess960\" as a check taking true or false; maybe is not"}) {
    EXPECT_LT(out.find(warning), first_game) << out;
  }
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

namespace thandrosil {
namespace {

// The lines of a text, without their line feeds.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(text)) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

// --help and --version answer on standard output and succeed; a wrong
// argument gets the usage on standard error and exit code 2.
TEST_F(PlayTest, HelpAndVersionAnswerAndAWrongArgumentGetsTheUsage) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;     // in standard output
    std::string errors;  // in standard error
  };
  const std::string usage = "usage: play CONFIG FOLDER [--fresh]";
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--version"}, 0, fmt::format("play (Thandrosil) {}", kAppVersion), ""},
      {{"--frsh", "a.toml", "run"}, 2, "", "play: unknown option '--frsh'\n" + usage},
      {{"-x", "a.toml", "run"}, 2, "", "play: unknown option '-x'\n" + usage},
      {{"a.toml"}, 2, "", usage},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const std::filesystem::path out = folder / fmt::format("out-{}.txt", i);
    const std::filesystem::path errors = folder / fmt::format("errors-{}.txt", i++);
    PlayProcess play(c.args, out, folder.path(), PlaySetup{.errors = errors, .shell_lines = ""});
    EXPECT_EQ(play.wait(), c.exit_code);
    const std::string out_text = std::filesystem::exists(out) ? read_file(out) : "";
    const std::string error_text = std::filesystem::exists(errors) ? read_file(errors) : "";
    if (c.out.empty()) {
      EXPECT_EQ(out_text, "");
    } else {
      EXPECT_NE(out_text.find(c.out), std::string::npos) << out_text;
    }
    if (c.errors.empty()) {
      EXPECT_EQ(error_text, "");
    } else {
      EXPECT_NE(error_text.find(c.errors), std::string::npos) << error_text;
    }
  }
}

// An SPRT match prints its running figures every rating interval: games done
// of planned, the first engine's W-D-L adding up to them, score, Elo with its
// interval, LOS, the LLR with its bounds and the pentanomial counts; no figure
// reads "-0.00", and the final table gives both engines their Elo.
TEST_F(PlayTest, AnSprtMatchPrintsItsRunningFiguresAndTheTableItsElo) {
  std::string text = "format = \"match\"\ngames = 2\nrepeat = true\nconcurrency = 4\nseed = 7\nmaxmoves = 80\n";
  text += testing::pellmora_engine("A", 1) + testing::pellmora_engine("B", 2);
  // Bounds this close keep the LLR near zero, where a sign used to survive rounding.
  text += "[sprt]\nelo0 = 0\nelo1 = 1\nalpha = 0.05\nbeta = 0.05\nmax-games = 8\n";
  text += testing::quick_games((folder / "sprt").string()) + "rating-interval = 2\n";
  const std::vector<LoggedEvent> events = play_to_end("sprt", text);
  ASSERT_FALSE(events.empty());
  const std::string out = read_file(folder / "sprt.txt");
  const std::vector<std::string> progress = lines_starting(out, "progress: ");
  const std::uint64_t booked = of_kind<GameEnded>(events).size();
  ASSERT_EQ(progress.size(), (booked + 1) / 2) << out;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    const std::string& line = progress[i];
    SCOPED_TRACE(line);
    const std::uint64_t done = std::min<std::uint64_t>(2 * (i + 1), booked);
    ASSERT_TRUE(line.starts_with(fmt::format("progress: {} of 8 games; A ", done)));
    std::uint64_t w = 0, d = 0, l = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("; A ") + 4, "%lu-%lu-%lu (W-D-L)", &w, &d, &l), 3);
    EXPECT_EQ(w + d + l, done);
    for (const char* part : {"%, Elo ", " ± ", ", LOS ", "; LLR ", "), pentanomial "}) {
      EXPECT_NE(line.find(part), std::string::npos) << part;
    }
  }
  EXPECT_FALSE(std::regex_search(out, std::regex(R"(-0\.0+(?![0-9]))"))) << out;
  std::vector<std::string> header;
  const std::vector<TableRow> table = final_table(out, &header);
  ASSERT_EQ(table.size(), 2u) << out;
  ASSERT_EQ(table[0].columns.size(), 10u) << out;
  ASSERT_EQ(table[1].columns.size(), 10u) << out;
  const std::string& first = table[0].columns[9];
  const std::string& second = table[1].columns[9];
  EXPECT_TRUE(first == second ? first == "0" : first == "-" + second || second == "-" + first) << out;
}

// Every figure of a progress line is over the games it names: the score, Elo
// and LOS over the games the W-D-L counts, the LLR and pentanomial over the
// completed pairs, with their number; one game at a time makes every second
// line hold a pair not yet complete.
TEST_F(PlayTest, TheProgressLineFiguresAreOverTheGamesTheyName) {
  std::string text = "format = \"match\"\ngames = 2\nrepeat = true\nconcurrency = 1\nseed = 11\nmaxmoves = 80\n";
  text += testing::pellmora_engine("A", 1) + testing::pellmora_engine("B", 2);
  text += "[sprt]\nelo0 = 0\nelo1 = 1\nalpha = 0.05\nbeta = 0.05\nmax-games = 6\n";
  text += testing::quick_games((folder / "figures").string()) + "rating-interval = 1\n";
  const std::vector<LoggedEvent> events = play_to_end("figures", text);
  ASSERT_FALSE(events.empty());
  const std::string out = read_file(folder / "figures.txt");
  const std::vector<std::string> progress = lines_starting(out, "progress: ");
  ASSERT_EQ(progress.size(), of_kind<GameEnded>(events).size()) << out;
  for (const std::string& line : progress) {
    SCOPED_TRACE(line);
    std::uint64_t done = 0, w = 0, d = 0, l = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "progress: %lu of 6 games", &done), 1);
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("; A ") + 4, "%lu-%lu-%lu (W-D-L)", &w, &d, &l), 3);
    ASSERT_EQ(w + d + l, done);
    const double score = (static_cast<double>(w) + 0.5 * static_cast<double>(d)) / static_cast<double>(done);
    const std::string elo = w + d == 0 ? "<-3600" : l + d == 0 ? ">+3600" : fmt::format("{:.1f}", score_elo(score));
    EXPECT_NE(line.find(fmt::format("(W-D-L), {:.1f}%, Elo {} ± ", 100.0 * score, elo)), std::string::npos);
    EXPECT_NE(line.find(fmt::format(" over {} pairs", done / 2)), std::string::npos);
  }
}

// A single decided game is no measurement of its Elo: the line and the table
// say the rating's bound is reached, and its LOS is given.
TEST_F(PlayTest, ADecidedMatchShowsTheRatingBoundAndItsLikelihood) {
  std::string text = "format = \"match\"\ngames = 1\nconcurrency = 1\nseed = 5\nmaxmoves = 60\n";
  text += testing::pellmora_engine("A", 1) + testing::pellmora_engine("B", 2, "\"--crash-at-ply\", \"1\"");
  text += testing::quick_games((folder / "bound").string()) + "rating-interval = 1\n";
  const std::vector<LoggedEvent> events = play_to_end("bound", text);
  ASSERT_FALSE(events.empty());
  const std::string out = read_file(folder / "bound.txt");
  EXPECT_NE(out.find("A 1-0-0 (W-D-L), 100.0%, Elo >+3600 ± n/a, LOS 100.0%"), std::string::npos) << out;
  std::vector<std::string> header;
  const std::vector<TableRow> table = final_table(out, &header);
  ASSERT_EQ(table.size(), 2u) << out;
  ASSERT_EQ(table[0].columns.size(), 10u) << out;
  ASSERT_EQ(table[1].columns.size(), 10u) << out;
  EXPECT_EQ(table[0].columns[9], ">+3600") << out;
  EXPECT_EQ(table[1].columns[9], "<-3600") << out;
}

// The run folder's config.toml is the run's record: a resume whose file was
// edited to disagree with what the log recorded of the run is refused, the
// key named, and the unedited file resumes the run.
TEST_F(PlayTest, AResumeRefusesAConfigurationEditedAgainstItsLog) {
  std::string text = "format = \"match\"\ngames = 2\nrounds = 2\nseed = 77\nmaxmoves = 40\n";
  text += testing::pellmora_engine("A", 1) + testing::pellmora_engine("B", 2);
  text += testing::quick_games((folder / "record").string());
  ASSERT_FALSE(play_to_end("record", text).empty());
  // The log as a run killed before its finish leaves it.
  std::vector<std::string> log = read_lines(folder / "record" / "events.jsonl");
  ASSERT_NE(log.back().find("\"tournament_finished\""), std::string::npos);
  log.pop_back();
  std::string unfinished;
  for (const std::string& line : log) unfinished += line + "\n";
  struct Case {
    std::string from, to;  // the edit of config.toml; none when empty
    std::string refusal;   // what the refusal says; the resume ends well when empty
  };
  const Case cases[] = {
      {"", "", ""},
      {"seed = 77", "seed = 5", "disagrees with the run's log on `seed`: the log recorded 77, the file says 5"},
      {"rounds = 2", "rounds = 3",
       "disagrees with the run's log on `planned games`: the log recorded 4, the file says 6"},
      {"name = \"B\"", "name = \"C\"", "was written by a different engine list"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const std::filesystem::path run = folder / fmt::format("edited-{}", i);
    const std::filesystem::path out = folder / fmt::format("edited-{}.txt", i++);
    std::filesystem::copy(folder / "record", run, std::filesystem::copy_options::recursive);
    testing::write_file(run / "events.jsonl", unfinished);
    if (!c.from.empty()) {
      std::string config = read_file(run / "config.toml");
      const std::size_t at = config.find(c.from);
      ASSERT_NE(at, std::string::npos) << config;
      testing::write_file(run / "config.toml", config.replace(at, c.from.size(), c.to));
    }
    PlayProcess play({"--resume", run.string()}, out);
    EXPECT_EQ(play.wait(), c.refusal.empty() ? 0 : 1) << read_file(out);
    if (!c.refusal.empty()) {
      EXPECT_NE(read_file(out).find(c.refusal), std::string::npos) << read_file(out);
    }
  }
}

// An SPRT decided while more games are in play: the log holds one verdict,
// the pentanomial counts `play` prints are the SPRT's (the pairs the log
// counted up to its verdict) with the games played out after it apart, no
// line per pair is printed, and a resume of the run killed before its
// finish comes to the same verdict without writing it again. A resume whose
// config.toml changed the SPRT's error rates is refused.
TEST_F(PlayTest, AnSprtVerdictIsOneRecordWithTheSameFiguresLiveAndAfterAResume) {
  std::string text = "format = \"match\"\nconcurrency = 8\nseed = 21\nmaxmoves = 60\n";
  text += testing::pellmora_engine("Sensible", 1) + testing::pellmora_engine("Random", 2, "\"--random\"");
  text += "[sprt]\nelo0 = 0\nelo1 = 300\nalpha = 0.2\nbeta = 0.2\nmax-games = 400\n";
  text += testing::quick_games((folder / "verdict").string()) + "rating-interval = 4\n";
  const std::vector<LoggedEvent> events = play_to_end("verdict", text);
  ASSERT_FALSE(events.empty());
  const std::string out = read_file(folder / "verdict.txt");
  EXPECT_TRUE(lines_starting(out, "SPRT ").empty()) << out;

  // The log's verdict and the pairs before it.
  const auto verdict_of = [](const std::vector<LoggedEvent>& log, PentanomialCounts* counted) {
    std::vector<SprtUpdate> verdicts;
    for (const LoggedEvent& e : log) {
      if (const auto* pair = std::get_if<PairCompleted>(&e.event); pair && verdicts.empty() && counted) {
        const double tested = pair->first_white == "Sensible" ? pair->points_first : 2.0 - pair->points_first;
        ++counted->counts[static_cast<std::size_t>(std::round(2.0 * tested))];
      }
      const auto* update = std::get_if<SprtUpdate>(&e.event);
      if (update && (update->llr >= update->upper || update->llr <= update->lower)) verdicts.push_back(*update);
    }
    return verdicts;
  };
  PentanomialCounts counted;
  const std::vector<SprtUpdate> verdicts = verdict_of(events, &counted);
  ASSERT_EQ(verdicts.size(), 1u) << out;
  const SprtUpdate verdict = verdicts[0];
  const std::uint64_t games = of_kind<GameEnded>(events).size();
  const auto& p = counted.counts;
  const std::string said = fmt::format(
      "pentanomial {} {} {} {} {} over {} pairs, the SPRT's: {} after {} games (LLR {:.2f}), {} more game(s) played "
      "out",
      p[0], p[1], p[2], p[3], p[4], counted.pairs(), verdict.llr >= verdict.upper ? "H1 accepted" : "H0 accepted",
      verdict.games, verdict.llr, games - verdict.games);
  EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;

  // Killed before its finish, then resumed: the same verdict, once.
  std::vector<std::string> lines = read_lines(folder / "verdict" / "events.jsonl");
  ASSERT_NE(lines.back().find("\"tournament_finished\""), std::string::npos);
  lines.pop_back();
  std::string unfinished;
  for (const std::string& line : lines) unfinished += line + "\n";
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited" : "as it was");
    const std::filesystem::path run = folder / (edited ? "edited" : "resumed");
    std::filesystem::copy(folder / "verdict", run, std::filesystem::copy_options::recursive);
    testing::write_file(run / "events.jsonl", unfinished);
    if (edited) {
      std::string config = read_file(run / "config.toml");
      const std::size_t at = config.find("alpha = 0.2");
      ASSERT_NE(at, std::string::npos) << config;
      testing::write_file(run / "config.toml", config.replace(at, 11, "alpha = 0.1"));
    }
    const std::filesystem::path resumed_out = folder / (run.filename().string() + ".txt");
    PlayProcess resumed({"--resume", run.string()}, resumed_out);
    const std::string resumed_said = [&] {
      const std::optional<int> code = resumed.wait();
      EXPECT_EQ(code, edited ? 1 : 0) << read_file(resumed_out);
      return read_file(resumed_out);
    }();
    if (edited) {
      EXPECT_NE(resumed_said.find("disagrees with the run's log on `sprt`"), std::string::npos) << resumed_said;
      continue;
    }
    Result<std::vector<LoggedEvent>> log = replay_event_log(run);
    ASSERT_TRUE(log.has_value()) << log.error().to_string();
    EXPECT_EQ(verdict_of(*log, nullptr), verdicts);
    EXPECT_EQ(of_kind<GameEnded>(*log).size(), games) << "nothing more is played";
    const std::optional<TournamentFinished> finished = finish_of(run);
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(*finished, std::get<TournamentFinished>(events.back().event));
    EXPECT_NE(resumed_said.find(said), std::string::npos) << said << "\n" << resumed_said;
  }
}

// A round robin prints its standings table every rating interval and at the
// end; names that take two columns on a terminal keep every table in line.
TEST_F(PlayTest, ARoundRobinPrintsItsStandingsAlignedByDisplayWidth) {
  std::string text = "format = \"round-robin\"\ngames = 1\nconcurrency = 2\nseed = 4\nmaxmoves = 40\n";
  text += testing::pellmora_engine("\xE7\x8C\xAB\xE5\xA4\xB4\xE9\xB9\xB0", 1);  // 猫头鹰: six columns
  text += testing::pellmora_engine("Zebra", 2) + testing::pellmora_engine(
                                                     "e\xCC\x81"
                                                     "clair",
                                                     3);
  text += testing::quick_games((folder / "rr").string()) + "rating-interval = 2\n";
  const std::vector<LoggedEvent> events = play_to_end("rr", text);
  ASSERT_FALSE(events.empty());
  const std::string out = read_file(folder / "rr.txt");
  const std::vector<std::string> lines = lines_of(out);
  EXPECT_EQ(lines_starting(out, "progress: ").size(), 2u) << out;  // after 2 games and at the end (3)
  std::size_t tables = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("rank  engine")) continue;
    ++tables;
    const std::size_t width = display_width(lines[i]);
    ASSERT_LE(i + 3, lines.size() - 1) << out;
    for (std::size_t row = i + 1; row <= i + 3; ++row) EXPECT_EQ(display_width(lines[row]), width) << lines[row];
  }
  // After 2 games, and the final one: the last progress line leaves its table to it.
  EXPECT_EQ(tables, 2u) << out;
}

// When the event log can no longer be written, `play` fails and has printed
// a result line for each game the log holds, and for no other: a file size
// limit makes the log's writes fail partway, with games still in play.
TEST_F(PlayTest, AfterAStoreFailureOnlyTheGamesTheLogHoldsArePrinted) {
  std::string text = "format = \"round-robin\"\ngames = 4\nconcurrency = 4\nseed = 8\nmaxmoves = 60\n";
  text += testing::pellmora_engine("A", 1) + testing::pellmora_engine("B", 2) + testing::pellmora_engine("C", 3);
  text += testing::quick_games((folder / "full").string());
  const std::filesystem::path config = write_config("full.toml", text);
  const std::filesystem::path out = folder / "full.txt";
  // 64 blocks of 512 bytes: a few games' records; the write beyond fails
  // with EFBIG, since the ignored SIGXFSZ cannot end the program.
  PlayProcess play({config.string(), (folder / "full").string()}, out, std::nullopt,
                   PlaySetup{.errors = std::nullopt, .shell_lines = "trap '' XFSZ; ulimit -f 64; "});
  ASSERT_EQ(play.wait(), 1) << read_file(out);
  const std::string printed = read_file(out);
  ASSERT_NE(printed.find("event-store failure"), std::string::npos) << printed;
  Result<std::vector<LoggedEvent>> log = replay_event_log(folder / "full");
  ASSERT_TRUE(log.has_value()) << log.error().to_string();
  std::set<std::uint64_t> logged;
  for (const GameEnded& g : of_kind<GameEnded>(*log)) logged.insert(g.game);
  std::set<std::uint64_t> shown;
  for (const std::string& line : lines_of(printed)) {
    const std::size_t at = line.find("] game ");
    if (!line.starts_with("[") || at == std::string::npos) continue;
    shown.insert(std::stoull(line.substr(at + 7)));
  }
  EXPECT_EQ(shown, logged) << printed;
}

// The tags of every game of a PGN file, in file order.
std::vector<std::map<std::string, std::string>> pgn_tags(const std::filesystem::path& pgn) {
  std::vector<std::map<std::string, std::string>> games;
  bool in_tags = false;
  for (const std::string& line : read_lines(pgn)) {
    if (!line.starts_with("[")) {
      in_tags = false;
      continue;
    }
    if (!in_tags) games.emplace_back();
    in_tags = true;
    const std::size_t space = line.find(' ');
    const std::size_t open = line.find('"');
    games.back()[line.substr(1, space - 1)] = line.substr(open + 1, line.rfind('"') - open - 1);
  }
  return games;
}

// The number of games a PGN text holds under each game number.
std::map<std::uint64_t, int> game_numbers(const std::string& text) {
  std::map<std::uint64_t, int> numbers;
  static const std::regex tag(R"re(\[GameNumber "([0-9]+)"\])re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it) {
    ++numbers[std::stoull((*it)[1].str())];
  }
  return numbers;
}

// A PGN outside the run folders gathers the games of two runs of one
// configuration. The second run, stopped, torn by a crash in an append and
// resumed, keeps every game of the first byte for byte, adds its own once
// each, and says what it mended.
TEST_F(PlayTest, AResumeKeepsTheGamesOfOtherRunsInASharedPgn) {
  constexpr int kGames = 6;
  const std::filesystem::path shared = folder / "gathered" / "all.pgn";
  std::string output = testing::quick_games((folder / "unused").string());
  output.replace(output.find("pgn = "), std::string::npos, fmt::format("pgn = \"{}\"\n", shared.string()));
  const std::filesystem::path config = write_config(
      "shared.toml", fmt::format("format = \"match\"\ngames = {}\nrepeat = true\nseed = 9\nmaxmoves = 60\n", kGames) +
                         testing::pellmora_engine("A", 1, "\"--delay-ms\", \"2\"") +
                         testing::pellmora_engine("B", 2, "\"--delay-ms\", \"2\"") + output);
  {
    PlayProcess first({config.string(), (folder / "first").string()}, folder / "first.txt");
    ASSERT_EQ(first.wait(), 0) << read_file(folder / "first.txt");
  }
  const std::string first_games = read_file(shared);
  ASSERT_EQ(game_numbers(first_games).size(), static_cast<std::size_t>(kGames));

  const std::filesystem::path second = folder / "second";
  {
    PlayProcess play({config.string(), second.string()}, folder / "second.txt");
    ASSERT_TRUE(testing::wait_until(
        [&] { return read_file(folder / "second.txt").find(fmt::format("[1/{}] game", kGames)) != std::string::npos; },
        std::chrono::minutes(5)))
        << read_file(folder / "second.txt");
    ASSERT_TRUE(play.interrupt());
    ASSERT_EQ(play.wait(), 130) << read_file(folder / "second.txt");
  }
  // A crash of the second run in its next append leaves part of a game.
  const std::string torn = first_games.substr(0, 100);
  testing::write_file(shared, read_file(shared) + torn);

  PlayProcess resumed({"--resume", second.string()}, folder / "resumed.txt");
  ASSERT_EQ(resumed.wait(), 0) << read_file(folder / "resumed.txt");
  const std::string said = read_file(folder / "resumed.txt");
  const std::string all = read_file(shared);
  ASSERT_TRUE(all.starts_with(first_games)) << all;
  const std::string added = all.substr(first_games.size());
  // Whole games only: the torn one is gone.
  std::size_t starts = 0;
  for (std::size_t at = added.find("[Event "); at != std::string::npos; at = added.find("[Event ", at + 1)) ++starts;
  EXPECT_EQ(starts, static_cast<std::size_t>(kGames)) << all;
  std::map<std::uint64_t, int> expected;
  for (int n = 1; n <= kGames; ++n) expected[static_cast<std::uint64_t>(n)] = 1;
  EXPECT_EQ(game_numbers(added), expected) << all;
  EXPECT_NE(said.find(fmt::format("{}: cut off an incomplete last game (100 bytes)", shared.string())),
            std::string::npos)
      << said;
}

// Armageddon scoring, in a knockout whose every game is drawn (each encounter
// goes through both tie-breaks to its armageddon game) and in a match with
// `armageddon` set: every progress table is the log's standings snapshot of
// the same games, the last one the final table, which is the log's; the PGN
// marks every game so scored, and recounted by that mark gives the final
// points; the line of a game so scored says so. A run resumed after its first
// armageddon game, its PGN rebuilt from the log, ends the same.
TEST_F(PlayTest, ArmageddonDrawsAreBookedAlikeByEveryTableTheLogAndThePgn) {
  struct Case {
    std::string name;
    std::string top;
    std::vector<std::string> engines;
    std::set<std::uint64_t> armageddon_games;  // the games the log marks
    std::uint64_t resume_after;                // 0: no resume
  };
  const std::vector<Case> cases = {
      {"knockout", "format = \"knockout\"\ngames = 2\n", {"P1", "P2", "P3"}, {7, 14}, 7},
      {"match", "format = \"match\"\ngames = 3\narmageddon = true\n", {"A", "B"}, {}, 0},
  };
  // Every game is drawn by adjudication after its first move.
  const std::string draws = "[draw]\nmovenumber = 1\nmovecount = 1\nscore = 100000\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.top + "seed = 9\nmaxmoves = 40\n";
    for (std::size_t i = 0; i < c.engines.size(); ++i) text += testing::pellmora_engine(c.engines[i], i + 1);
    // The PGN inside the run folder, so that a copy of the folder writes its own.
    std::string tables = testing::quick_games((folder / c.name).string());
    tables.replace(tables.find("pgn = "), std::string::npos, "pgn = \"games.pgn\"\nrating-interval = 1\n");
    tables.replace(tables.find("[draw]"), tables.find("[resign]") - tables.find("[draw]"), draws);
    const std::vector<LoggedEvent> events = play_to_end(c.name, text + tables);
    ASSERT_FALSE(events.empty());
    const auto* finished = std::get_if<TournamentFinished>(&events.back().event);
    ASSERT_NE(finished, nullptr);
    const bool whole_run = c.top.find("armageddon = true") != std::string::npos;

    const auto check = [&](const std::filesystem::path& run, const std::string& out,
                           const std::vector<LoggedEvent>& log) {
      const auto* end = std::get_if<TournamentFinished>(&log.back().event);
      ASSERT_NE(end, nullptr);
      std::map<std::string, std::string> final_points;
      for (const StandingRow& row : end->standings) final_points[row.name] = fmt::format("{:.1f}", row.points);
      EXPECT_EQ(end->standings, finished->standings);

      // The final table is the log's.
      std::vector<std::string> header;
      std::map<std::string, std::string> table_points;
      for (const TableRow& row : final_table(out, &header)) table_points[row.name] = row.columns.at(0);
      EXPECT_EQ(table_points, final_points) << out;

      // Each progress table is the snapshot of as many games, and the last one the final table.
      std::map<std::uint64_t, std::map<std::string, std::string>> snapshots;
      for (const StandingsSnapshot& snapshot : of_kind<StandingsSnapshot>(log)) {
        std::uint64_t games = 0;
        std::map<std::string, std::string> points;
        for (const StandingRow& row : snapshot.rows) {
          games += row.games;
          points[row.name] = fmt::format("{:.1f}", row.points);
        }
        snapshots[games / 2] = points;
      }
      const std::vector<std::string> lines = lines_of(out);
      std::map<std::string, std::string> last_progress;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        std::uint64_t games = 0;
        if (std::sscanf(lines[i].c_str(), "progress: %lu games", &games) != 1) continue;
        if (c.engines.size() == 2) continue;  // a match's progress line holds no table
        std::map<std::string, std::string> progress;
        for (std::size_t row = i + 2; row < i + 2 + c.engines.size() && row < lines.size(); ++row) {
          std::vector<std::string> words;
          std::istringstream in(lines[row]);
          for (std::string word; in >> word;) words.push_back(word);
          ASSERT_GE(words.size(), 3u) << lines[row];
          progress[words[1]] = words[2];
        }
        if (snapshots.contains(games)) {
          EXPECT_EQ(progress, snapshots[games]) << lines[i] << "\n" << out;
        }
        last_progress = progress;
      }
      if (c.engines.size() > 2) {
        EXPECT_EQ(last_progress, final_points) << out;
      }

      // The PGN marks the games so scored; recounted by the mark it gives the final points.
      std::map<std::string, double> recount;
      for (const auto& tags : pgn_tags(run / "games.pgn")) {
        const bool marked = tags.contains("Armageddon");
        const std::uint64_t number = std::stoull(tags.at("GameNumber"));
        EXPECT_EQ(marked, whole_run || c.armageddon_games.contains(number)) << "game " << number;
        if (marked) {
          EXPECT_EQ(tags.at("Armageddon"), "1");
        }
        const std::string& result = tags.at("Result");
        const bool draw = result == "1/2-1/2";
        recount[tags.at("White")] += result == "1-0" ? 1.0 : draw && !marked ? 0.5 : 0.0;
        recount[tags.at("Black")] += result == "0-1" ? 1.0 : draw ? (marked ? 1.0 : 0.5) : 0.0;
      }
      std::map<std::string, std::string> recounted;
      for (const auto& [name, points] : recount) recounted[name] = fmt::format("{:.1f}", points);
      EXPECT_EQ(recounted, final_points);

      // The log marks the knockout's armageddon games; the lines of the games played here say how they were scored.
      std::set<std::uint64_t> marked_ends;
      for (const GameEnded& g : of_kind<GameEnded>(log)) {
        if (g.armageddon) marked_ends.insert(g.game);
        const std::string line = fmt::format("] game {}: {} - {} ", g.game, g.white, g.black);
        const std::size_t at = out.find(line);
        if (at == std::string::npos) continue;  // restored from the log
        const std::string printed = out.substr(at, out.find('\n', at) - at);
        const bool noted = printed.find("; armageddon: the draw counts as 0-1)") != std::string::npos;
        EXPECT_EQ(noted, g.result.outcome == GameOutcome::Draw && (whole_run || g.armageddon)) << printed;
      }
      EXPECT_EQ(marked_ends, c.armageddon_games);
    };
    check(folder / c.name, read_file(folder / (c.name + ".txt")), events);
    if (c.resume_after == 0) continue;

    // The same run cut after the game: its log up to the game's end, no PGN.
    const std::filesystem::path cut = folder / (c.name + "-cut");
    std::filesystem::create_directories(cut);
    std::filesystem::copy_file(folder / c.name / "config.toml", cut / "config.toml");
    std::string log;
    for (const std::string& line : read_lines(folder / c.name / "events.jsonl")) {
      log += line + "\n";
      if (line.find(fmt::format(R"("type":"game_ended","game":{},)", c.resume_after)) != std::string::npos) break;
    }
    testing::write_file(cut / "events.jsonl", log);
    PlayProcess resumed({"--resume", cut.string()}, folder / (c.name + "-cut.txt"));
    ASSERT_EQ(resumed.wait(), 0) << read_file(folder / (c.name + "-cut.txt"));
    Result<std::vector<LoggedEvent>> resumed_log = replay_event_log(cut);
    ASSERT_TRUE(resumed_log.has_value()) << resumed_log.error().to_string();
    check(cut, read_file(folder / (c.name + "-cut.txt")), *resumed_log);
  }
}

}  // namespace
}  // namespace thandrosil
