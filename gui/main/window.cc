#include "gui/main/window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/platform/thread.h"
#include "core/platform/timer_resolution.h"
#include "gui/commands/managed.h"
#include "gui/commands/table.h"
#include "gui/lifecycle/notifications.h"
#include "gui/main/assets.h"
#include "gui/main/protocol.h"
#include "gui/records/conventions.h"
#include "gui/records/shell.h"
#include "gui/session/root.h"
#include "gui/session/snapshot.h"

namespace thandrosil::window {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCloseRequestedName = "thandrosil://close-requested";
// The context is built with the stack the program's main thread has on the
// desktop it was first written for, whatever this one's is.
constexpr std::size_t kContextStackBytes = std::size_t{8} << 20;
// A desktop notification holds the main loop while the service answers: a
// hung service must not freeze the window for long.
constexpr std::chrono::milliseconds kNotifyLimit{1000};
// A page whose web process ends is loaded again this many times before it
// has said "ready"; past that the window gives up on it and lets a close
// request through, so it can always be closed.
constexpr int kPageReloads = 3;
// Events wait for the page's "ready" at most this many; a page that never
// gets ready must not grow the program without bound during a long run (a
// page that does catch up reads the state through its snapshot anyway).
constexpr std::size_t kMaxWaitingEvents = std::size_t{1} << 16;

// ---------------------------------------------------------------------------
// Ending the process

// Ends the process at once with `code`: no destructor, no atexit handler, no
// thread joined.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// The text of the exception being handled.
std::string current_failure() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

[[noreturn]] void fail_start(std::string_view why) {
  platform::write_standard_error(fmt::format("failed to start the Thandrosil GUI: {}\n", why));
  end_process(101);
}

[[noreturn]] void fail_running(std::string_view why) {
  platform::write_standard_error(fmt::format("the Thandrosil GUI failed: {}\n", why));
  end_process(101);
}

// Runs a callback of the main loop; a failure escaping it ends the process.
template <typename F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    fail_running(current_failure());
  }
}

// ---------------------------------------------------------------------------
// The main loop

