// doc/configuration.md against the configuration code: every worked example
// reads and validates, every key the configuration has is in a table of the
// note, and its pairings file lists the games it says, so the note cannot
// drift from the code unseen.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/config_json.h"
#include "core/config/config_text.h"
#include "core/config/engine_config.h"
#include "core/pairing/pairings_file.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace thandrosil {
namespace {

std::string configuration_note() { return testing::read_file(testing::source_file("doc/configuration.md")); }

// The bodies of the note's blocks fenced as ```{language}, in order.
std::vector<std::string> fenced_blocks(const std::string& note, std::string_view language) {
  std::vector<std::string> blocks;
  const std::string open = "```" + std::string(language) + "\n";
  std::size_t at = 0;
  while ((at = note.find(open, at)) != std::string::npos) {
    const std::size_t body = at + open.size();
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
  const std::vector<std::string> blocks = fenced_blocks(configuration_note(), "toml");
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

// The note's pairings file, read as the scheduled format reads it (without a
// suite, so its opening number is passed over): the games the note names.
TEST(ConfigurationDocTest, ThePairingsFileExampleListsTheGamesTheNoteNames) {
  const std::vector<std::string> blocks = fenced_blocks(configuration_note(), "pairings");
  ASSERT_EQ(blocks.size(), 1u) << "the note has one pairings file";
  testing::TempFolder folder;
  const std::filesystem::path path = folder / "pairings.txt";
  testing::write_file(path, blocks[0]);
  SchedulerState state = new_scheduler_state(TournamentConfig{}, {"Alpha", "Beta", "Gamma"});
  state.format = FormatKind::Scheduled;
  state.pairings_file = path.string();
  Result<std::vector<ScheduledGame>> games = schedule_pairings_file(state);
  ASSERT_TRUE(games.has_value()) << games.error().to_string();
  std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> listed;
  for (const ScheduledGame& game : *games) listed.emplace_back(game.round, game.white, game.black);
  // Round 1: Alpha-Beta, Gamma-Alpha; round 2: Beta-Gamma.
  EXPECT_EQ(listed,
            (std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>>{{1, 0, 1}, {1, 2, 0}, {2, 1, 2}}));
}

}  // namespace
}  // namespace thandrosil
