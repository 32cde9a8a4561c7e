// The system's random source: bytes from the kernel's generator, for the
// secrets a program makes (a session's token). Safe from any thread.
#pragma once

#include <cstddef>
#include <span>

#include <tl/expected.hpp>

#include "core/base/error.h"

namespace thandrosil::platform {

// Fills `out` with random bytes (getrandom), waiting while the generator is
// not yet seeded early in a boot. Errors: the OS error of the call.
tl::expected<void, IoError> fill_random(std::span<std::byte> out);

}  // namespace thandrosil::platform
