#include "core/engine/process.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/channel.h"
#include "core/base/utf8.h"
#include "core/platform/fibers.h"

#include "engine_support.h"

namespace thandrosil {
namespace {

using namespace std::chrono_literals;
using testing::engine_settings;
using testing::process_alive;
using testing::read_lines;
using testing::TempFolder;

// Whether `text` has the shape `shape`: each '#' a digit, every other character itself.
bool has_shape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '#' ? text[i] < '0' || text[i] > '9' : text[i] != shape[i]) return false;
  }
  return true;
}

class EngineProcessTest : public testing::EngineTest {
 protected:
  // Starts `sh -c script` as the engine "sh-engine".
  EngineProcess start_shell(const std::string& script, const std::optional<std::filesystem::path>& transcript = {},
                            TranscriptLimits limits = {}) {
    auto process = spawn_engine_process(engine_settings("sh-engine", "sh", {"-c", script}), transcript, limits);
    if (!process) {
      ADD_FAILURE() << process.error().to_string();
      std::abort();
    }
    return std::move(process).value();
  }

  // Every line until the output ends.
  static std::vector<std::string> all_lines(EngineProcess& process) {
    std::vector<std::string> lines;
    for (;;) {
      auto got = receive_engine_line(process, EngineClock::now() + testing::kPatience);
      if (got.status != RecvStatus::Value) {
        EXPECT_EQ(got.status, RecvStatus::Closed);
        return lines;
      }
      lines.push_back(got.value->text);
    }
  }
};

TEST_F(EngineProcessTest, LinesLoseTheirEndingsAndTheLastLineCountsWithoutOne) {
  auto process = start_shell("printf 'one\\r\\ntwo\\n\\nthree\\r'");
  // A carriage return goes only together with a line feed.
  EXPECT_EQ(all_lines(process), (std::vector<std::string>{"one", "two", "", "three\r"}));
}

TEST_F(EngineProcessTest, InvalidUtf8IsRepairedAndReadingGoesOn) {
  auto process = start_shell("printf 'a\\377b\\n\\342\\202 cut\\nafter\\n'; sleep 30");
  auto first = receive_engine_line(process, EngineClock::now() + testing::kPatience);
  auto second = receive_engine_line(process, EngineClock::now() + testing::kPatience);
  auto third = receive_engine_line(process, EngineClock::now() + testing::kPatience);
  ASSERT_EQ(third.status, RecvStatus::Value);
  EXPECT_EQ(first.value->text,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(second.value->text, "\xEF\xBF\xBD cut");
  EXPECT_EQ(third.value->text, "after");
  EXPECT_TRUE(engine_process_running(process));
}

TEST_F(EngineProcessTest, ALineThatCameAfterTheDeadlineIsATimeoutAndIsKept) {
  // The deadline is gone before the engine has even started to sleep, so the
  // line comes late however slow the machine is.
  const auto deadline = EngineClock::now() + 20ms;
  auto process = start_shell("sleep 0.1; echo late; sleep 30");
  EXPECT_EQ(receive_engine_line(process, deadline).status, RecvStatus::Timeout);
  auto next = receive_engine_line(process, EngineClock::now() + testing::kPatience);
  ASSERT_EQ(next.status, RecvStatus::Value);
  EXPECT_EQ(next.value->text, "late");
  EXPECT_GT(next.value->arrived_at, deadline);
  // Once read, a line that waits past a deadline is a timeout too, and stays.
  auto process2 = start_shell("echo one; echo two; sleep 30");
  auto first = receive_engine_line(process2, EngineClock::now() + testing::kPatience);
  ASSERT_EQ(first.status, RecvStatus::Value);
  EXPECT_EQ(receive_engine_line(process2, first.value->arrived_at - 1ms).status, RecvStatus::Timeout);
  auto second = receive_engine_line(process2, EngineClock::now() + testing::kPatience);
  ASSERT_EQ(second.status, RecvStatus::Value);
  EXPECT_EQ(second.value->text, "two");
}

TEST_F(EngineProcessTest, FloodingEngineWaitsInItsWriteAndLosesNoLine) {
  // Two million numbered lines, far more than a pipe and our buffer hold;
  // nobody reads at first, so the engine must wait in its write instead of
  // being read into our memory.
  auto process = start_shell("exec seq 1 2000000");
  auto first = receive_engine_line(process, EngineClock::now() + testing::kPatience);
  ASSERT_EQ(first.status, RecvStatus::Value);
  EXPECT_EQ(first.value->text, "1");
  std::this_thread::sleep_for(testing::kQuietPeriod);
  EXPECT_TRUE(engine_process_running(process));
  EXPECT_LE(queued_engine_output(process).bytes, kEngineOutputQueueBytes);
  // Every line comes, in order, as the holder takes them, and the buffer stays bounded.
  for (std::size_t n = 2; n <= 200000; ++n) {
    auto got = receive_engine_line_view(process, EngineClock::now() + 30s);
    ASSERT_EQ(got.status, RecvStatus::Value) << "line " << n;
    ASSERT_EQ(got.value->text, std::to_string(n));
    ASSERT_LE(queued_engine_output(process).bytes, kEngineOutputQueueBytes);
  }
}

TEST_F(EngineProcessTest, LinesSentTogetherArriveInOneWrite) {
  // `dd count=1` makes exactly one read: it sees both lines only when they
  // were written at once.
  TempFolder dir;
  const auto path = dir.path() / "t.log";
  auto process = start_shell("dd bs=65536 count=1 2>/dev/null | wc -c; sleep 30", path);
  const std::string_view lines[] = {"position startpos moves e2e4", "go wtime 1000 btime 1000"};
  ASSERT_TRUE(send_engine_lines(process, lines));
  auto got = receive_engine_line(process, EngineClock::now() + testing::kPatience);
  ASSERT_EQ(got.status, RecvStatus::Value);
  EXPECT_EQ(std::string(trim_unicode_whitespace(got.value->text)),
            std::to_string(lines[0].size() + lines[1].size() + 2));
  const auto records = read_lines(path);
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[1].substr(12), " >> position startpos moves e2e4");
  EXPECT_EQ(records[2].substr(12), " >> go wtime 1000 btime 1000");
}

