/*
 * Asks the kernel for processor count, limits, memory and affinity, and takes the processor model
 * from /proc/cpuinfo. Each function stands alone and reports failure in its return value; only
 * cpu_model_text builds on another, handing the file's text to cpuinfo_model_name.
 */
#include "core/platform/host.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/platform/files.h"

namespace thandrosil::platform {

std::uint64_t logical_cpu_count() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf reports failure as -1, which becomes 0 here.
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

std::optional<std::uint64_t> open_file_limit() {
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<std::uint64_t> physical_memory_bytes() {
  struct sysinfo info{};
  if (::sysinfo(&info) != 0) return std::nullopt;
  // totalram counts units of mem_unit bytes; widening before the product avoids overflow where
  // long has 32 bits.
  return static_cast<std::uint64_t>(info.totalram) * static_cast<std::uint64_t>(info.mem_unit);
}

tl::expected<std::vector<std::uint64_t>, IoError> affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return tl::unexpected(IoError::from_errno(errno));
  std::vector<std::uint64_t> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(static_cast<std::uint64_t>(cpu));
  }
  return cpus;
}

std::optional<std::string> cpuinfo_model_name(std::string_view cpuinfo) {
  while (!cpuinfo.empty()) {
    std::size_t end = cpuinfo.find('\n');
    std::string_view line = cpuinfo.substr(0, end);
    cpuinfo = end == std::string_view::npos ? std::string_view() : cpuinfo.substr(end + 1);
    // substr clamps, so lines shorter than ten characters are simply skipped.
    if (line.substr(0, 10) != "model name") continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The blank after the colon stays: "model name : X" gives " X". normalize_cpu_model removes it
    // later.
    return std::string(line.substr(colon + 1));
  }
  return std::nullopt;
}

std::optional<std::string> cpu_model_text() {
  auto text = read_file("/proc/cpuinfo");
  if (!text) return std::nullopt;
  return cpuinfo_model_name(*text);
}

}  // namespace thandrosil::platform
