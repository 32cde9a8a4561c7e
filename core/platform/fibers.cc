#include "core/platform/fibers.h"

#include <cxxabi.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/fiber_wait.h"
#include "core/platform/process.h"
#include "core/platform/thread.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#define THANDROSIL_FIBERS_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define THANDROSIL_FIBERS_TSAN 1
#endif

namespace thandrosil::platform {

// Of external linkage only because `FiberThreads::State` holds them.
namespace fiber_runtime {

using FiberClock = std::chrono::steady_clock;

// What a fiber is doing, as others see it. A parked fiber is woken by the one
// waker that moves it to `kFiberReady` (compare and exchange), which puts it
// on its thread's ready queue.
enum FiberState : int {
  kFiberRunning = 0,
  kFiberReady = 1,
  kFiberParked = 2,     // in `park_until`: an unpark or the deadline wakes it
  kFiberWaitingIo = 3,  // for descriptors: their input or the deadline wakes it
  kFiberSleeping = 4,   // only the deadline wakes it
};

struct FiberWorker;

// What the C++ runtime keeps per thread of the exceptions in flight (the
// Itanium ABI's __cxa_eh_globals): those being handled, innermost first, and
// the number thrown and not yet caught. Each fiber has its own, swapped in at
// every switch, so a fiber that suspends inside a catch block and one that
// throws meanwhile each finish and rethrow their own exception.
struct FiberExceptions {
  void* caught = nullptr;
  unsigned int uncaught = 0;
};

void swap_fiber_exceptions(FiberExceptions& other) {
  std::swap(*reinterpret_cast<FiberExceptions*>(abi::__cxa_get_globals()), other);
}

// A fiber's control block. Blocks and their stacks are kept for the next
// fiber of the same thread until the threads end, so an unpark that comes
// late (after its fiber ended) finds memory that is still a fiber's: at most
// it wakes a later fiber early, which a parker may do.
struct Fiber final : FiberParker {
  FiberWorker* worker = nullptr;
  std::function<void()> body;
  void* mapping = nullptr;  // guard page and stack
  std::size_t mapping_bytes = 0;
  void* stack_low = nullptr;
  std::size_t stack_bytes = 0;
  ucontext_t context{};
  std::atomic<bool> permit{false};
  std::atomic<int> state{kFiberReady};
  // Owner thread only: set by the deadline that woke the fiber.
  bool timed_out = false;
  bool has_timer = false;
  std::multimap<FiberClock::time_point, Fiber*>::iterator timer;
  std::array<void*, detail::kFiberLocalSlots> locals{};
  // The fiber's while it waits; the loop's while the fiber runs.
  FiberExceptions exceptions;
#ifdef THANDROSIL_FIBERS_ASAN
  void* fake_stack = nullptr;
#endif
#ifdef THANDROSIL_FIBERS_TSAN
  void* tsan_fiber = nullptr;
#endif

  bool park_until(WaitClock::time_point deadline) override;
  void unpark() override;
  // Suspends until a waker of `kind` (or the deadline) moves it to ready.
  void suspend(FiberState kind, FiberClock::time_point deadline);
};

// One thread of a `FiberThreads` and what it waits with.
struct FiberWorker {
  std::string name;
  Fd epoll;
  Fd wake;  // eventfd: another thread put a fiber on `ready`, or the end
  std::mutex lock;
  // Under `lock`.
  std::deque<Fiber*> ready;
  bool asleep = false;
  bool poked = false;
  bool stopping = false;
  std::vector<Fiber*> spare;  // ended fibers whose block and stack are kept
  // Owner thread only.
  std::multimap<FiberClock::time_point, Fiber*> timers;
  std::vector<Fiber*> fd_waiters;  // by descriptor: the fiber waiting for it
  ucontext_t loop_context{};
  Fiber* ended = nullptr;
  std::atomic<std::size_t> live{0};
  std::thread thread;
  std::function<void()> on_fiber_end;
#ifdef THANDROSIL_FIBERS_ASAN
  const void* loop_stack_bottom = nullptr;
  std::size_t loop_stack_bytes = 0;
  void* loop_fake_stack = nullptr;
#endif
#ifdef THANDROSIL_FIBERS_TSAN
  void* tsan_loop = nullptr;
#endif