TEST_F(EngineProcessTest, FloodingEngineTranscriptIsCutAndSaysHowMuchWasLeftOut) {
  // 250,000 lines of 41 bytes make more records than the cap takes; after a
  // quiet second one more line comes, and the holder reads every line.
  TempFolder dir;
  const auto path = dir.path() / "t.log";
  const std::string word = "0123456789012345678901234567890123456789";
  constexpr std::size_t kLines = 250000;
  auto process = start_shell("yes " + word + " | head -n 250000; sleep 1.5; echo after; sleep 30", path);
  for (std::size_t n = 1; n <= kLines; ++n) {
    auto got = receive_engine_line_view(process, EngineClock::now() + 30s);
    ASSERT_EQ(got.status, RecvStatus::Value) << "line " << n;
    ASSERT_EQ(got.value->text, word);
  }
  auto after = receive_engine_line(process, EngineClock::now() + testing::kPatience);
  ASSERT_EQ(after.status, RecvStatus::Value);
  EXPECT_EQ(after.value->text, "after");
  ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(path).find("<< after") != std::string::npos; }));
  // Every skipped line is counted with its "\n" in a "left out" record, and
  // one such record comes before the line after the pause.
  const auto records = read_lines(path);
  ASSERT_GE(records.size(), 3u);
  std::size_t written = 0, left_out = 0, reports = 0;
  for (const std::string& record : records) {
    written += record.ends_with("<< " + word);
    if (unsigned long long n = 0;
        std::sscanf(record.c_str() + 12, " -- %llu bytes of engine output left out", &n) == 1) {
      left_out += n;
      ++reports;
    }
  }
  EXPECT_LT(written, kLines);
  EXPECT_GE(reports, 1u);
  EXPECT_EQ(left_out, (kLines - written) * (word.size() + 1));
  EXPECT_LE(testing::read_file(path).size(), kTranscriptBurstBytes + 4096);
  EXPECT_TRUE(records[records.size() - 2].ends_with(" bytes of engine output left out")) << records[records.size() - 2];
  EXPECT_EQ(records.back().substr(12), " << after");
}

