/*
 * Holds what engine adapters share below the level of a protocol: the deadline arithmetic of a
 * search, the wait for its next line, number parsing, and operations on the engine's process. A
 * search builds a `ReplyDeadline` from its start and budget and hands it to `receive_search_line`
 * for the next line. It reports arrivals and its interruption back to that object, which moves the
 * deadline for the following wait. The `EngineAdapter` methods work on the optional `process_`;
 * stopping the engine leaves that object in place, and `quit_process` empties it.
 */
#include "core/engine/session.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "core/base/decimal.h"
#include "core/base/json_object.h"
#include "core/base/saturating.h"
#include "core/base/text.h"

namespace thandrosil {

namespace {

using std::chrono::milliseconds;

// Far enough to mean "never" and near enough that adding it to an instant
// cannot overflow the clock's representation.
constexpr std::uint64_t kFarMs = 10ull * 365 * 24 * 3600 * 1000;

// The cut comes before the cast: the largest 64-bit value becomes ten years (315,360,000,000 ms)
// instead of turning into -1.
milliseconds clamp_ms(std::uint64_t ms) { return milliseconds(static_cast<std::int64_t>(std::min(ms, kFarMs))); }

// Slack of the upper bound on a talking engine's wait, beyond twice its budget.
constexpr std::uint64_t kTalkingCapSlackMs = 10000;

constexpr auto kQuitWait = std::chrono::seconds(2);

// How often a search without a budget asks its interrupt.
constexpr auto kInterruptPoll = std::chrono::milliseconds(100);

}  // namespace

// With a budget of 60 s and a grace of 5 s, `budget_end_` is t0 + 65 s and `cap_` is t0 + 135 s
// (60 + 60 + 5 + 10).
ReplyDeadline::ReplyDeadline(EngineInstant t0, const MoveBudget& budget)
    : t0_(t0), base_(t0), grace_(clamp_ms(budget.grace_ms)) {
  if (budget.budget_ms) {
    const std::uint64_t b = *budget.budget_ms;
    budget_end_ = t0 + clamp_ms(saturating_add(b, budget.grace_ms));
    cap_ = t0 + clamp_ms(saturating_add(saturating_add(saturating_add(b, b), budget.grace_ms), kTalkingCapSlackMs));
  } else {
    // `budget_end_` stays empty here, so a silent engine gets just the grace, while one that keeps
    // talking can go on up to this limit.
    cap_ = t0 + clamp_ms(budget.unclocked_limit_ms);
  }
}

EngineInstant ReplyDeadline::deadline() const {
  // Once interrupted, neither new lines nor the cap count, so an engine cannot gain time by
  // talking on.
  if (interrupted_at_) return *interrupted_at_ + grace_;
  // With the 60 s budget and 5 s grace, a line at 100 s moves the end to 105 s; one at 133 s would
  // give 138 s, which the cap cuts to 135 s.
  EngineInstant d = base_ + grace_;
  if (budget_end_) d = std::max(d, *budget_end_);
  if (cap_) d = std::min(d, *cap_);
  return d;
}

void ReplyDeadline::saw_line(EngineInstant arrived) { base_ = std::max(base_, arrived); }

void ReplyDeadline::interrupted(EngineInstant at) { interrupted_at_ = at; }

Received<EngineLineView> receive_search_line(EngineProcess& process, const ReplyDeadline& deadline,
                                             const SearchInterrupt* interrupt) {
  if (deadline.past_cap(EngineClock::now())) return {RecvStatus::Timeout, std::nullopt};
  if (!interrupt || !*interrupt || deadline.is_interrupted())
    return receive_engine_line_view(process, deadline.deadline());
  for (;;) {
    // The caller gets the same status as for a passed deadline, so it has to ask the interrupt
    // itself to tell the two apart.
    if ((*interrupt)()) return {RecvStatus::Timeout, std::nullopt};
    const EngineInstant end = deadline.deadline();
    const EngineInstant poll = EngineClock::now() + kInterruptPoll;
    Received<EngineLineView> got = receive_engine_line_view(process, std::min(end, poll));
    // A timeout ends the wait only when this slice reached the real deadline. With 250 ms left,
    // the slices end at about 100 and 200 ms, and the third is cut to 250 ms and returned.
    if (got.status != RecvStatus::Timeout || poll >= end) return got;
  }
}

std::uint64_t elapsed_ms(EngineInstant t0, EngineInstant arrived) { return whole_ms(arrived - t0); }

SearchFailure search_failure(SearchFailureKind kind, std::string detail) {
  return SearchFailure{kind, std::move(detail)};
}

SearchFailure crash_failure(const Error& error) { return search_failure(SearchFailureKind::Crash, error.to_string()); }

EngineInstant engine_deadline(EngineInstant from, std::uint64_t ms) { return from + clamp_ms(ms); }

std::string join_words(std::span<const std::string_view> words) { return join(words, " "); }

template <typename T>
std::optional<T> parse_engine_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (std::is_signed_v<T> && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The magnitude in 64 unsigned bits, then the range of T.
  const std::optional<std::uint64_t> digits = parse_digits_u64(text);
  if (!digits) return std::nullopt;
  const std::uint64_t magnitude = *digits;
  if constexpr (std::is_signed_v<T>) {
    // A negative number may be one larger in magnitude: 2147483647 but -2147483648 for 32 bits.
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return std::nullopt;
    // Negating one less and then subtracting one keeps the lowest 64-bit value in range, since its
    // magnitude does not fit the signed type. "-0" still comes out as 0.
    if (negative) return static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
    return static_cast<T>(magnitude);
  } else {
    if (magnitude > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(magnitude);
  }
}

// The template's body is in this source file alone, so a further number type needs its own line
// here and in the header.
template std::optional<std::uint32_t> parse_engine_number<std::uint32_t>(std::string_view);
template std::optional<std::uint64_t> parse_engine_number<std::uint64_t>(std::string_view);
template std::optional<std::int32_t> parse_engine_number<std::int32_t>(std::string_view);
template std::optional<std::int64_t> parse_engine_number<std::int64_t>(std::string_view);

bool EngineAdapter::is_alive() { return process_ && engine_process_running(*process_); }

Result<void> EngineAdapter::apply_affinity(std::span<const std::uint32_t> cpus) {
  if (!process_) return fail(not_started());
  return apply_cpu_affinity(*process_, cpus);
}

Error EngineAdapter::not_started() const { return make_engine_error(settings_.name, "process not started"); }

Result<EngineInstant> EngineAdapter::send(std::string_view line) {
  if (!process_) return fail(not_started());
  Result<EngineInstant> sent = send_engine_line(*process_, line);
  // An engine that takes no more input can never be talked to again.
  if (!sent) stop_engine_process(*process_);
  return sent;
}

const SearchInterrupt* EngineAdapter::interrupt_for(const MoveBudget& budget) const {
  // The pointer leads to the adapter's own member, so it must not outlive the adapter.
  return !budget.budget_ms && interrupt_ ? &interrupt_ : nullptr;
}

void EngineAdapter::end_unanswering_engine() {
  if (process_) stop_engine_process(*process_);
}

void EngineAdapter::quit_process() {
  if (!process_) return;
  (void)send_engine_line(*process_, "quit");
  if (!wait_engine_exit(*process_, kQuitWait)) stop_engine_process(*process_);
  process_.reset();
}

void write_engine_option(std::string& out, const EngineOption& option) {
  json::ObjectWriter w(out);
  w.text("name", option.name);
  w.text("type", option.type);
  w.present("default", option.default_value, json::write_string);
  w.present("min", option.min, json::write_signed);
  w.present("max", option.max, json::write_signed);
  if (!option.vars.empty()) w.list("vars", option.vars, json::write_string);
  (void)w.close();  // no numbers that could fail
}

}  // namespace thandrosil
