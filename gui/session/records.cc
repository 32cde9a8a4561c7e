/*
 * Turns session records into JSON for the interface, in two forms. Each text writer puts an
 * `Object` on the stack, adds its keys in a fixed order and lets the destructor close the object,
 * so the output is complete only once the writer has returned. Nested records are written by
 * passing one writer to another's `nullable` or `list`, all appending to the same string. The
 * value form runs the same text writer, parses the result and sorts its keys. An absent value is
 * either written as null or left out with its key, and that choice, made field by field, is part
 * of what readers rely on.
 */
#include "gui/session/records.h"

#include <string_view>
#include <utility>

#include "core/base/json_object.h"
#include "core/base/utf8.h"

namespace thandrosil {

namespace {

// Texts reach the interface as valid UTF-8 whatever their source: the event
// bus repairs what it carries, this covers the rest (paths above all).
void write_text(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    json::write_string(out, text);
  } else {
    json::write_string(out, repair_utf8(text));
  }
}

// Session records never fail on a number: a value that is not finite is null.
void write_double(std::string& out, double value) { json::write_float(out, value); }

// The core writers of nested records report a number that is not finite as a
// failure, yet write null in its place, which is this form's rule: the text
// stays and the failure is dropped.
template <typename F>
void keep_text(F&& write) {
  (void)write();
}

// A scoped JSON object over a string the caller owns, which must outlive it. Its methods write
// straight into that string, so keys appear in call order and cannot be taken back. A nested
// writer opens and closes its own `Object` between two keys of the outer one.
class Object {
 public:
  explicit Object(std::string& out) : writer_(out) {}
  ~Object() {
    // A destructor has no way to return what `close` reports, so the result is dropped here.
    keep_text([this] { return writer_.close(); });
  }
  // A copy would close the same JSON object a second time when it is destroyed.
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Writes the key at once and returns the output string for its value. The caller must append
  // exactly one JSON value before asking for the next key, or the object is malformed.
  std::string& key(std::string_view key) { return writer_.key(key); }
  void text(std::string_view key, std::string_view value) { write_text(writer_.key(key), value); }
  void unsigned_number(std::string_view key, std::uint64_t value) { writer_.unsigned_number(key, value); }
  void signed_number(std::string_view key, std::int64_t value) { writer_.signed_number(key, value); }
  void number(std::string_view key, double value) { write_double(writer_.key(key), value); }
  void boolean(std::string_view key, bool value) { writer_.boolean(key, value); }
  // The text comes from `side_text`, not from outside input, so it skips the UTF-8 check that
  // `text` makes.
  void side(std::string_view key, Side value) { json::write_string(writer_.key(key), side_text(value)); }
  void texts(std::string_view key, const std::vector<std::string>& values) {
    json::write_list(writer_.key(key), values, write_text);
  }
  // An optional value: null when absent.
  template <typename T, typename F>
  void nullable(std::string_view key, const std::optional<T>& value, F&& write) {
    // `write` is called as (output, value) and only for a present value, so writers passed here
    // need no case for absence.
    if (value) {
      write(writer_.key(key), *value);
    } else {
      writer_.null(key);
    }
  }
  // An optional value: the key left out when absent.
  template <typename T, typename F>
  void omittable(std::string_view key, const std::optional<T>& value, F&& write) {
    // The test comes before `key`, because `key` writes immediately and would leave a key without
    // a value.
    if (value) write(writer_.key(key), *value);
  }
  template <typename Items, typename F>
  void list(std::string_view key, const Items& items, F&& write) {
    json::write_list(writer_.key(key), items, write);
  }

