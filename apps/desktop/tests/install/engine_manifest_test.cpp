// The engine's release manifest, the latest-release fallback and the
// archive choice, against a loopback server.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "models/loopback.h"
#include "models/settings.h"
#include "models/support.h"
#include "python/engine_install.h"

namespace orvek::python {
namespace {

// Tests where the engine's release manifest comes from and what is accepted in it. The fixture
// points both release bases at a loopback server: fetch_manifest asks for the published manifest
// first and turns to the latest-release record when that request gets an HTTP error status. A
// manifest that is served but faulty is an error, not a reason to fall back, and the hit count of
// the API path shows which way was taken. release() serves such a record, and wrap() builds the
// full message expected around a fallback failure.
const std::string kHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kManifestPath = "/orvek-app/orvek-ai-engine/releases/latest/download/engine-manifest.json";
const std::string kApiPath = "/repos/orvek-app/orvek-ai-engine/releases/latest";

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can have, hence the cast to
  // unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// server_ is a member, so it exists before SetUp runs and its origin can go into the settings.
// Each test gets a fresh server with its own hit counts.
class EngineManifestTest : public models::test::ProvisionTest {
 protected:
  void SetUp() override {
    ProvisionTest::SetUp();
    auto s = models::provision_settings();
    s.release_site_base = s.release_api_base = server_.origin();
    s.plain_http_bases = {server_.origin()};
    models::set_provision_settings(s);
  }
  // A release record whose assets are given as JSON text.
  void release(const std::string& assets, const std::string& tag = R"("tag_name":"v2.0.1",)") {
    // tag is pasted in as member text with its own trailing comma, so an empty string leaves the
    // member out and the record stays valid JSON.
    server_.serve(kApiPath, "{" + tag + R"("assets":)" + assets + "}");
  }
  // The outer text is the same for every fallback failure; inner is the reason that varies.
  std::string wrap(const std::string& inner) const {
    return "Could not download the AI runtime. " + server_.url(kManifestPath) +
           " failed and the GitHub API fallback could not provide a verified digest (" + inner +
           "). Publish engine-manifest.json with sha256 for each asset on the latest GitHub Release "
           "(orvek-app/orvek-ai-engine).";
  }
  models::test::LoopbackServer server_;
};

TEST_F(EngineManifestTest, PublishedManifestIsValidatedAndTheFirstMatchingAssetChosen) {
  server_.serve(kManifestPath, R"({"version":"1.4.0","extra":1,"assets":[
    {"os":"darwin","arch":"arm64","url":"u0","sha256":")" +
                                   kHex + R"("},
    {"os":"linux","arch":"x86_64","url":"u1","sha256":")" +
                                   upper(kHex) + R"(\n","size":77},
    {"os":"linux","arch":"x86_64","url":"u2","sha256":")" +
                                   kHex + R"("}]})");
  auto m = fetch_manifest(std::nullopt);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->version, "1.4.0");
  auto a = select_asset(*m);
  ASSERT_TRUE(a.has_value());
  // u0 is for another platform, and u2 matches as well but comes later, so u1 wins.
  EXPECT_EQ((*a)->url, "u1");
  EXPECT_EQ((*a)->size, 77u);
  // Upper case and the trailing newline pass validation but are not normalised, so code that uses
  // this digest has to allow for both.
  EXPECT_EQ((*a)->sha256, upper(kHex) + "\n");  // kept as published
  EXPECT_EQ(server_.hits(kApiPath), 0u);
  EXPECT_EQ(server_.seen()[0].user_agent, "ORVEK/0.12.5");
}

TEST_F(EngineManifestTest, ManifestFaultsWithoutFallback) {
  struct Case {
    std::string body;
    std::string message;
  };
  // A missing digest and a repeated key are both parse failures. Digests are checked for all
  // platforms, not just this one: the blank windows digest refuses the manifest although its linux
  // entry is good.
  const Case cases[] = {
      {"not json", "invalid engine-manifest.json"},
      {R"({"version":"1","assets":[{"os":"linux","arch":"x86_64","url":"u"}]})", "invalid engine-manifest.json"},
      {R"({"version":"1","version":"2","assets":[]})", "invalid engine-manifest.json"},
      {R"({"version":"1","assets":[{"os":"windows","arch":"x86_64","url":"u","sha256":" "},)"
       R"({"os":"linux","arch":"x86_64","url":"u","sha256":")" +
           kHex + R"("}]})",
       "engine manifest asset windows/x86_64 has empty sha256 (fail-closed)"},
      {R"({"version":"1","assets":[{"os":"linux","arch":"x86_64","url":"u","sha256":"abc"}]})",
       "engine manifest asset linux/x86_64 has invalid sha256"},
  };
  for (const auto& c : cases) {
    server_.serve(kManifestPath, c.body);
    auto m = fetch_manifest(std::nullopt);
    ASSERT_FALSE(m.has_value()) << c.body;
    EXPECT_EQ(m.error().message(), c.message) << c.body;
  }
  EXPECT_EQ(server_.hits(kApiPath), 0u);

  // The server is started only to obtain an address and then destroyed, so that nothing answers
  // there.
  auto dead = std::make_unique<models::test::LoopbackServer>();
  const std::string where = dead->url("/engine-manifest.json");
  dead.reset();
  auto m = fetch_manifest(where);
  ASSERT_FALSE(m.has_value());
  // The underlying cause depends on the system, so its text is taken from the error itself; the
  // check is that the message ends with it.
  EXPECT_EQ(m.error().message(), "failed fetching engine manifest from " + where + ": " + m.error().root_cause());
  EXPECT_GT(m.error().chain().size(), 1u);
  EXPECT_EQ(server_.hits(kApiPath), 0u);
}

