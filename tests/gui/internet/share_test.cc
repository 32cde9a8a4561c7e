// The share's life with a fake connector of ours in place of the real one:
// what a start publishes and launches, how each early end of the connector
// is told, the stop, a connector that ends by itself, racing starts and a
// poisoned slot.
#include "gui/internet/share.h"

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/records/conventions.h"
#include "tests/gui/internet/share_support.h"

namespace thandrosil::internet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeConnectorStage;

// The starts in these tests hand over this address, and the launch record has to show it unchanged
// after --url.
constexpr std::string_view kLocalUrl = "http://127.0.0.1:8787";

std::string fake_url(int pid) { return fmt::format("https://fake-{}.trycloudflare.com", pid); }

// The whole text is compared, which pins the order of the keys too. A share without an address has
// to write "url":null rather than leave the key out.
TEST(InternetShareStatusJson, AllFiveKeysAlwaysWithUrlNullWhenThereIsNone) {
  struct Case {
    InternetShareStatus status;
    const char* json;
  };
  const Case cases[] = {
      {idle_internet_share_status("2026.7.3"),
       R"({"running":false,"url":null,"provider":"Cloudflare Quick Tunnel","temporary":true,)"
       R"("connector_version":"2026.7.3"})"},
      {{true, "https://quiet-river.trycloudflare.com", "Cloudflare Quick Tunnel", true, "2026.7.3"},
       R"({"running":true,"url":"https://quiet-river.trycloudflare.com","provider":"Cloudflare Quick Tunnel",)"
       R"("temporary":true,"connector_version":"2026.7.3"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_json(c.status).value(), c.json);
}

// The order of the members matters. stage_ needs temp_, and state_ is built by make_state(), which
// reads stage_ and captures this for a callback that uses mutex_ and watched_. With state_ last it
// is built after them and destroyed before them, so a report made while the share is being ended
// still finds a live mutex and vector.
class ShareTest : public ::testing::Test {
 protected:
  // The wait limits how long a start waits for an address. The callback notes each report in
  // order, so a test can compare the whole history of true and false. It takes the lock because
  // starts also run on threads of their own in some tests.
  std::unique_ptr<InternetShareState> make_state(std::chrono::milliseconds wait = testing::kPatience) {
    return std::make_unique<InternetShareState>(stage_.description(wait), [this](bool live) {
      std::lock_guard lock(mutex_);
      watched_.push_back(live);
    });
  }
  TextResult<InternetShareStatus> start() {
    return start_internet_share(*state_, stage_.app_data(), std::string(kLocalUrl));
  }
  // Folds both outcomes into one text, so a failed comparison shows what came instead. A success
  // begins with "running " and so cannot be mistaken for one of the expected error texts.
  std::string start_text() {
    TextResult<InternetShareStatus> started = start();
    return started ? "running " + started->url.value_or("without url") : started.error();
  }
  // Returns a copy made under the lock, so a comparison never walks the vector while a report is
  // being added.
  std::vector<bool> watched() {
    std::lock_guard lock(mutex_);
    return watched_;
  }
  // Tests compare the whole status with this, which checks the provider, the temporary flag and
  // the version along with the address.
  InternetShareStatus running_status(int pid) const {
    return InternetShareStatus{true, fake_url(pid), "Cloudflare Quick Tunnel", true, "2026.7.3"};
  }

  testing::NoProxies no_proxies_;
  testing::TempFolder temp_;
  FakeConnectorStage stage_{temp_ / "data"};
  std::mutex mutex_;
  std::vector<bool> watched_;  // guarded by mutex_
  std::unique_ptr<InternetShareState> state_ = make_state();
};

TEST_F(ShareTest, APublishedAddressMakesARunningShareThatAStopEnds) {
  // The script is followed line by line: "url" publishes fake_url() of the process, and "hold"
  // keeps it alive until it is ended from outside.
  stage_.script("out starting the tunnel\nurl\nhold\n");
  EXPECT_EQ(read_internet_share_status(*state_), idle_internet_share_status("2026.7.3"));
  TextResult<InternetShareStatus> started = start();
  ASSERT_TRUE(started.has_value()) << started.error();
  // An assertion rather than an expectation, because the next line reads the first element.
  ASSERT_EQ(stage_.launches().size(), 1u);
  const int pid = stage_.launches()[0];
  EXPECT_EQ(*started, running_status(pid));
  EXPECT_EQ(read_internet_share_status(*state_), running_status(pid));

  // How it was started.
  const std::vector<std::string> expected = {stage_.program().string(),
                                             "tunnel",
                                             "--no-autoupdate",
                                             "--url",
                                             std::string(kLocalUrl),
                                             "HOME=" + stage_.tools().string(),
                                             "USERPROFILE=" + stage_.tools().string(),
                                             "cwd=" + fs::current_path().string(),
                                             "stdin=null"};
  // The full record is compared in order, so an argument too many fails as well. Both home
  // variables point to the tools folder, while the working directory stays that of the test.
  EXPECT_EQ(stage_.launch_record(pid), expected);
  EXPECT_EQ(watched(), std::vector<bool>{true});

  // A second start answers the running share and launches nothing.
  EXPECT_EQ(start().value_or(InternetShareStatus{}), running_status(pid));
  EXPECT_EQ(stage_.launches().size(), 1u);

  ASSERT_TRUE(stop_internet_share(*state_).has_value());
  // Checked without waiting: by the time a stop returns, the process must already have ended.
  EXPECT_TRUE(FakeConnectorStage::gone(pid));
  EXPECT_TRUE(stage_.terminated(pid)) << "asked to stop with SIGTERM first";
  EXPECT_EQ(read_internet_share_status(*state_), idle_internet_share_status("2026.7.3"));
  EXPECT_EQ(watched(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(stop_internet_share(*state_).has_value()) << "a stop with nothing held";
}

// The refused forms are a path, a port, a host in capitals, a trailing dot, a trailing colon, a
// foreign host before a good address on one line, and plain http. Had one of them been taken, the
// status would name quiet-river instead of the fake's own address.
TEST_F(ShareTest, AddressesOutsideTheRulesAreNotTaken) {
  // Each line before the last is read and passed over: the share publishes the last.
  stage_.script(
      "err https://quiet-river.trycloudflare.com/path\n"
      "out https://quiet-river.trycloudflare.com:443\n"
      "err https://quiet-river.TRYCLOUDFLARE.COM\n"
      "err INF https://quiet-river.trycloudflare.com.\n"
      "out https://quiet-river.trycloudflare.com: ready\n"
      "err https://quiet-river.example.com then https://quiet-river.trycloudflare.com\n"
      "err http://quiet-river.trycloudflare.com\n"
      "url\n"
      "hold\n");
  TextResult<InternetShareStatus> started = start();
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, running_status(stage_.launches()[0]));
  ASSERT_TRUE(stop_internet_share(*state_).has_value());
}

TEST_F(ShareTest, NoAddressInTimeIsATimeOutThatEndsTheConnector) {
  // Replaces the fixture's state by one with a short limit. The new one reports into the same
  // watched_, which is still empty because nothing was started before.
  state_ = make_state(300ms);
  stage_.script("err https://quiet-river.trycloudflare.com/path\nhold\n");
  EXPECT_EQ(start_text(), "timed out waiting for Cloudflare to publish the Internet URL");
  // Ended and reaped, however far it got in 300 ms.
  EXPECT_EQ(watched(), (std::vector<bool>{true, false}));
  EXPECT_EQ(read_internet_share_status(*state_), idle_internet_share_status("2026.7.3"));
  // A loop instead of an expected count: within 300 ms the fake may or may not have got as far as
  // noting its launch. The true in watched() already shows that a process was started.
  for (int pid : stage_.launches()) EXPECT_TRUE(FakeConnectorStage::gone(pid));
}

// All cases share one state, so each later case also shows that a failed start leaves room for the
// next one.
TEST_F(ShareTest, EachEarlyEndOfTheConnectorIsToldAndEndsIt) {
  struct Case {
    const char* script;
    const char* text;
  };
  // The last case repeats the one before it with SIGTERM ignored: the text has to be the same, and
  // the connector has to end all the same.
  const Case cases[] = {
      {"err failed to start\nexit 1\n", "Cloudflare connector exited before publishing a URL (exit code: 1)"},
      {"signal 9\n", "Cloudflare connector exited before publishing a URL (terminated by signal 9)"},
      // Both outputs closed while it goes on: ended at once.
      {"close\nhold\n", "Cloudflare connector closed without publishing a URL"},
      {"ignore-term\nclose\nhold\n", "Cloudflare connector closed without publishing a URL"},
  };
  std::size_t launched = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    stage_.script(c.script);
    EXPECT_EQ(start_text(), c.text);
    // The count grows by one per case, from 1 to 4, so the last launch belongs to the current
    // case.
    ASSERT_EQ(stage_.launches().size(), ++launched);
    EXPECT_TRUE(FakeConnectorStage::gone(stage_.launches().back()));
    EXPECT_EQ(read_internet_share_status(*state_), idle_internet_share_status("2026.7.3"));
  }
  // Four cases with one true and one false each: a failed start reports its end as well as its
  // beginning.
  EXPECT_EQ(watched(), (std::vector<bool>{true, false, true, false, true, false, true, false}));
}

TEST_F(ShareTest, AConnectorThatIgnoresSigtermStillEnds) {
  stage_.script("ignore-term\nurl\nhold\n");
  TextResult<InternetShareStatus> started = start();
  ASSERT_TRUE(started.has_value()) << started.error();
  const int pid = stage_.launches()[0];
  EXPECT_EQ(started->url, fake_url(pid));
  ASSERT_TRUE(stop_internet_share(*state_).has_value());
  EXPECT_TRUE(FakeConnectorStage::gone(pid));
  // The fake ignored the signal and so noted nothing, which means its end above cannot be owed to
  // SIGTERM.
  EXPECT_FALSE(stage_.terminated(pid));
}

TEST_F(ShareTest, AShareWhoseConnectorEndedIsReplacedByTheNextStart) {
  // The connector exits only after its release, so the start has surely returned a running share
  // before the end comes.
  stage_.script("url\nawait go\nexit 0\n");
  ASSERT_TRUE(start().has_value());
  const int first = stage_.launches()[0];
  stage_.release(first, "go");
  // The connector ends by itself and no call of ours waits for it, so the change is polled for.
  // The report to the callback is waited for separately below, since it need not come at the same
  // moment.
  ASSERT_TRUE(testing::wait_until([&] { return !read_internet_share_status(*state_).running; }));
  EXPECT_EQ(read_internet_share_status(*state_), idle_internet_share_status("2026.7.3")) << "no url once ended";
  EXPECT_TRUE(testing::wait_until([&] { return watched() == std::vector<bool>{true, false}; }));

  TextResult<InternetShareStatus> again = start();
  ASSERT_TRUE(again.has_value()) << again.error();
  ASSERT_EQ(stage_.launches().size(), 2u);
  const int second = stage_.launches()[1];
  EXPECT_NE(second, first);
  EXPECT_EQ(*again, running_status(second));
  EXPECT_EQ(read_internet_share_status(*state_), running_status(second));
  ASSERT_TRUE(stop_internet_share(*state_).has_value());
  EXPECT_TRUE(FakeConnectorStage::gone(second));
}

TEST_F(ShareTest, RacingStartsKeepExactlyOneConnector) {
  // Each launch waits for its release, so both starts are past their first look.
  stage_.script("await go\nurl\nhold\n");
  auto first = std::async(std::launch::async, [this] { return start(); });
  auto second = std::async(std::launch::async, [this] { return start(); });
  // Both launches must exist before one is released. Otherwise the first start could finish early,
  // and the second would simply answer the running share without any race.
  ASSERT_TRUE(stage_.wait_for_launches(2));
  const std::vector<int> pids = stage_.launches();
  for (int pid : pids) stage_.release(pid, "go");
  TextResult<InternetShareStatus> a = first.get();
  TextResult<InternetShareStatus> b = second.get();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b) << "both answer the share that was kept";
  EXPECT_EQ(read_internet_share_status(*state_), *a);
  // Either start may win, so the kept connector is found by its address. With processes 100 and
  // 101 and the address fake-101, first_kept is false: 100 must be gone and 101 alive.
  const bool first_kept = a->url == fake_url(pids[0]);
  EXPECT_TRUE(first_kept || a->url == fake_url(pids[1])) << a->url.value_or("");
  EXPECT_TRUE(FakeConnectorStage::gone(first_kept ? pids[1] : pids[0])) << "the surplus one is ended";
  EXPECT_FALSE(FakeConnectorStage::gone(first_kept ? pids[0] : pids[1]));
  // Two launches and the end of the surplus one give a single true: the reports tell whether some
  // connector lives, not what happens to each process.
  EXPECT_EQ(watched(), std::vector<bool>{true}) << "a connector of ours lived throughout";
  ASSERT_TRUE(stop_internet_share(*state_).has_value());
  for (int pid : pids) EXPECT_TRUE(FakeConnectorStage::gone(pid));
  EXPECT_EQ(watched(), (std::vector<bool>{true, false}));
}

// Expected both when a stop meets a waiting start and when it comes before the launch.
constexpr std::string_view kStopped = "the Internet share was stopped before it published its address";

TEST_F(ShareTest, AStopWhileAStartWaitsEndsItsConnectorAndTheStartSaysSo) {
  stage_.script("await go\nurl\nhold\n");
  auto started = std::async(std::launch::async, [this] { return start_text(); });
  ASSERT_TRUE(stage_.wait_for_launches(1));
  const int pid = stage_.launches()[0];
  // The start has no address yet and so no share to hold: the stop has to reach the connector of a
  // start still under way.
  ASSERT_TRUE(stop_internet_share(*state_).has_value());
  EXPECT_TRUE(FakeConnectorStage::gone(pid)) << "the stop returns once the start's connector has ended";
  // Were it still there, it would publish now.
  stage_.release(pid, "go");
  EXPECT_EQ(started.get(), kStopped);
  EXPECT_EQ(read_internet_share_status(*state_), idle_internet_share_status("2026.7.3"));
  EXPECT_EQ(watched(), (std::vector<bool>{true, false}));
}

TEST_F(ShareTest, AStopAfterAStartWasAskedForCancelsItBeforeAnyLaunch) {
  stage_.script("url\nhold\n");
  // Taken before the stop and handed to the start below, which can tell from it that a stop came
  // after it was asked for.
  const std::uint64_t asked = state_->starts.stops();
  ASSERT_TRUE(stop_internet_share(*state_).has_value());
  TextResult<InternetShareStatus> started =
      start_internet_share(*state_, stage_.app_data(), std::string(kLocalUrl), asked);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), kStopped);
  EXPECT_TRUE(stage_.launches().empty());
  // A start asked for after the stop runs.
  TextResult<InternetShareStatus> later = start();
  ASSERT_TRUE(later.has_value()) << later.error();
  ASSERT_EQ(stage_.launches().size(), 1u);
  EXPECT_EQ(*later, running_status(stage_.launches()[0]));
  ASSERT_TRUE(stop_internet_share(*state_).has_value());
}

