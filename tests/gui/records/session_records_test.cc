/*
 * Fixes the JSON that session records turn into, in its two forms: text with keys in declaration
 * order, and a tree with keys in ascending order. Text is compared character by character, so a
 * changed key, order or default shows here. The tree is checked against the text, which is parsed
 * back and sorted for the purpose. Sample records, bare and full, feed both kinds of check, with
 * attention to how absent values, numbers that are not finite and bytes that are not UTF-8 come
 * out.
 */
#include "gui/records/session_records.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/json_text.h"
#include "gui/records/conventions.h"
#include "gui/records/trees.h"
#include "gui/session/snapshot.h"
#include "gui/session/state.h"

namespace thandrosil {
namespace {

// A Chess960 position: the rooks stand on the f and h files, and the castling field names those
// files as HFhf in place of KQkq.
constexpr std::string_view k960Start = "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1";

// The record's text; its writer must succeed.
template <typename R>
std::string text_of(const R& record) {
  // A failing writer is reported, but its text is still returned, so the caller's comparison shows
  // how far it got.
  std::string out;
  TextResult<> written = write_json(out, record);
  EXPECT_TRUE(written.has_value()) << written.error();
  return out;
}

// A writer's failure as `to_json` carries it.
std::string failure_of(const TextResult<std::string>& answer) { return answer ? "(no failure)" : answer.error(); }

// The text a writer leaves beside its failure.
template <typename R>
std::string text_despite_failure(const R& record) {
  std::string out;
  EXPECT_FALSE(write_json(out, record).has_value());
  return out;
}

// Prints a tree in the order it holds its keys, which makes that order visible to a comparison.
std::string value_text(const json::Value& value) {
  std::string out;
  json::write_value(out, value);
  return out;
}

// Every object of the value holds its keys in ascending byte order.
void expect_sorted(const json::Value& value, const std::string& where = "$") {
  // The strict comparison between neighbours also rejects a key that occurs twice. The path grows
  // on the way down, for example to $.live[0].white_eval, and tells which object failed.
  if (value.kind() == json::Value::Kind::Array) {
    for (std::size_t i = 0; i < value.as_array().size(); ++i) {
      expect_sorted(value.as_array()[i], where + "[" + std::to_string(i) + "]");
    }
  } else if (value.kind() == json::Value::Kind::Object) {
    const json::Object& members = value.as_object();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) {
        EXPECT_LT(members[i - 1].key, members[i].key) << where;
      }
      expect_sorted(members[i].value, where + "." + members[i].key);
    }
  }
}

// The same keys and values as the text form, whatever their order.
json::Value sorted_copy(json::Value value) {
  // Works from the inside out: children are sorted first, then the members of the object itself.
  // Arrays keep their order, since it carries meaning. The value is taken by copy or move, so a
  // caller's tree stays as it was.
  if (value.kind() == json::Value::Kind::Array) {
    for (json::Value& item : value.as_array()) item = sorted_copy(std::move(item));
  } else if (value.kind() == json::Value::Kind::Object) {
    for (json::Member& m : value.as_object()) m.value = sorted_copy(std::move(m.value));
    std::stable_sort(value.as_object().begin(), value.as_object().end(),
                     [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  }
  return value;
}

// Any record's tree, for the checks that take the function making it.
constexpr auto kToTree = [](const auto& record) { return to_tree(record); };

template <typename R, typename V>
void expect_value_form_matches(const R& record, V&& to_value) {
  std::string text;
  (void)write_json(text, record);  // the tree holds the text whatever the writer reports
  // The assertion leaves only this helper when the text does not parse; the calling test goes on
  // with its next record.
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.has_value()) << text;
  json::Value value = to_value(record);
  // The tree's own order is checked before the comparison, because sorted_copy sorts only the
  // expected side.
  expect_sorted(value);
  EXPECT_EQ(value, sorted_copy(*parsed)) << text;
}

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

// Leaves each optional value unset, so the text shows how absence is written.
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
  // An evaluation that exists but holds nothing must be written as {}, unlike an absent one, which
  // is null. The black clock and line stay unset, so one record shows both present and absent
  // values.
  g.black_eval = EvalInfo{};
  g.white_pv = PvLine{{"1… e5"}, {"fen-after"}, {"e7e5"}};
  g.finished = true;
  g.result = "1-0";
  g.reason = "Black mates";
  return g;
}

