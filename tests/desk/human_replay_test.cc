/*
 * Takes a tournament run by hand through its operations and checks that replaying the event log
 * gives the same state back. A fixed script of named steps feeds two tests: one rebuilds from the
 * run folder after each step, on three pairing back ends; the other runs the script once per event
 * number, with a store that refuses that event. Further tests replay a log held in memory, some
 * after editing it. States are compared through state_text, and a rebuilt tournament takes its
 * pairings from the log, not from a pairer.
 */
#include "core/desk/human_replay.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/desk/human_results.h"
#include "core/desk/human_rounds.h"
#include "core/desk/human_standings.h"
#include "core/events/replay.h"
#include "core/events/store.h"
#include "core/pairing/bbp.h"
#include "core/platform/process.h"
#include "tests/desk/human_support.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace thandrosil {
namespace {

namespace fs = std::filesystem;
using human_testing::drain;
using human_testing::human_config;
using human_testing::score_pairer;
using human_testing::scripted_pairer;
using human_testing::ScriptedRound;
using human_testing::state_text;
using ::testing::HasSubstr;
using testing::TempFolder;

// ---------------------------------------------------------------------------
// A whole arbiter's tournament, step by step

// One operation of the arbiter, named for the failure messages.
struct DeskStep {
  std::string name;
  std::function<Result<>(HumanTournament&)> run;
};

// Drops the round view and keeps the error, so operations that return a view fit the same Result<>
// signature as those that return none.
Result<> records_of(const Result<HumanRoundView>& view) {
  if (!view) return fail(view.error());
  return {};
}

DeskStep start_step() {
  return {"start", [](HumanTournament& t) { return human_start(t); }};
}
DeskStep availability(const char* id, Availability status) {
  // The step captures the pointer, not a copy of the text, so id must outlive the step; the script
  // passes string literals. The same holds for the reason of a result.
  return {fmt::format("{} becomes {}", id, availability_text(status)),
          [id, status](HumanTournament& t) { return human_set_availability(t, id, status); }};
}
DeskStep generate_step() {
  return {"generate", [](HumanTournament& t) { return records_of(human_generate_round(t)); }};
}
DeskStep publish_step() {
  return {"publish", [](HumanTournament& t) { return records_of(human_publish_round(t)); }};
}
// A result on a board of the current round: board numbers past the round's
// last board count from its end (0 the last board).
DeskStep result(std::uint32_t board, HumanResultKind kind, bool reversed = false, const char* reason = "") {
  return {fmt::format("board {} {}{} '{}'", board, human_result_kind_text(kind), reversed ? " reversed" : "", reason),
          [=](HumanTournament& t) { return records_of(human_record_result(t, board, kind, reversed, reason)); }};
}
DeskStep finish_step() {
  return {"finish", [](HumanTournament& t) { return human_finish(t); }};
}

// Eight players, five rounds: byes of every kind (pairing-allocated in
// rounds 1 to 3, half-point, full-point, zero-point, a withdrawal over two
// rounds and the return), results of every kind, late corrections (a forfeit
// corrected to a played game and one corrected away and back), the finish.
std::vector<DeskStep> arbiter_script() {
  using K = HumanResultKind;
  std::vector<DeskStep> steps = {start_step(), availability("p8", Availability::HalfPointBye)};
  // Appends a whole round. Results can follow only once the round is generated and published, so
  // callers list just the results. Availability steps go between two calls, when no board is open.
  const auto round = [&](std::vector<DeskStep> results) {
    steps.push_back(generate_step());
    steps.push_back(publish_step());
    for (auto& r : results) steps.push_back(std::move(r));
  };
  round({result(1, K::WhiteWin), result(2, K::Draw), result(3, K::BlackWin)});  // 7 play: U and H
  // p8's half-point bye covered round 1 alone. With p8 back and p7 away seven play again: three
  // boards and one pairing-allocated bye.
  steps.push_back(availability("p7", Availability::FullPointBye));
  // The fourth entry names board 1 again, so it is a correction and carries a reason; the round
  // still counts three results.
  round({result(1, K::WhiteForfeitWin), result(2, K::WhiteWin, true), result(3, K::Draw),
         result(1, K::WhiteWin, false, "the game was played")});  // U and F
  steps.push_back(availability("p6", Availability::Withdrawn));
  // Board 1 goes from a forfeit to a draw and back. What stays booked must be the last entry
  // alone, with nothing left of the two before it.
  round({result(1, K::BlackForfeitWin), result(2, K::AdjournedDrawForPairing), result(3, K::WhiteWin),
         result(1, K::Draw, false, "played after all"), result(1, K::BlackForfeitWin, false, "no, forfeited"),
         result(2, K::BlackWin, false, "adjourned game finished")});  // U and Z
  // p6's withdrawal, unlike the one-round byes, still holds, so p5's bye brings the number of
  // players down to six: three boards and no pairing-allocated bye.
  steps.push_back(availability("p5", Availability::ZeroPointBye));
  round({result(1, K::DoubleForfeit), result(2, K::BlackWin), result(3, K::Draw)});  // two Z, six play
  // p6 needs this step to return, while p5 comes back without one; together they give round 5 its
  // four boards.
  steps.push_back(availability("p6", Availability::Active));
  // The last entry keeps the kind and changes the colours, which moves the win on board 4 to the
  // player paired Black.
  round({result(1, K::WhiteWin), result(2, K::BlackWin), result(3, K::Draw), result(4, K::WhiteWin),
         result(4, K::WhiteWin, true, "colours were swapped")});  // all eight play
  steps.push_back(finish_step());
  return steps;
}

// The tournament rebuilt from the run folder's log.
Result<HumanTournament> rebuild(const TournamentConfig& config, const fs::path& folder) {
  auto events = replay_event_log(folder);
  if (!events) return fail(events.error());
  return human_replay(config, *events);
}

// The real pairing program from BBPPAIRINGS, else from the shared tools
// beside the project; empty when neither has it.
std::string real_bbp() {
  // An empty variable counts as unset. A path that is set is returned unchecked, so a wrong one
  // does not lead to the skip that a missing program does.
  if (const char* set = std::getenv("BBPPAIRINGS"); set && *set) return set;
  const fs::path shared = testing::source_file("../shared/tools/bbpPairings/bbpPairings");
  return fs::exists(shared) ? shared.string() : std::string();
}

// One way of pairing for the lifecycle test. With both flags false the test installs score_pairer.
// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct Backend {
  const char* name;
  bool external;         // the real pairing program
  bool builtin = false;  // the built-in solver
};

