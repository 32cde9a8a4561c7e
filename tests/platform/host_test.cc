/*
 * Checks what is read from the host: the processor model, the processor count, the memory size and
 * the processors this process may run on. The model parser gets fixed text, while the others run
 * on the real machine and are held to loose bounds or to the kernel's own status file.
 */
#include "core/platform/host.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace thandrosil::platform {
namespace {

TEST(Host, ModelNameIsTheFirstModelLineOfCpuinfo) {
  // The `model` line must not be mistaken for `model name`, and the second processor's name is
  // ignored. Both spaces after the colon are kept, so trimming is left to the caller.
  EXPECT_EQ(cpuinfo_model_name("processor\t: 0\nvendor_id\t: X\nmodel\t\t: 85\nmodel name\t:  Some CPU @ 2.0GHz\n"
                               "processor\t: 1\nmodel name\t: Other\n"),
            "  Some CPU @ 2.0GHz");
  EXPECT_EQ(cpuinfo_model_name("processor\t: 0\nmodel\t\t: 85\n"), std::nullopt);
  EXPECT_EQ(cpuinfo_model_name(""), std::nullopt);
}

TEST(Host, TheSystemReportsProcessorsAndMemory) {
  EXPECT_GE(logical_cpu_count(), 1u);
  ASSERT_TRUE(physical_memory_bytes());
  EXPECT_GT(*physical_memory_bytes(), 1u << 20);
}

// The kernel's own account of the mask: "Cpus_allowed_list:\t2-5,7".
std::vector<std::uint64_t> cpus_allowed_list() {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::vector<std::uint64_t> cpus;
  while (std::getline(status, line)) {
    // Searching back from position 0 only matches at the start of the line. The colon keeps out
    // the `Cpus_allowed` line, which holds a hex mask.
    if (line.rfind("Cpus_allowed_list:", 0) != 0) continue;
    std::istringstream ranges(line.substr(line.find(':') + 1));
    std::string range;
    while (std::getline(ranges, range, ',')) {
      // A lone number has no dash, and then `substr(0, npos)` takes all of it. "2-5,7" thus gives
      // 2, 3, 4, 5 and 7. The tab before the first number is skipped by `stoull`.
      std::size_t dash = range.find('-');
      std::uint64_t first = std::stoull(range.substr(0, dash));
      std::uint64_t last = dash == std::string::npos ? first : std::stoull(range.substr(dash + 1));
      for (std::uint64_t cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
    }
  }
  return cpus;
}

TEST(Host, AffinityCpusAreTheProcessMaskAscending) {
  auto cpus = affinity_cpus();
  ASSERT_TRUE(cpus) << cpus.error().text();
  // Without this, two empty lists would pass as equal below.
  EXPECT_FALSE(cpus->empty());
  EXPECT_EQ(*cpus, cpus_allowed_list());
}

}  // namespace
}  // namespace thandrosil::platform
