// The demonstration match started through the command table, as the
// interface starts it: its events reach the application handle in sequence,
// then the end of the run, and the finished run answers the queries, the
// output-folder state and a read-only open.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/session/emitter.h"
#include "tests/gui/commands/command_support.h"

namespace thandrosil::testing {
namespace {

constexpr std::chrono::minutes kRunPatience{4};

// The value of `key` in a compact JSON object's text.
std::optional<json::Value> member_of(std::string_view object_text, std::string_view key) {
  auto value = json::parse(object_text);
  if (!value || value->kind() != json::Value::Kind::Object) return std::nullopt;
  for (const json::Member& member : value->as_object()) {
    if (member.key == key) return member.value;
  }
  return std::nullopt;
}

class DemoRunTest : public CommandTest {};

TEST_F(DemoRunTest, TheDemoPlaysThroughTheTableAndEndsOnce) {
  // 1. The demonstration setup, as the setup screen asks for it.
  const std::string demo = answer_of("demo_setup");
  ASSERT_EQ(member_of(demo, "available"), json::Value::boolean(true)) << demo;
  std::string cfg;
  json::write_value(cfg, member_of(demo, "config").value());

  // 2. Started as a task; the answer is the run folder under the home's Documents.
  const std::string folder_answer = answer_of("start_tournament", fmt::format(R"({{"cfg":{}}})", cfg));
  auto folder_value = json::parse(folder_answer);
  ASSERT_TRUE(folder_value && folder_value->kind() == json::Value::Kind::String) << folder_answer;
  const std::filesystem::path folder = folder_value->as_string();
  EXPECT_EQ(folder.parent_path(), documents_root());
  EXPECT_EQ(answer_of("start_tournament", fmt::format(R"({{"cfg":{}}})", cfg)),
            "error: a tournament is already running");

  // 3. The end of the run, once, after every event.
  ASSERT_TRUE(app_->wait_for(kRunFinishedName, 1, kRunPatience));
  ASSERT_TRUE(wait_until([this] { return app_.use_count() <= 2; }, kRunPatience));
  const std::vector<AppEvent> events = app_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, kRunFinishedName);
  EXPECT_EQ(events.back().payload, "");
  std::uint64_t next_seq = 0;
  std::size_t games_ended = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].name, kRunEventName) << i;
    const auto seq = member_of(events[i].payload, "seq");
    ASSERT_TRUE(seq && seq->kind() == json::Value::Kind::Unsigned) << events[i].payload;
    EXPECT_EQ(seq->as_unsigned(), next_seq++) << events[i].payload;
    games_ended += member_of(events[i].payload, "type") == json::Value::string("game_ended") ? 1 : 0;
  }
  EXPECT_EQ(games_ended, 4u);
  EXPECT_EQ(member_of(events[events.size() - 2].payload, "type"), json::Value::string("tournament_finished"));

  // 4. The finished run as the queries see it.
  const std::string snapshot = answer_of("snapshot");
  EXPECT_EQ(member_of(snapshot, "running"), json::Value::boolean(false)) << snapshot;
  EXPECT_EQ(member_of(snapshot, "completed"), json::Value::unsigned_integer(4)) << snapshot;
  EXPECT_EQ(member_of(answer_of("completed_games", R"({"filters":{}})"), "total"), json::Value::unsigned_integer(4));
  EXPECT_EQ(answer_of("stop"), "error: no tournament is running");
  const std::string folder_cfg = fmt::format(R"({{"cfg":{{"output":{{"dir":"{}"}}}}}})", folder.string());
  EXPECT_EQ(answer_of("output_status", folder_cfg), R"("finished")");
  EXPECT_NE(answer_of("lifecycle_overview").find(fmt::format(R"("run_dir":"{}")", folder.string())), std::string::npos);

  // 5. A finished run cannot be resumed, and opens read-only.
  const std::string dir_args = fmt::format(R"({{"dir":"{}"}})", folder.string());
  EXPECT_EQ(answer_of("resume_tournament", dir_args), "error: this tournament already finished; nothing to resume");
  const std::string opened = answer_of("open_tournament", dir_args);
  EXPECT_EQ(opened.rfind(R"({"completed":4,"config":{)", 0), 0u) << opened;
  EXPECT_EQ(member_of(opened, "status"), json::Value::string("finished"));
  EXPECT_EQ(app_->events().size(), events.size()) << "an open emits nothing";
}

}  // namespace
}  // namespace thandrosil::testing
