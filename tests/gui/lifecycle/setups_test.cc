/*
 * Drives the calls that change named setups, the draft, preferences and recent files through a
 * real store in a temporary folder, and judges them mainly by parsing the file they leave behind
 * rather than by the copy in memory. The fixture loads a store before each test; seed() puts a
 * chosen document on disk and loads it again, which lets a test start from another version or from
 * duplicate names that a put would have merged. The file name test needs no store, and the
 * notification test looks at what a recording callback received.
 */
#include "gui/lifecycle/setups.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/lifecycle/names.h"
#include "gui/lifecycle/reader.h"
#include "support/files.h"

namespace thandrosil::lifecycle {
namespace {

using testing::read_file;
using testing::TempFolder;

JsonValue number(std::uint64_t n) { return JsonValue(json::Value::unsigned_integer(n)); }

class Setups : public ::testing::Test {
 protected:
  void SetUp() override { reload(); }

  // Replaces the store, and with it everything the earlier one held in memory. The ASSERT leaves
  // only this function: when it fails under SetUp, googletest skips the test body, but a later
  // caller would go on with the old store.
  void reload() {
    auto loaded = load_lifecycle_store(temp_.path(), temp_.path() / "Tournaments");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    store_ = std::move(*loaded);
  }

  // Starts over from a stored document (which may hold any version).
  void seed(const LifecycleData& data) {
    // Writes straight to the file, behind the back of the loaded store, so the reload is needed to
    // make memory agree with disk. The path comes from the store that is about to be replaced.
    ASSERT_TRUE(save_lifecycle_store(store_->path(), data).has_value());
    reload();
  }

  // What lifecycle.json holds now.
  LifecycleData on_disk() const {
    // A document that does not parse counts as a test failure, and the defaults returned in its
    // place let the caller run on without touching an empty result.
    auto data = parse_lifecycle_data(read_file(store_->path()));
    EXPECT_TRUE(data.has_value()) << data.error();
    return data ? *data : LifecycleData{};
  }

  // Saves each name as a preset with its position as value; the names as listed after.
  std::vector<std::string> save_presets(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(put_named_setup(*store_, "preset", names[i], number(i)).has_value()) << names[i];
    }
    std::vector<std::string> listed;
    for (const NamedValue& preset : on_disk().presets) listed.push_back(preset.name);
    return listed;
  }

