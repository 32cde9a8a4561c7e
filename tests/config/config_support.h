// Helpers shared by the configuration tests: the checked-in data files and
// loading a TOML document that is expected to read.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/config/config_text.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace thandrosil::testing_config {

// The bytes of tests/config/data/<name>; a missing file fails the test and gives "".
inline std::string data_file(const std::string& name) {
  const auto path = testing::source_file("tests/config/data/" + name);
  EXPECT_TRUE(std::filesystem::exists(path)) << name;
  return testing::read_file(path);
}

// The record a TOML document reads as; a refused document fails the test and
// gives the default record.
inline TournamentConfig load(const std::string& document) {
  auto config = load_config_text(document);
  EXPECT_TRUE(config) << config.error().to_string();
  return config ? *config : TournamentConfig{};
}

}  // namespace thandrosil::testing_config
