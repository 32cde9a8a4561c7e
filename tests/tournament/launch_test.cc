#include "core/tournament/launch.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config/config_text.h"
#include "core/events/run_dir.h"
#include "tests/support/files.h"
#include "tests/tournament/log_writing.h"
#include "tests/tournament/run_support.h"

namespace thandrosil {
namespace {

// An unfinished run's log: its start and nothing after it.
constexpr std::string_view kLaunchUnfinishedLog =
    "{\"seq\":0,\"t_ms\":0,\"wall_ms\":1767225600000,\"type\":\"tournament_started\",\"name\":\"T\","
    "\"participants\":[\"A\",\"B\"],\"seed\":1,\"format\":\"match\",\"planned_games\":2}\n";

class LaunchTest : public ::testing::Test {
 protected:
  // A match of two pellmora engines whose outputs lie in `run`.
  TournamentConfig match_in(const std::filesystem::path& run) const {
    TournamentConfig config =
        testing::parse_config("format = \"match\"\ngames = 2\nmaxmoves = 20\n" + testing::pellmora_engine("A", 1) +
                              testing::pellmora_engine("B", 2) + testing::quick_games(run.string()));
    return config;
  }

  // A folder holding an earlier run's config.toml and unfinished log.
  std::filesystem::path folder_with_unfinished_run(std::string_view name) const {
    const std::filesystem::path run = temp_ / name;
    std::filesystem::create_directories(run);
    testing::write_file(run / "events.jsonl", kLaunchUnfinishedLog);
    testing::write_file(run / "config.toml", "earlier");
    return run;
  }

  static bool lockable(const std::filesystem::path& run) { return lock_output_dir(run).has_value(); }

