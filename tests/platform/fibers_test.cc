#include "core/platform/fibers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/fiber_wait.h"
#include "core/platform/process.h"
#include "core/platform/ready_set.h"

namespace thandrosil::platform {
namespace {

using FiberTestClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A generous bound for what must happen, on a busy machine under sanitizers.
constexpr auto kFiberTestPatience = 60s;

struct FiberTestPipe {
  Fd read;
  Fd write;
};

FiberTestPipe make_fiber_test_pipe() {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  return FiberTestPipe{Fd(ends[0]), Fd(ends[1])};
}

std::unique_ptr<FiberThreads> start_fiber_threads(std::size_t threads, std::string_view name = "fibers") {
  Result<std::unique_ptr<FiberThreads>> made = FiberThreads::start(threads, name);
  EXPECT_TRUE(made.has_value()) << made.error().to_string();
  return made ? std::move(*made) : nullptr;
}

// What fibers report to the test's thread, and a wait for it.
class FiberTestLog {
 public:
  void add(std::string entry) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // Waits until `entry` is among the entries (true), at most a generous while.
  bool wait_for(const std::string& entry) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kFiberTestPatience,
                             [&] { return std::find(entries_.begin(), entries_.end(), entry) != entries_.end(); });
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// What the pipe holds now (it does not block).
std::string read_fiber_test_line(const Fd& fd) {
  char buffer[64];
  const Result<std::optional<std::size_t>> n = read_available(fd, buffer, sizeof buffer);
  if (!n || !*n) return "nothing";
  return std::string(buffer, **n);
}

// Many fibers on one or several threads, each waiting for its own pipe: a
// line written by another thread resumes exactly the fiber of that pipe, and
// a fiber whose pipe stays silent is resumed with nothing ready, no earlier
// than its deadline, while the others still wait.
TEST(FibersTest, EachFiberIsResumedByItsOwnPipeOrItsDeadline) {
  struct Case {
    std::size_t threads;
    std::size_t fibers;
  };
  for (const Case& c : {Case{1, 12}, Case{3, 18}}) {
    SCOPED_TRACE("threads " + std::to_string(c.threads));
    std::unique_ptr<FiberThreads> fibers = start_fiber_threads(c.threads);
    ASSERT_NE(fibers, nullptr);
    EXPECT_EQ(fibers->threads(), c.threads);
    std::vector<FiberTestPipe> pipes;
    for (std::size_t i = 0; i < c.fibers; ++i) {
      pipes.push_back(make_fiber_test_pipe());
      ASSERT_TRUE(set_nonblocking(pipes.back().read).has_value());
    }
    FiberTestLog log;
    std::mutex threads_lock;
    std::map<std::thread::id, int> fibers_per_thread;
    for (std::size_t i = 0; i < c.fibers; ++i) {
      // Every third pipe stays silent and its fiber waits 200 to 300 ms.
      const bool silent = i % 3 == 2;
      const auto timeout = silent ? std::chrono::milliseconds(200 + 10 * static_cast<int>(i % 11)) : kFiberTestPatience;
      ASSERT_TRUE(fibers
                      ->spawn([&, i, silent, timeout] {
                        {
                          std::lock_guard<std::mutex> guard(threads_lock);
                          ++fibers_per_thread[std::this_thread::get_id()];
                        }
                        EXPECT_TRUE(on_fiber());
                        const auto start = FiberTestClock::now();
                        const Result<bool> readable = wait_readable(pipes[i].read, timeout);
                        const auto waited = FiberTestClock::now() - start;
                        ASSERT_TRUE(readable.has_value());
                        if (silent) {
                          EXPECT_FALSE(*readable) << "fiber " << i;
                          EXPECT_GE(waited, timeout) << "fiber " << i << " resumed before its deadline";
                          log.add("timeout " + std::to_string(i));
                        } else {
                          EXPECT_TRUE(*readable) << "fiber " << i;
                          log.add(std::to_string(i) + " read " + read_fiber_test_line(pipes[i].read));
                        }
                      })
                      .has_value());
    }
    // Write the talking pipes one at a time, from the last, each once the
    // fiber of the one before has read: the reads come in the same order.
    std::vector<std::string> written;
    for (std::size_t i = c.fibers; i-- > 0;) {
      if (i % 3 == 2) continue;
      ASSERT_TRUE(write_all(pipes[i].write, "line " + std::to_string(i)).has_value());
      written.push_back(std::to_string(i) + " read line " + std::to_string(i));
      ASSERT_TRUE(log.wait_for(written.back())) << written.back();
    }
    fibers->join();
    std::vector<std::string> reads;
    std::set<std::string> timeouts;
    for (const std::string& entry : log.entries()) {
      if (entry.starts_with("timeout ")) {
        timeouts.insert(entry);
      } else {
        reads.push_back(entry);
      }
    }
    EXPECT_EQ(reads, written);
    EXPECT_EQ(timeouts.size(), c.fibers / 3);
    // Spread evenly: each thread took the fibers of the fewest.
    ASSERT_EQ(fibers_per_thread.size(), c.threads);
    for (const auto& [id, count] : fibers_per_thread) EXPECT_EQ(count, static_cast<int>(c.fibers / c.threads));
  }
}

// Fibers of one thread that sleep wake in the order of their deadlines, none
// before its own.
TEST(FibersTest, SleepingFibersWakeInTheOrderOfTheirDeadlines) {
  std::unique_ptr<FiberThreads> fibers = start_fiber_threads(1);
  ASSERT_NE(fibers, nullptr);
  FiberTestLog log;
  const int sleeps_ms[] = {30, 5, 45, 15, 0, 40, 10, 25};
  // From one instant, so the order of the deadlines is that of the durations,
  // a while ahead, so every fiber has started before the first is due.
  const auto start = FiberTestClock::now() + 200ms;
  for (int ms : sleeps_ms) {
    ASSERT_TRUE(fibers
                    ->spawn([&log, ms, start] {
                      const auto deadline = start + std::chrono::milliseconds(ms);
                      sleep_until(deadline);
                      EXPECT_GE(FiberTestClock::now(), deadline) << ms << " ms";
                      log.add(std::to_string(ms));
                    })
                    .has_value());
  }
  fibers->join();
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"0", "5", "10", "15", "25", "30", "40", "45"}));
}

