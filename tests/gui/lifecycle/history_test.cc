/*
 * Builds run folders from a config.toml and an events.jsonl and checks the history entries made
 * from them. A folder is read by itself, recorded into a store, or found by an overview that scans
 * the store's root, and the result is compared with the answer, the store's memory and its file.
 * The size of the log links these steps: an entry keeps the size it was read at, and an overview
 * reads the log again when that size has changed. Tests therefore change the files between two
 * calls and look at which entries moved.
 */
#include "gui/lifecycle/history.h"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/platform/process.h"
#include "events/run_support.h"
#include "gui/lifecycle/reader.h"
#include "gui/lifecycle/setups.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/wait.h"

namespace thandrosil::lifecycle {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;
using testing_support::RunLog;
using testing_support::write_run;

// The time of a log's first event; each further event is one second later, and a game is two
// events. A start and three games are 7 events, so the last is at kFirst + 6000.
constexpr std::int64_t kFirst = RunLog::kFirstWallMs;

// A game with this result is in the log but must not count as completed.
GameResult voided() { return testing_support::result_of(GameOutcome::Unterminated, TerminationReason::Voided); }

// Two named engines and one without a name.
std::string config_toml(std::string_view event_line = "event = \"Club night\"\n") {
  // The event line has to come first: after an [[engine]] header the key would belong to that
  // engine's table. An empty argument leaves the key out, which is not the same as an event with
  // an empty name. The engine without a name stands in the middle, so a name made from its
  // position can be told from one made by counting the unnamed.
  return std::string(event_line) +
         "format = \"round-robin\"\n"
         "[[engine]]\nname = \"Alpha\"\ncmd = \"pellmora\"\n"
         "[[engine]]\ncmd = \"pellmora\"\n"
         "[[engine]]\nname = \"Gamma\"\ncmd = \"pellmora\"\n";
}

// The store keeps its file under "app" and scans "Tournaments". Folders written directly under
// temp_ are therefore outside the scan. Loading writes no file, and some tests rely on "app" not
// existing before the first save.
class History : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root());
    auto loaded = load_lifecycle_store(temp_.path() / "app", root());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    store_ = std::move(*loaded);
  }

  std::filesystem::path root() const { return temp_.path() / "Tournaments"; }

  // Keeps the order of the store, so comparing the list checks the sorting as well as the content.
  std::vector<std::string> listed_dirs() {
    std::vector<std::string> dirs;
    for (const HistoryEntry& e : store_->copy().history) dirs.push_back(e.run_dir);
    return dirs;
  }

  // A missing entry is noted as a failure and answered with a blank one, so the calling test goes
  // on and shows its other differences too.
  HistoryEntry entry_of(const std::filesystem::path& folder) {
    for (const HistoryEntry& e : store_->copy().history) {
      if (e.run_dir == folder.string()) return e;
    }
    ADD_FAILURE() << "no entry for " << folder;
    return {};
  }

  TempFolder temp_;
  std::unique_ptr<LifecycleStore> store_;
};

