// What the share reads of its connector: the public address in a line of its
// output, and the text of its exit code.
#include "gui/internet/connector_process.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace thandrosil::internet {
namespace {

TEST(PublicAddress, TheFirstHttpsTokenUnderTheDomainWithNoPath) {
  struct Case {
    const char* line;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"INF |  https://quiet-river-4711.trycloudflare.com  |", "https://quiet-river-4711.trycloudflare.com"},
      // The token ends at the first character outside its set.
      {"(https://a-b-c.trycloudflare.com),", "https://a-b-c.trycloudflare.com"},
      {"url=\"https://x.trycloudflare.com\"", "https://x.trycloudflare.com"},
      {"https://x.trycloudflare.com\tnext", "https://x.trycloudflare.com"},
      {"prefixhttps://x.trycloudflare.com", "https://x.trycloudflare.com"},
      {"https://x.trycloudflare.com", "https://x.trycloudflare.com"},
      // A path, a port, another letter case, a full stop or a colon after it.
      {"https://x.trycloudflare.com/", std::nullopt},
      {"https://x.trycloudflare.com/path", std::nullopt},
      {"https://x.trycloudflare.com:443", std::nullopt},
      {"https://x.TryCloudflare.com", std::nullopt},
      {"https://x.trycloudflare.com.", std::nullopt},
      {"see https://x.trycloudflare.com: now", std::nullopt},
      // The domain itself is no host under it; another domain is not it.
      {"https://trycloudflare.com", std::nullopt},
      {"https://x.trycloudflare.com.example.org", std::nullopt},
      {"https://xtrycloudflare.com", std::nullopt},
      // Only the first "https://" of a line counts.
      {"https://x.example.com then https://y.trycloudflare.com", std::nullopt},
      {"http://x.trycloudflare.com", std::nullopt},
      {"https://", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_public_address(c.line, ".trycloudflare.com"), c.address) << c.line;
  }
}

TEST(ExitCodeText, DecimalUnlessTheHighestBitIsSet) {
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {255, "exit code: 255"},
      {0x7fffffff, "exit code: 2147483647"},
      {0x80000000, "exit code: 0x80000000"},
      {0xc000013a, "exit code: 0xc000013a"},
  };
  for (const Case& c : cases) EXPECT_EQ(exit_code_text(c.code), c.text);
}

}  // namespace
}  // namespace thandrosil::internet