// A fiber's permit: an unpark before the park lets the park return at once,
// several count once, and a park nobody ends returns false at its deadline.
TEST(FibersTest, AParkerKeepsOnePermitAndOtherwiseWaitsOutItsDeadline) {
  struct Case {
    const char* name;
    int unparks;
    std::vector<bool> parks;  // what each park returns, in turn
  };
  const Case cases[] = {
      {"no unpark", 0, {false}},
      {"one unpark before the park", 1, {true, false}},
      {"three unparks before the parks", 3, {true, false}},
  };
  std::unique_ptr<FiberThreads> fibers = start_fiber_threads(1);
  ASSERT_NE(fibers, nullptr);
  for (const Case& c : cases) {
    ASSERT_TRUE(fibers
                    ->spawn([&c] {
                      FiberParker* parker = current_fiber_parker();
                      ASSERT_NE(parker, nullptr) << c.name;
                      for (int i = 0; i < c.unparks; ++i) parker->unpark();
                      std::vector<bool> parks;
                      for (bool expected : c.parks) {
                        // A park expected to return at once is given a long
                        // deadline: it would fail by returning false.
                        const auto deadline = FiberTestClock::now() + (expected ? kFiberTestPatience : 20ms);
                        const bool woken = parker->park_until(deadline);
                        if (!woken) {
                          EXPECT_GE(FiberTestClock::now(), deadline) << c.name;
                        }
                        parks.push_back(woken);
                      }
                      EXPECT_EQ(parks, c.parks) << c.name;
                    })
                    .has_value());
  }
  fibers->join();
  EXPECT_EQ(current_fiber_parker(), nullptr) << "a plain thread has no parker";
}

// The state letter of a thread of this process ('S' while it sleeps), found by its name.
char fiber_test_thread_state(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size()) return text[close + 2];
  }
  return '?';
}

// An unpark from a plain thread wakes the fiber's thread from its sleep in
// epoll, and the fiber resumes.
TEST(FibersTest, AnUnparkFromAnotherThreadWakesTheSleepingThread) {
  std::unique_ptr<FiberThreads> fibers = start_fiber_threads(1, "unparked");
  ASSERT_NE(fibers, nullptr);
  std::atomic<FiberParker*> parker{nullptr};
  std::atomic<bool> released{false};
  FiberTestLog log;
  ASSERT_TRUE(fibers
                  ->spawn([&] {
                    parker = current_fiber_parker();
                    while (!released) parker.load()->park_until(WaitClock::time_point::max());
                    log.add("resumed");
                  })
                  .has_value());
  // Wait until the fiber parked and its thread sleeps.
  const auto give_up = FiberTestClock::now() + kFiberTestPatience;
  while ((parker == nullptr || fiber_test_thread_state("unparked-0") != 'S') && FiberTestClock::now() < give_up) {
    std::this_thread::yield();
  }
  ASSERT_EQ(fiber_test_thread_state("unparked-0"), 'S');
  released = true;
  parker.load()->unpark();
  EXPECT_TRUE(log.wait_for("resumed"));
  fibers->join();
}

