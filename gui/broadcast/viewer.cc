/*
 * Turns the session and the chat into the JSON frames spectators receive, and drives each viewer's
 * connection. A feed is a small state machine advanced by next(): it claims a place under the
 * limit, sends a hello with the full state, then relays fan-out frames one per call. The ticker
 * puts snapshots into the same channel that carries the chat frames. Feeds and ticker watch one
 * running flag and end once it is cleared.
 */
#include "gui/broadcast/viewer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "gui/records/trees.h"
#include "gui/session/snapshot.h"

namespace thandrosil::broadcast {

namespace {

// An allow list: a key added to the session snapshot stays hidden until it is named here. The
// stated size must grow with it, and a size larger than the list would leave empty names at the
// end. Only top-level keys are tested, so the content of an allowed key passes whole, apart from
// the "pv" removal below.
constexpr std::array<std::string_view, 35> kPublicKeys = {
    "started",
    "running",
    "finished",
    "paused",
    "stopping",
    "stop_cause",
    "event_name",
    "format",
    "seed",
    "participants",
    "planned_games",
    "completed",
    "active_games",
    "queued_games",
    "configured_workers",
    "active_elapsed_ms",
    "paused_elapsed_ms",
    "games_per_hour",
    "eta_ms",
    "throughput_state",
    "warning_count",
    "critical_count",
    "standings",
    "live",
    "recent",
    "sprt",
    "stats",
    "pentanomial",
    "wins",
    "losses",
    "draws",
    "human_mode",
    "human_round",
    "human_standings",
    "human_total_rounds",
};

json::Value make_object(json::Object members) {
  json::Value value = json::Value::object(std::move(members));
  json::sort_members(value);
  return value;
}

}  // namespace

json::Value build_viewer_snapshot(const StatusSnapshot& snapshot) {
  json::Value value = snapshot_to_value(snapshot);
  if (value.kind() != json::Value::Kind::Object) return json::Value::object({});
  json::Object& members = value.as_object();
  std::erase_if(members, [](const json::Member& m) {
    return std::find(kPublicKeys.begin(), kPublicKeys.end(), m.key) == kPublicKeys.end();
  });
  for (json::Member& member : members) {
    if (member.key != "live" || member.value.kind() != json::Value::Kind::Array) continue;
    for (json::Value& game : member.value.as_array()) {
      if (game.kind() != json::Value::Kind::Object) continue;
      for (json::Member& field : game.as_object()) {
        // An evaluation that is null or otherwise not an object stays as it is. For example
        // {"pv":"e2e4","x":1} becomes {"x":1}, and the game's other fields are untouched.
        if ((field.key == "white_eval" || field.key == "black_eval") &&
            field.value.kind() == json::Value::Kind::Object) {
          std::erase_if(field.value.as_object(), [](const json::Member& m) { return m.key == "pv"; });
        }
      }
    }
  }
  return value;
}

json::Value take_viewer_snapshot(const Session& session) {
  return build_viewer_snapshot(take_shared_snapshot(session));
}

// Carries the whole message list and a new snapshot, so it can also stand in for frames a viewer
// has missed. Chat and snapshot are read one after the other, not at one instant.
json::Value hello_frame(const BroadcastShared& shared) {
  json::Array messages;
  for (const ChatMessage& message : read_chat_state(*shared.chat)) messages.push_back(chat_message_to_value(message));
  json::Value chat = make_object({{"enabled", json::Value::boolean(shared.chat->enabled())},
                                  {"messages", json::Value::array(std::move(messages))}});
  return make_object({{"chat", std::move(chat)},
                      {"snapshot", take_viewer_snapshot(shared.session)},
                      {"type", json::Value::string("hello")}});
}

json::Value snapshot_frame(json::Value viewer_snapshot) {
  return make_object({{"data", std::move(viewer_snapshot)}, {"type", json::Value::string("snapshot")}});
}

json::Value chat_frame(const ChatMessage& message) {
  return make_object({{"data", chat_message_to_value(message)}, {"type", json::Value::string("chat")}});
}

json::Value chat_clear_frame() { return make_object({{"type", json::Value::string("chat_clear")}}); }

json::Value full_frame() {
  return make_object({{"message", json::Value::string("this broadcast has reached its viewer limit")},
                      {"type", json::Value::string("full")}});
}

std::string frame_text(const json::Value& frame) {
  std::string out;
  json::write_value(out, frame);
  return out;
}

namespace {

using Step = net::PushFeed::Step;

class ViewerFeed : public net::PushFeed {
 public:
  ViewerFeed(std::shared_ptr<const BroadcastShared> shared, net::Waker waker)
      : shared_(std::move(shared)), waker_(std::move(waker)) {}
  // Only a counted feed gives its place back: a refused one leaves the count at 200.
  ~ViewerFeed() override {
    receiver_.reset();
    if (counted_) --*shared_->viewers;
  }

