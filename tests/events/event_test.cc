/*
 * Pins the exact bytes an event takes as a log line and checks that such lines read back to the
 * same record. One table of events with their expected text drives the golden, round-trip and
 * durability tests, and a fixed envelope around each event leaves the event as the only thing that
 * varies. The other tests cover numbers that are not finite, clock values, the repair of invalid
 * UTF-8 and the reading of a withdrawal out of an operator action.
 */
#include "core/events/event.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/events/reader.h"

namespace thandrosil {
namespace {

// The three numbers must agree with `kEnvelope`, which spells out the same values as text.
LoggedEvent stamped(Event event) { return LoggedEvent{5, 12, 1700000000000, std::move(event)}; }

// EXPECT and not ASSERT, because an ASSERT needs a function that returns void. After a failed
// serialisation the caller goes on with whatever `out` holds.
std::string line_of(const LoggedEvent& record) {
  std::string out;
  EXPECT_TRUE(serialize_logged_event(record, out));
  return out;
}

// Ends in a comma with its object still open, so a golden body has to start with a key and bring
// the closing brace.
constexpr const char* kEnvelope = R"({"seq":5,"t_ms":12,"wall_ms":1700000000000,)";

// Counts not set here keep their defaults, which the golden snapshot shows as 0. Each row gets
// rank 1, so rows are built for their text and not as a real ranking.
StandingRow row(std::string name, double points) {
  StandingRow r;
  r.rank = 1;
  r.name = std::move(name);
  r.points = points;
  r.games = 2;
  r.wins = 1;
  r.draws = 1;
  return r;
}

struct Golden {
  Event event;
  std::string body;  // everything after the envelope
};

// What an absent value looks like depends on the key. Absent `planned_games`, `opening`, `eval` or
// an engine error's `game` leave no key, as do false `chess960`, `book` and `armageddon`, while an
// absent `pairing_bye` or a result's `loser_at_fault` and `detail` are written as null. The seed
// 18446744073709551615 is the largest unsigned 64-bit value and must keep all its digits. Rows
// opened with `R"j(` contain `)"` in their text, which would end a plain raw string.
std::vector<Golden> golden_lines() {
  // The expected text takes the fingerprint from `hw`, so the golden line does not pin its value.
  // The two values passed as absent leave no key in the hardware record, while the plan's
  // capacities are written as null.
  HardwareProfile hw = make_hardware_profile("linux", "x86_64", 8, std::nullopt, std::nullopt);
  ResourcePlan plan;
  plan.concurrency = 1;
  plan.hardware_fingerprint = hw.fingerprint;
  plan.participants = {{"A", 1, std::nullopt, ProcessPriority::Normal}};
  EvalInfo eval;
  eval.score_cp = 31;
  eval.depth = 12;
  eval.pv = "e7e5 g1f3";
  StandingRow rated = row("B", 0.5);
  // Only this row gets a rating and a tie-break; the other row of the snapshot shows that both
  // keys disappear when there is nothing to write.
  rated.elo = -12.5;
  rated.tie_breaks = {{TieBreakCriterion::SonnebornBerger, 0.25}};
  return {
      {TournamentStarted{"Cup \"A\"", {"A", "B"}, 18446744073709551615ULL, "round-robin", 2},
       R"("type":"tournament_started","name":"Cup \"A\"","participants":["A","B"],"seed":18446744073709551615,"format":"round-robin","planned_games":2})"},
      {TournamentStarted{"K", {}, 0, "knockout", std::nullopt},
       R"("type":"tournament_started","name":"K","participants":[],"seed":0,"format":"knockout"})"},
      {RunEnvironmentCaptured{hw, plan},
       R"("type":"run_environment_captured","hardware":{"os":"linux","arch":"x86_64","logical_cpus":8,"fingerprint":")" +
           hw.fingerprint +
           R"("},"resources":{"thread_capacity":null,"memory_capacity_mb":null,"concurrency":1,"affinity":"off","hardware_fingerprint":")" +
           hw.fingerprint + R"(","participants":[{"name":"A","threads":1,"memory_mb":null,"priority":"normal"}]}})"},
      {HumanPlayerRegistered{{"p1", "Ann", 1, 2100, "FM", "NOR", 1503014}},
       R"("type":"human_player_registered","player":{"id":"p1","name":"Ann","tpn":1,"rating":2100,"title":"FM","federation":"NOR","fide-id":1503014}})"},
      {HumanRoundGenerated{1, "FIDE Dutch 2026-02", {{1, "p1", "p2"}}, std::nullopt},
       R"("type":"human_round_generated","round":1,"rules":"FIDE Dutch 2026-02","pairings":[{"board":1,"white":"p1","black":"p2"}],"pairing_bye":null})"},
      {HumanRoundGenerated{2, "FIDE Dutch 2026 via bbpPairings", {}, "p3"},
       R"("type":"human_round_generated","round":2,"rules":"FIDE Dutch 2026 via bbpPairings","pairings":[],"pairing_bye":"p3"})"},
      {HumanRoundPublished{1}, R"("type":"human_round_published","round":1})"},
      {HumanAvailabilityChanged{"p2", Availability::HalfPointBye},
       R"("type":"human_availability_changed","participant":"p2","availability":"half-point-bye"})"},
      {HumanResultRecorded{{1, 1, "p1", "p2", HumanResultKind::WhiteForfeitWin, false, 1, "no show"}},
       R"("type":"human_result_recorded","result":{"round":1,"board":1,"white":"p1","black":"p2","kind":"white-forfeit-win","reversed-colors":false,"revision":1,"reason":"no show"}})"},
      {HumanByeRecorded{1, "p3", "U", 2},
       R"("type":"human_bye_recorded","round":1,"participant":"p3","kind":"U","points_half":2})"},
      {GameStarted{1, 1, 0, "A", "B", std::nullopt, std::nullopt, false},
       R"("type":"game_started","game":1,"round":1,"pair":0,"white":"A","black":"B"})"},
      {GameStarted{
           2, 1, 0, "B", "A",
           OpeningInfo{3, "chess960:518/518", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", std::nullopt},
           "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true},
       R"("type":"game_started","game":2,"round":1,"pair":0,"white":"B","black":"A","opening":{"index":3,"source":"chess960:518/518","fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},"start_fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1","chess960":true})"},
      {MovePlayed{.game = 1,
                  .ply = 1,
                  .side = Side::White,
                  .uci = "e2e4",
                  .san = "e4",
                  .ms_used = 0,
                  .clock_ms = clock_ms_field(-1),
                  .eval = std::nullopt,
                  .book = true,
                  .fen = "fen1"},
       R"("type":"move_played","game":1,"ply":1,"side":"white","uci":"e2e4","san":"e4","ms_used":0,"clock_ms":18446744073709551615,"book":true,"fen":"fen1"})"},
      {MovePlayed{.game = 1,
                  .ply = 2,
                  .side = Side::Black,
                  .uci = "e7e5",
                  .san = "e5",
                  .ms_used = 250,
                  .clock_ms = 59750,
                  .eval = eval,
                  .book = false,
                  .fen = "fen2"},
       R"("type":"move_played","game":1,"ply":2,"side":"black","uci":"e7e5","san":"e5","ms_used":250,"clock_ms":59750,"eval":{"score_cp":31,"depth":12,"pv":"e7e5 g1f3"},"fen":"fen2"})"},
      {GameEnded{.game = 1,
                 .round = 1,
                 .pair = 0,
                 .white = "A",
                 .black = "B",
                 .result = {GameOutcome::BlackWins, TerminationReason::TimeForfeit, Side::White, std::nullopt},
                 .plies = 40,
                 .final_fen = "f"},
       R"("type":"game_ended","game":1,"round":1,"pair":0,"white":"A","black":"B","result":{"outcome":"black_wins","reason":"time_forfeit","loser_at_fault":"white","detail":null},"plies":40,"final_fen":"f"})"},
      {GameEnded{.game = 7,
                 .round = 2,
                 .pair = 5,
                 .white = "A",
                 .black = "B",
                 .result = {GameOutcome::Draw, TerminationReason::Repetition, std::nullopt, std::nullopt},
                 .plies = 12,
                 .final_fen = "f",
                 .armageddon = true},
       R"("type":"game_ended","game":7,"round":2,"pair":5,"white":"A","black":"B","result":{"outcome":"draw","reason":"repetition","loser_at_fault":null,"detail":null},"plies":12,"final_fen":"f","armageddon":true})"},
      {EngineError{std::nullopt, "A", "start", "spawn 'a': No such file or directory (os error 2)"},
       R"j("type":"engine_error","engine":"A","kind":"start","detail":"spawn 'a': No such file or directory (os error 2)"})j"},
      {EngineError{7, "A", "crash", "line\n\x01"},
       R"("type":"engine_error","game":7,"engine":"A","kind":"crash","detail":"line\n\u0001"})"},
      {PairCompleted{0, "A", "B", 1.5},
       R"("type":"pair_completed","pair":0,"first_white":"A","other":"B","points_first":1.5})"},
      {SprtUpdate{-0.25, -2.94, 2.94, 10},
       R"("type":"sprt_update","llr":-0.25,"lower":-2.94,"upper":2.94,"games":10})"},
      {ByeAwarded{3, "C", 1.0}, R"("type":"bye_awarded","round":3,"participant":"C","points":1.0})"},
      {OperatorAction{"pause", std::nullopt, std::nullopt, "operator paused dispatch"},
       R"("type":"operator_action","action":"pause","reason":"operator paused dispatch"})"},
      {OperatorAction{"disqualify", 9, "A", "withdrawn after 3 engine faults (limit 3)"},
       R"j("type":"operator_action","action":"disqualify","game":9,"engine":"A","reason":"withdrawn after 3 engine faults (limit 3)"})j"},
      {StandingsSnapshot{{row("A", 1.5), rated}},
       R"("type":"standings_snapshot","rows":[{"rank":1,"shared_rank":false,"name":"A","points":1.5,"games":2,"wins":1,"losses":0,"draws":1,"time_losses":0,"crashes":0,"illegal":0},{"rank":1,"shared_rank":false,"name":"B","points":0.5,"games":2,"wins":1,"losses":0,"draws":1,"time_losses":0,"crashes":0,"illegal":0,"elo":-12.5,"tie_breaks":[{"criterion":"sonneborn-berger","value":0.25}]}]})"},
      {TournamentFinished{{}, "completed", {}},
       R"("type":"tournament_finished","standings":[],"stop_cause":"completed","crosstable":{"names":[],"cells":[]}})"},
  };
}

