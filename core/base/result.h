// The result type of every fallible core operation: a value or one `Error`.
// Exceptions never cross the library's boundary; library exceptions are caught
// where they arise and turned into an `Error`.
//
// A result cannot be dropped unread: the type is [[nodiscard]], so a call whose
// failure is ignored on purpose says so with `(void)`.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "core/base/error.h"

namespace thandrosil {

template <typename T = void>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using Base = tl::expected<T, Error>;
  using Base::Base;
  Result(const Base& other) : Base(other) {}        // NOLINT(google-explicit-constructor)
  Result(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)
};

// The answer of an operation whose failure is one text for a person to read
// (a record reader's or writer's failure, what the interface is shown): a
// value or that text. Like Result it cannot be dropped unread.
template <typename T = void>
class [[nodiscard]] TextResult : public tl::expected<T, std::string> {
 public:
  using Base = tl::expected<T, std::string>;
  using Base::Base;
  TextResult(const Base& other) : Base(other) {}        // NOLINT(google-explicit-constructor)
  TextResult(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)
};

// `return fail_text("...");` from a function returning TextResult<T>.
inline tl::unexpected<std::string> fail_text(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

// `return fail(Error::config("..."));` from a function returning Result<T>.
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

// The result unchanged on success; on failure the error with `context` put in
// front of its cause ("context: cause", see Error::with_context).
template <typename T>
Result<T> with_context(Result<T> result, std::string_view context) {
  if (!result) return fail(std::move(result.error()).with_context(context));
  return result;
}

}  // namespace thandrosil