TEST_F(History, EntriesSummariseTheConfigurationAndTheLog) {
  // Three games of which the middle one is voided: 2 completed of 6 planned.
  RunLog unfinished;
  unfinished.start({"Alpha", "Beta"}, "From the log", 7, "gauntlet", 6);
  unfinished.game("Alpha", "Beta", testing_support::white_mates());
  unfinished.game("Beta", "Alpha", voided());
  unfinished.game("Alpha", "Beta", testing_support::repetition_draw());

  // A copy of the builder with one more event, so the two cases differ in the finish alone and the
  // last time moves from 6000 to 7000.
  RunLog finished = unfinished;
  finished.finish("max-games");

  // A human tournament's progress is its boards with a result, a correction not counted again.
  RunLog human;
  human.start({"Ann", "Bob", "Cid", "Dee"}, "Club Swiss", 7, "swiss / FIDE Dutch 2026", 6);
  // The revision tells a correction from a first result. Players and outcome stay the same, since
  // the count depends on the round and the board.
  const auto result = [&](std::uint32_t round, std::uint32_t board, std::uint32_t revision) {
    HumanResultRecorded e;
    e.result = HumanResultEvent{round, board, "p1", "p2", HumanResultKind::Draw, false, revision, ""};
    human.add(e);
  };
  // Four records for three boards, because the third corrects round 1, board 1. Counting records
  // would give 4; the entry has to say 3.
  result(1, 1, 1);
  result(1, 2, 1);
  result(1, 1, 2);
  result(2, 1, 1);
  human.finish("completed");

  // Over the boards its rounds had: round 2 paired one board of two, so 5 of
  // the 6 results its start planned can be recorded; round 3 is not paired yet.
  RunLog human_byes;
  human_byes.start({"Ann", "Bob", "Cid", "Dee"}, "Club Swiss", 7, "swiss / FIDE Dutch 2026", 6);
  // Each pairing names the same two players, as the number of boards is all that the planned count
  // needs.
  const auto round = [&](std::uint32_t number, std::uint32_t boards) {
    HumanRoundGenerated e;
    e.round = number;
    for (std::uint32_t b = 1; b <= boards; ++b) e.pairings.push_back({b, "p1", "p2"});
    human_byes.add(e);
  };
  // The planned count is 2 for round 1, 1 for the last pairing of round 2 and 2 for the unpaired
  // round 3, so 5. Adding up both pairings of round 2 would give 7.
  round(1, 2);
  round(2, 2);
  round(2, 1);  // generated again, with two byes asked for
  human_byes.add(HumanResultRecorded{HumanResultEvent{1, 1, "p1", "p2", HumanResultKind::Draw, false, 1, ""}});

  RunLog restarted;
  // The second start replaces the name, the format, the players and the planned count, here with
  // none. The start time and the completed game of the first part stay: 4 events, the last at
  // kFirst + 3000, and 1 game.
  restarted.start({"Alpha", "Beta"}, "First start", 7, "gauntlet", 6);
  restarted.game("Alpha", "Beta", testing_support::black_mates());
  restarted.start({"Alpha", "Beta", "Gamma"}, "Second start", 7, "swiss", std::nullopt);

  struct Case {
    std::string_view what;
    std::string config;
    std::string log;
    HistoryEntry expected;  // times of an empty log checked apart
  };
  // The configuration is used where the log is empty. Once the log has a start, its name, format
  // and players win: the same config_toml() gives "Club night" in the first case and "From the
  // log" in the fourth. The unnamed engine is left out of the players here. The folder and the log
  // size are filled in by the loop.
  const Case cases[] = {
      {"empty log",
       config_toml(),
       "",
       {"", "Club night", "round-robin", {"Alpha", "Gamma"}, 0, 0, 0, std::nullopt, "empty", std::nullopt, 0}},
      {"no event name",
       config_toml(""),
       "",
       {"", "Tournament", "round-robin", {"Alpha", "Gamma"}, 0, 0, 0, std::nullopt, "empty", std::nullopt, 0}},
      {"an empty event name stays",
       config_toml("event = \"\"\n"),
       "",
       {"", "", "round-robin", {"Alpha", "Gamma"}, 0, 0, 0, std::nullopt, "empty", std::nullopt, 0}},
      {"unfinished, one game voided",
       config_toml(),
       unfinished.text(),
       {"", "From the log", "gauntlet", {"Alpha", "Beta"}, kFirst, kFirst + 6000, 2, 6, "unfinished", std::nullopt, 0}},
      {"finished",
       config_toml(),
       finished.text(),
       {"", "From the log", "gauntlet", {"Alpha", "Beta"}, kFirst, kFirst + 7000, 2, 6, "finished", "max-games", 0}},
      {"human results",
       config_toml(),
       human.text(),
       {"",
        "Club Swiss",
        "swiss / FIDE Dutch 2026",
        {"Ann", "Bob", "Cid", "Dee"},
        kFirst,
        kFirst + 5000,
        3,
        6,
        "finished",
        "completed",
        0}},
      {"human results over the boards of its rounds",
       config_toml(),
       human_byes.text(),
       {"",
        "Club Swiss",
        "swiss / FIDE Dutch 2026",
        {"Ann", "Bob", "Cid", "Dee"},
        kFirst,
        kFirst + 4000,
        1,
        5,
        "unfinished",
        std::nullopt,
        0}},
      {"the last start counts",
       config_toml(),
       restarted.text(),
       {"",
        "Second start",
        "swiss",
        {"Alpha", "Beta", "Gamma"},
        kFirst,
        kFirst + 3000,
        1,
        std::nullopt,
        "unfinished",
        std::nullopt,
        0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A numbered folder per case, so no case finds files of an earlier one.
    const std::filesystem::path folder = write_run(temp_.path(), "run" + std::to_string(n++), c.config, c.log);
    // An empty log has no event to take a time from, so the entry is stamped with the clock. The
    // two readings around the call give the range in which the stamp must lie.
    const std::int64_t before = store_now_ms();
    auto entry = history_entry_for_run(folder);
    const std::int64_t after = store_now_ms();
    ASSERT_TRUE(entry.has_value()) << entry.error();
    HistoryEntry expected = c.expected;
    expected.run_dir = folder.string();
    expected.log_bytes = c.log.size();
    if (c.log.empty()) {
      EXPECT_GE(entry->started_ms, before);
      EXPECT_LE(entry->started_ms, after);
      EXPECT_EQ(entry->updated_ms, entry->started_ms);
      // Taken over from the answer after their own checks, so the comparison of the whole entry
      // below works for all cases.
      expected.started_ms = entry->started_ms;
      expected.updated_ms = entry->updated_ms;
    }
    EXPECT_EQ(*entry, expected);
  }
}

TEST_F(History, FoldersThatDoNotReadAsRunsFailWithTheirTexts) {
  // Neither file exists here, and the error names the configuration: it is read before the log.
  const std::filesystem::path no_config = temp_.path() / "no-config";
  std::filesystem::create_directories(no_config);
  EXPECT_EQ(history_entry_for_run(no_config).error(),
            "loading " + (no_config / "config.toml").string() + ": io error: No such file or directory (os error 2)");

  const std::filesystem::path bad_config = write_run(temp_.path(), "bad-config", "format = \"nonsense\"\n", "");
  auto bad = history_entry_for_run(bad_config);
  ASSERT_FALSE(bad.has_value());
  // Searching backwards from position 0 can match at the very beginning only, so this tests for a
  // prefix. The parser's own words after it are left open.
  EXPECT_EQ(bad.error().rfind("loading " + (bad_config / "config.toml").string() + ": config error: ", 0), 0u)
      << bad.error();

  // A missing log is an error, unlike a log that exists and is empty, which gives an entry with
  // the status "empty".
  const std::filesystem::path no_log = temp_.path() / "no-log";
  std::filesystem::create_directories(no_log);
  write_file(no_log / "config.toml", config_toml());
  EXPECT_EQ(history_entry_for_run(no_log).error(),
            "replaying " + no_log.string() + ": io error: No such file or directory (os error 2)");

  // The line that does not parse has another after it, so this is not merely the unfinished end of
  // a log.
  const std::filesystem::path torn_middle = write_run(temp_.path(), "torn", config_toml(), "{\"seq\":0,\nnot json\n");
  auto torn = history_entry_for_run(torn_middle);
  ASSERT_FALSE(torn.has_value());
  EXPECT_EQ(torn.error().rfind("replaying " + torn_middle.string() + ": log error: ", 0), 0u) << torn.error();
}

TEST_F(History, ARunWhoseLogCannotBeReplayedYetGetsAProvisionalEntry) {
  // Placed under the root, because the overviews further down have to find the same folder by
  // their scan.
  const std::filesystem::path folder = root() / "starting";
  std::filesystem::create_directories(folder);
  write_file(folder / "config.toml", config_toml(""));
  auto entry = record_run_history(*store_, folder);
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(entry->event_name, "Tournament");
  // A provisional entry lists all configured engines and names the unnamed one by its position. An
  // entry read from an empty log leaves that engine out instead.
  EXPECT_EQ(entry->participants, (std::vector<std::string>{"Alpha", "Engine 2", "Gamma"}));
  EXPECT_EQ(entry->status, "unfinished");
  EXPECT_EQ(entry->completed_games, 0u);
  EXPECT_EQ(entry->log_bytes, 0u);
  EXPECT_EQ(entry->started_ms, entry->updated_ms);
  // Read back from the file, to show that recording saves at once and does not wait for an
  // overview.
  auto saved = parse_lifecycle_data(read_file(store_->path()));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->history, std::vector<HistoryEntry>{*entry});

  // The log grows: the next overview rebuilds the entry from it, and again
  // after every change of its size.
  RunLog log;
  log.start({"Alpha", "Gamma"}, "Club night", 7, "round-robin", 2);
  // The size goes from the recorded 0 to that of the text, which is what makes the overview read
  // the log. The players then come from the log's start, and "Engine 2" disappears.
  write_file(folder / "events.jsonl", log.text());
  ASSERT_TRUE(build_lifecycle_overview(*store_).has_value());
  EXPECT_EQ(entry_of(folder).participants, (std::vector<std::string>{"Alpha", "Gamma"}));
  EXPECT_EQ(entry_of(folder).log_bytes, log.text().size());
  log.game("Alpha", "Gamma", testing_support::white_mates());
  log.finish();
  // The whole file is written anew with a longer text, so the size differs from the one just
  // stored.
  write_file(folder / "events.jsonl", log.text());
  auto overview = build_lifecycle_overview(*store_);
  ASSERT_TRUE(overview.has_value()) << overview.error();
  ASSERT_EQ(overview->history.size(), 1u);
  EXPECT_EQ(overview->history[0].status, "finished");
  EXPECT_EQ(overview->history[0].completed_games, 1u);
  EXPECT_EQ(overview->history[0].stop_cause, "completed");

  // A changed configuration with the same log is not read again.
  write_file(folder / "config.toml", "event = \"Renamed\"\n" + config_toml(""));
  ASSERT_TRUE(build_lifecycle_overview(*store_).has_value());
  EXPECT_EQ(entry_of(folder).event_name, "Club night");
}

TEST_F(History, RecordingWithoutAConfigurationRecordsNothing) {
  const std::filesystem::path folder = root() / "empty";
  std::filesystem::create_directories(folder);
  auto entry = record_run_history(*store_, folder);
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().rfind("loading " + (folder / "config.toml").string() + ": ", 0), 0u);
  // The failure comes before the store is changed, so not even an empty file is written.
  EXPECT_FALSE(std::filesystem::exists(store_->path()));
}

