/*
 * Checks how reports of trouble become entries in the session's incident table. A report's code,
 * engine and normalised detail are hashed to an identifier, which is the table's key, so a repeat
 * updates the entry already there. The tests feed record_incident plain values for sequence
 * number, run time and wall time, then read the table back from a fresh SessionState. They also
 * cover what happens when the table is full, how a later engine restart is written onto an
 * existing entry through note_engine_restart, and the order used for listing.
 */
#include "gui/session/incidents.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// Builds a report that asks for recovery, with a restart scheduled and the tournament going on.
// The NoteEngineRestart tests depend on recovery_attempted being true here, and tests that need
// another outcome overwrite single fields afterwards.
IncidentReport crash(std::string engine, std::string detail, std::optional<std::uint64_t> game = std::nullopt) {
  IncidentReport r;
  r.game = game;
  r.code = "process-crash";
  r.summary = "Engine process crashed";
  r.detail = std::move(detail);
  r.engine = std::move(engine);
  r.severity = std::string(kWarning);
  r.recovery_attempted = true;
  r.recovery_result = std::string(kRestartScheduled);
  r.tournament_continues = true;
  return r;
}

TEST(IncidentKey, DetailsAreNormalisedBeforeHashing) {
  // A run of digits becomes one #, a run of white space becomes one space and is trimmed at the
  // ends, and ASCII capitals are lowered while Ü stays. The last case has 181 characters, and the
  // cut at 180 keeps the first é whole although it takes two bytes; a cut at 180 bytes would split
  // it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Exit Code 137", "exit code #"},
      {"pid 4242 exited with 3", "pid # exited with #"},
      {"  tabs\t\tand\n\nlines  ", "tabs and lines"},
      {"a\u00A0\u2003b", "a b"},  // no-break and em spaces are white space too
      {"Ünïcode STAYS Ü", "Ünïcode stays Ü"},
      {"v1.2.3", "v#.#.#"},
      {"", ""},
      {std::string(300, 'x'), std::string(180, 'x')},
      {std::string(179, 'x') + "éé", std::string(179, 'x') + "é"},  // characters, not bytes
  };
  for (const auto& [detail, normalised] : cases) EXPECT_EQ(normalise_incident_detail(detail), normalised) << detail;
}

TEST(IncidentKey, IdentifierIsTheFnv1aHashOfCodeEngineAndDetail) {
  // FNV-1a 64 of "||" and of "process-crash|alpha|exit #".
  EXPECT_EQ(incident_id("", "", ""), "incident-" + fmt::format("{:016x}", [] {
                                       // Recomputes the hash independently of the code under test.
                                       // Three empty parts still leave their two separators, so
                                       // the input is "||" and not an empty string.
                                       std::uint64_t h = 0xcbf29ce484222325ULL;
                                       for (unsigned char c : std::string("||")) h = (h ^ c) * 0x100000001b3ULL;
                                       return h;
                                     }()));
  const std::string id = incident_id("process-crash", "alpha", "Exit 3");
  // The prefix "incident-" has 9 characters and the zero-padded 64-bit hash has 16 hex digits. The
  // next check holds because "Exit 3" and "exit   137" both normalise to "exit #".
  EXPECT_EQ(id.size(), 25u);
  EXPECT_EQ(id, incident_id("process-crash", "alpha", "exit   137"));
  EXPECT_NE(id, incident_id("process-crash", "beta", "exit 3"));
  EXPECT_NE(id, incident_id("stall", "alpha", "exit 3"));
  EXPECT_NE(incident_id("x", "alpha", "Ü"), incident_id("x", "alpha", "ü")) << "only ASCII letters fold";
}

