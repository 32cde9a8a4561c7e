#include "core/engine/eval_info.h"

#include "core/base/json_object.h"

namespace thandrosil {

void write_eval_info(std::string& out, const EvalInfo& eval) {
  auto write_i32 = [](std::string& o, std::int32_t v) { json::write_signed(o, v); };
  json::ObjectWriter w(out);
  w.present("score_cp", eval.score_cp, write_i32);
  w.present("mate", eval.mate, write_i32);
  w.present("depth", eval.depth, json::write_unsigned);
  w.present("seldepth", eval.seldepth, json::write_unsigned);
  w.present("nodes", eval.nodes, json::write_unsigned);
  w.present("time_ms", eval.time_ms, json::write_unsigned);
  w.present("pv", eval.pv, json::write_string);
  (void)w.close();  // no numbers that could fail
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
