// The connector's acquisition against a local HTTPS server whose certificate
// authority the test made and trusts only through its connector description:
// what is installed and how, what is refused and what it leaves behind.
#include "gui/internet/connector.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/gui/internet/https_server.h"
#include "tests/gui/internet/share_support.h"
#include "tests/support/files.h"

namespace thandrosil::internet {
namespace {

namespace fs = std::filesystem;
using testing::CannedAnswer;

// The name that pinned_connector() must give its file. The fixture's description() keeps it, so
// installed() and the leftover names below depend on it, and a new pinned version has to change it
// here as well as in ThePinnedBuild.
constexpr std::string_view kFileName = "cloudflared-2026.7.3-linux-amd64";

// A million bytes are 15 full pieces of 65,536 and a last one of 16,960, so a hash that dropped
// the short piece, or padded it to full size, would fail here. The fixture takes its own pin from
// sha256_file_hex, so these published digests are what anchors the download tests.
TEST(ConnectorDigest, KnownDigestsAcrossReadPieces) {
  struct Case {
    std::string content;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Many 64 KiB pieces and a short last one.
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  testing::TempFolder temp;
  for (const Case& c : cases) {
    testing::write_file(temp / "file", c.content);
    // An unreadable file turns into the text "error", which equals no digest, so the case fails
    // with its size instead of ending the whole test.
    EXPECT_EQ(sha256_file_hex(temp / "file").value_or("error"), c.digest) << c.content.size();
  }
  const TextResult<std::string> missing = sha256_file_hex(temp / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "cannot read connector: No such file or directory (os error 2)");
}

TEST(ConnectorDescriptionTest, ThePinnedBuild) {
  const ConnectorDescription pinned = pinned_connector();
  EXPECT_EQ(pinned.version, "2026.7.3");
  EXPECT_EQ(pinned.file_name, kFileName);
  EXPECT_EQ(pinned.address,
            "https://github.com/cloudflare/cloudflared/releases/download/2026.7.3/cloudflared-linux-amd64");
  EXPECT_EQ(pinned.digest, "9d71c677db00134c1bd4144b7783486b654ad281b1ea62b4972098d19f770f17");
  EXPECT_EQ(pinned.ca_file, std::nullopt) << "the system's certificate authorities";
  EXPECT_EQ(pinned.domain_suffix, ".trycloudflare.com");
  EXPECT_EQ(pinned.address_wait, std::chrono::seconds(45));
  EXPECT_EQ(tools_folder("/data/thandrosil"), fs::path("/data/thandrosil/tools"));
}

// Each test gets a folder, certificates and a server of its own, so request counts start at zero
// and no installed copy carries over from another test. The server keeps answering on its own
// thread while a test body runs.
class ConnectorDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "pki");
    certificates_ = testing::make_test_certificates(temp_ / "pki");
    // A failed ASSERT here leaves SetUp at once and gtest then skips the test body, so neither the
    // lines below nor a test dereferences empty certificates.
    ASSERT_TRUE(certificates_) << "the openssl program could not make the test's certificates";
    server_.emplace(*certificates_);
    testing::write_file(temp_ / "payload", kPayload);
    digest_ = sha256_file_hex(temp_ / "payload").value();
    server_->answer("/file", testing::canned(200, std::string(kPayload)));
  }

  // Starts from the real pin and changes only where the file comes from, which digest it must have
  // and which authority is trusted. The file name stays, which is why installed() can use
  // kFileName.
  ConnectorDescription description(const std::string& path) const {
    ConnectorDescription d = pinned_connector();
    d.address = server_->address(path);
    d.digest = digest_;
    d.ca_file = certificates_->ca;
    return d;
  }
  // SetUp does not make the "data" folder, so unless a test puts something there first, the
  // acquisition has to create it along with the tools folder.
  TextResult<fs::path> ensure(const ConnectorDescription& d) { return ensure_connector(temp_ / "data", d); }
  fs::path tools() const { return temp_ / "data" / "tools"; }
  fs::path installed() const { return tools() / kFileName; }
  std::set<std::string> tool_entries() const {
    std::set<std::string> names;
    std::error_code ec;
    // With the error code a missing folder gives an empty range instead of an exception, so an
    // empty set means either an empty tools folder or none at all.
    for (const auto& entry : fs::directory_iterator(tools(), ec)) names.insert(entry.path().filename().string());
    return names;
  }
  // The text of a failed acquisition, "installed" for a success.
  std::string outcome(const ConnectorDescription& d) {
    TextResult<fs::path> got = ensure(d);
    return got ? "installed" : got.error();
  }

  static constexpr std::string_view kPayload = "#!/bin/sh\necho a connector\n";
  // Members are destroyed in reverse order: the server's thread is joined first, then the folder
  // goes, and the proxy settings stay overridden until both are done.
  testing::NoProxies no_proxies_;
  testing::TempFolder temp_;
  std::optional<testing::TestCertificates> certificates_;
  std::optional<testing::HttpsServer> server_;
  std::string digest_;
};

