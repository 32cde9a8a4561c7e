/*
 * Checks how the session's records are written as JSON, in two forms. The text form is compared
 * with literal strings, which fixes the key order, the number format and whether an absent value
 * is null or left out. The value form must hold the same keys and values with the keys of its
 * objects sorted, so the helpers parse the text, sort it and compare the two. Small builders
 * supply bare and filled records, which the literal tests and the comparison at the end share.
 */
#include "gui/session/records.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// The writers append to a string passed in as their first argument; this gives them an empty one,
// so the result is the record's text and nothing else.
template <typename R, typename W>
std::string text_of(const R& record, W&& write) {
  std::string out;
  write(out, record);
  return out;
}

// Writes a value in the order its members are held, so sorted members show up as sorted text.
std::string value_text(const json::Value& value) {
  std::string out;
  json::write_value(out, value);
  return out;
}

// Every object of the value holds its keys in ascending byte order.
void expect_sorted(const json::Value& value, const std::string& where = "$") {
  // Goes down through arrays and objects and builds a path on the way, such as $.live[0].white, so
  // that a failure names the object at fault. Scalars end the descent.
  if (value.kind() == json::Value::Kind::Array) {
    for (std::size_t i = 0; i < value.as_array().size(); ++i) {
      expect_sorted(value.as_array()[i], where + "[" + std::to_string(i) + "]");
    }
  } else if (value.kind() == json::Value::Kind::Object) {
    const json::Object& members = value.as_object();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) {
        // Strictly less, so a key that appears twice in one object fails as well as one out of
        // order.
        EXPECT_LT(members[i - 1].key, members[i].key) << where;
      }
      expect_sorted(members[i].value, where + "." + members[i].key);
    }
  }
}