  ~FiberWorker();
  // From any thread: `fiber` is ready to run.
  void push(Fiber* fiber);
  void run();
  void resume(Fiber* fiber);
  void fire_timers();
};

// The thread's worker while it runs its loop, and the fiber it runs now.
thread_local FiberWorker* this_worker = nullptr;
thread_local Fiber* this_fiber = nullptr;
// The `FiberLocal` slots of a plain thread, and those of the code running now
// (null: the thread's own).
thread_local std::array<void*, detail::kFiberLocalSlots> thread_fiber_locals{};
thread_local void** current_fiber_locals = nullptr;

std::atomic<std::size_t> fiber_local_keys{0};

[[noreturn]] void fiber_fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void poke_worker(const Fd& wake) {
  const std::uint64_t one = 1;
  while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool wake_fiber(Fiber* fiber, int expected) {
  if (!fiber->state.compare_exchange_strong(expected, kFiberReady)) return false;
  fiber->worker->push(fiber);
  return true;
}

#ifdef THANDROSIL_FIBERS_ASAN
// The C library's own switch. AddressSanitizer's stand-in for it warns on
// standard error on first use and clears what it knows of the stacks it
// switches between, which the annotations here tell it precisely instead.
using FiberSwap = int (*)(ucontext_t*, const ucontext_t*);
FiberSwap libc_swapcontext() {
  static const FiberSwap swap = [] {
    void* libc = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* found = libc != nullptr ? ::dlsym(libc, "swapcontext") : nullptr;
    return found != nullptr ? reinterpret_cast<FiberSwap>(found) : &::swapcontext;
  }();
  return swap;
}
// Inlined, as is the switch below: ThreadSanitizer counts the calls entered
// and left per fiber, and a call entered on one fiber but left on another
// would upset its count.
[[gnu::always_inline]] inline int fiber_swapcontext(ucontext_t* from, const ucontext_t* to) {
  return libc_swapcontext()(from, to);
}
#else
[[gnu::always_inline]] inline int fiber_swapcontext(ucontext_t* from, const ucontext_t* to) {
  return ::swapcontext(from, to);
}
#endif

// The stack of this thread's loop, as the sanitizers are told at a switch.
void switch_to_loop(Fiber* fiber) {
  FiberWorker& worker = *fiber->worker;
#ifdef THANDROSIL_FIBERS_ASAN
  __sanitizer_start_switch_fiber(&fiber->fake_stack, worker.loop_stack_bottom, worker.loop_stack_bytes);
#endif
#ifdef THANDROSIL_FIBERS_TSAN
  __tsan_switch_to_fiber(worker.tsan_loop, 0);
#endif
  fiber_swapcontext(&fiber->context, &worker.loop_context);
#ifdef THANDROSIL_FIBERS_ASAN
  __sanitizer_finish_switch_fiber(fiber->fake_stack, nullptr, nullptr);
#endif
}

// The first code of every fiber, on its own stack.
void fiber_entry() noexcept {
  FiberWorker& worker = *this_worker;
  Fiber* fiber = this_fiber;
#ifdef THANDROSIL_FIBERS_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &worker.loop_stack_bottom, &worker.loop_stack_bytes);
#endif
  // An exception that leaves the body ends the program (this is noexcept).
  fiber->body();
  fiber->body = nullptr;
  worker.ended = fiber;
#ifdef THANDROSIL_FIBERS_ASAN
  __sanitizer_start_switch_fiber(nullptr, worker.loop_stack_bottom, worker.loop_stack_bytes);
#endif
#ifdef THANDROSIL_FIBERS_TSAN
  __tsan_switch_to_fiber(worker.tsan_loop, 0);
#endif
  ::setcontext(&worker.loop_context);
  fiber_fatal("a fiber's end returned");
}

timespec fiber_timespec(std::chrono::nanoseconds left) {
  left = std::max(left, std::chrono::nanoseconds(0));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
}

// Whether any of the descriptors has input now (a look without waiting).
bool fibers_look_readable(const int* fds, std::size_t count) {
  std::vector<pollfd> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) entries.push_back(pollfd{fds[i], POLLIN, 0});
  const timespec zero{0, 0};
  int n;
  do {
    n = ::ppoll(entries.data(), entries.size(), &zero, nullptr);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// Points the fiber's context at the start of its stack. Apart, so that no
// variable of the caller lives across getcontext (which returns twice).
[[gnu::noinline]] void prepare_fiber_context(Fiber& fiber) {
  ::getcontext(&fiber.context);
  fiber.context.uc_stack.ss_sp = fiber.stack_low;
  fiber.context.uc_stack.ss_size = fiber.stack_bytes;
  fiber.context.uc_link = nullptr;
  ::makecontext(&fiber.context, fiber_entry, 0);
}

// ---------------------------------------------------------------------------
// Fibers

bool Fiber::park_until(WaitClock::time_point deadline) {
  if (permit.exchange(false)) return true;
  if (deadline <= FiberClock::now()) return false;
  suspend(kFiberParked, deadline);
  if (permit.exchange(false)) return true;
  return !timed_out;
}

void Fiber::unpark() {
  permit.store(true);
  wake_fiber(this, kFiberParked);
}

void Fiber::suspend(FiberState kind, FiberClock::time_point deadline) {
  FiberWorker& owner = *worker;
  timed_out = false;
  if (deadline != FiberClock::time_point::max()) {
    timer = owner.timers.emplace(deadline, this);
    has_timer = true;
  }
  state.store(kind);
  // An unpark between the caller's look at the permit and the store above
  // found the fiber running and only left the permit: look again.
  if (kind == kFiberParked && permit.load()) wake_fiber(this, kFiberParked);
  switch_to_loop(this);
  if (has_timer) {
    owner.timers.erase(timer);
    has_timer = false;
  }
}

// ---------------------------------------------------------------------------
// The threads

FiberWorker::~FiberWorker() {
  for (Fiber* fiber : spare) {
#ifdef THANDROSIL_FIBERS_ASAN
    if (fiber->mapping != nullptr) __lsan_unregister_root_region(fiber->stack_low, fiber->stack_bytes);
#endif
    if (fiber->mapping != nullptr) ::munmap(fiber->mapping, fiber->mapping_bytes);
    delete fiber;
  }
}

void FiberWorker::push(Fiber* fiber) {
  bool poke;
  {
    std::lock_guard<std::mutex> guard(lock);
    ready.push_back(fiber);
    poke = asleep && !poked;
    if (poke) poked = true;
  }
  if (poke) poke_worker(wake);
}

void FiberWorker::resume(Fiber* fiber) {
  fiber->state.store(kFiberRunning);
  this_fiber = fiber;
  current_fiber_locals = fiber->locals.data();
  set_current_fiber_parker(fiber);
  swap_fiber_exceptions(fiber->exceptions);
#ifdef THANDROSIL_FIBERS_ASAN
  __sanitizer_start_switch_fiber(&loop_fake_stack, fiber->stack_low, fiber->stack_bytes);
#endif
#ifdef THANDROSIL_FIBERS_TSAN
  __tsan_switch_to_fiber(fiber->tsan_fiber, 0);
#endif
  fiber_runtime::fiber_swapcontext(&loop_context, &fiber->context);
#ifdef THANDROSIL_FIBERS_ASAN
  __sanitizer_finish_switch_fiber(loop_fake_stack, nullptr, nullptr);
#endif
  swap_fiber_exceptions(fiber->exceptions);
  set_current_fiber_parker(nullptr);
  current_fiber_locals = nullptr;
  this_fiber = nullptr;
  if (ended != nullptr) {
    Fiber* done = std::exchange(ended, nullptr);
#ifdef THANDROSIL_FIBERS_TSAN
    __tsan_destroy_fiber(done->tsan_fiber);
    done->tsan_fiber = nullptr;
#endif
    {
      std::lock_guard<std::mutex> guard(lock);
      spare.push_back(done);
    }
    live.fetch_sub(1);
    on_fiber_end();
  }
}

void FiberWorker::fire_timers() {
  const FiberClock::time_point now = FiberClock::now();
  while (!timers.empty() && timers.begin()->first <= now) {
    Fiber* fiber = timers.begin()->second;
    timers.erase(timers.begin());
    fiber->has_timer = false;
    const int state = fiber->state.load();
    if (state >= kFiberParked) {
      // Set before the wake: the fiber reads it once resumed on this thread.
      fiber->timed_out = true;
      if (!wake_fiber(fiber, state)) fiber->timed_out = false;
    }
  }
}

void FiberWorker::run() {
  this_worker = this;
  set_current_thread_name(name);
#ifdef THANDROSIL_FIBERS_TSAN
  tsan_loop = __tsan_get_current_fiber();
#endif
#ifdef THANDROSIL_FIBERS_ASAN
  // While a fiber runs, the leak check sees this thread on the fiber's stack
  // and not the loop's own below it: the loop's stack is a root of its own.
  void* own_stack = nullptr;
  std::size_t own_stack_bytes = 0;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    if (pthread_attr_getstack(&attributes, &own_stack, &own_stack_bytes) == 0) {
      __lsan_register_root_region(own_stack, own_stack_bytes);
    } else {
      own_stack = nullptr;
    }
    pthread_attr_destroy(&attributes);
  }
#endif
  std::deque<Fiber*> batch;
  std::array<epoll_event, 64> events;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock);
      batch.swap(ready);
      if (batch.empty() && stopping && live.load() == 0) break;
    }
    for (Fiber* fiber : batch) resume(fiber);
    batch.clear();
    // Sleep until a descriptor, a deadline or another thread wakes a fiber;
    // only look when fibers are ready already.
    bool look_only;
    {
      std::lock_guard<std::mutex> guard(lock);
      look_only = !ready.empty() || stopping;
      asleep = !look_only;
    }
    timespec wait{0, 0};
    const timespec* timeout = &wait;
    if (!look_only) {
      if (timers.empty()) {
        timeout = nullptr;
      } else {
        wait = fiber_timespec(timers.begin()->first - FiberClock::now());
      }
    }
    const int n = ::epoll_pwait2(epoll.get(), events.data(), static_cast<int>(events.size()), timeout, nullptr);
    {
      std::lock_guard<std::mutex> guard(lock);
      asleep = false;
      poked = false;
    }
    if (n < 0 && errno != EINTR) fiber_fatal("a fiber thread's epoll wait failed");
    for (int i = 0; i < n; ++i) {
      void* target = events[static_cast<std::size_t>(i)].data.ptr;
      if (target == nullptr) {
        std::uint64_t count;
        (void)::read(wake.get(), &count, sizeof count);
      } else {
        wake_fiber(static_cast<Fiber*>(target), kFiberWaitingIo);
      }
    }
    fire_timers();
  }
#ifdef THANDROSIL_FIBERS_ASAN
  if (own_stack != nullptr) __lsan_unregister_root_region(own_stack, own_stack_bytes);
#endif
  this_worker = nullptr;
}

}  // namespace fiber_runtime

