/*
 * Runs the program's interface for browser pages: it serves the embedded files, carries calls and
 * events over WebSockets and passes application requests on. A request goes through the host and
 * origin check, then the token check, then the router. A page's socket becomes a `PagePeer`, which
 * reads each frame and either answers it directly or sends a closure through the channel to
 * `run_calls`. Answers return through the page's outbox, while events reach it through the hub.
 * The routes, peers and server hold one `Shared`, which is filled completely before the HTTP
 * server starts.
 */
#include "gui/bridge/bridge.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "core/base/json_text.h"
#include "gui/bridge/frames.h"
#include "gui/bridge/requests.h"
#include "gui/lifecycle/notifications.h"
#include "gui/main/assets.h"
#include "gui/session/root.h"

namespace thandrosil::bridge {

// ---------------------------------------------------------------------------
// The application handle

void BridgeApp::emit(std::string_view name, std::string_view json_payload) {
  hub_->publish(event_frame(name, json_payload));
}

void BridgeApp::request_exit(int code) {
  // `_exit` skips the stdio flush and the destructors of a normal exit, so buffered output would
  // be lost without these two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

TextResult<> BridgeApp::notify(std::string_view title, std::string_view body) {
  return lifecycle::show_desktop_notification(title, body);
}

TextResult<std::filesystem::path> BridgeApp::data_folder() { return application_data_folder(); }

// ---------------------------------------------------------------------------
// What the routes and the pages share

struct BridgeServer::Shared {
  std::shared_ptr<EventHub> hub;
  DialogAnswers dialogs;
  // Borrowed, not owned: the dispatcher must outlive every call that `run_calls` may still run.
  commands::Dispatcher* dispatcher = nullptr;
  // The sending end used by the pages; the receiving end is the server's `calls_`.
  Sender<Call> calls;
  std::string token;
  std::uint16_t port = 0;
  std::string policy;  // the content security policy
};

namespace {

using Shared = BridgeServer::Shared;

net::Response plain(unsigned status, std::string body) {
  net::Response response;
  response.status = status;
  response.headers.push_back(net::Header{"content-type", "text/plain; charset=utf-8"});
  response.body = std::move(body);
  return response;
}

net::Response asset_response(const assets::Asset& asset, const net::Request& request) {
  const std::string* accept = request.header("accept-encoding");
  net::Response response;
  response.headers.push_back(net::Header{"content-type", std::string(asset.content_type)});
  // Both forms share one URL, so a cache has to key on the request's encoding and not hand Brotli
  // bytes to a client that did not accept them.
  response.headers.push_back(net::Header{"vary", "accept-encoding"});
  if (accept && accepts_brotli(*accept)) {
    response.headers.push_back(net::Header{"content-encoding", "br"});
    response.body = std::string(asset.compressed);
    return response;
  }
  // Only the compressed form is embedded, so a client without Brotli costs one inflation per
  // request.
  auto inflated = assets::inflate(asset);
  if (!inflated) return plain(500, fmt::format("inflating {}: {}\n", asset.key, inflated.error()));
  response.body = std::move(*inflated);
  return response;
}

// One page's WebSocket: its frames read as they come, its calls handed to
// the main thread, its answers and events written back in order.
class PagePeer final : public net::ConversationPeer {
 public:
  // `join` is given the member `outbox_` because the parameter has already been moved from. This
  // relies on `page_` being declared after `shared_` and `outbox_`, since members are initialised
  // in declaration order.
  PagePeer(std::shared_ptr<Shared> shared, std::shared_ptr<net::Outbox> outbox)
      : shared_(std::move(shared)), outbox_(std::move(outbox)), page_(shared_->hub->join(outbox_)) {}
  ~PagePeer() override { shared_->hub->leave(page_); }

  void receive(std::string message) override {
    Frame frame = read_frame(message);
    switch (frame.kind) {
      case Frame::Kind::Ready:
        shared_->hub->ready(page_);
        return;
      case Frame::Kind::Invalid:
        // Refusals and dialog answers are sent from here without passing through the channel, so
        // they can overtake the answers of calls the page sent earlier.
        outbox_->send(answer_frame(frame.id, fail_text(std::move(frame.error))));
        return;
      case Frame::Kind::Dialog:
        outbox_->send(answer_frame(frame.id, shared_->dialogs.take()));
        return;
      case Frame::Kind::Call:
        // The closure captures the shared state and the outbox, not `this`: the page may
        // disconnect and destroy this peer before the main thread gets to the call.
        shared_->calls.send([shared = shared_, outbox = outbox_, frame = std::move(frame)]() mutable {
          // The reply owns its outbox pointer and a copy of the id, so a command that finishes
          // later can still answer after this closure is gone.
          commands::Reply reply = [outbox, id = frame.id](commands::Answer answer) {
            outbox->send(answer_frame(id, answer));
          };
          // Only the arguments are moved out; `frame.cmd` must stay intact for the error text when
          // the dispatcher does not know the command.
          if (!shared->dispatcher->dispatch(frame.cmd, commands::CallPayload::json(std::move(frame.args)), reply)) {
            reply(fail_text(commands::unknown_command_text(frame.cmd)));
          }
        });
        return;
    }
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<net::Outbox> outbox_;
  EventHub::PageId page_;
};

// The dialog double's answer: a JSON string holding an absolute path, or null.
net::Response queue_dialog_answer(Shared& shared, const net::Request& request) {
  if (request.body_too_large) return plain(413, "the answer is too long\n");
  auto answer = json::parse(request.body);
  // The emptiness test has to come before `front()`, which is undefined on an empty string. The
  // body "/tmp/a.pgn" in JSON quotes is taken, while "a.pgn" and "" get a 400.
  const bool path = answer && answer->kind() == json::Value::Kind::String && !answer->as_string().empty() &&
                    answer->as_string().front() == '/';
  if (!path && !(answer && answer->is_null())) {
    return plain(400, "a dialog's answer is a JSON string holding an absolute path, or null\n");
  }
  std::string text;
  // The parsed value is written out again, so the queue holds one JSON value that `take` can
  // return as an answer's result.
  json::write_value(text, *answer);
  shared.dialogs.queue(std::move(text));
  return plain(200, "queued\n");
}

net::Router bridge_routes(const std::shared_ptr<Shared>& shared) {
  net::Router router;
  const std::string root = "/" + shared->token;
  for (const assets::Asset& asset : assets::embedded_assets()) {
    // The handler keeps a reference to the asset, so the embedded table must outlive the router.
    // Keys begin with a slash and are appended to the root as they are.
    auto serve = [&asset](const net::Request& request) -> net::Outcome { return asset_response(asset, request); };
    router.get(root + std::string(asset.key), serve);
    if (asset.key == "/index.html") router.get(root + "/", serve);
  }
  router.get(
      root + "/ws",
      [shared](const net::Request&) -> net::Outcome {
        return net::Conversation{
            kMessageLimit, [shared](std::shared_ptr<net::Outbox> outbox) -> std::unique_ptr<net::ConversationPeer> {
              return std::make_unique<PagePeer>(shared, std::move(outbox));
            }};
      },
      false);
  router.post(root + "/test/dialog",
              [shared](const net::Request& request) -> net::Outcome { return queue_dialog_answer(*shared, request); });
  return router;
}

}  // namespace

// ---------------------------------------------------------------------------
// The server

TextResult<std::unique_ptr<BridgeServer>> BridgeServer::start(std::shared_ptr<EventHub> hub,
                                                              commands::Dispatcher& dispatcher) {
  auto token = make_token();
  if (!token) return fail_text(std::move(token.error()));
  // Port 0 lets the system choose a free port; the number it chose is read back below, before the
  // listener is moved into the server.
  auto listener = net::Listener::open_loopback_ipv4(0);
  if (!listener) return fail_text(fmt::format("cannot listen on 127.0.0.1: {}", listener.error().text));

  std::unique_ptr<BridgeServer> bridge(new BridgeServer());
  auto [sender, receiver] = make_channel<Call>();
  bridge->calls_ = std::move(receiver);
  auto shared = std::make_shared<Shared>();
  shared->hub = std::move(hub);
  shared->dispatcher = &dispatcher;
  shared->calls = std::move(sender);
  shared->token = std::move(*token);
  shared->port = listener->port();
  // The policy is built from the port and the token, so both must be set by now.
  shared->policy = content_security_policy(shared->port, shared->token);
  bridge->shared_ = shared;

  net::Router router = bridge_routes(shared);
  net::Handler handler = [shared, router = std::move(router)](const net::Request& request) -> net::Outcome {
    // This check comes first so that it covers every path, the tokenless icon request included.
    if (!host_and_origin_allowed(request, shared->port)) return plain(403, "forbidden\n");
    if (!path_under_token(request.path, shared->token)) {
      // The browser asks for a tab icon at the root on every load: there is
      // none, and saying so is no refusal worth a console error.
      if (request.path == "/favicon.ico" && (request.method == "GET" || request.method == "HEAD")) {
        net::Response none;
        none.status = 204;
        return none;
      }
      return plain(403, "forbidden\n");
    }
    net::Outcome outcome = router(request);
    // The policy names the token: only an answer to a request that showed
    // the token may carry it.
    if (auto* response = std::get_if<net::Response>(&outcome)) {
      response->headers.push_back(net::Header{"content-security-policy", shared->policy});
    }
    return outcome;
  };
  net::ServerLimits limits;
  auto server = net::HttpServer::start(std::move(*listener), std::move(handler), limits, "bridge-http");
  if (!server) return fail_text(std::move(server.error()));
  // Pages can connect from here on, even before `run_calls` begins; their calls wait in the
  // channel until then.
  bridge->server_ = std::move(*server);
  return bridge;
}

std::string BridgeServer::page_url() const {
  // The trailing slash matches the route that `bridge_routes` registers for the index page.
  return fmt::format("http://127.0.0.1:{}/{}/", shared_->port, shared_->token);
}

void BridgeServer::run_calls() {
  for (;;) {
    // The channel stays open: `shared_` holds a sender for as long as this lives.
    std::optional<Call> call = calls_.recv();
    // An empty result would mean a closed channel, and a `[[noreturn]]` function must not return.
    if (!call) std::terminate();
    (*call)();
  }
}

}  // namespace thandrosil::bridge