FiberLocal<int> fiber_test_local;

// Each fiber has its own FiberLocal value, null at first (also on a fiber
// that takes over the stack of one that ended), and a plain thread its own.
TEST(FibersTest, AFiberLocalValueIsEachFibersOwn) {
  int plain = 7;
  fiber_test_local.set(&plain);
  std::unique_ptr<FiberThreads> fibers = start_fiber_threads(1);
  ASSERT_NE(fibers, nullptr);
  std::atomic<int> checked{0};
  for (int round = 0; round < 2; ++round) {
    std::vector<int> values(3);
    std::atomic<int> done{0};
    for (std::size_t k = 0; k < values.size(); ++k) {
      ASSERT_TRUE(fibers
                      ->spawn([&, k] {
                        EXPECT_EQ(fiber_test_local.get(), nullptr);
                        fiber_test_local.set(&values[k]);
                        for (int i = 0; i < 5; ++i) {
                          sleep_for(1ms);  // the other fibers run meanwhile
                          EXPECT_EQ(fiber_test_local.get(), &values[k]);
                        }
                        ++checked;
                        ++done;
                      })
                      .has_value());
    }
    while (done < static_cast<int>(values.size())) std::this_thread::yield();
  }
  fibers->join();
  EXPECT_EQ(checked, 6);
  EXPECT_EQ(fiber_test_local.get(), &plain);
  fiber_test_local.set(nullptr);
}

// A wait of the Linux layer on a fiber suspends only that fiber: another
// fiber of the same thread sleeps 100 times 1 ms and ends first, and only
// then is the awaited descriptor made ready.
TEST(FibersTest, AFiberWaitingForInputLeavesItsThreadToTheOtherFibers) {
  struct Case {
    const char* name;
    // Waits (on fiber A) for input at `read`; what it saw.
    std::function<std::string(const Fd& read)> wait;
  };
  const Case cases[] = {
      {"wait_readable",
       [](const Fd& read) {
         const Result<bool> r = wait_readable(read, kFiberTestPatience);
         return r ? std::string(*r ? "ready" : "timeout") : r.error().to_string();
       }},
      {"wait_any_readable",
       [](const Fd& read) {
         FiberTestPipe other = make_fiber_test_pipe();
         const Fd* fds[] = {&other.read, &read};
         bool ready[] = {true, false};
         const Result<> r = wait_any_readable(fds, ready, kFiberTestPatience);
         if (!r) return r.error().to_string();
         return std::string(!ready[0] && ready[1] ? "ready" : "wrong descriptors");
       }},
      {"ReadySet::wait",
       [](const Fd& read) {
         Result<ReadySet> set = ReadySet::create();
         if (!set || !set->add(read, 42)) return std::string("no set");
         std::uint64_t keys[4];
         const Result<std::size_t> n = set->wait(keys, kFiberTestPatience);
         set->remove(read);
         if (!n) return n.error().to_string();
         return std::string(*n == 1 && keys[0] == 42 ? "ready" : "wrong keys");
       }},
  };
  std::unique_ptr<FiberThreads> fibers = start_fiber_threads(1);
  ASSERT_NE(fibers, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiberTestPipe pipe = make_fiber_test_pipe();
    FiberTestLog log;
    ASSERT_TRUE(fibers->spawn([&] { log.add("A " + c.wait(pipe.read)); }).has_value());
    ASSERT_TRUE(fibers
                    ->spawn([&] {
                      for (int i = 0; i < 100; ++i) sleep_for(1ms);
                      log.add("B done");
                    })
                    .has_value());
    EXPECT_TRUE(log.wait_for("B done"));
    ASSERT_TRUE(write_all(pipe.write, "x").has_value());
    EXPECT_TRUE(log.wait_for("A ready"));
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"B done", "A ready"}));
  }
  fibers->join();
}

