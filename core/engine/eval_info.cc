#include "core/engine/eval_info.h"

namespace thandrosil {

void write_eval_info(std::string& out, const EvalInfo& eval) {
  out += '{';
  bool first = true;
  auto key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    json::write_key(out, name);
  };
  if (eval.score_cp) {
    key("score_cp");
    json::write_signed(out, *eval.score_cp);
  }
  if (eval.mate) {
    key("mate");
    json::write_signed(out, *eval.mate);
  }
  if (eval.depth) {
    key("depth");
    json::write_unsigned(out, *eval.depth);
  }
  if (eval.seldepth) {
    key("seldepth");
    json::write_unsigned(out, *eval.seldepth);
  }
  if (eval.nodes) {
    key("nodes");
    json::write_unsigned(out, *eval.nodes);
  }
  if (eval.time_ms) {
    key("time_ms");
    json::write_unsigned(out, *eval.time_ms);
  }
  if (eval.pv) {
    key("pv");
    json::write_string(out, *eval.pv);
  }
  out += '}';
}

json::Read<EvalInfo> read_eval_info(const json::Value& value) {
  using json::Missing;
  static constexpr json::FieldRule kFields[] = {
      {"score_cp", Missing::Absent}, {"mate", Missing::Absent},    {"depth", Missing::Absent},
      {"seldepth", Missing::Absent}, {"nodes", Missing::Absent},   {"time_ms", Missing::Absent},
      {"pv", Missing::Absent},
  };
  static constexpr json::RecordShape kShape{"EvalInfo", kFields};
  EvalInfo eval;
  auto field = [&](std::size_t i, const json::Value& v) -> json::Read<> {
    switch (i) {
      case 0: return json::assign(eval.score_cp, json::read_optional(v, json::read_i32));
      case 1: return json::assign(eval.mate, json::read_optional(v, json::read_i32));
      case 2: return json::assign(eval.depth, json::read_optional(v, json::read_u32));
      case 3: return json::assign(eval.seldepth, json::read_optional(v, json::read_u32));
      case 4: return json::assign(eval.nodes, json::read_optional(v, json::read_u64));
      case 5: return json::assign(eval.time_ms, json::read_optional(v, json::read_u64));
      default: return json::assign(eval.pv, json::read_optional(v, json::read_text));
    }
  };
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return eval;
}

}  // namespace thandrosil