// Marks the variant index of each golden event, so that the second loop can report, by its tag, a
// kind that has no golden row.
TEST(EventLine, EveryKindHasItsGoldenLine) {
  std::vector<bool> kinds_seen(kEventKinds, false);
  for (const Golden& g : golden_lines()) {
    kinds_seen[g.event.index()] = true;
    EXPECT_EQ(line_of(stamped(g.event)), kEnvelope + g.body);
  }
  for (std::size_t i = 0; i < kEventKinds; ++i) EXPECT_TRUE(kinds_seen[i]) << kEventTags[i];
}

// Comparing the records catches a value lost or changed on the way; serialising again shows that
// rewriting a log line leaves its bytes alone.
TEST(EventLine, EveryRecordReadsBackEqualAndReserialisesToTheSameBytes) {
  for (const Golden& g : golden_lines()) {
    const std::string line = line_of(stamped(g.event));
    auto back = read_logged_event(line);
    ASSERT_TRUE(back) << line << "\n" << back.error().to_string();
    EXPECT_EQ(*back, stamped(g.event)) << line;
    EXPECT_EQ(line_of(*back), line);
  }
}

// The log cannot hold a number that is not finite where a reader requires
// one (null reads back only into optional numbers): such a record fails to
// serialise, naming the number, and the store stops the run instead of
// writing a line that would make the log unreadable.
TEST(EventLine, ARequiredNumberThatIsNotFiniteFailsTheRecord) {
  // The finite first tie-break puts the bad one second, so the expected path has to count to
  // `tie_breaks[1]`. The NaN in the second cell of the table does the same for `cells[1]`.
  StandingRow tied = row("B", 0.5);
  tied.tie_breaks = {{TieBreakCriterion::Wins, 1.0}, {TieBreakCriterion::Koya, -INFINITY}};
  Crosstable table{{"A", "B"}, {{0, 1, 1, 0, 0, 1.0}, {1, 0, 0, 1, 0, NAN}}};
  struct Case {
    Event event;
    std::string failure;
  };
  // The failure text is the path to the number, with lists counted from 0, and then the value. The
  // first case holds two bad numbers, NaN in `llr` and infinity in `upper`, and only the earlier
  // key is named.
  const Case cases[] = {
      {SprtUpdate{NAN, -2.94, INFINITY, 0}, "llr: NaN is not a finite number"},
      {SprtUpdate{0.5, -2.94, INFINITY, 3}, "upper: inf is not a finite number"},
      {PairCompleted{0, "A", "B", -INFINITY}, "points_first: -inf is not a finite number"},
      {ByeAwarded{3, "C", NAN}, "points: NaN is not a finite number"},
      {StandingsSnapshot{{row("A", 1.0), row("B", NAN)}}, "rows[1].points: NaN is not a finite number"},
      {StandingsSnapshot{{tied}}, "rows[0].tie_breaks[1].value: -inf is not a finite number"},
      {TournamentFinished{{row("A", 1.0)}, "completed", table},
       "crosstable.cells[1].points: NaN is not a finite number"},
  };
  for (const Case& c : cases) {
    std::string out;
    auto r = serialize_logged_event(stamped(c.event), out);
    ASSERT_FALSE(r) << out;
    EXPECT_EQ(r.error().kind(), ErrorKind::Log);
    EXPECT_EQ(r.error().payload_text(), c.failure);
  }

  // An optional number keeps null, which reads back as absent.
  StandingRow unrated = row("A", 1.0);
  // On the line a NaN rating differs from a missing one, which leaves no `elo` key at all. After
  // reading, the two cannot be told apart, so this record does not come back equal to the one
  // written.
  unrated.elo = NAN;
  const std::string line = line_of(stamped(StandingsSnapshot{{unrated}}));
  // The text searched for runs from the key before `elo` to the row's closing brace, so it also
  // pins the place of `elo` and shows that empty tie-breaks add no key after it.
  EXPECT_NE(line.find(R"("illegal":0,"elo":null})"), std::string::npos) << line;
  auto back = read_logged_event(line);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(std::get<StandingsSnapshot>(back->event).rows.at(0).elo, std::nullopt);
}

