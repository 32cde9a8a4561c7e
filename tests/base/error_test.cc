/*
 * Builds errors through their factories and compares the rendered text, the kind and the stored
 * details. Text has a fixed shape: a prefix set by the kind, then added context, then the cause.
 * Results are checked on top of that, since a failed one hands back the same error it was given.
 */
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
  // An empty message still renders the prefix with its colon and space, and an I/O error with
  // neither code nor message falls back to a text for its kind.
  const Case cases[] = {
      {Error::config("bad key"), "config error: bad key", ErrorKind::Config},
      {Error::config(""), "config error: ", ErrorKind::Config},
      {make_engine_error("alpha", "timeout"), "engine 'alpha': timeout", ErrorKind::Engine},
      {Error::chess("bad FEN 'x'"), "chess error: bad FEN 'x'", ErrorKind::Chess},
      {Error::opening("opening suite exhausted (policy: stop)"),
       "opening error: opening suite exhausted (policy: stop)", ErrorKind::Opening},
      {Error::log("torn"), "log error: torn", ErrorKind::Log},
      {IoError::with_message(IoKind::Other, "pipe closed"), "io error: pipe closed", ErrorKind::Io},
      {IoError{IoKind::NotFound, std::nullopt, std::nullopt}, "io error: entity not found", ErrorKind::Io},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    // The fmt formatter has to agree with to_string, so both are held to one text.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(ErrorTest, OsErrorShowsSystemTextAndCode) {
  Error e = IoError::from_errno(ENOENT);
  // The system's wording differs by platform, so it is asked for here; only the code 2 is spelled
  // out.
  EXPECT_EQ(e.to_string(), std::string("io error: ") + std::strerror(ENOENT) + " (os error 2)");
  EXPECT_EQ(e.io_error().kind, IoKind::NotFound);
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  // 4 % 2 is 0, so 4 gives 2; 3 % 2 is 1, so 3 gives the error.
  auto half = [](int n) -> Result<int> {
    if (n % 2) return fail(Error::config("odd"));
    return n / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().to_string(), "config error: odd");
}

TEST(ErrorTest, ContextGoesBeforeTheCauseAndKeepsTheKind) {
  struct Case {
    Error error;
    std::string text;
  };
  // Context added later stands further out: "outer", then "outermost", reads "outermost: outer:
  // torn", still behind a single prefix.
  const Case cases[] = {
      {Error::config("bad key").with_context("reading 'a.toml'"), "config error: reading 'a.toml': bad key"},
      {make_engine_error("alpha", "timeout").with_context("go"), "engine 'alpha': go: timeout"},
      {Error::log("torn").with_context("outer").with_context("outermost"), "log error: outermost: outer: torn"},
      {Error(IoError::from_errno(EPIPE)).with_context("write 'uci'"),
       fmt::format("io error: write 'uci': {} (os error 32)", std::strerror(EPIPE))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);

  // Callers may branch on the code or kind after context was added, so wrapping must not reduce
  // the error to text.
  const Error os = Error(IoError::from_errno(EPIPE)).with_context("write");
  EXPECT_EQ(os.io_error().kind, IoKind::BrokenPipe);
  EXPECT_EQ(os.io_error().os_code, EPIPE);
  EXPECT_EQ(make_engine_error("alpha", "x").with_context("c").engine_name(), "alpha");
  EXPECT_EQ(with_context("spawn 'x'", "no such file"), "spawn 'x': no such file");
}

TEST(ErrorTest, ResultContextWrapsOnlyFailures) {
  // A success passes through with its value, and the context text is dropped.
  EXPECT_EQ(with_context(Result<int>(3), "ignored").value(), 3);
  const Result<int> failed = with_context(Result<int>(fail(Error::chess("bad FEN"))), "line 4");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "chess error: line 4: bad FEN");
}

}  // namespace
}  // namespace thandrosil
