// The desktop notification through a real D-Bus: a private session bus from
// dbus-daemon, a notification service of the test's own on it (GLib's
// D-Bus), and each send in a child process of its own, so every send starts
// with a fresh connection to the bus its environment names.
#include "gui/lifecycle/notifications.h"

#include <gio/gio.h>

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/platform/process.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/wait.h"

namespace thandrosil::lifecycle {
namespace {

using testing::built_program;
using testing::kPatience;
using testing::TempFolder;
using testing::wait_until;

constexpr std::string_view kShowFailed = "error: showing the desktop notification: ";

// Everything the descriptor gives until its end.
std::string read_to_end(const platform::Fd& fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    Result<std::size_t> got = platform::read_some(fd, buffer, sizeof buffer);
    if (!got || *got == 0) break;
    out.append(buffer, *got);
  }
  return out;
}

// Everything a child writes to standard output, once it has ended cleanly
// (a sanitizer's report in the child fails the test too).
std::string output_of(platform::SpawnedChild& child) {
  std::string errors;
  std::thread error_reader([&] { errors = read_to_end(child.stderr_pipe); });
  const std::string out = read_to_end(child.stdout_pipe);
  error_reader.join();
  EXPECT_TRUE(child.process.wait_for(kPatience));
  EXPECT_EQ(child.process.exit_code(), 0) << errors;
  return out;
}

// Where dbus-daemon is installed, or "" (the bus tests are skipped then).
std::string dbus_daemon_path() {
  for (const char* candidate : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return {};
}

// A session bus of the test's own: anyone may own any name, and no service
// is started on demand, so nothing of the machine's answers on it.
class PrivateBus {
 public:
  PrivateBus() {
    // A socket's path must stay short (108 bytes): not under the test's folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "thandrosil-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot make " << pattern;
      return;
    }
    folder_ = pattern;
    const std::filesystem::path config = folder_ / "bus.conf";
    std::ofstream(config) << fmt::format(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir={}</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
        folder_.string());
    Result<platform::SpawnedChild> spawned =
        platform::spawn_child({dbus_daemon_path(),
                               {"--config-file=" + config.string(), "--print-address=1", "--nofork", "--nopidfile"},
                               {},
                               std::nullopt,
                               true});
    if (!spawned) {
      ADD_FAILURE() << spawned.error().to_string();
      return;
    }
    child_ = std::move(*spawned);
    // The first line of its output is the address.
    char c = 0;
    while (platform::read_some(child_->stdout_pipe, &c, 1).value_or(0) == 1 && c != '\n') address_ += c;
    EXPECT_FALSE(address_.empty()) << "dbus-daemon printed no address";
  }
  ~PrivateBus() {
    if (child_) child_->process.kill_group_and_reap();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::filesystem::path folder_;
  std::optional<platform::SpawnedChild> child_;
  std::string address_;
};

constexpr const char* kNotificationsXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

// One notification as the service received it.
struct Received {
  std::string application;
  std::string title;
  std::string body;
  friend bool operator==(const Received&, const Received&) = default;
  friend void PrintTo(const Received& r, std::ostream* out) {
    *out << "{" << r.application << " | " << r.title << " | " << r.body << "}";
  }
};

// The notification service, on a GLib main loop of its own thread. It
// answers every call, or with `answer` false leaves Notify calls unanswered
// until it is dropped.
class FakeNotificationService {
 public:
  FakeNotificationService(const std::string& address, bool answer) : answer_(answer) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kPatience, [this] { return ready_.has_value(); }));
    EXPECT_TRUE(ready_.value_or(false)) << "the service could not take its name on the bus";
  }
  ~FakeNotificationService() {
    if (loop_ != nullptr) {
      g_main_context_invoke(
          context_,
          [](gpointer self) -> gboolean {
            static_cast<FakeNotificationService*>(self)->shut_down();
            return G_SOURCE_REMOVE;
          },
          this);
    }
    thread_.join();
  }
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    bool ok = false;
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = nullptr;
    if (connection_ != nullptr) node = g_dbus_node_info_new_for_xml(kNotificationsXml, &error);
    if (node != nullptr) {
      static const GDBusInterfaceVTable vtable = {&FakeNotificationService::on_call, nullptr, nullptr, {}};
      registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                        node->interfaces[0], &vtable, this, nullptr, &error);
      g_dbus_node_info_unref(node);
    }
    if (registration_ != 0) {
      // 4: do not queue; the answer 1 means the service is the name's owner now.
      GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      if (reply != nullptr) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        ok = code == 1;
        g_variant_unref(reply);
      }
    }
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    if (ok) loop_ = g_main_loop_new(context_, FALSE);
    {
      std::lock_guard lock(mutex_);
      ready_ = ok;
    }
    changed_.notify_all();
    if (loop_ != nullptr) g_main_loop_run(loop_);

    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // On the service's thread: the held calls get an error, the loop ends.
  void shut_down() {
    for (GDBusMethodInvocation* held : held_) {
      g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed", "the service ended");
    }
    held_.clear();
    g_main_loop_quit(loop_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<FakeNotificationService*>(self_pointer);
    const std::string_view name = method;
    if (name == "Notify") {
      gchar* application = nullptr;
      gchar* title = nullptr;
      gchar* body = nullptr;
      g_variant_get(parameters, "(susss@as@a{sv}i)", &application, nullptr, nullptr, &title, &body, nullptr, nullptr,
                    nullptr);
      {
        std::lock_guard lock(self->mutex_);
        self->received_.push_back(Received{application, title, body});
      }
      g_free(application);
      g_free(title);
      g_free(body);
      if (self->answer_) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
      } else {
        self->held_.push_back(invocation);
      }
    } else if (name == "GetCapabilities") {
      const gchar* capabilities[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "test service", "thandrosil", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  const bool answer_;
  std::thread thread_;
  GMainContext* context_ = nullptr;  // the service's thread only, after the start
  GMainLoop* loop_ = nullptr;        // set before `ready_`, read by the destructor after it
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::vector<GDBusMethodInvocation*> held_;  // the service's thread only

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> ready_;       // guarded by mutex_
  std::vector<Received> received_;  // guarded by mutex_
};

class Notifications : public ::testing::Test {
 protected:
  // One send in a child of its own, with the session bus at `address` and a
  // store of its own; answers the child's line.
  std::string send(const std::string& address, const std::string& title, const std::string& body,
                   const std::string& limit = "-", bool off = false) {
    TempFolder store;
    std::vector<std::string> args = {store.path().string(), title, body, limit};
    if (off) args.push_back("off");
    Result<platform::SpawnedChild> child = platform::spawn_child(
        {built_program("notification_sender"), args, {{"DBUS_SESSION_BUS_ADDRESS", address}}, std::nullopt, true});
    if (!child) return "spawn failed: " + child.error().to_string();
    return output_of(*child);
  }

  TempFolder folder_;
};

TEST_F(Notifications, WithNoNotificationServiceTheSendFailsWithinItsLimit) {
  // No bus at all: the address names nothing. Here, and in a child through
  // the end-of-run notice.
  {
    testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder_.file("no-bus"));
    const TextResult<> shown = show_desktop_notification("Tournament finished", "Cup.");
    ASSERT_FALSE(shown.has_value());
    EXPECT_TRUE(shown.error().starts_with(kShowFailed.substr(7))) << shown.error();
  }
  const std::string nowhere = send("unix:path=" + folder_.file("no-bus"), "Tournament finished", "Cup.");
  EXPECT_TRUE(nowhere.starts_with(kShowFailed)) << nowhere;

  if (dbus_daemon_path().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  // A bus on which nobody serves notifications.
  PrivateBus bus;
  const std::string unserved = send(bus.address(), "Tournament finished", "Cup.");
  EXPECT_TRUE(unserved.starts_with(kShowFailed)) << unserved;
}

TEST_F(Notifications, TheServiceReceivesTheTitleAndBodyUnlessNotificationsAreOff) {
  if (dbus_daemon_path().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus;
  FakeNotificationService service(bus.address(), true);

  EXPECT_EQ(send(bus.address(), "Tournament finished", "Cup: 3 game(s), completed."), "ok\n");
  // Turned off: nothing reaches the service, and the call succeeds.
  EXPECT_EQ(send(bus.address(), "Hidden", "never shown", "-", true), "ok\n");
  // Bytes that are no UTF-8 are replaced before they reach the bus.
  EXPECT_EQ(send(bus.address(), "Tournament finished", "Caf\xE9 Open"), "ok\n");

  const std::vector<Received> expected = {
      {"Thandrosil", "Tournament finished", "Cup: 3 game(s), completed."},
      {"Thandrosil", "Tournament finished", "Caf\xEF\xBF\xBD Open"},
  };
  EXPECT_EQ(service.received(), expected);
}

TEST_F(Notifications, AServiceThatNeverAnswersIsLeftAtTheLimit) {
  if (dbus_daemon_path().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus;
  FakeNotificationService service(bus.address(), false);

  // The send is left at the limit whatever the machine's speed; that the
  // service held it shows only when the call reached the service within the
  // limit, which a loaded machine may not manage in 300 ms, so a send that
  // did not get there is tried again with twice the limit.
  std::size_t received = 0;
  for (long limit = 300; limit <= 300 << 7 && received == 0; limit *= 2) {
    EXPECT_EQ(send(bus.address(), "Tournament finished", "Cup.", std::to_string(limit)),
              fmt::format("{}no answer within {} ms\n", kShowFailed, limit));
    received = service.received().size();
  }
  // A call of an earlier try may arrive after its sender gave up: one or more.
  ASSERT_GE(service.received().size(), 1u) << "the send was held by the service, not before it";
  EXPECT_EQ(service.received()[0].body, "Cup.");
}

}  // namespace
}  // namespace thandrosil::lifecycle