TEST(EventLine, DurabilityFollowsTheKindIndex) {
  // Indices count from 0 in the order of the tags. Left out are `game_started` (8), `move_played`
  // (9), `engine_error` (11), `pair_completed` (12), `sprt_update` (13) and `standings_snapshot`
  // (16). A kind inserted in the middle shifts the later numbers, so this list has to move with
  // it.
  const std::vector<std::size_t> durable = {0, 1, 2, 3, 4, 5, 6, 7, 10, 14, 15, 17};
  for (const Golden& g : golden_lines()) {
    bool expected = std::find(durable.begin(), durable.end(), g.event.index()) != durable.end();
    EXPECT_EQ(is_durable(g.event), expected) << event_tag(g.event);
  }
}

// -1 marks a missing clock and becomes the largest unsigned 64-bit value. An overrun such as -40
// has to become 0, since a plain conversion would wrap it to a huge number just below that mark.
TEST(EventLine, ClockFieldOfAMove) {
  EXPECT_EQ(clock_ms_field(-1), 18446744073709551615ULL);
  EXPECT_EQ(clock_ms_field(-40), 0u);
  EXPECT_EQ(clock_ms_field(1234), 1234u);
}

// 0xff never occurs in UTF-8, and 0xc3 opens a two-byte character whose second byte is missing
// here. Each becomes EF BF BD, the UTF-8 form of U+FFFD. The repair works on the event in place,
// before it is serialised.
TEST(EventLine, InvalidUtf8FromPeersBecomesReplacementCharacters) {
  Event event = EngineError{1, "Bad\xff", "crash", "died: \xc3"};
  make_event_texts_valid(event);
  const auto& e = std::get<EngineError>(event);
  EXPECT_EQ(e.engine, "Bad\xef\xbf\xbd");
  EXPECT_EQ(e.detail, "died: \xef\xbf\xbd");
  EXPECT_TRUE(read_logged_event(line_of(stamped(event))));
}

