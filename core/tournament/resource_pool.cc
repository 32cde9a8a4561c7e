#include "core/tournament/resource_pool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>

#include "core/base/fiber_wait.h"
#include "core/base/poison_mutex.h"
#include "core/base/saturating.h"
#include "core/config/enums.h"
#include "core/events/control.h"
#include "core/records/resources.h"

namespace thandrosil {

namespace {

// How long a waiting caller sleeps before it looks at the stop flag again:
// a stop does not wake the pool, so this bounds how late a wait sees it.
constexpr std::chrono::milliseconds kStopPoll{100};

// The lease masks are 64 bits wide.
constexpr std::size_t kMaxSlots = 64;

}  // namespace

class ResourcePool {
 public:
  explicit ResourcePool(const ResourcePlan& plan)
      : thread_capacity(plan.thread_capacity),
        memory_capacity_mb(plan.memory_capacity_mb),
        affinity(plan.affinity),
        cpus(cpu_list(plan)),
        busy(cpus.size(), false) {}

  // Fixed at construction.
  const std::optional<std::uint32_t> thread_capacity;
  const std::optional<std::uint64_t> memory_capacity_mb;
  const AffinityMode affinity;
  const std::vector<std::uint32_t> cpus;  // empty when affinity is off

  // Guarded by `mutex`; a holder that leaves by an exception poisons the pool.
  // Held only for a look or a change of the counters (a wait lets go of it):
  // a plain mutex serves threads and fibers alike.
  mutable std::mutex mutex;
  WaitCondition released;  // notified by every release
  bool poisoned = false;
  std::uint32_t threads_in_use = 0;
  std::uint64_t memory_in_use_mb = 0;
  std::vector<bool> busy;  // one per entry of `cpus`
  std::size_t waiting = 0;

  // The lock, or `PoisonedLock` once a holder has failed.
  std::unique_lock<std::mutex> lock() const {
    std::unique_lock guard(mutex);
    if (poisoned) throw PoisonedLock("resource pool poisoned");
    return guard;
  }

 private:
  static std::vector<std::uint32_t> cpu_list(const ResourcePlan& plan) {
    std::vector<std::uint32_t> list;
    if (plan.affinity == AffinityMode::Off) return list;
    for (std::uint64_t cpu : plan.affinity_cpus) {
      if (list.size() == kMaxSlots) break;
      list.push_back(
          static_cast<std::uint32_t>(std::min<std::uint64_t>(cpu, std::numeric_limits<std::uint32_t>::max())));
    }
    return list;
  }
};

namespace {

// Marks the pool poisoned when the critical section it watches ends by an exception.
class PoisonOnThrow {
 public:
  explicit PoisonOnThrow(ResourcePool& pool) : pool_(pool), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnThrow(const PoisonOnThrow&) = delete;
  PoisonOnThrow& operator=(const PoisonOnThrow&) = delete;
  ~PoisonOnThrow() {
    if (std::uncaught_exceptions() > exceptions_) pool_.poisoned = true;
  }

