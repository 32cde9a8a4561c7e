// The loopback bridge: the interface's files and the command table served to
// a browser on this machine, over HTTP and one WebSocket per page, on
// 127.0.0.1 and a port of the system's choice, behind a token made at each
// start (gui/bridge/requests.h).
//
//   GET  /TOKEN/  (and /TOKEN/index.html, /TOKEN/styles.css, /TOKEN/app.js,
//                 /TOKEN/broadcast.html)   the embedded files, Brotli-encoded
//                                          when the browser accepts it
//   GET  /TOKEN/ws                         the page's WebSocket (frames.h)
//   GET  /favicon.ico                      204: there is no icon (the one
//                                          path answered without the token)
//   POST /TOKEN/test/dialog                queues the answer of the next file
//                                          dialog: a JSON string (an
//                                          absolute path) or null
//
// Calls run as the window runs them: every call on the one thread that calls
// `BridgeServer::run_calls` (the program's main thread), in the order they
// arrived; the table's task rows continue on its pools.
//
// Threads: `emit` and the other members of the application handle from any
// thread; `start` and `run_calls` from the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "gui/bridge/hub.h"
#include "gui/commands/app.h"
#include "gui/commands/table.h"
#include "gui/net/http.h"

namespace thandrosil::bridge {

// The bridge's application handle: events go to the pages, an exit ends the
// process at once with its code (nothing is torn down: a run stays
// resumable from its log), notifications go to the desktop's service.
class BridgeApp final : public commands::AppHandle {
 public:
  explicit BridgeApp(std::shared_ptr<EventHub> hub) : hub_(std::move(hub)) {}
  void emit(std::string_view name, std::string_view json_payload) override;
  void request_exit(int code) override;
  TextResult<> notify(std::string_view title, std::string_view body) override;
  TextResult<std::filesystem::path> data_folder() override;

 private:
  std::shared_ptr<EventHub> hub_;
};

class BridgeServer {
 public:
  using Call = std::function<void()>;

  // Listens on 127.0.0.1 and a free port with a new token. Errors: the
  // random source's, the listener's and the server's failure texts.
  static TextResult<std::unique_ptr<BridgeServer>> start(std::shared_ptr<EventHub> hub,
                                                         commands::Dispatcher& dispatcher);

  // "http://127.0.0.1:PORT/TOKEN/".
  std::string page_url() const;

  // Runs the calls of the pages, one after another, for ever.
  [[noreturn]] void run_calls();

  struct Shared;

 private:
  BridgeServer() = default;
  std::shared_ptr<Shared> shared_;
  Receiver<Call> calls_;
  std::unique_ptr<net::HttpServer> server_;
};

}  // namespace thandrosil::bridge