// The repair follows the key tables into every shape a text can take there:
// a list of texts, an optional text, a nested record, a list of records, an
// optional record's optional text, a record inside a record. Each case puts
// the text at one such place; the rest of the event must come back untouched.
TEST(EventLine, EveryTextTheKeyTablesReachIsRepaired) {
  using Place = Event (*)(std::string);
  // Each function builds a whole event around one text, so it can be called once with the broken
  // text and once with the expected one. The label is the path of the text and is printed when a
  // check fails.
  const std::pair<const char*, Place> places[] = {
      {"participants[1]", [](std::string t) -> Event { return TournamentStarted{"Cup", {"A", t}, 1, "match", 2}; }},
      {"hardware.cpu_model",
       [](std::string t) -> Event {
         // The profile is built without the text under test, so the broken and the expected event
         // carry the same fingerprint.
         HardwareProfile hw = make_hardware_profile("linux", "x86_64", 8, 1 << 30, std::nullopt);
         hw.cpu_model = t;
         return RunEnvironmentCaptured{hw, {}};
       }},
      {"resources.participants[0].name",
       [](std::string t) -> Event {
         ResourcePlan plan;
         plan.participants = {{t, 2, 512, ProcessPriority::High}};
         return RunEnvironmentCaptured{{}, plan};
       }},
      {"player.federation",
       [](std::string t) -> Event { return HumanPlayerRegistered{{"p1", "Ann", 1, 2100, "FM", t, 7}}; }},
      {"pairings[0].black",
       [](std::string t) -> Event { return HumanRoundGenerated{1, "rules", {{1, "p1", t}}, std::string("p3")}; }},
      {"pairing_bye", [](std::string t) -> Event { return HumanRoundGenerated{1, "rules", {}, t}; }},
      {"result.reason",
       [](std::string t) -> Event {
         return HumanResultRecorded{{1, 1, "p1", "p2", HumanResultKind::WhiteForfeitWin, false, 1, t}};
       }},
      {"opening.san_line",
       [](std::string t) -> Event {
         // The golden opening has a FEN and no `san_line`; this one is the reverse, so the other
         // optional text is reached too.
         return GameStarted{1, 1, 0, "A", "B", OpeningInfo{3, "book", std::nullopt, t}, "f", true};
       }},
      {"eval.pv",
       [](std::string t) -> Event {
         EvalInfo eval;
         eval.depth = 3;
         eval.pv = t;
         return MovePlayed{.game = 1,
                           .ply = 1,
                           .side = Side::White,
                           .uci = "e2e4",
                           .san = "e4",
                           .ms_used = 10,
                           .clock_ms = 50,
                           .eval = eval,
                           .book = false,
                           .fen = "fen"};
       }},
      {"result.detail",
       [](std::string t) -> Event {
         // `detail` is absent from the results in the golden lines, so here it is filled to put a
         // text in that place.
         GameResult result;
         result.outcome = GameOutcome::Draw;
         result.reason = TerminationReason::DrawAdjudication;
         result.detail = t;
         return GameEnded{.game = 1,
                          .round = 1,
                          .pair = 0,
                          .white = "A",
                          .black = "B",
                          .result = result,
                          .plies = 9,
                          .final_fen = "f"};
       }},
      {"engine", [](std::string t) -> Event { return OperatorAction{"withdraw", 4, t, "gone"}; }},
      {"rows[1].name", [](std::string t) -> Event { return StandingsSnapshot{{row("A", 1.0), row(t, 0.5)}}; }},
      {"crosstable.names[0]",
       [](std::string t) -> Event { return TournamentFinished{{row("A", 1.0)}, "completed", {{t, "B"}, {}}}; }},
  };
  for (const auto& [path, place] : places) {
    // 0xff is invalid by itself, and 0xc3 is invalid because `y` cannot continue the character it
    // opens. Two replacement characters result and `x` and `y` survive, so 4 bytes become 8.
    Event event = place("x\xff\xc3y");
    make_event_texts_valid(event);
    const std::string line = line_of(stamped(event));
    EXPECT_EQ(line, line_of(stamped(place("x\xef\xbf\xbd\xef\xbf\xbdy")))) << path;
    EXPECT_TRUE(read_logged_event(line)) << path;
  }
}

