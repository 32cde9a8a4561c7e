#include "gui/internet/connector.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/saturating.h"
#include "core/platform/files.h"
#include "core/platform/process.h"

namespace thandrosil::internet {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Outside contract: the build every share runs. Changing any of these is a
// new release of the connector and needs its published digest.
constexpr std::string_view kPinnedVersion = "2026.7.3";
constexpr std::string_view kPinnedFile = "cloudflared-2026.7.3-linux-amd64";
constexpr std::string_view kPinnedAddress =
    "https://github.com/cloudflare/cloudflared/releases/download/2026.7.3/cloudflared-linux-amd64";
constexpr std::string_view kPinnedDigest = "9d71c677db00134c1bd4144b7783486b654ad281b1ea62b4972098d19f770f17";
constexpr std::string_view kQuickTunnelDomain = ".trycloudflare.com";

constexpr std::size_t kReadPiece = 64 * 1024;
constexpr std::string_view kUserAgent = "Thandrosil tournament broadcast";
constexpr std::chrono::milliseconds kConnectTimeout{20000};
constexpr std::chrono::milliseconds kRequestTimeout{240000};
// Release downloads are redirected once, to the host that stores the files.
constexpr int kMaxRedirects = 10;

// The system's text of a platform failure, without a context of ours.
std::string system_text(const Error& error) {
  IoError io = error.io_error();
  io.message.reset();
  return io.text();
}

// ---------------------------------------------------------------------------
// Hashing

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string hex_of(const unsigned char* bytes, unsigned int size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  return out;
}

// Feeds `read_piece` (which fills the buffer and answers the count, 0 at the
// end) to SHA-256. Errors: "cannot verify connector: {}".
template <typename ReadPiece>
TextResult<std::string> sha256_hex_of(ReadPiece read_piece) {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail_text("cannot verify connector: the SHA-256 digest is unavailable");
  }
  std::vector<char> buffer(kReadPiece);
  for (;;) {
    Result<std::size_t> got = read_piece(buffer.data(), buffer.size());
    if (!got) return fail_text("cannot verify connector: " + system_text(got.error()));
    if (*got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), *got);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) {
    return fail_text("cannot verify connector: the SHA-256 digest is unavailable");
  }
  return hex_of(digest.data(), size);
}

// The digest of what the descriptor holds, read from its start.
TextResult<std::string> sha256_of(const platform::File& file) {
  std::uint64_t offset = 0;
  return sha256_hex_of([&](char* buffer, std::size_t size) -> Result<std::size_t> {
    Result<std::size_t> got = file.read_at(offset, buffer, size);
    if (got) offset += *got;
    return got;
  });
}

// ---------------------------------------------------------------------------
// The download

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Where a download's body goes, and what stopped it if our side did.
struct Transfer {
  Transfer(CURL* client, const fs::path& folder, std::string_view name)
      : handle(client), tools(folder), file_name(name) {}

  CURL* const handle;
  const fs::path& tools;
  const std::string_view file_name;

  bool redirected = false;                 // the current answer is a redirect: its body is dropped
  std::optional<platform::TempFile> file;  // made once a successful answer's headers are in
  std::uint64_t total = 0;
  std::optional<std::string> failure;  // our own reason to stop, the error of the download
};

// The end of a successful answer's headers: the announced length is judged
// before anything is written, then the file of this download is made.
bool begin_body(Transfer& t) {
  curl_off_t announced = -1;
  curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced > 0 && static_cast<std::uint64_t>(announced) > kDownloadLimit) {
    t.failure = "the Cloudflare connector download is unexpectedly large";
    return false;
  }
  auto made = platform::create_unique_file(t.tools, std::string(t.file_name) + ".", ".download", 0700);
  if (!made) {
    t.failure = "cannot create the connector download: " + system_text(made.error());
    return false;
  }
  t.file = std::move(*made);
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line != "\r\n" && line != "\n") return size * count;
  // The blank line ends one answer's headers (an interim or redirect answer's too).
  long status = 0;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  t.redirected = status >= 300 && status < 400;
  if (status >= 200 && status < 300 && !t.file && !begin_body(t)) return 0;
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (t.redirected || !t.file) return bytes;
  // Judged before the piece is written, so at most the limit reaches the disk.
  t.total = saturating_add(t.total, static_cast<std::uint64_t>(bytes));
  if (t.total > kDownloadLimit) {
    t.failure = "the Cloudflare connector download exceeded its size limit";
    return 0;
  }
  if (Result<> written = t.file->file.write_all(std::string_view(data, bytes)); !written) {
    t.failure = "cannot save the connector download: " + system_text(written.error());
    return 0;
  }
  return bytes;
}