struct FiberThreads::State {
  std::size_t stack_bytes = kFiberStackBytes;
  std::size_t page = 4096;
  std::vector<std::unique_ptr<fiber_runtime::FiberWorker>> workers;
  std::mutex lock;
  std::condition_variable ended;
  // Under `lock`.
  std::size_t live = 0;
  bool accepting = true;
  bool joined = false;

  void stop_workers() {
    for (auto& worker : workers) {
      {
        std::lock_guard<std::mutex> guard(worker->lock);
        worker->stopping = true;
      }
      fiber_runtime::poke_worker(worker->wake);
    }
    for (auto& worker : workers) {
      if (worker->thread.joinable()) worker->thread.join();
    }
  }
};

FiberThreads::FiberThreads() : state_(std::make_unique<State>()) {}

Result<std::unique_ptr<FiberThreads>> FiberThreads::start(std::size_t threads, std::string_view name,
                                                          std::size_t stack_bytes) {
  std::unique_ptr<FiberThreads> made(new FiberThreads());
  State& state = *made->state_;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) state.page = static_cast<std::size_t>(page);
  state.stack_bytes = (std::max<std::size_t>(stack_bytes, 16 * state.page) + state.page - 1) / state.page * state.page;
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t k = 0; k < threads; ++k) {
    auto worker = std::make_unique<fiber_runtime::FiberWorker>();
    worker->name = std::string(name) + "-" + std::to_string(k);
    worker->epoll = Fd(::epoll_create1(EPOLL_CLOEXEC));
    if (!worker->epoll.is_open()) {
      state.stop_workers();
      return fail(Error(IoError::from_errno(errno)).with_context("cannot make a fiber thread's epoll set"));
    }
    worker->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!worker->wake.is_open()) {
      state.stop_workers();
      return fail(Error(IoError::from_errno(errno)).with_context("cannot make a fiber thread's event descriptor"));
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    if (::epoll_ctl(worker->epoll.get(), EPOLL_CTL_ADD, worker->wake.get(), &event) != 0) {
      state.stop_workers();
      return fail(Error(IoError::from_errno(errno)).with_context("cannot watch a fiber thread's event descriptor"));
    }
    worker->on_fiber_end = [&state] {
      std::lock_guard<std::mutex> guard(state.lock);
      if (--state.live == 0) state.ended.notify_all();
    };
    fiber_runtime::FiberWorker* raw = worker.get();
    Result<std::thread> thread = start_thread(worker->name, [raw] { raw->run(); });
    if (!thread) {
      state.stop_workers();
      return fail(std::move(thread.error()));
    }
    worker->thread = std::move(*thread);
    state.workers.push_back(std::move(worker));
  }
  return made;
}