// Runs `work` on the main thread: at once when called there while the loop
// runs, else as soon as the loop gets to it.
void post_main(std::function<void()> work) {
  auto* closure = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded([data] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      closure, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---------------------------------------------------------------------------
// The shell's context: what the window serves, made before the window

struct ServedAsset {
  const assets::Asset* asset;
  std::string bytes;  // inflated
};

struct ShellContext {
  std::vector<ServedAsset> served;

  const ServedAsset* find(std::string_view key) const {
    const assets::Asset* asset = assets::find_asset(key);
    for (const ServedAsset& s : served) {
      if (s.asset == asset) return &s;
    }
    return nullptr;
  }
};

TextResult<ShellContext> build_context() {
  ShellContext context;
  for (const assets::Asset& asset : assets::embedded_assets()) {
    auto bytes = assets::inflate(asset);
    if (!bytes) return fail_text(std::move(bytes.error()));
    context.served.push_back(ServedAsset{&asset, std::move(*bytes)});
  }
  if (context.find("/index.html") == nullptr) return fail_text("the embedded page /index.html is missing");
  return context;
}

// ---------------------------------------------------------------------------
// The shell

class WindowApp;

struct Shell {
  WindowExtras extras;
  ShellContext context;
  std::optional<commands::LaunchRequest> launch;  // until the set-up takes it

  // --- Main thread only
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<WindowApp> app;
  std::unique_ptr<commands::Dispatcher> dispatcher;  // made by the set-up
  bool page_ready = false;                           // the page loaded now has said "ready"
  std::deque<std::string> waiting;                   // envelopes held until then
  int page_losses = 0;                               // web processes lost since the page was last ready

  // --- Any thread
  std::atomic<int> exit_code{0};
  std::atomic<bool> loop_running{false};
};

// The one shell of the process, made at start and never released.
Shell* shell = nullptr;

void evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(shell->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Main thread: hands the envelopes to the page once it listens, in order.
void deliver(std::vector<std::string> envelopes) {
  if (!shell->page_ready) {
    for (std::string& envelope : envelopes) {
      if (shell->waiting.size() == kMaxWaitingEvents) shell->waiting.pop_front();
      shell->waiting.push_back(std::move(envelope));
    }
    return;
  }
  if (!envelopes.empty()) evaluate(receive_script(envelopes));
}

class WindowApp final : public commands::AppHandle {
 public:
  void emit(std::string_view name, std::string_view json_payload) override {
    // One queue for every emitting thread keeps their order; one main-loop
    // visit takes everything queued by then, so a burst costs one script.
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = outbox_.empty();
      outbox_.push_back(event_envelope(name, json_payload));
    }
    if (first) {
      post_main([this] {
        std::vector<std::string> taken;
        {
          std::lock_guard lock(mutex_);
          taken.swap(outbox_);
        }
        deliver(std::move(taken));
      });
    }
  }

  void request_exit(int code) override {
    shell->exit_code = code;
    if (!shell->loop_running) end_process(code);
    post_main([] { gtk_main_quit(); });
  }

  TextResult<> notify(std::string_view title, std::string_view body) override {
    return lifecycle::show_desktop_notification(title, body, kNotifyLimit);
  }

  TextResult<fs::path> data_folder() override { return application_data_folder(); }

 private:
  std::mutex mutex_;
  std::vector<std::string> outbox_;  // guarded by mutex_
};

// ---------------------------------------------------------------------------
// Replies to the page

// The script value of the latest answer, given again while the answer's
// text stands. The page polls the same large record many times between two
// changes; a new string each time would only feed the collector of the
// program's script context, whose pauses hold up the replies.
class LastAnswer {
 public:
  LastAnswer() = default;
  LastAnswer(const LastAnswer&) = delete;
  LastAnswer& operator=(const LastAnswer&) = delete;
  JSCValue* value(JSCContext* context, const std::string& text) {
    if (value_ == nullptr || context_ != context || text_ != text) {
      clear();
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      value_ = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      context_ = JSC_CONTEXT(g_object_ref(context));
      text_ = text;
    }
    return value_;
  }

 private:
  void clear() {
    if (value_ != nullptr) g_object_unref(value_);
    if (context_ != nullptr) g_object_unref(context_);
    value_ = nullptr;
    context_ = nullptr;
  }

  JSCContext* context_ = nullptr;
  JSCValue* value_ = nullptr;
  std::string text_;
};

// Main thread only; never destroyed, since the script context may already be
// gone when the program's statics are.
LastAnswer& last_answer() {
  static LastAnswer* last = new LastAnswer;
  return *last;
}

// One pending answer of the page's "invoke" or "dialog" message. Made, used
// and released on the main thread only (WebKit's objects are not for other
// threads); a task's reply reaches it through post_main.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCValue* message)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The page's promise resolves with `answer`'s text or rejects with an Error
  // whose message is its error text.
  void send(const TextResult<std::string>& answer) {
    if (answer) {
      webkit_script_message_reply_return_value(reply_, last_answer().value(context_, *answer));
    } else {
      webkit_script_message_reply_return_error_message(reply_, answer.error().c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The text of a message value; nothing when the page posted something else.
std::optional<std::string> message_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data == nullptr ? "" : data, size);
  g_bytes_unref(bytes);
  return text;
}

void reply_at_once(WebKitScriptMessageReply* reply, JSCValue* message, const TextResult<std::string>& answer) {
  PendingReply(reply, message).send(answer);
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  return guarded([&]() -> gboolean {
    std::optional<std::string> text = message_text(message);
    if (!text) {
      reply_at_once(reply, message, fail_text(not_text_error("invoke")));
      return TRUE;
    }
    TextResult<CommandCall> call = read_command_call(*text);
    if (!call) {
      reply_at_once(reply, message, fail_text(std::move(call.error())));
      return TRUE;
    }
    if (shell->extras.on_call) shell->extras.on_call(*text);
    if (!shell->dispatcher) {
      reply_at_once(reply, message, fail_text("the program is still starting"));
      return TRUE;
    }
    // The dispatcher replies exactly once to a name it knows, from whichever
    // thread answers; the reply then travels to the main loop.
    auto* pending = new PendingReply(reply, message);
    const bool known =
        shell->dispatcher->dispatch(call->name, std::move(call->payload), [pending](commands::Answer answer) {
          post_main([pending, answer = std::move(answer)] {
            std::unique_ptr<PendingReply> owned(pending);
            owned->send(answer);
          });
        });
    if (!known) {
      std::unique_ptr<PendingReply> owned(pending);
      owned->send(fail_text(commands::unknown_command_text(call->name)));
    }
    return TRUE;
  });
}

// ---------------------------------------------------------------------------
// File dialogs

struct OpenDialog {
  GtkFileChooserNative* chooser;
  std::unique_ptr<PendingReply> reply;
};

void on_dialog_response(GtkNativeDialog* native, gint response, gpointer data) {
  guarded([&] {
    std::unique_ptr<OpenDialog> dialog(static_cast<OpenDialog*>(data));
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native))) {
        if (char* local = g_file_get_path(file)) {
          path = local;
          g_free(local);
        }
        g_object_unref(file);
      }
    }
    dialog->reply->send(dialog_answer(path));
    g_object_unref(dialog->chooser);
  });
}