TEST_F(ShareTest, APoisonedSlotReadsIdleAndRefusesStopAndStore) {
  stage_.script("url\nhold\n");
  // The three calls answer differently: the status reads idle, the stop gives the error, and the
  // start still launches and gets its address before it fails to store the share. It therefore has
  // to end its own connector, or nobody would hold it.
  state_->slot.poison();
  EXPECT_EQ(read_internet_share_status(*state_), idle_internet_share_status("2026.7.3"));
  EXPECT_EQ(stop_internet_share(*state_).error(), "Internet-share state poisoned");
  EXPECT_EQ(start_text(), "Internet-share state poisoned");
  ASSERT_EQ(stage_.launches().size(), 1u);
  EXPECT_TRUE(FakeConnectorStage::gone(stage_.launches()[0])) << "the new share was stopped";
  EXPECT_EQ(watched(), (std::vector<bool>{true, false}));
}

TEST_F(ShareTest, DestroyingTheStateEndsItsShare) {
  stage_.script("url\nhold\n");
  ASSERT_TRUE(start().has_value());
  const int pid = stage_.launches()[0];
  // The process is looked for right after this, so the destructor may not return before the
  // connector has ended.
  state_.reset();
  EXPECT_TRUE(FakeConnectorStage::gone(pid));
}

TEST_F(ShareTest, AConnectorThatFailsItsDigestIsNeverRun) {
  stage_.script("url\nhold\n");
  // Everything but the digest stays as the stage describes it, so the digest is the one reason for
  // the start to fail.
  internet::ConnectorDescription tampered = stage_.description();
  tampered.digest = std::string(64, '0');
  state_ = std::make_unique<InternetShareState>(tampered);
  const std::string text = start_text();
  // Only the beginning is compared, and the missing launch shows that the check comes before the
  // program is run.
  EXPECT_TRUE(text.starts_with("cannot download the Cloudflare connector: ")) << text;
  EXPECT_TRUE(stage_.launches().empty());
  EXPECT_FALSE(fs::exists(stage_.program())) << "a file that fails its digest is removed";
}

}  // namespace
}  // namespace thandrosil::internet