// Two fibers of one thread in `wait_any_readable` at once, over lists of
// different lengths, each learn which of their own descriptors has input.
TEST(FibersTest, TwoFibersOfAThreadWaitingForAnyOfTheirDescriptorsSeeTheirOwn) {
  std::unique_ptr<FiberThreads> fibers = start_fiber_threads(1);
  ASSERT_NE(fibers, nullptr);
  std::vector<FiberTestPipe> a_pipes(2);
  std::vector<FiberTestPipe> b_pipes(3);
  for (auto& p : a_pipes) p = make_fiber_test_pipe();
  for (auto& p : b_pipes) p = make_fiber_test_pipe();
  FiberTestLog log;
  auto waiter = [&log](const char* name, const std::vector<FiberTestPipe>& pipes) {
    return [&log, name, &pipes] {
      std::vector<const Fd*> fds;
      for (const FiberTestPipe& p : pipes) fds.push_back(&p.read);
      std::unique_ptr<bool[]> ready(new bool[fds.size()]());
      log.add(std::string(name) + " waits");
      const Result<> r = wait_any_readable(fds, std::span<bool>(ready.get(), fds.size()), kFiberTestPatience);
      std::string seen = std::string(name) + (r ? " saw" : " failed");
      for (std::size_t i = 0; i < fds.size(); ++i) seen += ready[i] ? " 1" : " 0";
      log.add(seen);
    };
  };
  ASSERT_TRUE(fibers->spawn(waiter("A", a_pipes)).has_value());
  ASSERT_TRUE(fibers->spawn(waiter("B", b_pipes)).has_value());
  EXPECT_TRUE(log.wait_for("A waits"));
  EXPECT_TRUE(log.wait_for("B waits"));
  ASSERT_TRUE(write_all(a_pipes[1].write, "x").has_value());
  EXPECT_TRUE(log.wait_for("A saw 0 1"));
  ASSERT_TRUE(write_all(b_pipes[0].write, "x").has_value());
  EXPECT_TRUE(log.wait_for("B saw 1 0 0"));
  fibers->join();
}

// A fiber waiting for a child's exit leaves its thread to the others too.
TEST(FibersTest, AFiberWaitingForAChildsExitLeavesItsThreadToTheOtherFibers) {
  Result<SpawnedChild> child = spawn_child(SpawnRequest{"head", {"-c", "1"}, {}, std::nullopt});
  ASSERT_TRUE(child.has_value()) << child.error().to_string();
  std::unique_ptr<FiberThreads> fibers = start_fiber_threads(1);
  ASSERT_NE(fibers, nullptr);
  FiberTestLog log;
  ASSERT_TRUE(fibers
                  ->spawn([&] {
                    const bool ended = child->process.wait_for(
                        std::chrono::duration_cast<std::chrono::milliseconds>(kFiberTestPatience));
                    log.add(ended ? "A ended" : "A timeout");
                  })
                  .has_value());
  ASSERT_TRUE(fibers
                  ->spawn([&] {
                    for (int i = 0; i < 100; ++i) sleep_for(1ms);
                    log.add("B done");
                  })
                  .has_value());
  EXPECT_TRUE(log.wait_for("B done"));
  ASSERT_TRUE(write_all(child->stdin_pipe, "x").has_value());
  EXPECT_TRUE(log.wait_for("A ended"));
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"B done", "A ended"}));
  fibers->join();
  EXPECT_EQ(child->process.exit_code(), 0);
}

// Two fibers of one thread that each suspend inside a catch block, in turn,
// each rethrow and see their own exception, and none is in flight after.
TEST(FibersTest, AFiberThatWaitsInsideACatchBlockKeepsItsOwnException) {
  std::unique_ptr<FiberThreads> fibers = start_fiber_threads(1);
  ASSERT_NE(fibers, nullptr);
  FiberTestLog log;
  std::atomic<int> caught{0};
  for (const char* name : {"first", "second"}) {
    ASSERT_TRUE(fibers
                    ->spawn([&log, &caught, name] {
                      std::string seen;
                      try {
                        try {
                          throw std::runtime_error(name);
                        } catch (const std::exception&) {
                          // Each waits here until the other has thrown and
                          // caught too: both are suspended inside a catch.
                          ++caught;
                          const auto give_up = FiberTestClock::now() + kFiberTestPatience;
                          while (caught < 2 && FiberTestClock::now() < give_up) sleep_for(1ms);
                          throw;
                        }
                      } catch (const std::exception& error) {
                        seen = error.what();
                      }
                      EXPECT_EQ(std::current_exception(), nullptr);
                      EXPECT_EQ(std::uncaught_exceptions(), 0);
                      log.add(std::string(name) + " saw " + seen);
                    })
                    .has_value());
  }
  fibers->join();
  std::vector<std::string> entries = log.entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(caught, 2);
  EXPECT_EQ(entries, (std::vector<std::string>{"first saw first", "second saw second"}));
}