TEST_F(EngineManifestTest, FallbackDigestFormsAndVersions) {
  struct Case {
    std::string digest;   // JSON value text
    std::string tag;      // "tag_name" member text, or empty
    std::string outcome;  // the lowered digest, or the fallback's message
    // An empty version marks a case that must fail, and outcome then holds the reason.
    std::string version;
  };
  // The prefix is dropped as sha256: or SHA256: but not as Sha256:, and a space after it is
  // tolerated. All leading v's leave the tag, so vv2 gives 2, and without a tag the version is
  // latest. A blank digest and the number 5 both count as no digest.
  const Case cases[] = {
      {"\"sha256:" + upper(kHex) + "\"", R"("tag_name":"v2.0.1",)", kHex, "2.0.1"},
      {"\"SHA256: " + kHex + "\"", R"("tag_name":"vv2",)", kHex, "2"},
      {"\"" + kHex + "\"", "", kHex, "latest"},
      {"\"sha-256:" + kHex + "\"", "", "GitHub release asset digest is not a valid sha256 hex: sha-256:" + kHex, ""},
      {"\"Sha256:" + kHex + "\"", "", "GitHub release asset digest is not a valid sha256 hex: Sha256:" + kHex, ""},
      {"\"   \"", "",
       "GitHub release asset has no digest; publish engine-manifest.json with sha256 (unsigned installs are not "
       "allowed)",
       ""},
      {"5", "",
       "GitHub release asset has no digest; publish engine-manifest.json with sha256 (unsigned installs are not "
       "allowed)",
       ""},
  };
  // Either status sends fetch_manifest to the release record, a server error as much as a missing
  // file.
  for (int status : {404, 500}) {
    server_.serve(kManifestPath, "missing", status);
    for (const auto& c : cases) {
      // The first asset has a number for its name; it must be passed over without spoiling the
      // record.
      release(R"([{"name":7},{"name":"orvek-ai-engine-linux-x86_64.tar.gz","digest":)" + c.digest +
                  R"(,"browser_download_url":"https://dl/e.tgz","size":12}])",
              c.tag);
      auto m = fetch_manifest(std::nullopt);
      if (c.version.empty()) {
        ASSERT_FALSE(m.has_value()) << c.digest;
        EXPECT_EQ(m.error().message(), wrap(c.outcome)) << c.digest;
      } else {
        ASSERT_TRUE(m.has_value()) << c.digest << ": " << m.error().message();
        EXPECT_EQ(m->version, c.version);
        ASSERT_EQ(m->assets.size(), 1u);
        // In contrast to a published manifest, the fallback's digest is lowered.
        EXPECT_EQ(m->assets[0].sha256, c.outcome);
        EXPECT_EQ(m->assets[0].url, "https://dl/e.tgz");
        EXPECT_EQ(m->assets[0].size, 12u);
        EXPECT_EQ(m->assets[0].os, "linux");
      }
    }
  }
  EXPECT_EQ(server_.seen().back().accept, "application/vnd.github+json");
}