FiberThreads::~FiberThreads() { join(); }

Result<void> FiberThreads::spawn(std::function<void()> body) {
  State& state = *state_;
  fiber_runtime::FiberWorker* worker = state.workers.front().get();
  for (auto& candidate : state.workers) {
    if (candidate->live.load() < worker->live.load()) worker = candidate.get();
  }
  fiber_runtime::Fiber* fiber = nullptr;
  {
    std::lock_guard<std::mutex> guard(worker->lock);
    if (!worker->spare.empty()) {
      fiber = worker->spare.back();
      worker->spare.pop_back();
    }
  }
  if (fiber == nullptr) {
    const std::size_t bytes = state.stack_bytes + state.page;
    void* mapping =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
      return fail(Error(IoError::from_errno(errno)).with_context("cannot make a fiber's stack"));
    }
    // The guard page below the stack: an overflow faults instead of writing on.
    if (::mprotect(mapping, state.page, PROT_NONE) != 0) {
      const int code = errno;
      ::munmap(mapping, bytes);
      return fail(Error(IoError::from_errno(code)).with_context("cannot make a fiber's stack"));
    }
    fiber = new fiber_runtime::Fiber();
    fiber->worker = worker;
    fiber->mapping = mapping;
    fiber->mapping_bytes = bytes;
    fiber->stack_low = static_cast<char*>(mapping) + state.page;
    fiber->stack_bytes = state.stack_bytes;
#ifdef THANDROSIL_FIBERS_ASAN
    // The leak check scans thread stacks, not ours: what only a suspended
    // fiber's frames point to is still in use, not leaked.
    __lsan_register_root_region(fiber->stack_low, fiber->stack_bytes);
#endif
  } else {
#ifdef THANDROSIL_FIBERS_ASAN
    // The frames of the fiber that ended there never returned.
    __asan_unpoison_memory_region(fiber->stack_low, fiber->stack_bytes);
#endif
  }
  auto give_back = [&] {
    std::lock_guard<std::mutex> guard(worker->lock);
    worker->spare.push_back(fiber);
  };
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.accepting) {
      give_back();
      return fail(Error(IoError::with_message(IoKind::Other, "cannot start a fiber: its threads have ended")));
    }
    ++state.live;
  }
  fiber->body = std::move(body);
  fiber->permit.store(false);
  fiber->timed_out = false;
  fiber->has_timer = false;
  fiber->locals.fill(nullptr);
  fiber->exceptions = fiber_runtime::FiberExceptions{};
  fiber_runtime::prepare_fiber_context(*fiber);