TEST(RecordIncident, ReportsThatDifferOnlyInNumbersMerge) {
  SessionState state;
  record_incident(state, 3, 100, 1000, crash("alpha", "Exit code 3", 4));
  IncidentReport second = crash("alpha", "exit code 137", std::nullopt);
  second.tournament_continues = false;
  // An absent result must not erase the earlier one, whereas tournament_continues has no absent
  // state and is overwritten by the newer report. The two fields therefore end up describing
  // different reports.
  second.recovery_result.reset();
  record_incident(state, 9, 900, 5000, second);
  ASSERT_EQ(state.incident_table.size(), 1u);
  const Incident& incident = state.incident_table.begin()->second;
  EXPECT_EQ(incident.occurrence_count, 2u);
  EXPECT_EQ(incident.first_seen, 1000);
  EXPECT_EQ(incident.last_seen, 5000);
  EXPECT_EQ(incident.detail, "exit code 137");
  EXPECT_EQ(incident.game, 4u) << "a report without a game keeps the game";
  EXPECT_FALSE(incident.tournament_continues);
  EXPECT_EQ(incident.recovery_result, kRestartScheduled) << "a report without a result keeps it";
  // Events keep the detail as it was reported, numbers and capitals included; normalising serves
  // the identifier alone.
  EXPECT_EQ(incident.recent_events, (std::vector<IncidentEvent>{{3, 100, "process-crash", "Exit code 3"},
                                                                {9, 900, "process-crash", "exit code 137"}}));
  record_incident(state, 10, 950, 6000, crash("alpha", "exit code 1", 8));
  EXPECT_EQ(state.incident_table.begin()->second.game, 8u) << "the latest game";
  record_incident(state, 11, 990, 7000, crash("beta", "exit code 1", 8));
  EXPECT_EQ(state.incident_table.size(), 2u);
}

TEST(RecordIncident, KeepsTheLastEightReports) {
  SessionState state;
  // "exit 0" to "exit 9" all normalise to "exit #", so the ten reports share one entry. Sequence
  // numbers 0 and 1 drop out of recent_events, but occurrence_count goes on counting to 10.
  for (std::uint64_t i = 0; i < 10; ++i) {
    record_incident(state, i, i * 10, static_cast<std::int64_t>(i), crash("alpha", fmt::format("exit {}", i)));
  }
  const Incident& incident = state.incident_table.begin()->second;
  EXPECT_EQ(incident.occurrence_count, 10u);
  ASSERT_EQ(incident.recent_events.size(), 8u);
  EXPECT_EQ(incident.recent_events.front().seq, 2u);
  EXPECT_EQ(incident.recent_events.back().detail, "exit 9");
}

TEST(RecordIncident, TheFiftyFirstIncidentPushesOutTheOneSeenLongestAgo) {
  SessionState state;
  for (int i = 0; i < 50; ++i) {
    // The digits in the engine name are not folded, unlike those in a detail, so the fifty names
    // give fifty identifiers. Last-seen times run from 1000 to 1049, which leaves engine-1 lowest
    // at 1001 once engine-0 moves to 2000.
    record_incident(state, 0, 0, 1000 + i, crash(fmt::format("engine-{}", i), "exit"));
  }
  // engine-0 was seen first but is reported again, so engine-1 is now the oldest.
  record_incident(state, 0, 0, 2000, crash("engine-0", "exit"));
  ASSERT_EQ(state.incident_table.size(), 50u);
  record_incident(state, 0, 0, 3000, crash("newcomer", "exit"));
  ASSERT_EQ(state.incident_table.size(), 50u);
  EXPECT_EQ(state.incident_table.count(incident_id("process-crash", "engine-1", "exit")), 0u);
  EXPECT_EQ(state.incident_table.count(incident_id("process-crash", "engine-0", "exit")), 1u);
  EXPECT_EQ(state.incident_table.count(incident_id("process-crash", "newcomer", "exit")), 1u);
}

TEST(RecordIncident, AmongEqualOldestTheFirstIdentifierGoes) {
  SessionState state;
  for (int i = 0; i < 51; ++i) record_incident(state, 0, 0, 1000, crash(fmt::format("engine-{}", i), "exit"));
  std::vector<std::string> ids;
  for (int i = 0; i < 51; ++i) ids.push_back(incident_id("process-crash", fmt::format("engine-{}", i), "exit"));
  // Identifiers are hashes, so their order says nothing about the engine numbers and has to be
  // found by sorting. The evicted entry may be any of the 51, even the one just added.
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(state.incident_table.size(), 50u);
  // The 51st is created with the same time: the smallest identifier of all goes.
  EXPECT_EQ(state.incident_table.count(ids.front()), 0u);
}

