/*
 * Checks single parts of a request and builds the token and policy text those checks go with. The
 * path check strips the token and hands back the rest, the header check compares whole strings
 * with the two names of the port, and the coding check reads a weighted list. No function keeps
 * state between calls, so the caller supplies the token and the port each time.
 */
#include "gui/bridge/requests.h"

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "core/platform/random.h"

namespace thandrosil::bridge {

namespace {

// The number of headers named `name`, and the first one's value.
std::size_t count_headers(const net::Request& request, std::string_view name, const std::string** first) {
  std::size_t count = 0;
  for (const net::Header& header : request.headers) {
    // The comparison is case-sensitive and callers pass lower-case names, so a match needs header
    // names already in lower case.
    if (header.name != name) continue;
    // `*first` stays untouched when nothing matches, so callers must look at the count before
    // following the pointer.
    if (count++ == 0) *first = &header.value;
  }
  return count;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// The weight of one coding of an Accept-Encoding list ("br;q=0.5"): 1 without
// a "q", 0 for a zero one ("q=0", "q=0.000"), and above zero otherwise.
bool weighs_above_zero(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    std::string_view parameter = trim_blanks(parameters.substr(0, semicolon));
    // The rest is stepped to before the test below, because its `continue` would otherwise loop on
    // the same parameter forever.
    parameters = semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') continue;
    // One nonzero digit is enough, so no number is parsed: "q=0.05" returns true at the 5, while
    // "q=0.0" and a bare "q=" run out and return false.
    for (char c : parameter.substr(2)) {
      if (c >= '1' && c <= '9') return true;
    }
    return false;
  }
  return true;
}

}  // namespace

TextResult<std::string> make_token() {
  std::array<std::byte, 16> bytes{};
  // On failure no token comes back, so the zeroed array never becomes one.
  if (auto filled = platform::fill_random(bytes); !filled) {
    return fail_text(fmt::format("reading the system's random source: {}", filled.error().text()));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (std::byte b : bytes) {
    // High half first: the byte 0x3F becomes "3f", and 16 bytes give 32 characters.
    token += kHex[static_cast<unsigned>(b) >> 4];
    token += kHex[static_cast<unsigned>(b) & 0xF];
  }
  return token;
}

std::optional<std::string_view> path_under_token(std::string_view path, std::string_view token) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  const std::string_view segment = path.substr(0, path.find('/'));
  // Every byte is looked at whatever the first difference, so the time of a
  // refusal tells nothing of how much of a guess was right.
  if (segment.size() != token.size()) return std::nullopt;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // XOR gives zero only for equal bytes and OR keeps every bit once set, so one mismatch
    // anywhere leaves `difference` nonzero.
    difference |= static_cast<unsigned char>(segment[i] ^ token[i]);
  }
  if (difference != 0) return std::nullopt;
  // The result is a view into the caller's path and must not outlive it.
  return path.substr(segment.size());
}

bool host_and_origin_allowed(const net::Request& request, std::uint16_t port) {
  const std::string numeric = fmt::format("127.0.0.1:{}", port);
  const std::string named = fmt::format("localhost:{}", port);
  const std::string* host = nullptr;
  // This also guarantees that `host` is set before the next line reads it.
  if (count_headers(request, "host", &host) != 1) return false;
  if (*host != numeric && *host != named) return false;
  const std::string* origin = nullptr;
  const std::size_t origins = count_headers(request, "origin", &origin);
  if (origins == 0) return true;
  // An Origin of "null", as browsers send for sandboxed pages, matches neither form and is
  // refused.
  return origins == 1 && (*origin == "http://" + numeric || *origin == "http://" + named);
}

bool accepts_brotli(std::string_view accept_encoding) {
  // Unset, false and true are three different answers here: for "*, br;q=0" `any` is true but
  // `brotli` is false, and the named coding wins, so the result is false.
  std::optional<bool> brotli;
  std::optional<bool> any;
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    const std::string coding = lower_ascii(trim_blanks(item.substr(0, semicolon)));
    const bool weighed =
        weighs_above_zero(semicolon == std::string_view::npos ? std::string_view() : item.substr(semicolon + 1));
    if (coding == "br") brotli = weighed;
    if (coding == "*") any = weighed;
  }
  if (brotli) return *brotli;
  return any.value_or(false);
}

std::string content_security_policy(std::uint16_t port, std::string_view token) {
  // Both host names are listed because the page may be opened under either one.
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "connect-src ws://127.0.0.1:{0}/{1}/ws ws://localhost:{0}/{1}/ws",
      port, token);
}

}  // namespace thandrosil::bridge
