/*
 * Edits the user's saved setups, draft, preferences and recent files, and sends the completion
 * notice if the user allows it. Each edit is a function handed to the store's `change`, whose
 * result goes back to the caller; bad kinds and empty names are turned away before the store is
 * touched. Presets and engine profiles share one path, told apart only by the kind text.
 */
#include "gui/lifecycle/setups.h"

#include <algorithm>
#include <vector>

#include "core/base/path_text.h"
#include "core/base/result.h"
#include "core/platform/clock.h"
#include "gui/lifecycle/names.h"

namespace thandrosil::lifecycle {

namespace {

constexpr std::string_view kBadKind = "kind must be 'preset' or 'engine'";

// The list a kind names; nothing for any other text.
std::vector<NamedValue>* list_of(LifecycleData& data, std::string_view kind) {
  if (kind == "preset") return &data.presets;
  if (kind == "engine") return &data.engine_profiles;
  return nullptr;
}

// Must accept exactly the kinds `list_of` knows: callers dereference that pointer after this check
// alone.
bool is_kind(std::string_view kind) { return kind == "preset" || kind == "engine"; }

void remove_name(std::vector<NamedValue>& list, std::string_view name) {
  std::erase_if(list, [&](const NamedValue& entry) { return same_name(entry.name, name); });
}

}  // namespace

// A clock set before the epoch gives 0, never a negative time.
std::int64_t store_now_ms() { return std::max<std::int64_t>(0, platform::wall_clock_ms()); }

TextResult<> put_named_setup(LifecycleStore& store, std::string_view kind, std::string_view name,
                             const JsonValue& value) {
  if (!is_kind(kind)) return fail_text(std::string(kBadKind));
  const std::string trimmed(trim_white_space(name));
  if (trimmed.empty()) return fail_text("a name is required");
  return store.change([&](LifecycleData& data) {
    std::vector<NamedValue>& list = *list_of(data, kind);
    // Removing every match first makes this a replacement that also takes the new spelling: saving
    // "blitz" drops "Blitz".
    remove_name(list, trimmed);
    list.push_back(NamedValue{trimmed, value, store_now_ms()});
    // Sorted once by keys made once; byte order of UTF-8 is code point order.
    std::vector<std::pair<std::string, NamedValue>> keyed;
    keyed.reserve(list.size());
    for (NamedValue& entry : list) keyed.emplace_back(lower_case(entry.name), std::move(entry));
    // Names that differ by identity can share a key, as "É" and "é" do; both stay, the one just
    // saved after the other.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    list.clear();
    for (auto& [key, entry] : keyed) list.push_back(std::move(entry));
  });
}

TextResult<> remove_named_setup(LifecycleStore& store, std::string_view kind, std::string_view name) {
  if (!is_kind(kind)) return fail_text(std::string(kBadKind));
  // A name that matches nothing leaves the list as it was and is no error. The name is not trimmed
  // here.
  return store.change([&](LifecycleData& data) { remove_name(*list_of(data, kind), name); });
}

TextResult<> put_setup_draft(LifecycleStore& store, const JsonValue& config) {
  return store.change([&](LifecycleData& data) { data.draft = SetupDraft{config, store_now_ms()}; });
}

TextResult<> discard_setup_draft(LifecycleStore& store) {
  return store.change([](LifecycleData& data) { data.draft.reset(); });
}

TextResult<> apply_lifecycle_preferences(LifecycleStore& store, std::optional<bool> onboarding_completed,
                                         std::optional<bool> notifications_enabled) {
  return store.change([&](LifecycleData& data) {
    // An absent option keeps the stored value.
    if (onboarding_completed) data.onboarding_completed = *onboarding_completed;
    if (notifications_enabled) data.notifications_enabled = *notifications_enabled;
  });
}

TextResult<> remember_recent_config(LifecycleStore& store, const std::filesystem::path& path) {
  RecentConfig entry{path_text(path), shown_file_name(path), 0};
  return store.change([&](LifecycleData& data) {
    // Dropping the old entry first keeps paths unique and stops a reused file from pushing out
    // another one.
    std::erase_if(data.recent_configs, [&](const RecentConfig& old) { return old.path == entry.path; });
    entry.last_used_ms = store_now_ms();
    data.recent_configs.insert(data.recent_configs.begin(), std::move(entry));
    // Newest is at the front, so the cut takes the oldest.
    if (data.recent_configs.size() > kRecentConfigLimit) data.recent_configs.resize(kRecentConfigLimit);
  });
}

TextResult<> notify_run_completion(LifecycleStore& store, std::string_view title, std::string_view body,
                                   const Notifier& notify) {
  // The flag is copied out so that the notifier, which may wait for seconds, runs after the read
  // has ended. Notifications turned off count as success.
  const bool enabled = store.read([](const LifecycleData& data) { return data.notifications_enabled; });
  if (!enabled) return {};
  return notify(title, body);
}

}  // namespace thandrosil::lifecycle
