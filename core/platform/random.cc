#include "core/platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace thandrosil::platform {

tl::expected<void, IoError> fill_random(std::span<std::byte> out) {
  // A large request may come back short, or be interrupted by a signal.
  while (!out.empty()) {
    ssize_t got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(IoError::from_errno(errno));
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return {};
}

}  // namespace thandrosil::platform