// Two ways of writing absence meet in one record: opening loses its key, while last_move, the
// clocks, evaluations, lines, result and reason keep theirs with null.
TEST(LiveGameJson, AbsentOpeningIsLeftOutButAbsentClocksAreNull) {
  EXPECT_EQ(text_of(bare_live_game()),
            R"({"game":3,"round":1,"pair":2,"white":"alpha","black":"beta",)"
            R"("fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1","ply":0,"turn":"white",)"
            R"("sans":[],"series":[],"last_move":null,"white_clock_ms":null,"black_clock_ms":null,)"
            R"("white_eval":null,"black_eval":null,"white_pv":null,"black_pv":null,"chess960":false,)"
            R"("finished":false,"result":null,"reason":null})");
}

TEST(LiveGameJson, EveryValuePresentInDeclarationOrder) {
  EXPECT_EQ(text_of(full_live_game()),
            R"({"game":3,"round":1,"pair":2,"white":"alpha","black":"beta","opening":"book.epd #4",)"
            R"("fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1","ply":1,"turn":"black",)"
            R"("sans":["e4"],"series":[{"side":"white","cp":20,"depth":12,"nodes":900,"ms":40,"book":false}],)"
            R"("last_move":"e2e4","white_clock_ms":59000,"black_clock_ms":null,)"
            R"("white_eval":{"score_cp":-35,"depth":18,"seldepth":24,"nodes":123456,"time_ms":250,"pv":"e7e5 g1f3"},)"
            R"("black_eval":{},"white_pv":{"tokens":["1… e5"],"fens":["fen-after"],"ucis":["e7e5"]},)"
            R"("black_pv":null,"chess960":false,"finished":true,"result":"1-0","reason":"Black mates"})");
}

// A time of 0 is a value and is written, and so is a false book flag. Scores, depths and node
// counts disappear when they are absent.
TEST(EvalPointJson, BookMoveWithoutScoreCarriesOnlySideMsAndBook) {
  EXPECT_EQ(text_of(EvalPoint{.side = Side::Black, .ms = 0, .book = true}), R"({"side":"black","ms":0,"book":true})");
  EXPECT_EQ(text_of(EvalPoint{.side = Side::White, .mate = -3, .seldepth = 9, .ms = 7}),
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
      text_of(s),
      R"({"game":9,"round":2,"white":"a","black":"b","result":"1/2-1/2","reason":"Draw by agreement","plies":61})");
  s.opening = "x.pgn #1";
  EXPECT_EQ(text_of(s),
            R"({"game":9,"round":2,"white":"a","black":"b","result":"1/2-1/2","reason":"Draw by agreement",)"
            R"("plies":61,"opening":"x.pgn #1"})");
  // As a tree the same record has its keys sorted, so opening moves from the end of the text to
  // between game and plies.
  EXPECT_EQ(value_text(to_tree(s)),
            R"({"black":"b","game":9,"opening":"x.pgn #1","plies":61,"reason":"Draw by agreement",)"
            R"("result":"1/2-1/2","round":2,"white":"a"})");
}

// The engine, the game and the recovery result are left unset. The quotes in the event's detail
// test escaping inside a nested record.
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

// Here absence is null and no key is dropped, in contrast to the opening of a game.
TEST(IncidentJson, AbsentEngineGameAndRecoveryAreNull) {
  EXPECT_EQ(text_of(sample_incident()),
            R"({"id":"incident-00ff00ff00ff00ff","severity":"warning","code":"process-crash","engine":null,)"
            R"("game":null,"first_seen":1700000000000,"last_seen":1700000000500,"occurrence_count":2,)"
            R"("summary":"Engine process crashed","detail":"exit 3","recovery_attempted":true,)"
            R"("recovery_result":null,"tournament_continues":true,"available_actions":["load-transcript"],)"
            R"("recent_events":[{"seq":4,"t_ms":120,"kind":"process-crash","detail":"exit \"3\""}]})");
}

