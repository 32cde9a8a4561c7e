/*
 * Converts participants' resource records and the run's resource plan to and from JSON, leaving
 * every field to the generic record writer and reader, so no field is named here and a reader's
 * errors reach the caller unchanged.
 */
#include "core/tournament/resources.h"

#include "core/base/json_fields.h"

namespace thandrosil {

void write_participant_resources(std::string& out, const ParticipantResources& participant) {
  (void)json::write_record(out, participant);  // no numbers that could fail
}

void write_resource_plan(std::string& out, const ResourcePlan& plan) {
  (void)json::write_record(out, plan);  // no numbers that could fail
}

json::Read<ParticipantResources> read_participant_resources(const json::Value& value) {
  return json::read_record_as<ParticipantResources>(value);
}

json::Read<ResourcePlan> read_resource_plan(const json::Value& value) {
  return json::read_record_as<ResourcePlan>(value);
}

}  // namespace thandrosil