// A child started on a fiber (whose wait for the exec suspends the fiber)
// starts or fails as on a plain thread.
TEST(FibersTest, AChildStartedOnAFiberRunsOrReportsItsExecFailure) {
  struct Case {
    const char* program;
    std::optional<int> os_code;  // of the failed start
  };
  std::unique_ptr<FiberThreads> fibers = start_fiber_threads(1);
  ASSERT_NE(fibers, nullptr);
  for (const Case& c : {Case{"true", std::nullopt}, Case{"/nonexistent/engine", ENOENT}}) {
    ASSERT_TRUE(fibers
                    ->spawn([c] {
                      Result<SpawnedChild> child = spawn_child(SpawnRequest{c.program, {}, {}, std::nullopt});
                      ASSERT_EQ(child.has_value(), !c.os_code) << c.program;
                      if (child) {
                        EXPECT_TRUE(child->process.wait_for(
                            std::chrono::duration_cast<std::chrono::milliseconds>(kFiberTestPatience)));
                        EXPECT_EQ(child->process.exit_code(), 0);
                      } else {
                        EXPECT_EQ(child.error().io_error().os_code, c.os_code) << c.program;
                      }
                    })
                    .has_value());
  }
  fibers->join();
}

// Waits of fibers for descriptors that come and go: a pipe closed and another
// made under the same number, waits that end by input and by their deadline,
// two fibers of one thread waiting for the same pipe, and a regular file
// (always readable, as poll sees it).
TEST(FibersTest, WaitsForDescriptorsClosedOpenedAgainOrSharedSeeTheirOwnInput) {
  std::unique_ptr<FiberThreads> fibers = start_fiber_threads(1);
  ASSERT_NE(fibers, nullptr);
  FiberTestLog log;
  // One fiber's waits in turn, each on a new pipe (mostly the same number):
  // input, deadline, input, deadline.
  ASSERT_TRUE(fibers
                  ->spawn([&] {
                    for (int round = 0; round < 4; ++round) {
                      FiberTestPipe pipe = make_fiber_test_pipe();
                      const bool talk = round % 2 == 0;
                      if (talk) {
                        ASSERT_TRUE(write_all(pipe.write, "x").has_value());
                      }
                      const Result<bool> r = wait_readable(pipe.read, talk ? kFiberTestPatience : 30ms);
                      ASSERT_TRUE(r.has_value());
                      EXPECT_EQ(*r, talk) << "round " << round;
                    }
                    const std::string file = std::string(THANDROSIL_SOURCE_DIR) + "/CMakeLists.txt";
                    Fd regular(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
                    const Result<bool> r = wait_readable(regular, kFiberTestPatience);
                    EXPECT_TRUE(r.has_value() && *r) << "a regular file is readable";
                    log.add("rounds done");
                  })
                  .has_value());
  EXPECT_TRUE(log.wait_for("rounds done"));
  // Two fibers of the thread wait for one pipe; one line wakes both.
  FiberTestPipe pipe = make_fiber_test_pipe();
  for (const char* name : {"first", "second"}) {
    ASSERT_TRUE(fibers
                    ->spawn([&, name] {
                      log.add(std::string(name) + " waits");
                      const Result<bool> r = wait_readable(pipe.read, kFiberTestPatience);
                      log.add(std::string(name) + (r && *r ? " ready" : " not ready"));
                    })
                    .has_value());
  }
  EXPECT_TRUE(log.wait_for("first waits"));
  EXPECT_TRUE(log.wait_for("second waits"));
  ASSERT_TRUE(write_all(pipe.write, "x").has_value());
  EXPECT_TRUE(log.wait_for("first ready"));
  EXPECT_TRUE(log.wait_for("second ready"));
  fibers->join();
}

// `join` returns once every fiber has ended; a spawn afterwards fails and
// runs nothing; the threads are gone.
TEST(FibersTest, JoinWaitsForEveryFiberAndASpawnAfterItFails) {
  std::unique_ptr<FiberThreads> fibers = start_fiber_threads(2, "joined");
  ASSERT_NE(fibers, nullptr);
  std::atomic<int> ended{0};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(fibers
                    ->spawn([&ended, i] {
                      sleep_for(std::chrono::milliseconds(i % 5));
                      ++ended;
                    })
                    .has_value());
  }
  fibers->join();
  EXPECT_EQ(ended, 20);
  EXPECT_EQ(fiber_test_thread_state("joined-0"), '?');
  EXPECT_EQ(fiber_test_thread_state("joined-1"), '?');
  bool ran = false;
  const Result<void> late = fibers->spawn([&ran] { ran = true; });
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind(), ErrorKind::Io);
  fibers.reset();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(on_fiber());
}

}  // namespace
}  // namespace thandrosil::platform