TEST_F(ConnectorDownload, AVerifiedDownloadIsInstalledPrivateAndExecutable) {
  TextResult<fs::path> path = ensure(description("/file"));
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, installed());
  EXPECT_EQ(testing::read_file(*path), kPayload);
  // Equality, not a mask: owner_all is 0700, so any bit for the group or others fails.
  EXPECT_EQ(fs::status(*path).permissions(), fs::perms::owner_all);
  EXPECT_EQ(tool_entries(), std::set<std::string>{std::string(kFileName)}) << "no download file is left";
  const std::vector<std::string> heads = server_->request_heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET /file HTTP/")) << heads[0];
  // The line ends on both sides make this match a whole header line. The server stores the head
  // without its final line end, so the match also needs another header after this one.
  EXPECT_NE(heads[0].find("\r\nUser-Agent: Thandrosil tournament broadcast\r\n"), std::string::npos) << heads[0];
}

TEST_F(ConnectorDownload, RefusedDownloadsLeaveNothingBehind) {
  const std::string limit = std::to_string(kDownloadLimit);
  const std::string over = std::to_string(kDownloadLimit + 1);
  server_->answer("/missing", testing::canned(404, "gone"));
  CannedAnswer huge = testing::canned(200, "short");
  // Only the announced length is over the limit; the body sent is still five bytes. The refusal
  // therefore has to come from the header, not from counting what arrives.
  huge.content_length = kDownloadLimit + 1;
  server_->answer("/huge", huge);
  CannedAnswer at_limit = testing::canned(200, "short");
  at_limit.content_length = kDownloadLimit;
  server_->answer("/at-limit", at_limit);
  server_->answer("/wrong", testing::canned(200, "other bytes"));
  server_->answer(
      "/to-http",
      testing::canned(302, "", {"Location: http://127.0.0.1:" + std::to_string(server_->port()) + "/file"}));
  server_->answer("/nowhere", testing::canned(302, ""));
  struct Case {
    std::string path;
    std::string text;  // exact, or the start of the text when `prefix`
    bool prefix = false;
    std::size_t requests = 1;
  };
  const Case cases[] = {
      {"/missing", "cannot download the Cloudflare connector: The requested URL returned error: 404"},
      {"/huge", "the Cloudflare connector download is unexpectedly large"},
      // Exactly the limit is announced: allowed, so the copy begins and ends short.
      {"/at-limit", "connector download failed: ", true},
      {"/wrong", "the downloaded Cloudflare connector failed its SHA-256 check"},
      {"/to-http",
       fmt::format("cannot download the Cloudflare connector: refused a redirect to 'http://127.0.0.1:{}/file': only "
                   "https addresses are followed",
                   server_->port())},
      {"/nowhere", "cannot download the Cloudflare connector: the answer 302 named no address to follow"},
  };
  // The server's count is never reset, so the expected total grows with the cases: 1 after
  // "/missing", 6 after "/nowhere".
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string text = outcome(description(c.path));
    if (c.prefix) {
      EXPECT_TRUE(text.starts_with(c.text)) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    requests += c.requests;
    EXPECT_EQ(server_->requests(), requests) << "a refused redirect is not followed";
    EXPECT_TRUE(tool_entries().empty()) << "neither a download file nor a connector";
  }
}

// The client breaks off the handshake, so the server's SSL_accept fails and no request head is
// read or counted.
TEST_F(ConnectorDownload, AnUntrustedCertificateIsRefusedBeforeAnyRequest) {
  ConnectorDescription d = description("/file");
  d.ca_file = certificates_->other_ca;
  const std::string text = outcome(d);
  EXPECT_TRUE(text.starts_with("cannot download the Cloudflare connector: SSL certificate problem")) << text;
  EXPECT_EQ(server_->requests(), 0u);
  EXPECT_TRUE(tool_entries().empty());
}

// The first Location is a full address and the second only a path, which has to be resolved
// against the current server. The three requests are /release, /hop and /file.
TEST_F(ConnectorDownload, RedirectsToHttpsAreFollowed) {
  server_->answer("/release", testing::canned(302, "moved", {"Location: " + server_->address("/hop")}));
  server_->answer("/hop", testing::canned(301, "", {"Location: /file"}));
  EXPECT_EQ(outcome(description("/release")), "installed");
  EXPECT_EQ(testing::read_file(installed()), kPayload);
  EXPECT_EQ(server_->requests(), 3u);
}

TEST_F(ConnectorDownload, TenRedirectsAreFollowedAndAnEleventhIsRefused) {
  // /hop-N redirects to /hop-(N+1); the last hop of each chain to /file.
  for (int hop = 0; hop < 11; ++hop) {
    server_->answer(fmt::format("/hop-{}", hop), testing::canned(302, "", {fmt::format("Location: /hop-{}", hop + 1)}));
  }
  server_->answer("/hop-11", testing::canned(302, "", {"Location: /file"}));
  // From /hop-2 the redirects are hops 2 to 11, ten in all, and /file makes the eleventh request.
  // From /hop-1 there are eleven: /hop-11 is still asked, but its answer is not followed, which
  // again makes 11 requests.
  EXPECT_EQ(outcome(description("/hop-2")), "installed") << "ten redirects, then the file";
  EXPECT_EQ(server_->requests(), 11u);
  // Without this the second acquisition would find the verified copy and return it without asking
  // the server at all.
  fs::remove(installed());
  EXPECT_EQ(outcome(description("/hop-1")), "cannot download the Cloudflare connector: more than 10 redirects");
  EXPECT_EQ(server_->requests(), 11u + 11u) << "the eleventh redirect is not followed";
  EXPECT_TRUE(tool_entries().empty());
}

