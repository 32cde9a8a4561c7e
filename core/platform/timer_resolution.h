// The system timer period of 1 ms that short time controls need, held for the
// life of a program's main routine.
//
// On Windows the period is raised with the multimedia timer and must be
// released exactly once, and only when it was granted. Linux timers already
// run at a fine resolution, so there raising is a no-op that always succeeds;
// the guard keeps the pairing of raise and release all the same. Call from the
// main routine only.
#pragma once

#include <functional>

namespace thandrosil::platform {

// The period the program asks for, in milliseconds.
inline constexpr int kTimerPeriodMs = 1;

// Asks for the 1 ms period; true when it was granted (always on Linux).
bool raise_timer_resolution();
// Gives a granted period back. Requires: a raise returned true.
void release_timer_resolution();

// Raises the period at construction and releases it at destruction (also
// while unwinding) only when it was granted. A refusal writes "warning: could
// not raise timer resolution to 1 ms; short time controls may be measured
// coarsely" and a line break to standard error, once; the program goes on.
class TimerResolutionGuard {
 public:
  TimerResolutionGuard() : TimerResolutionGuard(raise_timer_resolution, release_timer_resolution) {}
  // With other raise and release steps (tests stand in for a refusing system).
  TimerResolutionGuard(const std::function<bool()>& raise, std::function<void()> release);
  ~TimerResolutionGuard();
  TimerResolutionGuard(const TimerResolutionGuard&) = delete;
  TimerResolutionGuard& operator=(const TimerResolutionGuard&) = delete;

  bool granted() const { return granted_; }

 private:
  std::function<void()> release_;
  bool granted_ = false;
};

}  // namespace thandrosil::platform