class HumanLifecycleTest : public ::testing::TestWithParam<Backend> {};

// Compares after each step and not just at the end, so a failure names the first step whose
// records do not suffice to rebuild the state.
TEST_P(HumanLifecycleTest, TheLogRebuildsTheTournamentAfterEveryOperation) {
  const Backend& backend = GetParam();
  TournamentConfig config = human_config(8, 5);
  config.event = "Club Championship";
  // The back end is chosen before registration because the tournament is made from this config;
  // the rebuilds below use the same one.
  if (backend.external) {
    const std::string program = real_bbp();
    if (program.empty())
      GTEST_SKIP() << "bbpPairings not found: set BBPPAIRINGS or place it in ../shared/tools/bbpPairings/";
    config.pairing_engine = program;
    config.dutch_backend = DutchPairingBackend::BbpPairings;
  }
  if (backend.builtin) {
    config.dutch_backend = DutchPairingBackend::BuiltinPreview;
  }
  auto made = human_register_players(config);
  // The message after << is evaluated only when the assertion fails, so error() is not asked of a
  // result that succeeded. The similar assertions below rely on this too.
  ASSERT_TRUE(made) << made.error().to_string();
  HumanTournament t = std::move(*made);
  if (!backend.external && !backend.builtin) t.pairer = score_pairer;
  TempFolder folder;
  ControlHandle control;
  // Attached before the first step, because a log without the start record cannot be replayed.
  auto store = attach_event_store(*t.bus, folder.path(), control);
  ASSERT_TRUE(store) << store.error().to_string();
  // With the store's health set, the steps wait for the store. The rebuild reads the file right
  // after a step and would otherwise miss records still on their way.
  t.store_health = store->health();

  std::set<std::string> bye_letters;
  for (const DeskStep& step : arbiter_script()) {
    SCOPED_TRACE(step.name);
    const auto done = step.run(t);
    ASSERT_TRUE(done) << done.error().to_string();
    auto rebuilt = rebuild(config, folder.path());
    ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
    ASSERT_EQ(state_text(*rebuilt), state_text(t));
  }
  // An entry without an opponent is a bye, and its kind then holds a ByeKind. The set below must
  // contain the four letters, so a kind booked wrongly throughout would show.
  for (const auto& p : t.players) {
    for (const auto& e : p.history) {
      if (!e.opponent) bye_letters.insert(std::string(bye_letter(static_cast<ByeKind>(e.kind))));
    }
  }
  EXPECT_EQ(bye_letters, (std::set<std::string>{"F", "H", "U", "Z"}));
  EXPECT_TRUE(t.finished);
  // Sixteen boards: a correction replaces its board's result, so the script's five corrections add
  // nothing.
  EXPECT_EQ(human_result_count(t), 3u + 3u + 3u + 3u + 4u);

  // The rebuilt tournament refuses every change once finished.
  auto rebuilt = rebuild(config, folder.path());
  ASSERT_TRUE(rebuilt);
  // Board 1 of round 5 already has a result, so a reason is given; the refusal then comes from the
  // finish and not from a missing reason.
  const auto late = human_record_result(*rebuilt, 1, HumanResultKind::Draw, false, "late");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().payload_text(), "this tournament is finished; reopen it before recording anything further");
  close_event_bus(*t.bus);
  EXPECT_TRUE(store->wait());

  if (!backend.external) return;
  // The exported report is the tournament the pairing program would have paired.
  const fs::path report = folder / "report.trf";
  testing::write_file(report, human_export_trf(t));
  platform::SpawnRequest request;
  request.program = *config.pairing_engine;
  request.args = {"--dutch", report.string(), "-c"};
  request.null_input = true;
  auto child = platform::spawn_child(request);
  ASSERT_TRUE(child) << child.error().to_string();
  std::string output;
  for (const platform::Fd* fd : {&child->stdout_pipe, &child->stderr_pipe}) {
    char piece[4096];
    for (;;) {
      auto got = platform::read_some(*fd, piece, sizeof piece);
      if (!got || *got == 0) break;
      output.append(piece, *got);
    }
  }
  ASSERT_TRUE(child->process.wait_for(std::chrono::seconds(60)));
  ASSERT_EQ(child->process.exit_code(), 0) << output;

  // The checker lists, round by round, each board whose colours differ from
  // what it pairs itself: exactly the boards played with reversed colours.
  std::vector<std::string> differences;
  unsigned round = 0;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Reads the digits after the seven characters of "Round #" and stops at what follows them. The
    // number then holds for the lines up to the next heading.
    if (const auto at = line.find("Round #"); at != std::string::npos) {
      round = static_cast<unsigned>(std::stoul(line.substr(at + 7)));
      continue;
    }
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Lines without four numbers in this form are passed over. Under round 2, "3 - 7 7 - 3"
    // becomes "round 2: 3-7 played 7-3".
    if (std::sscanf(line.c_str(), " %u - %u %u - %u", &a, &b, &c, &d) == 4) {
      differences.push_back(fmt::format("round {}: {}-{} played {}-{}", round, a, b, c, d));
    }
  }
  // Keyed by round and board, so a later correction overwrites the earlier entry. Iteration then
  // goes by round and board, and the comparison of the two lists below depends on that order.
  std::map<std::pair<std::uint32_t, std::uint32_t>, HumanResultEvent> last;
  const auto log = replay_event_log(folder.path());
  ASSERT_TRUE(log);
  for (const auto& record : *log) {
    if (const auto* r = std::get_if<HumanResultRecorded>(&record.event))
      last[{r->result.round, r->result.board}] = r->result;
  }
  std::vector<std::string> reversed;
  for (const auto& [key, r] : last) {
    // white and black remain the players as paired even when the colours were reversed. The first
    // pair is therefore w-b, and what was played is b-w.
    if (!r.reversed_colors) continue;
    const auto w = find_human_player(t.players, r.white)->tpn;
    const auto b = find_human_player(t.players, r.black)->tpn;
    reversed.push_back(fmt::format("round {}: {}-{} played {}-{}", r.round, w, b, b, w));
  }
  // Board 2 of round 2 and board 4 of round 5, the latter through its correction. Without this
  // count two empty lists would also pass as equal.
  EXPECT_EQ(reversed.size(), 2u);
  EXPECT_EQ(differences, reversed) << output << "\n" << human_export_trf(t);
}