// The same keys and values as the text form, whatever their order.
json::Value sorted_copy(json::Value value) {
  // Sorts at every depth: the children first, then the members around them. Array items are sorted
  // inside but keep their places, because the order of an array is part of its meaning.
  if (value.kind() == json::Value::Kind::Array) {
    for (json::Value& item : value.as_array()) item = sorted_copy(std::move(item));
  } else if (value.kind() == json::Value::Kind::Object) {
    for (json::Member& m : value.as_object()) m.value = sorted_copy(std::move(m.value));
    // The sort is stable, so members with equal keys would keep their order and a duplicate would
    // still show in the comparison.
    std::stable_sort(value.as_object().begin(), value.as_object().end(),
                     [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  }
  return value;
}

// Checks one record in both forms. The text is the reference: it is parsed, sorted and compared
// with what to_value returns. The value form is not sorted here, since expect_sorted has to see
// its keys as the converter left them.
template <typename R, typename W, typename V>
void expect_value_form_matches(const R& record, W&& write, V&& to_value) {
  std::string text = text_of(record, write);
  auto parsed = json::parse(text);
  // Stops this comparison when the text is not valid JSON, because the parsed value is
  // dereferenced below. Only this function is left; the calling test goes on to its next record.
  ASSERT_TRUE(parsed.has_value()) << text;
  json::Value value = to_value(record);
  expect_sorted(value);
  EXPECT_EQ(value, sorted_copy(*parsed)) << text;
}

// An evaluation with all six of its keys present in the text. The negative score shows that the
// sign is kept.
EvalInfo full_eval() {
  EvalInfo e;
  e.score_cp = -35;
  e.depth = 18;
  e.seldepth = 24;
  e.nodes = 123456;
  e.time_ms = 250;
  e.pv = "e7e5 g1f3";
  return e;
}

// Sets the game's numbers, names and position and leaves the rest at its defaults, so the expected
// text also fixes those defaults: ply 0, White to move, not chess960, not finished.
LiveGame bare_live_game() {
  LiveGame g;
  g.game = 3;
  g.round = 1;
  g.pair = 2;
  g.white = "alpha";
  g.black = "beta";
  g.fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  return g;
}

// Builds on the bare game. Black's clock and line stay unset on purpose, so the expected text has
// null beside filled values of the same kind.
LiveGame full_live_game() {
  LiveGame g = bare_live_game();
  g.opening = "book.epd #4";
  g.ply = 1;
  g.turn = Side::Black;
  g.sans = {"e4"};
  g.series = {EvalPoint{.side = Side::White, .cp = 20, .depth = 12, .nodes = 900, .ms = 40}};
  g.last_move = "e2e4";
  g.white_clock_ms = 59000;
  g.white_eval = full_eval();
  // Present but empty, which is not the same as absent: it is written as {}, where the bare game
  // has null.
  g.black_eval = EvalInfo{};
  // Three lists side by side: the move as shown, the position after it and the move in UCI form.
  g.white_pv = PvLine{{"1… e5"}, {"fen-after"}, {"e7e5"}};
  g.finished = true;
  g.result = "1-0";
  g.reason = "Black mates";
  return g;
}

// A reader of this record has to handle two kinds of absence: "opening" may be missing as a key,
// while the clocks, evaluations and lines keep their keys and hold null.
TEST(LiveGameJson, AbsentOpeningIsLeftOutButAbsentClocksAreNull) {
  EXPECT_EQ(text_of(bare_live_game(), write_live_game),
            R"({"game":3,"round":1,"pair":2,"white":"alpha","black":"beta",)"
            R"("fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1","ply":0,"turn":"white",)"
            R"("sans":[],"series":[],"last_move":null,"white_clock_ms":null,"black_clock_ms":null,)"
            R"("white_eval":null,"black_eval":null,"white_pv":null,"black_pv":null,"chess960":false,)"
            R"("finished":false,"result":null,"reason":null})");
}

// When present, "opening" stands between "black" and "fen" and not at the end. Inside the series
// point, the unset mate and seldepth have no key at all.
TEST(LiveGameJson, EveryValuePresentInDeclarationOrder) {
  EXPECT_EQ(text_of(full_live_game(), write_live_game),
            R"({"game":3,"round":1,"pair":2,"white":"alpha","black":"beta","opening":"book.epd #4",)"
            R"("fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1","ply":1,"turn":"black",)"
            R"("sans":["e4"],"series":[{"side":"white","cp":20,"depth":12,"nodes":900,"ms":40,"book":false}],)"
            R"("last_move":"e2e4","white_clock_ms":59000,"black_clock_ms":null,)"
            R"("white_eval":{"score_cp":-35,"depth":18,"seldepth":24,"nodes":123456,"time_ms":250,"pv":"e7e5 g1f3"},)"
            R"("black_eval":{},"white_pv":{"tokens":["1… e5"],"fens":["fen-after"],"ucis":["e7e5"]},)"
            R"("black_pv":null,"chess960":false,"finished":true,"result":"1-0","reason":"Black mates"})");
}

TEST(EvalPointJson, BookMoveWithoutScoreCarriesOnlySideMsAndBook) {
  // Side, ms and book are written even when ms is 0 or book is false. The score, depth and node
  // keys appear when they are set.
  EXPECT_EQ(text_of(EvalPoint{.side = Side::Black, .ms = 0, .book = true}, write_eval_point),
            R"({"side":"black","ms":0,"book":true})");
  // A mate score in place of centipawns: "mate" is written with its sign and there is no "cp" key.
  EXPECT_EQ(text_of(EvalPoint{.side = Side::White, .mate = -3, .seldepth = 9, .ms = 7}, write_eval_point),
            R"({"side":"white","mate":-3,"seldepth":9,"ms":7,"book":false})");
}

TEST(GameSummaryJson, OpeningOmittedWhenAbsent) {
  GameSummary s{.game = 9,
                .round = 2,
                .white = "a",
                .black = "b",
                .result = "1/2-1/2",
                .reason = "Draw by agreement",
                .plies = 61};
  EXPECT_EQ(
      text_of(s, write_game_summary),
      R"({"game":9,"round":2,"white":"a","black":"b","result":"1/2-1/2","reason":"Draw by agreement","plies":61})");
  // The same record with its opening set. In this text form the key comes last, unlike in a live
  // game, where it follows the players.
  s.opening = "x.pgn #1";
  EXPECT_EQ(text_of(s, write_game_summary),
            R"({"game":9,"round":2,"white":"a","black":"b","result":"1/2-1/2","reason":"Draw by agreement",)"
            R"("plies":61,"opening":"x.pgn #1"})");
  // The value form moves "opening" between "game" and "plies", since its keys go by the alphabet
  // and not by declaration.
  EXPECT_EQ(value_text(game_summary_to_value(s)),
            R"({"black":"b","game":9,"opening":"x.pgn #1","plies":61,"reason":"Draw by agreement",)"
            R"("result":"1/2-1/2","round":2,"white":"a"})");
}

// Leaves engine, game and recovery_result unset, so the incident test can check their nulls. The
// quotes inside the last event's detail make the writer escape them.
Incident sample_incident() {
  return Incident{.id = "incident-00ff00ff00ff00ff",
                  .severity = "warning",
                  .code = "process-crash",
                  .first_seen = 1700000000000,
                  .last_seen = 1700000000500,
                  .occurrence_count = 2,
                  .summary = "Engine process crashed",
                  .detail = "exit 3",
                  .recovery_attempted = true,
                  .tournament_continues = true,
                  .available_actions = {"load-transcript"},
                  .recent_events = {IncidentEvent{4, 120, "process-crash", "exit \"3\""}}};
}

// An incident keeps all its keys, with null for what is unknown. The quotes in the event's detail
// must come out as \" or the text would no longer parse.
TEST(IncidentJson, AbsentEngineGameAndRecoveryAreNull) {
  EXPECT_EQ(text_of(sample_incident(), write_incident),
            R"({"id":"incident-00ff00ff00ff00ff","severity":"warning","code":"process-crash","engine":null,)"
            R"("game":null,"first_seen":1700000000000,"last_seen":1700000000500,"occurrence_count":2,)"
            R"("summary":"Engine process crashed","detail":"exit 3","recovery_attempted":true,)"
            R"("recovery_result":null,"tournament_continues":true,"available_actions":["load-transcript"],)"
            R"("recent_events":[{"seq":4,"t_ms":120,"kind":"process-crash","detail":"exit \"3\""}]})");
}

