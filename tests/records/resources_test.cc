/*
 * Checks the resource plan of a run: its JSON form, and the rules that build or refuse it from a
 * policy, the engines' reservations and a list of CPUs. Small helpers make the inputs. Most build
 * tests pass the CPU list by hand so that their outcome does not depend on the machine; the last
 * one uses the real affinity mask of the process.
 */
#include "core/records/resources.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config/config.h"
#include "core/config/engine_config.h"
#include "core/platform/hardware.h"
#include "core/platform/host.h"

namespace thandrosil {
namespace {

struct Reservation {
  std::uint32_t threads;
  // The default lets a table row give threads alone, as in `{{2}, {2}, {1}}`, which means an
  // engine with no memory reservation.
  std::optional<std::uint64_t> memory_mb = std::nullopt;
};

std::vector<ResolvedEngine> engines_reserving(const std::vector<Reservation>& reservations) {
  std::vector<ResolvedEngine> engines;
  for (const Reservation& r : reservations) {
    ResolvedEngine engine;
    // The name comes from the number of engines already added, so the first is A and the second B.
    // Error messages that name an engine rely on this order.
    engine.name = std::string(1, static_cast<char>('A' + engines.size()));
    engine.resource_threads = r.threads;
    engine.resource_memory_mb = r.memory_mb;
    engines.push_back(engine);
  }
  return engines;
}

ResourcePolicy policy_of(AffinityMode affinity, std::optional<std::uint32_t> max_threads,
                         std::optional<std::uint64_t> max_memory_mb = std::nullopt) {
  ResourcePolicy policy;
  policy.affinity = affinity;
  policy.max_threads = max_threads;
  policy.max_memory_mb = max_memory_mb;
  return policy;
}

HardwareProfile some_hardware() {
  // The shift is done in 64 bits because 16 << 30 bytes, which is 16 GiB, does not fit in a 32-bit
  // int.
  return make_hardware_profile("linux", "x86_64", 8, std::uint64_t{16} << 30, "Some CPU");
}

const std::vector<std::uint64_t> kCpus0To7 = {0, 1, 2, 3, 4, 5, 6, 7};

ResourcePlan sample_plan() {
  ResourcePlan plan;
  plan.concurrency = 2;
  plan.hardware_fingerprint = "hw-v1-0000000000000000";
  // One participant has no memory reservation and the other has 256, so both the null and the
  // number form are written.
  plan.participants = {{"A", 1, std::nullopt, ProcessPriority::BelowNormal}, {"B", 4, 256, ProcessPriority::High}};
  return plan;
}

// Absent capacities are written as null, but an empty CPU list leaves its key out altogether.
// Reading must accept the missing key and give back an empty list.
TEST(ResourcePlanJson, NullForAbsentNumbersAndNoEmptyCpuList) {
  std::string out;
  write_resource_plan(out, sample_plan());
  EXPECT_EQ(out, R"({"thread_capacity":null,"memory_capacity_mb":null,"concurrency":2,"affinity":"off",)"
                 R"("hardware_fingerprint":"hw-v1-0000000000000000","participants":[)"
                 R"({"name":"A","threads":1,"memory_mb":null,"priority":"below-normal"},)"
                 R"({"name":"B","threads":4,"memory_mb":256,"priority":"high"}]})");
  EXPECT_EQ(*read_resource_plan(*json::parse(out)), sample_plan());

  ResourcePlan pinned = sample_plan();
  pinned.thread_capacity = 8;
  pinned.memory_capacity_mb = 4096;
  pinned.affinity = AffinityMode::Spread;
  pinned.affinity_cpus = {0, 2, 4};
  out.clear();
  write_resource_plan(out, pinned);
  // The search text includes the neighbouring key, so it also fixes the place of the CPU list
  // right after `affinity`.
  EXPECT_NE(out.find(R"("affinity":"spread","affinity_cpus":[0,2,4],)"), std::string::npos);
  EXPECT_EQ(*read_resource_plan(*json::parse(out)), pinned);
}

TEST(ResourcePlanJson, ReaderRules) {
  auto failure = [](std::string_view text) {
    auto r = read_resource_plan(*json::parse(text));
    // A successful read becomes the word "read", so accepted and refused texts can be compared in
    // the same way.
    return r ? std::string("read") : r.error();
  };
  // Both capacities and the CPU list may be missing; the other four fields are given here.
  EXPECT_EQ(failure(R"({"concurrency":1,"affinity":"off","hardware_fingerprint":"x","participants":[]})"), "read");
  EXPECT_EQ(failure(R"({"concurrency":1,"hardware_fingerprint":"x","participants":[]})"), "missing field `affinity`");
  // Leaving the CPU list out is fine, but null is not a list. The error also comes before the
  // missing required fields are reported, since values are checked as they are read.
  EXPECT_EQ(failure(R"({"affinity_cpus":null})"), "invalid type: null, expected a sequence");
  // The array holds four elements, yet the message says 5. The fifth place is the CPU list, which
  // may be absent, so the first required element that is lacking is the fingerprint, at index 5
  // counting from zero.
  EXPECT_EQ(failure(R"([null,null,1,"off"])"), "invalid length 5, expected struct ResourcePlan with 7 elements");
  EXPECT_EQ(failure(R"({"affinity":"tight"})"), "unknown variant `tight`, expected one of `off`, `compact`, `spread`");
  EXPECT_EQ(failure(R"({"participants":[{"name":"a","threads":4294967296}]})"),
            "invalid value: integer `4294967296`, expected u32");
  // `memory_mb` is missing too, but it is optional, so the complaint is about `priority`.
  EXPECT_EQ(failure(R"({"participants":[{"name":"a","threads":1}]})"), "missing field `priority`");
  EXPECT_EQ(failure(R"({"participants":[{"name":"a","threads":1,"priority":"low"}]})"),
            "unknown variant `low`, expected one of `idle`, `below-normal`, `normal`, `above-normal`, `high`");
}

// The configuration errors of a plan that can never admit a game, and the
// capacities of the plans that can.
TEST(BuildResourcePlan, CapacitiesAndTheFiveRefusals) {
  struct Case {
    const char* what;
    ResourcePolicy policy;
    std::vector<Reservation> engines;
    std::vector<std::uint64_t> mask;
    std::string error;  // empty: the plan is built
    // Read only for plans that are built; refusal rows leave this and `cpus` at their defaults.
    std::optional<std::uint32_t> thread_capacity = std::nullopt;
    std::vector<std::uint64_t> cpus = {};
  };
  // The two largest reservations must fit together, wherever they stand: threads 1, 2, 1, 3 need 3
  // + 2 = 5, over a capacity of 4, while the first two alone would need 3. With affinity on, the
  // capacity is `max_threads` or else the number of CPUs below 64, so the mask 6, 63, 64, 200
  // gives 2. The memory sum must stop at the 64-bit maximum: UINT64_MAX + 2 would wrap to 1 and
  // slip under the budget of 1000.
  const Case cases[] = {
      {"no budget at all", policy_of(AffinityMode::Off, std::nullopt), {{64}, {64}}, kCpus0To7, ""},
      {"two largest equal the threads", policy_of(AffinityMode::Off, 4), {{2}, {2}, {1}}, {}, "", 4},
      {"two largest exceed the threads",
       policy_of(AffinityMode::Off, 4),
       {{3}, {2}, {1}},
       {},
       "the two largest engine reservations require 5 threads, exceeding the game admission capacity of 4"},
      {"largest two out of order",
       policy_of(AffinityMode::Off, 4),
       {{1}, {2}, {1}, {3}},
       {},
       "the two largest engine reservations require 5 threads, exceeding the game admission capacity of 4"},
      {"one engine alone",
       policy_of(AffinityMode::Off, 2),
       {{3}},
       {},
       "the two largest engine reservations require 3 threads, exceeding the game admission capacity of 2"},
      {"no engines", policy_of(AffinityMode::Off, 1), {}, {}, "", 1},
      {"affinity: the CPUs are the capacity",
       policy_of(AffinityMode::Compact, std::nullopt),
       {{4}, {4}},
       kCpus0To7,
       "",
       8,
       kCpus0To7},
      {"affinity: the CPUs bound the games",
       policy_of(AffinityMode::Spread, std::nullopt),
       {{4}, {5}},
       kCpus0To7,
       "the two largest engine reservations require 9 threads, exceeding the game admission capacity of 8"},
      {"affinity below the CPUs",
       policy_of(AffinityMode::Spread, 6),
       {{3}, {3}},
       {1, 3, 5, 7, 9, 11, 13},
       "",
       6,
       {1, 3, 5, 7, 9, 11, 13}},
      {"affinity: only CPUs 0 to 63 are pinned",
       policy_of(AffinityMode::Compact, std::nullopt),
       {{1}},
       {6, 63, 64, 200},
       "",
       2,
       {6, 63}},
      {"max-threads above the CPUs",
       policy_of(AffinityMode::Compact, 16),
       {{1}, {1}},
       kCpus0To7,
       "resources.max-threads (16) exceeds the 8 logical CPUs available to this process for affinity"},
      {"no CPUs",
       policy_of(AffinityMode::Compact, std::nullopt),
       {{1}, {1}},
       {},
       "the operating system reported no CPUs available for affinity"},
      {"no CPUs below 64",
       policy_of(AffinityMode::Spread, std::nullopt),
       {{1}},
       {64, 65},
       "the operating system reported no CPUs available for affinity"},
      {"affinity off ignores the CPUs", policy_of(AffinityMode::Off, 16), {{1}, {1}}, {0, 1}, "", 16},
      {"memory required of every engine",
       policy_of(AffinityMode::Off, std::nullopt, 1000),
       {{1, 300}, {1}, {1}},
       {},
       "engine 'B': resource-memory-mb is required by the configured memory budget"},
      {"two largest equal the memory",
       policy_of(AffinityMode::Off, std::nullopt, 1000),
       {{1, 400}, {1, 500}, {1, 500}},
       {},
       ""},
      {"two largest exceed the memory",
       policy_of(AffinityMode::Off, std::nullopt, 1000),
       {{1, 300}, {1, 600}, {1, 500}},
       {},
       "the two largest engine reservations require 1100 MiB, exceeding resources.max-memory-mb (1000)"},
      {"memory sum saturates",
       policy_of(AffinityMode::Off, std::nullopt, 1000),
       {{1, UINT64_MAX}, {1, 2}},
       {},
       "the two largest engine reservations require 18446744073709551615 MiB, exceeding resources.max-memory-mb "
       "(1000)"},
      {"threads are checked before memory",
       policy_of(AffinityMode::Off, 1, 10),
       {{1}, {1}},
       {},
       "the two largest engine reservations require 2 threads, exceeding the game admission capacity of 1"},
  };
  for (const Case& c : cases) {
    // The row's description is added to any failure inside the loop, which would otherwise not
    // tell which case broke.
    SCOPED_TRACE(c.what);
    const auto engines = engines_reserving(c.engines);
    auto plan = build_resource_plan_for_cpus(c.policy, engines, 3, some_hardware(), c.mask);
    if (!c.error.empty()) {
      // An ASSERT leaves the whole test at once, so `error()` is not called on a built plan, and
      // the rows after a failing one do not run.
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().kind(), ErrorKind::Config);
      EXPECT_EQ(plan.error().to_string(), "config error: " + c.error);
      // A refused row has no plan, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().to_string();
    EXPECT_EQ(plan->thread_capacity, c.thread_capacity);
    // The memory capacity is the policy's budget unchanged, and absent when the policy has none.
    // The thread capacity, in contrast, can come from the CPUs.
    EXPECT_EQ(plan->memory_capacity_mb, c.policy.max_memory_mb);
    EXPECT_EQ(plan->affinity, c.policy.affinity);
    EXPECT_EQ(plan->affinity_cpus, c.cpus);
    EXPECT_EQ(plan->participants.size(), c.engines.size());
  }
}

TEST(BuildResourcePlan, CopiesTheRunAndEveryParticipant) {
  auto engines = engines_reserving({{2, 320}, {1, std::nullopt}});
  // The two priorities differ so that a swapped or fixed value would be noticed in the comparison
  // below.
  engines[0].priority = ProcessPriority::Idle;
  engines[1].priority = ProcessPriority::AboveNormal;
  const HardwareProfile hardware = some_hardware();
  // The empty CPU list is accepted because affinity is off; with affinity on it would be refused.
  auto plan = build_resource_plan_for_cpus(policy_of(AffinityMode::Off, std::nullopt), engines, 5, hardware, {});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->concurrency, 5u);
  EXPECT_EQ(plan->hardware_fingerprint, hardware.fingerprint);
  EXPECT_EQ(plan->participants,
            (std::vector<ParticipantResources>{{"A", 2, 320, ProcessPriority::Idle},
                                               {"B", 1, std::nullopt, ProcessPriority::AboveNormal}}));
  // Without any budget: both capacities null and no CPU list in the log's form.
  std::string out;
  write_resource_plan(out, *plan);
  // `rfind` with position 0 can match only at the start, so this is a prefix check. The text stops
  // before the fingerprint's value, which depends on the hardware profile.
  EXPECT_EQ(out.rfind(R"({"thread_capacity":null,"memory_capacity_mb":null,"concurrency":5,"affinity":"off",)"
                      R"("hardware_fingerprint":")",
                      0),
            0u)
      << out;
  EXPECT_EQ(out.find("affinity_cpus"), std::string::npos);
}

