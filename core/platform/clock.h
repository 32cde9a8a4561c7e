// Clocks: the monotonic clock for durations and the wall clock in Unix
// milliseconds and calendar form. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace thandrosil::platform {

using MonotonicClock = std::chrono::steady_clock;

// The wall clock as Unix milliseconds (UTC), truncated below one millisecond.
std::int64_t wall_clock_ms();

// The local date and time now in strftime form (the archive stamp "%Y%m%d-%H%M%S").
std::string format_local_now(const char* format);

}  // namespace thandrosil::platform