gboolean on_dialog(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  return guarded([&]() -> gboolean {
    std::optional<std::string> text = message_text(message);
    if (!text) {
      reply_at_once(reply, message, fail_text(not_text_error("dialog")));
      return TRUE;
    }
    TextResult<DialogRequest> request = read_dialog_request(*text);
    if (!request) {
      reply_at_once(reply, message, fail_text(std::move(request.error())));
      return TRUE;
    }
    const bool save = request->kind == DialogRequest::Kind::Save;
    const GtkFileChooserAction action = save              ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request->folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = request->title.value_or(save ? "Save" : "Open");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(shell->window), action,
                                                                save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    for (const FileFilter& f : request->filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& extension : f.extensions) {
        gtk_file_filter_add_pattern(filter, fmt::format("*.{}", extension).c_str());
      }
      gtk_file_chooser_add_filter(files, filter);  // takes the filter
    }
    if (request->start && !request->start->empty()) {
      const fs::path start(*request->start);
      if (!save) {
        gtk_file_chooser_set_current_folder(files, start.c_str());
      } else {
        if (start.has_parent_path()) gtk_file_chooser_set_current_folder(files, start.parent_path().c_str());
        gtk_file_chooser_set_current_name(files, start.filename().c_str());
      }
    }
    auto* dialog = new OpenDialog{chooser, std::make_unique<PendingReply>(reply, message)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), dialog);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;
  });
}

// ---------------------------------------------------------------------------
// Message dialogs: the page's alert, confirm and prompt, and the question
// before it unloads, shown as native dialogs of the window

struct ScriptDialog {
  WebKitScriptDialog* dialog;
  GtkWidget* entry;  // prompt only
};