// The plan pins the CPUs this process may really run on: under taskset those
// are not 0 to n-1, on a two-core machine there are two of them.
TEST(BuildResourcePlan, PinsTheCpusOfTheProcessAffinityMask) {
  auto mask = platform::affinity_cpus();
  ASSERT_TRUE(mask) << mask.error().text();
  std::vector<std::uint64_t> pinnable;
  for (std::uint64_t cpu : *mask) {
    // The same limit as in the plan: CPUs numbered 64 and above are not pinned, so they must not
    // be in the expected list or count.
    if (cpu < 64) pinnable.push_back(cpu);
  }
  // The test needs at least one CPU below 64 in the process mask; without one, both affinity modes
  // would be refused.
  ASSERT_FALSE(pinnable.empty());
  const auto count = static_cast<std::uint32_t>(pinnable.size());
  // One engine with one thread fits even when only one CPU can be used, so the reservations cannot
  // be the reason for a refusal below.
  const auto engines = engines_reserving({{1}});

  for (AffinityMode mode : {AffinityMode::Compact, AffinityMode::Spread}) {
    // This form takes no CPU list, so the plan has to find the mask itself. Both modes must give
    // the same CPUs in the same order as the mask.
    auto plan = build_resource_plan(policy_of(mode, std::nullopt), engines, 1, some_hardware());
    ASSERT_TRUE(plan) << plan.error().to_string();
    EXPECT_EQ(plan->affinity_cpus, pinnable);
    EXPECT_EQ(plan->thread_capacity, count);
  }
  // One more than the usable CPUs is the smallest limit that must be refused. With 2 CPUs the
  // policy asks for 3, and the message carries both numbers.
  auto above = build_resource_plan(policy_of(AffinityMode::Compact, count + 1), engines, 1, some_hardware());
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error().to_string(),
            fmt::format("config error: resources.max-threads ({}) exceeds the {} logical CPUs available to this "
                        "process for affinity",
                        count + 1, count));
  // Without affinity the mask is not consulted and nothing is pinned.
  auto off = build_resource_plan(policy_of(AffinityMode::Off, count + 1), engines, 1, some_hardware());
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->affinity_cpus.empty());
  // The limit refused above is now taken as it stands, since no CPU count bounds it.
  EXPECT_EQ(off->thread_capacity, count + 1);
}

}  // namespace
}  // namespace thandrosil
