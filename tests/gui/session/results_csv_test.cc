/*
 * Tests the CSV export of a session's results, first its building blocks and then the file. The
 * pieces cover number and text formatting, tie-break codes and the verdict. The export has three
 * sections, metadata, standings and games, and its text is compared line by line with literals or
 * golden files, so a change of format means changing those as well. The remaining tests make the
 * write itself fail and check the exact error, and on a full disk also what is left in the folder.
 */
#include "gui/session/results_csv.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/session/event_fixtures.h"
#include "gui/session/snapshot.h"
#include "gui/session/start.h"
#include "gui/session/state.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/small_disk.h"
#include "tests/gui/session/run_support.h"

namespace thandrosil {
namespace {

using testing::TempFolder;

// The lines of a golden file under tests/gui/session/golden/.
std::vector<std::string> golden(std::string_view name) {
  const std::filesystem::path path = testing::source_file("tests/gui/session/golden") / name;
  std::vector<std::string> lines = testing::read_lines(path);
  // Reports a missing or empty golden file by its path, so the cause is clear when the comparison
  // that follows fails.
  EXPECT_FALSE(lines.empty()) << path;
  return lines;
}

// The file's lines, after checking that every line, the last included, ends
// in a single line feed.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  // Checks the raw text before it is split, since line endings and a byte-order mark are easier to
  // miss once only the lines are left.
  const std::string text = testing::read_file(path);
  EXPECT_TRUE(text.ends_with("\n")) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF")) << "no byte-order mark";
  return testing::read_lines(path);
}

void expect_lines(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  // Runs to the end of the longer list, so a missing or an extra line is reported by its number
  // against "(no line)" and the shorter list is not read past its end.
  for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    EXPECT_EQ(i < actual.size() ? actual[i] : "(no line)", i < expected.size() ? expected[i] : "(no line)")
        << "line " << i + 1;
  }
}

// Cuts the text at each line feed. For "a\nb\n" it takes "a", moves start to 2, takes "b" and
// moves start to 4, which equals the size. Text after the last line feed is not returned, but it
// makes the check at the end fail.
std::vector<std::string> split_text(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, text.size()) << "the text ends in a line feed";
  return lines;
}

// ---------------------------------------------------------------------------
// Pieces