std::string backend_name(const ::testing::TestParamInfo<Backend>& backend) { return backend.param.name; }

INSTANTIATE_TEST_SUITE_P(Backends, HumanLifecycleTest,
                         ::testing::Values(Backend{"ScorePairer", false}, Backend{"PairingProgram", true},
                                           Backend{"BuiltinSolver", false, true}),
                         backend_name);

// ---------------------------------------------------------------------------
// A store failure at every durable step

// Writes through the file sink until the line of `fail_at`, which it refuses.
// Its sync does nothing: what matters here is which lines reach the file.
class FailingSink final : public EventSink {
 public:
  FailingSink(platform::File file, std::uint64_t fail_at) : file_(std::move(file)), fail_at_(fail_at) {}
  Result<> write_event_line(std::uint64_t seq, std::string_view line) override {
    // The refused line is not handed to file_, so the file holds no part of it.
    if (seq == fail_at_) return fail(IoError::with_message(IoKind::Other, "device gone"));
    return file_.write_event_line(seq, line);
  }
  // Forwarded because the test reads the file back while this sink still has it open; lines left
  // in a buffer would be missing from the rebuild.
  Result<> flush_event_sink() override { return file_.flush_event_sink(); }
  Result<> sync_event_sink() override { return {}; }

 private:
  FileSink file_;
  const std::uint64_t fail_at_;
};