// Past its file cap a transcript takes no record, not even after a search
// starts; once the engine is released one last record counts every line left
// out (each with its "\n"). A restart on the full file adds only such a record.
TEST_F(EngineProcessTest, ATranscriptStopsAtItsFileCapAndSaysHowMuchWasLeftOut) {
  TempFolder dir;
  const auto path = dir.path() / "t.log";
  const std::string word = "0123456789012345678901234567890123456789";
  constexpr std::size_t kLines = 3000;
  constexpr TranscriptLimits kLimits{.burst_bytes = 4096, .file_bytes = 64 * 1024};
  std::uint64_t dialogue = 0;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "first start" : "restart");
    {
      // It answers every "go" with 100 lines, more than the burst cap takes.
      auto process = start_shell("while read -r l; do yes " + word + " | head -n 100; done", path, kLimits);
      for (std::size_t n = 1; n <= kLines; ++n) {
        if (n % 100 == 1) {
          ASSERT_TRUE(send_engine_line(process, "go depth 1"));
        }
        auto got = receive_engine_line_view(process, EngineClock::now() + 30s);
        ASSERT_EQ(got.status, RecvStatus::Value) << "line " << n;
        ASSERT_EQ(got.value->text, word);
      }
    }
    const std::string marker = " bytes left out: the transcript reached its cap of 65536 bytes";
    ASSERT_TRUE(testing::wait_until([&] {
      const auto records = read_lines(path);
      return std::count_if(records.begin(), records.end(), [&](const std::string& r) { return r.ends_with(marker); }) ==
             start + 1;
    }));
    const auto records = read_lines(path);
    std::size_t written = 0, sent = 0;
    std::uint64_t skipped = 0, cut = 0;
    for (const std::string& record : records) {
      written += record.ends_with("<< " + word);
      sent += record.ends_with(">> go depth 1");
      unsigned long long n = 0;
      if (record.ends_with(" bytes of engine output left out") &&
          std::sscanf(record.c_str() + 12, " -- %llu bytes", &n) == 1) {
        skipped += n;
      }
      if (record.ends_with(marker) && std::sscanf(record.c_str() + 12, " -- %llu bytes left out", &n) == 1) cut += n;
    }
    // Every line of the dialogue is written, reported skipped or cut off, and
    // so is the header of the restart.
    dialogue += kLines * (word.size() + 1) + (kLines / 100) * std::string("go depth 1\n").size();
    if (start == 1) dialogue += std::string("=== sh started YYYY-mm-dd HH:MM:SS.mmm ===\n").size();
    EXPECT_EQ(written * (word.size() + 1) + sent * std::string("go depth 1\n").size() + skipped + cut, dialogue);
    if (start == 0) {
      EXPECT_GT(written, 0u);
      EXPECT_GT(skipped, 0u);
      EXPECT_GT(cut, 0u);
    }
    EXPECT_TRUE(records.back().ends_with(marker)) << records.back();
    EXPECT_LE(testing::read_file(path).size(), kLimits.file_bytes + 2 * 100);
  }
}

TEST_F(EngineProcessTest, TranscriptHoldsHeaderSentReceivedAndErrorRecords) {
  TempFolder dir;
  const auto path = dir.path() / "transcripts" / "sh-engine-worker0.log";
  {
    auto process = start_shell("read l; echo \"out $l\"; echo 'to stderr' >&2; read l", path);
    ASSERT_TRUE(send_engine_line(process, "hello"));
    auto got = receive_engine_line(process, EngineClock::now() + testing::kPatience);
    ASSERT_EQ(got.status, RecvStatus::Value);
    EXPECT_EQ(got.value->text, "out hello");
    ASSERT_TRUE(send_engine_line(process, "bye"));
    // Error output never reaches the holder: the next thing is the end of output.
    EXPECT_EQ(receive_engine_line(process, EngineClock::now() + testing::kPatience).status, RecvStatus::Closed);
    EXPECT_TRUE(wait_engine_exit(process, testing::kPatience));
  }
  // The error reader is detached and may still be writing its record.
  testing::wait_until([&] { return read_lines(path).size() >= 5; });
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 5u);
  const std::string time = "##:##:##.###";
  EXPECT_TRUE(has_shape(lines[0], "=== sh started ####-##-## " + time + " ===")) << lines[0];
  EXPECT_TRUE(has_shape(lines[1], time + " >> hello")) << lines[1];
  // The stderr reader races the other two for the lock; "<<" comes before the
  // holder's next line because the record is written before the line is queued.
  std::vector<std::string> rest;
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_TRUE(has_shape(lines[i].substr(0, 12), time)) << lines[i];
    rest.push_back(lines[i].substr(13));
  }
  const auto received = std::find(rest.begin(), rest.end(), "<< out hello");
  const auto bye = std::find(rest.begin(), rest.end(), ">> bye");
  EXPECT_LT(received, bye);
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"!! to stderr", "<< out hello", ">> bye"}));
}