  Step next() override {
    switch (stage_) {
      case Stage::Start: {
        // The limit check and the increase are one step: two openings at 199
        // cannot both pass.
        std::uint64_t count = shared_->viewers->load();
        // A failed exchange reloads count, so the limit is tested again on the new value: the
        // loser of two openings at 199 then sees 200 and is refused.
        do {
          if (count >= kViewerLimit) {
            // The stage moves on first, so the call after the full frame ends the connection.
            stage_ = Stage::Refused;
            return send(full_frame());
          }
        } while (!shared_->viewers->compare_exchange_weak(count, count + 1));
        counted_ = true;
        stage_ = Stage::Hello;
        return send(hello_frame(*shared_));
      }
      case Stage::Refused:
        return Step{Step::Kind::End, {}, {}};
      case Stage::Hello:
        // Only once the hello is written: frames sent meanwhile are not ours.
        receiver_ = shared_->fanout->subscribe(waker_);
        stage_ = Stage::Listening;
        [[fallthrough]];
      case Stage::Listening: {
        // Tested before the receive, so frames still queued when the server stops are not drained
        // first.
        if (!shared_->running->load()) return Step{Step::Kind::End, {}, {}};
        FanOutReceiver::Received received = receiver_->try_receive();
        if (const Frame* frame = std::get_if<Frame>(&received)) return Step{Step::Kind::Send, (*frame)->text, {}};
        // The receiver and the stage are kept, so after this hello the feed goes on with the same
        // subscription.
        if (std::holds_alternative<FanOutReceiver::Lagged>(received)) return send(hello_frame(*shared_));
        // Clearing the running flag sends no frame, so the wait is bounded to let the next call
        // notice it.
        return Step{Step::Kind::Wait, {}, std::chrono::milliseconds(750)};
      }
    }
    return Step{Step::Kind::End, {}, {}};
  }

 private:
  enum class Stage { Start, Refused, Hello, Listening };
  static Step send(const json::Value& frame) { return Step{Step::Kind::Send, frame_text(frame), {}}; }

  std::shared_ptr<const BroadcastShared> shared_;
  net::Waker waker_;
  Stage stage_ = Stage::Start;
  bool counted_ = false;
  // Null until the hello stage has passed; the listening stage is entered only after subscribing,
  // so it can use the receiver without a test.
  std::unique_ptr<FanOutReceiver> receiver_;
};

}  // namespace

// Creating a feed claims no place: the viewer count changes on its first next().
std::unique_ptr<net::PushFeed> serve_viewer_socket(std::shared_ptr<const BroadcastShared> shared, net::Waker waker) {
  return std::make_unique<ViewerFeed>(std::move(shared), std::move(waker));
}

bool run_snapshot_tick(const BroadcastShared& shared) {
  if (!shared.running->load()) return false;
  // Avoids building a snapshot, which takes the session lock, when nobody would receive it.
  // Returning true keeps the ticker going for later viewers.
  if (shared.fanout->receiver_count() == 0) return true;
  (void)shared.fanout->send(snapshot_frame(take_viewer_snapshot(shared.session)));
  return true;
}

}  // namespace thandrosil::broadcast