// The writers of these records succeed, as text_of checks, and put null for NaN and both
// infinities. The points of a standings row are stricter: a later test expects an error for them.
TEST(NumberJson, NonFiniteValuesAreNull) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(text_of(SprtStatus{kNan, -2.94, kInf, 12}), R"({"llr":null,"lower":-2.94,"upper":null,"games":12})");
  // The absent nelo_error and the infinite elo_error both come out as null, so the text does not
  // tell them apart.
  EXPECT_EQ(text_of(RunStats{0.5, 0.0, -kInf, 0.5, 0.0, std::nullopt, 0.25, 3, true}),
            R"({"score":0.5,"elo":0.0,"elo_error":null,"los":0.5,"nelo":0.0,"nelo_error":null,"draw_ratio":0.25,)"
            R"("pairs":3,"paired":true})");
  StatusSnapshot s;
  s.games_per_hour = kNan;
  std::string text = text_of(s);
  EXPECT_NE(text.find(R"("games_per_hour":null,)"), std::string::npos) << text;
}

// Event numbers start at 0, as the failed event here shows, so 0 could not also mean that nothing
// was stored yet. Null says that.
TEST(PersistenceFailureJson, NoDurableEventYetIsNull) {
  PersistenceFailure f{.path = "/runs/a/events.jsonl", .failed_seq = 0, .error = "writing event 0: disk full"};
  EXPECT_EQ(
      text_of(f),
      R"({"path":"/runs/a/events.jsonl","failed_seq":0,"last_durable_seq":null,"error":"writing event 0: disk full"})");
  f.last_durable_seq = 7;
  EXPECT_EQ(
      text_of(f),
      R"({"path":"/runs/a/events.jsonl","failed_seq":0,"last_durable_seq":7,"error":"writing event 0: disk full"})");
}

TEST(PathJson, InvalidUtf8IsShownWithReplacementCharacters) {
  // Three bad bytes give three replacement characters: 0xE9 begins a longer UTF-8 sequence that
  // the hyphen breaks off, and neither 0xFF nor 0xFE can occur in UTF-8. The same folder is then
  // used in three places, as each field writes its path separately.
  const std::filesystem::path folder(std::string("/runs/caf\xE9-\xFF\xFE"));
  StatusSnapshot s;
  s.run_dir = folder;
  s.artifact_paths = {ArtifactPath{"pgn", std::string("/runs/caf\xE9/games.pgn")}};
  s.persistence_failure = PersistenceFailure{.path = folder / "events.jsonl", .failed_seq = 1, .error = "e"};
  std::string text = text_of(s);
  EXPECT_NE(text.find("\"run_dir\":\"/runs/caf\uFFFD-\uFFFD\uFFFD\""), std::string::npos) << text;
  EXPECT_NE(text.find("{\"kind\":\"pgn\",\"path\":\"/runs/caf\uFFFD/games.pgn\"}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"path\":\"/runs/caf\uFFFD-\uFFFD\uFFFD/events.jsonl\""), std::string::npos) << text;
  // The value form reads the same text back: it has the paths too.
  json::Value value = snapshot_to_value(s);
  EXPECT_NE(value_text(value).find("\"run_dir\":\"/runs/caf\uFFFD-\uFFFD\uFFFD\""), std::string::npos);
}

// A default-made snapshot writes all its keys, with null or an empty value where nothing is known.
// Its throughput_state is empty, while a snapshot taken from a new session says "idle".
TEST(SnapshotJson, IdleSnapshotHasAll42KeysInOrder) {
  std::string text = text_of(StatusSnapshot{});
  EXPECT_EQ(text, R"({"running":false,"started":false,"finished":false,"paused":false,"stopping":false,)"
                  R"("stop_cause":null,"event_name":"","format":"","seed":0,"participants":[],"human_mode":false,)"
                  R"("human_total_rounds":0,"human_round":null,"human_standings":[],"planned_games":null,)"
                  R"("completed":0,"active_elapsed_ms":0,"paused_elapsed_ms":0,"active_games":0,)"
                  R"("queued_games":null,"configured_workers":0,"games_per_hour":null,"eta_ms":null,)"
                  R"("throughput_state":"","warning_count":0,"critical_count":0,"incidents":[],"standings":[],)"
                  R"("crosstable":{"names":[],"cells":[]},"live":[],"recent":[],"sprt":null,)"
                  R"("pentanomial":[0,0,0,0,0],"wins":0,"losses":0,"draws":0,"stats":null,)"
                  R"("persistence_failure":null,"run_dir":null,"artifact_paths":[],"errors":[],"notes":[]})");
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.has_value());
  // Counted after parsing, so an edit to the expected text alone cannot quietly change the number
  // of keys.
  EXPECT_EQ(parsed->as_object().size(), 42u);
}