// Runs the script once for each of its events, in a fresh tournament and folder, up to the step
// that meets the refused event. A step that emits several records may have stored some of them
// before the failure. The rebuild must leave those out, which the comparison with the state before
// the step shows.
TEST(HumanStoreFailureTest, AFailedWriteFailsTheOperationAndLeavesNothingBehind) {
  const TournamentConfig config = human_config(8, 5);
  const std::vector<DeskStep> steps = arbiter_script();
  // The events of the whole script, counted on a bus without a store.
  std::uint64_t total = 0;
  {
    auto made = human_register_players(config);
    ASSERT_TRUE(made);
    made->pairer = score_pairer;
    for (const auto& step : steps) ASSERT_TRUE(step.run(*made)) << step.name;
    // Sequence numbers begin at 0, so the probe's own number equals the count of events before it:
    // after 60 events it would get 60, and the loop below would run from 0 to 59.
    total = emit_event(*made->bus, OperatorAction{"probe", std::nullopt, std::nullopt, ""}).record->seq;
  }
  ASSERT_GT(total, 50u);

  for (std::uint64_t fail_at = 0; fail_at < total; ++fail_at) {
    SCOPED_TRACE(::testing::Message() << "failing event " << fail_at);
    auto made = human_register_players(config);
    ASSERT_TRUE(made);
    HumanTournament t = std::move(*made);
    t.pairer = score_pairer;
    TempFolder folder;
    ControlHandle control;
    StoreHooks hooks;
    hooks.make_sink = [fail_at](platform::File file) {
      return std::make_unique<FailingSink>(std::move(file), fail_at);
    };
    auto store = attach_event_store(*t.bus, folder.path(), control, hooks);
    ASSERT_TRUE(store);
    t.store_health = store->health();

    bool failed = false;
    for (const auto& step : steps) {
      // Taken before each step, since it is not known in advance which one emits event fail_at.
      const std::string before = state_text(t);
      ::testing::internal::CaptureStderr();
      const auto done = step.run(t);
      // The capture has to end before the continue below: the test library allows one stderr
      // capture at a time and aborts on a second.
      const std::string told = ::testing::internal::GetCapturedStderr();
      if (done) continue;
      SCOPED_TRACE(step.name);
      failed = true;
      EXPECT_EQ(done.error().kind(), ErrorKind::Log);
      // The error must name the refused event itself, not another record of the same step.
      EXPECT_THAT(done.error().payload_text(), HasSubstr(fmt::format("(sequence {}; ", fail_at)));
      EXPECT_THAT(done.error().payload_text(), HasSubstr("device gone"));
      EXPECT_THAT(told, HasSubstr("event-store failure"));
      EXPECT_EQ(state_text(t), before) << "nothing half-applied stays";
      auto rebuilt = rebuild(config, folder.path());
      // Event 0 is the start record, and without it there is nothing to rebuild from. From 1 on
      // the start is in the log; if registrations are still missing, the replay succeeds with a
      // tournament not yet started.
      if (fail_at == 0) {
        ASSERT_FALSE(rebuilt);
        EXPECT_EQ(rebuilt.error().payload_text(), "event log has no tournament_started record");
      } else {
        ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
        EXPECT_EQ(state_text(*rebuilt), before) << "the log holds the state before the failed operation";
      }
      // Later steps build on the one that failed, so the script ends here.
      break;
    }
    // Catches a refused event that no step reported.
    EXPECT_TRUE(failed);
    close_event_bus(*t.bus);
    EXPECT_TRUE(store->wait());
  }
}

