/*
 * Reads the system clock as a millisecond count or as formatted local time.
 */
#include "core/platform/clock.h"

#include <time.h>

namespace thandrosil::platform {

std::int64_t wall_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_local_now(const char* format) {
  time_t now = ::time(nullptr);
  struct tm local{};
  ::localtime_r(&now, &local);
  char buffer[128];
  std::size_t n = ::strftime(buffer, sizeof buffer, format, &local);
  // strftime returns 0 when the result does not fit the buffer, so an overlong text comes back
  // empty.
  return std::string(buffer, n);
}

}  // namespace thandrosil::platform