 private:
  json::ObjectWriter writer_;
};

// These small writers give the number functions the (output, value) shape that `nullable`,
// `omittable` and `list` call, one for each integer type the records hold.
void write_u64(std::string& out, std::uint64_t value) { json::write_unsigned(out, value); }
void write_i32(std::string& out, std::int32_t value) { json::write_signed(out, value); }
void write_u32(std::string& out, std::uint32_t value) { json::write_unsigned(out, value); }
// The native form of a path on POSIX systems is plain bytes that need not be UTF-8. `write_text`
// repairs such a path, so the text shown can differ from the real file name and should not be used
// to open the file.
void write_path(std::string& out, const std::filesystem::path& path) { write_text(out, path.native()); }

// The core writer returns a result; this wrapper drops it and gives `list` a plain writer to call.
void write_standing(std::string& out, const StandingRow& row) {
  keep_text([&] { return write_standing_row(out, row); });
}
void write_tie_break(std::string& out, const TieBreakValue& value) {
  keep_text([&] { return write_tie_break_value(out, value); });
}

// The value form is the text form read back with its keys sorted: one writer
// per record decides keys, values and null rules for both forms, so the two
// cannot drift apart.
template <typename R, typename W>
json::Value to_sorted_value(const R& record, W&& write) {
  // Starts from an empty string because `parse` needs exactly one JSON value, while the writers
  // only append.
  std::string text;
  write(text, record);
  auto parsed = json::parse(text);
  // The writers emit valid UTF-8 and valid JSON; a core writer of a nested
  // record may not repair its texts, which the repaired text covers.
  if (!parsed) parsed = json::parse(repair_utf8(text));
  // If even the repaired text does not parse, the caller gets a JSON null instead of an error, so
  // a null in place of an object means the record could not be read back.
  json::Value value = parsed ? std::move(*parsed) : json::Value::null();
  json::sort_members(value);
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text form

void write_eval_point(std::string& out, const EvalPoint& point) {
  // Missing search figures lose their keys. A point with only `cp` 35 and `depth` 20 set gets the
  // keys side, cp, depth, ms and book, so a reader has to test whether `mate` exists, not compare
  // it with null.
  Object o(out);
  o.side("side", point.side);
  o.omittable("cp", point.cp, write_i32);
  o.omittable("mate", point.mate, write_i32);
  o.omittable("depth", point.depth, write_u32);
  o.omittable("seldepth", point.seldepth, write_u32);
  o.omittable("nodes", point.nodes, write_u64);
  o.unsigned_number("ms", point.ms);
  o.boolean("book", point.book);
}

// The three lists are written as they stand; nothing here compares their lengths.
void write_pv_line(std::string& out, const PvLine& line) {
  Object o(out);
  o.texts("tokens", line.tokens);
  o.texts("fens", line.fens);
  o.texts("ucis", line.ucis);
}

// Unlike the points in `series`, a live game keeps nearly all its optional keys and writes null
// for them, so a game without a result still carries `result` and `reason`. `opening` is the
// exception and disappears when absent.
void write_live_game(std::string& out, const LiveGame& game) {
  Object o(out);
  o.unsigned_number("game", game.game);
  o.unsigned_number("round", game.round);
  o.unsigned_number("pair", game.pair);
  o.text("white", game.white);
  o.text("black", game.black);
  o.omittable("opening", game.opening, write_text);
  o.text("fen", game.fen);
  o.unsigned_number("ply", game.ply);
  o.side("turn", game.turn);
  o.texts("sans", game.sans);
  o.list("series", game.series, write_eval_point);
  o.nullable("last_move", game.last_move, write_text);
  o.nullable("white_clock_ms", game.white_clock_ms, write_u64);
  o.nullable("black_clock_ms", game.black_clock_ms, write_u64);
  o.nullable("white_eval", game.white_eval, write_eval_info);
  o.nullable("black_eval", game.black_eval, write_eval_info);
  o.nullable("white_pv", game.white_pv, write_pv_line);
  o.nullable("black_pv", game.black_pv, write_pv_line);
  o.boolean("chess960", game.chess960);
  o.boolean("finished", game.finished);
  o.nullable("result", game.result, write_text);
  o.nullable("reason", game.reason, write_text);
}

// `result` and `reason` are plain texts here, never null as they can be in a live game.
void write_game_summary(std::string& out, const GameSummary& summary) {
  Object o(out);
  o.unsigned_number("game", summary.game);
  o.unsigned_number("round", summary.round);
  o.text("white", summary.white);
  o.text("black", summary.black);
  o.text("result", summary.result);
  o.text("reason", summary.reason);
  o.unsigned_number("plies", summary.plies);
  o.omittable("opening", summary.opening, write_text);
}

void write_incident_event(std::string& out, const IncidentEvent& event) {
  Object o(out);
  o.unsigned_number("seq", event.seq);
  o.unsigned_number("t_ms", event.t_ms);
  o.text("kind", event.kind);
  o.text("detail", event.detail);
}

void write_incident(std::string& out, const Incident& incident) {
  Object o(out);
  o.text("id", incident.id);
  o.text("severity", incident.severity);
  o.text("code", incident.code);
  o.nullable("engine", incident.engine, write_text);
  o.nullable("game", incident.game, write_u64);
  // Both times are signed, while `t_ms` of the nested events is unsigned; a reader should not
  // assume one number type for both.
  o.signed_number("first_seen", incident.first_seen);
  o.signed_number("last_seen", incident.last_seen);
  o.unsigned_number("occurrence_count", incident.occurrence_count);
  o.text("summary", incident.summary);
  o.text("detail", incident.detail);
  o.boolean("recovery_attempted", incident.recovery_attempted);
  o.nullable("recovery_result", incident.recovery_result, write_text);
  o.boolean("tournament_continues", incident.tournament_continues);
  o.texts("available_actions", incident.available_actions);
  o.list("recent_events", incident.recent_events, write_incident_event);
}

void write_sprt_status(std::string& out, const SprtStatus& sprt) {
  Object o(out);
  o.number("llr", sprt.llr);
  o.number("lower", sprt.lower);
  o.number("upper", sprt.upper);
  o.unsigned_number("games", sprt.games);
}

void write_run_stats(std::string& out, const RunStats& stats) {
  Object o(out);
  o.number("score", stats.score);
  o.number("elo", stats.elo);
  // An infinite `elo` is written as "elo":null with the key kept, so readers must accept null for
  // the floating-point fields here although none of them is optional.
  o.number("elo_error", stats.elo_error);
  o.number("los", stats.los);
  o.number("nelo", stats.nelo);
  o.number("draw_ratio", stats.draw_ratio);
  o.unsigned_number("pairs", stats.pairs);
  o.boolean("paired", stats.paired);
}

void write_artifact_path(std::string& out, const ArtifactPath& artifact) {
  Object o(out);
  o.text("kind", artifact.kind);
  o.text("path", artifact.path);
}

void write_persistence_failure(std::string& out, const PersistenceFailure& failure) {
  Object o(out);
  // This path is a filesystem path and goes through `write_path`, whereas an artifact's path is
  // already text.
  write_path(o.key("path"), failure.path);
  o.unsigned_number("failed_seq", failure.failed_seq);
  o.nullable("last_durable_seq", failure.last_durable_seq, write_u64);
  o.text("error", failure.error);
}

void write_human_round_view(std::string& out, const HumanRoundView& view) {
  Object o(out);
  o.unsigned_number("round", view.round);
  o.boolean("published", view.published);
  o.list("pairings", view.pairings, write_human_pairing_event);
  // This record and the standing view spell their compound keys with hyphens, unlike the
  // underscores of the other records here. The interface has to look them up in exactly this form.
  o.nullable("pairing-bye", view.pairing_bye, write_text);
  o.list("results", view.results, write_human_result_event);
}

void write_human_standing_view(std::string& out, const HumanStandingView& row) {
  Object o(out);
  o.unsigned_number("rank", row.rank);
  o.boolean("shared-rank", row.shared_rank);
  o.text("id", row.id);
  o.text("name", row.name);
  o.unsigned_number("tpn", row.tpn);
  o.signed_number("points-half", row.points_half);
  // The availability name is written straight after its key, without the UTF-8 check, since it
  // comes from `availability_text`.
  json::write_string(o.key("availability"), availability_text(row.availability));
  o.list("tie-breaks", row.tie_breaks, write_tie_break);
}

// Reads nothing but its argument and takes no lock, so the caller must keep the snapshot unchanged
// until this returns.
void write_snapshot(std::string& out, const StatusSnapshot& s) {
  Object o(out);
  o.boolean("running", s.running);
  o.boolean("started", s.started);
  o.boolean("finished", s.finished);
  o.boolean("paused", s.paused);
  o.boolean("stopping", s.stopping);
  o.nullable("stop_cause", s.stop_cause, write_text);
  o.text("event_name", s.event_name);
  o.text("format", s.format);
  o.unsigned_number("seed", s.seed);
  o.texts("participants", s.participants);
  o.boolean("human_mode", s.human_mode);
  o.unsigned_number("human_total_rounds", s.human_total_rounds);
  o.nullable("human_round", s.human_round, write_human_round_view);
  o.list("human_standings", s.human_standings, write_human_standing_view);
  // Null says that no number is given, which differs from a plan of 0 games; `queued_games` keeps
  // the same distinction.
  o.nullable("planned_games", s.planned_games, write_u64);
  o.unsigned_number("completed", s.completed);
  o.unsigned_number("active_elapsed_ms", s.active_elapsed_ms);
  o.unsigned_number("paused_elapsed_ms", s.paused_elapsed_ms);
  o.unsigned_number("active_games", s.active_games);
  o.nullable("queued_games", s.queued_games, write_u64);
  o.unsigned_number("configured_workers", s.configured_workers);
  // Null has two sources here: the rate is absent, or it is present but not finite.
  o.nullable("games_per_hour", s.games_per_hour, write_double);
  o.nullable("eta_ms", s.eta_ms, write_u64);
  o.text("throughput_state", s.throughput_state);
  o.unsigned_number("warning_count", s.warning_count);
  o.unsigned_number("critical_count", s.critical_count);
  o.list("incidents", s.incidents, write_incident);
  o.list("standings", s.standings, write_standing);
  // The call to `key` sits inside the lambda, next to the writer that fills it, so the key and its
  // value are written together and in that order.
  keep_text([&] { return write_crosstable(o.key("crosstable"), s.crosstable); });
  o.list("live", s.live, write_live_game);
  o.list("recent", s.recent, write_game_summary);
  o.nullable("sprt", s.sprt, write_sprt_status);
  o.list("pentanomial", s.pentanomial, write_u64);
  o.unsigned_number("wins", s.wins);
  o.unsigned_number("losses", s.losses);
  o.unsigned_number("draws", s.draws);
  o.nullable("stats", s.stats, write_run_stats);
  o.nullable("persistence_failure", s.persistence_failure, write_persistence_failure);
  o.nullable("run_dir", s.run_dir, write_path);
  o.list("artifact_paths", s.artifact_paths, write_artifact_path);
  o.texts("errors", s.errors);
  o.texts("notes", s.notes);
}

// ---------------------------------------------------------------------------
// Value form

json::Value eval_point_to_value(const EvalPoint& point) { return to_sorted_value(point, write_eval_point); }
// The difference between null and left out survives parsing: a field skipped by `omittable` is
// missing from the value as well.
json::Value pv_line_to_value(const PvLine& line) { return to_sorted_value(line, write_pv_line); }
json::Value live_game_to_value(const LiveGame& game) { return to_sorted_value(game, write_live_game); }
json::Value game_summary_to_value(const GameSummary& summary) { return to_sorted_value(summary, write_game_summary); }
json::Value incident_event_to_value(const IncidentEvent& event) { return to_sorted_value(event, write_incident_event); }
json::Value incident_to_value(const Incident& incident) { return to_sorted_value(incident, write_incident); }
json::Value sprt_status_to_value(const SprtStatus& sprt) { return to_sorted_value(sprt, write_sprt_status); }
json::Value run_stats_to_value(const RunStats& stats) { return to_sorted_value(stats, write_run_stats); }
json::Value artifact_path_to_value(const ArtifactPath& artifact) {
  return to_sorted_value(artifact, write_artifact_path);
}
json::Value persistence_failure_to_value(const PersistenceFailure& failure) {
  return to_sorted_value(failure, write_persistence_failure);
}
// The costliest of these conversions: the whole snapshot, with its live games, incidents and
// standings, is written to text and parsed again on each call. A field added to `write_snapshot`
// appears here without further work.
json::Value snapshot_to_value(const StatusSnapshot& snapshot) { return to_sorted_value(snapshot, write_snapshot); }

}  // namespace thandrosil