TEST_F(EngineProcessTest, RestartWithTheSameTranscriptAppendsUnderANewHeader) {
  TempFolder dir;
  const auto path = dir.path() / "t.log";
  for (int i = 0; i < 2; ++i) {
    auto process = start_shell("echo hi", path);
    EXPECT_EQ(all_lines(process), std::vector<std::string>{"hi"});
    EXPECT_TRUE(wait_engine_exit(process, testing::kPatience));
  }
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("=== sh started ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("=== sh started ", 0), 0u);
}

TEST_F(EngineProcessTest, LinesWrittenJustBeforeTheExitReachTheTranscript) {
  TempFolder dir;
  const auto path = dir.path() / "t.log";
  auto process = start_shell("echo goodbye; printf 'no line feed'", path);
  // The engine has ended before anyone waits for it: its output is still in the pipe.
  ASSERT_TRUE(testing::wait_until([&] { return !process_alive(process.pid()); }));
  ASSERT_TRUE(wait_engine_exit(process, testing::kPatience));
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(12), " << goodbye");
  EXPECT_EQ(lines[2].substr(12), " << no line feed");
}

TEST_F(EngineProcessTest, WriteToAnExitedEngineFailsButIsRecordedFirst) {
  TempFolder dir;
  const auto path = dir.path() / "t.log";
  auto process = start_shell("exit 0", path);
  ASSERT_TRUE(wait_engine_exit(process, testing::kPatience));
  auto sent = send_engine_line(process, "uci");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "engine 'sh-engine': write 'uci': Broken pipe (os error 32)");
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(12), " >> uci");
}

TEST_F(EngineProcessTest, TranscriptThatCannotBeOpenedFailsBeforeTheEngineRuns) {
  TempFolder dir;
  const std::string marker = dir.file("ran");
  std::ofstream(dir.file("plain-file")) << "x";
  auto process = spawn_engine_process(engine_settings("sh-engine", "sh", {"-c", "touch " + marker + "; sleep 30"}),
                                      dir.path() / "plain-file" / "t.log");
  ASSERT_FALSE(process);
  EXPECT_EQ(process.error().kind(), ErrorKind::Io);
  std::this_thread::sleep_for(testing::kQuietPeriod);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(EngineProcessTest, ProgramThatCannotStartFailsWithTheSpawnText) {
  auto process = spawn_engine_process(engine_settings("ghost", "/nonexistent/ghost"), std::nullopt);
  ASSERT_FALSE(process);
  EXPECT_EQ(process.error().to_string(),
            "engine 'ghost': spawn '/nonexistent/ghost': No such file or directory (os error 2)");
}

TEST_F(EngineProcessTest, EnvironmentArgumentsAndFolderReachTheEngine) {
  TempFolder dir;
  auto settings = engine_settings("sh-engine", "sh", {"-c", "echo \"$1|$ENGINE_MODE|$(pwd)\"", "sh", "first arg"});
  settings.env = {{"ENGINE_MODE", "testing"}};
  settings.dir = dir.path().string();
  auto process = spawn_engine_process(settings, std::nullopt);
  ASSERT_TRUE(process);
  EXPECT_EQ(all_lines(*process), std::vector<std::string>{"first arg|testing|" + dir.path().string()});
}

TEST_F(EngineProcessTest, RelativeCommandWithAFolderIsTakenFromOurFolderWithOrWithoutDir) {
  // Our folder holds engines/sf; a decoy engines/engines/sf is what the command
  // would name if it were taken from `dir` = "engines". Each says which it is
  // and where it runs.
  TempFolder dir;
  const auto write_engine = [](const std::filesystem::path& path, const std::string& says) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\necho " << says << "\npwd -P\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  write_engine(dir.path() / "engines" / "sf", "ours");
  write_engine(dir.path() / "engines" / "engines" / "sf", "decoy");
  std::filesystem::create_directories(dir.path() / "work");
  struct InFolder {
    explicit InFolder(const std::filesystem::path& folder) : previous(std::filesystem::current_path()) {
      std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(previous); }
    std::filesystem::path previous;
  } in_folder(dir.path());

  struct Case {
    std::optional<std::string> dir;
    std::filesystem::path runs_in;
  };
  const Case cases[] = {
      {std::nullopt, dir.path()},
      {"engines", dir.path() / "engines"},
      {(dir.path() / "engines").string(), dir.path() / "engines"},
      {"work", dir.path() / "work"},
  };
  for (const Case& c : cases) {
    auto settings = engine_settings("sf", "engines/sf");
    settings.dir = c.dir;
    auto process = spawn_engine_process(settings, std::nullopt);
    ASSERT_TRUE(process) << c.dir.value_or("no dir") << ": " << process.error().to_string();
    EXPECT_EQ(all_lines(*process), (std::vector<std::string>{"ours", std::filesystem::canonical(c.runs_in).string()}))
        << c.dir.value_or("no dir");
  }
}

TEST_F(EngineProcessTest, StoppingOrDroppingAWrapperEndsTheEngineItStarted) {
  for (bool drop : {false, true}) {
    std::optional<EngineProcess> process = start_shell("sleep 30 & echo $!; wait");
    auto got = receive_engine_line(*process, EngineClock::now() + testing::kPatience);
    ASSERT_EQ(got.status, RecvStatus::Value);
    const int child = std::stoi(got.value->text);
    ASSERT_TRUE(process_alive(child));
    if (drop) {
      process.reset();
    } else {
      stop_engine_process(*process);
      EXPECT_FALSE(engine_process_running(*process));
    }
    EXPECT_TRUE(testing::wait_until([&] { return !process_alive(child); })) << (drop ? "dropped" : "stopped");
  }
}

TEST_F(EngineProcessTest, ZeroWaitDoesNotLookAndStopLeavesAnEndedEngineAlone) {
  auto process = start_shell("exit 0");
  EXPECT_FALSE(wait_engine_exit(process, 0ms));
  EXPECT_TRUE(wait_engine_exit(process, testing::kPatience));
  stop_engine_process(process);
  EXPECT_FALSE(engine_process_running(process));
}

// Writes "chat", then 1 MiB of numbered lines in one write (more than a pipe
// holds), then the file named by its argument with the monotonic instants in
// nanoseconds at which the two writes had returned; then it waits for the end
// of its input.
constexpr const char* kTalker = R"(import os, sys, time
sys.stdout.write("chat\n"); sys.stdout.flush(); chat = time.monotonic_ns()
sys.stdout.write("".join("burst %06d\n" % n for n in range(80000))); sys.stdout.flush(); burst = time.monotonic_ns()
open(sys.argv[1] + ".part", "w").write("%d %d\n" % (chat, burst)); os.rename(sys.argv[1] + ".part", sys.argv[1])
sys.stdin.read()
)";

