/*
 * Checks what the broadcast shows the public over HTTP and what it accepts from it. Most tests
 * start a RunningBroadcast and send it requests, so routing, handler and written answer are judged
 * together by status, headers and body. The snapshot builder and the choice of a client's address
 * are also called directly, with inputs set by hand. The tests share two helpers and no state.
 * Within a chat test the order of posts matters, because an accepted post makes the next one from
 * the same address come too soon.
 */
#include "gui/broadcast/routes.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "broadcast_support.h"
#include "gui/broadcast/viewer.h"
#include "gui/session/records.h"

namespace thandrosil::broadcast {
namespace {

// Walks the members in order and returns the first whose key matches, or null when there is none.
// The pointer leads into `object`, so the object has to outlive it.
const json::Value* member(const json::Value& object, std::string_view key) {
  for (const json::Member& m : object.as_object()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// Gives the run folder, the notes, the errors and the black engine's pv real values, so their
// absence from the viewer's snapshot shows a removal and not a lack of content. White has the
// opposite mix: no evaluation, but a line in white_pv.
StatusSnapshot snapshot_with_private_parts() {
  StatusSnapshot snapshot;
  snapshot.run_dir = std::filesystem::path("/tmp/run");
  snapshot.notes = {"a note"};
  snapshot.errors = {"an error"};
  LiveGame game;
  game.game = 1;
  game.white = "A";
  game.black = "B";
  game.white_eval = std::nullopt;
  EvalInfo eval;
  eval.score_cp = 12;
  eval.pv = "e2e4 e7e5";
  game.black_eval = eval;
  game.white_pv = PvLine{{"e4"}, {"fen"}, {"e2e4"}};
  snapshot.live.push_back(game);
  return snapshot;
}

TEST(ViewerSnapshot, KeepsOnlyThePublicKeysAndDropsTheEnginesPv) {
  json::Value viewer = build_viewer_snapshot(snapshot_with_private_parts());
  std::set<std::string> keys;
  for (const json::Member& m : viewer.as_object()) keys.insert(m.key);
  // The exact count catches what the list of hidden names below cannot: a newly exposed key would
  // make it 36 and fail here, even if nobody had thought to list it.
  EXPECT_EQ(keys.size(), 35u);
  for (const char* hidden :
       {"run_dir", "notes", "errors", "incidents", "crosstable", "artifact_paths", "persistence_failure"}) {
    EXPECT_EQ(keys.count(hidden), 0u) << hidden;
  }
  const json::Value& game = member(viewer, "live")->as_array().at(0);
  // An evaluation that is not set keeps its key with a null value, whereas an engine's pv is taken
  // out key and all.
  EXPECT_TRUE(member(game, "white_eval")->is_null());
  const json::Value* black_eval = member(game, "black_eval");
  EXPECT_EQ(member(*black_eval, "pv"), nullptr);
  EXPECT_FALSE(black_eval->as_object().empty());  // the score stays
  // white_pv belongs to the game and not to an evaluation, so dropping the pv inside the
  // evaluations must leave it alone.
  EXPECT_NE(member(game, "white_pv"), nullptr);
  EXPECT_FALSE(member(game, "white_pv")->is_null());
  // Keys ascend at every depth.
  std::string text = frame_text(viewer);
  EXPECT_LT(text.find("\"active_elapsed_ms\""), text.find("\"completed\""));
}

TEST(ViewerSnapshot, TheIdleSessionIsServedWithoutItsPrivateParts) {
  RunningBroadcast served;
  // The temporary that lock_slot returns is gone at the end of this statement, so the lock is not
  // held while the request below is served.
  lock_slot(served.session.state)->run_dir = std::filesystem::path("/tmp/secret-run");
  testing::HttpAnswer answer = served.get("/api/snapshot");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  // The whole body is searched for the folder's name, so the path would be found under another key
  // or inside a message too.
  EXPECT_EQ(answer.body.find("secret-run"), std::string::npos);
  auto parsed = json::parse(answer.body);
  ASSERT_TRUE(parsed.has_value());
  // The same 35 as for the filled snapshot above: an idle session sends its empty fields as well,
  // so the page can count on every key.
  EXPECT_EQ(parsed->as_object().size(), 35u);
}

TEST(Routes, ThePageAndItsHeaders) {
  RunningBroadcast served;
  for (std::string_view method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    testing::HttpAnswer page = served.get("/", method);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("cache-control"), "no-store");
    EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
    EXPECT_EQ(page.header("content-security-policy"), kSpectatorPolicy);
    // A HEAD answer gives the length of the page that a GET would send, although its own body is
    // empty.
    EXPECT_EQ(page.header("content-length"), std::to_string(kSpectatorPage.size()));
    EXPECT_EQ(page.body, method == "GET" ? std::string(kSpectatorPage) : "");
  }
  // The five headers stand in this order.
  std::string head = served.get("/").header_text;
  std::size_t at = 0;
  for (const char* name :
       {"content-type", "cache-control", "x-content-type-options", "referrer-policy", "content-security-policy"}) {
    // Each search starts at the previous hit, so a header that stands too early is not found. The
    // colon keeps "content-type" from matching inside "x-content-type-options".
    std::size_t found = head.find(std::string(name) + ":", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  // Pins the policy's length: an edit to its text that changes the length has to be confirmed
  // here.
  EXPECT_EQ(kSpectatorPolicy.size(), 194u);
  EXPECT_NE(kSpectatorPage.find("<title>Thandrosil Broadcast</title>"), std::string_view::npos);
  // Sent as it stands: UTF-8 with CR LF line ends, the last line ended too.
  EXPECT_TRUE(kSpectatorPage.ends_with("</html>\r\n"));
  for (std::size_t lf = kSpectatorPage.find('\n'); lf != std::string_view::npos;
       lf = kSpectatorPage.find('\n', lf + 1)) {
    // The test for lf > 0 comes first because a line feed at byte 0 has no byte before it to look
    // at.
    ASSERT_TRUE(lf > 0 && kSpectatorPage[lf - 1] == '\r') << "a bare line feed at byte " << lf;
  }
}

TEST(Routes, UnknownPathsAndMethods) {
  RunningBroadcast served;
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  // A path that exists answers a wrong method with 405, and only an unknown path gives 404. HEAD
  // is accepted where GET lists the chat but not on /ws, where a GET without the upgrade headers
  // is a 400.
  const Case cases[] = {
      {"GET", "/nothing", 404},       {"GET", "/api", 404}, {"POST", "/", 405},  {"DELETE", "/api/chat", 405},
      {"POST", "/api/snapshot", 405}, {"HEAD", "/ws", 405}, {"GET", "/ws", 400},  // not a handshake
      {"HEAD", "/api/chat", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    testing::HttpAnswer answer = served.get(c.path, c.method);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(answer.body, "");
    }
  }
  // The plain GET on /ws must not have taken one of the viewers' places.
  EXPECT_EQ(served.viewers(), 0u);
}

// The checks run in a fixed order, and the first that fails decides the answer: content type,
// size, JSON syntax, the shape of the fields, then their content. Several cases break the rules at
// one stage only, which shows where that stage stands.
TEST(ChatRoute, PostAnswersInTheirOrder) {
  RunningBroadcast served;
  const std::string parse = "Failed to parse the request body as JSON: ";
  const std::string shape = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    std::string body;
    std::string content_type;
    int status;
    std::string text;  // the body's start
  };
  // The frame around the text is 24 bytes, so this is 4096 - 24 = 4072 letters. The 413 case below
  // adds one more x and is 4097 bytes long, the shortest body over the limit.
  std::string big_text(4096 - std::string(R"({"author":"A","text":""})").size(), 'x');
  // The 5000 bytes sent as text/plain are too long and are not JSON, yet the answer is 415, so the
  // type is judged before the size. A body may also be an array of author and text: a third
  // element counts as a syntax error (400), a missing second one as a wrong shape (422).
  const Case cases[] = {
      {R"({"author":"A","text":"t"})", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
      {std::string(5000, 'x'), "text/plain", 415, "Expected request with `Content-Type: application/json`"},
      {R"({"author":"A","text":"t"})", "", 415, "Expected request with `Content-Type: application/json`"},
      {R"({"author":"A","text":")" + big_text + "x\"}", "application/json", 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"{", "application/json", 400, parse + "EOF while parsing an object at line 1 column 1"},
      {R"(["a","b","c"])", "application/json", 400, parse + "trailing characters"},
      {R"({"author":"A"})", "application/json", 422, shape + "missing field `text`"},
      {R"({"author":5,"text":"t"})", "application/json", 422, shape + "author: invalid type"},
      {R"({"author":"A","author":"B","text":"t"})", "application/json", 422, shape + "duplicate field `author`"},
      {R"(["only"])", "application/json", 422, shape},
      {R"({"author":" ","text":"t"})", "application/json", 400, "name and message are required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    testing::HttpAnswer answer = served.post_chat(c.body, c.content_type);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_TRUE(answer.body.starts_with(c.text)) << answer.body;
    EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
  }

  // Exactly 4096 bytes pass, and the extra key is ignored.
  std::string exact = R"({"author":"A","text":")" + big_text + "\"}";
  ASSERT_EQ(exact.size(), 4096u);
  testing::HttpAnswer accepted = served.post_chat(exact, "application/json; charset=utf-8");
  // This succeeds right after eleven refused posts from the same address, and its id is 1, so a
  // refused post uses up neither the waiting time nor an id.
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.header("content-type"), "application/json");
  EXPECT_TRUE(accepted.body.starts_with(R"({"id":1,"author":"A","text":"xxx)")) << accepted.body;
  // The next post from the same address comes too soon.
  testing::HttpAnswer soon = served.post_chat(R"(["B","text"])", "application/vnd.x+json");
  // The array form and a +json content type both get past the earlier checks, otherwise this would
  // be a 400, 415 or 422 and not the rate limit's answer.
  EXPECT_EQ(soon.status, 429);
  EXPECT_EQ(soon.body, "please wait before posting again");
}

TEST(ChatRoute, ADisabledChatRefusesEvenAnEmptyPostAndStillLists) {
  RunningBroadcast served(false);
  testing::HttpAnswer answer = served.post_chat(R"({"author":"","text":""})");
  // With chat on, an empty name is a 400; here the disabled chat answers first.
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, "chat is disabled");
  testing::HttpAnswer listing = served.get("/api/chat");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.body, R"({"enabled":false,"messages":[]})");
}

TEST(ChatRoute, TheListingInTreeOrder) {
  RunningBroadcast served;
  ASSERT_TRUE(post_operator_message(served.state, "Op", "hi").has_value());
  testing::HttpAnswer listing = served.get("/api/chat");
  // The listing has its keys in ascending order, author before id, while the answer to a post
  // starts with id.
  EXPECT_TRUE(listing.body.starts_with(R"({"enabled":true,"messages":[{"author":"Op","id":1,"text":"hi","timestamp":)"))
      << listing.body;
}

TEST(ClientAddress, ForwardedAddressIsBelievedOnlyFromLoopbackWhileTheShareRuns) {
  struct Case {
    const char* peer;
    const char* forwarded;  // null: no header
    bool trusted;
    const char* client;
  };
  // The header counts only when the peer is loopback, trust is on and the value is a bare IP
  // address. A leading space, a word, an empty value or a trailing control byte fails that last
  // test, and the peer's own address is used.
  const Case cases[] = {
      {"127.0.0.1", "203.0.113.9", true, "203.0.113.9"},
      {"127.0.0.1", " 203.0.113.9", true, "127.0.0.1"},
      {"127.0.0.1", "word", true, "127.0.0.1"},
      {"127.0.0.1", "", true, "127.0.0.1"},
      {"127.0.0.1", nullptr, true, "127.0.0.1"},
      {"127.0.0.1", "2001:db8::7", true, "2001:db8::7"},
      {"::1", "203.0.113.9", true, "203.0.113.9"},
      {"192.168.1.20", "203.0.113.9", true, "192.168.1.20"},
      {"127.0.0.1", "203.0.113.9\x01", true, "127.0.0.1"},
      // No share connector running: the header is nobody's word.
      {"127.0.0.1", "203.0.113.9", false, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " " + (c.forwarded ? c.forwarded : "-"));
    net::Request request;
    request.peer = *net::parse_ip_address(c.peer);
    // A null adds no header at all, while "" adds one with an empty value; both must end at the
    // peer's address.
    if (c.forwarded) request.headers.push_back(net::Header{"cf-connecting-ip", c.forwarded});
    EXPECT_EQ(chat_client_address(request, c.trusted), c.client);
  }
}

TEST(ClientAddress, PostsForwardedForDifferentClientsAreLimitedApart) {
  RunningBroadcast served;
  const std::string body = R"({"author":"A","text":"t"})";
  // Untrusted: both posts count against 127.0.0.1.
  EXPECT_EQ(served.post_chat(body, "application/json", "cf-connecting-ip: 203.0.113.9\r\n").status, 200);
  EXPECT_EQ(served.post_chat(body, "application/json", "cf-connecting-ip: 203.0.113.10\r\n").status, 429);
  ASSERT_TRUE(set_forwarded_address_trust(served.state, true).has_value());
  EXPECT_EQ(served.post_chat(body, "application/json", "cf-connecting-ip: 203.0.113.11\r\n").status, 200);
  // Trust took effect on the running server, so .11 and .12 each have a limit of their own, and
  // only the repeat from .12 is refused.
  EXPECT_EQ(served.post_chat(body, "application/json", "cf-connecting-ip: 203.0.113.12\r\n").status, 200);
  EXPECT_EQ(served.post_chat(body, "application/json", "cf-connecting-ip: 203.0.113.12\r\n").status, 429);
}

}  // namespace
}  // namespace thandrosil::broadcast
