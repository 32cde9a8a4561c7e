#include "gui/internet/share.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/base/json_fields.h"
#include "core/platform/process.h"
#include "core/platform/thread.h"

namespace thandrosil::internet {

namespace {

using Clock = std::chrono::steady_clock;

// Thread names fit Linux's 15 bytes.
constexpr const char* kMonitorThread = "thandrosil-ishr";  // thandrosil-internet-share
constexpr std::chrono::milliseconds kReceiveSlice{250};
constexpr std::chrono::milliseconds kMonitorPeriod{200};
// Both outputs close as a connector exits, a moment before its end can be
// seen: so long an end is waited for before the outputs count as closed by a
// connector that goes on running.
constexpr std::chrono::milliseconds kExitGrace{500};

std::string system_text(const Error& error) {
  IoError io = error.io_error();
  io.message.reset();
  return io.text();
}

// The failure of a start whose connector ended while it waited.
std::string ended_text(const LaunchedConnector& connector) {
  if (std::optional<std::string> how = connector.exit_text()) {
    return "Cloudflare connector exited before publishing a URL (" + *how + ")";
  }
  return "cannot inspect the Cloudflare connector: its exit status could not be read";
}

constexpr std::string_view kStoppedText = "the Internet share was stopped before it published its address";

// Start step 5: the connector's lines until one holds the public address. The
// end of the connector is looked at first in every pass and the deadline
// second, so lines still queued after either are not scanned. Every failure
// has ended the connector.
TextResult<std::string> wait_for_address(LaunchedConnector& connector, const ConnectorDescription& description,
                                         const InternetShareState::Starts& starts, std::uint64_t stops_seen) {
  const Clock::time_point deadline = Clock::now() + description.address_wait;
  for (;;) {
    if (starts.stops() != stops_seen) {
      connector.terminate();
      return fail_text(std::string(kStoppedText));
    }
    if (!connector.running()) {
      connector.terminate();
      return fail_text(ended_text(connector));
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      connector.terminate();
      return fail_text("timed out waiting for Cloudflare to publish the Internet URL");
    }
    const auto slice = std::min<Clock::duration>(kReceiveSlice, deadline - now);
    Received<std::string> line = connector.lines().recv_for(slice);
    if (line.status == RecvStatus::Timeout) continue;
    if (line.status == RecvStatus::Closed) {
      if (connector.wait_for_end(kExitGrace)) {
        connector.terminate();
        return fail_text(ended_text(connector));
      }
      connector.terminate();
      return fail_text("Cloudflare connector closed without publishing a URL");
    }
    if (std::optional<std::string> url = find_public_address(*line.value, description.domain_suffix)) return *url;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The stop signal and the monitor

struct ShareStop {
  std::mutex mutex;
  std::condition_variable sent_changed;
  bool sent = false;  // guarded by mutex

  void send() {
    {
      std::lock_guard lock(mutex);
      sent = true;
    }
    sent_changed.notify_all();
  }
  bool requested() {
    std::lock_guard lock(mutex);
    return sent;
  }
  // Waits `period` at most; at once when the stop is sent.
  void wait(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex);
    sent_changed.wait_for(lock, period, [this] { return sent; });
  }
};

namespace {

// The body of "thandrosil-internet-share": ends the connector on a stop, or
// notices that it ended by itself, draining its output meanwhile (after the
// address is published it is kept nowhere). A stop is seen at once, the
// connector's own end within a period.
void watch_internet_share(LaunchedConnector connector, std::shared_ptr<ShareStop> stop,
                          std::shared_ptr<std::atomic<bool>> running) {
  platform::set_current_thread_name(kMonitorThread);
  for (;;) {
    if (stop->requested()) break;
    if (!connector.running()) break;
    while (connector.lines().try_recv().status == RecvStatus::Value) {
    }
    stop->wait(kMonitorPeriod);
  }
  // Ends a running connector; joins both readers either way.
  connector.terminate();
  *running = false;
}

}  // namespace

ShareProcess& ShareProcess::operator=(ShareProcess&& other) noexcept {
  if (this != &other) {
    if (monitor && monitor->joinable()) monitor->detach();
    stop = std::move(other.stop);
    url = std::move(other.url);
    running = std::move(other.running);
    monitor = std::move(other.monitor);
    other.monitor.reset();
  }
  return *this;
}

ShareProcess::~ShareProcess() {
  // Released without a stop: the monitor goes on until the connector ends.
  if (monitor && monitor->joinable()) monitor->detach();
}

// ---------------------------------------------------------------------------
// The state

InternetShareState::InternetShareState(ConnectorDescription connector, TunnelWatch watch)
    : connector_(std::move(connector)), census_(std::make_shared<ConnectorCensus>(std::move(watch))) {}

void InternetShareState::Starts::cancel() {
  std::lock_guard lock(mutex_);
  ++stops_;
}

void InternetShareState::Starts::wait_for_launches() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return launching_ == 0; });
}

