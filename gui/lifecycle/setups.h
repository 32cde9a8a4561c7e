// What the setup screen remembers: named presets (whole setups) and engine
// profiles (single engine entries), the recovery draft of an unsaved setup,
// the recently used configuration files, the two preferences, and the
// desktop notice at the end of a run.
//
// Every change runs the store's change pattern (lock, change, version 1,
// save under the lock) and returns the save's result: nothing, or its error
// text, with the change kept in memory either way. Validation happens before
// the lock is taken. Any thread may call them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "gui/lifecycle/notifications.h"
#include "gui/lifecycle/records.h"
#include "gui/lifecycle/store.h"

namespace thandrosil::lifecycle {

// The number of recent configuration files kept, newest first.
inline constexpr std::size_t kRecentConfigLimit = 10;

// "Now" of the store: the system clock in whole Unix milliseconds, 0 before 1970.
std::int64_t store_now_ms();

// --- Presets and engine profiles ("preset" or "engine", exactly)

// Saves `value` under the name trimmed of Unicode white space, replacing
// entries whose names differ from it only in ASCII letter case; the list
// stays ordered by the names' lower-case forms (stable: the new entry goes
// after equal forms). Errors: "kind must be 'preset' or 'engine'", "a name
// is required" (nothing saved), the save's text.
TextResult<> put_named_setup(LifecycleStore& store, std::string_view kind, std::string_view name,
                             const JsonValue& value);

// Removes the entries whose names equal `name` (not trimmed) ignoring ASCII
// case; saves also when none matched. Errors: the kind's, the save's.
TextResult<> remove_named_setup(LifecycleStore& store, std::string_view kind, std::string_view name);

// --- The draft

// The draft becomes `config`, stamped now. Errors: the save's.
TextResult<> put_setup_draft(LifecycleStore& store, const JsonValue& config);
// No draft (also when there was none). Errors: the save's.
TextResult<> discard_setup_draft(LifecycleStore& store);

// --- Preferences

// Sets the preferences that are given, leaves the others; saves always.
TextResult<> apply_lifecycle_preferences(LifecycleStore& store, std::optional<bool> onboarding_completed,
                                         std::optional<bool> notifications_enabled);

// --- Recent configuration files

// Puts the path in front (its text compared byte for byte, an older entry
// of it removed), keeps the newest 10. Errors: the save's.
TextResult<> remember_recent_config(LifecycleStore& store, const std::filesystem::path& path);

// --- The notice at the end of a run

// Shows the notification through `notify` (the desktop's notification
// service unless a caller passes another) unless notifications are turned
// off; the store is only read, and let go before the notification is shown.
// Errors: the notifier's text.
TextResult<> notify_run_completion(LifecycleStore& store, std::string_view title, std::string_view body,
                                   const Notifier& notify = desktop_notifier());

}  // namespace thandrosil::lifecycle
