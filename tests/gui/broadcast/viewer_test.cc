/*
 * Follows a frame from the fan-out channel to a viewer's socket, one layer at a time. The channel
 * is tested alone first, then the feed that turns its frames into steps, then whole servers with
 * WebSocket clients. A feed sends a hello before it subscribes, passes on what the channel holds,
 * and starts over with a fresh hello when it has fallen behind. The last tests cover the viewer
 * limit, a client that stops reading, and a stop with viewers connected.
 */
#include "gui/broadcast/viewer.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "broadcast_support.h"
#include "gui/broadcast/fanout.h"
#include "support/wait.h"

namespace thandrosil::broadcast {
namespace {

using testing::frame_type;
using testing::read_frame_of_type;
using testing::TestSocket;
using testing::wait_until;

// True when every object of the frame has its keys in ascending byte order.
bool keys_sorted(const json::Value& value) {
  // An array has no keys of its own, but its items may be objects, so each is checked; the array
  // itself then leaves through the return for non-objects.
  if (value.kind() == json::Value::Kind::Array) {
    for (const json::Value& item : value.as_array()) {
      if (!keys_sorted(item)) return false;
    }
  }
  if (value.kind() != json::Value::Kind::Object) return true;
  const json::Object& members = value.as_object();
  for (std::size_t i = 0; i < members.size(); ++i) {
    // The comparison is strict, so a key that occurs twice fails as well. The first member has no
    // predecessor and is only checked inside.
    if (i > 0 && !(members[i - 1].key < members[i].key)) return false;
    if (!keys_sorted(members[i].value)) return false;
  }
  return true;
}

TEST(FanOut, ALaggingReceiverIsToldOnceAndGoesOnWithTheOldestHeld) {
  auto channel = std::make_shared<FanOutChannel>(4);
  // send reports whether anyone was listening. This 0 is not kept for the receiver that subscribes
  // next, whose frames start at 1.
  EXPECT_FALSE(channel->send(json::Value::unsigned_integer(0)));  // nobody listens
  auto receiver = channel->subscribe(nullptr);
  EXPECT_EQ(channel->receiver_count(), 1u);
  for (std::uint64_t i = 1; i <= 6; ++i) EXPECT_TRUE(channel->send(json::Value::unsigned_integer(i)));
  // Six frames went into a channel of four, so 1 and 2 are lost. The receiver hears of it in a
  // single Lagged, not one per lost frame, and then reads 3, 4, 5 and 6.
  EXPECT_TRUE(std::holds_alternative<FanOutReceiver::Lagged>(receiver->try_receive()));
  for (std::uint64_t expected = 3; expected <= 6; ++expected) {
    auto received = receiver->try_receive();
    ASSERT_TRUE(std::holds_alternative<Frame>(received));
    EXPECT_EQ(std::get<Frame>(received)->value.as_unsigned(), expected);
    EXPECT_EQ(std::get<Frame>(received)->text, std::to_string(expected));
  }
  EXPECT_TRUE(std::holds_alternative<FanOutReceiver::Empty>(receiver->try_receive()));
  // Dropping the receiver is what unsubscribes it; there is no separate call.
  receiver.reset();
  EXPECT_EQ(channel->receiver_count(), 0u);
}

// The feed alone, without a network: its steps in order.
TEST(ViewerFeed, HelloThenFramesAndAFreshHelloAfterALag) {
  auto shared = std::make_shared<BroadcastShared>();
  shared->session = new_session();
  shared->chat = std::make_shared<ChatStore>(true);
  shared->fanout = std::make_shared<FanOutChannel>();
  int wakes = 0;
  // The callback is how the channel tells the feed's owner that there is something to fetch; the
  // count stands in for a server's wake-up.
  auto feed = serve_viewer_socket(shared, [&wakes] { ++wakes; });
  net::PushFeed::Step hello = feed->next();
  ASSERT_EQ(hello.kind, net::PushFeed::Step::Kind::Send);
  EXPECT_EQ(frame_type(hello.text), "hello");
  EXPECT_EQ(shared->viewers->load(), 1u);
  // This call must come before the sends: the hello alone does not subscribe, and frames sent
  // before the subscription would neither wake the feed nor make it lag.
  EXPECT_EQ(feed->next().kind, net::PushFeed::Step::Kind::Wait);  // subscribed now
  for (int i = 0; i < 300; ++i) (void)shared->fanout->send(chat_clear_frame());
  // One wake for each send, even for frames that are overwritten before the feed reads them.
  EXPECT_EQ(wakes, 300);
  // 300 frames are more than the channel holds, so the feed has missed some. A new hello brings
  // the viewer up to date as a whole, and the frames still held follow it.
  EXPECT_EQ(frame_type(feed->next().text), "hello");
  EXPECT_EQ(frame_type(feed->next().text), "chat_clear");
  *shared->running = false;
  // Many chat_clear frames are still waiting, but the end of the broadcast goes ahead of them.
  EXPECT_EQ(feed->next().kind, net::PushFeed::Step::Kind::End);
  feed.reset();
  EXPECT_EQ(shared->viewers->load(), 0u);
}

TEST(ViewerSocket, FramesArriveWithSortedKeys) {
  RunningBroadcast served;
  TestSocket viewer(served.port);
  ASSERT_EQ(viewer.open_websocket().status, 101);
  std::optional<std::string> hello = viewer.read_frame();
  ASSERT_TRUE(hello.has_value());
  // The whole start is compared: chat, snapshot and type stand in ascending order, and the chat is
  // empty before the first post.
  EXPECT_TRUE(hello->starts_with(R"({"chat":{"enabled":true,"messages":[]},"snapshot":{)")) << *hello;
  EXPECT_TRUE(hello->ends_with(R"(},"type":"hello"})"));
  EXPECT_TRUE(keys_sorted(*json::parse(*hello)));
  EXPECT_TRUE(wait_until([&] { return served.viewers() == 1; }));

  std::string snapshot = read_frame_of_type(viewer, "snapshot");
  ASSERT_TRUE(snapshot.starts_with(R"({"data":{)")) << snapshot;
  EXPECT_TRUE(keys_sorted(*json::parse(snapshot)));

  // A viewer that talks gets no answer and goes on receiving.
  viewer.send_frame(1, "hello server");
  // 9 is the WebSocket opcode for a ping and 8 the one for a close. Even after the close frame the
  // server keeps sending, as the chat frame read below shows.
  viewer.send_frame(9, "");
  viewer.send_frame(8, "");

  auto message = post_operator_message(served.state, "Op", "hi");
  ASSERT_TRUE(message.has_value());
  std::string chat = read_frame_of_type(viewer, "chat");
  // The timestamp comes from the message that the post returned, so the viewer must get the same
  // record the operator got.
  EXPECT_EQ(chat, R"({"data":{"author":"Op","id":1,"text":"hi","timestamp":)" + std::to_string(message->timestamp) +
                      R"(},"type":"chat"})");
  ASSERT_TRUE(clear_chat_messages(served.state).has_value());
  EXPECT_EQ(read_frame_of_type(viewer, "chat_clear"), R"({"type":"chat_clear"})");
  EXPECT_FALSE(read_frame_of_type(viewer, "snapshot").empty());
}

TEST(ViewerSocket, TheViewerLimitRefusesThe201stWithTheFullFrame) {
  RunningBroadcast served;
  std::vector<std::unique_ptr<TestSocket>> viewers;
  for (int i = 0; i < 200; ++i) {
    viewers.push_back(std::make_unique<TestSocket>(served.port));
    ASSERT_EQ(viewers.back()->open_websocket().status, 101);
    // Reading the hello before the next connection opens means this viewer has been admitted, so
    // the 200 places fill one by one and the next client is surely the 201st.
    ASSERT_EQ(frame_type(viewers.back()->read_frame().value_or("")), "hello") << i;
  }
  EXPECT_EQ(served.viewers(), 200u);
  TestSocket refused(served.port);
  // The handshake succeeds even for a refused viewer: the reason travels as a frame, which needs
  // an open WebSocket.
  ASSERT_EQ(refused.open_websocket().status, 101);
  EXPECT_EQ(refused.read_frame(), R"({"message":"this broadcast has reached its viewer limit","type":"full"})");
  EXPECT_FALSE(refused.read_frame().has_value());  // then the end, without a close frame
  EXPECT_EQ(served.viewers(), 200u);

  // One leaves: its place is free once a write to it fails.
  viewers.front().reset();
  // The server learns of the departure only when it next writes, so the count has to be waited
  // for; connecting at once could still meet a full house.
  ASSERT_TRUE(wait_until([&] { return served.viewers() == 199; }));
  TestSocket next(served.port);
  ASSERT_EQ(next.open_websocket().status, 101);
  EXPECT_EQ(frame_type(next.read_frame().value_or("")), "hello");
}

TEST(ViewerSocket, AStalledReaderIsDroppedWhileOthersGoOn) {
  BroadcastOptions options;
  // Short, so the stalled viewer is cut off soon after its buffers fill; the load test sets
  // minutes here to get the opposite, a viewer that lags and stays.
  options.limits.write_timeout = std::chrono::milliseconds(500);
  RunningBroadcast served(true, options);
  TestSocket stalled(served.port, testing::kReadPatience, 4096);
  ASSERT_EQ(stalled.open_websocket().status, 101);
  TestSocket reader(served.port);
  ASSERT_EQ(reader.open_websocket().status, 101);
  // Both must be counted before the posts start, because the loop below stops as soon as the count
  // is not 2.
  ASSERT_TRUE(wait_until([&] { return served.viewers() == 2; }));
  // The reader reads all along, on a thread of its own, until it sees the last word.
  std::atomic<bool> heard_last = false;
  std::atomic<int> frames = 0;
  std::thread reading([&] {
    // Three ways out: the last word was heard, the connection ended, or the bound was reached.
    for (int i = 0; i < 1000000 && !heard_last; ++i) {
      std::optional<std::string> frame = reader.read_frame();
      if (!frame) return;
      ++frames;
      if (frame->find("last word") != std::string::npos) heard_last = true;
    }
  });
  // Long messages, so the stalled one's buffers fill; bounded in count.
  const std::string text(500, 'm');
  // At most 50000 posts of 500 letters, 25 MB of text. The loop normally ends earlier, when the
  // stalled viewer is dropped and the count falls to 1.
  for (int i = 0; i < 50000 && served.viewers() == 2; ++i) {
    ASSERT_TRUE(post_operator_message(served.state, "Op", text).has_value());
  }
  EXPECT_TRUE(wait_until([&] { return served.viewers() == 1; }));
  // Sent only after the drop, so hearing it proves that the reader outlived the stalled viewer.
  ASSERT_TRUE(post_operator_message(served.state, "Op", "last word").has_value());
  EXPECT_TRUE(wait_until([&] { return heard_last.load(); }));
  // Shutting the socket first makes a read that is still waiting return, so the join cannot hang
  // on it.
  reader.shut_down();
  reading.join();
  EXPECT_GT(frames.load(), 0);
}

TEST(ViewerSocket, AStopEndsEveryViewerAndTheSamePortServesAgain) {
  RunningBroadcast served;
  std::vector<std::unique_ptr<TestSocket>> viewers;
  for (int i = 0; i < 50; ++i) {
    viewers.push_back(std::make_unique<TestSocket>(served.port));
    ASSERT_EQ(viewers.back()->open_websocket().status, 101);
    ASSERT_EQ(frame_type(viewers.back()->read_frame().value_or("")), "hello");
  }
  ASSERT_TRUE(wait_until([&] { return served.viewers() == 50; }));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_broadcast_server(served.state).has_value());
  // Bounded: the grace of 2 s and the forced close, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  for (auto& viewer : viewers) {
    // Frames sent before the stop may still be in the buffers, so they are read off until no more
    // come; the bound of 100 keeps a server that goes on sending from holding the test.
    int frames = 0;
    while (viewer->read_frame() && frames < 100) ++frames;
    // read_frame also returns nothing when its patience runs out, so this tells a connection that
    // ended from one left open in silence.
    EXPECT_FALSE(viewer->timed_out());
  }
  // The port number is reused on purpose: the stop must have released the listener and all 50
  // connections far enough for a new start to open it.
  auto again = start_broadcast_server(served.state, served.session, served.port, true);
  ASSERT_TRUE(again.has_value()) << again.error();
  TestSocket viewer(served.port);
  ASSERT_EQ(viewer.open_websocket().status, 101);
  EXPECT_EQ(frame_type(viewer.read_frame().value_or("")), "hello");
}

}  // namespace
}  // namespace thandrosil::broadcast