TEST(ResultsCsvPieces, NumbersAreShortestDecimalsWithoutExponent) {
  struct Case {
    double value;
    std::string text;
  };
  // The digits are the fewest that read back as the same double: 0.1 stays "0.1", while a third
  // needs sixteen. Very small and very large values are written out in full, with no exponent.
  // Whole numbers carry no decimal point, and NaN and the infinities are written as words.
  const Case cases[] = {
      {3.0, "3"},
      {2.5, "2.5"},
      {0.0000001, "0.0000001"},
      {-1.25, "-1.25"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e21, "1000000000000000000000"},
      {3599.9999856265263, "3599.9999856265263"},
      {0.0, "0"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_number(c.value), c.text) << c.text;
  // The largest double is about 1.8e308, which takes 309 digits before the point. This guards
  // against a buffer or a format that is too short for it.
  EXPECT_EQ(csv_number(std::numeric_limits<double>::max()).size(), 309u);
}

TEST(ResultsCsvPieces, TextsAreQuotedWithInnerQuotesDoubled) {
  EXPECT_EQ(csv_text(""), "\"\"");
  // The comma needs no escape inside the quotes; the inner quotes are doubled, so a reader can
  // tell them from the closing one.
  EXPECT_EQ(csv_text("Deep \"Blue\", 2"), "\"Deep \"\"Blue\"\", 2\"");
  EXPECT_EQ(csv_text("two\nlines"), "\"two\nlines\"") << "line breaks stay as they are";
}

TEST(ResultsCsvPieces, TieBreakCodes) {
  // The place in this list is the enumerator's value, so reordering the criteria fails here too.
  const std::vector<std::string_view> codes = {"DE", "BH-C1", "BH", "SB", "WIN", "BWG", "KOYA", "PS", "TPN"};
  // A criterion added without a code here stops the test before the loop.
  ASSERT_EQ(enum_count<TieBreakCriterion>(), codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(tie_break_code(static_cast<TieBreakCriterion>(i)), codes[i]);
  }
}

TEST(ResultsCsvPieces, TheVerdictTakesTheFirstRuleThatApplies) {
  // Builds a snapshot from the three things the verdict looks at; the other fields keep their
  // defaults.
  const auto run = [](bool finished, std::optional<SprtStatus> sprt, bool failed) {
    StatusSnapshot s;
    s.finished = finished;
    s.sprt = sprt;
    if (failed) s.persistence_failure = PersistenceFailure{"/run/events.jsonl", 8, 7, "disk full"};
    return s;
  };
  const double nan = std::nan("");
  struct Case {
    std::string what;
    StatusSnapshot run;
    std::string verdict;
  };
  // The rules in order: a failed recording wins over the rest, then the SPRT decides if there is
  // one, and last comes whether the run has finished. So a finished run with a ratio of 0.5
  // between its bounds is "inconclusive" and not "completed". A ratio equal to a bound counts as
  // reaching it. NaN compares false with both bounds and ends up between them.
  const Case cases[] = {
      {"fresh", run(false, std::nullopt, false), "in progress"},
      {"finished", run(true, std::nullopt, false), "completed"},
      {"log failed, SPRT decided", run(true, SprtStatus{3.0, -2.9, 2.9, 100}, true),
       "recording failed; result incomplete"},
      {"above the upper bound", run(false, SprtStatus{3.0, -2.9, 2.9, 100}, false), "H1 accepted"},
      {"on the upper bound", run(false, SprtStatus{2.9, -2.9, 2.9, 100}, false), "H1 accepted"},
      {"between the bounds", run(true, SprtStatus{0.5, -2.9, 2.9, 100}, false), "inconclusive"},
      {"on the lower bound", run(false, SprtStatus{-2.9, -2.9, 2.9, 100}, false), "H0 accepted"},
      {"below the lower bound", run(false, SprtStatus{-4.0, -2.9, 2.9, 100}, false), "H0 accepted"},
      {"a ratio that is not a number", run(false, SprtStatus{nan, -2.9, 2.9, 100}, false), "inconclusive"},
  };
  for (const Case& c : cases) EXPECT_EQ(results_verdict(c.run), c.verdict) << c.what;
}

// ---------------------------------------------------------------------------
// The file

TEST(ResultsCsv, StandingsCarryTheFirstRowsTieBreaksAndTextsStayQuoted) {
  testing::FedState fed;
  // The seed is the largest 64-bit value. A double cannot hold it exactly, so a detour through one
  // would change its last digits.
  fed.feed(
      TournamentStarted{"Club \"Open\", 2026", {"Deep \"Blue\", 2", "Rybka"}, 18446744073709551615u, "round-robin", 2});
  fed.feed(testing::game_started(1, "Deep \"Blue\", 2", "Rybka"));
  GameEnded end = testing::game_ended(1, GameOutcome::Draw, TerminationReason::Repetition, "Deep \"Blue\", 2", "Rybka");
  fed.feed(end);
  // The values go by position: rank, shared rank, name, points, games, wins, losses, draws, then
  // time losses, crashes and illegal moves, and the rating last. The CSV puts the rating before
  // those three. It is unset here, so its column stays empty between two commas.
  StandingRow first{1, true, "Deep \"Blue\", 2", 0.5, 1, 0, 0, 1, 0, 0, 0, std::nullopt, {}};
  // The criteria of the first row name the last columns of the header, here BH and SB.
  first.tie_breaks = {{TieBreakCriterion::Buchholz, 0.5}, {TieBreakCriterion::SonnebornBerger, 0.25}};
  StandingRow second = first;
  second.name = "Rybka";
  // A tiny negative rating, which must appear as -0.0000001 and not with an exponent.
  second.elo = -0.0000001;
  second.tie_breaks = {{TieBreakCriterion::Buchholz, 3.0}, {TieBreakCriterion::SonnebornBerger, 1.0 / 8.0}};
  fed.feed(StandingsSnapshot{{first, second}});

  const SessionState& state = fed.state;
  // No finish record was fed, so the verdict is "in progress" and the stop cause is an empty text.
  // The one draw gives the score of 0.5. The game rows come from the list of ended games, passed
  // beside the snapshot copy.
  expect_lines(
      split_text(results_csv_text(copy_state_for_snapshot(state), state.ended_games)),
      {
          "section,key,value",
          "metadata,application,\"0.2.0-rc.1\"",
          "metadata,platform,\"linux\"",
          "metadata,event,\"Club \"\"Open\"\", 2026\"",
          "metadata,seed,18446744073709551615",
          "metadata,format,\"round-robin\"",
          "metadata,stop_cause,\"\"",
          "metadata,score,0.5",
          "metadata,verdict,\"in progress\"",
          "standings,rank,shared_rank,name,points,games,wins,losses,draws,elo,time_losses,crashes,illegal,BH,SB",
          "standings,1,true,\"Deep \"\"Blue\"\", 2\",0.5,1,0,0,1,,0,0,0,0.5,0.25",
          "standings,1,true,\"Rybka\",0.5,1,0,0,1,-0.0000001,0,0,0,3,0.125",
          "games,game,round,white,black,result,termination,plies,opening",
          "games,1,1,\"Deep \"\"Blue\"\", 2\",\"Rybka\",\"1/2-1/2\",\"Draw by 3-fold repetition\",40,\"\"",
      });
}

// Gives the tests that export from a live session their own suite name and adds nothing to the
// fixture.
class ResultsCsvOfASession : public testing::SessionTest {};

TEST_F(ResultsCsvOfASession, AFreshSessionWritesTheEmptyDefaults) {
  const std::filesystem::path path = folder("fresh.csv");
  // The old file is much longer than the export, so text left over from it would show up as extra
  // lines.
  testing::write_file(path, "an older file, longer than the export that replaces it\n" + std::string(2000, 'x'));
  ASSERT_TRUE(write_results_csv(session, path.string()).has_value());
  expect_lines(lines_of(path), golden("results_fresh.csv"));
}

TEST_F(ResultsCsvOfASession, AFinishedRunWritesItsStandingsAndGames) {
  // Seeded engines and seed, and an opening file: the same games every time.
  const std::filesystem::path run = folder("run");
  const std::filesystem::path openings = folder("openings.epd");
  testing::write_file(openings, "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -\n");
  // Two layers of escapes: the C++ literal yields \" in the TOML text, which the config reads as a
  // plain quote. The event is then Golden "Cup", 2026, and the CSV doubles those quotes again.
  auto config = testing::config_from(testing::run_config_text(
      "event = \"Golden \\\"Cup\\\", 2026\"\nformat = \"match\"\ngames = 2\nseed = 20261216",
      {testing::pellmora_entry("Alpha", 1), testing::pellmora_entry("Beta", 2)},
      fmt::format("[output]\ndir = \"{}\"\n[openings]\nfile = \"{}\"\n", run.string(), openings.string())));
  auto started = start_run(session, app, std::move(config), false);
  ASSERT_TRUE(started.has_value()) << started.error();
  // Exporting before the run has ended could catch part of the games, and the golden file holds
  // all of them.
  ASSERT_TRUE(wait_finished());

  const std::filesystem::path path = folder("results.csv");
  ASSERT_TRUE(write_results_csv(session, path.string()).has_value());
  expect_lines(lines_of(path), golden("results_match.csv"));
}

TEST_F(ResultsCsvOfASession, AFailedWriteNamesThePathAndTheSystemsReason) {
  testing::write_file(folder("plain"), "a file, not a folder");
  struct Case {
    std::string path;
    std::string error;
  };
  // The numbers are Linux errno values: 2 for a missing folder, 20 for a path that goes through a
  // regular file, 21 for a target that is itself a folder.
  const std::vector<Case> cases = {
      {folder("missing").string() + "/results.csv", "No such file or directory (os error 2)"},
      // Under a regular file: refused whoever runs the test, root included.
      {folder("plain").string() + "/results.csv", "Not a directory (os error 20)"},
      {folder("").string(), "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    auto written = write_results_csv(session, c.path);
    ASSERT_FALSE(written.has_value()) << c.path;
    EXPECT_EQ(written.error(), fmt::format("writing {}: {}", c.path, c.error));
  }
}

// A full disk refuses the new text: the file there keeps its old bytes, and a
// file that was not there is not left behind empty.
TEST_F(ResultsCsvOfASession, AFullDiskLeavesTheOldFileWholeAndMakesNoEmptyFile) {
  testing::SmallDisk disk;
  // Mounting needs rights that an ordinary user lacks, so the test is skipped there and does not
  // fail.
  if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here (needs root)";
  const std::filesystem::path old_file = disk / "results.csv";
  const std::string old_text = "section,key,value\nmetadata,event,\"an older run\"\n";
  testing::write_file(old_file, old_text);
  ASSERT_TRUE(disk.fill());
  // Longer than the pages emptying the old file would free.
  lock_slot(session.state)->event_name = std::string(5 * 4096, 'E');
  // The same write is refused for a file that exists and for one that does not; the checks after
  // the loop then look at what both attempts left behind.
  for (const std::filesystem::path& path : {old_file, disk / "new.csv"}) {
    auto written = write_results_csv(session, path.string());
    ASSERT_FALSE(written.has_value()) << path;
    EXPECT_EQ(written.error(), fmt::format("writing {}: No space left on device (os error 28)", path.string()));
  }
  EXPECT_EQ(testing::read_file(old_file), old_text);
  // The whole folder is listed, which would also reveal a temporary file under an unexpected name.
  // The names are sorted because a directory iterator gives no fixed order.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(disk.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "results.csv"})) << "no new file, no temporary file";
}

TEST_F(ResultsCsvOfASession, AReadOnlyFolderRefusesTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, where permission bits deny nothing";
  const std::filesystem::path locked = folder("locked");
  std::filesystem::create_directories(locked);
  // Read and execute without write: the folder can be entered and listed, but no file can be
  // created in it.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const std::string path = (locked / "results.csv").string();
  auto written = write_results_csv(session, path);
  // Write access is restored before the first ASSERT, because a failing one returns at once and
  // would leave the folder locked.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), fmt::format("writing {}: Permission denied (os error 13)", path));
}

}  // namespace
}  // namespace thandrosil
