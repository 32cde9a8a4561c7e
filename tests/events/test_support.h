// Shared pieces of the event-log tests: sinks that fail or record on demand,
// standard error closed on demand, and small event makers. Folders and files
// come from tests/support.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/events/store.h"
#include "tests/support/files.h"

namespace thandrosil::testing_support {

// Standard error closed for the object's lifetime: what must go on when it
// cannot be written (a terminal gone, a pipe whose reader ended).
class ClosedStandardError {
 public:
  ClosedStandardError() : saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    ::close(STDERR_FILENO);
  }
  ~ClosedStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  ClosedStandardError(const ClosedStandardError&) = delete;
  ClosedStandardError& operator=(const ClosedStandardError&) = delete;

 private:
  int saved_;
};

// Which sink step fails, and at which sequence number.
struct Fault {
  enum class Step { None, Write, Flush, Sync, ThrowOnWrite } step = Step::None;
  std::uint64_t seq = 0;
};

// The file sink with an injected failure and a record of what was synced.
class ProbeSink final : public EventSink {
 public:
  struct Shared {
    std::atomic<std::int64_t> synced_through{-1};  // the highest seq whose line a sync covered
    std::atomic<int> syncs{0};
  };

  ProbeSink(platform::File file, Fault fault, std::shared_ptr<Shared> shared)
      : inner_(std::move(file)), fault_(fault), shared_(std::move(shared)) {}

  Result<> write_event_line(std::uint64_t seq, std::string_view line) override {
    current_ = seq;
    if (fault_.step == Fault::Step::Write && seq == fault_.seq) return injected("injected write failure");
    if (fault_.step == Fault::Step::ThrowOnWrite && seq == fault_.seq) throw std::bad_alloc();
    return inner_.write_event_line(seq, line);
  }
  Result<> flush_event_sink() override {
    if (fault_.step == Fault::Step::Flush && current_ == fault_.seq) return injected("injected flush failure");
    return inner_.flush_event_sink();
  }
  Result<> sync_event_sink() override {
    if (fault_.step == Fault::Step::Sync && current_ == fault_.seq) return injected("injected sync failure");
    auto r = inner_.sync_event_sink();
    if (r) {
      shared_->synced_through.store(static_cast<std::int64_t>(current_));
      ++shared_->syncs;
    }
    return r;
  }

 private:
  static Result<> injected(std::string text) { return fail(IoError::with_message(IoKind::Other, std::move(text))); }

  FileSink inner_;
  Fault fault_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t current_ = 0;
};

inline StoreHooks probe_hooks(Fault fault, std::shared_ptr<ProbeSink::Shared> shared) {
  StoreHooks hooks;
  hooks.make_sink = [fault, shared](platform::File file) -> std::unique_ptr<EventSink> {
    return std::make_unique<ProbeSink>(std::move(file), fault, shared);
  };
  return hooks;
}

// A durable and a non-durable event.
inline Event durable_event(std::string reason = "r") {
  return OperatorAction{"pause", std::nullopt, std::nullopt, std::move(reason)};
}
inline Event plain_event(std::uint64_t game = 1) { return EngineError{game, "E", "crash", "d"}; }

}  // namespace thandrosil::testing_support
