// Helpers shared by the configuration tests: the checked-in data files and
// loading a TOML document that is expected to read.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/config/config_text.h"

namespace thandrosil::testing_config {

// The bytes of tests/config/data/<name>; a missing file fails the test and gives "".
inline std::string data_file(const std::string& name) {
  std::ifstream in(std::string(THANDROSIL_SOURCE_DIR) + "/tests/config/data/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The record a TOML document reads as; a refused document fails the test and
// gives the default record.
inline TournamentConfig load(const std::string& document) {
  auto config = load_config_text(document);
  EXPECT_TRUE(config) << config.error().to_string();
  return config ? *config : TournamentConfig{};
}

}  // namespace thandrosil::testing_config