#ifdef THANDROSIL_FIBERS_TSAN
  fiber->tsan_fiber = __tsan_create_fiber(0);
#endif
  worker->live.fetch_add(1);
  fiber->state.store(fiber_runtime::kFiberReady);
  worker->push(fiber);
  return {};
}

void FiberThreads::join() {
  State& state = *state_;
  {
    std::unique_lock<std::mutex> guard(state.lock);
    state.accepting = false;
    if (state.joined) return;
    state.ended.wait(guard, [&state] { return state.live == 0; });
    state.joined = true;
  }
  state.stop_workers();
}

std::size_t FiberThreads::threads() const { return state_->workers.size(); }

// ---------------------------------------------------------------------------
// Waits

bool on_fiber() { return fiber_runtime::this_fiber != nullptr; }

void sleep_until(std::chrono::steady_clock::time_point deadline) {
  fiber_runtime::Fiber* fiber = fiber_runtime::this_fiber;
  if (fiber == nullptr) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  while (fiber_runtime::FiberClock::now() < deadline) fiber->suspend(fiber_runtime::kFiberSleeping, deadline);
}

void sleep_for(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds(0)) return;
  const fiber_runtime::FiberClock::time_point now = fiber_runtime::FiberClock::now();
  // A duration too long for the clock sleeps without limit instead of overflowing.
  const auto room = fiber_runtime::FiberClock::time_point::max() - now;
  sleep_until(duration >= room ? fiber_runtime::FiberClock::time_point::max() : now + duration);
}

