// The embedded page: every asset decodes, the start page and its script are
// there, and the content policy carries the script's digest.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>

#include "shell/assets.h"

namespace orvek::shell {
namespace {

// Checks the embedded page through its public lookups: the asset list, load_asset, the window icon
// and the content policy. The policy test follows the page as a browser would, from the start page
// to the script it names, then hashes the script's bytes with digest_of and looks for that value
// in the policy. The digest is thus worked out apart from the policy code.
std::string digest_of(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  // Base64 turns the 32 digest bytes into 44 characters, and EVP_EncodeBlock adds a NUL that its
  // returned length leaves out, so 45 of the 64 bytes are used.
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, d, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

TEST(Assets, EveryAssetDecodes) {
  auto keys = asset_keys();
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(keys.empty());
  for (const auto& key : keys) {
    EXPECT_EQ(key.front(), '/') << key;
    auto a = load_asset(key);
    ASSERT_TRUE(a) << key;
    EXPECT_FALSE(a->mime.empty()) << key;
  }
}

TEST(Assets, DefaultWindowIconIsTheBrandMarkAsRawPixels) {
  auto icon = default_window_icon();
  ASSERT_TRUE(icon);
  // The 512 x 512 mark halved: the window system takes no icon above 256 x 256.
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  ASSERT_EQ(icon->rgba.size(), std::size_t{256} * 256 * 4);
  // A mark on a transparent ground: both fully transparent and opaque pixels.
  std::size_t clear = 0, opaque = 0;
  for (std::size_t i = 3; i < icon->rgba.size(); i += 4) {
    // Alpha is the fourth byte of each pixel, hence the start at 3. Where char is signed, 255
    // would read as -1 without the cast and no pixel would count as opaque.
    const auto alpha = static_cast<unsigned char>(icon->rgba[i]);
    clear += alpha == 0;
    opaque += alpha == 255;
  }
  EXPECT_GT(clear, 0u);
  EXPECT_GT(opaque, 0u);
}

TEST(Assets, StartPageAndLookups) {
  auto index = load_asset("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime, "text/html");
  EXPECT_NE(index->bytes.find("<title>ORVEK</title>"), std::string::npos);
  EXPECT_EQ(load_asset("/")->bytes, index->bytes);
  // The query and the fragment are not part of the key.
  EXPECT_EQ(load_asset("/index.html?x=1#top")->bytes, index->bytes);
  EXPECT_FALSE(load_asset("/missing.js"));
  EXPECT_FALSE(load_asset("index.html"));  // keys begin with "/"
  EXPECT_FALSE(load_asset("/../index.html"));
}

TEST(Assets, PolicyCarriesTheDigestOfThePageScript) {
  auto index = load_asset("/index.html");
  ASSERT_TRUE(index);
  std::smatch m;
  std::regex src(R"re(<script\b[^>]*\bsrc="([^"]+)")re");
  ASSERT_TRUE(std::regex_search(index->bytes, m, src)) << index->bytes;
  // The src value is used as the key unchanged, so the page must name its script with a leading
  // "/".
  auto script = load_asset(m[1].str());
  ASSERT_TRUE(script) << m[1];
  EXPECT_EQ(script->mime, "text/javascript");
  const std::string csp = content_security_policy();
  EXPECT_NE(csp.find("script-src 'self' " + digest_of(script->bytes)), std::string::npos) << csp;
  for (const char* part : {"style-src 'unsafe-inline' 'self'", "img-src 'self' data: blob:", "font-src 'self' data:",
                           "object-src 'none'", "frame-ancestors 'none'", "worker-src 'none'", "base-uri 'self'"})
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

}  // namespace
}  // namespace orvek::shell