void on_script_dialog_response(GtkDialog* widget, gint response, gpointer data) {
  guarded([&] {
    std::unique_ptr<ScriptDialog> pending(static_cast<ScriptDialog*>(data));
    const bool accepted = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(pending->dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(pending->dialog, accepted);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Left unset, the prompt answers null: cancelled.
        if (accepted)
          webkit_script_dialog_prompt_set_text(pending->dialog, gtk_entry_get_text(GTK_ENTRY(pending->entry)));
        break;
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    webkit_script_dialog_close(pending->dialog);
    webkit_script_dialog_unref(pending->dialog);
    gtk_widget_destroy(GTK_WIDGET(widget));
  });
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  return guarded([&]() -> gboolean {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
    const bool before_unload = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    const char* message = webkit_script_dialog_get_message(dialog);
    GtkWidget* widget = gtk_message_dialog_new(
        GTK_WINDOW(shell->window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message == nullptr ? "" : message);
    gtk_window_set_title(GTK_WINDOW(widget), "Thandrosil");
    if (!alert)
      gtk_dialog_add_button(GTK_DIALOG(widget), before_unload ? "_Stay on page" : "_Cancel", GTK_RESPONSE_CANCEL);
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(widget), before_unload ? "_Leave page" : "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
    auto* pending = new ScriptDialog{webkit_script_dialog_ref(dialog), nullptr};
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      pending->entry = gtk_entry_new();
      const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
      gtk_entry_set_text(GTK_ENTRY(pending->entry), initial == nullptr ? "" : initial);
      gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
      GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
      gtk_box_pack_start(GTK_BOX(area), pending->entry, FALSE, FALSE, 0);
    }
    g_signal_connect(widget, "response", G_CALLBACK(on_script_dialog_response), pending);
    gtk_widget_show_all(widget);
    gtk_widget_grab_focus(pending->entry != nullptr ? pending->entry : ok);
    return TRUE;
  });
}

// ---------------------------------------------------------------------------
// The page's other messages

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  guarded([] {
    if (shell->page_ready) return;
    shell->page_ready = true;
    shell->page_losses = 0;
    std::vector<std::string> held(std::make_move_iterator(shell->waiting.begin()),
                                  std::make_move_iterator(shell->waiting.end()));
    shell->waiting.clear();
    deliver(std::move(held));
  });
}

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  guarded([&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    shell->extras.on_probe(text == nullptr ? "" : text);
    g_free(text);
  });
}

// ---------------------------------------------------------------------------
// The app scheme

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  guarded([&] {
    const std::optional<std::string> key = asset_key_of(webkit_uri_scheme_request_get_uri(request));
    const ServedAsset* served = key ? shell->context.find(*key) : nullptr;
    // The bytes live as long as the process, so the stream borrows them.
    const std::string_view body = served != nullptr ? std::string_view(served->bytes) : std::string_view();
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (served != nullptr) {
      const std::string type(served->asset->content_type);
      webkit_uri_scheme_response_set_status(response, 200, "OK");
      webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
      soup_message_headers_append(headers, "Content-Type", type.c_str());
    } else {
      webkit_uri_scheme_response_set_status(response, 404, "Not Found");
      webkit_uri_scheme_response_set_content_type(response, "text/plain");
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  });
}

// ---------------------------------------------------------------------------
// The web view's and the window's signals

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  return guarded([&]() -> gboolean {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The page never leaves its origin, and it opens no second window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  });
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // The page may show its own notification when the desktop's facility fails;
  // it asks for nothing else.
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // A page loaded anew listens only once it says so.
  if (event == WEBKIT_LOAD_STARTED) shell->page_ready = false;
}

void load_page() {
  const std::string page(kPageUri);
  webkit_web_view_load_uri(shell->view, page.c_str());
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  guarded([&] {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    ++shell->page_losses;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
    if (shell->page_losses > kPageReloads) {
      platform::write_standard_error(
          fmt::format("the interface's web process {}; the window can now be closed at once\n", why));
      return;
    }
    platform::write_standard_error(fmt::format("the interface's web process {}; loading the page again\n", why));
    load_page();
  });
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  return guarded([]() -> gboolean {
    // A page that cannot come back cannot confirm: the close goes ahead.
    if (shell->page_losses > kPageReloads) return FALSE;
    // Not set up yet: no run can be going, and no page shows anything to keep.
    if (!shell->dispatcher) return FALSE;
    commands::ManagedState& state = shell->dispatcher->state();
    if (state.guard->confirmed.load()) return FALSE;  // the close goes ahead
    const StatusSnapshot snapshot = take_shared_snapshot(state.session);
    // A page that does not listen yet holds no setup of its own to lose: with
    // no run going the window decides at once rather than leave the request
    // waiting on a page that may never answer it. A run going waits for the
    // page, which asks once it listens.
    if (!shell->page_ready && !snapshot.running) return FALSE;
    auto notice = to_json(CloseRequestNotice{snapshot.running});
    if (notice) shell->app->emit(kCloseRequestedName, *notice);
    return TRUE;
  });
}

