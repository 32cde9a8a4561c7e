// How the tests wait.
//
// The rule: tests wait for what they expect, never for a time. A test waits
// for the line, the exit, the file or the state it expects, under a deadline
// only a hang reaches; a check that something does NOT happen watches a short
// quiet period, and only after everything expected has arrived. A pass never
// depends on how fast a loaded machine was: the sanitizer build runs on two
// busy cores, and a program start there can take seconds. Deadlines of our own
// code are tested with fakes whose delays are far from the limits (a stall of
// seconds against a deadline of a fraction); speed belongs in bench/.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace thandrosil::testing {

// The deadline of every wait for something expected: only a hang reaches it.
inline constexpr std::chrono::seconds kPatience{60};

// The same in milliseconds, for settings that take a count (an engine's
// start timeout, a move budget the engine is never meant to reach).
inline constexpr std::uint64_t kPatienceMs = 60000;

// How long a check that something does not happen watches, once everything
// expected has arrived.
inline constexpr std::chrono::milliseconds kQuietPeriod{300};

// Polls `done` until it holds or `timeout` passes; returns whether it held.
template <typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace thandrosil::testing
