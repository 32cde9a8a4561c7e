// The result type of every fallible core operation: a value or one `Error`.
// Exceptions never cross the library's boundary; library exceptions are caught
// where they arise and turned into an `Error`.
#pragma once

#include <tl/expected.hpp>

#include "core/base/error.h"

namespace thandrosil {

template <typename T = void>
using Result = tl::expected<T, Error>;

// `return fail(Error::config("..."));` from a function returning Result<T>.
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

}  // namespace thandrosil
