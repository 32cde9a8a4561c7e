// The resource plan: the thread and memory budget of a run and of each
// participant, as the run records them in its log ("resources" of
// "run_environment_captured") and the preflight report shows them, and the
// building of that plan from the configuration before a run starts.
//
// Plain values. Their JSON forms reach the event log: keys, order and the
// null/omission rules must not change. The operations are safe from any
// thread. The pool that hands the plan's capacities out to the games is
// core/tournament/resource_pool.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/json_keys.h"
#include "core/base/json_record.h"
#include "core/base/result.h"
#include "core/config/enums.h"

namespace thandrosil {

struct HardwareProfile;
struct ResolvedEngine;
struct ResourcePolicy;

// ---- Types

struct ParticipantResources {
  std::string name;
  std::uint32_t threads = 1;
  std::optional<std::uint64_t> memory_mb;
  ProcessPriority priority = ProcessPriority::Normal;

  friend bool operator==(const ParticipantResources&, const ParticipantResources&) = default;
};

struct ResourcePlan {
  std::optional<std::uint32_t> thread_capacity;     // absent: unlimited
  std::optional<std::uint64_t> memory_capacity_mb;  // absent: unlimited
  std::uint64_t concurrency = 1;
  AffinityMode affinity = AffinityMode::Off;
  std::vector<std::uint64_t> affinity_cpus;  // ascending; empty when affinity is off
  std::string hardware_fingerprint;
  std::vector<ParticipantResources> participants;  // configuration order

  friend bool operator==(const ResourcePlan&, const ResourcePlan&) = default;
};

// Key tables: keys in field order; absent numbers as null; "affinity_cpus"
// left out when empty and read as empty when missing (null is an error).
template <json::RecordOf<ParticipantResources> R, typename V>
void visit_fields(R& p, V&& v) {
  v("name", p.name);
  v("threads", p.threads);
  v("memory_mb", p.memory_mb);
  v("priority", p.priority);
}

template <json::RecordOf<ResourcePlan> R, typename V>
void visit_fields(R& p, V&& v) {
  v("thread_capacity", p.thread_capacity);
  v("memory_capacity_mb", p.memory_capacity_mb);
  v("concurrency", p.concurrency, json::kUsize);
  v("affinity", p.affinity);
  v("affinity_cpus", p.affinity_cpus, json::kOmitted | json::kDefaulted | json::kUsize);
  v("hardware_fingerprint", p.hardware_fingerprint);
  v("participants", p.participants);
}

template <>
struct json::RecordName<ParticipantResources> {
  static constexpr std::string_view value = "ParticipantResources";
};
template <>
struct json::RecordName<ResourcePlan> {
  static constexpr std::string_view value = "ResourcePlan";
};

// ---- Building the plan

// The plan of a run: its capacities, the CPUs it may pin (when the policy's
// affinity is on: those of this process's affinity mask, 0 to 63), and every
// engine's reservation, in the engines' order; `concurrency` and the
// hardware's fingerprint are copied. Fails with `Error::Io` when the affinity
// mask cannot be read, and with `Error::Config` when the mask is empty, when
// "max-threads" exceeds its CPUs, when an engine lacks the memory reservation
// a memory budget needs, or when the two largest reservations exceed a
// capacity (a game of those two could never be admitted).
Result<ResourcePlan> build_resource_plan(const ResourcePolicy& policy, std::span<const ResolvedEngine> engines,
                                         std::uint64_t concurrency, const HardwareProfile& hardware);

// The same for a given affinity mask (`build_resource_plan` reads the
// process's own): CPU numbers ascending; numbers above 63 are not pinned.
Result<ResourcePlan> build_resource_plan_for_cpus(const ResourcePolicy& policy, std::span<const ResolvedEngine> engines,
                                                  std::uint64_t concurrency, const HardwareProfile& hardware,
                                                  std::span<const std::uint64_t> affinity_mask);

// ---- JSON

// The tables' objects (they cannot fail) and their strict readers.
void write_participant_resources(std::string& out, const ParticipantResources& participant);
void write_resource_plan(std::string& out, const ResourcePlan& plan);

TextResult<ParticipantResources> read_participant_resources(const json::Value& value);
TextResult<ResourcePlan> read_resource_plan(const json::Value& value);

}  // namespace thandrosil