// JSON has no notation for NaN or infinity, so a number that is not finite becomes null. Writing
// it as a bare word would make the whole document unreadable to a parser.
TEST(NumberJson, NonFiniteValuesAreNull) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(text_of(SprtStatus{kNan, -2.94, kInf, 12}, write_sprt_status),
            R"({"llr":null,"lower":-2.94,"upper":null,"games":12})");
  // A finite zero in a floating-point field keeps its decimal point, 0.0, while the count of pairs
  // is written as a plain 3.
  EXPECT_EQ(
      text_of(RunStats{0.5, 0.0, -kInf, 0.5, 0.0, 0.25, 3, true}, write_run_stats),
      R"({"score":0.5,"elo":0.0,"elo_error":null,"los":0.5,"nelo":0.0,"draw_ratio":0.25,"pairs":3,"paired":true})");
  StatusSnapshot s;
  // This field is optional but set here. A NaN inside it gives the same null as an unset one, so a
  // reader cannot tell the two apart.
  s.games_per_hour = kNan;
  std::string text = text_of(s, write_snapshot);
  EXPECT_NE(text.find(R"("games_per_hour":null,)"), std::string::npos) << text;
}

TEST(PersistenceFailureJson, NoDurableEventYetIsNull) {
  // The very first event, number 0, could not be written. So 0 is a real value for failed_seq, and
  // null is needed to say that nothing was stored before it.
  PersistenceFailure f{.path = "/runs/a/events.jsonl", .failed_seq = 0, .error = "writing event 0: disk full"};
  EXPECT_EQ(
      text_of(f, write_persistence_failure),
      R"({"path":"/runs/a/events.jsonl","failed_seq":0,"last_durable_seq":null,"error":"writing event 0: disk full"})");
  f.last_durable_seq = 7;
  EXPECT_EQ(
      text_of(f, write_persistence_failure),
      R"({"path":"/runs/a/events.jsonl","failed_seq":0,"last_durable_seq":7,"error":"writing event 0: disk full"})");
}