// Only the keys inside the human views use hyphens, such as pairing-bye and points-half; the
// snapshot's own keys around them, such as human_round, keep underscores.
TEST(SnapshotJson, HumanViewsUseKebabCaseKeys) {
  StatusSnapshot s;
  HumanRoundView round;
  round.round = 2;
  round.pairings = {HumanPairingEvent{1, "p1", "p2"}};
  // The round given first here does not appear in the bye's JSON; the enclosing round view already
  // carries it.
  round.byes = {HumanByeRecorded{2, "p3", "H", 1}};
  round.results = {HumanResultEvent{
      .round = 2, .board = 1, .white = "p1", .black = "p2", .kind = HumanResultKind::WhiteWin, .reason = ""}};
  s.human_round = round;
  s.human_standings = {HumanStandingView{.rank = 1,
                                         .id = "p1",
                                         .name = "Ann",
                                         .tpn = 1,
                                         .points_half = 4,
                                         .tie_breaks = {TieBreakValue{TieBreakCriterion::Buchholz, 2.5}}}};
  std::string text = text_of(s);
  EXPECT_NE(
      text.find(R"("human_round":{"round":2,"published":false,"pairings":[{"board":1,"white":"p1","black":"p2"}],)"
                R"("pairing-bye":null,"byes":[{"participant":"p3","kind":"H","points-half":1}],)"
                R"("results":[{"round":2,"board":1,"white":"p1","black":"p2","kind":"white-win",)"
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
  expect_value_form_matches(full_live_game(), kToTree);
  expect_value_form_matches(bare_live_game(), kToTree);
  expect_value_form_matches(EvalPoint{.side = Side::Black, .cp = 3, .ms = 1}, kToTree);
  expect_value_form_matches(PvLine{{"1. e4"}, {"f"}, {"e2e4"}}, kToTree);
  expect_value_form_matches(sample_incident(), kToTree);
  expect_value_form_matches(IncidentEvent{1, 2, "stall", "x"}, kToTree);
  expect_value_form_matches(SprtStatus{std::nan(""), 1, 2, 3}, kToTree);
  expect_value_form_matches(RunStats{}, kToTree);
  expect_value_form_matches(ArtifactPath{"pgn", "/a.pgn"}, kToTree);
  expect_value_form_matches(PersistenceFailure{.path = "/e", .error = "x"}, kToTree);
  StatusSnapshot s;
  s.live = {full_live_game()};
  s.incidents = {sample_incident()};
  // The NaN makes the snapshot's writer report a failure. The helper ignores that and still
  // compares the two forms, which both hold null in this place.
  s.standings = {StandingRow{.rank = 1,
                             .name = "alpha",
                             .points = std::nan(""),
                             .elo = std::nullopt,
                             .tie_breaks = {TieBreakValue{TieBreakCriterion::Wins, 1.0}}}};
  s.sprt = SprtStatus{0.5, -2.9, 2.9, 10};
  s.run_dir = "/runs/x";
  expect_value_form_matches(s, snapshot_to_value);
  // A standings row whose points are not finite is written whole, with null.
  EXPECT_NE(text_despite_failure(s).find(R"("name":"alpha","points":null,)"), std::string::npos);
  // and the writer's failure reaches the caller with the path to the number.
  EXPECT_EQ(failure_of(to_json(s)), "standings[0].points: NaN is not a finite number");
  // Mended first, so the only number left that is not finite is the one in the crosstable, and the
  // error can point nowhere else.
  s.standings[0].points = 1.5;
  s.crosstable.names = {"alpha"};
  s.crosstable.cells = {CrosstableCell{.points = std::nan("")}};
  EXPECT_EQ(failure_of(to_json(s)), "crosstable.cells[0].points: NaN is not a finite number");
}

// ---------------------------------------------------------------------------
// Finished games and their review

TEST(GamesJson, APageCarriesItsItemsAndCounts) {
  std::string empty = text_of(CompletedGamesPage{{}, 0, 1, 50});
  EXPECT_EQ(empty, R"({"items":[],"total":0,"page":1,"page_size":50})");

  // The total is independent of the items on the page: 7 games in all, of which this page 3 holds
  // one.
  GameSummary summary{4, 2, "Al\"pha", "Beta", "1-0", "Black mates", 33, "book.epd #2"};
  std::string page = text_of(CompletedGamesPage{{summary}, 7, 3, 2});
  EXPECT_EQ(page, R"({"items":[{"game":4,"round":2,"white":"Al\"pha","black":"Beta","result":"1-0",)"
                  R"("reason":"Black mates","plies":33,"opening":"book.epd #2"}],"total":7,"page":3,"page_size":2})");
}

TEST(GamesJson, AReviewLeavesOutTheResultOfAGameInPlayAndAbsentPlyValues) {
  // A game still in play has neither result nor reason, and a review leaves both keys out, where a
  // live game writes null.
  GameReview review;
  review.game = 12;
  review.round = 3;
  review.white = "Alpha";
  review.black = "B\xFFta";  // repaired, as every text the interface gets
  review.start_fen = std::string(k960Start);
  review.chess960 = true;
  std::string in_play = text_of(review);
  EXPECT_EQ(in_play, R"({"game":12,"round":3,"white":"Alpha","black":"B)"
                     "\xEF\xBF\xBD"
                     R"(ta","chess960":true,"start_fen":")" +
                         std::string(k960Start) + R"(","plies":[]})");

  review.black = "Beta";
  review.result = "1/2-1/2";
  review.reason = "Draw by agreement";
  // The first ply has no score or depth and the second no uci, and those keys are left out. The
  // second also carries cp and mate together: the writer does not choose between them.
  review.plies = {ReviewPly{"e4", "e2e4", "f1", Side::White, true, {}, {}, {}, 0},
                  ReviewPly{"e5", std::nullopt, "f2", Side::Black, false, -25, 4, 18, 1500}};
  std::string ended = text_of(review);
  EXPECT_EQ(ended,
            R"({"game":12,"round":3,"white":"Alpha","black":"Beta","result":"1/2-1/2",)"
            R"("reason":"Draw by agreement","chess960":true,"start_fen":")" +
                std::string(k960Start) +
                R"(","plies":[{"san":"e4","uci":"e2e4","fen":"f1","side":"white","book":true,"ms":0},)"
                R"({"san":"e5","fen":"f2","side":"black","book":false,"cp":-25,"mate":4,"depth":18,"ms":1500}]})");
}

