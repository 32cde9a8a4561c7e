#include "core/config/config_json_writer.h"

#include <string>

#include <gtest/gtest.h>

namespace thandrosil::config_text {
namespace {

// Floating point in the JSON form is spelled as in every JSON text of ours:
// the shortest digits that read back as the same value.
TEST(ConfigJsonWriterTest, FloatingPointIsTheShortestSpellingThatReadsBack) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123456789012345.6, "123456789012345.6"},
      {1e-4, "0.0001"},
      {1e-5, "0.00001"},
      {0.00012345, "0.00012345"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {1e23, "1e23"},
      {11947.084106445312, "11947.084106445312"},
  };
  for (const Case& c : cases) EXPECT_EQ(config_json_text(json::Value::floating(c.value)), c.text) << c.text;
}

}  // namespace
}  // namespace thandrosil::config_text
