#include "core/events/control.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "core/base/fiber_wait.h"
#include "core/base/poison_mutex.h"

namespace thandrosil {

namespace {

// Heterogeneous lookup by name without building a string per lookup.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct ControlMaps {
  std::unordered_map<std::uint64_t, VoidRequest> voided;
  std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> withdrawn;
  std::optional<std::vector<std::string>> participants;  // unset: every name is taken
};

}  // namespace

struct ControlHandle::State {
  // The pause cell. Nothing that can fail runs under this lock, so it cannot
  // be poisoned; a plain mutex serves, held only for a look or a change (the
  // waits let go of it), and the waits are those of threads and fibers alike.
  std::mutex pause_mutex;
  WaitCondition pause_changed;
  bool paused = false;  // guarded by pause_mutex

  std::atomic<bool> stop{false};
  PoisonMutex<std::optional<StopCause>> stop_cause{"stop cause"};
  PoisonMutex<ControlMaps> maps{"control lock"};
};

ControlHandle::ControlHandle() : state_(std::make_shared<State>()) {}

void ControlHandle::request_stop(StopCause cause) const {
  {
    auto stored = state_->stop_cause.lock_or_throw();
    if (!stored->has_value() || cause == StopCause::PersistenceFailure) *stored = cause;
  }
  // The flag is set before the pause lock is taken, so a waiter either sees it
  // before waiting or is woken by the resume below.
  state_->stop.store(true);
  resume_dispatch();
}

std::optional<StopCause> ControlHandle::read_stop_cause() const { return *state_->stop_cause.lock_or_throw(); }

bool ControlHandle::stop_requested() const { return state_->stop.load(); }

void ControlHandle::pause_dispatch() const {
  std::lock_guard lock(state_->pause_mutex);
  state_->paused = true;
}

void ControlHandle::resume_dispatch() const {
  {
    std::lock_guard lock(state_->pause_mutex);
    state_->paused = false;
  }
  state_->pause_changed.notify_all();
}

bool ControlHandle::is_paused() const {
  std::lock_guard lock(state_->pause_mutex);
  return state_->paused;
}

void ControlHandle::wait_while_paused() const {
  std::unique_lock lock(state_->pause_mutex);
  state_->pause_changed.wait(lock, [this] { return !state_->paused || state_->stop.load(); });
}

bool ControlHandle::wait_for_stop(std::chrono::milliseconds duration) const {
  std::unique_lock lock(state_->pause_mutex);
  // A stop wakes the waiters of the pause cell (request_stop resumes dispatch).
  return state_->pause_changed.wait_for(lock, duration, [this] { return state_->stop.load(); });
}

void ControlHandle::mark_game_void(std::uint64_t game, VoidRequest request) const {
  state_->maps.lock_or_throw()->voided.insert_or_assign(game, std::move(request));
}

std::optional<VoidRequest> ControlHandle::peek_void_request(std::uint64_t game) const {
  auto maps = state_->maps.lock_or_throw();
  auto it = maps->voided.find(game);
  if (it == maps->voided.end()) return std::nullopt;
  return it->second;
}

std::optional<VoidRequest> ControlHandle::take_void_request(std::uint64_t game) const {
  auto maps = state_->maps.lock_or_throw();
  auto node = maps->voided.extract(game);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

void ControlHandle::set_participants(std::vector<std::string> names) const {
  state_->maps.lock_or_throw()->participants = std::move(names);
}

bool ControlHandle::is_participant(std::string_view name) const {
  auto maps = state_->maps.lock_or_throw();
  if (!maps->participants) return true;
  return std::find(maps->participants->begin(), maps->participants->end(), name) != maps->participants->end();
}

void ControlHandle::withdraw_participant(std::string_view name, std::string_view reason) const {
  auto maps = state_->maps.lock_or_throw();
  auto it = maps->withdrawn.find(name);
  if (it != maps->withdrawn.end()) {
    it->second = std::string(reason);
  } else {
    maps->withdrawn.emplace(std::string(name), std::string(reason));
  }
}

bool ControlHandle::withdraw_participant_once(std::string_view name, std::string_view reason) const {
  auto maps = state_->maps.lock_or_throw();
  if (maps->withdrawn.find(name) != maps->withdrawn.end()) return false;
  maps->withdrawn.emplace(std::string(name), std::string(reason));
  return true;
}

std::optional<std::string> ControlHandle::withdrawal_reason(std::string_view name) const {
  auto maps = state_->maps.lock_or_throw();
  auto it = maps->withdrawn.find(name);
  if (it == maps->withdrawn.end()) return std::nullopt;
  return it->second;
}

}  // namespace thandrosil
