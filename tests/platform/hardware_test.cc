/*
 * Checks the hardware profile: how raw facts are cleaned, how they become a fingerprint, and how a
 * profile is written to JSON and read back. Fixed inputs pin exact fingerprints, while the capture
 * from the running machine is checked only for its shape and for giving the same result twice.
 */
#include "core/platform/hardware.h"

#include <gtest/gtest.h>

namespace thandrosil {
namespace {

TEST(HardwareProfile, FingerprintsMatchThePublishedVectors) {
  // These strings pin the hashed input as well as the hash: a change to the field order, the
  // separators or the handling of unknown facts would alter them.
  EXPECT_EQ(hardware_fingerprint("windows", "x86_64", 8, std::nullopt, std::nullopt), "hw-v1-37a3d665cf83119c");
  EXPECT_EQ(hardware_fingerprint("windows", "x86_64", 16, 16384, std::nullopt), "hw-v1-082f79f9a5cc9cf5");
}

TEST(HardwareProfile, FactsAreNormalisedBeforeHashing) {
  // A count of 0 is raised to 1, and runs of blanks and tabs shrink to one space with the ends
  // trimmed. Memory is kept in whole MiB: 17179869184 / 1048576 = 16384.
  HardwareProfile a = make_hardware_profile("linux", "x86_64", 0, 17179869184ULL, "  Some   CPU\t@ 3GHz ");
  EXPECT_EQ(a.logical_cpus, 1u);
  EXPECT_EQ(a.physical_memory_mb, 16384u);
  EXPECT_EQ(a.cpu_model, "Some CPU @ 3GHz");
  // One byte less rounds down to 16383, not to the nearest MiB.
  EXPECT_EQ(make_hardware_profile("linux", "x86_64", 1, 17179869183ULL, std::nullopt).physical_memory_mb, 16383u);

  // A no-break space counts as a blank too. The equal fingerprint also shows that hashing uses the
  // cleaned values, since `a` was given 0 processors and this one 1.
  HardwareProfile spaced = make_hardware_profile("linux", "x86_64", 1, 17179869184ULL, "Some CPU @\u00a03GHz");
  EXPECT_EQ(spaced.fingerprint, a.fingerprint);
  // One MiB more gives 16385, the smallest step in memory sure to change the fingerprint.
  HardwareProfile more_memory =
      make_hardware_profile("linux", "x86_64", 1, 17179869184ULL + (1 << 20), "Some CPU @ 3GHz");
  EXPECT_NE(more_memory.fingerprint, a.fingerprint);

  // A blank model is the same as none, so the result is the first fixed vector above.
  HardwareProfile blank = make_hardware_profile("windows", "x86_64", 8, std::nullopt, "   ");
  EXPECT_EQ(blank.cpu_model, std::nullopt);
  EXPECT_EQ(blank.fingerprint, "hw-v1-37a3d665cf83119c");
  // The byte 0xff cannot occur in UTF-8, and such a model name is dropped whole, not repaired.
  EXPECT_EQ(make_hardware_profile("linux", "x86_64", 8, std::nullopt, "bad \xff").cpu_model, std::nullopt);
}

TEST(HardwareProfile, CaptureIsStableAndWellFormed) {
  HardwareProfile first = capture_run_environment();
  HardwareProfile second = capture_run_environment();
  // Equality covers the whole profile, so a fact that varies between calls, such as free memory,
  // could not be part of it.
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.os, "linux");
  EXPECT_EQ(first.arch, "x86_64");
  EXPECT_GE(first.logical_cpus, 1u);
  // The prefix `hw-v1-` takes 6 characters and the hash 16 lowercase hex digits.
  ASSERT_EQ(first.fingerprint.size(), 22u);
  EXPECT_EQ(first.fingerprint.substr(0, 6), "hw-v1-");
  EXPECT_EQ(first.fingerprint.find_first_not_of("0123456789abcdef", 6), std::string::npos);
}

TEST(HardwareProfile, JsonLeavesOutWhatIsUnknown) {
  HardwareProfile bare = make_hardware_profile("linux", "x86_64", 4, std::nullopt, std::nullopt);
  std::string out;
  serialize_hardware_profile(bare, out);
  // Unknown facts leave no key at all, and the order of the keys is fixed.
  EXPECT_EQ(out, R"({"os":"linux","arch":"x86_64","logical_cpus":4,"fingerprint":")" + bare.fingerprint + "\"}");
  EXPECT_EQ(*read_hardware_profile(*json::parse(out)), bare);
  // 1 << 33 bytes are 8192 MiB.
  HardwareProfile full = make_hardware_profile("linux", "x86_64", 4, 1ULL << 33, "M");
  out.clear();
  serialize_hardware_profile(full, out);
  EXPECT_EQ(
      out,
      R"({"os":"linux","arch":"x86_64","logical_cpus":4,"physical_memory_mb":8192,"cpu_model":"M","fingerprint":")" +
          full.fingerprint + "\"}");
  EXPECT_EQ(*read_hardware_profile(*json::parse(out)), full);
  // The reader also takes an explicit null as unknown, though the writer does not produce one.
  EXPECT_EQ(
      *read_hardware_profile(*json::parse(
          R"({"os":"linux","arch":"x86_64","logical_cpus":4,"physical_memory_mb":null,"cpu_model":null,"fingerprint":")" +
          bare.fingerprint + "\"}")),
      bare);
  // The fingerprint is missing here as well, but the bad count is what gets reported.
  EXPECT_EQ(read_hardware_profile(*json::parse(R"({"os":"l","arch":"a","logical_cpus":-1})")).error(),
            "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(read_hardware_profile(*json::parse(R"({"os":"l","arch":"a","logical_cpus":1})")).error(),
            "missing field `fingerprint`");
}

}  // namespace
}  // namespace thandrosil
