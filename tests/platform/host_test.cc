#include "core/platform/host.h"

#include <gtest/gtest.h>

namespace thandrosil::platform {
namespace {

TEST(Host, ModelNameIsTheFirstModelLineOfCpuinfo) {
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

}  // namespace
}  // namespace thandrosil::platform