TEST(PathJson, InvalidUtf8IsShownWithReplacementCharacters) {
  // The byte E9 begins a longer UTF-8 sequence, but a plain "-" follows; FF and FE are not valid
  // anywhere in UTF-8. Each of the three becomes its own U+FFFD, and the good characters around
  // them stay.
  const std::filesystem::path folder(std::string("/runs/caf\xE9-\xFF\xFE"));
  StatusSnapshot s;
  s.run_dir = folder;
  s.artifact_paths = {ArtifactPath{"pgn", std::string("/runs/caf\xE9/games.pgn")}};
  // Joining a file name to the folder keeps its raw bytes, so this nested path needs the same
  // replacement as the two above it.
  s.persistence_failure = PersistenceFailure{.path = folder / "events.jsonl", .failed_seq = 1, .error = "e"};
  std::string text = text_of(s, write_snapshot);
  EXPECT_NE(text.find("\"run_dir\":\"/runs/caf\uFFFD-\uFFFD\uFFFD\""), std::string::npos) << text;
  EXPECT_NE(text.find("{\"kind\":\"pgn\",\"path\":\"/runs/caf\uFFFD/games.pgn\"}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"path\":\"/runs/caf\uFFFD-\uFFFD\uFFFD/events.jsonl\""), std::string::npos) << text;
  // The value form reads the same text back: it has the paths too.
  json::Value value = snapshot_to_value(s);
  EXPECT_NE(value_text(value).find("\"run_dir\":\"/runs/caf\uFFFD-\uFFFD\uFFFD\""), std::string::npos);
}

// With nothing set, the keys are all still there: unset values are null, lists are empty, and the
// crosstable is an object with two empty lists. A reader can rely on the same set of keys in an
// idle session.
TEST(SnapshotJson, IdleSnapshotHasAll42KeysInOrder) {
  std::string text = text_of(StatusSnapshot{}, write_snapshot);
  EXPECT_EQ(text, R"({"running":false,"started":false,"finished":false,"paused":false,"stopping":false,)"
                  R"("stop_cause":null,"event_name":"","format":"","seed":0,"participants":[],"human_mode":false,)"
                  R"("human_total_rounds":0,"human_round":null,"human_standings":[],"planned_games":null,)"
                  R"("completed":0,"active_elapsed_ms":0,"paused_elapsed_ms":0,"active_games":0,)"
                  R"("queued_games":null,"configured_workers":0,"games_per_hour":null,"eta_ms":null,)"
                  R"("throughput_state":"","warning_count":0,"critical_count":0,"incidents":[],"standings":[],)"
                  R"("crosstable":{"names":[],"cells":[]},"live":[],"recent":[],"sprt":null,)"
                  R"("pentanomial":[0,0,0,0,0],"wins":0,"losses":0,"draws":0,"stats":null,)"
                  R"("persistence_failure":null,"run_dir":null,"artifact_paths":[],"errors":[],"notes":[]})");
  // Parsing the text proves it is valid JSON, and the count covers the top level alone. A new
  // snapshot field needs both the literal above and this number changed.
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->as_object().size(), 42u);
}