// Without a store an operation does not wait for one and does not fail.
TEST(HumanStoreFailureTest, WithoutAStoreEventsAreOnlyDelivered) {
  auto made = human_register_players(human_config(4, 1));
  ASSERT_TRUE(made);
  made->pairer = score_pairer;
  // Subscribed before the start to receive its records too: the start, four registrations and the
  // generated round make six.
  auto events = subscribe_events(*made->bus);
  ASSERT_TRUE(human_start(*made));
  ASSERT_TRUE(human_generate_round(*made));
  EXPECT_EQ(drain(events).size(), 6u);
}

// ---------------------------------------------------------------------------
// Rebuilding details

// A tournament of four whose events are kept as logged.
class HumanReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = human_register_players(config_);
    ASSERT_TRUE(made);
    t_ = std::move(*made);
    t_.pairer = scripted_pairer({ScriptedRound{{{"p1", "p2"}, {"p3", "p4"}}, ""},
                                 ScriptedRound{{{"p4", "p1"}, {"p2", "p3"}}, ""},
                                 ScriptedRound{{{"p1", "p3"}, {"p4", "p2"}}, ""}});
    // Must come before human_start: log_ is filled from this subscription alone, and a replay
    // needs the start record.
    events_ = subscribe_events(*t_.bus);
    ASSERT_TRUE(human_start(t_));
  }
  // The round before must have its results complete, or generating is refused.
  void round() {
    ASSERT_TRUE(human_generate_round(t_));
    ASSERT_TRUE(human_publish_round(t_));
  }
  void record(std::uint32_t board, HumanResultKind kind, const char* reason = "") {
    ASSERT_TRUE(human_record_result(t_, board, kind, false, reason));
  }
  // Adds what has arrived since the last call to log_ and returns a copy of the whole. Tests can
  // call it repeatedly and edit the copy while log_ keeps the records as emitted.
  std::vector<LoggedEvent> logged() {
    auto more = drain(events_);
    log_.insert(log_.end(), more.begin(), more.end());
    return log_;
  }

  TournamentConfig config_ = human_config(4, 3);
  HumanTournament t_;
  Receiver<SharedEvent> events_;
  std::vector<LoggedEvent> log_;
};

