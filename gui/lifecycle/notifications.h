// The desktop notification facility: a title and a body shown by the
// desktop's notification service (libnotify, over the session's D-Bus).
//
// A send can block for many seconds — no notification daemon, a bus that
// starts one and waits, a service that never answers — so sends run on the
// facility's own thread, "notify", one after another, and the caller waits at
// most a time limit. A send that is still running when its caller gives up
// goes on by itself; a later send waits behind it and times out too while the
// service hangs. The thread is started by the first send and lives until the
// process ends.
//
// Threads: any thread may call. libnotify and GLib are touched only by the
// facility's thread, so their headers stay inside notifications.cc.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "core/base/result.h"
#include "gui/lifecycle/records.h"

namespace thandrosil::lifecycle {

// Shows a desktop notification with a title and a body; its failure as text.
using Notifier = std::function<TextResult<>(std::string_view title, std::string_view body)>;

// How long a caller waits for the notification service by default.
inline constexpr std::chrono::milliseconds kNotificationTimeLimit{4000};

// Shows the notification (texts made valid UTF-8 first) and waits at most
// `limit` for the service. Errors: "showing the desktop notification: {}"
// with the service's or library's text, or with "no answer within {} ms".
TextResult<> show_desktop_notification(std::string_view title, std::string_view body,
                                       std::chrono::milliseconds limit = kNotificationTimeLimit);

// `show_desktop_notification` with `limit`, as a notifier.
Notifier desktop_notifier(std::chrono::milliseconds limit = kNotificationTimeLimit);

}  // namespace thandrosil::lifecycle
