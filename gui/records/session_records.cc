/*
 * Writes the session's records as compact JSON objects, with keys in the order of the calls, into
 * a string the caller owns. A small wrapper around the JSON object writer applies the session's
 * text and number rules, and the free helpers before it serve as value writers for optionals and
 * lists. Larger records reach the writers of smaller ones through kWriteJson, up to the status
 * snapshot, which also takes in records the core owns. A failure in a nested record travels
 * outward through each close(), so close() comes last and its result is returned.
 */
#include "gui/records/session_records.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/json_object.h"
#include "core/base/utf8.h"
#include "gui/records/conventions.h"
#include "gui/records/core_records.h"

namespace thandrosil {

namespace {

// The session's own numbers never fail: a value that is not finite is null.
void write_double(std::string& out, double value) { json::write_float(out, value); }
void write_u64(std::string& out, std::uint64_t value) { json::write_unsigned(out, value); }
void write_i32(std::string& out, std::int32_t value) { json::write_signed(out, value); }
void write_u32(std::string& out, std::uint32_t value) { json::write_unsigned(out, value); }
// native() gives a narrow string on POSIX, which converts to string_view without a copy; where
// paths are wide, as on Windows, this would not compile.
void write_path(std::string& out, const std::filesystem::path& path) { write_interface_text(out, path.native()); }

// The object writer with the session's rules for texts: every text reaches
// the interface as valid UTF-8, whatever its source (the event bus repairs
// what it carries, this covers the rest, paths above all).
class Object {
 public:
  // The writer works on the caller's string, so that string must outlive this object, and other
  // code may append to it only right after key().
  explicit Object(std::string& out) : writer_(out) {}

  void text(std::string_view key, std::string_view value) { write_interface_text(writer_.key(key), value); }
  void texts(std::string_view key, const std::vector<std::string>& values) {
    json::write_list(writer_.key(key), values, write_interface_text);
  }
  // The text comes from side_text for a Side value, not from outside input, so it is written
  // without the UTF-8 check.
  void side(std::string_view key, Side value) { json::write_string(writer_.key(key), side_text(value)); }
  void unsigned_number(std::string_view key, std::uint64_t value) { writer_.unsigned_number(key, value); }
  void signed_number(std::string_view key, std::int64_t value) { writer_.signed_number(key, value); }
  // Goes through write_double, so NaN or infinity becomes null and leaves no failure for close()
  // to report.
  void number(std::string_view key, double value) { write_double(writer_.key(key), value); }
  void boolean(std::string_view key, bool value) { writer_.boolean(key, value); }
  // For values no other method covers: the caller must append exactly one JSON value to the
  // returned string before the next call, or the object is malformed.
  std::string& key(std::string_view key) { return writer_.key(key); }
  // Takes the result of a value already written through key(); it is given the key again so that a
  // failure can name where it happened.
  void nested(std::string_view key, TextResult<> result) { writer_.nested(key, std::move(result)); }

  // An optional value: null when absent.
  template <typename T, typename F>
  void nullable(std::string_view key, const std::optional<T>& value, F&& write) {
    // `write` is called with the string and the value; both plain helpers such as write_u64 and
    // kWriteJson, which returns a TextResult<>, are passed here.
    writer_.optional(key, value, write);
  }
  // An optional value: the key left out when absent.
  template <typename T, typename F>
  void omittable(std::string_view key, const std::optional<T>& value, F&& write) {
    writer_.present(key, value, write);
  }
  template <typename Items, typename F>
  void list(std::string_view key, const Items& items, F&& write) {
    writer_.list(key, items, write);
  }

  // "}"; the first failure of a nested record, or success.
  TextResult<> close() { return writer_.close(); }

