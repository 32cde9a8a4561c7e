/*
 * Checks the web files embedded in the program by looking each up by its key, inflating it and
 * comparing it with its source or, for the script, searching it for a name it must contain. The
 * two steps fail differently: an unknown key gives a null pointer, a damaged stream an error text
 * that names the asset.
 */
#include "gui/main/assets.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "gui/broadcast/shared.h"

namespace thandrosil::assets {
namespace {

// A file that cannot be opened yields an empty string rather than an error, so a wrong path shows
// up as a mismatch in the comparison.
std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(THANDROSIL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page and its styles inflate to their sources; the spectator page, which
// the build makes from its source and its script, to the page the broadcast
// server sends.
TEST(EmbeddedAssets, TheFourFilesInflateToTheirSources) {
  struct Case {
    const char* key;
    std::string source;
    const char* type;
  };
  for (const Case& c : {Case{"/index.html", source_file("gui/ui/index.html"), "text/html; charset=utf-8"},
                        Case{"/styles.css", source_file("gui/ui/styles.css"), "text/css; charset=utf-8"},
                        Case{"/broadcast.html", std::string(broadcast::kSpectatorPage), "text/html; charset=utf-8"}}) {
    SCOPED_TRACE(c.key);
    const Asset* asset = find_asset(c.key);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->content_type, c.type);
    auto bytes = inflate(*asset);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, c.source);
    EXPECT_LT(asset->compressed.size(), bytes->size());
  }
  // The three above and /app.js; embedding another file means raising this count.
  EXPECT_EQ(embedded_assets().size(), 4u);
}

TEST(EmbeddedAssets, TheBundledScriptIsTheInterfacesEntry) {
  const Asset* asset = find_asset("/app.js");
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->content_type, "text/javascript; charset=utf-8");
  auto bytes = inflate(*asset);
  ASSERT_TRUE(bytes) << bytes.error();
  // The receiver the window hands events to, from the page's facade.
  EXPECT_NE(bytes->find("__thandrosil"), std::string::npos);
}

TEST(EmbeddedAssets, TheRootNamesThePageAndUnknownKeysNothing) {
  // Compares pointers, so both keys must lead to the very same entry.
  EXPECT_EQ(find_asset("/"), find_asset("/index.html"));
  // Keys are matched exactly: the leading slash is required, case counts and ".." is not resolved.
  for (const char* key : {"", "index.html", "/INDEX.HTML", "/../index.html", "/app.js.map"}) {
    EXPECT_EQ(find_asset(key), nullptr) << key;
  }
}

TEST(EmbeddedAssets, ADamagedStreamIsAnErrorNamingTheAsset) {
  const Asset* page = find_asset("/index.html");
  ASSERT_NE(page, nullptr);
  // Half of a real stream starts out valid and then ends early, which has a fixed message. For the
  // bytes below that are no stream at all, only the prefix is checked.
  const Asset cut{page->key, page->content_type, page->compressed.substr(0, page->compressed.size() / 2)};
  auto bytes = inflate(cut);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "inflating /index.html: stream cut short");
  const Asset garbage{"/x", "text/plain", "not a brotli stream at all"};
  auto other = inflate(garbage);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().rfind("inflating /x: ", 0), 0u) << other.error();
}

}  // namespace
}  // namespace thandrosil::assets
