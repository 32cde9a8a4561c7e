#include "core/tournament/resources.h"

namespace thandrosil {

namespace {

void write_optional_unsigned(std::string& out, const std::optional<std::uint64_t>& value) {
  if (value) {
    json::write_unsigned(out, *value);
  } else {
    out += "null";
  }
}

}  // namespace

void write_participant_resources(std::string& out, const ParticipantResources& participant) {
  out += "{\"name\":";
  json::write_string(out, participant.name);
  out += ",\"threads\":";
  json::write_unsigned(out, participant.threads);
  out += ",\"memory_mb\":";
  write_optional_unsigned(out, participant.memory_mb);
  out += ",\"priority\":\"";
  out += to_text(participant.priority);
  out += "\"}";
}

void write_resource_plan(std::string& out, const ResourcePlan& plan) {
  out += "{\"thread_capacity\":";
  write_optional_unsigned(out, plan.thread_capacity);
  out += ",\"memory_capacity_mb\":";
  write_optional_unsigned(out, plan.memory_capacity_mb);
  out += ",\"concurrency\":";
  json::write_unsigned(out, plan.concurrency);
  out += ",\"affinity\":\"";
  out += to_text(plan.affinity);
  out += '"';
  if (!plan.affinity_cpus.empty()) {
    out += ",\"affinity_cpus\":";
    json::write_list(out, plan.affinity_cpus, json::write_unsigned);
  }
  out += ",\"hardware_fingerprint\":";
  json::write_string(out, plan.hardware_fingerprint);
  out += ",\"participants\":";
  json::write_list(out, plan.participants, write_participant_resources);
  out += '}';
}

json::Read<ParticipantResources> read_participant_resources(const json::Value& value) {
  using json::Missing;
  static constexpr json::FieldRule kFields[] = {
      {"name"}, {"threads"}, {"memory_mb", Missing::Absent}, {"priority"}};
  static constexpr json::RecordShape kShape{"ParticipantResources", kFields};
  ParticipantResources participant;
  auto field = [&](std::size_t i, const json::Value& v) -> json::Read<> {
    switch (i) {
      case 0: return json::assign(participant.name, json::read_text(v));
      case 1: return json::assign(participant.threads, json::read_u32(v));
      case 2: return json::assign(participant.memory_mb, json::read_optional(v, json::read_u64));
      default:
        return json::assign(participant.priority,
                            json::read_enum_as<ProcessPriority>(v, enum_texts<ProcessPriority>()));
    }
  };
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return participant;
}

json::Read<ResourcePlan> read_resource_plan(const json::Value& value) {
  using json::Missing;
  static constexpr json::FieldRule kFields[] = {
      {"thread_capacity", Missing::Absent},
      {"memory_capacity_mb", Missing::Absent},
      {"concurrency"},
      {"affinity"},
      {"affinity_cpus", Missing::Default},
      {"hardware_fingerprint"},
      {"participants"},
  };
  static constexpr json::RecordShape kShape{"ResourcePlan", kFields};
  ResourcePlan plan;
  auto field = [&](std::size_t i, const json::Value& v) -> json::Read<> {
    switch (i) {
      case 0: return json::assign(plan.thread_capacity, json::read_optional(v, json::read_u32));
      case 1: return json::assign(plan.memory_capacity_mb, json::read_optional(v, json::read_u64));
      case 2: return json::assign(plan.concurrency, json::read_usize(v));
      case 3: return json::assign(plan.affinity, json::read_enum_as<AffinityMode>(v, enum_texts<AffinityMode>()));
      case 4: return json::assign(plan.affinity_cpus, json::read_list<std::uint64_t>(v, json::read_usize));
      case 5: return json::assign(plan.hardware_fingerprint, json::read_text(v));
      default:
        return json::assign(plan.participants, json::read_list<ParticipantResources>(v, read_participant_resources));
    }
  };
  if (auto r = json::read_record(value, kShape, field); !r) return json::read_failure(std::move(r.error()));
  return plan;
}

}  // namespace thandrosil