  // Declared before store_ so that it is destroyed after it: the folder outlives the store that
  // works in it.
  TempFolder temp_;
  std::unique_ptr<LifecycleStore> store_;
};

TEST_F(Setups, NamesAreTrimmedAndReplacedIgnoringAsciiCase) {
  struct Case {
    std::string_view what;
    std::vector<std::string> saved;
    std::vector<std::string> listed;
  };
  // Two kinds of folding meet here. Matching folds ASCII letters only, so blitz and BLITZ are one
  // entry but an accented capital and its small form are two. Ordering compares full lower-case
  // forms: ABd sorts as abd, after abc. The accented pair has equal lower-case forms, and its two
  // rows show that such ties stay in the order of saving. The last row splits its literal because
  // a b right after the hex escape would be read as another hex digit.
  const Case cases[] = {
      {"spaces around", {"  Blitz  "}, {"Blitz"}},
      {"Unicode white space around", {"\xC2\xA0\t\xE3\x80\x80Rapid\xE2\x80\xA8\n"}, {"Rapid"}},
      {"white space inside stays", {" a  b "}, {"a  b"}},
      {"same name in capitals", {"blitz", "BLITZ"}, {"BLITZ"}},
      {"accented capital and small are two",
       {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
       {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}},
      {"accented pair, other order",
       {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
       {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"}},
      {"ordered by lower-case form", {"b", "C", "a"}, {"a", "b", "C"}},
      {"a prefix first", {"abc", "ab", "ABd"}, {"ab", "abc", "ABd"}},
      {"code point order beyond ASCII",
       {"\xCE\xA9mega", "zulu", "\xC3\x84pfel", "Zebra"},
       {"Zebra", "zulu", "\xC3\x84pfel", "\xCE\xA9mega"}},
      // Full lower-casing makes a dotted capital I an i and a combining dot.
      {"full lower-casing",
       {"\xC4\xB0"
        "b",
        "ic"},
       {"ic",
        "\xC4\xB0"
        "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the list through the store, so that the names of one case cannot replace or reorder
    // those of the next.
    ASSERT_TRUE(store_->change([](LifecycleData& d) { d.presets.clear(); }).has_value());
    EXPECT_EQ(save_presets(c.saved), c.listed);
  }
}

TEST_F(Setups, ReplacingANameGivesItANewValueAndTime) {
  // The stored time is 0, so any time above it afterwards proves that the replacement was stamped
  // anew.
  ASSERT_TRUE(store_->change([](LifecycleData& d) { d.presets.push_back({"Blitz", number(1), 0}); }).has_value());
  ASSERT_TRUE(put_named_setup(*store_, "preset", " BLITZ", number(2)).has_value());
  const LifecycleData data = on_disk();
  ASSERT_EQ(data.presets.size(), 1u);
  EXPECT_EQ(data.presets[0].name, "BLITZ");
  EXPECT_EQ(data.presets[0].value, number(2));
  EXPECT_GT(data.presets[0].updated_ms, 0);
}

TEST_F(Setups, KindsAndNamesAreCheckedBeforeAnythingIsSaved) {
  // Kinds are matched exactly: another case, a plural or a leading space is refused, both when
  // putting and when removing.
  for (std::string_view kind : {"Preset", "presets", "engines", " engine", "ENGINE", ""}) {
    EXPECT_EQ(put_named_setup(*store_, kind, "x", number(0)).error(), "kind must be 'preset' or 'engine'") << kind;
    EXPECT_EQ(remove_named_setup(*store_, kind, "x").error(), "kind must be 'preset' or 'engine'") << kind;
  }
  for (std::string_view name : {"", "   ", "\t\n\xE3\x80\x80"}) {
    EXPECT_EQ(put_named_setup(*store_, "engine", name, number(0)).error(), "a name is required");
  }
  // Loading does not create the file, so if it existed here one of the refused calls would have
  // saved it.
  EXPECT_FALSE(std::filesystem::exists(store_->path())) << "nothing was saved";
}

TEST_F(Setups, EngineProfilesAreAListOfTheirOwn) {
  // Within one list these two names would be a single entry; both survive only because the lists
  // are searched separately.
  ASSERT_TRUE(put_named_setup(*store_, "engine", "Same", number(1)).has_value());
  ASSERT_TRUE(put_named_setup(*store_, "preset", "same", number(2)).has_value());
  const LifecycleData data = on_disk();
  ASSERT_EQ(data.engine_profiles.size(), 1u);
  ASSERT_EQ(data.presets.size(), 1u);
  EXPECT_EQ(data.engine_profiles[0].value, number(1));
}

TEST_F(Setups, RemovingComparesTheUntrimmedNameIgnoringAsciiCase) {
  LifecycleData stored;
  // The version works as a marker. seed() stores the 7 as given, while a save through the store
  // writes 1, which reveals a save even when no entry was removed.
  stored.version = 7;
  // Fast and FAST cannot both get in through put_named_setup, which would replace one with the
  // other, so they are planted directly.
  stored.engine_profiles = {{"Fast", number(1), 1}, {"FAST", number(2), 2}, {"\xC3\x89", number(3), 3}};
  seed(stored);
  // The leading space is kept in the comparison, unlike in a put, so this name matches neither
  // Fast nor FAST.
  ASSERT_TRUE(remove_named_setup(*store_, "engine", " fast").has_value());
  EXPECT_EQ(on_disk().engine_profiles.size(), 3u) << "nothing matched, yet the file was saved";
  EXPECT_EQ(on_disk().version, 1u);
  ASSERT_TRUE(remove_named_setup(*store_, "engine", "\xC3\xA9").has_value());
  EXPECT_EQ(on_disk().engine_profiles.size(), 3u) << "only ASCII letters fold";
  // One call removes every match: both spellings go and only the accented name is left.
  ASSERT_TRUE(remove_named_setup(*store_, "engine", "fAsT").has_value());
  const LifecycleData data = on_disk();
  ASSERT_EQ(data.engine_profiles.size(), 1u);
  EXPECT_EQ(data.engine_profiles[0].name, "\xC3\x89");
}

TEST_F(Setups, TheDraftIsReplacedAndDiscarded) {
  ASSERT_TRUE(put_setup_draft(*store_, number(1)).has_value());
  ASSERT_TRUE(put_setup_draft(*store_, JsonValue()).has_value());
  LifecycleData data = on_disk();
  ASSERT_TRUE(data.draft.has_value());
  EXPECT_EQ(data.draft->config, JsonValue()) << "a null configuration is a draft too";
  EXPECT_GT(data.draft->saved_ms, 0);
  // The second round finds no draft to discard and has to succeed all the same.
  for (int twice = 0; twice < 2; ++twice) {
    ASSERT_TRUE(discard_setup_draft(*store_).has_value());
    EXPECT_FALSE(on_disk().draft.has_value());
  }
}

TEST_F(Setups, PreferencesChangeOnlyWhatIsGivenAndAlwaysSave) {
  struct Case {
    std::optional<bool> onboarding;
    std::optional<bool> notifications;
    bool onboarding_after;
    bool notifications_after;
  };
  // The rows build on each other, so their order matters: the third still sees onboarding true
  // from the second, and the fourth turns both values round.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, true},
      {true, std::nullopt, true, true},
      {std::nullopt, false, true, false},
      {false, true, false, true},
  };
  for (const Case& c : cases) {
    // Carries over the values the previous row left and changes only the version. Finding 1 on
    // disk afterwards proves that the call saved, even in the first row, where neither preference
    // is given.
    LifecycleData stored = store_->copy();
    stored.version = 9;
    seed(stored);
    ASSERT_EQ(store_->copy().version, 9u);
    ASSERT_TRUE(apply_lifecycle_preferences(*store_, c.onboarding, c.notifications).has_value());
    const LifecycleData data = on_disk();
    EXPECT_EQ(data.version, 1u);
    EXPECT_EQ(data.onboarding_completed, c.onboarding_after);
    EXPECT_EQ(data.notifications_enabled, c.notifications_after);
  }
}

TEST_F(Setups, RecentFilesKeepTheNewestTenByExactPathText) {
  // Eleven files go into a list of ten, so /c/0.toml, the oldest, drops out.
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(remember_recent_config(*store_, "/c/" + std::to_string(i) + ".toml").has_value());
  }
  std::vector<std::string> paths;
  for (const RecentConfig& r : on_disk().recent_configs) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/c/10.toml", "/c/9.toml", "/c/8.toml", "/c/7.toml", "/c/6.toml",
                                             "/c/5.toml", "/c/4.toml", "/c/3.toml", "/c/2.toml", "/c/1.toml"}));
  // A path already listed moves to the front instead of being added, giving 5, 10, 9, 8, 7, 6, 4,
  // 3, 2, 1. The next path differs in one capital letter, so it enters as a new entry and pushes
  // out /c/1.toml.
  ASSERT_TRUE(remember_recent_config(*store_, "/c/5.toml").has_value());
  ASSERT_TRUE(remember_recent_config(*store_, "/C/5.toml").has_value());
  const LifecycleData data = on_disk();
  ASSERT_EQ(data.recent_configs.size(), 10u);
  EXPECT_EQ(data.recent_configs[0].path, "/C/5.toml") << "paths are compared byte for byte";
  EXPECT_EQ(data.recent_configs[1].path, "/c/5.toml");
  EXPECT_EQ(data.recent_configs[2].path, "/c/10.toml");
  EXPECT_EQ(std::count_if(data.recent_configs.begin(), data.recent_configs.end(),
                          [](const RecentConfig& r) { return r.path == "/c/5.toml"; }),
            1);
  // Not a strict comparison, because calls made within the same millisecond get equal times.
  EXPECT_GE(data.recent_configs[0].last_used_ms, data.recent_configs[2].last_used_ms);
}

TEST(RecentFileNames, AreTheLastComponentOrTheWholePath) {
  // A trailing slash or dot is passed over, so "configs/." gives configs, while a path without a
  // usable last name, such as "/" or "a/..", is shown whole. The byte FF is not valid UTF-8 and
  // turns into the replacement character, EF BF BD.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/home/u/match.toml", "match.toml"},
      {"match.toml", "match.toml"},
      {"configs/", "configs"},
      {"configs/.", "configs"},
      {"/", "/"},
      {"a/..", "a/.."},
      {".", "."},
      {"/tmp/\xFFx.toml", "\xEF\xBF\xBDx.toml"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(shown_file_name(path), name) << path;
}

TEST_F(Setups, NotificationsFollowThePreference) {
  std::vector<std::string> shown;
  // Records the call before deciding whether to fail, so that the list tells a failed attempt from
  // one that was never made.
  Notifier notify = [&](std::string_view title, std::string_view body) -> TextResult<> {
    shown.push_back(std::string(title) + "|" + std::string(body));
    if (body == "fails") return fail_text("no notification service");
    return {};
  };
  ASSERT_TRUE(notify_run_completion(*store_, "Tournament finished", "Cup: 3 game(s), completed.", notify).has_value());
  EXPECT_EQ(notify_run_completion(*store_, "t", "fails", notify).error(), "no notification service");
  ASSERT_TRUE(apply_lifecycle_preferences(*store_, std::nullopt, false).has_value());
  // With the preference off the call succeeds without reaching the callback, which is why "hidden"
  // is absent from the list below.
  ASSERT_TRUE(notify_run_completion(*store_, "t", "hidden", notify).has_value());
  EXPECT_EQ(shown, (std::vector<std::string>{"Tournament finished|Cup: 3 game(s), completed.", "t|fails"}));
}

}  // namespace
}  // namespace thandrosil::lifecycle