TEST_F(EngineManifestTest, FallbackFailures) {
  server_.serve(kManifestPath, "missing", 404);
  // Expected both when the name differs only in the case of its first letter and when the record
  // has no assets member.
  const std::string none =
      "no orvek-ai-engine-linux-x86_64.* asset on latest GitHub Release (engine-manifest.json missing)";
  struct Case {
    std::string assets;
    std::string inner;
  };
  const Case cases[] = {
      // Only the first matching asset counts, even without a digest.
      {R"([{"name":"orvek-ai-engine-linux-x86_64.zip","browser_download_url":"a"},)"
       R"({"name":"orvek-ai-engine-linux-x86_64.tgz","digest":")" +
           kHex + R"(","browser_download_url":"b"}])",
       "GitHub release asset has no digest; publish engine-manifest.json with sha256 (unsigned installs are not "
       "allowed)"},
      {R"([{"name":"orvek-ai-engine-linux-x86_64.tgz","digest":")" + kHex + R"("}])",
       "release asset missing browser_download_url"},
      {R"([{"name":"Orvek-ai-engine-linux-x86_64.tgz"}])", none},
      {R"({})", none},
  };
  for (const auto& c : cases) {
    release(c.assets);
    auto m = fetch_manifest(std::nullopt);
    ASSERT_FALSE(m.has_value()) << c.assets;
    EXPECT_EQ(m.error().message(), wrap(c.inner)) << c.assets;
  }
  // Now both sources fail, and the reason must name the manifest address as well as the API's
  // status.
  server_.serve(kApiPath, "gone", 404);
  auto m = fetch_manifest(std::nullopt);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), wrap("engine manifest unavailable (" + server_.url(kManifestPath) +
                                      ") and GitHub release API returned HTTP 404 Not Found"));
}

// The peak resident memory of this process since the last reset_peak(), in bytes
// above the resident size at that reset (the kernel's high-water mark).
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again from now
    // The temporary stream above is flushed and closed at the end of its statement, so the reset
    // has taken effect before the mark is read.
    base_ = status_kib("VmHWM:");
  }
  // The mark cannot fall between resets, so the difference does not go below zero. The kernel
  // reports it in units of 1024 bytes.
  [[nodiscard]] std::size_t growth_bytes() const { return (status_kib("VmHWM:") - base_) * 1024; }

 private:
  // A line looks like "VmHWM: 5120 kB": stoul skips the blanks after the key and stops at the
  // unit. Without such a line the result is 0.
  static std::size_t status_kib(std::string_view key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(key)) return std::stoul(line.substr(key.size()));
    return 0;
  }
  std::size_t base_ = 0;
};

TEST_F(EngineManifestTest, RecordsAreReadUpToOneMiB) {
  const std::string valid =
      R"({"version":"1","assets":[{"os":"linux","arch":"x86_64","url":"u","sha256":")" + kHex + R"("}]})";
  // Trailing spaces are valid JSON, so they pad the record to exactly 1048576 bytes, which is
  // still accepted. The next body is one byte longer and must be refused.
  server_.serve(kManifestPath, valid + std::string((1 << 20) - valid.size(), ' '));
  EXPECT_TRUE(fetch_manifest(std::nullopt).has_value());
  server_.serve(kManifestPath, valid + std::string((1 << 20) - valid.size() + 1, ' '));
  auto m = fetch_manifest(std::nullopt);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().chain(), (std::vector<std::string>{"invalid engine-manifest.json: engine manifest too large",
                                                         "engine manifest too large"}));

  // Bodies without end: refused at the cap, in little memory.
  server_.serve_endless(kManifestPath, R"({"assets":[)");
  {
    PeakMemory peak;
    m = fetch_manifest(std::nullopt);
    // 64 MiB leaves ample room above the 1 MiB cap for other allocations, yet a reader that went
    // on collecting the endless body would pass it.
    EXPECT_LT(peak.growth_bytes(), 64u << 20);
  }
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().chain(), (std::vector<std::string>{"invalid engine-manifest.json: engine manifest too large",
                                                         "engine manifest too large"}));

  server_.serve(kManifestPath, "missing", 404);
  // The same cap holds for the release record, but there the refusal comes wrapped as a fallback
  // failure.
  server_.serve_endless(kApiPath, R"({"assets":[)");
  {
    PeakMemory peak;
    m = fetch_manifest(std::nullopt);
    EXPECT_LT(peak.growth_bytes(), 64u << 20);
  }
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), wrap("release record too large"));
}

TEST(EngineAssetChoice, NoAssetForThisPlatformAndProgressJson) {
  // Each entry differs from linux/x86_64 only in letter case, and neither may match.
  EngineManifest m{"1", {{"linux", "X86_64", "u", "", 0}, {"Linux", "x86_64", "u", "", 0}}};
  auto a = select_asset(m);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message(), "no AI engine archive for linux/x86_64 in release manifest");

  // A total of 0 is written out as it is. The raw strings use the delimiter j because the message
  // contains a parenthesis followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(
      (InstallProgress{"downloading", 5, 0, "Downloading AI engine (5/0 bytes)"}).to_json(),
      R"j({"stage":"downloading","bytes_done":5,"bytes_total":0,"message":"Downloading AI engine (5/0 bytes)"})j");
}

}  // namespace
}  // namespace orvek::python
