// The Internet share: the one slot that holds the share of the program
// (`InternetShareState`), its start, stop and status, and the monitor thread
// that watches a running connector.
//
// A start makes sure a verified connector is in place (connector.h), starts
// it pointed at the local broadcast server, waits for the public https
// address it publishes, and hands the connector to the thread
// "thandrosil-internet-share", which watches it until it ends or a stop ends
// it. Nothing of a share is kept: every start publishes a new address.
//
// Threads: a start blocks (download, launch, up to the description's wait for
// the address) and runs on a blocking worker; stops and status reads run on
// the caller's thread. The slot's lock ("Internet-share state poisoned") is
// held briefly by a status read, while a share is taken out by a stop, and
// through the store step of a start, which may stop a surplus or ended share
// inside it. It is never held together with another lock of the program;
// the census's watch (connector_process.h) is called without it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/json_keys.h"
#include "core/base/poison_mutex.h"
#include "core/base/result.h"
#include "gui/internet/connector.h"
#include "gui/internet/connector_process.h"

namespace thandrosil::internet {

// ---------------------------------------------------------------------------
// Types

// The answer of "start_internet_broadcast" and "internet_broadcast_status".
// Its keys reach the interface (the key table below): never change them.
struct InternetShareStatus {
  bool running = false;
  std::optional<std::string> url;  // the public address while the share runs; null otherwise
  std::string provider;            // always kShareProvider
  bool temporary = true;           // always: every start publishes a new address
  std::string connector_version;   // the connector build in use
  friend bool operator==(const InternetShareStatus&, const InternetShareStatus&) = default;
};

// The key table, in written order; no key is ever left out.
template <json::RecordOf<InternetShareStatus> R, typename V>
void visit_fields(R& s, V&& v) {
  v("running", s.running);
  v("url", s.url);
  v("provider", s.provider);
  v("temporary", s.temporary);
  v("connector_version", s.connector_version);
}

inline constexpr std::string_view kShareProvider = "Cloudflare Quick Tunnel";

// The stop of one share's monitor: a message without content. Dropping it
// unsent is no stop.
struct ShareStop;

// One launched share. The connector, its readers and their channel belong to
// the monitor thread. Move-only; released without `stop_connector`, it lets
// the monitor go on alone until the connector ends by itself.
struct ShareProcess {
  std::shared_ptr<ShareStop> stop;  // emptied when the stop is sent
  std::string url;                  // the public address the connector published
  // True from the start until the monitor ends or a stop; shared with the monitor.
  std::shared_ptr<std::atomic<bool>> running;
  std::optional<std::thread> monitor;  // emptied when joined

  ShareProcess() = default;
  ShareProcess(ShareProcess&&) noexcept = default;
  ShareProcess& operator=(ShareProcess&& other) noexcept;
  ~ShareProcess();
};

// The program's one share slot, empty at start-up. Destroying it stops the
// share it holds unless its lock is poisoned.
class InternetShareState {
 public:
  // `connector` is the build to run (the program's is the pinned one);
  // `watch` learns when connectors of ours start and end.
  explicit InternetShareState(ConnectorDescription connector = pinned_connector(), TunnelWatch watch = {});
  ~InternetShareState();
  InternetShareState(const InternetShareState&) = delete;
  InternetShareState& operator=(const InternetShareState&) = delete;

  const ConnectorDescription& connector() const { return connector_; }
  const std::shared_ptr<ConnectorCensus>& census() const { return census_; }

  // The starts under way and the stops that cancel them. A stop raises the
  // count; a start that sees it differ from the count it began with ends its
  // connector and fails. A start counts as launching from its launch to its
  // store step, and a stop waits until none is, so no connector of a start
  // it cancelled outlives it. Its own lock, never held with the slot's.
  class Starts {
   public:
    std::uint64_t stops() const { return stops_.load(); }
    // Raises the count.
    void cancel();
    // Returns once no start is launching.
    void wait_for_launches();
    // Counts a launch unless a stop came after `seen`; false then.
    bool begin_launch(std::uint64_t seen);
    void end_launch();

   private:
    std::atomic<std::uint64_t> stops_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    int launching_ = 0;  // guarded by mutex_
  };

 private:
  const ConnectorDescription connector_;
  const std::shared_ptr<ConnectorCensus> census_;

 public:
  PoisonMutex<std::optional<ShareProcess>> slot{"Internet-share state"};
  Starts starts;
};

// ---------------------------------------------------------------------------
// Operations

// Publishes the broadcast server at `local_url` ("http://127.0.0.1:{port}")
// through a verified connector from the tools folder of `app_data_folder`.
// A share already running is answered as it is and nothing is launched; one
// that ended is replaced. When two starts race, exactly one connector is kept
// and both answer its status. Errors: those of `ensure_connector` and
// `LaunchedConnector::launch`; "Cloudflare connector exited before publishing
// a URL ({exit text})", "cannot inspect the Cloudflare connector: {}", "timed
// out waiting for Cloudflare to publish the Internet URL", "Cloudflare
// connector closed without publishing a URL", "cannot monitor the Internet
// share: {system text}", "Internet-share state poisoned". Every failure after
// the launch ends the connector before it answers; the slot keeps what it held.
// A stop after `stops_seen` (the count of stops when the start was asked
// for; by default when it begins) cancels the start: "the Internet share
// was stopped before it published its address", its connector ended.
TextResult<InternetShareStatus> start_internet_share(InternetShareState& state,
                                                     const std::filesystem::path& app_data_folder,
                                                     const std::string& local_url,
                                                     std::optional<std::uint64_t> stops_seen = std::nullopt);

// Cancels the starts under way, empties the slot and stops its share outside
// the lock, returning once that connector and those of the cancelled starts
// have ended and the monitor is gone; success also with nothing held. Error:
// "Internet-share state poisoned" (the starts are cancelled, the share held
// is not stopped).
TextResult<> stop_internet_share(InternetShareState& state);

// The held share's status, else (also with a poisoned lock) the idle status.
InternetShareStatus read_internet_share_status(InternetShareState& state);

// running false, url null, and the constant fields for `connector_version`.
InternetShareStatus idle_internet_share_status(std::string_view connector_version);

// One share's status: its running flag, its url only while that is true.
InternetShareStatus internet_share_status(const ShareProcess& share, std::string_view connector_version);

// Sends the share's stop, joins its monitor (which ends the connector) and
// clears the running flag; a second call does nothing more.
void stop_connector(ShareProcess& share);

// {"running":…,"url":…,"provider":…,"temporary":…,"connector_version":…}
// (gui/records/conventions.h); it cannot fail.
TextResult<> write_json(std::string& out, const InternetShareStatus& status);

}  // namespace thandrosil::internet

namespace thandrosil {
template <>
struct json::RecordName<internet::InternetShareStatus> {
  static constexpr std::string_view value = "InternetShareStatus";
};
}  // namespace thandrosil
