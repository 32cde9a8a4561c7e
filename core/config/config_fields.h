// The key tables of the configuration records, for the reader of the value
// tree (config_tree.cc) and the TOML and JSON writers (include it nowhere
// else).
//
// `visit_fields(record, visitor)` hands the visitor every key of the record in
// its declared order, which is the order both writers emit and the order of
// the key list in "unknown field" messages. Those key texts are the files'
// and the interface's keys: never rename or reorder them.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>

#include "core/base/json_keys.h"
#include "core/config/config.h"

namespace thandrosil::config_fields {

// How a key is read and written beyond its value's type.
enum Flags : unsigned {
  // The values are separate bits and can be combined: a required path is 1 | 2 = 3. Test a flag
  // with `&`, not with `==`.
  kPlain = 0,
  kRequired = 1,  // no default: missing is an error
  kPath = 2,      // a path: writers report invalid UTF-8 as a path failure
};

// The record's name as type errors quote it ("struct {name}").
template <typename R>
struct RecordName;
// The primary template is declared but not defined, so a type has a name only through a
// specialization like this one. That also makes it a `Record` below; a new configuration record
// needs both a specialization and a `visit_fields` overload.
template <>
struct RecordName<TournamentConfig> {
  static constexpr std::string_view value = "TournamentConfig";
};
template <>
struct RecordName<EngineConfig> {
  static constexpr std::string_view value = "EngineConfig";
};
template <>
struct RecordName<OpeningsConfig> {
  static constexpr std::string_view value = "OpeningsConfig";
};
template <>
struct RecordName<OutputConfig> {
  static constexpr std::string_view value = "OutputConfig";
};
template <>
struct RecordName<SprtConfig> {
  static constexpr std::string_view value = "SprtConfig";
};
template <>
struct RecordName<TbConfig> {
  static constexpr std::string_view value = "TbConfig";
};
template <>
struct RecordName<DrawAdjudication> {
  static constexpr std::string_view value = "DrawAdjudication";
};
template <>
struct RecordName<ResignAdjudication> {
  static constexpr std::string_view value = "ResignAdjudication";
};
template <>
struct RecordName<HumanPlayerConfig> {
  static constexpr std::string_view value = "HumanPlayerConfig";
};
template <>
struct RecordName<ResourcePolicy> {
  static constexpr std::string_view value = "ResourcePolicy";
};
template <>
struct RecordName<TieBreakPolicy> {
  static constexpr std::string_view value = "TieBreakPolicy";
};

// True for a key that may hold no value.
template <typename T>
struct IsOptional : std::false_type {};
// Matches the bare optional type only: a const-qualified optional falls to the primary template
// and gives false, so strip const from a field's type before asking.
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// For a type without a specialization, such as `std::string`, the expression is ill-formed and the
// concept is simply false. Const is removed first so that a read-only record still counts as one.
template <typename T>
concept Record = requires { RecordName<std::remove_const_t<T>>::value; };

// A table's parameter, as for every key table (json_keys.h).
using json::RecordOf;

// The visitor is called once per key with fields of many different types, so its call operator has
// to be generic. It is used as an lvalue throughout and never forwarded, because it must survive
// all the calls and may gather state between them.
template <RecordOf<TournamentConfig> R, typename V>
void visit_fields(R& c, V&& v) {
  v("schema-version", c.schema_version, kPlain);
  v("mode", c.mode, kPlain);
  v("event", c.event, kPlain);
  v("site", c.site, kPlain);
  v("format", c.format, kPlain);
  v("pairing-system", c.pairing_system, kPlain);
  v("dutch-backend", c.dutch_backend, kPlain);
  v("pairing-engine", c.pairing_engine, kPath);
  v("initial-color", c.initial_color, kPlain);
  v("rounds", c.rounds, kPlain);
  v("games", c.games, kPlain);
  v("repeat", c.repeat, kPlain);
  v("noswap", c.noswap, kPlain);
  v("reverse", c.reverse, kPlain);
  v("seeds", c.seeds, kPlain);
  v("swiss-bye", c.swiss_bye, kPlain);
  // Nested records, optional sections and lists are handed over whole. Going down into them, with
  // their own key tables, is left to the visitor.
  v("tie-breaks", c.tie_breaks, kPlain);
  v("concurrency", c.concurrency, kPlain);
  v("resources", c.resources, kPlain);
  v("seed", c.seed, kPlain);
  v("armageddon", c.armageddon, kPlain);
  v("variant", c.variant, kPlain);
  v("startpos", c.startpos, kPlain);
  v("wait", c.wait, kPlain);
  v("recover", c.recover, kPlain);
  v("maxmoves", c.maxmoves, kPlain);
  v("kibitzer", c.kibitzer, kPlain);
  v("max-crashes", c.max_crashes, kPlain);
  v("engine", c.engine, kPlain);
  v("player", c.player, kPlain);
  v("each", c.each, kPlain);
  v("openings", c.openings, kPlain);
  v("draw", c.draw, kPlain);
  v("resign", c.resign, kPlain);
  v("tb", c.tb, kPlain);
  v("sprt", c.sprt, kPlain);
  v("pairings-file", c.pairings_file, kPath);
  v("output", c.output, kPlain);
}

// One table serves the engine, kibitzer and "each" entries. Nothing is marked required, since an
// entry may leave any key absent until engine validation fills the defaults.
template <RecordOf<EngineConfig> R, typename V>
void visit_fields(R& e, V&& v) {
  v("name", e.name, kPlain);
  v("cmd", e.cmd, kPlain);
  // Only `dir` and `book` carry the path flag in this record; `cmd` is treated as ordinary text.
  v("dir", e.dir, kPath);
  v("args", e.args, kPlain);
  v("env", e.env, kPlain);
  v("proto", e.proto, kPlain);
  v("tc", e.tc, kPlain);
  v("st", e.st, kPlain);
  v("delay", e.delay, kPlain);
  v("bronstein", e.bronstein, kPlain);
  v("hourglass", e.hourglass, kPlain);
  v("depth", e.depth, kPlain);
  v("nodes", e.nodes, kPlain);
  v("ponder", e.ponder, kPlain);
  v("option", e.option, kPlain);
  v("init", e.init, kPlain);
  v("restart", e.restart, kPlain);
  v("timemargin", e.timemargin, kPlain);
  v("overhead", e.overhead, kPlain);
  v("book", e.book, kPath);
  v("book-depth", e.book_depth, kPlain);
  v("whitepov", e.whitepov, kPlain);
  v("trust", e.trust, kPlain);
  v("start-timeout", e.start_timeout, kPlain);
  v("stall-timeout", e.stall_timeout, kPlain);
  v("resource-threads", e.resource_threads, kPlain);
  v("resource-memory-mb", e.resource_memory_mb, kPlain);
  v("priority", e.priority, kPlain);
}

// No key is required, so an empty section is accepted here and keeps the record's initial values.
template <RecordOf<OpeningsConfig> R, typename V>
void visit_fields(R& o, V&& v) {
  v("file", o.file, kPath);
  v("format", o.format, kPlain);
  v("order", o.order, kPlain);
  v("plies", o.plies, kPlain);
  v("start", o.start, kPlain);
  v("policy", o.policy, kPlain);
  v("exhaustion", o.exhaustion, kPlain);
  v("genfens", o.genfens, kPlain);
}

template <RecordOf<OutputConfig> R, typename V>
void visit_fields(R& o, V&& v) {
  // The first five keys all name places on disk and carry the path flag; the remaining ones are
  // intervals, switches and a count.
  v("dir", o.dir, kPath);
  v("pgn", o.pgn, kPath);
  v("epd", o.epd, kPath);
  v("jsonl", o.jsonl, kPath);
  v("live-pgn", o.live_pgn, kPath);
  v("rating-interval", o.rating_interval, kPlain);
  v("outcome-interval", o.outcome_interval, kPlain);
  v("quiet", o.quiet, kPlain);
  v("debug", o.debug, kPlain);
  v("pgn-pv", o.pgn_pv, kPlain);
  v("keep-logs", o.keep_logs, kPlain);
}

// All three are required, so the zeros in the record are only initial values and never act as
// defaults for a missing key.
template <RecordOf<DrawAdjudication> R, typename V>
void visit_fields(R& d, V&& v) {
  v("movenumber", d.movenumber, kRequired);
  v("movecount", d.movecount, kRequired);
  v("score", d.score, kRequired);
}

template <RecordOf<ResignAdjudication> R, typename V>
void visit_fields(R& r, V&& v) {
  v("movecount", r.movecount, kRequired);
  v("score", r.score, kRequired);
  // Unlike the two limits above, this one may be left out and then stays false.
  v("twosided", r.twosided, kPlain);
}

template <RecordOf<TbConfig> R, typename V>
void visit_fields(R& t, V&& v) {
  // The field is a list, so the path flag covers each of its entries. Required means the key must
  // be there.
  v("path", t.path, kRequired | kPath);
  v("pieces", t.pieces, kPlain);
}

template <RecordOf<SprtConfig> R, typename V>
void visit_fields(R& s, V&& v) {
  // The two Elo bounds have no sensible default and must be given, while the error rates fall back
  // to 0.05 each.
  v("elo0", s.elo0, kRequired);
  v("elo1", s.elo1, kRequired);
  v("alpha", s.alpha, kPlain);
  v("beta", s.beta, kPlain);
  v("max-games", s.max_games, kPlain);
  v("model", s.model, kPlain);
}

template <RecordOf<HumanPlayerConfig> R, typename V>
void visit_fields(R& p, V&& v) {
  // Required asks only for the key to be present. A blank id or name passes here and is rejected
  // later by `validate_human_config`.
  v("id", p.id, kRequired);
  v("name", p.name, kRequired);
  v("rating", p.rating, kPlain);
  v("title", p.title, kPlain);
  v("federation", p.federation, kPlain);
  v("fide-id", p.fide_id, kPlain);
  v("birth-date", p.birth_date, kPlain);
}

template <RecordOf<ResourcePolicy> R, typename V>
void visit_fields(R& r, V&& v) {
  v("max-threads", r.max_threads, kPlain);
  v("max-memory-mb", r.max_memory_mb, kPlain);
  v("affinity", r.affinity, kPlain);
  // This key also exists for a single engine, where it is optional; here it always has a value,
  // Normal unless set.
  v("priority", r.priority, kPlain);
}

template <RecordOf<TieBreakPolicy> R, typename V>
void visit_fields(R& t, V&& v) {
  // Leaving out `mode` gives Ordered, and leaving out `criteria` gives an empty list, not the
  // format's recommended one.
  v("mode", t.mode, kPlain);
  v("criteria", t.criteria, kPlain);
}

}  // namespace thandrosil::config_fields