namespace detail {

std::size_t take_fiber_local_key() {
  const std::size_t key = fiber_runtime::fiber_local_keys.fetch_add(1);
  if (key >= kFiberLocalSlots) fiber_runtime::fiber_fatal("more fiber-local values than there are slots");
  return key;
}

void* fiber_local_get(std::size_t key) {
  void** slots = fiber_runtime::current_fiber_locals != nullptr ? fiber_runtime::current_fiber_locals
                                                                : fiber_runtime::thread_fiber_locals.data();
  return slots[key];
}

void fiber_local_set(std::size_t key, void* value) {
  void** slots = fiber_runtime::current_fiber_locals != nullptr ? fiber_runtime::current_fiber_locals
                                                                : fiber_runtime::thread_fiber_locals.data();
  slots[key] = value;
}

Result<bool> fiber_wait_readable(const int* fds, std::size_t fd_count, std::chrono::steady_clock::time_point deadline) {
  fiber_runtime::Fiber* fiber = fiber_runtime::this_fiber;
  if (fiber == nullptr) fiber_runtime::fiber_fatal("a fiber's wait off a fiber");
  fiber_runtime::FiberWorker& worker = *fiber->worker;
  const int epoll = worker.epoll.get();
  // A descriptor stays in the thread's set after a wait that its input ended
  // (one-shot: it is then disarmed and reports nothing), so the next wait
  // for it arms it again with one call. Where its number now names another
  // file (the old one closed), that call fails and the new one is added.
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.ptr = fiber;
  std::size_t armed = 0;
  int refused = 0;
  bool shared = false;
  for (; armed < fd_count; ++armed) {
    const int fd = fds[armed];
    if (fd < 0) continue;
    const auto slot = static_cast<std::size_t>(fd);
    if (slot < worker.fd_waiters.size() && worker.fd_waiters[slot] != nullptr) {
      shared = true;
      break;
    }
    if (::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event) != 0 &&
        (errno != ENOENT || ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0)) {
      refused = errno;
      break;
    }
    if (slot >= worker.fd_waiters.size()) worker.fd_waiters.resize(slot + 1, nullptr);
    worker.fd_waiters[slot] = fiber;
  }
  // `all`: also those that are disarmed already (a wait of several, where
  // only the one that woke the fiber is).
  auto disarm = [&](bool all) {
    for (std::size_t i = 0; i < armed; ++i) {
      if (fds[i] < 0) continue;
      worker.fd_waiters[static_cast<std::size_t>(fds[i])] = nullptr;
      if (all) (void)::epoll_ctl(epoll, EPOLL_CTL_DEL, fds[i], nullptr);
    }
  };
  if (refused != 0 || shared) {
    disarm(true);
    // A descriptor epoll cannot watch (a regular file: always readable) or
    // one that is not open is ready as poll sees it.
    if (refused == EPERM || refused == EBADF) return true;
    if (refused != 0) return fail(Error(IoError::from_errno(refused)).with_context("cannot watch a descriptor"));
    // Another fiber of this thread waits for the same descriptor: look every
    // millisecond instead.
    for (;;) {
      if (fiber_runtime::fibers_look_readable(fds, fd_count)) return true;
      const fiber_runtime::FiberClock::time_point now = fiber_runtime::FiberClock::now();
      if (now >= deadline) return false;
      sleep_until(std::min(deadline, now + std::chrono::milliseconds(1)));
    }
  }
  fiber->suspend(fiber_runtime::kFiberWaitingIo, deadline);
  // Still armed after a deadline, or beside the one that fired: taken out,
  // so that nothing in the set can report for a fiber that no longer waits.
  disarm(fiber->timed_out || fd_count > 1);
  return !fiber->timed_out;
}

}  // namespace detail

}  // namespace thandrosil::platform
