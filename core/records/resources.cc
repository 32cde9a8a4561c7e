/*
 * Turns the resource policy, the resolved engines and the hardware profile into a ResourcePlan,
 * and passes that plan to and from JSON. build_resource_plan fetches the process's CPU mask when
 * affinity is on; build_resource_plan_for_cpus then derives and checks everything from its
 * arguments alone, so a given mask gives a repeatable plan. The checks run before the participants
 * are copied, and the first failure ends the build with an error instead of a partial plan. The
 * JSON functions rely on the field tables in the header.
 */
#include "core/records/resources.h"

#include <algorithm>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "core/base/json_fields.h"
#include "core/base/result.h"
#include "core/base/saturating.h"
#include "core/config/config.h"
#include "core/config/engine_config.h"
#include "core/platform/hardware.h"
#include "core/platform/host.h"

namespace thandrosil {

namespace {

// CPU numbers a plan may pin: the lease masks are 64 bits wide.
constexpr std::uint64_t kPinnableCpus = 64;

// The sum of the two largest values (the only one when there is one).
std::uint64_t two_largest(std::vector<std::uint64_t> values) {
  // Sorting in descending order puts the two largest first: {1, 4, 2} gives 4 + 2 = 6, {4} gives 4
  // and an empty list gives 0. The list is taken by value, so it can be sorted freely. The
  // saturating sum keeps huge reservations from wrapping to a small number that would pass the
  // capacity check.
  std::sort(values.begin(), values.end(), std::greater<>());
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < values.size() && i < 2; ++i) sum = saturating_add(sum, values[i]);
  return sum;
}

}  // namespace

Result<ResourcePlan> build_resource_plan(const ResourcePolicy& policy, std::span<const ResolvedEngine> engines,
                                         std::uint64_t concurrency, const HardwareProfile& hardware) {
  std::vector<std::uint64_t> mask;
  // With affinity off the system is not asked for its mask, so an unreadable mask cannot fail such
  // a run; the empty mask passed on is then not looked at.
  if (policy.affinity != AffinityMode::Off) {
    auto cpus = platform::affinity_cpus();
    if (!cpus) return fail(Error::io(cpus.error()));
    mask = std::move(*cpus);
  }
  return build_resource_plan_for_cpus(policy, engines, concurrency, hardware, mask);
}

Result<ResourcePlan> build_resource_plan_for_cpus(const ResourcePolicy& policy, std::span<const ResolvedEngine> engines,
                                                  std::uint64_t concurrency, const HardwareProfile& hardware,
                                                  std::span<const std::uint64_t> affinity_mask) {
  ResourcePlan plan;

  // Step 1: the CPUs that may be pinned.
  if (policy.affinity != AffinityMode::Off) {
    for (std::uint64_t cpu : affinity_mask) {
      if (cpu < kPinnableCpus) plan.affinity_cpus.push_back(cpu);
    }
    // std::unique drops only adjacent duplicates, so the sort must come first. A mask of {3, 1, 1,
    // 70} ends as {1, 3}: two CPUs, since 70 was filtered out above.
    std::sort(plan.affinity_cpus.begin(), plan.affinity_cpus.end());
    plan.affinity_cpus.erase(std::unique(plan.affinity_cpus.begin(), plan.affinity_cpus.end()),
                             plan.affinity_cpus.end());
    if (plan.affinity_cpus.empty()) {
      return fail(Error::config("the operating system reported no CPUs available for affinity"));
    }
    const auto cpu_count = static_cast<std::uint32_t>(plan.affinity_cpus.size());  // at most 64
    if (policy.max_threads && *policy.max_threads > cpu_count) {
      return fail(Error::config(
          fmt::format("resources.max-threads ({}) exceeds the {} logical CPUs available to this process for affinity",
                      *policy.max_threads, cpu_count)));
    }
    // Step 2, with affinity on: the CPUs bound the threads of running games.
    plan.thread_capacity = policy.max_threads.value_or(cpu_count);
  } else {
    // Without affinity the configured limit is the only one; when it is absent the capacity stays
    // absent too, and step 3 is skipped.
    plan.thread_capacity = policy.max_threads;
  }

  // Step 3: the two hungriest engines must fit into an empty pool.
  if (!engines.empty() && plan.thread_capacity) {
    std::vector<std::uint64_t> threads;
    for (const ResolvedEngine& engine : engines) threads.push_back(engine.resource_threads);
    // Only one game has to fit: reservations of 8, 4 and 2 need 12 and pass a capacity of 12,
    // whatever the concurrency.
    const std::uint64_t needed = two_largest(std::move(threads));
    if (needed > *plan.thread_capacity) {
      return fail(Error::config(
          fmt::format("the two largest engine reservations require {} threads, exceeding the game admission capacity "
                      "of {}",
                      needed, *plan.thread_capacity)));
    }
  }

  // Step 4: a memory budget needs every engine's reservation.
  if (policy.max_memory_mb) {
    std::vector<std::uint64_t> memory;
    for (const ResolvedEngine& engine : engines) {
      // A missing reservation is an error rather than a 0, which would make the sum below
      // understate the need.
      if (!engine.resource_memory_mb) {
        return fail(Error::config(
            fmt::format("engine '{}': resource-memory-mb is required by the configured memory budget", engine.name)));
      }
      memory.push_back(*engine.resource_memory_mb);
    }
    const std::uint64_t needed = two_largest(std::move(memory));
    if (needed > *policy.max_memory_mb) {
      return fail(Error::config(
          fmt::format("the two largest engine reservations require {} MiB, exceeding resources.max-memory-mb ({})",
                      needed, *policy.max_memory_mb)));
    }
  }

  // Step 5.
  plan.memory_capacity_mb = policy.max_memory_mb;
  plan.concurrency = concurrency;
  plan.affinity = policy.affinity;
  plan.hardware_fingerprint = hardware.fingerprint;
  plan.participants.reserve(engines.size());
  // One entry for each engine in the given order, so participants[i] describes engines[i].
  for (const ResolvedEngine& engine : engines) {
    plan.participants.push_back({engine.name, engine.resource_threads, engine.resource_memory_mb, engine.priority});
  }
  return plan;
}

void write_participant_resources(std::string& out, const ParticipantResources& participant) {
  (void)json::write_record(out, participant);  // no numbers that could fail
}

void write_resource_plan(std::string& out, const ResourcePlan& plan) {
  (void)json::write_record(out, plan);  // no numbers that could fail
}

TextResult<ParticipantResources> read_participant_resources(const json::Value& value) {
  return json::read_record_as<ParticipantResources>(value);
}

TextResult<ResourcePlan> read_resource_plan(const json::Value& value) {
  return json::read_record_as<ResourcePlan>(value);
}

}  // namespace thandrosil
