#include "core/tournament/resources.h"

#include "core/base/json_object.h"

namespace thandrosil {

void write_participant_resources(std::string& out, const ParticipantResources& participant) {
  json::ObjectWriter w(out);
  w.text("name", participant.name);
  w.unsigned_number("threads", participant.threads);
  w.optional("memory_mb", participant.memory_mb, json::write_unsigned);
  w.text("priority", to_text(participant.priority));
  (void)w.close();  // no numbers that could fail
}

void write_resource_plan(std::string& out, const ResourcePlan& plan) {
  json::ObjectWriter w(out);
  w.optional("thread_capacity", plan.thread_capacity, json::write_unsigned);
  w.optional("memory_capacity_mb", plan.memory_capacity_mb, json::write_unsigned);
  w.unsigned_number("concurrency", plan.concurrency);
  w.text("affinity", to_text(plan.affinity));
  if (!plan.affinity_cpus.empty()) w.list("affinity_cpus", plan.affinity_cpus, json::write_unsigned);
  w.text("hardware_fingerprint", plan.hardware_fingerprint);
  w.list("participants", plan.participants, write_participant_resources);
  (void)w.close();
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
