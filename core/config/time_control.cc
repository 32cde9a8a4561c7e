/*
 * Turns `tc` texts into clock values in whole milliseconds, scales them, and writes them back as
 * PGN text. Parsing cuts the text at ':', then each piece at '/' and '+', reads the numbers as
 * doubles and stores them through `seconds_to_ms`. Scaling rounds through the same `round_to_u64`,
 * so both clamp alike. The formatters divide by 1000 again to show seconds. Nothing is shared
 * between calls.
 */
#include "core/config/time_control.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/base/decimal.h"
#include "core/base/utf8.h"

namespace thandrosil {

namespace {

// The largest 64-bit integer has no exact double, but 2^64 does, so the range check compares
// against this.
constexpr double kU64Limit = 18446744073709551616.0;  // 2^64

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds only A to Z, independent of locale; bytes of non-ASCII characters must match exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Reads "[+-](inf|infinity|nan|digits[.digits][e[+-]digits])" and nothing else.
std::optional<double> parse_decimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The sign is taken off here because `from_chars` accepts no leading '+'. A second sign leaves
  // no digits and is refused below.
  const std::string_view body = text.substr(i);
  if (equals_ignore_ascii_case(body, "inf") || equals_ignore_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignore_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t digits = 0;
  std::size_t j = 0;
  while (j < body.size() && is_digit(body[j])) ++j, ++digits;
  if (j < body.size() && body[j] == '.') {
    ++j;
    while (j < body.size() && is_digit(body[j])) ++j, ++digits;
  }
  // Digits on either side of the point are enough, so "5." and ".5" pass while "." and an empty
  // text do not.
  if (digits == 0) return std::nullopt;
  const std::size_t mantissa_end = j;
  long exponent = 0;
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    ++j;
    bool exponent_negative = false;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) exponent_negative = body[j++] == '-';
    std::size_t exponent_digits = 0;
    while (j < body.size() && is_digit(body[j])) {
      // Further digits are read but no longer added, which keeps the exponent below 1000000 and
      // free of overflow however long the text is.
      if (exponent < 100000) exponent = exponent * 10 + (body[j] - '0');
      ++j, ++exponent_digits;
    }
    if (exponent_digits == 0) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (j != body.size()) return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when it overflows or underflows; the
    // place of the first significant digit tells which.
    const std::string_view mantissa = body.substr(0, mantissa_end);
    const std::size_t dot = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    long magnitude = 0;  // the value lies in [10^(magnitude-1), 10^magnitude) before the exponent
    if (first != std::string_view::npos) {
      // "250" has its point position at 3 and first digit at 0, giving 3; "0.001" has 1 and 4,
      // giving -2.
      magnitude = first < dot ? static_cast<long>(dot - first) : -static_cast<long>(first - dot - 1);
    }
    // "1e400" gives 1 + 400 > 0, so infinity, which the caller refuses as not finite; "1e-400"
    // gives -399, so zero.
    const bool overflow = first != std::string_view::npos && magnitude + exponent > 0;
    value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (result.ec != std::errc() || result.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Rounds half away from zero and limits to the unsigned 64-bit range.
std::uint64_t round_to_u64(double value) {
  if (!(value > 0)) return 0;  // negative, zero and not-a-number
  const double rounded = std::round(value);
  // Converting a double of 2^64 or more to the integer type is undefined, so this test must come
  // before the cast.
  if (rounded >= kU64Limit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

std::uint64_t scale_ms(std::uint64_t ms, double factor) {
  if (ms == 0) return 0;
  const std::uint64_t scaled = round_to_u64(static_cast<double>(ms) * factor);
  // A time that was set must not vanish by scaling: 3 ms times 0.1 rounds to 0 and becomes 1 ms.
  return scaled == 0 ? 1 : scaled;
}

std::string seconds_text(std::uint64_t ms) {
  // Whole seconds stay in integers and print without a point: 60000 gives "60". Other values take
  // the shortest fixed form, so 500 gives "0.5".
  if (ms % 1000 == 0) return fmt::format("{}", ms / 1000);
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(ms) / 1000.0, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

Error tc_error(std::string message) { return Error::config(std::move(message)); }

}  // namespace

std::uint64_t seconds_to_ms(double seconds) { return round_to_u64(seconds * 1000.0); }

Result<TimeControl> parse_time_control(std::string_view text) {
  const std::string_view whole = trim_unicode_whitespace(text);
  // Tested on the whole text only; "inf" as the base of a session reaches the finite check below
  // and is an error.
  if (equals_ignore_ascii_case(whole, "inf") || equals_ignore_ascii_case(whole, "infinite")) {
    return TimeControl{TimeControl::Infinite{}};
  }
  TimeControl::Sessions sessions;
  std::size_t start = 0;
  // Runs at least once, so an empty text fails as a bad base time, as does the empty piece after a
  // trailing ':'.
  while (true) {
    const std::size_t colon = whole.find(':', start);
    const std::string_view piece =
        whole.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    TimeControlSession session;
    std::string_view time_part = piece;
    if (const std::size_t slash = piece.find('/'); slash != std::string_view::npos) {
      const auto count = parse_decimal_u32(trim_unicode_whitespace(piece.substr(0, slash)));
      if (!count) return fail(tc_error(fmt::format("bad move count in tc '{}'", piece)));
      // A count of 0 is stored as absent, so "0/60" means the same as "60" and is accepted only as
      // the final session.
      if (*count != 0) session.moves = *count;
      time_part = piece.substr(slash + 1);
    }
    std::string_view base_text = time_part;
    std::optional<std::string_view> increment_text;
    // The first '+' ends the base, even inside an exponent: "1e+2" splits into "1e" and "2" and is
    // refused, while "1e2" reads as 100 seconds.
    if (const std::size_t plus = time_part.find('+'); plus != std::string_view::npos) {
      base_text = time_part.substr(0, plus);
      increment_text = time_part.substr(plus + 1);
    }
    const auto base = parse_decimal(trim_unicode_whitespace(base_text));
    if (!base) return fail(tc_error(fmt::format("bad base time in tc '{}'", piece)));
    double increment = 0;
    if (increment_text) {
      const auto parsed = parse_decimal(trim_unicode_whitespace(*increment_text));
      if (!parsed) return fail(tc_error(fmt::format("bad increment in tc '{}'", piece)));
      increment = *parsed;
    }
    // Not-a-number passes this comparison and is caught by the finite check next; minus infinity
    // is reported here as negative.
    if (*base < 0 || increment < 0) return fail(tc_error(fmt::format("negative time in tc '{}'", piece)));
    if (!std::isfinite(*base) || !std::isfinite(increment)) {
      return fail(tc_error(fmt::format("time in tc '{}' must be a finite number", piece)));
    }
    session.base_ms = seconds_to_ms(*base);
    session.increment_ms = seconds_to_ms(increment);
    sessions.sessions.push_back(session);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Checked after the loop, when the last session is known; "60:40/30" fails because its first
  // session has no count. Writing `i + 1 <` avoids subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < sessions.sessions.size(); ++i) {
    if (!sessions.sessions[i].moves) {
      return fail(tc_error(fmt::format("only the final session of tc '{}' may omit a move count", whole)));
    }
  }
  return TimeControl{std::move(sessions)};
}

TimeControl scale_time_control(const TimeControl& control, double factor) {
  if (const auto* per_move = control.per_move()) {
    return TimeControl{TimeControl::PerMove{scale_ms(per_move->move_ms, factor)}};
  }
  if (const auto* sessions = control.sessions()) {
    // Copies the whole form first, so move counts and delay settings carry over and only the two
    // times are replaced.
    TimeControl::Sessions scaled = *sessions;
    for (auto& session : scaled.sessions) {
      session.base_ms = scale_ms(session.base_ms, factor);
      session.increment_ms = scale_ms(session.increment_ms, factor);
    }
    return TimeControl{std::move(scaled)};
  }
  return control;
}

// Sessions of 40 moves with 60000 ms, then 15000 ms plus 500 ms, give "40/60:15+0.5". A zero
// increment is left out, and an empty span gives an empty text.
std::string format_pgn_tc_sessions(std::span<const TimeControlSession> sessions) {
  std::string out;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const auto& session = sessions[i];
    if (i > 0) out += ':';
    if (session.moves) out += fmt::format("{}/", *session.moves);
    out += seconds_text(session.base_ms);
    if (session.increment_ms != 0) {
      out += '+';
      out += seconds_text(session.increment_ms);
    }
  }
  return out;
}

// A move time of 2500 ms gives "2.5/move". Delay and hourglass settings do not appear in the text,
// so controls differing only in those look the same.
std::string format_pgn_time_control(const TimeControl& control) {
  if (const auto* per_move = control.per_move()) {
    std::string out = seconds_text(per_move->move_ms);
    out += "/move";
    return out;
  }
  if (const auto* sessions = control.sessions()) return format_pgn_tc_sessions(sessions->sessions);
  return "-";
}

}  // namespace thandrosil