 private:
  ResourcePool& pool_;
  int exceptions_;
};

bool admits(const ResourcePool& pool, std::uint32_t threads, std::uint64_t memory_mb) {
  if (pool.thread_capacity && saturating_add(pool.threads_in_use, threads) > *pool.thread_capacity) return false;
  if (pool.memory_capacity_mb && saturating_add(pool.memory_in_use_mb, memory_mb) > *pool.memory_capacity_mb) {
    return false;
  }
  if (pool.affinity == AffinityMode::Off) return true;
  const auto free_count = static_cast<std::size_t>(std::count(pool.busy.begin(), pool.busy.end(), false));
  return free_count >= threads;
}

// The slots a game of `needed` threads gets: compact takes the first free
// ones, spread spaces them evenly over the free list.
std::vector<std::size_t> select_slots(const ResourcePool& pool, std::uint32_t needed) {
  std::vector<std::size_t> chosen;
  if (needed == 0 || pool.affinity == AffinityMode::Off) return chosen;
  std::vector<std::size_t> free_slots;
  for (std::size_t slot = 0; slot < pool.busy.size(); ++slot) {
    if (!pool.busy[slot]) free_slots.push_back(slot);
  }
  const std::uint64_t f = free_slots.size();  // at least `needed`: the admission test saw to it
  for (std::uint64_t i = 0; i < needed; ++i) {
    const std::uint64_t position = pool.affinity == AffinityMode::Compact ? i : i * f / needed;  // f <= 64: no overflow
    chosen.push_back(free_slots[position]);
  }
  return chosen;
}

// Gives a lease's share back and wakes every waiter (`release_resources`).
void release_resources(ResourcePool& pool, std::span<const std::size_t> slots, std::uint32_t threads,
                       std::uint64_t memory_mb) noexcept {
  std::lock_guard guard(pool.mutex);
  // A poisoned pool ends the run; its counters no longer matter.
  if (pool.poisoned) return;
  pool.threads_in_use = saturating_sub(pool.threads_in_use, threads);
  pool.memory_in_use_mb = saturating_sub(pool.memory_in_use_mb, memory_mb);
  for (std::size_t slot : slots) {
    if (slot < pool.busy.size()) pool.busy[slot] = false;
  }
  pool.released.notify_all();
}

}  // namespace

ResourceLease::ResourceLease(std::shared_ptr<ResourcePool> pool, std::vector<std::uint32_t> cpus,
                             std::vector<std::size_t> slots, std::uint32_t threads, std::uint64_t memory_mb,
                             std::uint32_t white_threads)
    : pool_(std::move(pool)),
      cpus_(std::move(cpus)),
      slots_(std::move(slots)),
      threads_(threads),
      memory_mb_(memory_mb),
      white_threads_(white_threads) {}

ResourceLease& ResourceLease::operator=(ResourceLease&& other) noexcept {
  if (this != &other) {
    if (pool_) release_resources(*pool_, slots_, threads_, memory_mb_);
    pool_ = std::move(other.pool_);
    cpus_ = std::move(other.cpus_);
    slots_ = std::move(other.slots_);
    threads_ = other.threads_;
    memory_mb_ = other.memory_mb_;
    white_threads_ = other.white_threads_;
  }
  return *this;
}

ResourceLease::~ResourceLease() {
  if (pool_) release_resources(*pool_, slots_, threads_, memory_mb_);
}

std::span<const std::uint32_t> ResourceLease::white_cpus() const {
  return std::span(cpus_).first(std::min<std::size_t>(cpus_.size(), white_threads_));
}

std::span<const std::uint32_t> ResourceLease::black_cpus() const {
  return std::span(cpus_).subspan(std::min<std::size_t>(cpus_.size(), white_threads_));
}

std::shared_ptr<ResourcePool> new_resource_pool(const ResourcePlan& plan) {
  return std::make_shared<ResourcePool>(plan);
}

std::optional<ResourceLease> acquire_resources(const std::shared_ptr<ResourcePool>& pool,
                                               const ResourceRequest& request, const ControlHandle& control) {
  // Step 1: what the game needs.
  const std::uint32_t threads = saturating_add(request.white_threads, request.black_threads);
  const std::uint64_t memory_mb = request.white_memory_mb && request.black_memory_mb
                                      ? saturating_add(*request.white_memory_mb, *request.black_memory_mb)
                                      : 0;

  // Step 2.
  auto guard = pool->lock();
  PoisonOnThrow watch(*pool);
  if (control.stop_requested()) return std::nullopt;

  // Steps 3 and 5: test, else wait for a release or the next look at the stop flag.
  while (!admits(*pool, threads, memory_mb)) {
    ++pool->waiting;
    (void)pool->released.wait_for(guard, kStopPoll, [&] { return admits(*pool, threads, memory_mb); });
    --pool->waiting;
    if (control.stop_requested()) return std::nullopt;
  }

  // Step 4: reserve, choose the CPUs, hand out the lease.
  std::vector<std::size_t> slots = select_slots(*pool, threads);
  std::vector<std::uint32_t> cpus;
  cpus.reserve(slots.size());
  for (std::size_t slot : slots) cpus.push_back(pool->cpus[slot]);
  ResourceLease lease(pool, std::move(cpus), slots, threads, memory_mb, request.white_threads);
  pool->threads_in_use = saturating_add(pool->threads_in_use, threads);
  pool->memory_in_use_mb = saturating_add(pool->memory_in_use_mb, memory_mb);
  for (std::size_t slot : slots) pool->busy[slot] = true;
  return lease;
}

ResourceUsage resource_usage(const ResourcePool& pool) {
  auto guard = pool.lock();
  return {pool.threads_in_use, pool.memory_in_use_mb,
          static_cast<std::size_t>(std::count(pool.busy.begin(), pool.busy.end(), true)), pool.waiting};
}

}  // namespace thandrosil