TEST_F(EngineProcessTest, AnEngineOfASetIsReadAndStampedAsItWritesWhileAnotherIsAwaited) {
  // The other engine answers a second after the talker's note: the note
  // exists only once the talker's burst was read while the other engine was
  // awaited, and the talker's line is stamped when it was read then, before
  // the answer, not when it is taken after it. The order of the stamps says
  // so however slow the machine; no bound on a delay is asserted.
  TempFolder dir;
  const std::string note = (dir.path() / "written").string();
  EngineOutputSet set;
  auto talker = spawn_engine_process(engine_settings("talker", "python3", {"-c", kTalker, note}), std::nullopt);
  ASSERT_TRUE(talker) << talker.error().to_string();
  auto waiter = start_shell("while [ ! -e '" + note + "' ]; do sleep 0.01; done; sleep 1; echo answer; exec sleep 60");
  EXPECT_EQ(set.size(), 2u);

  auto answer = receive_engine_line(waiter, EngineClock::now() + testing::kPatience);
  ASSERT_EQ(answer.status, RecvStatus::Value) << "the talker waited in its write";
  EXPECT_EQ(answer.value->text, "answer");
  std::int64_t chat_ns = 0;
  std::int64_t burst_ns = 0;
  std::istringstream(testing::read_file(note)) >> chat_ns >> burst_ns;
  ASSERT_GT(burst_ns, chat_ns);

  auto chat = receive_engine_line(*talker, EngineClock::now() + testing::kPatience);
  ASSERT_EQ(chat.status, RecvStatus::Value);
  EXPECT_EQ(chat.value->text, "chat");
  EXPECT_LT(chat.value->arrived_at, answer.value->arrived_at) << "the chat was stamped when taken, not when read";
  for (int n = 0; n < 80000; ++n) {
    auto got = receive_engine_line_view(*talker, EngineClock::now() + testing::kPatience);
    ASSERT_EQ(got.status, RecvStatus::Value) << "line " << n;
    ASSERT_EQ(got.value->text, fmt::format("burst {:06}", n));
    ASSERT_LT(got.value->arrived_at, answer.value->arrived_at) << "line " << n;
  }
}

