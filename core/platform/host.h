// Facts about the host, as the operating system reports them. Safe from any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/base/error.h"

namespace thandrosil::platform {

// Logical processors online; 0 when the system will not say.
std::uint64_t logical_cpu_count();
// The most files this process may hold open at once (its soft limit);
// nothing when the system sets no limit or will not say.
std::optional<std::uint64_t> open_file_limit();
// Total physical memory in bytes; nothing when the query fails.
std::optional<std::uint64_t> physical_memory_bytes();
// The processor's description ("model name" in /proc/cpuinfo), raw; nothing
// when it cannot be read.
std::optional<std::string> cpu_model_text();
// The logical CPUs the calling thread may run on (its affinity mask, which a
// new thread inherits from the process), ascending; the OS error when the mask
// cannot be read.
tl::expected<std::vector<std::uint64_t>, IoError> affinity_cpus();
// The value of the first "model name" line of a /proc/cpuinfo text.
std::optional<std::string> cpuinfo_model_name(std::string_view cpuinfo);

}  // namespace thandrosil::platform
