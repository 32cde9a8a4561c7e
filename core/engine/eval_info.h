// An engine's search report for one move, as the adapters collect it and the
// event log carries it ("eval" of "move_played").
//
// A plain value. Its JSON form reaches the log and the interface: keys and
// their order must not change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/json_keys.h"
#include "core/base/json_record.h"
#include "core/base/result.h"

namespace thandrosil {

// Every field is optional; all may be absent together. At most one of
// `score_cp` and `mate` is present (in a move reply's report exactly one).
struct EvalInfo {
  std::optional<std::int32_t> score_cp;  // centipawns, usually from the engine's side
  std::optional<std::int32_t> mate;      // moves to mate; negative when being mated
  std::optional<std::uint32_t> depth;
  std::optional<std::uint32_t> seldepth;
  std::optional<std::uint64_t> nodes;
  std::optional<std::uint64_t> time_ms;  // the engine's own search time
  std::optional<std::string> pv;         // moves separated by single spaces, as sent

  friend bool operator==(const EvalInfo&, const EvalInfo&) = default;
};

// The key table: only present keys are written ("{}" when nothing is);
// every key optional on reading (missing or null is absent), unknown keys skipped.
template <json::RecordOf<EvalInfo> R, typename V>
void visit_fields(R& e, V&& v) {
  v("score_cp", e.score_cp, json::kOmitted);
  v("mate", e.mate, json::kOmitted);
  v("depth", e.depth, json::kOmitted);
  v("seldepth", e.seldepth, json::kOmitted);
  v("nodes", e.nodes, json::kOmitted);
  v("time_ms", e.time_ms, json::kOmitted);
  v("pv", e.pv, json::kOmitted);
}
template <>
struct json::RecordName<EvalInfo> {
  static constexpr std::string_view value = "EvalInfo";
};

// The table's object (it cannot fail).
void write_eval_info(std::string& out, const EvalInfo& eval);
// The strict reader of the table ("struct EvalInfo", 7 elements in the positional form).
TextResult<EvalInfo> read_eval_info(const json::Value& value);

}  // namespace thandrosil