// Round 1 is complete and round 2 has a result on board 2 alone, so the replay must close the
// first and leave the second open.
TEST_F(HumanReplayTest, AnUnfinishedRoundComesBackWithItsResults) {
  round();
  record(1, HumanResultKind::Draw);
  record(2, HumanResultKind::WhiteWin);
  round();
  record(2, HumanResultKind::BlackWin);
  auto rebuilt = human_replay(config_, logged());
  ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
  EXPECT_EQ(state_text(*rebuilt), state_text(t_));
  ASSERT_TRUE(rebuilt->round);
  EXPECT_EQ(rebuilt->round->round, 2u);
  EXPECT_TRUE(rebuilt->round->published);
  EXPECT_EQ(rebuilt->round->results.size(), 1u);
  // The replay does not bring the scripted pairer along. With it set, the refusal comes from board
  // 1's missing result and not from the pairing.
  rebuilt->pairer = t_.pairer;
  const auto refused = human_generate_round(*rebuilt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().payload_text(), "complete every result before generating the next round");
}

TEST_F(HumanReplayTest, OnlyTheNewestRevisionOfACorrectedResultStays) {
  round();
  record(1, HumanResultKind::WhiteWin);
  record(1, HumanResultKind::BlackWin, "wrong sheet");
  record(1, HumanResultKind::WhiteForfeitWin, "p2 never came");
  auto rebuilt = human_replay(config_, logged());
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(state_text(*rebuilt), state_text(t_));
  EXPECT_EQ(rebuilt->players[0].history.size(), 1u);
  // Scores are in half points, so 2 is a single win. Had the first win stayed booked beside the
  // forfeit win, p1 would have 4.
  EXPECT_EQ(rebuilt->players[0].score, 2);
  EXPECT_EQ(rebuilt->round->results.at(0).revision, 3u);
  EXPECT_EQ(rebuilt->round->results.at(0).reason, "p2 never came");
}

TEST_F(HumanReplayTest, TheBusContinuesAfterTheLastLoggedRecord) {
  std::vector<LoggedEvent> log = logged();
  // The gap before 41 does not trouble the replay; the bus goes on from the last number, here with
  // 42.
  log.back().seq = 41;
  auto rebuilt = human_replay(config_, log);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(emit_event(*rebuilt->bus, HumanRoundPublished{1}).record->seq, 42u);

  // One more than the largest value would wrap to 0 and repeat numbers already used, so the bus
  // stays at the largest.
  log.back().seq = ~std::uint64_t{0};
  auto saturated = human_replay(config_, log);
  ASSERT_TRUE(saturated);
  EXPECT_EQ(emit_event(*saturated->bus, HumanRoundPublished{1}).record->seq, ~std::uint64_t{0});
}

TEST_F(HumanReplayTest, ALogWithoutAStartIsRefused) {
  auto empty = human_replay(config_, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "config error: event log has no tournament_started record");
  std::vector<LoggedEvent> log = logged();
  // The registrations stay in the log, but they do not stand in for the start record.
  log.erase(log.begin());
  auto headless = human_replay(config_, log);
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error().payload_text(), "event log has no tournament_started record");
}

