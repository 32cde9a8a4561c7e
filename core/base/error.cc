/*
 * Builds error values and turns them into text. An I/O error carries its own kind, optional system
 * code and optional message, while the other kinds hold plain text, so code that reads or extends
 * the text must first branch on the kind. Context is put in front of the stored text, and the
 * category prefix is added only when the whole error is printed.
 */
#include "core/base/error.h"

#include <cerrno>
#include <cstring>

namespace thandrosil {

namespace {

// EPERM and EACCES share a kind, as do ENOSYS and ENOTSUP; the exact code survives only in the
// IoError. No code maps to InvalidData or UnexpectedEof, which must be set through with_message.
IoKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case EEXIST:
      return IoKind::AlreadyExists;
    case EPIPE:
      return IoKind::BrokenPipe;
    case ETIMEDOUT:
      return IoKind::TimedOut;
    case EINVAL:
      return IoKind::InvalidInput;
    case EINTR:
      return IoKind::Interrupted;
    case EAGAIN:
      return IoKind::WouldBlock;
    case ENOSYS:
    case ENOTSUP:
      return IoKind::Unsupported;
    default:
      return IoKind::Other;
  }
}

std::string system_message(int code) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  std::string message = text ? text : "";
  // Trailing white space is cut so that the code can follow on the same line.
  while (!message.empty() &&
         (message.back() == ' ' || message.back() == '\n' || message.back() == '\r' || message.back() == '\t')) {
    message.pop_back();
  }
  if (message.empty()) return fmt::format("OS Error {} (no system message)", code);
  return message;
}

}  // namespace

// No message is stored; text() looks up the system's wording from the code when asked.
IoError IoError::from_errno(int code) { return IoError{kind_of_errno(code), code, std::nullopt}; }

IoError IoError::with_message(IoKind kind, std::string message) {
  return IoError{kind, std::nullopt, std::move(message)};
}

// The most specific source wins: an explicit message, then the system's wording with its code,
// then the general phrase for the kind. A set message therefore hides the code from the text,
// though os_code still holds it.
std::string IoError::text() const {
  if (message) return *message;
  if (os_code) return fmt::format("{} (os error {})", system_message(*os_code), *os_code);
  return std::string(describe_io_kind(kind));
}

std::string_view describe_io_kind(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound:
      return "entity not found";
    case IoKind::PermissionDenied:
      return "permission denied";
    case IoKind::AlreadyExists:
      return "entity already exists";
    case IoKind::BrokenPipe:
      return "broken pipe";
    case IoKind::TimedOut:
      return "timed out";
    case IoKind::InvalidInput:
      return "invalid input parameter";
    case IoKind::InvalidData:
      return "invalid data";
    case IoKind::UnexpectedEof:
      return "unexpected end of file";
    case IoKind::Interrupted:
      return "operation interrupted";
    case IoKind::WouldBlock:
      return "operation would block";
    case IoKind::Unsupported:
      return "unsupported";
    case IoKind::Other:
      return "other error";
  }
  // Reached only by a value outside the enumerators.
  return "other error";
}

Error Error::config(std::string text) { return Error(ErrorKind::Config, std::move(text)); }
Error Error::io(IoError io) { return Error(std::move(io)); }
Error Error::engine(std::string engine, std::string detail) {
  Error e(ErrorKind::Engine, std::move(detail));
  e.engine_ = std::move(engine);
  return e;
}
Error Error::chess(std::string text) { return Error(ErrorKind::Chess, std::move(text)); }
Error Error::opening(std::string text) { return Error(ErrorKind::Opening, std::move(text)); }
Error Error::log(std::string text) { return Error(ErrorKind::Log, std::move(text)); }

Error::Error(IoError io) : kind_(ErrorKind::Io), io_(std::move(io)) {}

// The text without category prefix or engine name; for I/O errors text_ is not used, so the
// wording comes from io_.
std::string Error::payload_text() const { return kind_ == ErrorKind::Io ? io_.text() : text_; }

std::string Error::to_string() const {
  switch (kind_) {
    case ErrorKind::Config:
      return "config error: " + text_;
    case ErrorKind::Io:
      return "io error: " + io_.text();
    case ErrorKind::Engine:
      return fmt::format("engine '{}': {}", engine_, text_);
    case ErrorKind::Chess:
      return "chess error: " + text_;
    case ErrorKind::Opening:
      return "opening error: " + text_;
    case ErrorKind::Log:
      return "log error: " + text_;
  }
  return text_;
}

// Works on a copy, so the original keeps its text; the copy is a temporary, which selects the
// overload below.
Error Error::with_context(std::string_view context) const& { return Error(*this).with_context(context); }

Error Error::with_context(std::string_view context) && {
  if (kind_ == ErrorKind::Io) {
    // The old text is rendered before the message is replaced, so the system's wording and code
    // are kept inside it: "open log" gives "open log: No such file or directory (os error 2)".
    // Kind and os_code stay unchanged for callers that test them. The qualified name is needed
    // because the member hides the free function.
    io_.message = thandrosil::with_context(context, io_.text());
  } else {
    text_ = thandrosil::with_context(context, text_);
  }
  return std::move(*this);
}

// Repeated use puts the newest context first: adding "b" and then "a" to "x" gives "a: b: x".
std::string with_context(std::string_view context, std::string_view cause) {
  std::string joined;
  joined.reserve(context.size() + 2 + cause.size());
  joined.append(context).append(": ").append(cause);
  return joined;
}

Error make_engine_error(std::string_view engine, std::string_view detail) {
  return Error::engine(std::string(engine), std::string(detail));
}

}  // namespace thandrosil
