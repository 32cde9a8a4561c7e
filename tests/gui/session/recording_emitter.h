// An emitter that keeps what the session sends, for the tests to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gui/session/emitter.h"
#include "tests/support/wait.h"

namespace thandrosil::testing {

struct EmittedEvent {
  std::string name;
  std::string payload;
};

class RecordingEmitter final : public Emitter {
 public:
  void emit(std::string_view name, std::string_view json_payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(EmittedEvent{std::string(name), std::string(json_payload)});
    }
    changed_.notify_all();
  }

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::size_t count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const EmittedEvent& event : events_) n += event.name == name ? 1 : 0;
    return n;
  }

  // Waits until `name` was emitted at least `times` times; false at the deadline.
  bool wait_for(std::string_view name, std::size_t times = 1, std::chrono::milliseconds timeout = kPatience) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const EmittedEvent& event : events_) n += event.name == name ? 1 : 0;
      return n >= times;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<EmittedEvent> events_;  // guarded by mutex_
};

}  // namespace thandrosil::testing