TEST_F(HumanReplayTest, AResultNamingAnUnknownPlayerEndsTheRebuilding) {
  round();
  record(1, HumanResultKind::Draw);
  std::vector<LoggedEvent> log = logged();
  // An unknown player in a result stops the replay, whereas one in an availability record is
  // skipped. The change is made in the copy that logged() returned.
  std::get<HumanResultRecorded>(log.back().event).result.white = "gone";
  auto rebuilt = human_replay(config_, log);
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error().payload_text(), "unknown White participant");
}

TEST_F(HumanReplayTest, UnknownIdsAndForeignRecordsArePassedOver) {
  round();
  std::vector<LoggedEvent> log = logged();
  // Numbers a record one above the current last, so repeated calls keep the sequence rising.
  const auto at = [&](Event e) { return LoggedEvent{log.back().seq + 1, 0, 0, std::move(e)}; };
  log.push_back(at(HumanAvailabilityChanged{"nobody", Availability::Withdrawn}));
  log.push_back(at(GameEnded{}));
  log.push_back(at(HumanRoundPublished{7}));  // not the current round
  auto rebuilt = human_replay(config_, log);
  ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
  EXPECT_EQ(state_text(*rebuilt), state_text(t_));
}

TEST_F(HumanReplayTest, ByeLettersOutsideTheFourCountAsZeroPointByes) {
  ASSERT_TRUE(human_generate_round(t_));
  std::vector<LoggedEvent> log = logged();
  ASSERT_TRUE(std::holds_alternative<HumanRoundGenerated>(log.back().event));
  // Byes are only booked together with the round that follows them.
  const LoggedEvent generated = log.back();
  log.pop_back();
  std::uint64_t seq = generated.seq;
  // "Q" is no bye letter, and neither is "HH", though it begins with one: the whole text has to
  // match. The points come from the record and not from the kind, so p2 keeps 1 despite the
  // zero-point kind.
  log.push_back(LoggedEvent{seq, 0, 0, HumanByeRecorded{1, "p1", "Q", 0}});
  log.push_back(LoggedEvent{seq + 1, 0, 0, HumanByeRecorded{1, "p2", "HH", 1}});
  log.push_back(LoggedEvent{seq + 2, 0, 0, generated.event});
  auto rebuilt = human_replay(config_, log);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->players[0].history.at(0).kind, static_cast<std::uint8_t>(ByeKind::ZeroPoint));
  EXPECT_EQ(rebuilt->players[1].history.at(0).kind, static_cast<std::uint8_t>(ByeKind::ZeroPoint));
  EXPECT_EQ(rebuilt->players[1].score, 1);
}

TEST_F(HumanReplayTest, ByesWithoutTheirRoundAndAStartWithoutItsRegistrationsAreLeftOut) {
  round();
  record(1, HumanResultKind::Draw);
  record(2, HumanResultKind::Draw);
  std::vector<LoggedEvent> log = logged();
  std::uint64_t seq = log.back().seq;
  // A generation that failed after its first bye: the bye stays in the log
  // without its round, and the arbiter went on with an availability change.
  log.push_back(LoggedEvent{++seq, 0, 0, HumanByeRecorded{2, "p1", "H", 1}});
  // p1 was active already, so this record changes nothing by itself. The state must equal that of
  // t_, without the half point of the bye before it.
  log.push_back(LoggedEvent{++seq, 0, 0, HumanAvailabilityChanged{"p1", Availability::Active}});
  auto rebuilt = human_replay(config_, log);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(state_text(*rebuilt), state_text(t_));

  // A start whose registrations stopped short: the tournament is not started.
  std::vector<LoggedEvent> torn(log_.begin(), log_.begin() + 3);
  // The first three records are the start and two of the four registrations. Unlike a log with no
  // start record, this one replays without an error.
  auto unstarted = human_replay(config_, torn);
  ASSERT_TRUE(unstarted);
  EXPECT_FALSE(unstarted->started);
}

}  // namespace
}  // namespace thandrosil
