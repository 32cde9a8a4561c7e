// Where the pairing tests find the real outside pairing program.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace thandrosil::pairing_testing {

// The program from the environment's BBPPAIRINGS, else from the shared tools
// beside the project; empty when neither exists.
inline std::string real_bbp_program() {
  if (const char* set = std::getenv("BBPPAIRINGS"); set && *set) return set;
  const std::filesystem::path shared = THANDROSIL_SOURCE_DIR "/../shared/tools/bbpPairings/bbpPairings";
  return std::filesystem::exists(shared) ? shared.string() : std::string();
}

}  // namespace thandrosil::pairing_testing

// Declares `program` as the real program's path, or skips the test.
#define REQUIRE_REAL_BBP(program)                                                                         \
  const std::string program = ::thandrosil::pairing_testing::real_bbp_program();                          \
  if (program.empty()) {                                                                                  \
    GTEST_SKIP() << "bbpPairings not found: set BBPPAIRINGS or place it in ../shared/tools/bbpPairings/"; \
  }