// A folder has at most one entry, and a new version of it is placed again by its time. The second
// b (5) removes b at 9 and goes behind a, c and d, which have the same time. The last c (7) leaves
// its place between a and d and moves to the front. What remains is c, a, d, b, e.
TEST(HistoryOrder, NewestFirstAndEqualTimesKeepTheirOrder) {
  auto entry = [](std::string dir, std::int64_t updated) {
    HistoryEntry e;
    e.run_dir = std::move(dir);
    e.updated_ms = updated;
    return e;
  };
  std::vector<HistoryEntry> history;
  for (auto [dir, updated] : std::vector<std::pair<std::string, std::int64_t>>{
           {"a", 5}, {"b", 9}, {"c", 5}, {"d", 5}, {"b", 5}, {"e", 1}, {"c", 7}}) {
    upsert_history_entry(history, entry(dir, updated));
  }
  std::vector<std::string> dirs;
  for (const HistoryEntry& e : history) dirs.push_back(e.run_dir + "@" + std::to_string(e.updated_ms));
  EXPECT_EQ(dirs, (std::vector<std::string>{"c@7", "a@5", "d@5", "b@5", "e@1"}));
}

TEST_F(History, TheOverviewScansRealFoldersOfTheRootAndKeepsEveryEntry) {
  RunLog log;
  log.start({"Alpha", "Gamma"});
  log.game("Alpha", "Gamma", testing_support::white_mates());
  const std::filesystem::path run = write_run(root(), "run-a", config_toml(), log.text());
  write_run(root(), "not-a-run", "", "");  // an empty configuration is no run
  // The folder itself stays, so the scan meets a real folder without a configuration and has to
  // pass over it without an error.
  std::filesystem::remove(root() / "not-a-run" / "config.toml");
  // A complete run that would be listed if the scan followed the link to it. Only the link keeps
  // it out.
  const std::filesystem::path outside = write_run(temp_.path(), "outside", config_toml(), log.text());
  std::filesystem::create_directory_symlink(outside, root() / "linked-run");
  write_file(root() / "loose-file.toml", config_toml());

  // An entry whose folder is gone stays as it was.
  HistoryEntry gone;
  gone.run_dir = (temp_.path() / "deleted").string();
  gone.event_name = "Old";
  gone.status = "finished";
  // Later than the last event of run-a, which is at kFirst + 2000, so this entry has to be listed
  // first.
  gone.updated_ms = kFirst + 60000;
  gone.log_bytes = 77;
  // Put straight into the store, as no folder exists from which it could be read.
  ASSERT_TRUE(store_->change([&](LifecycleData& d) { d.history.push_back(gone); }).has_value());

  auto overview = build_lifecycle_overview(*store_);
  ASSERT_TRUE(overview.has_value()) << overview.error();
  EXPECT_EQ(listed_dirs(), (std::vector<std::string>{gone.run_dir, run.string()}));
  EXPECT_EQ(overview->history[0], gone);
  EXPECT_EQ(overview->history[1].status, "unfinished");
  // The answer and the store's memory must agree after the scan.
  EXPECT_EQ(*overview, store_->copy());

  // The file is written even when nothing changed.
  std::filesystem::remove(store_->path());
  ASSERT_TRUE(build_lifecycle_overview(*store_).has_value());
  auto saved = parse_lifecycle_data(read_file(store_->path()));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->history.size(), 2u);

  // The compact answer is the document's own form.
  EXPECT_EQ(write_lifecycle_data(*overview).find(' '), std::string::npos);
}