TEST_F(ConnectorDownload, AVerifiedCopyInPlaceIsUsedWithoutAnyRequest) {
  fs::create_directories(tools());
  testing::write_file(installed(), kPayload);
  fs::permissions(installed(), fs::perms::owner_all);
  for (int start = 0; start < 2; ++start) EXPECT_EQ(outcome(description("/file")), "installed");
  EXPECT_EQ(server_->requests(), 0u);
  EXPECT_EQ(testing::read_file(installed()), kPayload);
}

TEST_F(ConnectorDownload, AnyOtherCopyIsReplacedAndLeftoverDownloadsCleared) {
  fs::create_directories(tools());
  testing::write_file(installed(), "tampered");
  testing::write_file(tools() / (std::string(kFileName) + ".download"), "stale");
  testing::write_file(tools() / (std::string(kFileName) + ".Ab3dEf.download"), "stale");
  // It has the ending of a leftover download but does not begin with the connector's file name, so
  // the clearing must spare it.
  testing::write_file(tools() / "notes.download", "someone else's");
  EXPECT_EQ(outcome(description("/file")), "installed");
  EXPECT_EQ(testing::read_file(installed()), kPayload);
  EXPECT_EQ(fs::status(installed()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(tool_entries(), (std::set<std::string>{std::string(kFileName), "notes.download"}));
  EXPECT_EQ(server_->requests(), 1u);
}

// The copy in place has the right bytes, yet the comparison is exact and computed digests are in
// lower case. So the good copy is rejected, the download fails the same check, and the folder ends
// up empty.
TEST_F(ConnectorDownload, AnUpperCasePinNeverMatches) {
  fs::create_directories(tools());
  testing::write_file(installed(), kPayload);
  ConnectorDescription d = description("/file");
  std::transform(d.digest.begin(), d.digest.end(), d.digest.begin(), [](char c) { return std::toupper(c); });
  // Upper case changes only the letters a to f; a digest of digits alone would stay the same and
  // the test would prove nothing.
  ASSERT_NE(d.digest, digest_) << "the digest has letters";
  for (std::size_t start = 1; start <= 2; ++start) {
    EXPECT_EQ(outcome(d), "the downloaded Cloudflare connector failed its SHA-256 check");
    EXPECT_EQ(server_->requests(), start) << "every start downloads again";
    EXPECT_TRUE(tool_entries().empty());
  }
}

TEST_F(ConnectorDownload, ABodyWithoutALengthIsCutAtTheLimit) {
  // 101 pieces of 1 MiB: the 101st crosses the limit.
  CannedAnswer endless = testing::canned(200, std::string(1024 * 1024, 'x'));
  // A chunked answer announces no length, so the check that refuses "/huge" cannot apply and the
  // limit has to be enforced while the body is being copied.
  endless.chunked = true;
  endless.repeat = 101;
  server_->answer("/endless", endless);
  EXPECT_EQ(outcome(description("/endless")), "the Cloudflare connector download exceeded its size limit");
  EXPECT_TRUE(tool_entries().empty()) << "no download file is left";
}

TEST_F(ConnectorDownload, RacingAcquisitionsDownloadOnceAndBothGetTheVerifiedFile) {
  const ConnectorDescription d = description("/file");
  // The async policy forces real threads. The default one may defer both calls until get(), where
  // they would run one after the other without racing.
  auto first = std::async(std::launch::async, [&] { return outcome(d); });
  auto second = std::async(std::launch::async, [&] { return outcome(d); });
  EXPECT_EQ(first.get(), "installed");
  EXPECT_EQ(second.get(), "installed");
  EXPECT_EQ(server_->requests(), 1u) << "the second found the first's verified file";
  EXPECT_EQ(testing::read_file(installed()), kPayload);
  EXPECT_EQ(tool_entries(), std::set<std::string>{std::string(kFileName)});
}

// A regular file stands where the data folder belongs, so the tools folder cannot be created under
// it. Zero requests shows that the folder is made before anything is downloaded.
TEST_F(ConnectorDownload, AToolsFolderThatCannotBeMadeIsNamed) {
  testing::write_file(temp_ / "data", "a file where the folder should be");
  const std::string text = outcome(description("/file"));
  EXPECT_TRUE(text.starts_with("cannot create the private connector directory: ")) << text;
  EXPECT_EQ(server_->requests(), 0u);
}

}  // namespace
}  // namespace thandrosil::internet