// The client's settings for one request; the client's text when one is refused.
TextResult<> prepare_request(CURL* handle, const ConnectorDescription& connector, Transfer& transfer,
                             char* error_buffer) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed here, one by one, so each new address is judged first.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_FAILONERROR, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (connector.ca_file) {
    set(CURLOPT_CAINFO, connector.ca_file->c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_USERAGENT, kUserAgent.data());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count()));
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  if (rc != CURLE_OK) return fail_text(curl_easy_strerror(rc));
  return {};
}

std::string client_text(CURLcode rc, const char* error_buffer) {
  return error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
}

bool is_https(std::string_view address) {
  constexpr std::string_view kScheme = "https://";
  if (address.size() < kScheme.size()) return false;
  return std::equal(kScheme.begin(), kScheme.end(), address.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); });
}

// Removes a failed download's file; a failure to remove it is ignored.
void discard(std::optional<platform::TempFile>& file) {
  if (!file) return;
  const fs::path path = file->path;
  file.reset();
  (void)platform::remove_file(path);
}

// Steps 4 to 12 of an acquisition: the download into a file of its own, its
// digest read back through the same descriptor, and the rename into place.
TextResult<> download_connector(const fs::path& tools, const fs::path& target, const ConnectorDescription& connector) {
  initialise_curl_once();
  // SIGPIPE would end the program on a write to a closed connection.
  platform::ignore_broken_pipe_signal();
  CurlHandle handle(curl_easy_init());
  if (!handle) return fail_text("cannot prepare the connector download: the HTTPS client cannot be made");
  Transfer transfer(handle.get(), tools, connector.file_name);
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  if (TextResult<> prepared = prepare_request(handle.get(), connector, transfer, error_buffer.data()); !prepared) {
    return fail_text("cannot prepare the connector download: " + prepared.error());
  }

  const Clock::time_point deadline = Clock::now() + kRequestTimeout;
  std::string address = connector.address;
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    error_buffer[0] = '\0';
    transfer.redirected = false;
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    curl_easy_setopt(handle.get(), CURLOPT_URL, address.c_str());
    const CURLcode rc = curl_easy_perform(handle.get());
    if (transfer.failure) {
      discard(transfer.file);
      return fail_text(*transfer.failure);
    }
    if (rc != CURLE_OK) {
      // Once the body has begun, the failure is the copy's.
      const bool copying = transfer.file.has_value();
      discard(transfer.file);
      return fail_text(fmt::format("{}: {}",
                                   copying ? "connector download failed" : "cannot download the Cloudflare connector",
                                   client_text(rc, error_buffer.data())));
    }
    if (!transfer.redirected) break;
    const char* next = nullptr;
    curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &next);
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (next == nullptr) {
      return fail_text(
          fmt::format("cannot download the Cloudflare connector: the answer {} named no address to follow", status));
    }
    // The digest pins the content wherever it comes from; the address must
    // still be one the certificate check covers.
    if (!is_https(next)) {
      return fail_text(fmt::format(
          "cannot download the Cloudflare connector: refused a redirect to '{}': only https addresses are followed",
          next));
    }
    // `redirects` were followed before this one.
    if (redirects >= kMaxRedirects) {
      return fail_text(fmt::format("cannot download the Cloudflare connector: more than {} redirects", kMaxRedirects));
    }
    address = next;
  }
  if (!transfer.file) return fail_text("cannot download the Cloudflare connector: the answer had no body");

  // 8-9. Through to the disk, then the digest of what this descriptor wrote,
  // whatever another program may have done to the name meanwhile.
  if (Result<> synced = transfer.file->file.sync_data(); !synced) {
    std::string text = "cannot finish the connector download: " + system_text(synced.error());
    discard(transfer.file);
    return fail_text(std::move(text));
  }
  TextResult<std::string> digest = sha256_of(transfer.file->file);
  const fs::path temporary = transfer.file->path;
  if (Result<> closed = transfer.file->file.close(); !closed) {
    std::string text = "cannot finish the connector download: " + system_text(closed.error());
    discard(transfer.file);
    return fail_text(std::move(text));
  }
  if (!digest) return fail_text(std::move(digest.error()));
  // 11. Compared as text: an upper-case pin never matches.
  if (*digest != connector.digest) {
    discard(transfer.file);
    return fail_text("the downloaded Cloudflare connector failed its SHA-256 check");
  }
  // 12. Into place, mode 0700 already; the folder is synced so the name survives a crash.
  if (Result<> renamed = platform::rename_and_sync(temporary, target); !renamed) {
    return fail_text("cannot install the verified connector: " + system_text(renamed.error()));
  }
  return {};
}