// ---------------------------------------------------------------------------
// The run folder's files

TEST(TranscriptExcerptJson, NoTranscriptAndATailOfOne) {
  // Without a transcript the path is null, but the text is an empty string and the count is 0, so
  // those two keep their types.
  const TranscriptExcerpt none;
  EXPECT_EQ(text_of(none), R"({"available":false,"path":null,"text":"","truncated":false,"bytes":0})");
  // The count of 3 is that of the raw text a"b; the backslash added by escaping is not part of it.
  EXPECT_EQ(text_of(TranscriptExcerpt{true, "/r/transcripts/E-worker0.log", "a\"b", true, 3}),
            R"({"available":true,"path":"/r/transcripts/E-worker0.log","text":"a\"b","truncated":true,"bytes":3})");
}

// ---------------------------------------------------------------------------
// The live snapshot of a session

TEST(Snapshot, AnIdleSessionIsAll42KeysWithNullRates) {
  // The snapshot comes from a fresh session here and not from default values. Its text differs
  // from the default one in a single place, the "idle" throughput state.
  std::string text = text_of(take_snapshot(new_session(), std::nullopt));
  EXPECT_EQ(text, R"({"running":false,"started":false,"finished":false,"paused":false,"stopping":false,)"
                  R"("stop_cause":null,"event_name":"","format":"","seed":0,"participants":[],"human_mode":false,)"
                  R"("human_total_rounds":0,"human_round":null,"human_standings":[],"planned_games":null,)"
                  R"("completed":0,"active_elapsed_ms":0,"paused_elapsed_ms":0,"active_games":0,)"
                  R"("queued_games":null,"configured_workers":0,"games_per_hour":null,"eta_ms":null,)"
                  R"("throughput_state":"idle","warning_count":0,"critical_count":0,"incidents":[],"standings":[],)"
                  R"("crosstable":{"names":[],"cells":[]},"live":[],"recent":[],"sprt":null,)"
                  R"("pentanomial":[0,0,0,0,0],"wins":0,"losses":0,"draws":0,"stats":null,)"
                  R"("persistence_failure":null,"run_dir":null,"artifact_paths":[],"errors":[],"notes":[]})");
  // Compares snapshots of two separately made sessions, so an idle snapshot must hold nothing that
  // depends on when it was taken.
  EXPECT_EQ(take_shared_snapshot(new_session()), take_snapshot(new_session(), std::nullopt));
}

}  // namespace
}  // namespace thandrosil