void on_destroy(GtkWidget*, gpointer) {
  shell->window = nullptr;
  gtk_main_quit();
}

// ---------------------------------------------------------------------------
// Start-up

WebKitWebContext* make_web_context() {
  // Website data (local storage above all) lives beside lifecycle.json; with
  // no data folder the set-up fails anyway, so the view may forget.
  WebKitWebsiteDataManager* manager = nullptr;
  if (auto folder = application_data_folder()) {
    const std::string data = (*folder / "web").string();
    const std::string cache = (*folder / "web-cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_app_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
  return context;
}

WebKitUserContentManager* make_content_manager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "dialog", nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke), nullptr);
  g_signal_connect(content, "script-message-with-reply-received::dialog", G_CALLBACK(on_dialog), nullptr);
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
  if (shell->extras.on_probe) {
    webkit_user_content_manager_register_script_message_handler(content, "probe");
    g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_probe), nullptr);
  }
  if (!shell->extras.page_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(shell->extras.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  return content;
}

void make_window() {
  WebKitWebContext* context = make_web_context();
  WebKitUserContentManager* content = make_content_manager();
  shell->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(shell->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is flat 2D content that changes many times a second during a
  // run. Composited through GL it keeps about three cores busy where GL is
  // software (no GPU: virtual machines, remote desktops, a virtual display),
  // cores the engines need, and the web process's main thread answers the
  // page's calls later. Painted without compositing, the same run costs a
  // fifth of one core.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell->view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(shell->view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(shell->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell->window = window;
  const std::string title(kWindowTitle);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  GdkGeometry minimum{};
  minimum.min_width = kMinimumWidth;
  minimum.min_height = kMinimumHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  gtk_widget_show_all(window);
}

// The set-up step, once, on the main thread inside the loop: the managed
// state (with the autostarted run), then the dispatcher, then the page.
gboolean set_up(gpointer) {
  guarded([] {
    TextResult<commands::ManagedState> state = commands::setup_managed_state(shell->app, std::move(*shell->launch));
    shell->launch.reset();
    if (!state) fail_start(state.error());
    shell->dispatcher = std::make_unique<commands::Dispatcher>(std::move(*state));
    load_page();
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

void run_desktop_program(std::span<const std::string> arguments, WindowExtras extras) {
  try {
    platform::ignore_broken_pipe_signal();
    // Raised for the life of the process, which ends without unwinding.
    new platform::TimerResolutionGuard();
    g_set_prgname(std::string(kApplicationIdentifier).c_str());

    shell = new Shell();
    shell->extras = std::move(extras);
    shell->launch = commands::read_launch_request(arguments);
    shell->app = std::make_shared<WindowApp>();

    TextResult<ShellContext> context = fail_text("the context was not built");
    Result<> built = platform::run_on_own_stack("shell-context", kContextStackBytes, [&context] {
      try {
        context = build_context();
      } catch (...) {
        context = fail_text(current_failure());
      }
    });
    if (!built) fail_start(built.error().to_string());
    if (!context) fail_start(context.error());
    shell->context = std::move(*context);

    // GTK reads no options of its own from our command line.
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = std::getenv("DISPLAY");
      fail_start(fmt::format("cannot open the display {}", display == nullptr ? "(DISPLAY is not set)" : display));
    }
    make_window();
    g_idle_add_full(G_PRIORITY_HIGH, set_up, nullptr, nullptr);
  } catch (...) {
    fail_start(current_failure());
  }

  shell->loop_running = true;
  guarded([] { gtk_main(); });
  shell->loop_running = false;
  end_process(shell->exit_code);
}

}  // namespace thandrosil::window
