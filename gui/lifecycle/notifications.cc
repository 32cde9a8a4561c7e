#include "gui/lifecycle/notifications.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <libnotify/notify.h>

#include "core/base/result.h"
#include "core/base/utf8.h"
#include "core/platform/process.h"
#include "core/platform/thread.h"

namespace thandrosil::lifecycle {
namespace {

constexpr std::string_view kContext = "showing the desktop notification";
// The name the notification service shows as the sender.
constexpr const char* kApplicationName = "Thandrosil";

// One send, shared by its caller and the facility's thread.
struct Request {
  std::string title;
  std::string body;
  std::mutex mutex;
  std::condition_variable done_changed;
  std::optional<TextResult<>> result;  // guarded by mutex; set once the send ended
  bool abandoned = false;              // guarded by mutex; the caller stopped waiting
};

// The libnotify call itself, on the facility's thread.
TextResult<> send(const Request& request) {
  if (!notify_is_initted() && !notify_init(kApplicationName)) {
    return fail_text(fmt::format("{}: the notification library did not start", kContext));
  }
  NotifyNotification* notification = notify_notification_new(request.title.c_str(), request.body.c_str(), nullptr);
  if (notification == nullptr) return fail_text(fmt::format("{}: the notification could not be made", kContext));
  GError* error = nullptr;
  const bool shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (shown) return {};
  std::string text = error != nullptr && error->message != nullptr ? repair_utf8(error->message) : "unknown failure";
  if (error != nullptr) g_error_free(error);
  return fail_text(fmt::format("{}: {}", kContext, text));
}

// The facility's thread and its queue of sends.
class Sender {
 public:
  // The one sender; made on first use and never destroyed, so a send still
  // running when the process ends never finds its queue gone.
  static Sender& instance() {
    static Sender* sender = new Sender;
    return *sender;
  }

  // Queues the request; starts the thread if none runs. False when no thread
  // can be made.
  bool submit(std::shared_ptr<Request> request) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      auto thread = platform::start_thread("notification sender", [this] { run(); });
      if (!thread) return false;
      thread->detach();
      started_ = true;
    }
    queue_.push_back(std::move(request));
    queue_changed_.notify_one();
    return true;
  }

 private:
  Sender() = default;

  void run() {
    platform::set_current_thread_name("notify");
    for (;;) {
      std::shared_ptr<Request> request;
      {
        std::unique_lock lock(mutex_);
        queue_changed_.wait(lock, [this] { return !queue_.empty(); });
        request = std::move(queue_.front());
        queue_.pop_front();
      }
      {
        // A caller that gave up while the request waited gets nothing shown late.
        std::lock_guard lock(request->mutex);
        if (request->abandoned) continue;
      }
      TextResult<> result = send(*request);
      {
        std::lock_guard lock(request->mutex);
        request->result = std::move(result);
      }
      request->done_changed.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable queue_changed_;
  std::deque<std::shared_ptr<Request>> queue_;  // guarded by mutex_
  bool started_ = false;                        // guarded by mutex_
};

}  // namespace

#if defined(__SANITIZE_THREAD__)
// GLib's locks are futexes of its own, which ThreadSanitizer does not see, so
// every block GLib hands between its D-Bus thread and ours would be reported
// as a race. Reports with a frame in GLib, GIO, GObject or libnotify are left
// out; every binary that sends notifications links this file.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\nrace:libnotify.so\n";
}
#endif

TextResult<> show_desktop_notification(std::string_view title, std::string_view body, std::chrono::milliseconds limit) {
  auto request = std::make_shared<Request>();
  request->title = repair_utf8(title);
  request->body = repair_utf8(body);
  if (!Sender::instance().submit(request)) {
    return fail_text(fmt::format("{}: the notification thread could not be started", kContext));
  }
  std::unique_lock lock(request->mutex);
  if (!request->done_changed.wait_for(lock, limit, [&] { return request->result.has_value(); })) {
    request->abandoned = true;
    return fail_text(fmt::format("{}: no answer within {} ms", kContext, limit.count()));
  }
  return std::move(*request->result);
}

Notifier desktop_notifier(std::chrono::milliseconds limit) {
  return
      [limit](std::string_view title, std::string_view body) { return show_desktop_notification(title, body, limit); };
}

}  // namespace thandrosil::lifecycle