 private:
  json::ObjectWriter writer_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The live snapshot's records

TextResult<> write_json(std::string& out, const EvalPoint& point) {
  Object o(out);
  o.side("side", point.side);
  // Absent engine values leave no key: with cp 34, depth 12, ms 250 and the rest absent, `side` is
  // followed by "cp":34,"depth":12,"ms":250 and `book`. A present 0 is still written, so a reader
  // can tell a level score from no score.
  o.omittable("cp", point.cp, write_i32);
  o.omittable("mate", point.mate, write_i32);
  o.omittable("depth", point.depth, write_u32);
  o.omittable("seldepth", point.seldepth, write_u32);
  o.omittable("nodes", point.nodes, write_u64);
  o.unsigned_number("ms", point.ms);
  o.boolean("book", point.book);
  return o.close();
}

TextResult<> write_json(std::string& out, const PvLine& line) {
  Object o(out);
  o.texts("tokens", line.tokens);
  o.texts("fens", line.fens);
  o.texts("ucis", line.ucis);
  return o.close();
}

TextResult<> write_json(std::string& out, const LiveGame& game) {
  Object o(out);
  o.unsigned_number("game", game.game);
  o.unsigned_number("round", game.round);
  o.unsigned_number("pair", game.pair);
  o.text("white", game.white);
  o.text("black", game.black);
  // The opening loses its key when absent, while the other optional values of this record keep
  // theirs with null; changing one form to the other changes what a reader has to test for.
  o.omittable("opening", game.opening, write_interface_text);
  o.text("fen", game.fen);
  o.unsigned_number("ply", game.ply);
  o.side("turn", game.turn);
  o.texts("sans", game.sans);
  o.list("series", game.series, kWriteJson);
  o.nullable("last_move", game.last_move, write_interface_text);
  o.nullable("white_clock_ms", game.white_clock_ms, write_u64);
  o.nullable("black_clock_ms", game.black_clock_ms, write_u64);
  o.nullable("white_eval", game.white_eval, kWriteJson);
  o.nullable("black_eval", game.black_eval, kWriteJson);
  o.nullable("white_pv", game.white_pv, kWriteJson);
  o.nullable("black_pv", game.black_pv, kWriteJson);
  o.boolean("chess960", game.chess960);
  o.boolean("finished", game.finished);
  o.nullable("result", game.result, write_interface_text);
  o.nullable("reason", game.reason, write_interface_text);
  return o.close();
}

TextResult<> write_json(std::string& out, const GameSummary& summary) {
  Object o(out);
  o.unsigned_number("game", summary.game);
  o.unsigned_number("round", summary.round);
  o.text("white", summary.white);
  o.text("black", summary.black);
  o.text("result", summary.result);
  o.text("reason", summary.reason);
  o.unsigned_number("plies", summary.plies);
  o.omittable("opening", summary.opening, write_interface_text);
  return o.close();
}

TextResult<> write_json(std::string& out, const IncidentEvent& event) {
  Object o(out);
  o.unsigned_number("seq", event.seq);
  o.unsigned_number("t_ms", event.t_ms);
  o.text("kind", event.kind);
  o.text("detail", event.detail);
  return o.close();
}

TextResult<> write_json(std::string& out, const Incident& incident) {
  Object o(out);
  o.text("id", incident.id);
  o.text("severity", incident.severity);
  o.text("code", incident.code);
  o.nullable("engine", incident.engine, write_interface_text);
  // Null means no game is given; a present 0 is written as 0.
  o.nullable("game", incident.game, write_u64);
  o.signed_number("first_seen", incident.first_seen);
  o.signed_number("last_seen", incident.last_seen);
  o.unsigned_number("occurrence_count", incident.occurrence_count);
  o.text("summary", incident.summary);
  o.text("detail", incident.detail);
  o.boolean("recovery_attempted", incident.recovery_attempted);
  o.nullable("recovery_result", incident.recovery_result, write_interface_text);
  o.boolean("tournament_continues", incident.tournament_continues);
  o.texts("available_actions", incident.available_actions);
  o.list("recent_events", incident.recent_events, kWriteJson);
  return o.close();
}

TextResult<> write_json(std::string& out, const SprtStatus& sprt) {
  Object o(out);
  // These three are plain doubles, yet a reader must still accept null for them, since an infinite
  // or NaN value is written that way and the record succeeds.
  o.number("llr", sprt.llr);
  o.number("lower", sprt.lower);
  o.number("upper", sprt.upper);
  o.unsigned_number("games", sprt.games);
  return o.close();
}

TextResult<> write_json(std::string& out, const RunStats& stats) {
  Object o(out);
  o.number("score", stats.score);
  o.number("elo", stats.elo);
  // Null has two causes here, an absent value and a present one that is not finite; the text does
  // not tell them apart.
  o.nullable("elo_error", stats.elo_error, write_double);
  o.nullable("los", stats.los, write_double);
  o.nullable("nelo", stats.nelo, write_double);
  o.nullable("nelo_error", stats.nelo_error, write_double);
  o.number("draw_ratio", stats.draw_ratio);
  o.unsigned_number("pairs", stats.pairs);
  o.boolean("paired", stats.paired);
  return o.close();
}

TextResult<> write_json(std::string& out, const ArtifactPath& artifact) {
  Object o(out);
  o.text("kind", artifact.kind);
  o.text("path", artifact.path);
  return o.close();
}

TextResult<> write_json(std::string& out, const PersistenceFailure& failure) {
  Object o(out);
  // The value is a filesystem path rather than a text, so the key is written first and write_path
  // appends the value to the string it returns.
  write_path(o.key("path"), failure.path);
  o.unsigned_number("failed_seq", failure.failed_seq);
  o.nullable("last_durable_seq", failure.last_durable_seq, write_u64);
  o.text("error", failure.error);
  return o.close();
}

TextResult<> write_json(std::string& out, const HumanRoundView& view) {
  Object o(out);
  o.unsigned_number("round", view.round);
  o.boolean("published", view.published);
  o.list("pairings", view.pairings, kWriteJson);
  // The keys of the human tournament's views are hyphenated, unlike the snapshot's underscores;
  // they are part of what readers look up, so the two styles cannot be unified on one side alone.
  o.nullable("pairing-bye", view.pairing_bye, write_interface_text);
  // Each bye is written in place by its own Object over the item's string. Returning b.close()
  // gives the list the same kind of result as kWriteJson does.
  o.list("byes", view.byes, [](std::string& item, const HumanByeRecorded& bye) {
    Object b(item);
    b.text("participant", bye.participant);
    b.text("kind", bye.kind);
    b.signed_number("points-half", bye.points_half);
    return b.close();
  });
  o.list("results", view.results, kWriteJson);
  return o.close();
}

TextResult<> write_json(std::string& out, const HumanStandingView& row) {
  Object o(out);
  o.unsigned_number("rank", row.rank);
  o.boolean("shared-rank", row.shared_rank);
  o.text("id", row.id);
  o.text("name", row.name);
  o.unsigned_number("tpn", row.tpn);
  o.signed_number("points-half", row.points_half);
  // The availability is turned into text by availability_text, so it goes straight to the JSON
  // string writer after its key.
  json::write_string(o.key("availability"), availability_text(row.availability));
  o.list("tie-breaks", row.tie_breaks, kWriteJson);
  return o.close();
}

// The whole text is written even when a nested record fails. What the caller gets then depends on
// the route: to_json answers with the failure alone and discards the text, while to_tree ignores
// the failure and builds the tree with null in the number's place.
TextResult<> write_json(std::string& out, const StatusSnapshot& s) {
  Object o(out);
  o.boolean("running", s.running);
  o.boolean("started", s.started);
  o.boolean("finished", s.finished);
  o.boolean("paused", s.paused);
  o.boolean("stopping", s.stopping);
  o.nullable("stop_cause", s.stop_cause, write_interface_text);
  o.text("event_name", s.event_name);
  o.text("format", s.format);
  o.unsigned_number("seed", s.seed);
  o.texts("participants", s.participants);
  o.boolean("human_mode", s.human_mode);
  o.unsigned_number("human_total_rounds", s.human_total_rounds);
  o.nullable("human_round", s.human_round, kWriteJson);
  o.list("human_standings", s.human_standings, kWriteJson);
  // Null says that no planned count is given, which differs from a plan of 0 games.
  o.nullable("planned_games", s.planned_games, write_u64);
  o.unsigned_number("completed", s.completed);
  o.unsigned_number("active_elapsed_ms", s.active_elapsed_ms);
  o.unsigned_number("paused_elapsed_ms", s.paused_elapsed_ms);
  o.unsigned_number("active_games", s.active_games);
  o.nullable("queued_games", s.queued_games, write_u64);
  o.unsigned_number("configured_workers", s.configured_workers);
  o.nullable("games_per_hour", s.games_per_hour, write_double);
  o.nullable("eta_ms", s.eta_ms, write_u64);
  o.text("throughput_state", s.throughput_state);
  o.unsigned_number("warning_count", s.warning_count);
  o.unsigned_number("critical_count", s.critical_count);
  o.list("incidents", s.incidents, kWriteJson);
  // A row whose points are NaN gets null there, and the list carries the row's failure on to
  // close(); for the first row the path begins with standings[0].
  o.list("standings", s.standings, kWriteJson);
  // The inner call runs first, as an argument: it writes the key and the crosstable's text.
  // nested() then only receives the result, so the key appears once in the output although it is
  // named twice here.
  o.nested("crosstable", write_json(o.key("crosstable"), s.crosstable));
  o.list("live", s.live, kWriteJson);
  o.list("recent", s.recent, kWriteJson);
  o.nullable("sprt", s.sprt, kWriteJson);
  // The items are bare numbers, so write_u64 takes the place of kWriteJson; an empty list is still
  // written under its key.
  o.list("pentanomial", s.pentanomial, write_u64);
  o.unsigned_number("wins", s.wins);
  o.unsigned_number("losses", s.losses);
  o.unsigned_number("draws", s.draws);
  o.nullable("stats", s.stats, kWriteJson);
  o.nullable("persistence_failure", s.persistence_failure, kWriteJson);
  o.nullable("run_dir", s.run_dir, write_path);
  o.list("artifact_paths", s.artifact_paths, kWriteJson);
  o.texts("errors", s.errors);
  o.texts("notes", s.notes);
  return o.close();
}

// ---------------------------------------------------------------------------
// Finished games and their review

TextResult<> write_json(std::string& out, const ReviewPly& ply) {
  Object o(out);
  o.text("san", ply.san);
  o.omittable("uci", ply.uci, write_interface_text);
  o.text("fen", ply.fen);
  o.side("side", ply.side);
  o.boolean("book", ply.book);
  // As in EvalPoint, an absent score or depth leaves no key, so a ply without engine output stays
  // short.
  o.omittable("cp", ply.cp, write_i32);
  o.omittable("mate", ply.mate, write_i32);
  o.omittable("depth", ply.depth, write_u32);
  o.unsigned_number("ms", ply.ms);
  return o.close();
}

TextResult<> write_json(std::string& out, const GameReview& review) {
  Object o(out);
  o.unsigned_number("game", review.game);
  o.unsigned_number("round", review.round);
  o.text("white", review.white);
  o.text("black", review.black);
  // Here an absent result or reason leaves no key, whereas the live game writes null for the same
  // two; a reader of both records has to handle each form.
  o.omittable("result", review.result, write_interface_text);
  o.omittable("reason", review.reason, write_interface_text);
  o.boolean("chess960", review.chess960);
  o.text("start_fen", review.start_fen);
  o.list("plies", review.plies, kWriteJson);
  return o.close();
}

TextResult<> write_json(std::string& out, const CompletedGamesPage& page) {
  Object o(out);
  o.list("items", page.items, kWriteJson);
  // The total and the page numbers are written as given and are not checked against the number of
  // items; keeping them consistent is up to whoever fills the page.
  o.unsigned_number("total", page.total);
  o.unsigned_number("page", page.page);
  o.unsigned_number("page_size", page.page_size);
  return o.close();
}

// ---------------------------------------------------------------------------
// The run folder's files

TextResult<> write_json(std::string& out, const TranscriptExcerpt& excerpt) {
  json::ObjectWriter o(out);
  o.boolean("available", excerpt.available);
  o.optional("path", excerpt.path, [](std::string& text, const std::string& path) { json::write_string(text, path); });
  o.text("text", excerpt.text);
  o.boolean("truncated", excerpt.truncated);
  o.unsigned_number("bytes", excerpt.bytes);
  return o.close();
}

}  // namespace thandrosil
