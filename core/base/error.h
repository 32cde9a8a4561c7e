// The one error type of the tournament library.
//
// Every fallible operation of core/ returns its value or one `Error`. An error
// has one of six kinds; each renders as one line with a fixed prefix, and that
// line is what users see (command results, incidents, standard error).
// Values of this type are plain data: safe to move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/core.h>

namespace thandrosil {

// The kind of an operating-system input/output failure, for errors that carry
// no OS code. Each kind has a standard description used when nothing else is known.
enum class IoKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  BrokenPipe,
  TimedOut,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  Interrupted,
  WouldBlock,
  Unsupported,
  Other,
};

// An operating-system input/output error: a kind, the OS error code when one is
// known, and a message when the error was built from one.
struct IoError {
  IoKind kind = IoKind::Other;
  std::optional<int> os_code;
  std::optional<std::string> message;

  // From an errno value: kind derived from the code, code kept.
  static IoError from_errno(int code);
  // From a kind and a message of our own (no OS code).
  static IoError with_message(IoKind kind, std::string message);

  // The message when there is one (an OS error given context keeps its code and
  // carries "context: <system text> (os error N)"), else "<system text> (os
  // error N)" with a code, else the kind's description.
  std::string text() const;
};

// Standard description of an I/O error kind ("entity not found", ...).
std::string_view describe_io_kind(IoKind kind);

// Order and values match the declaration order of the kinds; do not reorder.
enum class ErrorKind : std::uint8_t { Config = 0, Io = 1, Engine = 2, Chess = 3, Opening = 4, Log = 5 };

class Error {
 public:
  // One constructor per kind.
  static Error config(std::string text);
  static Error io(IoError io);
  static Error engine(std::string engine, std::string detail);
  static Error chess(std::string text);
  static Error opening(std::string text);
  static Error log(std::string text);

  // An OS error converts implicitly, so I/O helpers can return it directly.
  Error(IoError io);  // NOLINT(google-explicit-constructor)

  ErrorKind kind() const { return kind_; }
  // The payload text: the detail for Engine, the I/O error's text for Io.
  std::string payload_text() const;
  // The engine's name; empty unless kind() is Engine.
  const std::string& engine_name() const { return engine_; }
  // The I/O error; only meaningful when kind() is Io.
  const IoError& io_error() const { return io_; }

  // The one line shown to users: "config error: ...", "engine 'x': ...", ...
  std::string to_string() const;

  // The same error with `context` put in front of its payload: "context: cause"
  // (kind, engine name and OS code kept).
  Error with_context(std::string_view context) const&;
  Error with_context(std::string_view context) &&;

  friend bool operator==(const Error& a, const Error& b) {
    return a.to_string() == b.to_string() && a.kind_ == b.kind_;
  }

 private:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_;
  std::string text_;    // Config, Chess, Opening, Log: the text; Engine: the detail
  std::string engine_;  // Engine: the engine's name
  IoError io_;          // Io
};

// Builds an Engine error from an engine's name and a message, copying both.
Error make_engine_error(std::string_view engine, std::string_view detail);

// "context: cause": the one way a context is joined to the text of its cause,
// for errors whose kind differs from their cause's.
std::string with_context(std::string_view context, std::string_view cause);

}  // namespace thandrosil

// Formats as `to_string()`; takes no format spec ("{}" only), so this header
// needs no more of fmt than its core.
template <>
struct fmt::formatter<thandrosil::Error> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename Context>
  auto format(const thandrosil::Error& e, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", e.to_string());
  }
};
