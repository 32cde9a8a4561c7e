#include "core/base/error.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "core/base/result.h"

namespace thandrosil {
namespace {

TEST(ErrorTest, EveryKindRendersWithItsPrefix) {
  struct Case {
    Error error;
    const char* text;
    ErrorKind kind;
  };
  const Case cases[] = {
      {Error::config("bad key"), "config error: bad key", ErrorKind::Config},
      {Error::config(""), "config error: ", ErrorKind::Config},
      {make_engine_error("alpha", "timeout"), "engine 'alpha': timeout", ErrorKind::Engine},
      {Error::chess("bad FEN 'x'"), "chess error: bad FEN 'x'", ErrorKind::Chess},
      {Error::opening("opening suite exhausted (policy: stop)"), "opening error: opening suite exhausted (policy: stop)",
       ErrorKind::Opening},
      {Error::log("torn"), "log error: torn", ErrorKind::Log},
      {IoError::with_message(IoKind::Other, "pipe closed"), "io error: pipe closed", ErrorKind::Io},
      {IoError{IoKind::NotFound, std::nullopt, std::nullopt}, "io error: entity not found", ErrorKind::Io},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(ErrorTest, OsErrorShowsSystemTextAndCode) {
  Error e = IoError::from_errno(ENOENT);
  EXPECT_EQ(e.to_string(), std::string("io error: ") + std::strerror(ENOENT) + " (os error 2)");
  EXPECT_EQ(e.io_error().kind, IoKind::NotFound);
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto half = [](int n) -> Result<int> {
    if (n % 2) return fail(Error::config("odd"));
    return n / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().to_string(), "config error: odd");
}

}  // namespace
}  // namespace thandrosil
