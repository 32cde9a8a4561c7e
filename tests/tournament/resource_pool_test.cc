#include "core/tournament/resource_pool.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config.h"
#include "core/config/engine_config.h"
#include "core/events/control.h"
#include "core/platform/hardware.h"
#include "core/platform/host.h"
#include "core/records/resources.h"
#include "tests/support/wait.h"

namespace thandrosil {
namespace {

using Cpus = std::vector<std::uint32_t>;
}  // namespace

void PrintTo(const ResourceUsage& u, std::ostream* out) {
  *out << "{threads " << u.threads << ", memory " << u.memory_mb << " MiB, cpus " << u.cpus_in_use << ", waiting "
       << u.waiting << "}";
}

namespace {

ResourcePlan plan_of(AffinityMode affinity, std::vector<std::uint64_t> cpus, std::optional<std::uint32_t> threads,
                     std::optional<std::uint64_t> memory_mb = std::nullopt) {
  ResourcePlan plan;
  plan.affinity = affinity;
  plan.affinity_cpus = std::move(cpus);
  plan.thread_capacity = threads;
  plan.memory_capacity_mb = memory_mb;
  return plan;
}

ResourceRequest game(std::uint32_t white, std::uint32_t black, std::optional<std::uint64_t> white_mb = std::nullopt,
                     std::optional<std::uint64_t> black_mb = std::nullopt) {
  return {white, white_mb, black, black_mb};
}

Cpus cpus_of(std::span<const std::uint32_t> span) { return Cpus(span.begin(), span.end()); }

// A pool and the run's control handle, with a worker that waits for
// admission on a thread of its own.
class PoolTest : public ::testing::Test {
 protected:
  void make_pool(const ResourcePlan& plan) { pool_ = new_resource_pool(plan); }

  ResourceLease admit(const ResourceRequest& request) {
    auto lease = acquire_resources(pool_, request, control_);
    if (!lease) throw std::runtime_error("the pool admitted nothing");
    return std::move(*lease);
  }

  std::future<std::optional<ResourceLease>> admit_later(const ResourceRequest& request) {
    return std::async(std::launch::async, [pool = pool_, request, control = control_] {
      return acquire_resources(pool, request, control);
    });
  }

  // Waits until `count` callers wait for capacity.
  bool waiting(std::size_t count) {
    return testing::wait_until([&] { return resource_usage(*pool_).waiting == count; });
  }

  // The waiter stays waiting over a quiet period (it is already seen waiting).
  static bool still_waiting(std::future<std::optional<ResourceLease>>& waiter) {
    return waiter.wait_for(testing::kQuietPeriod) == std::future_status::timeout;
  }

  ResourceUsage usage() const { return resource_usage(*pool_); }

  std::shared_ptr<ResourcePool> pool_;
  ControlHandle control_;
};

TEST_F(PoolTest, CompactGivesTheLowestFreeCpusAndAThirdGameWaits) {
  make_pool(plan_of(AffinityMode::Compact, {0, 1, 2, 3, 4, 5, 6, 7}, 8));
  std::optional<ResourceLease> first = admit(game(2, 2));
  EXPECT_EQ(first->cpus(), (Cpus{0, 1, 2, 3}));
  EXPECT_EQ(first->slots(), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(cpus_of(first->white_cpus()), (Cpus{0, 1}));
  EXPECT_EQ(cpus_of(first->black_cpus()), (Cpus{2, 3}));
  ResourceLease second = admit(game(2, 2));
  EXPECT_EQ(second.cpus(), (Cpus{4, 5, 6, 7}));
  EXPECT_EQ(usage(), (ResourceUsage{8, 0, 8, 0}));

  auto third = admit_later(game(1, 1));
  ASSERT_TRUE(waiting(1));
  EXPECT_TRUE(still_waiting(third));
  first.reset();
  ASSERT_EQ(third.wait_for(testing::kPatience), std::future_status::ready);
  auto lease = third.get();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->cpus(), (Cpus{0, 1}));
  EXPECT_EQ(usage(), (ResourceUsage{6, 0, 6, 0}));
}

// Slots are positions in the plan's CPU list; the lease names the CPUs.
TEST_F(PoolTest, SpreadSpacesTheCpusOverTheFreeList) {
  struct Case {
    std::vector<std::uint64_t> cpus;
    std::vector<ResourceRequest> before;  // games admitted first, held
    ResourceRequest request;
    Cpus granted;
    Cpus white;
  };
  const Case cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7}, {}, game(2, 1), {0, 2, 5}, {0, 2}},
      {{0, 1, 2, 3, 4, 5, 6, 7}, {}, game(4, 4), {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3}},
      {{0, 1, 2, 3, 4, 5, 6, 7}, {}, game(1, 1), {0, 4}, {0}},
      // Free after the first game (0, 2, 5): 1 3 4 6 7; two of five: positions 0 and 2.
      {{0, 1, 2, 3, 4, 5, 6, 7}, {game(2, 1)}, game(1, 1), {1, 4}, {1}},
      {{3, 5, 8, 13, 21, 34}, {}, game(2, 1), {3, 8, 21}, {3, 8}},
      // A black engine that reserves no thread is not pinned.
      {{2, 3, 4}, {}, game(3, 0), {2, 3, 4}, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    make_pool(plan_of(AffinityMode::Spread, c.cpus, std::nullopt));
    std::vector<ResourceLease> held;
    for (const ResourceRequest& r : c.before) held.push_back(admit(r));
    ResourceLease lease = admit(c.request);
    EXPECT_EQ(lease.cpus(), c.granted);
    EXPECT_EQ(cpus_of(lease.white_cpus()), c.white);
    Cpus black(c.granted.begin() + static_cast<std::ptrdiff_t>(c.white.size()), c.granted.end());
    EXPECT_EQ(cpus_of(lease.black_cpus()), black);
  }
}

