/*
 * Checks the two steps that bring back an interrupted tournament: reading its event log into a
 * RunReplayState, and building a Tournament from that state and a configuration. The log tests
 * write events into a temporary folder and read the folder back, covering both a log that can be
 * resumed and ones that are refused. The resume tests fill the state by hand instead, so they need
 * no log. Refusals are mostly compared by their full error text, so rewording a message breaks
 * them.
 */
#include "core/tournament/resume.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config_text.h"
#include "core/events/bus.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/tournament/log_writing.h"

namespace thandrosil {
namespace {

using testing::game_ended;
using testing::started_game;
using testing::TempFolder;
using testing::write_event_log;

// Only the engine names and the seed vary between logs. The order of the names matters, because
// the replayed participants are compared in order.
TournamentStarted started(std::vector<std::string> names, std::uint64_t seed) {
  return TournamentStarted{"Test", std::move(names), seed, "match", 4};
}

TEST(RunReplayState, TakesWhatTheRunAlreadyDidWithLaterRecordsWinning) {
  TempFolder folder;
  write_event_log(folder.path(), {
                                     started({"A", "B"}, 7),
                                     // Game 1 cut off by a crash, game 2 voided.
                                     started_game(1, "A", "B"),
                                     started_game(2, "B", "A"),
                                     game_ended(2, "B", "A", GameOutcome::Draw, TerminationReason::Voided),
                                     ByeAwarded{1, "A", 1.0},
                                     OperatorAction{"withdraw", std::nullopt, "B", "ill"},
                                     // The same run resumed: a second start, both games played again.
                                     started({"A", "B"}, 7),
                                     started_game(1, "A", "B"),
                                     game_ended(1, "A", "B", GameOutcome::BlackWins),
                                     started_game(2, "B", "A"),
                                     game_ended(2, "B", "A", GameOutcome::Draw, TerminationReason::Repetition),
                                     ByeAwarded{1, "A", 0.5},
                                     ByeAwarded{2, "A", 1.0},
                                     OperatorAction{"disqualify", 3, "B", "withdrawn after 2 engine faults (limit 2)"},
                                     OperatorAction{"withdraw", std::nullopt, std::nullopt, "A: gone home"},
                                     OperatorAction{"void-replay", 4, std::nullopt, "voided"},
                                 });
  Result<RunReplayState> state = read_run_replay_state(folder.path());
  ASSERT_TRUE(state.has_value()) << state.error().to_string();
  EXPECT_EQ(state->participants, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(state->seed, 7u);
  // The log above holds 16 records, both starts included. Numbering from 0, the next record is 16.
  EXPECT_EQ(state->next_seq, 16u);
  // Four game starts were logged, but games are keyed by number, so each replayed game takes the
  // place of its earlier attempt.
  ASSERT_EQ(state->games.size(), 2u);
  EXPECT_EQ(state->games.at(1).result.outcome, GameOutcome::BlackWins);
  EXPECT_EQ(state->games.at(2).result.reason, TerminationReason::Repetition);
  EXPECT_EQ(state->games.at(2).white, "B");
  EXPECT_EQ(state->games.at(2).pair, 1u);
  EXPECT_EQ(state->games.at(2).plies, 30u);
  // The second record for bye 1 replaces the 1.0 with 0.5 instead of adding an entry.
  EXPECT_EQ(state->byes, (std::vector<ReplayedBye>{{1, "A", 0.5}, {2, "A", 1.0}}));
  // The disqualification overrides B's earlier reason "ill" but B keeps its first place. The last
  // withdrawal names no engine of its own, so "A: gone home" is split into name and reason. The
  // void-replay action withdraws nobody.
  EXPECT_EQ(state->withdrawals,
            (std::vector<Withdrawal>{{"B", "withdrawn after 2 engine faults (limit 2)"}, {"A", "gone home"}}));
}

TEST(RunReplayState, RefusesLogsThatCannotBeResumed) {
  // The name labels a failing case. In the error, {log} stands for the log's path, which is known
  // only once the temporary folder exists.
  struct Case {
    std::string name;
    std::vector<Event> events;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"finished",
       {started({"A", "B"}, 1), started_game(1, "A", "B"), game_ended(1, "A", "B", GameOutcome::Draw),
        TournamentFinished{{}, "completed", Crosstable{}}},
       "log error: this tournament already finished; nothing to resume"},
      {"no start",
       {started_game(1, "A", "B"), game_ended(1, "A", "B", GameOutcome::Draw)},
       "log error: event log has no tournament_started record"},
      // A log edited by hand: game 1 twice, then the end of a game never begun.
      {"a game twice",
       {started({"A", "B"}, 1), started_game(1, "A", "B"), game_ended(1, "A", "B", GameOutcome::Draw),
        started_game(1, "A", "B"), game_ended(1, "A", "B", GameOutcome::Draw)},
       "log error: {log}: line 4: game 1 starts again after its result. The log may be hand-edited or duplicated "
       "and cannot be replayed safely."},
      {"an orphan end",
       {started({"A", "B"}, 1), started_game(1, "A", "B"), game_ended(1, "A", "B", GameOutcome::Draw),
        game_ended(2, "B", "A", GameOutcome::Draw)},
       "log error: {log}: line 4: game 2 ends without having started. The log may be hand-edited or duplicated and "
       "cannot be replayed safely."},
      {"empty", {}, "log error: event log has no tournament_started record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    write_event_log(folder.path(), c.events);
    Result<RunReplayState> state = read_run_replay_state(folder.path());
    ASSERT_FALSE(state.has_value());
    std::string error = c.error;
    // The 5 is the length of "{log}". Messages that do not quote the path have no placeholder and
    // are compared unchanged.
    if (const std::size_t at = error.find("{log}"); at != std::string::npos) {
      error.replace(at, 5, (folder.path() / "events.jsonl").string());
    }
    EXPECT_EQ(state.error().to_string(), error);
  }
  // A folder into which no log was written must also fail; the wording of that error is left open.
  TempFolder none;
  EXPECT_FALSE(read_run_replay_state(none.path()).has_value());
}

// Both engines run the same program, so only their names tell them apart. The seed 99 differs from
// the 7 that the resume test puts in its state, which shows whose seed wins.
TournamentConfig two_engines(std::string_view first, std::string_view second) {
  const std::string text = fmt::format(
      "seed = 99\n[each]\ntc = \"10+0.1\"\n[[engine]]\nname = \"{}\"\ncmd = \"{}\"\n[[engine]]\nname = \"{}\"\ncmd = "
      "\"{}\"\n",
      first, testing::pellmora_path(), second, testing::pellmora_path());
  Result<TournamentConfig> config = load_config_text(text);
  // An ASSERT cannot be used in a function that returns a value, so a bad configuration is
  // recorded as a failure and a default one is returned.
  EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().to_string());
  return config.value_or(TournamentConfig{});
}

TEST(ResumeTournament, ContinuesTheLoggedRun) {
  RunReplayState state;
  state.participants = {"A", "B"};
  state.seed = 7;
  // One finished game stands in for a replayed log; it must come through in replayed_games.
  state.games.emplace(1, ReplayedGame{"A", "B", GameResult{}, 1, 1, 20});
  state.withdrawals = {{"B", "ill"}};
  state.next_seq = 41;
  Result<Tournament> tournament = resume_tournament(two_engines("A", "B"), state, "run");
  ASSERT_TRUE(tournament.has_value()) << tournament.error().to_string();
  EXPECT_EQ(tournament->seed, 7u);  // the log's, not the configured 99
  EXPECT_EQ(tournament->replayed_games.size(), 1u);
  EXPECT_EQ(tournament->control.withdrawal_reason("B"), "ill");
  // next_seq is the number the first new record gets, not the last one used, so the bus continues
  // at exactly 41.
  EXPECT_EQ(emit_event(*tournament->bus, OperatorAction{"pause", std::nullopt, std::nullopt, ""}).record->seq, 41u);
}

TEST(ResumeTournament, RefusesAnotherEngineList) {
  RunReplayState state;
  state.participants = {"A", "B"};
  // The names must match in order and in letter case: the first pair only swaps the engines, the
  // second only lowers the B.
  for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{{"B", "A"}, {"A", "b"}}) {
    SCOPED_TRACE(first + second);
    // The last argument is the name the error message gives to the run.
    Result<Tournament> tournament = resume_tournament(two_engines(first, second), state, "runs/x");
    ASSERT_FALSE(tournament.has_value());
    EXPECT_EQ(tournament.error().to_string(),
              "config error: runs/x was written by a different engine list; resume needs the original config");
  }
}

}  // namespace
}  // namespace thandrosil