// Without an engine, the reason is split at its colon into a name and the actual reason, both
// trimmed. With an engine, that is the name, and the reason is passed on as it stands, spaces and
// colon included.
TEST(WithdrawalAction, ParticipantAndReasonFromTheAction) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  auto parse = [](std::string action, std::optional<std::string> engine, std::string reason) {
    return parse_withdrawal_action(
        OperatorAction{std::move(action), std::nullopt, std::move(engine), std::move(reason)});
  };
  EXPECT_EQ(parse("withdraw", std::nullopt, "  Alpha :  gone home "), Pair({"Alpha", "gone home"}));
  EXPECT_EQ(parse("disqualify", std::nullopt, "Beta:"), Pair({"Beta", ""}));
  EXPECT_EQ(parse("withdraw", std::nullopt, "no colon here"), std::nullopt);
  // A name is required, while the reason after the colon may be empty as in `Beta:`. The no-break
  // space is trimmed like an ordinary one, so nothing is left of the name here.
  EXPECT_EQ(parse("withdraw", std::nullopt, " \u00a0: reason"), std::nullopt);
  // The text has the right form, but a pause withdraws nobody, so the action decides first.
  EXPECT_EQ(parse("pause", std::nullopt, "Alpha: x"), std::nullopt);
  EXPECT_EQ(parse("withdraw", "Gamma", " a: b "), Pair({"Gamma", " a: b "}));
  // Other kinds of event can be passed as well and give no withdrawal.
  EXPECT_EQ(parse_withdrawal_action(ByeAwarded{1, "A", 1.0}), std::nullopt);
}

}  // namespace
}  // namespace thandrosil
