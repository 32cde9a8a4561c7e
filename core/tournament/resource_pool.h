// The resource pool: admits the games of a run one at a time within the
// plan's thread and memory capacities, and hands each admitted game the CPUs
// its two engines are pinned to.
//
// One pool per run, shared between the run loop, the workers and every lease
// (the last of them to let go frees it). Every operation is safe from any
// thread or fiber (a wait suspends only the fiber): the pool's one lock ("resource pool", fatal when poisoned) guards
// its counters and is never held together with another lock. A worker asks
// for a lease before each game, waits while the pool is full and gives the
// lease back by dropping it; a stop of the run ends every wait within about
// 100 ms, even when no lease comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace thandrosil {

class ControlHandle;
struct ResourcePlan;

// ---- Types

// What one game reserves: each engine's threads and optional memory. The
// memory of a game counts only when both engines carry a reservation.
struct ResourceRequest {
  std::uint32_t white_threads = 1;
  std::optional<std::uint64_t> white_memory_mb;
  std::uint32_t black_threads = 1;
  std::optional<std::uint64_t> black_memory_mb;
};

// What the pool has handed out at one moment (for reports and tests).
struct ResourceUsage {
  std::uint32_t threads = 0;    // reserved by the admitted games
  std::uint64_t memory_mb = 0;  // reserved by the admitted games
  std::size_t cpus_in_use = 0;  // CPU slots granted
  std::size_t waiting = 0;      // callers of acquire_resources waiting for capacity

  friend bool operator==(const ResourceUsage&, const ResourceUsage&) = default;
};

class ResourcePool;

// One admitted game's share of the pool, owned by the worker that plays it.
// Move-only; dropping it gives everything back to the pool and wakes every
// caller waiting there (`release_resources`).
class ResourceLease {
 public:
  ResourceLease(ResourceLease&& other) noexcept = default;
  ResourceLease& operator=(ResourceLease&& other) noexcept;
  ResourceLease(const ResourceLease&) = delete;
  ResourceLease& operator=(const ResourceLease&) = delete;
  ~ResourceLease();

  // The logical CPUs granted, in the order of selection; empty when the run
  // does not pin engines.
  const std::vector<std::uint32_t>& cpus() const { return cpus_; }
  // The same as positions in the plan's CPU list.
  const std::vector<std::size_t>& slots() const { return slots_; }
  // The white engine's CPUs: the first min(granted, white threads) of them;
  // the black engine's: the rest. Both empty when no CPUs were granted.
  std::span<const std::uint32_t> white_cpus() const;
  std::span<const std::uint32_t> black_cpus() const;

  std::uint32_t threads() const { return threads_; }      // reserved for the whole game
  std::uint64_t memory_mb() const { return memory_mb_; }  // reserved for the whole game
  std::uint32_t white_threads() const { return white_threads_; }

 private:
  friend std::optional<ResourceLease> acquire_resources(const std::shared_ptr<ResourcePool>& pool,
                                                        const ResourceRequest& request, const ControlHandle& control);
  ResourceLease(std::shared_ptr<ResourcePool> pool, std::vector<std::uint32_t> cpus, std::vector<std::size_t> slots,
                std::uint32_t threads, std::uint64_t memory_mb, std::uint32_t white_threads);

  std::shared_ptr<ResourcePool> pool_;  // empty once released or moved from
  std::vector<std::uint32_t> cpus_;
  std::vector<std::size_t> slots_;
  std::uint32_t threads_ = 0;
  std::uint64_t memory_mb_ = 0;
  std::uint32_t white_threads_ = 0;
};

// ---- Operations

// A new pool for the plan: its thread and memory capacities, its affinity
// mode and, when affinity is on, its CPU list (at most 64 entries are used);
// nothing in use.
std::shared_ptr<ResourcePool> new_resource_pool(const ResourcePlan& plan);

// Blocks until the pool admits the game (its threads and memory fit the
// capacities and, with affinity on, as many CPUs as its threads are free),
// then returns its lease: compact affinity grants the lowest free CPUs,
// spread ones evenly apart over the free list. Returns nothing when the
// control handle's stop flag is set, before or while waiting. Throws
// `PoisonedLock` ("resource pool poisoned") when the pool's lock is poisoned.
// Requires: a request that fits an empty pool (the plan's checks ensure it).
std::optional<ResourceLease> acquire_resources(const std::shared_ptr<ResourcePool>& pool,
                                               const ResourceRequest& request, const ControlHandle& control);

// The pool's counters now.
ResourceUsage resource_usage(const ResourcePool& pool);

}  // namespace thandrosil
