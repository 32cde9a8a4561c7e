// The tunnel connector the Internet share runs: which build it is, and the
// acquisition that puts a verified copy of it into the tools folder of the
// application's data folder, downloading it over HTTPS the first time.
//
// One pinned build is ever run: its SHA-256 digest, written as 64 lower-case
// hex characters, is compared as text with the digest of the file, and a
// file that differs is never started. A copy already in place is hashed
// again at every start; otherwise the download goes to a file of its own
// beside the connector, is hashed through the descriptor it was written by,
// and only then renamed into place with mode 0700.
//
// Threads: `ensure_connector` may be called from any thread; one process-wide
// lock keeps two acquisitions from ever overlapping, so no start can hash or
// run the half-written file of another. It blocks for the download (at most a
// 20 s connect and 240 s in all), so it runs on a blocking worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace thandrosil::internet {

// ---------------------------------------------------------------------------
// Types

// One connector build and what the share needs to know of it. The program
// uses `pinned_connector()` only; the tests describe a fake of their own. It
// is never a user setting, and nothing in it turns the digest test or the
// certificate check off.
struct ConnectorDescription {
  std::string version;    // reported as the share's connector_version
  std::string file_name;  // the connector's name in the tools folder
  std::string address;    // the https address it is downloaded from
  std::string digest;     // SHA-256 of the file, 64 lower-case hex characters
  // The certificate authorities the download trusts instead of the system's
  // (the tests' own); absent: the system's.
  std::optional<std::filesystem::path> ca_file;
  // The quick-tunnel service's domain with a dot in front: a published
  // address is a host under it.
  std::string domain_suffix;
  // How long a start waits for the connector to publish its address.
  std::chrono::milliseconds address_wait{45000};
};

// ---------------------------------------------------------------------------
// Constants

// The tools folder under the application's data folder.
inline constexpr std::string_view kToolsFolder = "tools";
// The most a download may bring: 100 MiB.
inline constexpr std::uint64_t kDownloadLimit = 100ull * 1024 * 1024;

// ---------------------------------------------------------------------------
// Operations

// The pinned build: version 2026.7.3 for Linux x86-64, its release address
// and published digest, the system's certificate authorities, the service's
// domain ".trycloudflare.com" and a 45 s wait for the address.
ConnectorDescription pinned_connector();

// The tools folder of an application data folder.
std::filesystem::path tools_folder(const std::filesystem::path& app_data_folder);

// The full path of a verified connector file in the tools folder, downloaded
// when none with the pinned digest is there. Errors (system or download
// texts after ": "): "cannot create the private connector directory: {}",
// "cannot read connector: {}", "cannot verify connector: {}", "cannot replace
// an invalid connector: {}", "cannot clear an incomplete connector download:
// {}", "cannot prepare the connector download: {}", "cannot download the
// Cloudflare connector: {}" (also for an error status, a redirect to anything
// but https and too many redirects), "the Cloudflare connector download is
// unexpectedly large", "cannot create the connector download: {}", "connector
// download failed: {}", "the Cloudflare connector download exceeded its size
// limit", "cannot save the connector download: {}", "cannot finish the
// connector download: {}", "the downloaded Cloudflare connector failed its
// SHA-256 check", "cannot install the verified connector: {}". A failed
// download leaves no partial file behind.
TextResult<std::filesystem::path> ensure_connector(const std::filesystem::path& app_data_folder,
                                                   const ConnectorDescription& connector);

// The SHA-256 of the file's whole content as 64 lower-case hex characters.
// Errors: "cannot read connector: {}", "cannot verify connector: {}".
TextResult<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace thandrosil::internet
