#include "core/events/replay.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "tests/events/test_support.h"

namespace thandrosil {
namespace {

using testing::TempFolder;
using testing::write_file;

std::string record(std::uint64_t seq, Event event = testing_support::plain_event()) {
  std::string out;
  EXPECT_TRUE(serialize_logged_event(LoggedEvent{seq, 0, 0, std::move(event)}, out));
  return out;
}

class ReplayTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  std::string path() const { return (folder_ / "events.jsonl").string(); }
  void write_log(std::string_view text) { write_file(folder_ / "events.jsonl", text); }

  // The replay's outcome: the sequence numbers read, or the error; `warning` gets standard error.
  std::string replay(std::string* warning = nullptr) {
    ::testing::internal::CaptureStderr();
    auto r = replay_event_log(folder_.path());
    std::string err = ::testing::internal::GetCapturedStderr();
    if (warning) *warning = err;
    if (!r) return r.error().to_string();
    std::string seqs;
    for (const LoggedEvent& e : *r) seqs += std::to_string(e.seq) + ",";
    return seqs;
  }

  // The same through the record-by-record replay: the numbers handed over,
  // then the error that ended it, if one did.
  std::string streamed() {
    ::testing::internal::CaptureStderr();
    std::string seqs;
    auto replay = EventLogReplay::open(folder_.path());
    while (replay) {
      auto next = replay->next();
      if (!next) {
        seqs += next.error().to_string();
        break;
      }
      if (!*next) break;
      seqs += std::to_string((*next)->seq) + ",";
    }
    ::testing::internal::GetCapturedStderr();
    return seqs;
  }
};

TEST_F(ReplayTest, ToleratesOnlyTheDamageACrashLeaves) {
  const std::string r0 = record(0), r1 = record(1), r2 = record(2);
  const std::string not_contiguous = ": event sequence is not contiguous: expected ";
  const std::string tail = ". The log may be incomplete, duplicated, or reordered and cannot be replayed safely.";
  struct Case {
    std::string log;
    std::string outcome;
    std::string warning;
  };
  const std::string torn = r2.substr(0, 20);
  const Case cases[] = {
      {"", "", ""},
      {"\n  \n\t\n", "", ""},
      {r0 + "\n" + r1 + "\n", "0,1,", ""},
      {r0 + "\r\n  " + r1 + "  \r\n\n", "0,1,", ""},
      {"\xc2\xa0 " + r0 + "\xe2\x80\x83\n\xe3\x80\x80\n", "0,", ""},
      {r0 + "\n" + r1, "0,1,", ""},
      {r0 + "\n" + r1 + "\n" + torn, "0,1,",
       "warning: event log ends with a torn line: EOF while parsing a string at line 1 column 20\n"},
      {torn, "", "warning: event log ends with a torn line: EOF while parsing a string at line 1 column 20\n"},
      {r0 + "\n\xff\xfe\n", "0,",
       "warning: event log ends with an unreadable line: stream did not contain valid UTF-8\n"},
      {r0 + "\n\xff\n" + r1 + "\n",
       "log error: " + path() + ": unreadable line before the end of the log: stream did not contain valid UTF-8", ""},
      // A bad line followed by a blank one is not the last line.
      {r0 + "\noops\n\n",
       "log error: " + path() +
           ": malformed record before the end of the log: expected value at line 1 column 1. The log is the source of "
           "truth, so resuming from it would silently drop whatever that record held.",
       ""},
      // A malformed line that held a record: the gap is found at the next good one.
      {r0 + "\n" + torn + "\n" + r2 + "\n", "log error: " + path() + not_contiguous + "1, found 2" + tail, ""},
      {r0 + "\n" + r0 + "x\n" + r1 + "\n",
       "log error: " + path() + ": malformed record before the end of the log: trailing characters at line 1 column " +
           std::to_string(r0.size() + 1) +
           ". The log is the source of truth, so resuming from it would silently drop whatever that record held.",
       ""},
      {r1 + "\n", "log error: " + path() + not_contiguous + "0, found 1" + tail, ""},
      {r0 + "\n" + r0 + "\n", "log error: " + path() + not_contiguous + "1, found 0" + tail, ""},
      {r0 + "\n" + r2 + "\n", "log error: " + path() + not_contiguous + "1, found 2" + tail, ""},
  };
  for (const Case& c : cases) {
    write_log(c.log);
    std::string warning;
    EXPECT_EQ(replay(&warning), c.outcome) << c.log;
    EXPECT_EQ(warning, c.warning) << c.log;
    // Record by record: the same records, or the same error after some of them.
    if (c.outcome.starts_with("log error")) {
      EXPECT_TRUE(streamed().ends_with(c.outcome)) << streamed();
    } else {
      EXPECT_EQ(streamed(), c.outcome) << c.log;
    }
  }
}

// A game begins once (again only after a crash cut it off, or after a void)
// and ends once. A log that lists a game twice, or ends a game it never
// began, was edited or copied by hand: it is refused at the line that shows it.
TEST_F(ReplayTest, AGameListedTwiceOrEndedUnstartedIsRefusedAtItsLine) {
  const auto start = [](std::uint64_t game) {
    GameStarted started;
    started.game = game;
    started.white = "A";
    started.black = "B";
    return started;
  };
  const auto end = [](std::uint64_t game, TerminationReason reason = TerminationReason::Checkmate) {
    GameEnded ended;
    ended.game = game;
    ended.white = "A";
    ended.black = "B";
    const GameOutcome outcome =
        reason == TerminationReason::Voided ? GameOutcome::Unterminated : GameOutcome::WhiteWins;
    ended.result = GameResult{outcome, reason, std::nullopt, std::nullopt};
    return ended;
  };
  const auto log_of = [](const std::vector<Event>& events, std::string_view between = "\n") {
    std::string text;
    for (std::size_t i = 0; i < events.size(); ++i) text += record(i, events[i]) + std::string(between);
    return text;
  };
  const std::string refused = "log error: " + path() + ": line ";
  const std::string tail = ". The log may be hand-edited or duplicated and cannot be replayed safely.";
  struct Case {
    std::string name;
    std::string log;
    std::string outcome;
  };
  const Case cases[] = {
      {"played", log_of({start(1), start(2), end(2), end(1)}), "0,1,2,3,"},
      {"begun again after a crash", log_of({start(1), start(1), end(1)}), "0,1,2,"},
      {"voided and played again", log_of({start(1), end(1, TerminationReason::Voided), start(1), end(1)}), "0,1,2,3,"},
      {"every record of game 1 copied", log_of({start(1), end(1), start(1), end(1)}),
       refused + "3: game 1 starts again after its result" + tail},
      {"a second end", log_of({start(1), end(1), end(1)}), refused + "3: game 1 ends a second time" + tail},
      {"an orphan end", log_of({start(1), end(1), end(2)}), refused + "3: game 2 ends without having started" + tail},
      // Lines as an editor counts them, blank ones included.
      {"an orphan end after blank lines", log_of({start(1), end(7)}, "\n\n"),
       refused + "3: game 7 ends without having started" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_log(c.log);
    EXPECT_EQ(replay(), c.outcome);
    EXPECT_TRUE(streamed().ends_with(c.outcome)) << streamed();
  }
}

TEST_F(ReplayTest, RecordsAreHandedOverOneAtATimeUntilTheEnd) {
  write_log(record(0) + "\n" + record(1) + "\n\n" + record(2) + "\n");
  auto replay = EventLogReplay::open(folder_.path());
  ASSERT_TRUE(replay) << replay.error().to_string();
  for (std::uint64_t seq = 0; seq < 3; ++seq) {
    auto next = replay->next();
    ASSERT_TRUE(next) << next.error().to_string();
    ASSERT_TRUE(*next);
    EXPECT_EQ((*next)->seq, seq);
    EXPECT_EQ(replay->count(), seq + 1);
  }
  for (int after_end = 0; after_end < 2; ++after_end) {
    auto next = replay->next();
    ASSERT_TRUE(next) << next.error().to_string();
    EXPECT_FALSE(*next);
  }
  EXPECT_EQ(replay->count(), 3u);
}

// A malformed line before the end refuses the whole log: the records after
// it are read to find a graver fault but never handed over.
TEST_F(ReplayTest, NothingAfterAMalformedLineIsHandedOver) {
  write_log(record(0) + "\noops\n" + record(1) + "\n" + record(2) + "\n");
  EXPECT_EQ(streamed(),
            "0,log error: " + path() +
                ": malformed record before the end of the log: expected value at line 1 column 1. The log "
                "is the source of truth, so resuming from it would silently drop whatever that record held.");
  auto replay = EventLogReplay::open(folder_.path());
  ASSERT_TRUE(replay);
  ASSERT_TRUE(replay->next());
  EXPECT_FALSE(replay->next());
  EXPECT_EQ(replay->count(), 1u);
  auto after_error = replay->next();
  ASSERT_TRUE(after_error);
  EXPECT_FALSE(*after_error);
}

TEST_F(ReplayTest, ATornLastLineIsToleratedEvenWhenStandardErrorCannotBeWritten) {
  write_log(record(0) + "\n" + record(1).substr(0, 20));
  Result<std::vector<LoggedEvent>> r;
  {
    testing_support::ClosedStandardError closed;
    r = replay_event_log(folder_.path());
  }
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->size(), 1u);
}

TEST_F(ReplayTest, AMissingLogIsAnIoError) {
  auto r = replay_event_log(folder_ / "absent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_EQ(r.error().to_string(), "io error: No such file or directory (os error 2)");
  auto opened = EventLogReplay::open(folder_ / "absent");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string(), "io error: No such file or directory (os error 2)");
}

TEST_F(ReplayTest, LogStateComesFromTheLastCompleteRecord) {
  auto state = [&] {
    auto s = read_event_log_state(folder_.path());
    return s ? std::string(event_log_state_text(*s)) : s.error().to_string();
  };
  EXPECT_EQ(state(), "empty");
  write_log("");
  EXPECT_EQ(state(), "empty");
  write_log(record(0) + "\n");
  EXPECT_EQ(state(), "unfinished");

  TournamentFinished big;
  for (int i = 0; i < 400; ++i) big.crosstable.names.push_back("participant number " + std::to_string(i));
  const std::string finished = record(1, big);
  ASSERT_GT(finished.size(), 8192u);
  write_log(record(0) + "\n" + finished + "\n");
  EXPECT_EQ(state(), "finished");
  write_log(record(0) + "\n" + finished + "\n" + record(2).substr(0, 30));
  EXPECT_EQ(state(), "finished") << "a torn last line is passed over";

  // A name that looks like the tag does not finish a run.
  write_log(record(0, TournamentStarted{"tournament_finished", {"\"tournament_finished\""}, 0, "match", 1}) + "\n");
  EXPECT_EQ(state(), "unfinished");
  write_log("   \n");
  EXPECT_EQ(state(), "unfinished");
}

TEST_F(ReplayTest, LogStateReadsAHugeLastRecordOnlyOnce) {
  // Walking back through a line of many chunks must not copy what it has
  // gathered again for every chunk: 64 MiB took minutes that way.
  TournamentFinished huge;
  huge.crosstable.names.push_back(std::string(64u << 20, 'n'));
  write_log(record(0) + "\n" + record(1, huge) + "\n");
  auto state = std::async(std::launch::async, [&] { return read_event_log_state(folder_.path()); });
  ASSERT_EQ(state.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "a hang, not a slow disk";
  auto s = state.get();
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(*s, EventLogState::Finished);
}

}  // namespace
}  // namespace thandrosil