bool InternetShareState::Starts::begin_launch(std::uint64_t seen) {
  std::lock_guard lock(mutex_);
  if (stops_.load() != seen) return false;
  ++launching_;
  return true;
}

void InternetShareState::Starts::end_launch() {
  {
    std::lock_guard lock(mutex_);
    --launching_;
  }
  changed_.notify_all();
}

InternetShareState::~InternetShareState() {
  auto guard = slot.lock();
  if (guard && **guard) stop_connector(***guard);
}

// ---------------------------------------------------------------------------
// Operations

InternetShareStatus idle_internet_share_status(std::string_view connector_version) {
  return InternetShareStatus{false, std::nullopt, std::string(kShareProvider), true, std::string(connector_version)};
}

InternetShareStatus internet_share_status(const ShareProcess& share, std::string_view connector_version) {
  InternetShareStatus status = idle_internet_share_status(connector_version);
  status.running = share.running && share.running->load();
  if (status.running) status.url = share.url;
  return status;
}

InternetShareStatus read_internet_share_status(InternetShareState& state) {
  auto guard = state.slot.lock();
  if (!guard || !**guard) return idle_internet_share_status(state.connector().version);
  return internet_share_status(***guard, state.connector().version);
}

void stop_connector(ShareProcess& share) {
  if (std::shared_ptr<ShareStop> stop = std::exchange(share.stop, nullptr)) stop->send();
  if (share.monitor) {
    if (share.monitor->joinable()) share.monitor->join();
    share.monitor.reset();
  }
  if (share.running) *share.running = false;
}

TextResult<> stop_internet_share(InternetShareState& state) {
  // Raised before the slot is looked at: a start's store step either comes
  // before this look (its share is taken out below) or sees the raise.
  state.starts.cancel();
  std::optional<ShareProcess> taken;
  {
    auto guard = state.slot.lock();
    if (!guard) return fail_text(guard.error().text);
    taken = std::move(**guard);
    (*guard)->reset();
  }
  if (taken) stop_connector(*taken);
  state.starts.wait_for_launches();
  return {};
}

TextResult<InternetShareStatus> start_internet_share(InternetShareState& state,
                                                     const std::filesystem::path& app_data_folder,
                                                     const std::string& local_url,
                                                     std::optional<std::uint64_t> stops_seen) {
  const std::string& version = state.connector().version;
  const std::uint64_t seen = stops_seen.value_or(state.starts.stops());
  // 1. A running share is the answer.
  if (read_internet_share_status(state).running) return read_internet_share_status(state);
  // 2. A verified connector; nothing is launched without one.
  TextResult<std::filesystem::path> program = ensure_connector(app_data_folder, state.connector());
  if (!program) return fail_text(std::move(program.error()));
  // 3-4. The connector with its readers, unless a stop came meanwhile. From
  // here to the store step a stop waits for this start's connector to end.
  if (!state.starts.begin_launch(seen)) return fail_text(std::string(kStoppedText));
  struct EndLaunch {
    InternetShareState::Starts& starts;
    ~EndLaunch() { starts.end_launch(); }
  } end_launch{state.starts};
  TextResult<LaunchedConnector> launched = LaunchedConnector::launch(*program, local_url, state.census());
  if (!launched) return fail_text(std::move(launched.error()));
  // 5. Its public address.
  TextResult<std::string> url = wait_for_address(*launched, state.connector(), state.starts, seen);
  if (!url) return fail_text(std::move(url.error()));
  // 6. The record and its monitor. A monitor that cannot start takes the
  // connector down with its body.
  ShareProcess share;
  share.url = std::move(*url);
  share.running = std::make_shared<std::atomic<bool>>(true);
  share.stop = std::make_shared<ShareStop>();
  Result<std::thread> monitor =
      platform::start_thread("thandrosil-internet-share",
                             [connector = std::move(*launched), stop = share.stop, running = share.running]() mutable {
                               watch_internet_share(std::move(connector), std::move(stop), std::move(running));
                             });
  if (!monitor) return fail_text("cannot monitor the Internet share: " + system_text(monitor.error()));
  share.monitor = std::move(*monitor);
  // 7. Into the slot. Two starts may both have come this far: exactly one
  // running share is kept, and a surplus or ended one is stopped here.
  auto guard = state.slot.lock();
  if (!guard) {
    stop_connector(share);
    return fail_text(guard.error().text);
  }
  std::optional<ShareProcess>& held = **guard;
  // A stop that came before this look has taken nothing of this start out
  // of the slot: its share ends here. One after it finds the share stored.
  if (state.starts.stops() != seen) {
    stop_connector(share);
    return fail_text(std::string(kStoppedText));
  }
  if (held && held->running && held->running->load()) {
    stop_connector(share);
    return internet_share_status(*held, version);
  }
  if (held) stop_connector(*held);
  held = std::move(share);
  return internet_share_status(*held, version);
}

TextResult<> write_json(std::string& out, const InternetShareStatus& status) { return json::write_record(out, status); }

}  // namespace thandrosil::internet
