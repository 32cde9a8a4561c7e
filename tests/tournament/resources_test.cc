/*
 * Checks the JSON form of a resource plan, first by writing sample plans, comparing the text and
 * reading it back to an equal plan, then by feeding the reader hand-written JSON and comparing its
 * exact error messages.
 */
#include "core/tournament/resources.h"

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

// Leaves both capacities, the affinity and the CPU list at their defaults, so the first expected
// text shows null, off and no affinity_cpus key.
ResourcePlan sample_plan() {
  ResourcePlan plan;
  plan.concurrency = 2;
  plan.hardware_fingerprint = "hw-v1-0000000000000000";
  plan.participants = {{"A", 1, std::nullopt, ProcessPriority::BelowNormal}, {"B", 4, 256, ProcessPriority::High}};
  return plan;
}

TEST(ResourcePlanJson, NullForAbsentNumbersAndNoEmptyCpuList) {
  std::string out;
  write_resource_plan(out, sample_plan());
  EXPECT_EQ(out,
            R"({"thread_capacity":null,"memory_capacity_mb":null,"concurrency":2,"affinity":"off",)"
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
  EXPECT_NE(out.find(R"("affinity":"spread","affinity_cpus":[0,2,4],)"), std::string::npos);
  EXPECT_EQ(*read_resource_plan(*json::parse(out)), pinned);
}

TEST(ResourcePlanJson, ReaderRules) {
  // Gives "read" on success, so one string comparison serves both outcomes. The text must be
  // well-formed JSON, since the parse result is dereferenced directly.
  auto failure = [](std::string_view text) {
    auto r = read_resource_plan(*json::parse(text));
    return r ? std::string("read") : r.error();
  };
  EXPECT_EQ(failure(R"({"concurrency":1,"affinity":"off","hardware_fingerprint":"x","participants":[]})"), "read");
  EXPECT_EQ(failure(R"({"concurrency":1,"hardware_fingerprint":"x","participants":[]})"), "missing field `affinity`");
  // A wrong value is reported even though required fields are missing too.
  EXPECT_EQ(failure(R"({"affinity_cpus":null})"), "invalid type: null, expected a sequence");
  // Arrays are read by position. Four elements are given, but the fifth field, affinity_cpus, may
  // be absent, so the first one missed is hardware_fingerprint at zero-based index 5.
  EXPECT_EQ(failure(R"([null,null,1,"off"])"), "invalid length 5, expected struct ResourcePlan with 7 elements");
  EXPECT_EQ(failure(R"({"affinity":"tight"})"), "unknown variant `tight`, expected one of `off`, `compact`, `spread`");
  EXPECT_EQ(failure(R"({"participants":[{"name":"a","threads":4294967296}]})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(failure(R"({"participants":[{"name":"a","threads":1}]})"), "missing field `priority`");
  EXPECT_EQ(failure(R"({"participants":[{"name":"a","threads":1,"priority":"low"}]})"),
            "unknown variant `low`, expected one of `idle`, `below-normal`, `normal`, `above-normal`, `high`");
}

}  // namespace
}  // namespace thandrosil
