/*
 * Pairs one raise with at most one release, made only if the raise returned true; the default
 * steps here do nothing, so a default guard prints no warning.
 */
#include "core/platform/timer_resolution.h"

#include <fmt/format.h>

#include <utility>

#include "core/platform/files.h"

namespace thandrosil::platform {

bool raise_timer_resolution() { return true; }

void release_timer_resolution() {}

TimerResolutionGuard::TimerResolutionGuard(const std::function<bool()>& raise, std::function<void()> release)
    : release_(std::move(release)), granted_(raise()) {
  if (!granted_) {
    write_standard_error(fmt::format(
        "warning: could not raise timer resolution to {} ms; short time controls may be measured coarsely\n",
        kTimerPeriodMs));
  }
}

TimerResolutionGuard::~TimerResolutionGuard() {
  // An empty release function is skipped.
  if (granted_ && release_) release_();
}

}  // namespace thandrosil::platform