  testing::TempFolder temp_;
};

TEST_F(LaunchTest, APreparedFolderIsLockedHoldsTheRecordedConfigurationAndArchivedTheLastLog) {
  const std::filesystem::path run = folder_with_unfinished_run("fresh");
  const TournamentConfig config = match_in(run);
  TournamentConfig recorded = config;
  recorded.event = "As recorded";

  {
    auto prepared = prepare_start_folder(run, config, recorded, /*fresh=*/true);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().error.to_string();
    EXPECT_FALSE(lockable(run));
    EXPECT_EQ(testing::read_file(run / "config.toml"), save_config_text(recorded).value());
    EXPECT_FALSE(std::filesystem::exists(run / "events.jsonl"));
    ASSERT_TRUE(prepared->preparation.archived.has_value());
    EXPECT_EQ(testing::read_file(*prepared->preparation.archived), kLaunchUnfinishedLog);
  }
  EXPECT_TRUE(lockable(run));
}

// A refused preparation leaves the folder as it was and unlocked: the
// refusal names its step, and a vet that refuses runs with the folder
// locked, before anything in it changes.
TEST_F(LaunchTest, ARefusedPreparationLeavesTheFolderAsItWasAndUnlocked) {
  struct Case {
    std::string name;
    bool vet_refuses;
    StartStep step;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"vet", true, StartStep::Vet, "config error: vetted"},
      {"unfinished", false, StartStep::Archive, "holds an unfinished tournament that can still be resumed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path run = folder_with_unfinished_run(c.name);
    std::optional<bool> locked_while_vetting;
    const auto vet = [&]() -> Result<> {
      locked_while_vetting = !lockable(run);
      if (c.vet_refuses) return fail(Error::config("vetted"));
      return {};
    };

    auto prepared = prepare_start_folder(run, match_in(run), match_in(run), /*fresh=*/false, vet);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().step, c.step);
    EXPECT_NE(prepared.error().error.to_string().find(c.text), std::string::npos) << prepared.error().error.to_string();
    EXPECT_EQ(locked_while_vetting, std::optional<bool>(true));
    EXPECT_EQ(testing::read_file(run / "events.jsonl"), kLaunchUnfinishedLog);
    EXPECT_EQ(testing::read_file(run / "config.toml"), "earlier");
    EXPECT_TRUE(list_archived_logs(run).empty());
    EXPECT_TRUE(lockable(run));
  }
}

// The check refuses what would stop a run before its folder is touched,
// with the preflight's summary or the pairing program's answer, and hands
// on the engines it resolved to the tournament.
TEST_F(LaunchTest, TheCheckRefusesWhatWouldStopTheRunAndHandsOnItsEngines) {
  const std::filesystem::path run = temp_ / "checked";
  const std::string engines = testing::pellmora_engine("A", 1) + testing::pellmora_engine("B", 2);
  const std::string swiss =
      "format = \"swiss\"\npairing-system = \"fide-dutch-2026\"\ndutch-backend = \"bbp-pairings\"\n"
      "games = 1\nrepeat = false\nrounds = 1\nmaxmoves = 20\n";
  struct Case {
    std::string name;
    std::string config;
    std::string refusal;  // empty: the check passes
  };
  const std::vector<Case> cases = {
      {"missing-engine",
       "format = \"match\"\ngames = 2\n" + testing::pellmora_engine("A", 1) +
           "[[engine]]\nname = \"Gone\"\ncmd = \"/nonexistent/engine\"\n",
       "[engine.executable_missing]"},
      // A program that starts and exits at once, saying nothing of pairings.
      {"not-a-pairing-program", swiss + "pairing-engine = \"/bin/true\"\n" + engines, "BBP Pairings"},
      {"match", "format = \"match\"\ngames = 2\n" + engines, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TournamentConfig config = testing::parse_config(c.config + testing::quick_games(run.string()));
    TextResult<PreflightRun> checked = check_start(config);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_NE(checked.error().find(c.refusal), std::string::npos) << checked.error();
      continue;
    }
    ASSERT_TRUE(checked.has_value()) << checked.error();
    ASSERT_TRUE(checked->engines.has_value());
    Result<Tournament> tournament = start_tournament(config, *checked);
    ASSERT_TRUE(tournament.has_value()) << tournament.error().to_string();
    EXPECT_EQ(tournament->participants, *checked->engines);
    EXPECT_EQ(tournament->first_seq, 0u);
    EXPECT_TRUE(tournament->replayed_games.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(run));
}

// A resume's build names the step that refused it, so that each caller can
// word it: the configuration's engines, the log's participants, the log's
// withdrawals; a build it takes continues the log.
TEST_F(LaunchTest, AResumeIsBuiltOnTheLogOrRefusedAtItsStep) {
  const std::string clock = "[each]\ntc = \"60+1\"\n";
  const std::string engines = testing::pellmora_engine("A", 1) + testing::pellmora_engine("B", 2);
  RunReplayState log;
  log.participants = {"A", "B"};
  log.seed = 7;
  log.games.emplace(1, ReplayedGame{"A", "B", GameResult{}, 1, 1, 20});
  log.next_seq = 41;
  struct Case {
    std::string name;
    std::string config;
    std::vector<Withdrawal> withdrawals;
    std::optional<ResumeStep> step;  // absent: the resume is built
    std::string text;
  };
  const std::vector<Case> cases = {
      {"built", engines + clock, {{"B", "ill"}}, std::nullopt, ""},
      {"no-clock", engines, {}, ResumeStep::Resolve, "needs `tc`"},
      {"other-engines",
       testing::pellmora_engine("A", 1) + testing::pellmora_engine("C", 2) + clock,
       {},
       ResumeStep::Participants,
       "was written by a different engine list"},
      {"unknown-withdrawal", engines + clock, {{"Z", "gone"}}, ResumeStep::Build, "the event log withdraws 'Z'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunReplayState state = log;
    state.withdrawals = c.withdrawals;
    auto tournament = prepare_resume(testing::parse_config(c.config), state, temp_.path());
    if (c.step) {
      ASSERT_FALSE(tournament.has_value());
      EXPECT_EQ(tournament.error().step, *c.step);
      EXPECT_NE(tournament.error().error.to_string().find(c.text), std::string::npos)
          << tournament.error().error.to_string();
      continue;
    }
    ASSERT_TRUE(tournament.has_value()) << tournament.error().error.to_string();
    EXPECT_EQ(tournament->seed, 7u);
    EXPECT_EQ(tournament->first_seq, 41u);
    EXPECT_EQ(tournament->replayed_games.size(), 1u);
    EXPECT_EQ(tournament->control.withdrawal_reason("B"), "ill");
  }
}

// A folder's run is made ready to go on with the folder locked, on the
// engines the check resolved, with the log's records when they are asked for.
TEST_F(LaunchTest, AResumedFolderIsLockedAndBuiltOnTheEnginesItsCheckResolved) {
  for (const bool keep_records : {false, true}) {
    SCOPED_TRACE(keep_records);
    const std::filesystem::path run = folder_with_unfinished_run(keep_records ? "kept" : "dropped");
    testing::write_file(run / "config.toml", save_config_text(match_in(run)).value());
    {
      auto prepared = prepare_resume_folder(run, keep_records);
      ASSERT_TRUE(prepared.has_value()) << prepared.error().error.to_string();
      EXPECT_FALSE(lockable(run));
      EXPECT_EQ(prepared->config.output.dir, std::optional<std::string>(run.string()));
      ASSERT_TRUE(prepared->preflight.engines.has_value());
      ASSERT_TRUE(prepared->tournament.has_value());
      EXPECT_EQ(prepared->tournament->participants, *prepared->preflight.engines);
      EXPECT_EQ(prepared->tournament->seed, 1u);
      EXPECT_EQ(prepared->tournament->first_seq, 1u);
      EXPECT_EQ(prepared->records.size(), keep_records ? 1u : 0u);
    }
    EXPECT_TRUE(lockable(run));
  }
}

// A refused resume names its step, leaves the folder unlocked, and never
// makes a folder that holds no run.
TEST_F(LaunchTest, ARefusedResumeNamesItsStepAndLeavesTheFolderUnlocked) {
  const std::string engines = testing::pellmora_engine("A", 1) + testing::pellmora_engine("B", 2);
  const std::string swiss =
      "format = \"swiss\"\npairing-system = \"fide-dutch-2026\"\ndutch-backend = \"bbp-pairings\"\n"
      "games = 1\nrepeat = false\nrounds = 1\npairing-engine = \"/bin/true\"\n";
  struct Case {
    std::string name;
    std::optional<std::string> config;  // config.toml's text before its outputs; absent: none
    std::optional<std::string> log;     // absent: none, "finished": the start and the finish
    ResumeStep step;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no-config", std::nullopt, std::string(kLaunchUnfinishedLog), ResumeStep::Config, "loading "},
      {"locked", "format = \"match\"\ngames = 2\n" + engines, std::string(kLaunchUnfinishedLog), ResumeStep::Lock,
       "another Thandrosil process"},
      {"no-log", "format = \"match\"\ngames = 2\n" + engines, std::nullopt, ResumeStep::Log, "(os error 2)"},
      {"finished", "format = \"match\"\ngames = 2\n" + engines, "finished", ResumeStep::Replay,
       "this tournament already finished; nothing to resume"},
      {"not-a-pairing-program", swiss + engines, std::string(kLaunchUnfinishedLog), ResumeStep::Check, "BBP Pairings"},
      {"other-engines",
       "format = \"match\"\ngames = 2\n" + testing::pellmora_engine("A", 1) + testing::pellmora_engine("C", 2),
       std::string(kLaunchUnfinishedLog), ResumeStep::Participants, "was written by a different engine list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path run = temp_ / c.name;
    std::filesystem::create_directories(run);
    if (c.config) testing::write_file(run / "config.toml", *c.config + testing::quick_games(run.string()));
    if (c.log == "finished") {
      testing::write_event_log(
          run, {TournamentStarted{"T", {"A", "B"}, 1, "match", 2}, TournamentFinished{{}, "completed", {}}});
    } else if (c.log) {
      testing::write_file(run / "events.jsonl", *c.log);
    }
    std::optional<OutputLock> other;
    if (c.step == ResumeStep::Lock) other.emplace(std::move(lock_output_dir(run).value()));

    auto prepared = prepare_resume_folder(run, /*keep_records=*/true);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().step, c.step);
    EXPECT_NE(prepared.error().error.payload_text().find(c.text), std::string::npos)
        << prepared.error().error.payload_text();
    other.reset();
    EXPECT_TRUE(lockable(run));
  }

  // Engines that do not resolve are the check's to find, and named as such.
  const std::filesystem::path run = folder_with_unfinished_run("no-clock");
  testing::write_file(run / "config.toml", "format = \"match\"\ngames = 2\n" + engines);
  auto unresolved = prepare_resume_folder(run, /*keep_records=*/false);
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_EQ(unresolved.error().step, ResumeStep::Resolve);
  EXPECT_NE(unresolved.error().error.to_string().find("needs `tc`"), std::string::npos)
      << unresolved.error().error.to_string();

  EXPECT_FALSE(prepare_resume_folder(temp_ / "nowhere", /*keep_records=*/false).has_value());
  EXPECT_FALSE(std::filesystem::exists(temp_ / "nowhere"));
}

// A folder's configuration puts the outputs it names relative in the folder
// unless it names the folder itself, and a missing or broken one says which.
TEST_F(LaunchTest, TheFolderConfigurationPlacesItsOutputsInTheFolder) {
  const std::filesystem::path run = temp_ / "run";
  std::filesystem::create_directories(run);
  testing::write_file(run / "config.toml", "[output]\npgn = \"games.pgn\"\n");
  TextResult<TournamentConfig> placed = read_run_config(run);
  ASSERT_TRUE(placed.has_value()) << placed.error();
  EXPECT_EQ(placed->output.dir, std::optional<std::string>(run.string()));
  EXPECT_EQ(placed->output.pgn, std::optional<std::string>((run / "games.pgn").string()));

  testing::write_file(run / "config.toml", "[output]\ndir = \"/elsewhere\"\npgn = \"games.pgn\"\n");
  TextResult<TournamentConfig> as_written = read_run_config(run);
  ASSERT_TRUE(as_written.has_value()) << as_written.error();
  EXPECT_EQ(as_written->output.pgn, std::optional<std::string>("games.pgn"));

  testing::write_file(run / "config.toml", "games = \"two\"\n");
  TextResult<TournamentConfig> broken = read_run_config(run);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("loading " + (run / "config.toml").string() + ": ")) << broken.error();
  EXPECT_FALSE(read_run_config(temp_ / "none").has_value());
}

}  // namespace
}  // namespace thandrosil