TEST(RecordIncident, ActionsFollowWhatTheReportNames) {
  struct Case {
    std::optional<std::uint64_t> game;
    std::optional<std::string> engine;
    std::string code;
    std::vector<std::string> actions;
  };
  // A game brings its three actions, an engine brings three more after them, and the code
  // "persistence-failure" brings the run folder. With none of these the list is empty, as in the
  // last case.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "persistence-failure", {"reveal-run-folder"}},
      {3,
       "alpha",
       "time-forfeit",
       {"open-game", "override-result", "void-replay", "load-transcript", "reveal-transcript", "withdraw-engine"}},
      {3, std::nullopt, "automatic-withdrawal", {"open-game", "override-result", "void-replay"}},
      {std::nullopt, std::nullopt, "automatic-withdrawal", {}},
  };
  for (const Case& c : cases) {
    SessionState state;
    IncidentReport r;
    r.game = c.game;
    r.engine = c.engine;
    r.code = c.code;
    record_incident(state, 0, 0, 0, r);
    EXPECT_EQ(state.incident_table.begin()->second.available_actions, c.actions) << c.code;
  }
}

TEST(NoteEngineRestart, GoesToTheEnginesLatestIncidentThatTriedToRecover) {
  SessionState state;
  record_incident(state, 1, 10, 1000, crash("alpha", "exit 3"));
  IncidentReport stall = crash("alpha", "no reply");
  stall.code = "stall";
  stall.tournament_continues = false;
  record_incident(state, 2, 20, 2000, stall);
  // This is the newest of the three incidents but asks for no recovery, so the restart at 4000
  // must pass over it. Of the two that do, the stall at 2000 is later than the crash at 1000 and
  // takes the note. Its tournament_continues turns from false to true, while its count stays 1,
  // because a restart is not another occurrence.
  IncidentReport illegal;
  illegal.code = "illegal-move";
  illegal.engine = "alpha";
  illegal.detail = "e2e5";
  record_incident(state, 3, 30, 3000, illegal);

  note_engine_restart(state, "alpha", "restarted", 4, 40, 4000);
  const Incident& noted = state.incident_table.at(incident_id("stall", "alpha", "no reply"));
  EXPECT_EQ(noted.recovery_result, "restarted");
  EXPECT_TRUE(noted.tournament_continues);
  EXPECT_EQ(noted.last_seen, 4000);
  EXPECT_EQ(noted.occurrence_count, 1u);
  EXPECT_EQ(noted.recent_events.back(), (IncidentEvent{4, 40, "automatic-restart", "restarted"}));
  EXPECT_EQ(state.incident_table.at(incident_id("process-crash", "alpha", "exit 3")).last_seen, 1000);
  EXPECT_EQ(state.incident_table.at(incident_id("illegal-move", "alpha", "e2e5")).last_seen, 3000);
}

TEST(NoteEngineRestart, AnIncidentWithoutRecoveryIsLeftAlone) {
  SessionState state;
  IncidentReport illegal;
  illegal.code = "illegal-move";
  illegal.engine = "alpha";
  illegal.detail = "e2e5";
  record_incident(state, 3, 30, 3000, illegal);
  // A copy of the whole table lets the final comparison catch a change in any compared field. The
  // second call names an engine with no incident, which must not create one.
  const std::map<std::string, Incident> before = state.incident_table;
  note_engine_restart(state, "alpha", "restarted", 4, 40, 4000);
  note_engine_restart(state, "beta", "restarted", 4, 40, 4000);
  EXPECT_EQ(state.incident_table, before);
}

TEST(IncidentOrder, CriticalFirstThenLatestFirstAndStableOnTies) {
  auto incident = [](std::string id, std::string severity, std::int64_t last_seen) {
    Incident i;
    i.id = std::move(id);
    i.severity = std::move(severity);
    i.last_seen = last_seen;
    return i;
  };
  // The severity match is case-sensitive, so "Critical" ranks with the warnings and d leads them
  // only by its later time. Among the critical ones e (2000) comes before b (1000). Entries a and
  // c compare equal, so they keep their input order only under a stable sort.
  std::vector<Incident> list = {incident("a", "warning", 3'600'000), incident("b", "critical", 1000),
                                incident("c", "warning", 3'600'000), incident("d", "Critical", 5'000'000),
                                incident("e", "critical", 2000)};
  std::stable_sort(list.begin(), list.end(), incident_order);
  std::vector<std::string> ids;
  for (const Incident& i : list) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"e", "b", "d", "a", "c"}));
}

}  // namespace
}  // namespace thandrosil