TEST_F(PoolTest, WithoutCapacitiesEveryGameIsAdmittedAtOnceUnpinned) {
  make_pool(plan_of(AffinityMode::Off, {0, 1}, std::nullopt));  // the list of an unpinned plan is not used
  std::vector<ResourceLease> leases;
  for (int i = 0; i < 50; ++i) leases.push_back(admit(game(8, 8, 1000, 1000)));
  for (const ResourceLease& lease : leases) {
    EXPECT_TRUE(lease.cpus().empty());
    EXPECT_TRUE(lease.white_cpus().empty());
    EXPECT_TRUE(lease.black_cpus().empty());
  }
  EXPECT_EQ(usage(), (ResourceUsage{800, 100000, 0, 0}));
  leases.clear();
  EXPECT_EQ(usage(), (ResourceUsage{}));
}

// Memory counts only when both engines reserve some; the game waits for a
// release that makes room.
TEST_F(PoolTest, MemoryCapAdmitsUpToTheBudgetAndWaitsBeyondIt) {
  make_pool(plan_of(AffinityMode::Off, {}, std::nullopt, 1000));
  std::optional<ResourceLease> big = admit(game(1, 1, 400, 400));
  EXPECT_EQ(big->memory_mb(), 800u);
  ResourceLease exact = admit(game(1, 1, 100, 100));  // 1000 of 1000
  ResourceLease half = admit(game(1, 1, 900, std::nullopt));
  EXPECT_EQ(half.memory_mb(), 0u);
  EXPECT_EQ(usage().memory_mb, 1000u);

  auto waiter = admit_later(game(1, 1, 300, 300));
  ASSERT_TRUE(waiting(1));
  EXPECT_TRUE(still_waiting(waiter));
  big.reset();
  ASSERT_EQ(waiter.wait_for(testing::kPatience), std::future_status::ready);
  auto lease = waiter.get();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->memory_mb(), 600u);
  EXPECT_EQ(usage(), (ResourceUsage{6, 800, 0, 0}));
}