TEST_F(EngineProcessTest, AnEngineUsedOnAnotherThreadLeavesItsSetAndIsReadThere) {
  EngineOutputSet set;
  auto used_elsewhere = start_shell("read line; echo \"$line\"; exec sleep 60");
  auto dropped = start_shell("exec sleep 60");
  ASSERT_EQ(set.size(), 2u);
  std::thread other([&] {
    ASSERT_TRUE(send_engine_line(used_elsewhere, "hello"));
    auto got = receive_engine_line(used_elsewhere, EngineClock::now() + testing::kPatience);
    ASSERT_EQ(got.status, RecvStatus::Value);
    EXPECT_EQ(got.value->text, "hello");
  });
  other.join();
  EXPECT_EQ(set.size(), 1u);
  {
    EngineProcess gone = std::move(dropped);
  }
  EXPECT_EQ(set.size(), 0u);
}

// Two workers on fibers of one thread: each has its own current set, so an
// engine started on one joins that one's set whatever set the other made
// meanwhile, and an engine used on the other fiber leaves its set there.
TEST_F(EngineProcessTest, EachFiberOfAThreadHasItsOwnSetAndAnEngineUsedOnAnotherFiberLeavesIt) {
  auto [made_tx, made_rx] = make_channel<int>();        // B to A: B's set is made
  auto [started_tx, started_rx] = make_channel<int>();  // A to B: A's engine runs
  auto [used_tx, used_rx] = make_channel<int>();        // B to A: B has used it
  auto [sizes_tx, sizes_rx] = make_channel<std::string>();
  std::optional<EngineProcess> engine;
  Receiver<int>* made = &made_rx;
  Receiver<int>* started = &started_rx;
  Receiver<int>* used = &used_rx;
  Result<std::unique_ptr<platform::FiberThreads>> group = platform::FiberThreads::start(1, "fibers");
  ASSERT_TRUE(group) << group.error().to_string();
  ASSERT_TRUE((*group)->spawn([&, made, used, started = started_tx, sizes = sizes_tx] {
    EngineOutputSet set;
    (void)made->recv();
    engine.emplace(start_shell("read line; echo \"$line\"; exec sleep 60"));
    (void)sizes.send(fmt::format("a {}", set.size()));
    (void)started.send(1);
    (void)used->recv();
    (void)sizes.send(fmt::format("a {}", set.size()));
  }));
  ASSERT_TRUE((*group)->spawn([&, started, made = made_tx, used = used_tx, sizes = sizes_tx] {
    EngineOutputSet set;
    (void)made.send(1);
    (void)started->recv();
    EXPECT_TRUE(send_engine_line(*engine, "hello"));
    auto got = receive_engine_line(*engine, EngineClock::now() + testing::kPatience);
    EXPECT_EQ(got.value ? got.value->text : "", "hello");
    (void)sizes.send(fmt::format("b {}", set.size()));
    (void)used.send(1);
  }));
  std::vector<std::string> sizes;
  for (int i = 0; i < 3; ++i) sizes.push_back(sizes_rx.recv_for(testing::kPatience).value.value_or("none"));
  (*group)->join();
  EXPECT_EQ(sizes, (std::vector<std::string>{"a 1", "b 0", "a 0"}));
}

// The nice value (field 19 of /proc/<pid>/stat) of the process's main thread.
std::string nice_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  for (int i = 3; i <= 19; ++i) fields >> f;
  return f;
}

TEST_F(EngineProcessTest, PriorityAndAffinity) {
  auto process = start_shell("exec sleep 30");
  ASSERT_TRUE(apply_process_priority(process, ProcessPriority::Normal));
  EXPECT_EQ(nice_of(process.pid()), "0");
  ASSERT_TRUE(apply_process_priority(process, ProcessPriority::Idle));
  EXPECT_EQ(nice_of(process.pid()), "19");

  EXPECT_TRUE(apply_cpu_affinity(process, {}));
  const std::uint32_t too_far[] = {0, 64};
  auto refused = apply_cpu_affinity(process, too_far);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().to_string(),
      "engine 'sh-engine': apply CPU affinity [0, 64]: logical CPU is outside the process's Linux processor group");
  const std::uint32_t first[] = {0};
  EXPECT_TRUE(apply_cpu_affinity(process, first));
}

TEST(TranscriptTimeTest, IsHoursMinutesSecondsAndMilliseconds) {
  EXPECT_TRUE(has_shape(format_transcript_time(), "##:##:##.###"));
}

}  // namespace
}  // namespace thandrosil
