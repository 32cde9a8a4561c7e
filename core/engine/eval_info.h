// An engine's search report for one move, as the adapters collect it and the
// event log carries it ("eval" of "move_played").
//
// A plain value. Its JSON form reaches the log and the interface: keys and
// their order must not change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/json_record.h"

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

// The present keys only, in the order "score_cp", "mate", "depth", "seldepth",
// "nodes", "time_ms", "pv"; "{}" when nothing is present.
void write_eval_info(std::string& out, const EvalInfo& eval);
// The strict reader: every key optional (missing or null is absent), unknown
// keys skipped ("struct EvalInfo", 7 elements in the positional form).
json::Read<EvalInfo> read_eval_info(const json::Value& value);

}  // namespace thandrosil