TEST_F(PoolTest, TheStopFlagEndsAWaitWithoutAnyRelease) {
  make_pool(plan_of(AffinityMode::Off, {}, 2));
  ResourceLease held = admit(game(1, 1));
  auto first = admit_later(game(1, 1));
  auto second = admit_later(game(1, 1));
  ASSERT_TRUE(waiting(2));
  control_.request_stop(StopCause::Operator);  // wakes nobody: the waits look again on their own
  ASSERT_EQ(first.wait_for(testing::kPatience), std::future_status::ready);
  ASSERT_EQ(second.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(usage(), (ResourceUsage{2, 0, 0, 0}));
  // Once stopped, even a free pool admits nothing.
  {
    ResourceLease gone = std::move(held);
  }
  EXPECT_FALSE(acquire_resources(pool_, game(1, 1), control_));
  EXPECT_EQ(usage(), (ResourceUsage{}));
}

// Counters saturate on the way up and stop at zero on the way down.
TEST_F(PoolTest, CountersSaturateAndNeverGoBelowZero) {
  constexpr auto kMaxThreads = std::numeric_limits<std::uint32_t>::max();
  constexpr auto kMaxMemory = std::numeric_limits<std::uint64_t>::max();
  make_pool(plan_of(AffinityMode::Off, {}, std::nullopt));
  std::optional<ResourceLease> a = admit(game(kMaxThreads, 1, kMaxMemory, 1));
  EXPECT_EQ(a->threads(), kMaxThreads);
  EXPECT_EQ(a->memory_mb(), kMaxMemory);
  std::optional<ResourceLease> b = admit(game(kMaxThreads, 0, kMaxMemory, 0));
  EXPECT_EQ(usage(), (ResourceUsage{kMaxThreads, kMaxMemory, 0, 0}));
  a.reset();
  EXPECT_EQ(usage(), (ResourceUsage{}));
  b.reset();  // more than is in use
  EXPECT_EQ(usage(), (ResourceUsage{}));
}

TEST_F(PoolTest, AMovedLeaseIsReleasedOnce) {
  make_pool(plan_of(AffinityMode::Compact, {0, 1, 2, 3}, 4));
  ResourceLease a = admit(game(1, 1));
  ResourceLease b = admit(game(1, 1));
  ResourceLease moved = std::move(a);
  EXPECT_EQ(usage().cpus_in_use, 4u);
  b = std::move(moved);  // b's own share goes back; a's stays out
  EXPECT_EQ(usage(), (ResourceUsage{2, 0, 2, 0}));
  EXPECT_EQ(b.cpus(), (Cpus{0, 1}));
  ResourceLease c = admit(game(1, 1));
  EXPECT_EQ(c.cpus(), (Cpus{2, 3}));
}

// Many workers competing for a pool that admits two games at a time: never
// more than two run, no CPU is granted twice, and every worker gets through.
TEST_F(PoolTest, WorkersCompetingNeverOverbookThePool) {
  make_pool(plan_of(AffinityMode::Spread, {0, 1, 2, 3}, 4));
  constexpr int kWorkers = 6;
  constexpr int kGames = 40;
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::atomic<std::uint64_t> granted = 0;  // bit per CPU in use
  std::atomic<bool> overlap = false;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int g = 0; g < kGames; ++g) {
        auto lease = acquire_resources(pool_, game(1, 1), control_);
        if (!lease) return;
        std::uint64_t bits = 0;
        for (std::uint32_t cpu : lease->cpus()) bits |= std::uint64_t{1} << cpu;
        if (granted.fetch_or(bits) & bits) overlap = true;
        int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --running;
        granted.fetch_and(~bits);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_LE(most.load(), 2);
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(usage(), (ResourceUsage{}));
}

// On the CPUs this process may really use: pairs of CPUs in mask order
// until the pool is full, then a wait until a pair comes back.
TEST_F(PoolTest, CompactOnTheRealAffinityMaskFillsThenWaits) {
  auto mask = platform::affinity_cpus();
  ASSERT_TRUE(mask) << mask.error().text();
  if (mask->size() < 2) GTEST_SKIP() << "a game of two pinned engines needs a process allowed two CPUs";
  std::vector<ResolvedEngine> engines(2);
  engines[0].name = "white";
  engines[1].name = "black";
  ResourcePolicy policy;
  policy.affinity = AffinityMode::Compact;
  auto plan =
      build_resource_plan(policy, engines, 1, make_hardware_profile("linux", "x86_64", 1, std::nullopt, std::nullopt));
  ASSERT_TRUE(plan) << plan.error().to_string();
  const std::vector<std::uint64_t>& cpus = plan->affinity_cpus;
  make_pool(*plan);
  std::vector<std::optional<ResourceLease>> leases;
  for (std::size_t i = 0; i + 1 < cpus.size(); i += 2) {
    leases.push_back(admit(game(1, 1)));
    EXPECT_EQ(leases.back()->cpus(),
              (Cpus{static_cast<std::uint32_t>(cpus[i]), static_cast<std::uint32_t>(cpus[i + 1])}));
    EXPECT_EQ(cpus_of(leases.back()->white_cpus()), Cpus{static_cast<std::uint32_t>(cpus[i])});
  }
  auto waiter = admit_later(game(1, 1));
  ASSERT_TRUE(waiting(1));  // with an odd count one CPU is left over, too few for a game of two
  EXPECT_TRUE(still_waiting(waiter));
  leases.front().reset();
  ASSERT_EQ(waiter.wait_for(testing::kPatience), std::future_status::ready);
  auto lease = waiter.get();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->cpus(), (Cpus{static_cast<std::uint32_t>(cpus[0]), static_cast<std::uint32_t>(cpus[1])}));
}

}  // namespace
}  // namespace thandrosil