TEST(SnapshotJson, HumanViewsUseKebabCaseKeys) {
  // The keys inside the human records use hyphens, as in "pairing-bye", while the snapshot's own
  // keys around them use underscores, as in "human_round". A reader has to follow both styles.
  StatusSnapshot s;
  HumanRoundView round;
  round.round = 2;
  round.pairings = {HumanPairingEvent{1, "p1", "p2"}};
  // The revision and the reversed colours are not set here, so the expected 1 and false come from
  // the record's defaults.
  round.results = {HumanResultEvent{
      .round = 2, .board = 1, .white = "p1", .black = "p2", .kind = HumanResultKind::WhiteWin, .reason = ""}};
  s.human_round = round;
  s.human_standings = {HumanStandingView{.rank = 1,
                                         .id = "p1",
                                         .name = "Ann",
                                         .tpn = 1,
                                         .points_half = 4,
                                         .tie_breaks = {TieBreakValue{TieBreakCriterion::Buchholz, 2.5}}}};
  std::string text = text_of(s, write_snapshot);
  // Looks for the two human parts inside the full text and leaves the other keys to the idle test.
  EXPECT_NE(
      text.find(R"("human_round":{"round":2,"published":false,"pairings":[{"board":1,"white":"p1","black":"p2"}],)"
                R"("pairing-bye":null,"results":[{"round":2,"board":1,"white":"p1","black":"p2","kind":"white-win",)"
                R"("reversed-colors":false,"revision":1,"reason":""}]})"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(R"("human_standings":[{"rank":1,"shared-rank":false,"id":"p1","name":"Ann","tpn":1,)"
                R"("points-half":4,"availability":"active","tie-breaks":[{"criterion":"buchholz","value":2.5}]}])"),
      std::string::npos)
      << text;
}

// The value form of every record: the text form's keys and values, each
// object's keys in ascending order.
TEST(ValueForm, SameKeysAndValuesWithSortedKeys) {
  // The live game is checked filled and bare, so both forms must agree on leaving "opening" out as
  // well as on writing it.
  expect_value_form_matches(full_live_game(), write_live_game, live_game_to_value);
  expect_value_form_matches(bare_live_game(), write_live_game, live_game_to_value);
  expect_value_form_matches(EvalPoint{.side = Side::Black, .cp = 3, .ms = 1}, write_eval_point, eval_point_to_value);
  expect_value_form_matches(PvLine{{"1. e4"}, {"f"}, {"e2e4"}}, write_pv_line, pv_line_to_value);
  expect_value_form_matches(sample_incident(), write_incident, incident_to_value);
  expect_value_form_matches(IncidentEvent{1, 2, "stall", "x"}, write_incident_event, incident_event_to_value);
  // The NaN must be null in the value form too. Left as a number it could not match the null
  // parsed from the text.
  expect_value_form_matches(SprtStatus{std::nan(""), 1, 2, 3}, write_sprt_status, sprt_status_to_value);
  expect_value_form_matches(RunStats{}, write_run_stats, run_stats_to_value);
  expect_value_form_matches(ArtifactPath{"pgn", "/a.pgn"}, write_artifact_path, artifact_path_to_value);
  expect_value_form_matches(PersistenceFailure{.path = "/e", .error = "x"}, write_persistence_failure,
                            persistence_failure_to_value);
  // A snapshot with records nested inside it: the descent then checks the key order in the game,
  // the incident and the standings row as well as at the top.
  StatusSnapshot s;
  s.live = {full_live_game()};
  s.incidents = {sample_incident()};
  // The points are NaN and the rating is absent, two different causes that both have to survive
  // the comparison between the forms.
  s.standings = {StandingRow{.rank = 1,
                             .name = "alpha",
                             .points = std::nan(""),
                             .elo = std::nullopt,
                             .tie_breaks = {TieBreakValue{TieBreakCriterion::Wins, 1.0}}}};
  s.sprt = SprtStatus{0.5, -2.9, 2.9, 10};
  s.run_dir = "/runs/x";
  expect_value_form_matches(s, write_snapshot, snapshot_to_value);
  // A standings row whose points are not finite is written whole, with null.
  EXPECT_NE(text_of(s, write_snapshot).find(R"("name":"alpha","points":null,)"), std::string::npos);
}

}  // namespace
}  // namespace thandrosil
