// A writer process killed at random moments, many times, must always
// leave a log that replays, numbered from 0 without a gap, holding every
// durable event it acknowledged — and a resumed writer must keep it so.
// THANDROSIL_CRASH_KILLS sets the number of kills (60 by default; a few
// thousand by hand).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/chacha.h"
#include "core/events/replay.h"
#include "core/events/store.h"
#include "tests/events/test_support.h"

namespace thandrosil {
namespace {

using testing_support::durable_event;
using testing_support::plain_event;

int kill_count() {
  const char* text = std::getenv("THANDROSIL_CRASH_KILLS");
  return text ? std::atoi(text) : 60;
}
constexpr int kMaxEventsPerWriter = 200;

// The child: resume the log as a run would, then emit until killed, telling
// the parent each durable event the moment its emit reports it persisted.
[[noreturn]] void resume_and_write(const std::filesystem::path& folder, int acks) {
  auto replayed = replay_event_log(folder);
  std::uint64_t next = 0;
  if (replayed) {
    next = replayed->size();
  } else if (replayed.error().kind() != ErrorKind::Io) {
    ::_exit(2);  // a log that no longer replays: the failure the parent looks for
  }
  auto bus = make_event_bus(next);
  auto store = attach_event_store(*bus, folder, ControlHandle());
  if (!store) ::_exit(3);
  for (int i = 0; i < kMaxEventsPerWriter; ++i) {
    const bool durable = i % 4 == 0;
    Emitted e =
        emit_event(*bus, durable ? durable_event(std::to_string(i)) : plain_event(static_cast<std::uint64_t>(i)));
    if (durable) {
      if (!e.persisted) ::_exit(4);
      std::uint64_t seq = e.record->seq;
      if (::write(acks, &seq, sizeof seq) != sizeof seq) ::_exit(5);
    }
  }
  close_event_bus(*bus);
  store->wait();
  ::_exit(0);
}

struct Replayed {
  std::vector<LoggedEvent> records;
  std::string error;
};

Replayed replay_quietly(const std::filesystem::path& folder) {
  // A writer killed before it created the log left nothing to replay.
  if (!std::filesystem::exists(folder / "events.jsonl")) return {};
  ::testing::internal::CaptureStderr();
  auto r = replay_event_log(folder);
  ::testing::internal::GetCapturedStderr();
  if (!r) return {{}, r.error().to_string()};
  return {std::move(*r), ""};
}

TEST(CrashSafety, KilledWritersLeaveAReplayableLogWithEveryAcknowledgedEvent) {
  testing::TempFolder folder;
  const auto log_path = folder / "events.jsonl";
  ChaCha12 random(20260101);
  std::set<std::uint64_t> acknowledged;
  const int kills = kill_count();

  for (int kill = 0; kill < kills; ++kill) {
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(acks[0]);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      resume_and_write(folder.path(), acks[1]);
    }
    ::close(acks[1]);
    // Half of the kills strike at any moment from the start (replay, the
    // repair of the tail, the first appends); the other half once the writer
    // has acknowledged an event, in the middle of its appends.
    if (kill % 2 == 1) {
      std::uint64_t first;
      if (::read(acks[0], &first, sizeof first) == sizeof first) acknowledged.insert(first);
      std::this_thread::sleep_for(std::chrono::microseconds(random.below(3000)));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(random.below(6000)));
    }
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "writer " << kill << " failed with exit status " << WEXITSTATUS(status);
    std::uint64_t seq;
    while (::read(acks[0], &seq, sizeof seq) == sizeof seq) acknowledged.insert(seq);
    ::close(acks[0]);

    Replayed log = replay_quietly(folder.path());
    ASSERT_EQ(log.error, "") << "after kill " << kill;
    for (std::size_t i = 0; i < log.records.size(); ++i) ASSERT_EQ(log.records[i].seq, i);
    if (!acknowledged.empty()) {
      ASSERT_LT(*acknowledged.rbegin(), log.records.size()) << "an acknowledged event was lost after kill " << kill;
    }
    for (std::uint64_t a : acknowledged) ASSERT_TRUE(is_durable(log.records[a].event));

    // Now and then the device also loses what was never synced: cut the file
    // anywhere past the end of the last acknowledged line.
    if (kill % 3 == 2 && !acknowledged.empty()) {
      std::string text = testing::read_file(log_path);
      std::size_t end = 0;
      for (std::uint64_t line = 0; line <= *acknowledged.rbegin(); ++line) end = text.find('\n', end) + 1;
      std::size_t cut = end + static_cast<std::size_t>(random.below(text.size() - end + 1));
      std::filesystem::resize_file(log_path, cut);
      Replayed cut_log = replay_quietly(folder.path());
      ASSERT_EQ(cut_log.error, "") << "after cutting at " << cut;
      ASSERT_GT(cut_log.records.size(), *acknowledged.rbegin());
    }
  }
  EXPECT_GE(acknowledged.size(), static_cast<std::size_t>(kills / 2))
      << "the writers were killed too early to test anything";
}

}  // namespace
}  // namespace thandrosil
