// One launched tunnel connector: the child process pointed at the local
// broadcast, the two reader threads that turn its standard output and
// standard error into lines, the scan of a line for the public address it
// publishes, and its end.
//
// The connector is a child of ours in a process group of its own
// (core/platform/process.h), so it dies with the program however the program
// ends, and a public address never outlives the server it forwards to.
//
// Threads: a `LaunchedConnector` belongs to one thread at a time (the start,
// then the share's monitor); its reader threads share only the line channel.
// The census is shared and locked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/channel.h"
#include "core/base/result.h"

namespace thandrosil::internet {

// ---------------------------------------------------------------------------
// Types

// Told true when the first connector of ours starts and false when the last
// one has ended: while one lives, a loopback peer of the broadcast server may
// be the tunnel speaking for a visitor.
using TunnelWatch = std::function<void(bool connectors_live)>;

// The connectors of ours alive now. The watch is called with the census
// locked, so its calls arrive in the order of the changes.
class ConnectorCensus {
 public:
  explicit ConnectorCensus(TunnelWatch watch) : watch_(std::move(watch)) {}
  void started();
  void ended();

 private:
  std::mutex mutex_;
  std::size_t live_ = 0;  // guarded by mutex_
  const TunnelWatch watch_;
};

// A started connector with its line channel. Move-only; dropping it ends the
// connector as `terminate` does.
class LaunchedConnector {
 public:
  // Starts `program` with the arguments "tunnel", "--no-autoupdate", "--url",
  // `local_url`, the program's environment with HOME and USERPROFILE set to
  // the folder that holds `program`, standard input from the null device,
  // and a reader thread on each output. Errors: "cannot launch the Cloudflare
  // connector: {system text}", "cannot read connector output[: {system
  // text}]", "cannot read connector diagnostics[: {system text}]" (the
  // connector is ended before these two answer).
  static TextResult<LaunchedConnector> launch(const std::filesystem::path& program, const std::string& local_url,
                                              std::shared_ptr<ConnectorCensus> census);

  LaunchedConnector(LaunchedConnector&&) noexcept;
  LaunchedConnector& operator=(LaunchedConnector&&) = delete;
  ~LaunchedConnector();

  // True while the connector runs; never blocks. Once false, it has been reaped.
  bool running();
  // Waits until the connector ends or `duration` passed; true when it ended.
  bool wait_for_end(std::chrono::milliseconds duration);
  // How an ended connector ended: "exit code: {}" or "terminated by signal
  // {}"; nothing while it runs or when its end could not be read.
  std::optional<std::string> exit_text() const;

  // Lines of both outputs as they come, without their line ends; closed once
  // both outputs have ended.
  Receiver<std::string>& lines();

  // Asks the connector to stop (SIGTERM, to it alone), kills its process
  // group if it is still there a moment later, reaps it and joins both
  // readers. A second call does nothing more.
  void terminate();

 private:
  struct Parts;
  explicit LaunchedConnector(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// ---------------------------------------------------------------------------
// Pieces

// "exit code: " and the code: in decimal, or in lower-case hex after "0x"
// when its highest bit is set.
std::string exit_code_text(std::uint32_t code);

// The public address in one line of connector output: the token that starts
// at the line's first "https://" and runs over ASCII letters, digits, '-',
// '.', '/' and ':', when its host (all after "https://") ends with
// `domain_suffix`, byte for byte, and holds no '/'. Only the first "https://"
// of a line is looked at.
std::optional<std::string> find_public_address(std::string_view line, std::string_view domain_suffix);

}  // namespace thandrosil::internet
