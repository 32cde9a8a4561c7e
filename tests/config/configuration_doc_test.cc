// doc/configuration.md against the configuration code: every worked example
// reads and validates, and every key the configuration has is in a table of
// the note, so the note cannot drift from the code unseen.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config_json.h"
#include "core/config/config_text.h"
#include "core/config/engine_config.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace thandrosil {
namespace {

std::string configuration_note() { return testing::read_file(testing::source_file("doc/configuration.md")); }

// The bodies of the note's ```toml blocks, in order.
std::vector<std::string> toml_blocks(const std::string& note) {
  std::vector<std::string> blocks;
  constexpr std::string_view kOpen = "```toml\n";
  std::size_t at = 0;
  while ((at = note.find(kOpen, at)) != std::string::npos) {
    const std::size_t body = at + kOpen.size();
    const std::size_t close = note.find("\n```", body);
    if (close == std::string::npos) break;
    blocks.push_back(note.substr(body, close - body + 1));
    at = close + 4;
  }
  return blocks;
}

// Every key name of a configuration's JSON form, sections and entries included.
void collect_keys(const json::Value& value, std::set<std::string>& keys) {
  if (value.kind() == json::ValueKind::Array) {
    for (const json::Value& item : value.as_array()) collect_keys(item, keys);
  } else if (value.kind() == json::ValueKind::Object) {
    for (const json::Member& member : value.as_object()) {
      keys.insert(member.key);
      collect_keys(member.value, keys);
    }
  }
}

TEST(ConfigurationDocTest, EveryExampleReadsAndValidates) {
  const std::vector<std::string> blocks = toml_blocks(configuration_note());
  ASSERT_EQ(blocks.size(), 3u) << "the note has three worked examples";
  for (const std::string& block : blocks) {
    SCOPED_TRACE(block);
    Result<TournamentConfig> config = load_config_text(block);
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    Result<std::vector<ResolvedEngine>> engines = validate_engine_config(*config);
    EXPECT_TRUE(engines.has_value()) << engines.error().to_string();
  }
}

TEST(ConfigurationDocTest, EveryKeyHasARowInTheNote) {
  // Every optional section and one entry of each list, so the JSON form,
  // which writes every key, names them all.
  TournamentConfig config;
  config.engine.emplace_back();
  config.kibitzer.emplace_back();
  config.player.emplace_back();
  config.each.emplace();
  config.openings.emplace();
  config.draw.emplace();
  config.resign.emplace();
  config.tb.emplace();
  config.sprt.emplace();
  config.tie_breaks.emplace();
  Result<json::Value> form = serialize_config_json_value(config);
  ASSERT_TRUE(form.has_value()) << form.error().to_string();
  std::set<std::string> keys;
  collect_keys(*form, keys);
  ASSERT_GT(keys.size(), 50u);  // the walk reached the sections
  const std::string note = configuration_note();
  for (const std::string& key : keys) EXPECT_NE(note.find("| `" + key + "` |"), std::string::npos) << key;
}

}  // namespace
}  // namespace thandrosil