// A name an earlier download of this connector may have left behind: the
// plain "{file}.download" or one of our own "{file}.XXXXXX.download".
bool is_leftover_download(std::string_view name, std::string_view file_name) {
  if (!name.starts_with(file_name)) return false;
  name.remove_prefix(file_name.size());
  return name == ".download" || (name.size() == std::string_view(".XXXXXX.download").size() && name.front() == '.' &&
                                 name.ends_with(".download"));
}

}  // namespace

ConnectorDescription pinned_connector() {
  ConnectorDescription connector;
  connector.version = kPinnedVersion;
  connector.file_name = kPinnedFile;
  connector.address = kPinnedAddress;
  connector.digest = kPinnedDigest;
  connector.domain_suffix = kQuickTunnelDomain;
  connector.address_wait = std::chrono::milliseconds(45000);
  return connector;
}

fs::path tools_folder(const fs::path& app_data_folder) { return app_data_folder / kToolsFolder; }

TextResult<std::string> sha256_file_hex(const fs::path& path) {
  auto file = platform::open_read(path);
  if (!file) return fail_text("cannot read connector: " + system_text(file.error()));
  return sha256_hex_of([&](char* buffer, std::size_t size) { return file->read(buffer, size); });
}

TextResult<fs::path> ensure_connector(const fs::path& app_data_folder, const ConnectorDescription& connector) {
  // One acquisition at a time in this program: without it, a second start
  // could clear and rewrite a download that the first is about to hash,
  // rename and run.
  static std::mutex acquisition;
  std::lock_guard lock(acquisition);

  // 1. The tools folder.
  const fs::path tools = tools_folder(app_data_folder);
  if (Result<> made = platform::create_folders(tools); !made) {
    return fail_text("cannot create the private connector directory: " + system_text(made.error()));
  }
  // 2. A copy in place serves once its digest is the pinned one.
  const fs::path target = tools / connector.file_name;
  if (platform::entry_exists(target)) {
    TextResult<std::string> digest = sha256_file_hex(target);
    if (!digest) return fail_text(std::move(digest.error()));
    if (*digest == connector.digest) return target;
    if (Result<> removed = platform::remove_file(target); !removed) {
      return fail_text("cannot replace an invalid connector: " + system_text(removed.error()));
    }
  }
  // 3. What an interrupted download left.
  for (const platform::FolderEntry& entry : platform::list_folder(tools)) {
    if (!is_leftover_download(entry.name, connector.file_name)) continue;
    if (Result<> removed = platform::remove_file(tools / entry.name);
        !removed && removed.error().io_error().kind != IoKind::NotFound) {
      return fail_text("cannot clear an incomplete connector download: " + system_text(removed.error()));
    }
  }
  // 4-13.
  if (TextResult<> downloaded = download_connector(tools, target, connector); !downloaded) {
    return fail_text(std::move(downloaded.error()));
  }
  return target;
}

}  // namespace thandrosil::internet
