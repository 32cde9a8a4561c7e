// The viewers' side of the broadcast: the frames of the WebSocket feed
// ("hello", "snapshot", "chat", "chat_clear", "full"), the viewer snapshot
// spectators see, one viewer connection's feed, and the snapshot ticker.
//
// Frames are JSON trees whose objects print with their keys in ascending
// byte order at every depth: {"data":{…},"type":"snapshot"}.
//
// Threads: the feed runs on the server's workers, one call at a time; the
// builders are pure apart from the snapshot, which takes the session lock.
#pragma once

#include <memory>
#include <string>

#include "core/base/json_text.h"
#include "gui/broadcast/shared.h"
#include "gui/net/http.h"
#include "gui/session/records.h"

namespace thandrosil::broadcast {

// ---------------------------------------------------------------------------
// The viewer snapshot

// The session snapshot as spectators see it: only the 35 public top-level
// keys (never "incidents", "crosstable", "persistence_failure", "run_dir",
// "artifact_paths", "errors" or "notes"), and without the engines' own "pv"
// inside each live game's "white_eval" and "black_eval".
json::Value build_viewer_snapshot(const StatusSnapshot& snapshot);
// `build_viewer_snapshot` of the session's shared snapshot now.
json::Value take_viewer_snapshot(const Session& session);

// ---------------------------------------------------------------------------
// Frames (ViewerFrame)

json::Value hello_frame(const BroadcastShared& shared);
json::Value snapshot_frame(json::Value viewer_snapshot);
json::Value chat_frame(const ChatMessage& message);
json::Value chat_clear_frame();
json::Value full_frame();
// The compact text of a frame, keys in byte order.
std::string frame_text(const json::Value& frame);

// ---------------------------------------------------------------------------
// The feed and the ticker

// One viewer connection: the limit check (the 201st gets the "full" frame
// and is closed), the hello frame, then every frame of the fan-out channel
// (a fresh hello after a lag) until the running flag clears or a write fails.
std::unique_ptr<net::PushFeed> serve_viewer_socket(std::shared_ptr<const BroadcastShared> shared, net::Waker waker);

// One tick of the snapshot ticker: false once the running flag is cleared;
// sends a snapshot frame only while some viewer is subscribed.
bool run_snapshot_tick(const BroadcastShared& shared);

}  // namespace thandrosil::broadcast