// A run folder whose log does not read is answered with its error, not left
// out; nothing of that reaches the file, and the row mends itself once the
// log reads.
TEST_F(History, TheOverviewAnswersRunsWhoseLogDoesNotReadWithTheirErrors) {
  RunLog log;
  log.start({"Alpha", "Gamma"}, "Club night", 7, "round-robin", 2);
  log.game("Alpha", "Gamma", testing_support::white_mates());
  // The bad line has a complete log on either side, so it cannot pass for an unfinished last line.
  const std::string torn = log.text() + "not json\n" + log.text();
  const std::filesystem::path good = write_run(root(), "good", config_toml(), log.text());
  const std::filesystem::path corrupt = write_run(root(), "corrupt", config_toml(), torn);
  // Its log is as bad as that of "corrupt", but without a configuration the folder is no run:
  // neither a row nor an error may appear for it.
  const std::filesystem::path no_config = write_run(root(), "no-config", config_toml(), torn);
  std::filesystem::remove(no_config / "config.toml");
  // An events.jsonl that is a folder: a log that cannot be read at all.
  const std::filesystem::path unreadable = root() / "unreadable";
  std::filesystem::create_directories(unreadable / "events.jsonl");
  write_file(unreadable / "config.toml", config_toml(""));
  // A known run whose log then grows a bad line keeps its entry as it was.
  const std::filesystem::path known = write_run(root(), "known", config_toml(), log.text());
  // Recorded while the log still reads. The bad version written afterwards has another size, so
  // the scan tries to read it again, fails and has to leave the entry alone.
  auto recorded = record_run_history(*store_, known);
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  write_file(known / "events.jsonl", torn);

  auto overview = scan_lifecycle_overview(*store_);
  ASSERT_TRUE(overview.has_value()) << overview.error();
  // Both logs end at the same time, so the order is that of arrival: known was recorded before the
  // scan added good.
  EXPECT_EQ(listed_dirs(), (std::vector<std::string>{known.string(), good.string()}));
  EXPECT_EQ(entry_of(known), *recorded);
  // Two unread runs but three errors: known has an error as well, yet it keeps its stored entry
  // and so is not among the unread.
  ASSERT_EQ(overview->unread.size(), 2u);
  EXPECT_EQ(overview->unread[0].run_dir, corrupt.string());
  EXPECT_EQ(overview->unread[0].event_name, "Club night");
  EXPECT_EQ(overview->unread[0].status, "unfinished");
  EXPECT_EQ(overview->unread[1].run_dir, unreadable.string());
  // With no log to read, the row is made from the configuration, with the unnamed engine named by
  // its position.
  EXPECT_EQ(overview->unread[1].participants, (std::vector<std::string>{"Alpha", "Engine 2", "Gamma"}));
  ASSERT_EQ(overview->errors.size(), 3u);
  for (const auto& folder : {corrupt, known, unreadable}) {
    // A folder in place of the log gives a "log error" too, unlike a missing log, whose text says
    // "io error".
    EXPECT_EQ(overview->errors.at(folder.string()).rfind("replaying " + folder.string() + ": log error: ", 0), 0u)
        << overview->errors.at(folder.string());
  }
  // Unread runs and errors travel beside the data and are not part of it, so neither the store nor
  // its file holds them.
  EXPECT_EQ(overview->data, store_->copy());
  EXPECT_EQ(read_file(store_->path()).find("\"error\""), std::string::npos);

  // The answer: the unread runs (stamped now) first, each row with an error
  // carrying it after its own keys.
  const std::string answer = write_lifecycle_overview(*overview);
  // Cuts a row out of the answer, from its opening brace to the next closing one. This works
  // because run_dir is the first key and these rows have no brace inside. A folder without a row
  // gives an empty text.
  const auto row_of = [&](const std::filesystem::path& folder) {
    const std::size_t at = answer.find(fmt::format(R"({{"run_dir":"{}")", folder.string()));
    return at == std::string::npos ? std::string() : answer.substr(at, answer.find('}', at) - at + 1);
  };
  EXPECT_LT(answer.find(corrupt.string()), answer.find(known.string()));
  // The error follows directly on log_bytes, the last of the row's own keys, and the size is that
  // of the log that did not read.
  EXPECT_NE(row_of(corrupt).find(R"(,"log_bytes":)" + std::to_string(torn.size()) + R"(,"error":"replaying )"),
            std::string::npos)
      << row_of(corrupt);
  EXPECT_NE(row_of(known).find(R"(,"error":"replaying )"), std::string::npos) << row_of(known);
  EXPECT_EQ(row_of(good).find("error"), std::string::npos) << row_of(good);
  EXPECT_EQ(row_of(no_config), "");

  // Mended logs read: the runs are stored and no error is left.
  write_file(corrupt / "events.jsonl", log.text());
  RunLog longer = log;
  // One game more than when the entry was recorded, so the 2 completed games expected below can
  // only come from a new reading.
  longer.game("Gamma", "Alpha", testing_support::repetition_draw());
  write_file(known / "events.jsonl", longer.text());
  auto mended = scan_lifecycle_overview(*store_);
  ASSERT_TRUE(mended.has_value()) << mended.error();
  // The overview that answers errors computes them anew each time: those of corrupt and known are
  // gone without being cleared.
  EXPECT_EQ(mended->errors.size(), 1u);  // the folder named events.jsonl
  EXPECT_EQ(mended->unread.size(), 1u);
  EXPECT_EQ(entry_of(corrupt).completed_games, 1u);
  EXPECT_EQ(entry_of(known).completed_games, 2u);
  // build_lifecycle_overview answers the same data without them.
  auto plain = build_lifecycle_overview(*store_);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(*plain, store_->copy());
}

TEST_F(History, AFailedSaveKeepsTheRebuiltEntriesInMemory) {
  RunLog log;
  log.start({"Alpha", "Gamma"});
  write_run(root(), "run", config_toml(), log.text());
  // A file where the store's folder should be: every save fails.
  write_file(temp_.path() / "app", "x");
  auto overview = build_lifecycle_overview(*store_);
  ASSERT_FALSE(overview.has_value());
  EXPECT_EQ(overview.error().rfind("creating " + (temp_.path() / "app").string() + ": ", 0), 0u) << overview.error();
  // The entry is added to memory before the save, and a failed save does not take it back.
  EXPECT_EQ(store_->copy().history.size(), 1u);
}

// `play`, the developer's runner, records a real run folder.
TEST_F(History, RunsRecordedByTheRunnerReadAsFinished) {
  const std::string engine = testing::pellmora_path();
  const std::filesystem::path config = temp_.path() / "match.toml";
  // Both engines are the same program with different seeds. Two games and a limit on moves keep
  // the run short.
  write_file(config, fmt::format("event = \"Recorded match\"\nformat = \"match\"\ngames = 2\nmaxmoves = 30\n"
                                 "[[engine]]\nname = \"Demo A\"\ncmd = \"{0}\"\nargs = [\"--seed\", \"1\"]\n"
                                 "[[engine]]\nname = \"Demo B\"\ncmd = \"{0}\"\nargs = [\"--seed\", \"2\"]\n"
                                 "[each]\ntc = \"600+1\"\n",
                                 engine));
  const std::filesystem::path run = root() / "recorded";
  const std::filesystem::path output = temp_.path() / "play.txt";
  // With exec the shell is replaced by the runner, so the wait and the exit code below are those
  // of the runner. The quotes keep paths with spaces whole. Its output goes to a file that is
  // shown if the run fails.
  std::string command = fmt::format("exec '{}' '{}' '{}' >'{}' 2>&1", testing::built_program("play"), config.string(),
                                    run.string(), output.string());
  auto play = platform::spawn_child({"/bin/sh", {"-c", command}, {}, std::nullopt, true});
  ASSERT_TRUE(play.has_value()) << play.error().to_string();
  // The limit turns a runner that hangs into a failure of this test with its output so far.
  ASSERT_TRUE(play->process.wait_for(std::chrono::minutes(10))) << read_file(output);
  ASSERT_EQ(play->process.exit_code(), 0) << read_file(output);

  // The run was never recorded in the store, so it can get there through the scan of the root
  // alone.
  auto overview = build_lifecycle_overview(*store_);
  ASSERT_TRUE(overview.has_value()) << overview.error();
  ASSERT_EQ(overview->history.size(), 1u);
  const HistoryEntry& entry = overview->history[0];
  EXPECT_EQ(entry.run_dir, run.string());
  EXPECT_EQ(entry.event_name, "Recorded match");
  EXPECT_EQ(entry.format, "match");
  EXPECT_EQ(entry.participants, (std::vector<std::string>{"Demo A", "Demo B"}));
  EXPECT_EQ(entry.completed_games, 2u);
  EXPECT_EQ(entry.planned_games, 2u);
  EXPECT_EQ(entry.status, "finished");
  EXPECT_EQ(entry.stop_cause, "completed");
  EXPECT_EQ(entry.log_bytes, std::filesystem::file_size(run / "events.jsonl"));
  // The times come from a real clock and cannot be known beforehand, so their order and a start
  // above zero are all that is checked.
  EXPECT_LE(entry.started_ms, entry.updated_ms);
  EXPECT_GT(entry.started_ms, 0);
}

}  // namespace
}  // namespace thandrosil::lifecycle
